/*
 * Tests the account-creation flow end to end against a fixture that stands in for the identity
 * service, plus an in-memory keyring and the real store. Each test builds a CreateAccountViewModel
 * over a fresh fixture and validates an email and activation code against a scripted reply. It
 * then calls createAccount and checks several things: what reached the service, what was stored,
 * which keys the keyring holds, whether attempt records remain, and what the model and app state
 * show. Process setup points the store and log at a temporary directory and captures console
 * output, so tests can prove secrets never reach a log.
 */
#include "FlowFixture.h"

#include "api/ResultCode.h"
#include "flows/CreateAccountViewModel.h"
#include "flows/FlowSupport.h"
#include "storage/AppLogger.h"
#include "support/TestKeys.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

// The PIN for every createAccount call; its SHA-256 hex is what the stored user's pin holds and
// what key tags contain.
const QString pin = QStringLiteral("135792");
// Sent in both requests and checked never to appear in the log file or console output.
const QString activation = QStringLiteral("ACT-5Q7W9Z");
// Zero for both codes is the accepted validation; orgCode ORG1 is the organisation existingUser
// compares stored users against.
const QJsonObject validated{{"errorCode", 0}, {"resultCode", 0}, {"orgCode", "ORG1"}};

} // namespace

// QtTest runs the private slots: initTestCase once, then init, each test (once per row of its
// _data slot) and cleanup, then cleanupTestCase.
class TestEnrolment : public QObject {
    Q_OBJECT

private:
    // Holds the database file and the log for the whole run; the directory is removed when the
    // test object is destroyed.
    QTemporaryDir m_dir;
    // Shared with the process setup so the code under test and these checks see one keyring;
    // emptied before every test.
    std::shared_ptr<MemoryKeyStore> m_keys = std::make_shared<MemoryKeyStore>();
    // Rebuilt in init and dropped in cleanup, so no service script, clock or app state crosses
    // between tests.
    std::unique_ptr<FlowFixture> f;
    // Collects every console line for the whole run; aRegistrationTheStoreRefusesIsNoSuccess
    // clears it before counting lines.
    QStringList m_console;

    // Passing the fixture's clock lets tests move the model's timers by hand instead of waiting.
    std::unique_ptr<CreateAccountViewModel> makeModel() {
        return std::make_unique<CreateAccountViewModel>(f->repository.get(), *f->app, f->clock);
    }

    // isLoading is raised before the call, so the check after it proves validateUser clears the
    // overlay whatever the reply was. waitFor runs an event loop until the coroutine finishes.
    void validate(CreateAccountViewModel& model, const QString& email) {
        model.email = email;
        model.activationCode = activation;
        f->app->isLoading = true;
        QCoro::waitFor(model.validateUser(activation, email));
        QVERIFY(!f->app->isLoading.get());
    }

    // Builds a stored user whose identifiers are derived from org, so users of two organisations
    // never share a zid or primaryAttr. For example, storedUser("ORG2") gives zid "Z-0-ORG2" and
    // primaryAttr "P-0-ORG2". The pin is the hash of a PIN other than the test PIN, so such a
    // user's tag never equals one the flow makes.
    AuthResponse storedUser(const QString& org) {
        AuthResponse user;
        user.suid = "S-0";
        user.zid = "Z-0-" + org;
        user.email = "alice@example.com";
        user.orgCode = org;
        user.primaryAttr = "P-0-" + org;
        user.pin = KeyChain::sha256Hex("975310");
        return user;
    }

private slots:
    // The process is set up before anything opens the store, so the store and keyring use the
    // temporary directory and m_keys.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        FlowFixture::setUpProcess(m_dir, m_keys);
        AppLogger::shared().setLogFilePath(m_dir.filePath("quorvaleapp.log"));
        // The sink captures this, and cleanupTestCase removes it, so no line is written through it
        // once the object is gone.
        console::setSink([this](const QString& line) { m_console.append(line); });
    }

    void cleanupTestCase() { console::setSink({}); }

    // The keyring is emptied before the fixture is built, so each test starts with no keys at all.
    void init() {
        m_keys->clear();
        f = std::make_unique<FlowFixture>();
    }

    // Zero means every enrolment attempt has been closed and nothing is left for a later start to
    // sweep.
    int attemptRecords() { return int(attemptTags().size()); }

    // The tags the recorded enrolments make their keys under, each of its own.
    QStringList attemptTags() {
        // Uses the store's own connection, so it reads the same database the flow writes.
        QSqlQuery query(CoreDataManager::shared().persistentContainer().database());
        QStringList tags;
        // If the query fails the list stays empty, which reads the same as no records.
        if (query.exec("SELECT tag FROM QVKeyAttempt ORDER BY Z_PK")) {
            while (query.next())
                tags.append(query.value(0).toString());
        }
        return tags;
    }
    void cleanup() { f.reset(); }

    // One activation makes one user: once registered, the flow sends nothing more, and the service takes
    // the code only once, so another screen trying it again is refused as with an unknown code.
    void oneActivationMakesOneUser() {
        // enrolAs scripts the registration; its second argument becomes the new user's
        // primaryAttr, as enrolsTheDevice checks with P-9.
        f->reply("user/registration/validate", validated);
        f->checks.enrolAs("S-6", "P-6", "ORG1");
        auto model = makeModel();
        validate(*model, "alice@example.com");
        QCoro::waitFor(model->createAccount(pin));
        QVERIFY(model->isRegistered());
        // A second call on a registered model must neither send a request nor leave the overlay
        // up.
        QCoro::waitFor(model->createAccount(pin));
        QVERIFY(!f->app->isLoading.get());
        QCOMPARE(f->bodies("desktop/user/register").size(), 1);
        QCOMPARE(CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{}).size(),
                 size_t(1));

        // A fresh model with the same code: the service double now refuses it, and the screen
        // shows the activationCodeNotFound message.
        auto again = makeModel();
        validate(*again, "alice@example.com");
        QVERIFY(!again->isUserValidated.get());
        QCOMPARE(again->errorMessage.get(), ResultCode(ResultCode::activationCodeNotFound).message());
    }

    void enrolsTheDevice() {
        f->reply("user/registration/validate", validated);
        f->checks.enrolAs("S-9", "P-9", "ORG1");
        auto model = makeModel();
        // The mixed-case address must reach the service lowercased, as the orgEmail check below
        // shows.
        validate(*model, "Alice@Example.com");

        const QList<QJsonObject> validation = f->bodies("user/registration/validate");
        QCOMPARE(validation.size(), 1);
        // QJsonObject keeps its keys sorted, so comparing the whole list proves the body has
        // exactly these fields and no others.
        QCOMPARE(QStringList(validation[0].keys()),
                 (QStringList{"activationCode", "orgEmail", "timestamp", "type"}));
        QCOMPARE(validation[0].value("orgEmail").toString(), "alice@example.com");
        QCOMPARE(validation[0].value("type").toString(), "desktop");
        QVERIFY(model->isUserValidated.get());
        QVERIFY(!model->showUserExistWarning.get());

        // Completion is said only once the stored record names the key the keyring holds, under a tag of its
        // own, with the overlay gone right after.
        std::optional<int> keysWhenComplete;
        // The sink runs on every value showSucces takes. It records the key count under the stored
        // tag at the moment success is shown, which proves the key existed before completion was
        // announced. The cancellable keeps the subscription alive until the end of the test.
        const rx::AnyCancellable complete = model->showSucces.sink([&](bool shown) {
            const auto stored =
                CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{});
            if (shown && stored.size() == 1 && stored[0].keyTag)
                keysWhenComplete = m_keys->count(*stored[0].keyTag);
        });
        QCoro::waitFor(model->createAccount(pin));
        // Exactly one key under the stored tag when success appeared; nullopt would mean success
        // was never shown with one stored record naming a tag.
        QCOMPARE(keysWhenComplete, std::optional(1));
        // No key is left under the primaryAttr-and-PIN-hash form of tag that stored users in
        // existingUser use.
        QCOMPARE(m_keys->count("P-9||" + KeyChain::sha256Hex(pin)), 0);
        QVERIFY(!f->app->isLoading.get());
        const QList<QJsonObject> registration = f->bodies("desktop/user/register");
        QCOMPARE(registration.size(), 1);
        const QJsonObject& body = registration[0];
        QCOMPARE(QStringList(body.keys()),
                 (QStringList{"activationCode", "orgEmail", "publicKey", "timestamp", "zid"}));
        QCOMPARE(body.value("orgEmail").toString(), "alice@example.com");
        QCOMPARE(body.value("activationCode").toString(), activation);
        const QString zid = body.value("zid").toString();
        // zid must be an uppercase UUID, in groups of 8-4-4-4-12 hex digits.
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(zid)
                    .hasMatch());
        QVERIFY(body.value("publicKey").toString().startsWith("-----BEGIN PUBLIC KEY-----\n"));
        // The key the service double recorded for this zid is the one sent in the body.
        QCOMPARE(f->checks.registeredKey(zid), body.value("publicKey").toString());

        // The record names the one key there is, under a tag of its own, and it is the key the service
        // knows.
        const QString pinHash = KeyChain::sha256Hex(pin);
        // With exactly one key in the keyring, getOrCreateKeyPair below can only be fetching it,
        // and the identity comparison confirms that no new key was made.
        QCOMPARE(m_keys->size(), 1);
        const auto stored =
            CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(stored.size(), size_t(1));
        const std::optional<KeyChain::KnownKey> named = KeyChain::namedKey(stored[0]);
        // The tag is the address, then the PIN hash, then a suffix of this enrolment's own.
        QVERIFY(named && named->tag.startsWith("alice@example.com||" + pinHash + "||"));
        const auto pair = TestKeys::getOrCreateKeyPair(named->tag);
        QVERIFY(pair);
        QCOMPARE(KeyChain::keyIdentity(pair->publicKey), named->identity);
        QCOMPARE(KeyChain::publicKeyString(pair->publicKey), body.value("publicKey").toString());
        // The attempt is over: nothing is left for a later start to sweep.
        QCOMPARE(attemptRecords(), 0);

        const auto& user = f->app->authDetails.get();
        QVERIFY(user);
        QCOMPARE(user->email, "alice@example.com");
        QCOMPARE(user->pin, pinHash);
        QCOMPARE(user->zid, zid);
        QCOMPARE(user->primaryAttr, "P-9");
        QCOMPARE(stored[0].email, "alice@example.com");
        QCOMPARE(stored[0].displayEmail, "alice@example.com");
        QCOMPARE(f->app->userDetailsList.get()->size(), size_t(1));
        // Enrolment stores the user and lists it but does not sign them in.
        QVERIFY(!f->app->isSignedIn());

        QVERIFY(model->showSucces.get());
        QCOMPARE(model->errorMessage.get(),
                 "Registration complete. You can login by selecting alice@example.com from the login tab.");
        // At 1999 ms the tab has not changed; the next 1 ms, for 2000 ms in all, switches to login
        // and clears success and the message, while validation stays set.
        f->app->currentTab = TabType::newRegisteration;
        f->clock.advance(1999ms);
        QCOMPARE(f->app->currentTab.get(), TabType::newRegisteration);
        f->clock.advance(1ms);
        QCOMPARE(f->app->currentTab.get(), TabType::login);
        QVERIFY(!model->showSucces.get());
        QCOMPARE(model->errorMessage.get(), "");
        QVERIFY(model->isUserValidated.get());

        // Neither the PIN nor the activation code reaches a log.
        QFile log(m_dir.filePath("quorvaleapp.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Both the file log and every console line are searched.
        const QString logged = QString::fromUtf8(log.readAll()) + m_console.join('\n');
        QVERIFY(!logged.contains(pin));
        QVERIFY(!logged.contains(KeyChain::sha256Hex(pin)));
        QVERIFY(!logged.contains(activation));
    }

    // The service has registered the device by the time it answers; leaving the screen meanwhile must not
    // lose the new user or leave its key under the enrolment tag.
    void registrationIsKeptWhenTheScreenGoesMidRequest() {
        f->reply("user/registration/validate", validated);
        f->checks.enrolAs("S-8", "P-8", "ORG1");
        auto model = makeModel();
        validate(*model, "Alice@Example.com");
        QVERIFY(model->isUserValidated.get());
        // When the service double receives the register request the model is destroyed; model is
        // captured by reference, so the test sees it become null.
        connect(&f->service, &IdentityServiceDouble::requestReceived, this, [&] {
            if (f->service.lastRequest().path.endsWith("desktop/user/register"))
                model.reset();
        });

        // The task is kept, and QTRY_VERIFY spins the event loop until it is ready, since the
        // model that started it is gone by then.
        auto pending = model->createAccount(pin);
        QTRY_VERIFY(pending.isReady());
        QVERIFY(!model);
        QVERIFY(!f->app->isLoading.get());
        const QString pinHash = KeyChain::sha256Hex(pin);
        const auto& user = f->app->authDetails.get();
        QVERIFY(user);
        QCOMPARE(user->email, "alice@example.com");
        QCOMPARE(user->pin, pinHash);
        QCOMPARE(CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{}).size(),
                 size_t(1));
        QCOMPARE(f->app->userDetailsList.get()->size(), size_t(1));
        // No key remains under the bare address-and-PIN-hash tag or the primaryAttr form; the only
        // key is under the tag the stored user names.
        QCOMPARE(m_keys->count("alice@example.com||" + pinHash), 0);
        QCOMPARE(m_keys->count("P-8||" + pinHash), 0);
        QVERIFY(user->keyTag);
        QCOMPARE(m_keys->count(*user->keyTag), 1);
    }

    // Rows pair a validation reply with the message shown. An alert's message wins even over zero
    // codes. resultCode 0 without errorCode is still not accepted and shows the success code's
    // text. A server errorMessage wins over the result code. resultCode 10 shows the
    // activationCodeExpired text, and no result code gives the generic message.
    void validationReply_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");

        QTest::newRow("alert wins over success")
            << QJsonObject{{"errorCode", 0},
                           {"resultCode", 0},
                           {"alert", QJsonObject{{"message", "Hold on"}}}}
            << "Hold on";
        QTest::newRow("result 0 without error code")
            << QJsonObject{{"resultCode", 0}} << ResultCode(ResultCode::success).message();
        QTest::newRow("server message")
            << QJsonObject{{"errorCode", 1}, {"resultCode", 9}, {"errorMessage", "Bad code"}} << "Bad code";
        QTest::newRow("result code message") << QJsonObject{{"errorCode", 1}, {"resultCode", 10}}
                                             << ResultCode(ResultCode::activationCodeExpired).message();
        QTest::newRow("no result code") << QJsonObject{{"errorCode", 1}} << "An unknown error occurred";
    }

    void validationReply() {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        f->reply("user/registration/validate", reply);
        auto model = makeModel();
        validate(*model, "alice@example.com");
        QCOMPARE(model->errorMessage.get(), message);
        QVERIFY(!model->isUserValidated.get());
        QVERIFY(!model->showUserExistWarning.get());
        // Alert rows are skipped here: only the other rows check the last log line.
        if (!reply.contains("alert")) {
            // A refusal is logged with the reply in its printed optional form.
            QFile log(m_dir.filePath("quorvaleapp.log"));
            QVERIFY(log.open(QIODevice::ReadOnly));
            // Trimming first keeps a trailing newline from making the last split element empty.
            const QString last = QString::fromUtf8(log.readAll()).trimmed().split('\n').last();
            // The reply appears as an escaped string inside Optional("..."), newlines written as
            // \n; QVERIFY2 prints the line on failure.
            QVERIFY2(last.contains("] Response: Optional(\"{\\n") && last.endsWith("\")"), qPrintable(last));
        }
    }

    // Only a stored user with the same address and organisation ORG1, the validated reply's
    // organisation, raises the warning; a user in ORG2 alone does not.
    void existingUser_data() {
        QTest::addColumn<QStringList>("storedOrgs");
        QTest::addColumn<bool>("warned");

        QTest::newRow("nobody stored") << QStringList{} << false;
        QTest::newRow("same address, other organisation") << QStringList{"ORG2"} << false;
        QTest::newRow("same address and organisation") << QStringList{"ORG2", "ORG1"} << true;
    }

    void existingUser() {
        QFETCH(QStringList, storedOrgs);
        QFETCH(bool, warned);
        // Each stored user gets a real key under its primaryAttr and pin tag, with the matching
        // identity, just as an enrolled user would.
        for (const QString& org : storedOrgs) {
            AuthResponse user = storedUser(org);
            const std::optional<KeyChain::KeyPair> pair =
                TestKeys::getOrCreateKeyPair(*user.primaryAttr + "||" + *user.pin);
            QVERIFY(pair);
            user.keyTag = *user.primaryAttr + "||" + *user.pin;
            user.keyIdentity = KeyChain::keyIdentity(pair->publicKey);
            CoreDataManager::shared().saveAuthResponse(user);
        }
        // The app's list is refreshed from the store so it holds the users just saved.
        f->app->userDetailsList =
            CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{});
        f->reply("user/registration/validate", validated);
        auto model = makeModel();
        // Upper case in the address still matches the stored lowercase one.
        validate(*model, "ALICE@example.com");
        QCOMPARE(model->showUserExistWarning.get(), warned);
        QCOMPARE(model->isUserValidated.get(), !warned);
        if (!warned)
            return;
        // On a warning the model keeps the clashing organisation's code.
        QCOMPARE(model->orgCode, "ORG1");

        // deleteExistingUser removes only the ORG1 user, lifts the warning and clears orgCode; its
        // key is removed asynchronously, hence QTRY_COMPARE.
        model->deleteExistingUser();
        QVERIFY(model->isUserValidated.get());
        QVERIFY(!model->showUserExistWarning.get());
        QVERIFY(!model->orgCode);
        const auto left = CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(left.size(), size_t(1));
        QCOMPARE(left[0].orgCode, "ORG2");
        // storedUser is deterministic, so rebuilding it gives the removed user's tag without
        // keeping the earlier record.
        const AuthResponse removed = storedUser("ORG1");
        QTRY_COMPARE(m_keys->count(*removed.primaryAttr + "||" + *removed.pin), 0);
    }

    void registerAnewRefused() {
        auto model = makeModel();
        model->email = "alice@example.com";
        model->activationCode = activation;
        model->isChecked = true;
        model->showUserExistWarning = true;
        // resetForm clears the address, the code, the checkbox and the warning.
        model->resetForm();
        QVERIFY(!model->isChecked.get());
        QVERIFY(!model->showUserExistWarning.get());
        QCOMPARE(model->email.get(), "");
        QCOMPARE(model->activationCode.get(), "");
    }

    // Rows pair a registration reply with the message shown. resultCode 36 shows the
    // deviceAddLimitReached text and ignores errorMessage. Code 98, which has no case, leaves an
    // empty message. No result code gives the generic message, and an alert shows its own message.
    void registrationRefused_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");

        QTest::newRow("known code") << QJsonObject{{"errorCode", 1},
                                                   {"resultCode", 36},
                                                   {"errorMessage", "unused"}}
                                    << ResultCode(ResultCode::deviceAddLimitReached).message();
        QTest::newRow("code without a case") << QJsonObject{{"errorCode", 1}, {"resultCode", 98}} << "";
        QTest::newRow("no result code") << QJsonObject{{"errorCode", 1}} << "An unknown error occurred";
        QTest::newRow("alert") << QJsonObject{{"errorCode", 0},
                                              {"resultCode", 0},
                                              {"alert", QJsonObject{{"message", "Wait"}}}}
                               << "Wait";
    }

    void registrationRefused() {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        f->reply("user/registration/validate", validated);
        f->reply("desktop/user/register", reply);
        auto model = makeModel();
        validate(*model, "alice@example.com");
        // Setting "before" proves the refusal overwrites the message, including with "" in the
        // code-98 row.
        model->errorMessage = "before";
        QCoro::waitFor(model->createAccount(pin));
        QCOMPARE(model->errorMessage.get(), message);
        QVERIFY(!f->app->isLoading.get());
        QVERIFY(!f->app->authDetails.get());
        QVERIFY(CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{}).empty());
        // No record names the key made for the attempt: it goes.
        QCOMPARE(m_keys->count("alice@example.com||" + KeyChain::sha256Hex(pin)), 0);
        // The refusal is logged with the reply, which by then carries the PIN hash.
        QFile log(m_dir.filePath("quorvaleapp.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll()) + m_console.join('\n');
        QVERIFY(!logged.contains(KeyChain::sha256Hex(pin)));
        QVERIFY(!logged.contains(activation));
    }

    // Whatever ends an attempt without a stored user, the key it made goes, and so does the attempt's
    // record. A key it found under its tag is not its own and stays: a stored user's (the same address and
    // PIN in another organisation), or one nothing here knows of (another profile's on the same keyring).
    void anAttemptThatStoresNoUserLeavesNoKey_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("keyBefore");
        QTest::newRow("service down") << "down"
                                      << "none";
        QTest::newRow("refused after the screen has gone") << "screen gone"
                                                           << "none";
        QTest::newRow("refused, the tag a stored user's") << "refused"
                                                          << "stored user's";
        QTest::newRow("refused, a key nobody here knows under the tag") << "refused"
                                                                        << "unknown";
    }
    void anAttemptThatStoresNoUserLeavesNoKey() {
        QFETCH(QString, ending);
        QFETCH(QString, keyBefore);
        // The address-and-PIN-hash tag the attempt makes its key under.
        const QString tag = "alice@example.com||" + KeyChain::sha256Hex(pin);
        // A stored user whose primaryAttr is the address and whose pin is the test PIN's hash owns
        // exactly this tag.
        if (keyBefore == "stored user's") {
            AuthResponse owner = storedUser("ORG2");
            owner.primaryAttr = "alice@example.com";
            owner.pin = KeyChain::sha256Hex(pin);
            CoreDataManager::shared().saveAuthResponse(owner);
        }
        // For both non-"none" rows the key exists before the attempt; in the "unknown" row no
        // record names it.
        if (keyBefore != "none")
            QVERIFY(TestKeys::getOrCreateKeyPair(tag));
        f->reply("user/registration/validate", validated);
        if (ending == "down")
            f->reply("desktop/user/register", {}, 503);
        else
            f->reply("desktop/user/register", {{"errorCode", 1}, {"resultCode", 36}});
        auto model = makeModel();
        validate(*model, "alice@example.com");
        if (ending == "screen gone")
            connect(&f->service, &IdentityServiceDouble::requestReceived, this, [&] {
                if (f->service.lastRequest().path.endsWith("desktop/user/register"))
                    model.reset();
            });
        auto pending = model->createAccount(pin);
        QTRY_VERIFY(pending.isReady());
        QCOMPARE(f->bodies("desktop/user/register").size(), 1);
        // The message is checked only while the model still exists, which is every row but "screen
        // gone".
        if (model)
            QCOMPARE(model->errorMessage.get(),
                     ending == "down" ? "An unknown error occurred"
                                      : ResultCode(ResultCode::deviceAddLimitReached).message());
        // A key the attempt made is gone (0); a key that was there before it stays (1).
        QCOMPARE(m_keys->count(tag), keyBefore == "none" ? 0 : 1);
        QCOMPARE(attemptRecords(), 0);
    }

    // The service has taken the registration and the user is stored, naming the key the keyring took. When
    // the keyring surely no longer holds it (another program deleted it), no completion is said and nothing
    // is left behind. When the keyring merely stops answering, the enrolment stands: the activation code is
    // spent, and the key was filed.
    void anEnrolmentIsUndoneOnlyWhenItsKeyIsGone_data() {
        // true clears the keyring when the register request arrives, so the key is surely gone;
        // false makes the keyring stop answering instead.
        QTest::addColumn<bool>("answers");
        QTest::newRow("the key gone") << true;
        QTest::newRow("the keyring silent") << false;
    }

    void anEnrolmentIsUndoneOnlyWhenItsKeyIsGone() {
        QFETCH(bool, answers);
        f->reply("user/registration/validate", validated);
        f->checks.enrolAs("S-8", "P-8", "ORG1");
        auto model = makeModel();
        validate(*model, "alice@example.com");
        connect(&f->service, &IdentityServiceDouble::requestReceived, this, [&] {
            if (!f->service.lastRequest().path.endsWith("desktop/user/register"))
                return;
            if (answers)
                m_keys->clear();
            else
                m_keys->setAvailable(false);
        });
        QCoro::waitFor(model->createAccount(pin));
        // The keyring answers again, so settling and holdsKeyAsync below can reach it.
        m_keys->setAvailable(true);
        QCOMPARE(model->isRegistered(), !answers);
        QCOMPARE(model->showSucces.get(), !answers);
        // A keyring that stopped answering during registration does not surface its own message.
        QVERIFY(!model->errorMessage.get().contains(flows::keyringUnansweredMessage));
        if (answers)
            QCOMPARE(model->errorMessage.get(), flows::unknownErrorMessage);
        QVERIFY(!f->app->isLoading.get());
        const auto stored =
            CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(stored.size(), size_t(answers ? 0 : 1));
        QCOMPARE(f->app->userDetailsList.get()->size(), size_t(answers ? 0 : 1));

        // The next start: this run's records are those of a run that has ended by then.
        QSqlQuery endedRun(CoreDataManager::shared().persistentContainer().database());
        // Rewriting owner on every attempt row makes them look like records of a run that has
        // already ended.
        QVERIFY(
            endedRun.exec("UPDATE QVKeyAttempt SET owner = '00000000-0000-0000-0000-000000000000/4242/1'"));
        // settleDeviceKeys returns a future; QTRY_VERIFY spins the event loop until it finishes.
        const QFuture<void> settled = CoreDataManager::shared().settleDeviceKeys();
        QTRY_VERIFY(settled.isFinished());
        QCOMPARE(attemptRecords(), 0);
        // Returns -1 when the count query fails, so a failure can never pass as zero pending
        // deletions.
        const auto deletionRecords = [] {
            QSqlQuery left(CoreDataManager::shared().persistentContainer().database());
            return left.exec("SELECT COUNT(*) FROM QVKeyDeletion") && left.next() ? left.value(0).toInt()
                                                                                  : -1;
        };
        QTRY_COMPARE(deletionRecords(), 0);
        if (answers) {
            QCOMPARE(m_keys->size(), 0);
            return;
        }
        const std::optional<KeyChain::KnownKey> key = KeyChain::namedKey(stored.front());
        QVERIFY(key);
        // holdsKeyAsync gives an optional; true means the keyring answered and holds the key the
        // stored user names.
        QCOMPARE(QCoro::waitFor(KeyChain::holdsKeyAsync(*key)), std::optional(true));
        QCOMPARE(m_keys->size(), 1);
    }

    // Without its record a key left by a run that ends meanwhile could never be told from a user's key, so
    // an attempt whose record the store refuses makes none; nor does one whose record cannot name the key,
    // which is named before the keyring holds it.
    void anAttemptTheStoreCannotRecordMakesNoKey_data() {
        // Each row names the trigger event to refuse: creating the attempt record, filling in its
        // keyIdentity, or filling in its zid.
        QTest::addColumn<QString>("refused");
        QTest::newRow("the record") << "INSERT";
        QTest::newRow("the key's name") << "UPDATE OF keyIdentity";
        QTest::newRow("the user the key is for") << "UPDATE OF zid";
    }

    void anAttemptTheStoreCannotRecordMakesNoKey() {
        QFETCH(QString, refused);
        // Only the zid refusal comes after the key is named and filed, so only it lets the
        // register request go out.
        const bool registers = refused.endsWith("zid");
        f->reply("user/registration/validate", validated);
        f->checks.enrolAs("S-7", "P-7", "ORG1");
        auto model = makeModel();
        validate(*model, "alice@example.com");
        QSqlDatabase db = CoreDataManager::shared().persistentContainer().database();
        // A TEMP trigger lives on the store's connection only; RAISE(ABORT) fails the statement
        // with a full-disk message. It is dropped right after createAccount.
        QVERIFY(QSqlQuery(db).exec(
            "CREATE TEMP TRIGGER refuseRecords BEFORE " + refused +
            " ON QVKeyAttempt BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
        // Raised so the check below proves a failed createAccount still clears the overlay.
        f->app->isLoading = true;
        QCoro::waitFor(model->createAccount(pin));
        QVERIFY(QSqlQuery(db).exec("DROP TRIGGER refuseRecords"));
        QCOMPARE(model->errorMessage.get(), "An unknown error occurred");
        QVERIFY(!f->app->isLoading.get());
        // The user is named in the attempt's record before it is stored: without that, it is not stored.
        QCOMPARE(f->bodies("desktop/user/register").size(), registers ? 1 : 0);
        QVERIFY(CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{}).empty());
        QCOMPARE(m_keys->size(), 0);
        QCOMPARE(attemptRecords(), 0);
    }

    // The service takes the registration, but the store refuses the new row (a full disk, a read-only
    // file): nobody is enrolled here, so nothing may say so, and the key goes.
    void aRegistrationTheStoreRefusesIsNoSuccess() {
        f->reply("user/registration/validate", validated);
        f->checks.enrolAs("S-7", "P-7", "ORG1");
        auto model = makeModel();
        validate(*model, "alice@example.com");
        {
            // A second connection to the same file creates a lasting trigger, so inserts into
            // QVUserEntity fail on every connection. The block ends the QSqlDatabase before
            // removeDatabase drops the connection name.
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other");
            other.setDatabaseName(m_dir.filePath("QVModel.sqlite"));
            QVERIFY(other.open());
            QVERIFY(QSqlQuery(other).exec("CREATE TRIGGER refuseNewRows BEFORE INSERT ON QVUserEntity "
                                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
        }
        QSqlDatabase::removeDatabase("other");
        // Cleared so exactly one save error line can be counted from this call.
        m_console.clear();
        QCoro::waitFor(model->createAccount(pin));
        // The trigger is in the file, so the store's connection can drop it.
        QVERIFY(QSqlQuery(CoreDataManager::shared().persistentContainer().database())
                    .exec("DROP TRIGGER refuseNewRows"));

        QCOMPARE(f->bodies("desktop/user/register").size(), 1);
        QVERIFY(m_console.filter("Error saving auth response: ").size() == 1);
        QCOMPARE(model->errorMessage.get(), "An unknown error occurred");
        QVERIFY(!model->showSucces.get());
        QVERIFY(!model->isRegistered());
        QVERIFY(!f->app->isLoading.get());
        QVERIFY(!f->app->authDetails.get());
        QVERIFY(CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{}).empty());
        QVERIFY(f->app->userDetailsList.get()->empty());
        const QString pinHash = KeyChain::sha256Hex(pin);
        QCOMPARE(m_keys->count("alice@example.com||" + pinHash), 0);
        QCOMPARE(m_keys->count("P-7||" + pinHash), 0);
    }

    // Without validateUser, createAccount sends no request at all and still clears the overlay.
    void noValidationRequestSendsNothingAndClearsTheOverlay() {
        auto model = makeModel();
        model->email = "alice@example.com";
        QCoro::waitFor(model->createAccount(pin));
        QVERIFY(f->service.received().isEmpty());
        QVERIFY(!f->app->isLoading.get());
    }

    // With the keyring not answering, no register request goes out and the keyring message is
    // shown.
    void unreachableKeyStoreSendsNothingAndClearsTheOverlay() {
        f->reply("user/registration/validate", validated);
        auto model = makeModel();
        validate(*model, "bob@example.com");
        m_keys->setAvailable(false);
        QCoro::waitFor(model->createAccount(pin));
        m_keys->setAvailable(true);
        QVERIFY(f->bodies("desktop/user/register").isEmpty());
        QVERIFY(!f->app->isLoading.get());
        QCOMPARE(model->errorMessage.get(), flows::keyringUnansweredMessage);
    }

    // A 404 on validation shows the generic message.
    void transportFailure() {
        f->reply("user/registration/validate", {}, 404);
        auto model = makeModel();
        validate(*model, "alice@example.com");
        QCOMPARE(model->errorMessage.get(), "An unknown error occurred");
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestEnrolment)
#include "tst_enrolment.moc"
