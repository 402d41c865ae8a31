/*
 * Tests PIN unlock through HomeViewModel::verifyPin. It covers attempt counting and messages, the
 * temporary lock and its countdown, the final stage that deletes the user and its key, policy
 * changes, and store failures. Each test starts from one stored user whose PIN hash is that of
 * rightPin, with a fresh AppViewModel on a manual clock and the default policy. current() reads
 * the in-memory user and storedUser() reads the database, so tests can check both the live count
 * and the persisted one.
 */
#include "flows/HomeViewModel.h"

#include "app/AppViewModel.h"
#include "app/PolicyLimits.h"
#include "platform/Console.h"
#include "storage/CoreDataManager.h"
#include "storage/KeyChain.h"
#include "support/ManualClock.h"
#include "support/MemoryKeyStore.h"
#include "support/RecordingWindowController.h"
#include "support/TestKeys.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString rightPin = QStringLiteral("135792");
const QString wrongPin = QStringLiteral("246801");

// Message after a wrong PIN before the lock, e.g. beforeLock(1) reads "1 attempt remaining ...
// wait 30 minutes".
QString beforeLock(int left, int minutes = 30) {
    return QStringLiteral("Invalid PIN. %1 %2 remaining before you are forced to wait %3 minutes to retry")
        .arg(left)
        .arg(left == 1 ? "attempt" : "attempts")
        .arg(minutes);
}

// Message after a wrong PIN in the stage after the lock; beforeRemoval(0) is the last warning.
QString beforeRemoval(int left) {
    return QStringLiteral("Invalid PIN. %1 %2 remaining before your account is permanently locked")
        .arg(left)
        .arg(left == 1 ? "attempt" : "attempts");
}

const QString lockStarted = QStringLiteral("Your account is temporarily locked. Please retry in 30 minutes");
const QString permanentlyLocked =
    QStringLiteral("Your account is permanently locked. Please contact helpdesk");

} // namespace

class TestUnlock : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::shared_ptr<MemoryKeyStore> m_keys = std::make_shared<MemoryKeyStore>();
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<AppViewModel> m_app;
    RecordingWindowController m_windows;
    AuthResponse m_user;

    const AuthResponse& current() const { return *m_app->authDetails.get(); }

    QString finalTag() const { return *m_user.primaryAttr + "||" + *m_user.pin; }

    std::optional<AuthResponse> storedUser() const {
        for (const AuthResponse& user :
             CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{}))
            if (user.zid == m_user.zid)
                return user;
        return std::nullopt;
    }

    // The unlock screen makes the chosen user current before each check.
    void attempt(HomeViewModel& model, const QString& pin) { model.verifyPin(*m_user.email, pin); }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        PersistentContainer::Options options;
        options.storePath = m_dir.filePath("QVModel.sqlite");
        QVERIFY(CoreDataManager::configure(options));
        KeyChain::setKeyStore(m_keys);
        console::setSink([](const QString&) {});
    }

    void cleanupTestCase() { console::setSink({}); }

    void init() {
        // Some tests change the policy; resetting it here keeps them from affecting each other.
        policy::resetToDefaults();
        CoreDataManager::shared().deleteAllUsers();
        m_user = AuthResponse();
        m_user.suid = "S-1";
        m_user.zid = "Z-1";
        m_user.email = "alice@example.com";
        m_user.displayEmail = "alice@example.com";
        m_user.orgCode = "ORG1";
        m_user.primaryAttr = "P-1";
        m_user.pin = KeyChain::sha256Hex(rightPin);
        CoreDataManager::shared().saveAuthResponse(m_user);

        // The manual clock starts at real time and moves only when a test advances it.
        m_clock = std::make_unique<ManualClock>(QDateTime::currentDateTime());
        m_app = std::make_unique<AppViewModel>(nullptr, *m_clock);
        m_app->setTestMode(true);
        m_app->setWindowController(&m_windows);
        m_app->authDetails = m_user;
    }

    // Drops the app before the next init builds a new one.
    void cleanup() { m_app.reset(); }

    // Wrong PINs only, from a user without a count, with the default policy.
    void wrongPinsLockThenRemoveTheUser() {
        const std::optional<KeyChain::KeyPair> pair = TestKeys::getOrCreateKeyPair(finalTag());
        QVERIFY(pair);
        // The key goes with the user only as the one its record names.
        m_app->authDetails.modify([&](std::optional<AuthResponse>& user) {
            user->keyTag = finalTag();
            user->keyIdentity = KeyChain::keyIdentity(pair->publicKey);
        });
        HomeViewModel model(nullptr, *m_app, *m_clock);
        const auto expect = [&](const QString& message, std::optional<qint64> count) {
            attempt(model, wrongPin);
            QCOMPARE(model.errorMessage.get(), message);
            QCOMPARE(current().invalidAttemptCount, count);
            // The count survives a restart.
            QCOMPARE(storedUser()->invalidAttemptCount, count);
        };

        // Default policy traced: the first wrong PIN turns no count into 0 and shows plain
        // "Invalid PIN". Each later one adds 1 and shows max - count + 1 left, so with three
        // attempts counts 1, 2 and 3 show 3, 2 and 1.
        expect("Invalid PIN", 0);
        expect(beforeLock(3), 1);
        expect(beforeLock(2), 2);
        expect(beforeLock(1), 3);
        QVERIFY(!current().lockedTimeStamp);
        // A wrong PIN at the maximum count starts the lock at the clock's time and leaves the
        // count at 3.
        expect(lockStarted, 3);
        QCOMPARE(current().lockedTimeStamp, m_clock->now());

        // During the lock even the right PIN only shows the time left.
        attempt(model, rightPin);
        QCOMPARE(model.errorMessage.get(), lockStarted);
        QCOMPARE(m_app->currentTab.get(), TabType::login);
        m_clock->advance(29min);
        // After 29 of the 30 minutes, one minute is left.
        expect("Your account is temporarily locked. Please retry in 1 minute", 3);

        m_clock->advance(1min);
        // Once the lock has run out the next wrong PIN clears the lock time and enters the final
        // stage: counts 4 to 8 show 4 down to 0 attempts left.
        expect(beforeRemoval(4), 4);
        QVERIFY(!current().lockedTimeStamp);
        expect(beforeRemoval(3), 5);
        expect(beforeRemoval(2), 6);
        expect(beforeRemoval(1), 7);
        expect(beforeRemoval(0), 8);
        // Even the last warning leaves the key in place.
        QCOMPARE(m_keys->count(finalTag()), 1);

        // One more wrong PIN deletes the user from memory and store, and then its key.
        attempt(model, wrongPin);
        QCOMPARE(model.errorMessage.get(), permanentlyLocked);
        QVERIFY(!m_app->authDetails.get());
        QVERIFY(!storedUser());
        // The key is deleted after the user, hence the polling check.
        QTRY_COMPARE(m_keys->count(finalTag()), 0);
        QVERIFY(m_app->userDetailsList.get()->empty());
        QCOMPARE(m_app->currentTab.get(), TabType::newRegisteration);
    }

    // A successful unlock clears the wrong attempts before it for good, also in the store: after a restart
    // the user has the policy's full number of attempts again.
    void anUnlockClearsTheStoredCount() {
        {
            HomeViewModel model(nullptr, *m_app, *m_clock);
            attempt(model, wrongPin);
            attempt(model, wrongPin);
            // Two wrong PINs from no count store 1, since the first one only sets 0.
            QCOMPARE(storedUser()->invalidAttemptCount, std::optional<qint64>(1));
            attempt(model, rightPin);
            QCOMPARE(m_app->currentTab.get(), TabType::homeScreen);
            // The right PIN clears the count in memory.
            QVERIFY(!current().invalidAttemptCount);
        }
        m_app.reset();
        m_app = std::make_unique<AppViewModel>(nullptr, *m_clock);
        m_app->setTestMode(true);
        m_app->setWindowController(&m_windows);
        // A restarted app reads the user back from the store.
        m_app->authDetails = *storedUser();
        HomeViewModel model(nullptr, *m_app, *m_clock);
        // The full policy count of warnings is shown again, so the store held the cleared count.
        for (int left = int(policy::maxLoginAttempts); left >= 1; --left) {
            attempt(model, wrongPin);
            QCOMPARE(model.errorMessage.get(), beforeLock(left));
        }
        attempt(model, wrongPin);
        QCOMPARE(model.errorMessage.get(), lockStarted);
    }

    void attempt_data() {
        QTest::addColumn<std::optional<qint64>>("count");
        QTest::addColumn<int>("lockedMinutesAgo"); // -1: no lock time
        QTest::addColumn<bool>("right");
        QTest::addColumn<QString>("message"); // empty: unlocked without a message
        QTest::addColumn<std::optional<qint64>>("countAfter");
        using C = std::optional<qint64>;

        // Rows for right PINs: any that unlocks leaves no message and no count.
        QTest::newRow("right pin, no count") << C() << -1 << true << "" << C();
        QTest::newRow("right pin clears the count") << C(2) << -1 << true << "" << C();
        QTest::newRow("right pin after the lock ran out") << C(3) << 30 << true << "" << C();
        QTest::newRow("right pin in the last stage") << C(6) << 45 << true << "" << C();
        QTest::newRow("right pin after the last warning") << C(8) << -1 << true << "" << C();
        // A lock time 40 minutes ahead does not hold back the right PIN.
        QTest::newRow("right pin, lock time in the future") << C(3) << -40 << true << "" << C();
        // A lock time 10 minutes ahead still locks: 30 + 10 = 40 minutes are left.
        QTest::newRow("right pin, lock time just ahead")
            << C(3) << -10 << true << "Your account is temporarily locked. Please retry in 40 minutes"
            << C(3);
        // A lock set 12 minutes ago leaves 30 - 12 = 18 minutes.
        QTest::newRow("right pin during the lock")
            << C(3) << 12 << true << "Your account is temporarily locked. Please retry in 18 minutes" << C(3);
        QTest::newRow("negative count is left alone") << C(-1) << -1 << false << "" << C(-1);
        // A lock 90 minutes old has run out, so the wrong PIN moves to the final stage with no new
        // lock.
        QTest::newRow("stale lock time skips the new lock")
            << C(3) << 90 << false << beforeRemoval(4) << C(4);
        // Counts outside the stages, negative or above 8, are left untouched and show no message.
        QTest::newRow("count above the last stage") << C(9) << -1 << false << "" << C(9);
    }

    void attempt() {
        QFETCH(std::optional<qint64>, count);
        QFETCH(int, lockedMinutesAgo);
        QFETCH(bool, right);
        QFETCH(QString, message);
        QFETCH(std::optional<qint64>, countAfter);

        // A negative number of minutes puts the lock time in the future; -1 means no lock time at
        // all.
        const QDateTime lockedAt = m_clock->now().addSecs(-60 * qint64(lockedMinutesAgo));
        m_app->authDetails.modify([&](std::optional<AuthResponse>& user) {
            user->invalidAttemptCount = count;
            if (lockedMinutesAgo != -1)
                user->lockedTimeStamp = lockedAt;
        });
        HomeViewModel model(nullptr, *m_app, *m_clock);
        attempt(model, right ? rightPin : wrongPin);

        QCOMPARE(model.errorMessage.get(), message);
        QCOMPARE(current().invalidAttemptCount, countAfter);
        // Unlocked means the right PIN with no message; only then must the home tab show and the
        // user be signed in.
        const bool unlocked = right && message.isEmpty();
        QCOMPARE(m_app->currentTab.get() == TabType::homeScreen, unlocked);
        QCOMPARE(m_app->isSignedIn(), unlocked);
        if (unlocked) {
            QCOMPARE(m_app->tabs.get(), loggedInTabs);
            // The lock time stays after an unlock.
            QCOMPARE(current().lockedTimeStamp.has_value(), lockedMinutesAgo != -1);
            // An unlock records the clock's time as the last login date.
            QCOMPARE(CoreDataManager::shared().fetchLastLoginDate(), m_clock->now());
        }
    }

    void unlockShowsTheUserAndLogoutEndsTheSession() {
        HomeViewModel model(nullptr, *m_app, *m_clock);
        // The current user's email shows before the unlock and is kept after it.
        QCOMPARE(model.email.get(), "alice@example.com");
        attempt(model, rightPin);
        QCOMPARE(model.email.get(), "alice@example.com");
        QVERIFY(m_app->isSignedIn());
        m_app->logout();
        QVERIFY(!m_app->isSignedIn());
        // A second logout finds nobody signed in.
        QCoreApplication::sendPostedEvents();
        m_app->currentTab = TabType::help;
        m_app->logout();
        QCoreApplication::sendPostedEvents();
        // Even with nobody signed in, a logout sends the screen back to login.
        QCOMPARE(m_app->currentTab.get(), TabType::login);
    }

    void policyChangeAppliesToTheNextAttempt() {
        // Traced: count 1 becomes 2 with max 3, so 2 are left. With max 5 the count becomes 3, so
        // 3 are left and the wait reads 10 minutes. With max 3 a count of 3 starts the lock.
        m_app->authDetails.modify([](std::optional<AuthResponse>& user) { user->invalidAttemptCount = 1; });
        HomeViewModel model(nullptr, *m_app, *m_clock);
        attempt(model, wrongPin);
        QCOMPARE(model.errorMessage.get(), beforeLock(2));
        policy::maxLoginAttempts = 5;
        policy::lockoutDurationMinutes = 10;
        attempt(model, wrongPin);
        QCOMPARE(model.errorMessage.get(), beforeLock(3, 10));
        policy::maxLoginAttempts = 3;
        attempt(model, wrongPin);
        QCOMPARE(model.errorMessage.get(), "Your account is temporarily locked. Please retry in 10 minutes");
        QCOMPARE(current().invalidAttemptCount, 3);
    }

    void singleAttemptPolicy() {
        policy::maxLoginAttempts = 1;
        m_app->authDetails.modify([](std::optional<AuthResponse>& user) { user->invalidAttemptCount = 0; });
        HomeViewModel model(nullptr, *m_app, *m_clock);
        // With one attempt allowed, count 0 becomes 1, leaving 1 - 1 + 1 = 1.
        attempt(model, wrongPin);
        QCOMPARE(model.errorMessage.get(), beforeLock(1));
    }

    void noCurrentUser() {
        m_app->authDetails = std::nullopt;
        HomeViewModel model(nullptr, *m_app, *m_clock);
        // With no current user the screen shows the placeholder "User".
        QCOMPARE(model.email.get(), "User");
        attempt(model, rightPin);
        QCOMPARE(model.errorMessage.get(), "No user found");
    }

    // A current user the store no longer holds (deleted by the users check, say, before the screen heard of
    // it) is not checked: writing its count, or its unlock, would store it again.
    void aUserNoLongerStoredIsNotChecked_data() {
        QTest::addColumn<bool>("right");
        QTest::newRow("its PIN") << true;
        QTest::newRow("a wrong PIN") << false;
    }
    void aUserNoLongerStoredIsNotChecked() {
        QFETCH(bool, right);
        // Deletes the user from the store while it stays current in the app.
        QVERIFY(CoreDataManager::shared().deleteAuthResponse(*m_user.zid));
        HomeViewModel model(nullptr, *m_app, *m_clock);
        attempt(model, right ? rightPin : wrongPin);
        QCOMPARE(model.errorMessage.get(), "No user found");
        QVERIFY(!storedUser());
        QVERIFY(!m_app->authDetails.get());
        QCOMPARE(m_app->currentTab.get(), TabType::login);
        QVERIFY(!m_app->isSignedIn());
    }

    // The store cannot read its users any more (a failing disk): the attempt is neither counted nor taken
    // for one of a user who is gone, the unlock screen stays as it is, and it says that something failed.
    void aStoreThatCannotReadItsUsersCountsNoAttempt_data() {
        QTest::addColumn<bool>("right");
        QTest::newRow("its PIN") << true;
        QTest::newRow("a wrong PIN") << false;
    }
    void aStoreThatCannotReadItsUsersCountsNoAttempt() {
        QFETCH(bool, right);
        HomeViewModel model(nullptr, *m_app, *m_clock);
        QSqlDatabase db = CoreDataManager::shared().persistentContainer().database();
        // Renaming the users table makes reads fail for just this attempt; the rename back lets
        // the checks below read the store.
        QVERIFY(QSqlQuery(db).exec("ALTER TABLE QVUserEntity RENAME TO QVUserEntityAway"));
        attempt(model, right ? rightPin : wrongPin);
        QVERIFY(QSqlQuery(db).exec("ALTER TABLE QVUserEntityAway RENAME TO QVUserEntity"));
        QCOMPARE(model.errorMessage.get(), "An unknown error occurred");
        QVERIFY(m_app->authDetails.get());
        // Neither count moves: the live one is as it was and the stored one is still 0.
        QCOMPARE(current().invalidAttemptCount, m_user.invalidAttemptCount);
        QCOMPARE(storedUser()->invalidAttemptCount, std::optional<qint64>(0));
        QCOMPARE(m_app->currentTab.get(), TabType::login);
        QVERIFY(!m_app->isSignedIn());
        // The user list still holds the one user.
        QCOMPARE(m_app->userDetailsList.get()->size(), size_t(1));
    }

    void userWithoutPinHashNeverUnlocks() {
        // Without a PIN hash no PIN matches, not even the right one.
        m_app->authDetails.modify([](std::optional<AuthResponse>& user) { user->pin.reset(); });
        HomeViewModel model(nullptr, *m_app, *m_clock);
        attempt(model, rightPin);
        QCOMPARE(model.errorMessage.get(), "Invalid PIN");
        QCOMPARE(m_app->currentTab.get(), TabType::login);
    }
};

QTEST_GUILESS_MAIN(TestUnlock)
#include "tst_unlock.moc"
