/*
 * Drives one user through enrolment, PIN unlock, a signed web sign-in approval and removal from
 * the device, against a scripted service and the desktop keyring. FlowFixture supplies the shared
 * app view model, repository, manual clock, canned replies (f.reply) and a record of signature
 * checks (f.checks). Each phase builds its own view model over the same f.app, so what one phase
 * leaves there (userDetailsList, authDetails, currentTab) is what the next one starts from. Each
 * reply is queued before the call that sends its request, and the final asserts need the enrolled
 * key's tag, read right after enrolment.
 */
#include "FlowFixture.h"

#include "flows/CreateAccountViewModel.h"
#include "flows/HomeViewModel.h"
#include "flows/RemoveUserViewModel.h"
#include "platform/SecretServiceKeyStore.h"
#include "support/TestKeys.h"

#include <QCoreApplication>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

// The client's whole job on the desktop keyring: enrol, unlock, approve a sign-in, remove the user.
class TestFullRun : public QObject {
    Q_OBJECT

private:
    // Directory handed to the keyring setup macro; it must stay valid for every test in the case,
    // so it lives as a member.
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QUORVALE_SET_UP_ON_THE_KEYRING(m_dir);
        // Silences console output for the run; cleanupTestCase puts back the default by setting an
        // empty sink.
        console::setSink([](const QString&) {});
    }

    void cleanupTestCase() { console::setSink({}); }

    void enrolUnlockApproveRemove() {
        FlowFixture f;
        const QString pin = QStringLiteral("135792");
        const QString pinHash = KeyChain::sha256Hex(pin);
        // Runs at the same time share the keyring: each enrols a user of its own.
        const QString run = QString::number(QCoreApplication::applicationPid());
        const QString email = QStringLiteral("carol.") + run + QStringLiteral("@example.com");
        const QString primaryAttr = QStringLiteral("P-CAROL-") + run;

        // Enrol.
        f.reply("user/registration/validate", {{"errorCode", 0}, {"resultCode", 0}, {"orgCode", "ORG1"}});
        // Primes the signature checks with the identity the validate reply enrols, using the same
        // per-run primary attribute and org code.
        f.checks.enrolAs("S-CAROL", primaryAttr, "ORG1");
        {
            CreateAccountViewModel enrolment(f.repository.get(), *f.app, f.clock);
            // The email is typed upper-case, yet the completion message expects the lower-case
            // form, so the flow must normalise it.
            enrolment.email = email.toUpper();
            f.app->isLoading = true;
            QCoro::waitFor(enrolment.validateUser("ACT-1", enrolment.email.get()));
            QVERIFY(enrolment.isUserValidated.get());
            QCoro::waitFor(enrolment.createAccount(pin));
            QCOMPARE(enrolment.errorMessage.get(),
                     "Registration complete. You can login by selecting " + email + " from the login tab.");
            // The move to the login tab waits for the clock; the manual clock lets the test step
            // past that delay at once.
            f.clock.advance(2s);
            QCOMPARE(f.app->currentTab.get(), TabType::login);
        }
        // Unlock: the unlock screen makes the chosen user current, then checks the PIN.
        const auto users = f.app->userDetailsList.get();
        // Exactly one stored user: the one just enrolled.
        QVERIFY(users && users->size() == 1);
        // The key the user's record names; its tag is kept to prove at the end that removal
        // deleted the secret.
        const std::optional<KeyChain::KnownKey> key = KeyChain::namedKey(users->front());
        QVERIFY(key && TestKeys::secretUnder(*KeyChain::keyStore(), key->tag));
        f.app->authDetails = users->front();
        HomeViewModel home(f.repository.get(), *f.app, f.clock);
        home.verifyPin(email, pin);
        QCOMPARE(f.app->currentTab.get(), TabType::homeScreen);
        QVERIFY(f.app->isSignedIn());

        // Approve a web sign-in with a second code.
        f.reply("verify/did", {{"errorCode", 0}, {"resultCode", 0}, {"org", "ORG1"}, {"ttl", 30}});
        f.reply("verify/validationCode", {{"errorCode", 0}, {"resultCode", 0}, {"message", "Welcome back"}});
        // The verify/did reply is what makes the model ask for the second code, shown by show2Fa.
        QCoro::waitFor(home.verifyDid("ORG1:q7k2m9"));
        QVERIFY(home.show2Fa.get());
        home.verifyCode("4821");
        // verifyCode is not awaited, so the check polls until the reply's message reaches
        // errorMessage.
        QTRY_COMPARE(home.errorMessage.get(), "Welcome back");
        // Every signed request so far reached the checks and verified against the enrolled key.
        QCOMPARE(f.checks.checks().size(), 2);
        QVERIFY(f.checks.allVerified());

        // Remove the user from this device.
        f.reply("device/manage", {{"errorCode", 0}, {"resultCode", 0}});
        RemoveUserViewModel removal(*f.app, f.repository.get());
        removal.removeUser();
        QTRY_VERIFY(!f.app->isSignedIn());
        // Removal adds one more signed request, which also verified.
        QCOMPARE(f.checks.checks().size(), 3);
        QVERIFY(f.checks.allVerified());
        QVERIFY(CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{}).empty());
        // Deleting the secret from the keyring trails the sign-out, hence the polling check.
        QTRY_VERIFY(!TestKeys::secretUnder(*KeyChain::keyStore(), key->tag));
        // Delivers queued events so the tab change that follows logout is applied before the
        // comparison.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(f.app->currentTab.get(), TabType::newRegisteration);
    }
};

QTEST_GUILESS_MAIN(TestFullRun)
#include "tst_fullrun.moc"
