// The app state against the identity service double on loopback: the start-up version request and the
// check for users the service no longer knows, through the real client and repository.
#include "app/AppViewModel.h"
#include "app/PolicyLimits.h"

#include "api/Environment.h"
#include "api/Repository.h"
#include "networking/HttpTransport.h"
#include "networking/NetworkingClient.h"
#include "platform/BundleInfo.h"
#include "platform/Console.h"
#include "storage/CoreDataManager.h"
#include "storage/KeyChain.h"
#include "support/IdentityServiceDouble.h"
#include "support/ManualClock.h"
#include "support/MemoryKeyStore.h"
#include "support/TestKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Both start-up requests use one path and differ only in the query. The double keys its scripted
// replies on the whole route, query included, and the tests match received requests the same way,
// so a change to either query string belongs here.
const QString versionRoute = QStringLiteral("/api/v1/desktop/initialize?requestType=version&os=macOS");
const QString usersNotExistRoute = QStringLiteral("/api/v1/desktop/initialize?requestType=usersNotExist");

// The suid and primaryAttr derive from the zid, so two users differ in those fields and in the key
// tag primaryAttr||pin. Email and pin are the same for every user.
AuthResponse user(const QString& zid) {
    AuthResponse record;
    record.zid = zid;
    record.suid = QStringLiteral("suid-") + zid;
    record.email = QStringLiteral("someone@org.test");
    record.primaryAttr = QStringLiteral("attr-") + zid;
    record.pin = QStringLiteral("0F0F");
    return record;
}

} // namespace

class AppServiceTest : public QObject {
    Q_OBJECT

private:
    CoreDataManager& store() { return CoreDataManager::shared(); }

    // The state object as the program makes it; its start-up requests go out once the event loop runs.
    std::unique_ptr<AppViewModel> startApp() {
        // The model gets the shared repository, so its requests reach the double. m_loading is
        // emptied before subscribing, so it only ever holds values from this model.
        auto model = std::make_unique<AppViewModel>(m_repository.get());
        model->setTestMode(true);
        m_loading.clear();
        // The sink receives the value current on subscription and then each change. A model whose
        // users check runs therefore records false, true, false. The token is kept in a member so
        // the subscription lasts for the whole test.
        m_loadingToken = model->isLoading.sink([this](bool loading) { m_loading.append(loading); });
        return model;
    }

    // Every request sent so far has been answered and handed over, and what that queued has run. Start-up
    // queues both requests at once, so by then a check that was going to go has gone.
    static bool settleRequests() {
        // qWaitFor spins the event loop until the shared transport has no open transfer, or
        // returns false after its default timeout of five seconds; callers check that with
        // QVERIFY. The five rounds of posted events that follow also run work that a handler posts
        // while an earlier round is running.
        const bool answered = QTest::qWaitFor([] { return HttpTransport::shared().liveTransfers() == 0; });
        for (int i = 0; i < 5; ++i)
            QCoreApplication::sendPostedEvents();
        return answered;
    }

    // True once the users-not-exist check has come back: the loading state went up and down again.
    bool usersCheckSettled() const { return m_loading.size() >= 3 && !m_loading.last(); }

    // Members are destroyed in reverse order. The repository, which refers to the client, goes
    // before the client, and both go before the service double and the temporary directory that
    // holds the store.
    QTemporaryDir m_dir;
    IdentityServiceDouble m_service;
    std::unique_ptr<NetworkingClient> m_client;
    std::unique_ptr<Repository> m_repository;
    // The same store is handed to KeyChain in initTestCase, so the tests can count the keys the
    // app state adds and removes.
    std::shared_ptr<MemoryKeyStore> m_keys = std::make_shared<MemoryKeyStore>();
    QList<bool> m_loading;
    rx::AnyCancellable m_loadingToken;

private slots:
    void initTestCase() {
        // In test mode, standard paths point at test locations, so the run leaves the user's own
        // data alone.
        QStandardPaths::setTestModeEnabled(true);
        // Console output is dropped. The cancellation test installs a recording sink of its own
        // and puts this one back.
        console::setSink([](const QString&) {});
        QVERIFY(m_dir.isValid());
        PersistentContainer::Options options;
        options.storePath = m_dir.filePath(QStringLiteral("QVModel.sqlite"));
        // The store is configured once for the whole case, and init empties it before each test.
        QVERIFY(CoreDataManager::configure(options));
        KeyChain::setKeyStore(m_keys);
        QVERIFY(m_service.start());
        const QString base = m_service.baseURL();
        // All five hosts point at the double, so whichever one the environment picks, the base URL
        // reaches it. This has to happen before the client below reads apiBaseURL.
        BuildConfiguration::setShared(std::make_unique<BuildConfiguration>(
            BundleInfo::infoDictionary(), BundleInfo::ApiHosts{base, base, base, base, base}));
        m_client = std::make_unique<NetworkingClient>(BuildConfiguration::shared().apiBaseURL());
        // With JSON encoding, the first request's body arrives as {}, which
        // startupAppliesTheVersionReply checks.
        m_client->parameterEncoding = ParameterEncoding::json;
        m_repository = std::make_unique<Repository>(*m_client);
    }

    void init() {
        // The limits are shared state that tests change, so every test starts from the defaults.
        policy::resetToDefaults();
        store().deleteAllUsers();
        // A last login of now keeps the stored users from counting as inactive when the model
        // starts.
        store().saveLastLoginDate(QDateTime::currentDateTime());
        m_service.clearReceived();
        // The default replies are empty objects, so a test that cares about one route only scripts
        // that one.
        m_service.setReply(versionRoute, ScriptedReply::json(200, "{}"));
        m_service.setReply(usersNotExistRoute, ScriptedReply::json(200, "{}"));
    }

    void cleanupTestCase() { console::setSink({}); }

    void startupAppliesTheVersionReply() {
        // "abc" cannot be read as a number, so the idle session keeps its default of 2. "+7" reads
        // as 7 and "4" as 4.
        m_service.setReply(versionRoute,
                           ScriptedReply::json(200, R"({"version":{"min":"1.0","latest":"1.2.10"},
            "desktopConfig":{"maxLoginAttempts":"4","desktopIdleSession":"abc","lockoutDurationMinutes":"+7"}})"));
        auto model = startApp();
        QTRY_VERIFY(model->versionInfo.get().has_value());
        QCOMPARE(m_service.received().first().body, QByteArray("{}"));
        QCOMPARE(model->versionInfo.get(),
                 std::optional(VersionInfo{QStringLiteral("1.0"), QStringLiteral("1.2.10")}));
        QVERIFY(model->configInfo.get().has_value());
        QCOMPARE(policy::maxLoginAttempts, 4);
        QCOMPARE(policy::desktopIdleSession, 2);
        QCOMPARE(policy::lockoutDurationMinutes, 7);
        // Test mode keeps the launch state at loading even though a newer latest version is
        // offered.
        QCOMPARE(model->appConfigState.get(), std::optional(LaunchConfigurationState::loading));
    }

    void failedVersionRequestKeepsTheLimits() {
        policy::PolicyTexts earlier;
        earlier.maxLoginAttempts = QStringLiteral("6");
        policy::applyPolicyTexts(earlier);
        // The failing reply still carries a desktopConfig of 9. The test expects it to be ignored
        // and the earlier 6 to stay.
        m_service.setReply(versionRoute,
                           ScriptedReply::json(500, R"({"desktopConfig":{"maxLoginAttempts":"9"}})"));
        auto model = startApp();
        // With no stored user only the version request goes out, so one received request means
        // start-up has sent all it will.
        QTRY_COMPARE(m_service.received().size(), 1);
        // Nothing shows the failure: wait until the reply has been handed over, and what it queued has run.
        QVERIFY(settleRequests());
        QCOMPARE(policy::maxLoginAttempts, 6);
        QCOMPARE(model->versionInfo.get(), std::optional<VersionInfo>());
    }

    void usersNotExistReplyRemovesTheNamedUser() {
        AuthResponse gone = user(QStringLiteral("z-gone"));
        const AuthResponse kept = user(QStringLiteral("z-kept"));
        // The key is made under primaryAttr||pin, and its identity is recorded in the user.
        // Removing that user is therefore expected to delete this key as well.
        const QString goneTag = *gone.primaryAttr + QStringLiteral("||") + *gone.pin;
        const std::optional<KeyChain::KeyPair> pair = TestKeys::getOrCreateKeyPair(goneTag);
        QVERIFY(pair);
        gone.keyTag = goneTag;
        gone.keyIdentity = KeyChain::keyIdentity(pair->publicKey);
        store().saveAuthResponse(gone);
        store().saveAuthResponse(kept);
        m_service.setReply(
            usersNotExistRoute,
            ScriptedReply::json(200, R"({"nonExistingUsers":{"userToDelete":[{"zid":"z-gone"}]}})"));
        auto model = startApp();
        // The loading list must show up and then down, for example [false, true, false]; [false]
        // or [false, true] does not pass. Only after that does the test look at isRemoveUser.
        QTRY_VERIFY(usersCheckSettled());
        QTRY_VERIFY(model->isRemoveUser.get());

        // If more than one request went out on that route, the last one is the one examined.
        ReceivedRequest check;
        for (const ReceivedRequest& request : m_service.received())
            if (request.route() == usersNotExistRoute)
                check = request;
        const QJsonArray sent = QJsonDocument::fromJson(check.body).array();
        // Both stored users are sent, each with exactly these four keys; QJsonObject lists keys
        // sorted. The helper sets no orgCode, and the test expects an empty string for it.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].toObject().keys(), (QStringList{"orgCode", "primaryAttr", "suid", "zid"}));
        QCOMPARE(sent[0].toObject().value("orgCode").toString(), QString(""));

        // The key is removed some time after the reply is handled, hence the wait.
        QTRY_COMPARE(m_keys->count(goneTag), 0);
        const auto& users = *model->userDetailsList.get();
        QCOMPARE(users.size(), size_t(1));
        QCOMPARE(users[0].zid, kept.zid);
        QVERIFY(model->isRemoveUser.get());
        QVERIFY(!model->isLoading.get());
        // With one user left the window stays on the login tab;
        // removingTheLastUserShowsRegistration covers the other case.
        QCOMPARE(model->currentTab.get(), TabType::login);
    }

    void removingTheLastUserShowsRegistration() {
        store().saveAuthResponse(user(QStringLiteral("z1")));
        m_service.setReply(
            usersNotExistRoute,
            ScriptedReply::json(200, R"({"nonExistingUsers":{"userToDelete":[{"zid":"z1"}]}})"));
        auto model = startApp();
        QTRY_VERIFY(model->isRemoveUser.get());
        QVERIFY(model->userDetailsList.get()->empty());
        // With the only user gone, the model falls back to the logged-out tabs with the
        // registration selected.
        QCOMPARE(model->tabs.get(), loggedOutTabs);
        QCOMPARE(model->currentTab.get(), TabType::newRegisteration);
    }

    void failedUsersCheckOnlyEndsLoading() {
        store().saveAuthResponse(user(QStringLiteral("z1")));
        // A 500 status with an HTML body gives the client nothing it can decode as a reply.
        m_service.setReply(usersNotExistRoute, {500, "<html>down</html>", "text/html", false});
        auto model = startApp();
        QTRY_VERIFY(usersCheckSettled());
        // The short wait gives any late handler that might remove the user time to run before the
        // assertions.
        QTest::qWait(50);
        QVERIFY(!model->isRemoveUser.get());
        QCOMPARE(model->userDetailsList.get()->size(), size_t(1));
    }

    // A logout covers the window for two seconds. The users check that it starts ends only its own share of
    // that busy state, and so does a flow's request that ends meanwhile: the overlay goes when all are done.
    void theLogoutOverlayHoldsItsTwoSeconds_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("the users check answers") << "answer";
        QTest::newRow("the users check fails") << "failure";
        QTest::newRow("a flow's request ends as well") << "flow";
    }
    // The overlay is checked against the manual clock. Only the busy state that the logout itself
    // set is expected to end it.
    void theLogoutOverlayHoldsItsTwoSeconds() {
        QFETCH(QString, meanwhile);
        const AuthResponse signedIn = user(QStringLiteral("z1"));
        store().saveAuthResponse(signedIn);
        m_service.setReply(usersNotExistRoute,
                           meanwhile == "failure"
                               ? ScriptedReply{500, "<html>down</html>", "text/html", false}
                               : ScriptedReply::json(200, R"({"nonExistingUsers":{"userToDelete":[]}})"));
        // Counts only users-not-exist requests, since the version request also reaches the double.
        const auto usersChecks = [&] {
            return std::count_if(
                m_service.received().begin(), m_service.received().end(),
                [](const ReceivedRequest& request) { return request.route() == usersNotExistRoute; });
        };
        ManualClock clock;
        // The manual clock makes the logout's two seconds pass only when the test advances it.
        AppViewModel model(m_repository.get(), clock);
        model.setTestMode(true);
        QTRY_COMPARE(usersChecks(), 1);
        QTRY_VERIFY(!model.isLoading.get());
        // Cleared so that the logout's own check, once answered, shows up by setting it true
        // again.
        model.isRemoveUser = false;

        model.authDetails = signedIn;
        model.markSignedIn();
        model.logout();
        // The logout starts a second users check, and isLoading already covers the window while it
        // runs.
        QTRY_COMPARE(usersChecks(), 2);
        QVERIFY(model.isLoading.get());
        // A failed check sets nothing observable, so the test waits for its transfer to end
        // instead.
        if (meanwhile == "failure")
            QVERIFY(settleRequests());
        else
            QTRY_VERIFY(model.isRemoveUser.get()); // the reply has been taken in
        if (meanwhile == "flow") {
            // Writing true and then false stands for another flow's request starting and ending.
            // That must not end the logout's share of the busy state.
            model.isLoading = true;
            model.isLoading = false;
        }
        for (int i = 0; i < 5; ++i)
            QCoreApplication::sendPostedEvents();
        QVERIFY2(model.isLoading.get(), "the overlay went before the logout's two seconds");
        // Checking at 1999 ms and then at 2000 ms pins the boundary: the overlay ends exactly at
        // two seconds, and isLogout clears at the same moment.
        clock.advance(std::chrono::milliseconds(1999));
        QVERIFY(model.isLoading.get());
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(!model.isLoading.get());
        QVERIFY(!model.isLogout.get());
    }

    // The program's app state goes before its repository and client; should they go first, the start-up
    // requests they cancel still print nothing and remove no user, and the check's share of the busy state
    // ends.
    void startUpRequestsCancelledUnderALiveAppStateChangeNothing() {
        store().saveAuthResponse(user(QStringLiteral("z1")));
        // Silent replies keep both transfers open, so destroying the repository and client has
        // something to cancel.
        m_service.setReply(versionRoute, ScriptedReply::silence());
        m_service.setReply(usersNotExistRoute, ScriptedReply::silence());
        // This test's own client and repository, so that they can be destroyed while the model
        // still lives.
        auto client = std::make_unique<NetworkingClient>(BuildConfiguration::shared().apiBaseURL());
        client->parameterEncoding = ParameterEncoding::json;
        auto repository = std::make_unique<Repository>(*client);
        QStringList printed;
        console::setSink([&printed](const QString& line) { printed << line; });
        // Restores the silent sink however the test leaves, because printed goes out of scope at
        // its end.
        const auto quiet = qScopeGuard([] { console::setSink([](const QString&) {}); });
        // Transfers left open by earlier tests are counted first, so the comparisons below are
        // relative to them.
        const int before = HttpTransport::shared().liveTransfers();
        ManualClock clock;
        AppViewModel model(repository.get(), clock);
        model.setTestMode(true);
        QTRY_COMPARE(m_service.received().size(), 2);
        QTRY_VERIFY(model.isLoading.get());
        QCOMPARE(HttpTransport::shared().liveTransfers(), before + 2);
        // Lines printed during start-up are dropped; only what the cancellation prints counts.
        printed.clear();

        // The repository goes first because it refers to the client.
        repository.reset();
        client.reset();
        // Checked without waiting: both transfers have ended by the time the resets return.
        QCOMPARE(HttpTransport::shared().liveTransfers(), before);
        QTRY_VERIFY(!model.isLoading.get());
        QCOMPARE(printed, QStringList());
        QCOMPARE(model.userDetailsList.get()->size(), size_t(1));
        QCOMPARE(store().readAuthResponses().value_or(std::vector<AuthResponse>{}).size(), size_t(1));
        QVERIFY(!model.isRemoveUser.get());
    }

    void noStoredUsersSendsNoCheck() {
        auto model = startApp();
        // Waits until either the config has arrived or the double has received something. Settling
        // afterwards lets a check that was about to follow go out.
        QTRY_VERIFY(model->configInfo.get().has_value() || !m_service.received().isEmpty());
        QVERIFY(settleRequests());
        // Only the version request arrives, because with no stored users there is nobody to check.
        QCOMPARE(m_service.received().size(), 1);
        QCOMPARE(m_service.lastRequest().route(), versionRoute);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(AppServiceTest)
#include "tst_appservice.moc"
