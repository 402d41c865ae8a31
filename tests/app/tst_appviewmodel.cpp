/*
 * Exercises the app state on its own: it gets no repository, a manual clock that fires timers only
 * when a test advances time, a window controller that records each call, and an in-memory key
 * store behind KeyChain. Before every test, init resets the clock, the window record, the captured
 * console lines, the policy limits and the stored users, and stamps the last login with the
 * clock's now. Tests drive the model through its observable fields and methods and call
 * drainEventLoop wherever the model defers work, such as the logout's state changes or the return
 * from the help tab. Replies reach it by direct calls like handleVersionResponse and
 * removeStoredUsers. KeyChain signing counts store lookups to show which key stays loaded.
 */
#include "app/AppViewModel.h"
#include "app/PolicyLimits.h"

#include "api/Environment.h"
#include "platform/BundleInfo.h"
#include "platform/Console.h"
#include "storage/CoreDataManager.h"
#include "storage/KeyChain.h"
#include "support/ManualClock.h"
#include "support/MemoryKeyStore.h"
#include "support/RecordingWindowController.h"
#include "support/TestKeys.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/prctl.h>

using namespace std::chrono_literals;

// These types travel through QTest data columns and QFETCH, which need them declared as metatypes.
Q_DECLARE_METATYPE(TabType)
Q_DECLARE_METATYPE(std::optional<DesktopConfig>)
Q_DECLARE_METATYPE(Environment)
Q_DECLARE_METATYPE(std::optional<LaunchConfigurationState>)

namespace {

// The suid is passed separately, so two records can share a zid. Every record has orgCode ORG, a
// primaryAttr built from the zid and the same pin, so the key tag depends only on the zid.
AuthResponse user(const QString& zid, const QString& suid,
                  const QString& email = QStringLiteral("a@org.test")) {
    AuthResponse record;
    record.zid = zid;
    record.suid = suid;
    record.email = email;
    record.orgCode = QStringLiteral("ORG");
    record.primaryAttr = QStringLiteral("attr-") + zid;
    record.pin = QStringLiteral("A1B2");
    return record;
}

// Dereferences primaryAttr and pin, so both must be set. For user("z1", ...) the tag is
// attr-z1||A1B2.
QString keyTag(const AuthResponse& record) {
    return *record.primaryAttr + QStringLiteral("||") + *record.pin;
}

// The fixed message the key tests sign and then verify against the public key.
const QString signedMessage = QStringLiteral("s1||z1||ABC123");

// `record` naming a key of its own, made under its tag.
AuthResponse withNamedKey(AuthResponse record) {
    const QString tag = keyTag(record);
    const std::optional<KeyChain::KeyPair> pair = TestKeys::getOrCreateKeyPair(tag);
    // When no key pair comes back, the record is returned with no key tag or identity. Callers
    // that need the key check KeyChain::namedKey.
    if (pair) {
        record.keyTag = tag;
        record.keyIdentity = KeyChain::keyIdentity(pair->publicKey);
    }
    return record;
}

// Runs everything queued on the event loop so far, and what that queues in turn.
void drainEventLoop() {
    // Each round delivers what has been posted so far. Work posted by a handler runs in the next
    // round, up to five levels deep.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents();
}

} // namespace

// Stands in for the desktop's handler of https links.
class LinkReceiver : public QObject {
    Q_OBJECT

public:
    QList<QUrl> links;

public slots:
    // setUrlHandler finds this slot by the name "open", so it has to stay a slot taking one QUrl.
    void open(const QUrl& url) { links.append(url); }
};

class AppViewModelTest : public QObject {
    Q_OBJECT

private:
    CoreDataManager& store() { return CoreDataManager::shared(); }

    std::unique_ptr<AppViewModel> makeModel() {
        // With no repository, version and users replies reach the model only through direct calls
        // in the tests.
        auto model = std::make_unique<AppViewModel>(nullptr, *m_clock);
        model->setTestMode(true);
        model->setWindowController(&m_windows);
        return model;
    }

    void signIn(AppViewModel& model, const AuthResponse& record) {
        // authDetails alone is no session; markSignedIn starts one. The tabs are then set the way
        // a signed-in window shows them.
        model.authDetails = record;
        model.markSignedIn();
        model.tabs = loggedInTabs;
        model.currentTab = TabType::homeScreen;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<MemoryKeyStore> m_keys = std::make_shared<MemoryKeyStore>();
    // Recreated in init so that no timer from an earlier test stays pending.
    std::unique_ptr<ManualClock> m_clock;
    RecordingWindowController m_windows;
    QStringList m_lines;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        PersistentContainer::Options options;
        options.storePath = m_dir.filePath(QStringLiteral("QVModel.sqlite"));
        QVERIFY(CoreDataManager::configure(options));
        KeyChain::setKeyStore(m_keys);
        console::setSink([this](const QString& line) { m_lines.append(line); });
    }

    void init() {
        m_clock = std::make_unique<ManualClock>();
        // Resets the recorded calls and hasKeyWindow, which minimisingWithoutKeyWindowDoesNothing
        // sets to false.
        m_windows = RecordingWindowController();
        m_lines.clear();
        policy::resetToDefaults();
        store().deleteAllUsers();
        // With the last login at the clock's now, stored users do not count as inactive when the
        // model starts.
        store().saveLastLoginDate(m_clock->now());
    }

    void cleanupTestCase() { console::setSink({}); }

    void emptyStoreShowsRegistration() {
        auto model = makeModel();
        // The list holds an empty vector, not an absent value.
        QVERIFY(model->userDetailsList.get().has_value());
        QVERIFY(model->userDetailsList.get()->empty());
        QCOMPARE(model->tabs.get(), loggedOutTabs);
        QCOMPARE(model->currentTab.get(), TabType::newRegisteration);
    }

    void duplicatesKeepTheFirstOfEachZid() {
        AuthResponse first = user(QStringLiteral("z1"), QStringLiteral("s-first"));
        AuthResponse second = user(QStringLiteral("z1"), QStringLiteral("s-second"));
        AuthResponse other = user(QStringLiteral("z2"), QStringLiteral("s-other"));
        store().saveAuthResponse(first);
        store().saveAuthResponse(second);
        store().saveAuthResponse(other);
        auto model = makeModel();
        const auto& users = *model->userDetailsList.get();
        // Saved in order s-first, s-second, s-other: the list keeps the first z1 and z2. The store
        // still holds all three, so duplicates are only dropped in the model's list.
        QCOMPARE(users.size(), size_t(2));
        QCOMPARE(users[0].suid, first.suid);
        QCOMPARE(users[1].suid, other.suid);
        QCOMPARE(store().readAuthResponses().value_or(std::vector<AuthResponse>{}).size(), size_t(3));
        QCOMPARE(model->currentTab.get(), TabType::login);
    }

    void usersWithoutZidCountAsOne() {
        AuthResponse a = user(QString(), QStringLiteral("s-a"));
        AuthResponse b = user(QString(), QStringLiteral("s-b"));
        a.zid.reset();
        b.zid.reset();
        // An absent zid counts as one value, so of two users without a zid only one survives.
        QCOMPARE(AppViewModel(nullptr, *m_clock).removeDuplicateUsers({a, b}).size(), size_t(1));
    }

    // The unlock screen sets authDetails before the PIN is checked; that alone is no session to end.
    void logoutWithNobodySignedInChangesNothing() {
        store().saveAuthResponse(user(QStringLiteral("z1"), QStringLiteral("s1")));
        auto model = makeModel();
        model->authDetails = user(QStringLiteral("z1"), QStringLiteral("s1"));
        model->currentTab = TabType::newRegisteration;
        drainEventLoop();
        m_lines.clear();
        model->logout();
        drainEventLoop();
        // The only output is the logout line, printed in quotes, and neither the tab nor the flags
        // change.
        QCOMPARE(m_lines, QStringList{QStringLiteral("\"log out\"")});
        QCOMPARE(model->currentTab.get(), TabType::newRegisteration);
        QCOMPARE(model->isLoading.get(), false);
        QCOMPARE(model->isLogout.get(), false);
    }

    // Regression: a wrong PIN followed by two idle minutes pulled the user off the registration screen.
    void idleTimerLeavesAnUnsignedUserAlone() {
        // Two minutes is the default idle session (desktopIdleSession 2, as
        // versionReplyAppliesPolicy expects), so an idle logout would already have fired.
        store().saveAuthResponse(user(QStringLiteral("z1"), QStringLiteral("s1")));
        auto model = makeModel();
        model->authDetails = user(QStringLiteral("z1"), QStringLiteral("s1"));
        model->currentTab = TabType::newRegisteration;
        drainEventLoop();
        model->restartIdleTimer();
        m_clock->advance(2min);
        drainEventLoop();
        QCOMPARE(model->currentTab.get(), TabType::newRegisteration);
        QCOMPARE(model->isLoading.get(), false);
    }

    // The idle logout belongs to a session: once it is over, or before there is one, nothing is left to
    // fire, whatever activity comes.
    void noIdleLogoutWaitsWithoutASession_data() {
        QTest::addColumn<bool>("signInFirst");
        QTest::addColumn<bool>("activityAfter");
        QTest::newRow("logged out before the idle time") << true << false;
        QTest::newRow("activity after a logout") << true << true;
        QTest::newRow("activity before any unlock") << false << true;
    }
    void noIdleLogoutWaitsWithoutASession() {
        QFETCH(bool, signInFirst);
        QFETCH(bool, activityAfter);
        const AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("s1"));
        store().saveAuthResponse(record);
        auto model = makeModel();
        if (signInFirst) {
            signIn(*model, record);
            // The session ends 30 s in, well before the idle time. The extra 2 s afterwards lets
            // the logout's two-second overlay finish.
            m_clock->advance(30s);
            model->logout();
            drainEventLoop();
            m_clock->advance(2s);
        }
        if (activityAfter)
            model->restartIdleTimer();
        drainEventLoop();
        m_lines.clear();
        // No timer is left pending in any row, and ten minutes later nothing has printed.
        QCOMPARE(m_clock->pendingCount(), 0);
        m_clock->advance(10min);
        drainEventLoop();
        QCOMPARE(m_lines, QStringList());
    }

    void logoutSelectsTabAndSettlesAfterTwoSeconds_data() {
        QTest::addColumn<bool>("usersStored");
        QTest::addColumn<TabType>("expectedTab");
        QTest::newRow("users stored") << true << TabType::login;
        QTest::newRow("nobody stored") << false << TabType::newRegisteration;
    }
    void logoutSelectsTabAndSettlesAfterTwoSeconds() {
        QFETCH(bool, usersStored);
        QFETCH(TabType, expectedTab);
        const AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("s1"));
        if (usersStored)
            store().saveAuthResponse(record);
        auto model = makeModel();
        signIn(*model, record);
        // Emptying the store and the list after sign-in makes the logout find nobody stored, so it
        // picks the registration.
        if (!usersStored) {
            store().deleteAllUsers();
            model->userDetailsList = std::vector<AuthResponse>{};
        }
        drainEventLoop();

        model->logout();
        // The caller sees nothing change before it returns to the event loop.
        QCOMPARE(model->isLoading.get(), false);
        QCOMPARE(model->currentTab.get(), TabType::homeScreen);
        QVERIFY(!model->isSignedIn());
        drainEventLoop();
        QCOMPARE(model->isLoading.get(), true);
        QCOMPARE(model->isLogout.get(), true);
        QCOMPARE(model->tabs.get(), loggedOutTabs);
        QCOMPARE(model->currentTab.get(), expectedTab);
        // The logout leaves the signed-in user in authDetails.
        QCOMPARE(model->authDetails.get(), std::optional(record));

        // At 1999 ms both flags still hold; the last millisecond clears both of them.
        m_clock->advance(1999ms);
        QCOMPARE(model->isLoading.get(), true);
        QCOMPARE(model->isLogout.get(), true);
        m_clock->advance(1ms);
        QCOMPARE(model->isLoading.get(), false);
        QCOMPARE(model->isLogout.get(), false);

        // The session has ended: a second logout is a no-op.
        model->currentTab = TabType::help;
        // The help tab goes back to login once drained. With no session left, the logout that
        // follows raises no overlay.
        drainEventLoop();
        model->logout();
        drainEventLoop();
        QCOMPARE(model->isLoading.get(), false);
    }

    void versionReplyAppliesPolicy_data() {
        QTest::addColumn<std::optional<DesktopConfig>>("config");
        QTest::addColumn<QList<qint64>>(
            "expected"); // maxLogin, maxRemove, forceLogout, lockout, idle, inactivity
        // Without a desktopConfig every limit goes back to its default of 3, 5, 2, 30, 2 and 30,
        // replacing the 9s set first.
        QTest::newRow("no desktopConfig")
            << std::optional<DesktopConfig>() << QList<qint64>{3, 5, 2, 30, 2, 30};
        DesktopConfig odd;
        odd.maxLoginAttempts = QStringLiteral("abc");
        odd.maxRemoveAccountLoginAttempts = QStringLiteral("+7");
        odd.lockoutDurationMinutes = QStringLiteral("-1");
        odd.desktopIdleSession = QStringLiteral("5");
        odd.desktopUserInActivityThreshold = QStringLiteral("");
        odd.desktopForceLogout = QStringLiteral("4");
        // Each text is read as an integer or falls back to the default. "abc" gives 3 and "" gives
        // 30; "+7" gives 7, "4" gives 4, "5" gives 5, and "-1" is taken as -1.
        QTest::newRow("odd texts") << std::optional(odd) << QList<qint64>{3, 7, 4, -1, 5, 30};
    }
    void versionReplyAppliesPolicy() {
        QFETCH(std::optional<DesktopConfig>, config);
        QFETCH(QList<qint64>, expected);
        // Every limit starts at 9, so a limit that kept its old setting would show up as 9.
        policy::applyPolicyTexts({QStringLiteral("9"), QStringLiteral("9"), QStringLiteral("9"),
                                  QStringLiteral("9"), QStringLiteral("9"), QStringLiteral("9")});
        auto model = makeModel();
        VersionInfoResponse reply;
        reply.desktopConfig = config;
        model->handleVersionResponse(reply);
        QCOMPARE(model->configInfo.get(), config);
        const QList<qint64> limits{policy::maxLoginAttempts,   policy::maxRemoveAccountLoginAttempts,
                                   policy::desktopForceLogout, policy::lockoutDurationMinutes,
                                   policy::desktopIdleSession, policy::desktopUserInActivityThreshold};
        QCOMPARE(limits, expected);
    }

    void updateCheck_data() {
        QTest::addColumn<QString>("min");
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<std::optional<LaunchConfigurationState>>("expected");
        // The bundle reports 1.2.9. A minimum of 1.0 passes, and the latest 1.2.10 is newer, so an
        // ordinary update is offered.
        QTest::newRow("newer version") << "1.0" << Environment::debugDevelopment << false
                                       << std::optional(LaunchConfigurationState::normalUpdate);
        // 1.2.10 counts as above 1.2.9 only when the parts compare as numbers (10 > 9). Compared
        // as text, "1.2.9" would sort after "1.2.10".
        QTest::newRow("below minimum") << "1.2.10" << Environment::releaseProduction << false
                                       << std::optional(LaunchConfigurationState::forceUpgrade);
        // Only some environments gate on the version; debugProduction leaves the state at loading
        // even below the minimum.
        QTest::newRow("ungated environment") << "1.2.10" << Environment::debugProduction << false
                                             << std::optional(LaunchConfigurationState::loading);
        QTest::newRow("test mode") << "1.2.10" << Environment::releaseProduction << true
                                   << std::optional(LaunchConfigurationState::loading);
    }
    void updateCheck() {
        QFETCH(QString, min);
        QFETCH(Environment, environment);
        QFETCH(bool, testMode);
        QFETCH(std::optional<LaunchConfigurationState>, expected);
        QVariantMap info = BundleInfo::infoDictionary();
        info.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.9"));
        BundleInfo::setInfoDictionary(info);
        BuildConfiguration::shared().environment = environment;
        auto model = makeModel();
        model->setTestMode(testMode);
        VersionInfoResponse reply;
        reply.version = VersionInfo{min, QStringLiteral("1.2.10")};
        model->handleVersionResponse(reply);
        QCOMPARE(model->appConfigState.get(), expected);
        QCOMPARE(model->versionInfo.get(), reply.version);
    }

    void inactivityWipesFromThreshold_data() {
        QTest::addColumn<int>("daysAgo");
        QTest::addColumn<bool>("wiped");
        QTest::newRow("29 days") << 29 << false;
        // Thirty days is the default inactivity threshold, and a gap of exactly that wipes.
        QTest::newRow("30 days") << 30 << true;
        // A last login 30 days in the future also wipes, so the distance counts in either
        // direction.
        QTest::newRow("30 days ahead") << -30 << true;
        QTest::newRow("30 days less a minute") << 30 << false;
    }
    void inactivityWipesFromThreshold() {
        QFETCH(int, daysAgo);
        QFETCH(bool, wiped);
        QDateTime lastLogin = m_clock->now().addDays(-daysAgo);
        // The row is picked out by its tag, so renaming it changes the case. Adding 60 s makes the
        // gap 29 days, 23 hours and 59 minutes, just short of the threshold.
        if (QByteArray(QTest::currentDataTag()).contains("less a minute"))
            lastLogin = lastLogin.addSecs(60);
        store().saveLastLoginDate(lastLogin);
        store().saveAuthResponse(user(QStringLiteral("z1"), QStringLiteral("s1")));
        auto model = makeModel();
        QCOMPARE(model->userDetailsList.get()->empty(), wiped);
        QCOMPARE(store().readAuthResponses().value_or(std::vector<AuthResponse>{}).empty(), wiped);
        // Nobody left to unlock: the window must offer the registration.
        QCOMPARE(model->currentTab.get(), wiped ? TabType::newRegisteration : TabType::login);
    }

    void firstRunWipeShowsRegistration() {
        store().saveAuthResponse(user(QStringLiteral("z1"), QStringLiteral("s1")));
        auto model = makeModel();
        QCOMPARE(model->currentTab.get(), TabType::login);
        model->wipeAllUsers();
        QVERIFY(model->userDetailsList.get()->empty());
        QCOMPARE(model->tabs.get(), loggedOutTabs);
        QCOMPARE(model->currentTab.get(), TabType::newRegisteration);
    }

    void removalReplyRemovesUserAndKey() {
        AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("s1"));
        const QString tag = *record.primaryAttr + QStringLiteral("||") + *record.pin;
        const std::optional<KeyChain::KeyPair> pair = TestKeys::getOrCreateKeyPair(tag);
        QVERIFY(pair);
        record.keyTag = tag;
        record.keyIdentity = KeyChain::keyIdentity(pair->publicKey);
        store().saveAuthResponse(record);
        // Exactly one key exists under the tag before the removal.
        QCOMPARE(m_keys->count(tag), 1);
        auto model = makeModel();
        // An entry without a zid matches nobody; the listed one removes z1.
        UserToDelete unnamed;
        UserToDelete listed;
        listed.zid = record.zid;
        model->removeStoredUsers({unnamed, listed});
        // The key is removed after the call returns, hence the wait.
        QTRY_COMPARE(m_keys->count(tag), 0);
        QVERIFY(store().readAuthResponses().value_or(std::vector<AuthResponse>{}).empty());
        drainEventLoop();
        QVERIFY(model->isRemoveUser.get());
        QVERIFY(model->userDetailsList.get()->empty());
        QCOMPARE(model->tabs.get(), loggedOutTabs);
        QCOMPARE(model->currentTab.get(), TabType::newRegisteration);
    }

    void emptyRemovalListStillReloads() {
        store().saveAuthResponse(user(QStringLiteral("z1"), QStringLiteral("s1")));
        auto model = makeModel();
        // An empty list still reloads the users and sets isRemoveUser. The one stored user stays,
        // and so does the login tab.
        model->removeStoredUsers({});
        drainEventLoop();
        QVERIFY(model->isRemoveUser.get());
        QCOMPARE(model->userDetailsList.get()->size(), size_t(1));
        QCOMPARE(model->currentTab.get(), TabType::login);
    }

    void mouseMovementAfterMinimisingCancelsBackgroundLogout() {
        const AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("s1"));
        store().saveAuthResponse(record);
        auto model = makeModel();
        signIn(*model, record);
        model->minimiseWindow();
        // Minimising asks the controller to miniaturize the window and starts the background
        // logout timer.
        QCOMPARE(m_windows.calls, QStringList{QStringLiteral("miniaturize")});
        QVERIFY(model->windowMinimized.get());
        m_clock->advance(60s);
        model->restartIdleTimer();
        // Timeline: minimised at 0 s, mouse moved at 60 s, checked at 121 s. That is past the
        // default 120 s background time, so the movement has cancelled that timer.
        m_clock->advance(61s);
        drainEventLoop();
        QVERIFY(model->isSignedIn());
        QVERIFY(!m_lines.contains(QStringLiteral("Timer fired!")));
        // The idle timer started by the movement still ends the session in its own time.
        m_clock->advance(60s);
        drainEventLoop();
        // The idle timer restarted at 60 s runs its two minutes and ends the session at 180 s,
        // without restoring the window.
        QVERIFY(!model->isSignedIn());
        QCOMPARE(m_windows.calls, QStringList{QStringLiteral("miniaturize")});
    }

    void backgroundTimerLogsOutAndRestoresWindow() {
        const AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("s1"));
        store().saveAuthResponse(record);
        auto model = makeModel();
        signIn(*model, record);
        VersionInfoResponse reply;
        reply.desktopConfig = DesktopConfig{};
        // An idle session of "5" makes the background timer 300 s, which the clock's last pending
        // interval confirms.
        reply.desktopConfig->desktopIdleSession = QStringLiteral("5");
        model->handleVersionResponse(reply);
        model->minimiseWindow();
        QCOMPARE(m_clock->lastPendingInterval(), std::optional<std::chrono::milliseconds>(300s));
        m_clock->advance(300s);
        drainEventLoop();
        // When it fires it prints that line, logs out to the login tab and restores the window.
        QVERIFY(m_lines.contains(QStringLiteral("Timer fired!")));
        QVERIFY(!model->isSignedIn());
        QCOMPARE(model->currentTab.get(), TabType::login);
        QVERIFY(!model->windowMinimized.get());
        QCOMPARE(m_windows.calls, (QStringList{QStringLiteral("miniaturize"), QStringLiteral("restore")}));
    }

    // Regression: the idle timer, started by the last mouse movement before the approval, ended the session
    // first and the window then stayed minimised for good.
    void backgroundTimerRestoresWindowAfterIdleLogout() {
        const AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("s1"));
        store().saveAuthResponse(record);
        auto model = makeModel();
        signIn(*model, record);
        // The idle timer started at 0 s ends the session at 120 s. The background timer, started
        // by minimising at 10 s, fires at 130 s.
        model->restartIdleTimer();
        m_clock->advance(10s);
        model->minimiseWindow();
        m_clock->advance(110s);
        drainEventLoop();
        QVERIFY(!model->isSignedIn());
        QVERIFY(model->windowMinimized.get());
        m_clock->advance(10s);
        drainEventLoop();
        // At 130 s the background timer still fires and restores the window, even though no
        // session is left.
        QVERIFY(m_lines.contains(QStringLiteral("Timer fired!")));
        QVERIFY(!model->windowMinimized.get());
        QCOMPARE(m_windows.calls, (QStringList{QStringLiteral("miniaturize"), QStringLiteral("restore")}));
    }

    void minimisingWithoutKeyWindowDoesNothing() {
        auto model = makeModel();
        m_windows.hasKeyWindow = false;
        model->minimiseWindow();
        QVERIFY(!model->windowMinimized.get());
        // With no key window, minimising sets no flag and schedules no timer.
        QCOMPARE(m_clock->pendingCount(), 0);
    }

    void focusRequestsLandInOrderAfterTheCallerReturns() {
        auto model = makeModel();
        drainEventLoop();
        model->setFocusedField(Field::regOrgEmail);
        model->setFocusedField(Field::agreeTerms);
        // Neither request is applied before the event loop runs; after it runs, the last one wins.
        QCOMPARE(model->focusedFieldPublisher.get(), std::optional<Field>());
        drainEventLoop();
        QCOMPARE(model->focusedFieldPublisher.get(), std::optional(Field::agreeTerms));
    }

    void inPlaceChangeOfTheUserIsStoredOnce() {
        const AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("s1"));
        store().saveAuthResponse(record);
        auto model = makeModel();
        model->authDetails = record;
        int deliveries = 0;
        auto token = model->authDetails.sink([&](const std::optional<AuthResponse>&) { ++deliveries; });
        // An in-place change publishes once, and that single change reaches both the store and the
        // list.
        model->authDetails.modify([](std::optional<AuthResponse>& current) {
            current->invalidAttemptCount = 2;
            current->lockedTimeStamp = QDateTime::fromSecsSinceEpoch(1700000000);
        });
        QCOMPARE(deliveries, 2); // the current value on subscription, then the change
        const auto stored = store().readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(stored[0].invalidAttemptCount, std::optional<qint64>(2));
        QCOMPARE(model->userDetailsList.get()->at(0).invalidAttemptCount, std::optional<qint64>(2));
    }

    void userWithoutSuidIsNotStored() {
        auto model = makeModel();
        AuthResponse record = user(QStringLiteral("z9"), QString());
        record.suid.reset();
        model->authDetails = record;
        QVERIFY(store().readAuthResponses().value_or(std::vector<AuthResponse>{}).empty());
        // A user without a suid is neither stored nor listed.
        QVERIFY(model->userDetailsList.get()->empty());
    }

    // Once the app runs, a crash writes no core file and no other process attaches to read its memory.
    void theProcessKeepsItsMemoryToItself() {
        auto model = makeModel();
        // prctl returns the dumpable flag, and 0 means the process is not dumpable. Building the
        // model is expected to clear it.
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    }

    // A user the store failed to delete is still enrolled and keeps the key that signs for them; so does
    // another stored user whose record names the same tag (the same person and PIN in another organisation).
    void removingAUserKeepsAKeyStillOwned_data() {
        QTest::addColumn<bool>("storeRefuses");
        QTest::newRow("the store keeps the user") << true;
        QTest::newRow("another stored user's tag") << false;
    }

    void removingAUserKeepsAKeyStillOwned() {
        QFETCH(bool, storeRefuses);
        const AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("s1"));
        store().saveAuthResponse(record);
        if (!storeRefuses) {
            // Same primaryAttr and pin as z1 but in ORG2, so keyTag gives one tag for both users.
            AuthResponse sameTag = user(QStringLiteral("z2"), QStringLiteral("s2"));
            sameTag.orgCode = QStringLiteral("ORG2");
            sameTag.primaryAttr = record.primaryAttr;
            store().saveAuthResponse(sameTag);
        }
        const QString tag = keyTag(record);
        // Any key left under the tag by an earlier test is removed, so exactly one, made now,
        // exists.
        m_keys->remove(tag, TestKeys::anyItem);
        QVERIFY(TestKeys::getOrCreateKeyPair(tag).has_value());
        auto model = makeModel();
        signIn(*model, record);
        QSqlDatabase db = store().persistentContainer().database();
        // The temporary trigger aborts every delete from the user table on this connection, so the
        // store fails the removal.
        if (storeRefuses)
            QVERIFY(QSqlQuery(db).exec(
                QStringLiteral("CREATE TEMP TRIGGER refuseDelete BEFORE DELETE ON QVUserEntity "
                               "BEGIN SELECT RAISE(ABORT, 'disk refused'); END")));
        model->removeCurrentUser();
        // The trigger is dropped before the event loop runs, so the test relies on
        // removeCurrentUser deleting from the store before it returns.
        if (storeRefuses)
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("DROP TRIGGER refuseDelete")));
        drainEventLoop();
        // One stored user remains in both rows: z1 kept by the refusal, or z2 left after z1 went.
        // The key stays either way.
        QCOMPARE(store().readAuthResponses().value_or(std::vector<AuthResponse>{}).size(), size_t(1));
        QCOMPARE(m_keys->count(tag), 1);
    }

    void removeCurrentUserWithoutPinOnlyLogsOut() {
        AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("s1"));
        // Without a pin there is no key tag, so removal only logs out and the user stays stored.
        record.pin.reset();
        store().saveAuthResponse(record);
        auto model = makeModel();
        signIn(*model, record);
        model->removeCurrentUser();
        drainEventLoop();
        QCOMPARE(store().readAuthResponses().value_or(std::vector<AuthResponse>{}).size(), size_t(1));
        QVERIFY(!model->isSignedIn());
        QCOMPARE(model->currentTab.get(), TabType::login);
    }

    // A user locked out for good on the unlock screen was never signed in; with nobody left the window
    // must still move to the registration.
    void removingTheLastLockedOutUserShowsRegistration() {
        const AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("s1"));
        store().saveAuthResponse(record);
        auto model = makeModel();
        // Only authDetails is set here; there is no session.
        model->authDetails = record;
        model->removeCurrentUser();
        drainEventLoop();
        QVERIFY(store().readAuthResponses().value_or(std::vector<AuthResponse>{}).empty());
        QCOMPARE(model->currentTab.get(), TabType::newRegisteration);
        QCOMPARE(model->tabs.get(), loggedOutTabs);
    }

    // The guide opens through the window shell, or without one through the desktop's own URL handler.
    void helpTabOpensGuideAndReturnsToLogin_data() {
        QTest::addColumn<bool>("windowShell");
        QTest::newRow("through the window shell") << true;
        QTest::newRow("without a window shell") << false;
    }
    void helpTabOpensGuideAndReturnsToLogin() {
        QFETCH(bool, windowShell);
        store().saveAuthResponse(user(QStringLiteral("z1"), QStringLiteral("s1")));
        LinkReceiver desktop;
        // While this handler is set, https links opened through QDesktopServices go to
        // desktop.open.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &desktop, "open");
        auto model = makeModel();
        if (!windowShell)
            model->setWindowController(nullptr);
        model->currentTab = TabType::help;
        // The link opened at the moment the tab was set, before this unset; the return to login is
        // queued.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        const QList<QUrl>& opened = windowShell ? m_windows.openedLinks : desktop.links;
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].scheme(), QStringLiteral("https"));
        // Exactly one of the two paths opened the link.
        QCOMPARE(m_windows.openedLinks.size() + desktop.links.size(), 1);
        QCOMPARE(model->currentTab.get(), TabType::help);
        drainEventLoop();
        QCOMPARE(model->currentTab.get(), TabType::login);
    }

    // What ends the session, or changes the signed-in user's key under it, drops the loaded key: the next
    // signature reads the key store again and signs with what the store holds now.
    void signingKeyIsDroppedWhen_data() {
        QTest::addColumn<QString>("event");
        for (const char* event : {"logout", "logout tab", "idle logout", "background logout", "removal",
                                  "wipe", "deletion", "another user chosen"})
            QTest::newRow(event) << QString::fromLatin1(event);
    }

    void signingKeyIsDroppedWhen() {
        QFETCH(QString, event);
        const AuthResponse record = withNamedKey(user(QStringLiteral("z1"), QStringLiteral("s1")));
        const QString tag = keyTag(record);
        // A copy of the secret, so that a deleted key can be put back below.
        const std::optional<SecureBytes> key = TestKeys::secretUnder(*m_keys, tag);
        QVERIFY(key);
        store().saveAuthResponse(record);
        auto model = makeModel();
        signIn(*model, record);

        QVERIFY(KeyChain::sign(record, signedMessage).signature);
        const int loaded = m_keys->lookups();
        QVERIFY(KeyChain::sign(record, signedMessage).signature);
        // The second signature looks nothing up, so the first one loaded the key and kept it.
        QCOMPARE(m_keys->lookups(), loaded);

        if (event == QLatin1String("logout")) {
            model->logout();
        } else if (event == QLatin1String("logout tab")) {
            model->currentTab = TabType::logout;
            drainEventLoop();
        } else if (event == QLatin1String("idle logout")) {
            model->restartIdleTimer();
            // 120 s is the default two-minute idle session; the background timer started by
            // minimising runs the same time.
            m_clock->advance(120s);
            drainEventLoop();
        } else if (event == QLatin1String("background logout")) {
            model->minimiseWindow();
            m_clock->advance(120s);
            drainEventLoop();
        } else if (event == QLatin1String("removal")) {
            model->removeCurrentUser();
        } else if (event == QLatin1String("wipe")) {
            model->wipeAllUsers();
        } else if (event == QLatin1String("deletion")) {
            // Deletes the key directly while the user stays signed in.
            QVERIFY(KeyChain::deleteKnownKey(*KeyChain::namedKey(record)));
        } else if (event == QLatin1String("another user chosen")) {
            // Choosing another user changes authDetails under the running session.
            model->authDetails = user(QStringLiteral("z2"), QStringLiteral("s2"));
        }
        // A key deleted with its user comes back, so that the signature below has one to read.
        QTRY_COMPARE(m_keys->count(tag),
                     event == QLatin1String("removal") || event == QLatin1String("deletion") ? 0 : 1);
        // Removal and deletion leave no key, so the saved secret is added back for the signature
        // below.
        if (m_keys->count(tag) == 0)
            QCOMPARE(m_keys->add(tag, *key), KeyStore::success);

        const int before = m_keys->lookups();
        const auto signature = KeyChain::sign(record, signedMessage).signature;
        // A lookup after the event shows the kept key was dropped.
        QVERIFY(m_keys->lookups() > before);
        QVERIFY(signature && *signature);
        const auto current = TestKeys::getOrCreateKeyPair(tag);
        QVERIFY(current);
        // The signature is Base64 text and must verify under the public key the store holds now.
        QVERIFY(current->publicKey.verifySha256(signedMessage.toUtf8(),
                                                QByteArray::fromBase64(signature->value().toLatin1())));
    }

    // Only the signed-in user's key is ever kept: each of these signatures reads the key store.
    void keysOfUsersNotSignedInAreNeverKept_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("chosen on the unlock screen") << QStringLiteral("chosen");
        QTest::newRow("another user than the signed-in one") << QStringLiteral("other");
        QTest::newRow("after logout") << QStringLiteral("logged out");
    }

    void keysOfUsersNotSignedInAreNeverKept() {
        QFETCH(QString, situation);
        const AuthResponse signedIn = withNamedKey(user(QStringLiteral("z1"), QStringLiteral("s1")));
        const AuthResponse other = withNamedKey(user(QStringLiteral("z2"), QStringLiteral("s2")));
        QVERIFY(KeyChain::namedKey(signedIn) && KeyChain::namedKey(other));
        store().saveAuthResponse(signedIn);
        store().saveAuthResponse(other);
        auto model = makeModel();

        AuthResponse signer = signedIn;
        if (situation == QLatin1String("chosen")) {
            // Chosen on the unlock screen without signing in.
            model->authDetails = signedIn;
        } else if (situation == QLatin1String("other")) {
            signIn(*model, signedIn);
            signer = other;
        } else {
            signIn(*model, signedIn);
            // One signature while signed in, which keeps the key, then the logout.
            QVERIFY(KeyChain::sign(signer, signedMessage).signature);
            model->logout();
        }
        const int before = m_keys->lookups();
        QVERIFY(KeyChain::sign(signer, signedMessage).signature);
        QVERIFY(KeyChain::sign(signer, signedMessage).signature);
        // Each of the two signatures reads the store once, so neither kept a key.
        QCOMPARE(m_keys->lookups(), before + 2);
    }

    void logoutTabEndsTheSession() {
        const AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("s1"));
        store().saveAuthResponse(record);
        auto model = makeModel();
        signIn(*model, record);
        // Setting the logout tab ends the session once the event loop runs. It leaves the window
        // on login with the logged-out tabs.
        model->currentTab = TabType::logout;
        drainEventLoop();
        QVERIFY(!model->isSignedIn());
        QCOMPARE(model->currentTab.get(), TabType::login);
        QCOMPARE(model->tabs.get(), loggedOutTabs);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(AppViewModelTest)
#include "tst_appviewmodel.moc"
