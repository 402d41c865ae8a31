/*
 * Tests the approval flow of HomeViewModel against the identity-service double: each test scripts
 * replies per route, drives verifyDid, confirmQid or verifyCode, then checks the JSON bodies the
 * service received, the signatures it checked, the model's published state and the timers pending
 * on the manual clock. initTestCase sets the process up once with an in-memory key store and a key
 * pair under the tag primaryAttr "||" PIN hash. init builds a fresh fixture, signs the user in and
 * creates the model. cleanup checks refused signatures against m_expectedRefusals, and it destroys
 * the model before the fixture because the model holds the fixture's repository, app and clock.
 */
#include "FlowFixture.h"

#include "flows/FlowSupport.h"
#include "flows/HomeViewModel.h"
#include "support/SignatureVerifier.h"
#include "support/TestKeys.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

// Base of every successful reply: errorCode 0 and resultCode 0, extended per test through with().
const QJsonObject success{{"errorCode", 0}, {"resultCode", 0}};

// Takes the object by value and overlays each key of `more`, and insert replaces an existing key,
// so with(success, {{"ttl", 1}}) gives errorCode 0, resultCode 0, ttl 1, and a repeated key takes
// the value from `more`.
QJsonObject with(QJsonObject object, const QJsonObject& more) {
    for (auto it = more.begin(); it != more.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace

class TestApproval : public QObject {
    Q_OBJECT

private:
    // Holds the SQLite store that setUpProcess points every fixture at, so it lives as long as the
    // test object.
    QTemporaryDir m_dir;
    // Handed to KeyChain in initTestCase and kept here, so tests can count lookups, remove the
    // user's key or make the store unavailable.
    std::shared_ptr<MemoryKeyStore> m_keys = std::make_shared<MemoryKeyStore>();
    AuthResponse m_user;
    // Public key registered with the service at each signIn, and the key the second-code test
    // checks signatures against.
    QString m_pem;
    // Rebuilt in init for each test function and data row, and reset in cleanup only after the
    // model.
    std::unique_ptr<FlowFixture> f;
    std::unique_ptr<HomeViewModel> m_model;
    // Signed requests that the service is meant to refuse in the running test.
    qsizetype m_expectedRefusals = 0;

    // Dereferences without a check, so a test that has reset m_model must not call it afterwards.
    HomeViewModel& model() { return *m_model; }

    // Blocks on the coroutine until verifyDid finishes, so the test can read the model at once;
    // work the flow started after that (a confirmation, say) can still be pending, which is what
    // settle is for.
    void verify(const QString& code) { QCoro::waitFor(model().verifyDid(code)); }

    // Runs the event loop until the flow has nothing in flight.
    void settle() {
        // Polls while running the event loop, and fails the test if loading never clears within
        // the macro's timeout.
        QTRY_VERIFY(!f->app->isLoading.get());
        // Delivers events posted as the flow ended, such as a tab change, before the test reads
        // state.
        QCoreApplication::sendPostedEvents();
    }

private slots:
    // Process-wide set-up: after it KeyChain reads and writes m_keys, and the key pair lands there
    // under the tag that later tests remove and restore.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        FlowFixture::setUpProcess(m_dir, m_keys);
        // Silences console output for the whole run; traceOfTheSignedMessageMasksTheCode swaps in
        // its own sink and puts the silent one back.
        console::setSink([](const QString&) {});
        // The stored PIN is the SHA-256 hex of the PIN, and the key tag is built from that digest,
        // never from the plain PIN.
        m_user = FlowFixture::enrolledUser(KeyChain::sha256Hex("135792"));
        const auto pair = TestKeys::getOrCreateKeyPair(*m_user.primaryAttr + "||" + *m_user.pin);
        QVERIFY(pair);
        m_pem = *KeyChain::publicKeyString(pair->publicKey);
    }

    void cleanupTestCase() { console::setSink({}); }

    // Order matters: the fixture clears users and starts the service, signIn then saves the user
    // and registers its key, and only then is the model built on the fixture's repository, app and
    // clock.
    void init() {
        f = std::make_unique<FlowFixture>();
        f->signIn(m_user, m_pem);
        m_expectedRefusals = 0;
        m_model = std::make_unique<HomeViewModel>(f->repository.get(), *f->app, f->clock);
    }

    // The model goes first since it refers to fixture members. Every signature check the service
    // marked unverified counts as a refusal, and the count must match what the test declared, so a
    // refusal in a test that did not expect one fails it.
    void cleanup() {
        m_model.reset();
        qsizetype refused = 0;
        for (const auto& check : f->checks.checks())
            refused += check.verified ? 0 : 1;
        QCOMPARE(refused, m_expectedRefusals);
        f.reset();
    }

    // Parsing rules as the rows pin them: with a colon, the text before the first colon is the org
    // and the next part the unique id, further parts are dropped and the pasted org beats the
    // chosen one; without a colon, exactly six characters are upper-cased ("abc123" gives
    // "ABC123") with the chosen org, five keep their case, and seven give an empty id.
    void codeBecomesUniqueIdAndOrg_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("chosenOrg");
        QTest::addColumn<QString>("uniqueId");
        QTest::addColumn<QString>("org");

        QTest::newRow("pasted QR text") << "ORG1:abc123"
                                        << ""
                                        << "abc123"
                                        << "ORG1";
        QTest::newRow("pasted text wins over the chosen org") << "ORG1:abc123"
                                                              << "ORG9"
                                                              << "abc123"
                                                              << "ORG1";
        QTest::newRow("further parts ignored") << "aaaa:b:c"
                                               << ""
                                               << "b"
                                               << "aaaa";
        QTest::newRow("long code without colon") << "abcdefg"
                                                 << "ORG9"
                                                 << ""
                                                 << "ORG9";
        QTest::newRow("six characters upper-cased") << "abc123"
                                                    << ""
                                                    << "ABC123"
                                                    << "";
        QTest::newRow("six characters with the chosen org") << "abc123"
                                                            << "ORG2"
                                                            << "ABC123"
                                                            << "ORG2";
        QTest::newRow("five characters keep their case") << "abC12"
                                                         << ""
                                                         << "abC12"
                                                         << "";
    }

    // Checks the one request body field by field; "org" appears only when an org was worked out,
    // and the timestamp has 13 digits, the length of a millisecond count since the epoch.
    void codeBecomesUniqueIdAndOrg() {
        QFETCH(QString, code);
        QFETCH(QString, chosenOrg);
        QFETCH(QString, uniqueId);
        QFETCH(QString, org);
        f->reply("verify/did", with(success, {{"action", "none"}, {"org", "ORG-R"}}));
        model().orgCode = chosenOrg;

        verify(code);
        const QList<QJsonObject> sent = f->bodies("verify/did");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].value("uniqueId").toString(), uniqueId);
        QCOMPARE(sent[0].contains("org"), !org.isEmpty());
        QCOMPARE(sent[0].value("org").toString(), org);
        QCOMPARE(sent[0].value("suid").toString(), "S-1");
        QCOMPARE(sent[0].value("zid").toString(), "Z-1");
        QCOMPARE(QString::number(sent[0].value("timestamp").toInteger()).size(), 13);
        QVERIFY(!sent[0].contains("confirm"));
        // Exactly one signed request went out, and the service accepted its signature.
        QCOMPARE(f->checks.checks().size(), 1);
        QVERIFY(f->checks.checks()[0].verified);
        QCOMPARE(model().verificationCode.get(), uniqueId);
        // A successful reply names the organisation that goes on.
        QCOMPARE(model().orgCode.get(), "ORG-R");
        QVERIFY(!f->app->isLoading.get());
    }

    // Standard output reaches the journal: the trace of the signed message must not carry the code.
    // An earlier version's user, whose record names no key, looks its key up until the service accepts a
    // signature with it; from then on its record names the key, which is read once more and then stays loaded
    // for the session.
    void anEarlierVersionsKeyStaysLoadedOnceTheServiceAcceptedIt() {
        // The first code looks the key up and, once the service accepts, records its name on the
        // user; the lookup count is taken after the second code, which reads the key once more, so
        // the third must add none.
        f->reply("verify/did", with(success, {{"action", "none"}}));
        verify("abc123");
        settle();
        QVERIFY(KeyChain::namedKey(*f->app->authDetails.get()));
        verify("abc124");
        settle();
        const int lookups = m_keys->lookups();
        verify("abc125");
        settle();
        QCOMPARE(f->checks.checks().size(), 3);
        QVERIFY(f->checks.checks()[2].verified);
        QCOMPARE(m_keys->lookups(), lookups);
    }

    // Captures every console line; the capturing sink is replaced before `lines` goes out of
    // scope, since it holds a reference to it.
    void traceOfTheSignedMessageMasksTheCode() {
        QStringList lines;
        console::setSink([&lines](const QString& line) { lines.append(line); });
        f->reply("verify/did", with(success, {{"action", "none"}}));
        verify("ORG1:abc123");
        console::setSink([](const QString&) {});
        // The signed message is traced with the unique id replaced by six asterisks, and no line
        // may carry the code in any case.
        QVERIFY(lines.contains("Signature: S-1||Z-1||******||ORG1"));
        for (const QString& line : std::as_const(lines))
            QVERIFY2(!line.contains("ABC123", Qt::CaseInsensitive), qPrintable(line));
    }

    // resultCode 75 with two organisations offers them, preselects the first and shows no error.
    void severalOrganisationsAreOffered() {
        const QJsonArray orgs{QJsonObject{{"orgCode", "ORG1"}, {"orgName", "One"}},
                              QJsonObject{{"orgCode", "ORG2"}, {"orgName", "Two"}}};
        f->reply("verify/did", {{"errorCode", 1}, {"resultCode", 75}, {"orgCodes", orgs}});
        verify("abc123");
        QCOMPARE(model().orgCodes->size(), size_t(2));
        QCOMPARE(model().orgCodes.get()[1].orgName, "Two");
        QCOMPARE(model().orgCode.get(), "ORG1");
        QCOMPARE(model().errorMessage.get(), "");

        // The user picks the second and sends the same code again, now signed with the organisation.
        model().orgCode = "ORG2";
        f->reply("verify/did", with(success, {{"org", "ORG2"}, {"ttl", 30}}));
        verify("abc123");
        QCOMPARE(f->bodies("verify/did").last().value("org").toString(), "ORG2");
        // The second request is signed over the upper-cased id and the chosen org, and a reply
        // with a ttl opens the second-code step and empties the list.
        QCOMPARE(f->checks.checks().last().message, "S-1||Z-1||ABC123||ORG2");
        QVERIFY(model().show2Fa.get());
        QVERIFY(model().orgCodes->empty());
    }

    // With only one organisation, resultCode 75 is treated like any other failure and shows
    // ResultCode's message for it.
    void oneOrganisationIsAPlainFailure() {
        const QJsonArray orgs{QJsonObject{{"orgCode", "ORG1"}}};
        f->reply("verify/did", {{"errorCode", 1}, {"resultCode", 75}, {"orgCodes", orgs}});
        verify("abc123");
        QVERIFY(model().orgCodes->empty());
        QCOMPARE(model().errorMessage.get(), flows_resultMessage(75));
    }

    // A "confirm" object in the reply makes the flow send confirm/qid at once with confirm "Yes";
    // the id keeps its case because pasted text with a colon is not upper-cased.
    void confirmationIsSentAtOnce() {
        f->reply("verify/did",
                 with(success, {{"org", "ORG1"}, {"confirm", QJsonObject{{"message", "Sign in?"}}}}));
        f->reply("confirm/qid", with(success, {{"message", "Signed in to the portal"}}));
        verify("ORG1:abc123");
        settle();
        const QList<QJsonObject> confirmations = f->bodies("confirm/qid");
        QCOMPARE(confirmations.size(), 1);
        QCOMPARE(confirmations[0].value("confirm").toString(), "Yes");
        QCOMPARE(confirmations[0].value("uniqueId").toString(), "abc123");
        QCOMPARE(confirmations[0].value("org").toString(), "ORG1");
        QCOMPARE(f->checks.checks().last().message, "S-1||Z-1||abc123||ORG1");

        // The success banner shows the service's message; after two seconds on the clock, banner,
        // message and code clear and the window is minimised once.
        QVERIFY(model().showSucces.get());
        QCOMPARE(model().errorMessage.get(), "Signed in to the portal");
        QVERIFY(f->windows.calls.isEmpty());
        f->clock.advance(2s);
        QVERIFY(!model().showSucces.get());
        QCOMPARE(model().errorMessage.get(), "");
        QCOMPARE(model().verificationCode.get(), "");
        QCOMPARE(f->windows.calls, QStringList{"miniaturize"});
    }

    // Action "CONFIRM" confirms as well; with no message in the confirm reply, the default success
    // text is shown.
    void confirmActionAlsoConfirms() {
        f->reply("verify/did", with(success, {{"action", "CONFIRM"}}));
        f->reply("confirm/qid", success);
        verify("abc123");
        settle();
        QCOMPARE(f->bodies("confirm/qid").size(), 1);
        QCOMPARE(model().errorMessage.get(), "You are successfully logged in");
    }

    // ttl counts seconds: ttl 1 arms a 1000 ms timer, nothing happens at 999 ms, the expiry
    // message appears at 1000 ms, and two seconds later the second-code step closes and the
    // message clears.
    void secondCodeExpires() {
        f->reply("verify/did", with(success, {{"ttl", 1}}));
        verify("abc123");
        QVERIFY(model().show2Fa.get());
        QCOMPARE(f->clock.lastPendingInterval(), std::optional(std::chrono::milliseconds(1s)));
        f->clock.advance(999ms);
        QCOMPARE(model().errorMessage.get(), "");
        f->clock.advance(1ms);
        QCOMPARE(model().errorMessage.get(), "Validation code expired");
        QVERIFY(model().show2Fa.get());
        f->clock.advance(2s);
        QVERIFY(!model().show2Fa.get());
        QCOMPARE(model().errorMessage.get(), "");
    }

    // A reply without ttl gives the second code a 60-second lifetime.
    void secondCodeWithoutTtlLastsAMinute() {
        f->reply("verify/did", success);
        verify("abc123");
        QCOMPARE(f->clock.lastPendingInterval(), std::optional(std::chrono::milliseconds(60s)));
    }

    // A lifetime beyond what the timer counts in milliseconds must not wrap round into an instant expiry.
    void hugeCodeLifetimeDoesNotExpireAtOnce() {
        // 10^16 seconds is 10^19 ms, beyond the qint64 maximum of about 9.2 × 10^18, so a plain
        // conversion would overflow; the interval must still exceed a day and nothing may fire
        // within an hour.
        f->reply("verify/did", with(success, {{"ttl", QJsonValue(qint64(10'000'000'000'000'000))}}));
        verify("abc123");
        QVERIFY(model().show2Fa.get());
        const auto interval = f->clock.lastPendingInterval();
        QVERIFY(interval && *interval > std::chrono::hours(24));
        f->clock.advance(1h);
        QCOMPARE(model().errorMessage.get(), "");
        QVERIFY(model().show2Fa.get());
    }

    // The typed code is sent as a JSON number when it is all digits and left out otherwise, while
    // the signed message always carries the typed text followed by "||" and the org, which is
    // empty without one.
    void secondCodeIsSentSigned_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("org");
        QTest::addColumn<QJsonValue>("validationCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("digits") << "4821"
                                << "" << QJsonValue(4821) << "S-1||Z-1||ABC123||4821||";
        QTest::newRow("with org") << "4821"
                                  << "ORG1" << QJsonValue(4821) << "S-1||Z-1||ABC123||4821||ORG1";
        QTest::newRow("not a number")
            << "12a4"
            << "" << QJsonValue(QJsonValue::Undefined) << "S-1||Z-1||ABC123||12a4||";
    }

    // verifyCode is not awaited, so settle waits for the request and its reply before the body is
    // read.
    void secondCodeIsSentSigned() {
        QFETCH(QString, code);
        QFETCH(QString, org);
        QFETCH(QJsonValue, validationCode);
        QFETCH(QString, message);
        f->reply("verify/did", with(success, {{"ttl", 1}, {"org", org}}));
        f->reply("verify/validationCode", with(success, {{"message", "Approved"}}));
        verify("abc123");

        model().verifyCode(code);
        // The second code stops the expiry timer.
        QVERIFY(!model().codeTimer);
        settle();
        const QList<QJsonObject> sent = f->bodies("verify/validationCode");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].value("uniqueId").toString(), "ABC123");
        // A missing key reads as Undefined, so the "not a number" row asserts that validationCode
        // is absent.
        QCOMPARE(sent[0].value("validationCode"), validationCode);
        QCOMPARE(sent[0].contains("org"), !org.isEmpty());
        // Signed over the code as typed, whatever the body can carry.
        QVERIFY(signature::verify(m_pem, message, sent[0].value("signature").toString()));
        if (validationCode.isUndefined()) {
            // The service cannot rebuild what was signed and refuses.
            QVERIFY(!f->checks.checks().last().verified);
            QCOMPARE(model().errorMessage.get(), "Signature not matching");
            QVERIFY(!model().show2Fa.get());
            // Lets cleanup accept the one refusal this row causes.
            m_expectedRefusals = 1;
        } else {
            QCOMPARE(model().errorMessage.get(), "Approved");
            QVERIFY(model().showSucces.get());
            f->clock.advance(2s);
            QCOMPARE(model().errorMessage.get(), "");
            QCOMPARE(f->windows.calls, QStringList{"miniaturize"});
        }
        // The expiry never fires once the second code went out.
        f->clock.advance(2s);
        QVERIFY(model().errorMessage.get() != "Validation code expired");
    }

    // A reply whose source is WEBAUTHN ignores the service message: no banner, the window is
    // minimised at once and the second-code step, message and code are cleared.
    void webAuthenticationMinimisesTheWindow() {
        f->reply("verify/did", with(success, {{"ttl", 1}}));
        f->reply("verify/validationCode", with(success, {{"source", "WEBAUTHN"}, {"message", "ignored"}}));
        verify("abc123");
        model().verifyCode("4821");
        settle();
        QCOMPARE(f->windows.calls, QStringList{"miniaturize"});
        QVERIFY(f->app->windowMinimized.get());
        QVERIFY(!model().showSucces.get());
        QVERIFY(!model().show2Fa.get());
        QCOMPARE(model().errorMessage.get(), "");
        QCOMPARE(model().verificationCode.get(), "");
    }

    // errorCode 1 with resultCode 72 and an alert counts as success and shows the alert's message.
    void alertWithResult72IsASuccess() {
        f->reply("verify/did",
                 {{"errorCode", 1}, {"resultCode", 72}, {"alert", QJsonObject{{"message", "Done"}}}});
        verify("abc123");
        QVERIFY(model().showSucces.get());
        QCOMPARE(model().errorMessage.get(), "Done");
    }

    // Codes 2 and 3 log the user out: with a server message, 2 does so at once and 3 not at all;
    // without one, both do after two seconds; other codes never do. The shown message falls back
    // to ResultCode's text.
    void unknownUserLogsOut_data() {
        QTest::addColumn<int>("resultCode");
        QTest::addColumn<QString>("serverMessage");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("loggedOutAtOnce");
        QTest::addColumn<bool>("loggedOutLater");

        QTest::newRow("2 with a message") << 2 << "Gone"
                                          << "Gone" << true << false;
        QTest::newRow("2 without a message") << 2 << "" << flows_resultMessage(2) << false << true;
        QTest::newRow("3 with a message") << 3 << "Gone"
                                          << "Gone" << false << false;
        QTest::newRow("3 without a message") << 3 << "" << flows_resultMessage(3) << false << true;
        QTest::newRow("another code") << 7 << "" << flows_resultMessage(7) << false << false;
    }

    void unknownUserLogsOut() {
        QFETCH(int, resultCode);
        QFETCH(QString, serverMessage);
        QFETCH(QString, message);
        QFETCH(bool, loggedOutAtOnce);
        QFETCH(bool, loggedOutLater);
        QJsonObject reply{{"errorCode", 1}, {"resultCode", resultCode}};
        // The message key is added only when there is one, so the rows without it reach the
        // fallback text.
        if (!serverMessage.isEmpty())
            reply.insert("errorMessage", serverMessage);
        f->reply("verify/did", reply);

        verify("abc123");
        QCOMPARE(model().errorMessage.get(), message);
        QCOMPARE(!f->app->isSignedIn(), loggedOutAtOnce);
        f->clock.advance(2s);
        QCOMPARE(!f->app->isSignedIn(), loggedOutAtOnce || loggedOutLater);
        // The switch to the login tab arrives as a posted event, so it is delivered before the tab
        // is checked.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(f->app->currentTab.get() == TabType::login, loggedOutAtOnce || loggedOutLater);
    }

    // The server no longer knows the user: leaving the screen within the two seconds must not keep the
    // session open.
    void unknownUserLogsOutAfterTheScreenWent() {
        // Code 3 without a message defers the logout; it must still happen after the model is
        // destroyed.
        f->reply("verify/did", {{"errorCode", 1}, {"resultCode", 3}});
        verify("abc123");
        QVERIFY(f->app->isSignedIn());
        m_model.reset();
        f->clock.advance(2s);
        QVERIFY(!f->app->isSignedIn());
    }

    // The two-second minimise after a success banner still runs once the model is gone.
    void successBannerStillMinimisesAfterTheScreenWent() {
        f->reply("verify/did", with(success, {{"confirm", QJsonObject{{"message", "Confirm?"}}}}));
        f->reply("confirm/qid", success);
        verify("abc123");
        settle();
        QVERIFY(model().showSucces.get());
        m_model.reset();
        f->clock.advance(2s);
        QCOMPARE(f->windows.calls, QStringList{"miniaturize"});
    }

    // An HTTP 500 replaces any earlier status with the generic unknown-error text and clears
    // loading.
    void httpFailureReadsAsUnknown() {
        f->reply("verify/did", {{"message", "boom"}}, 500);
        model().errorMessage = "before";
        verify("abc123");
        QCOMPARE(model().errorMessage.get(), "An unknown error occurred");
        QVERIFY(!f->app->isLoading.get());
    }

    // The screen that owns the flow can go while a request is out; the overlay must not outlive it.
    void overlayClearsWhenTheScreenGoesMidRequest() {
        // Left unawaited so the request is still out while the model is destroyed; loading must
        // clear and the task must still complete.
        f->reply("verify/did", success);
        auto pending = model().verifyDid("abc123");
        QVERIFY(f->app->isLoading.get());
        m_model.reset();
        QTRY_VERIFY(!f->app->isLoading.get());
        QTRY_VERIFY(pending.isReady());
    }

    // Each of the three signed calls, when the keyring does not answer or holds no key the user may sign
    // with: nothing goes out, the overlay clears and the status line says why. The user, stored by an earlier
    // version, names no key: a key made for it now would be one the service never registered.
    void aSignatureWithoutAKeySendsNothingAndSaysWhy_data() {
        // Six rows: each of the three signed calls with the keyring unavailable and with the key
        // removed.
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("answers");
        for (const char* call : {"code", "confirmation", "second code"}) {
            QTest::addRow("%s, the keyring silent", call) << QString::fromLatin1(call) << false;
            QTest::addRow("%s, no key", call) << QString::fromLatin1(call) << true;
        }
    }

    // The key is saved before it is removed or the store is made unavailable, and the scope guard
    // puts back both availability and key whatever the outcome, since m_keys is shared by every
    // later test.
    void aSignatureWithoutAKeySendsNothingAndSaysWhy() {
        QFETCH(QString, call);
        QFETCH(bool, answers);
        const QString tag = *m_user.primaryAttr + "||" + *m_user.pin;
        const std::optional<SecureBytes> key = TestKeys::secretUnder(*m_keys, tag);
        QVERIFY(key);
        if (answers) {
            m_keys->remove(tag, TestKeys::anyItem);
        } else {
            m_keys->setAvailable(false);
        }
        const auto restore = qScopeGuard([&] {
            m_keys->setAvailable(true);
            m_keys->remove(tag, TestKeys::anyItem);
            m_keys->add(tag, *key);
        });
        // Preset so that confirmQid and verifyCode have a unique id to sign over without a prior
        // verifyDid.
        model().verificationCode = "ABC123";
        if (call == "code")
            verify("abc123");
        else if (call == "confirmation")
            QCoro::waitFor(model().confirmQid());
        else
            model().verifyCode("1234");
        settle();
        QVERIFY(f->service.received().isEmpty());
        QCOMPARE(model().errorMessage.get(),
                 answers ? flows::keyMissingMessage : flows::keyringUnansweredMessage);
        // After a removal the store stays empty, so no key was made in its place; an unavailable
        // store keeps its one key.
        QCOMPARE(m_keys->size(), answers ? 0 : 1);
    }

    void noKeyMaterialSendsNothingAndClearsTheOverlay() {
        // Without primaryAttr no key tag can be built, so none of the three calls may send
        // anything.
        f->app->authDetails.modify([](std::optional<AuthResponse>& user) { user->primaryAttr.reset(); });
        verify("abc123");
        QVERIFY(f->service.received().isEmpty());
        QVERIFY(!f->app->isLoading.get());

        QCoro::waitFor(model().confirmQid());
        model().verifyCode("1234");
        settle();
        QVERIFY(f->service.received().isEmpty());
    }

private:
    // Used by the data tables to get the text expected for a result code.
    static QString flows_resultMessage(qint64 code);
};

#include "api/ResultCode.h"

// Dereferences what fromRawValue returns without a check, so it only suits the codes these tests
// pass.
QString TestApproval::flows_resultMessage(qint64 code) {
    return ResultCode::fromRawValue(code)->message();
}

// Runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestApproval)
#include "tst_approval.moc"
