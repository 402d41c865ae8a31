// The application's start-up: the first-run wipe, the crash-reporting set-up, links and the program's icon.
#include "IdentityServiceDouble.h"
#include "MemoryKeyStore.h"
#include "RecordingWindowController.h"
#include "TestKeys.h"
#include "api/DevelopmentTrust.h"
#include "networking/HttpTransport.h"
#include "platform/Console.h"
#include "storage/CoreDataManager.h"
#include "storage/KeyChain.h"
#include "window/Launcher.h"
#include "window/QuorvaleApp.h"
#include "window/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Qt Test runs the private slots in the order declared, each _data slot feeding rows to the slot
// of the same name. The store, settings folder, key store and service live across all tests and
// rows, so each test first clears the users and keys it relies on.
class TestStartup : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Started in initTestCase. Its base URL is the host for every API in the shared build
    // configuration, which the quit test switches away from and then restores.
    IdentityServiceDouble m_service;
    // Handed to KeyChain in initTestCase, so the tests count keys in the same store the app reads.
    // Keys stay from one test to the next, which is why each test removes its tags before adding.
    std::shared_ptr<MemoryKeyStore> m_keys = std::make_shared<MemoryKeyStore>();

    static AuthResponse storedUser(const QString& zid) {
        AuthResponse user;
        user.zid = zid;
        user.suid = QStringLiteral("S-") + zid;
        user.email = zid.toLower() + QStringLiteral("@example.com");
        user.displayEmail = user.email;
        user.orgCode = QStringLiteral("ORG1");
        user.primaryAttr = QStringLiteral("P-") + zid;
        user.pin = QStringLiteral("PINHASH");
        return user;
    }

    // Builds the clients made from now on for the service at `base`.
    static void buildFor(const QString& base) {
        // This replaces the shared configuration with all five API hosts set to `base`. Clients
        // built earlier keep the host they were built with.
        BuildConfiguration::setShared(
            std::make_unique<BuildConfiguration>(QVariantMap{{"Configuration", "Debug(Development)"}},
                                                 BundleInfo::ApiHosts{base, base, base, base, base}));
    }

    // The contrast of two colours as the accessibility guidelines reckon it, from 1 to 21.
    static double contrast(const QColor& one, const QColor& other) {
        // Relative luminance: each sRGB channel is linearised, then weighted by how bright it
        // looks.
        const auto luminance = [](const QColor& colour) {
            const auto linear = [](double channel) {
                // Below 0.04045 the curve is a straight line. Above it, a channel of 0.5 gives
                // ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.214.
                return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
            };
            // The weights add up to 1, so white has luminance 1 and black has 0.
            return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
                   0.0722 * linear(colour.blueF());
        };
        // The list form returns values: the pair form would refer to the two temporaries.
        const auto [dark, light] = std::minmax({luminance(one), luminance(other)});
        // The 0.05 keeps the ratio finite. White against black gives 1.05 / 0.05 = 21, and equal
        // colours give 1.
        return (light + 0.05) / (dark + 0.05);
    }

    // The icon the launcher names, as scripts/register-link-handler.sh installs it in a home of its own,
    // drawn into a square of `side`; left null when the test fails or skips.
    static void drawLauncherIcon(int side, QImage& image) {
        // If either tool is missing from PATH, the test fails on CI (CI is "true") and is skipped
        // elsewhere. QVERIFY and QSKIP return only from this helper, so the caller has to check
        // whether the image is null.
        for (const char* tool : {"update-desktop-database", "xdg-mime"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                QVERIFY2(qEnvironmentVariable("CI") != QLatin1String("true"), tool);
                QSKIP("the desktop's tools are not installed (scripts/install-deps.sh installs them)");
            }
        }
        // A throwaway home, so the script installs into it and not into the real user's data
        // folders.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // xdg-mime asks a desktop it recognises in that desktop's own way; this home has none.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "XDG_DATA_DIRS"})
            environment.remove(QString::fromLatin1(name));
        // HOME and both XDG homes point into the throwaway home. The desktop entry and icon are
        // read back from its data folder below.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        QProcess registration;
        registration.setProcessEnvironment(environment);
        // The script gets the test binary's own path as the program to register.
        registration.start(QStringLiteral("bash"),
                           {QStringLiteral(QUORVALE_SOURCE_DIR "/scripts/register-link-handler.sh"),
                            QCoreApplication::applicationFilePath()});
        // Waits at most 60 seconds; a script that runs longer fails the test.
        QVERIFY(registration.waitForFinished(60000));
        // On a nonzero exit, the script's stderr becomes the failure message.
        QVERIFY2(registration.exitCode() == 0, registration.readAllStandardError().constData());

        // The desktop entry is read as INI, so the group and key are addressed as "Desktop
        // Entry/Icon".
        const QSettings entry(home.filePath(QStringLiteral("data/applications/QuorvaleID.desktop")),
                              QSettings::IniFormat);
        const QString name = entry.value(QStringLiteral("Desktop Entry/Icon")).toString();
        // The icon is looked up as a scalable SVG in the hicolor theme, under the name the entry
        // gives.
        QSvgRenderer renderer(
            home.filePath(QStringLiteral("data/icons/hicolor/scalable/apps/%1.svg").arg(name)));
        QVERIFY2(renderer.isValid(),
                 qPrintable(QStringLiteral("no icon \"%1\" where the launcher names it").arg(name)));
        // Drawn from the corner at its own proportions, as a panel that fits it into a square would.
        image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // An icon whose default size is 128×96 is drawn as 64×48 at the top-left, leaving the
        // bottom 16 rows empty.
        QSizeF drawn = renderer.defaultSize().toSizeF();
        drawn.scale(QSizeF(side, side), Qt::KeepAspectRatio);
        renderer.render(&painter, QRectF(QPointF(0, 0), drawn));
    }

private slots:
    // The order matters. Standard paths go into test mode and settings are redirected into m_dir
    // before anything reads them. The store is configured before CoreDataManager::shared is used.
    // The service is started before the build configuration, because its base URL is needed there.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_dir.filePath(QStringLiteral("settings")));
        PersistentContainer::Options store;
        store.storePath = m_dir.filePath(QStringLiteral("QVModel.sqlite"));
        CoreDataManager::configure(store);
        KeyChain::setKeyStore(m_keys);
        // Both log outputs discard what they get. The quit test swaps in capturing ones to detect
        // any line printed.
        console::setSink([](const QString&) {});
        NetworkingLogger::setOutput([](const QString&) {});
        QVERIFY(m_service.start());
        const QString base = m_service.baseURL();
        BuildConfiguration::setShared(
            std::make_unique<BuildConfiguration>(QVariantMap{{"Configuration", "Debug(Development)"}},
                                                 BundleInfo::ApiHosts{base, base, base, base, base}));
        // The development trust is built from the configuration just set, with no extra
        // certificates.
        DevelopmentTrust::setShared(
            std::make_unique<DevelopmentTrust>(BuildConfiguration::shared(), QList<QSslCertificate>{}));
    }

    // A missing flag and a false flag both count as a first launch. Only a true flag keeps the
    // users.
    void firstRunWipesTheUsers_data() {
        QTest::addColumn<QVariant>("hasRunBefore");
        QTest::addColumn<bool>("wiped");
        QTest::newRow("first launch") << QVariant() << true;
        QTest::newRow("flag false") << QVariant(false) << true;
        QTest::newRow("second launch") << QVariant(true) << false;
    }

    // Each row seeds two users and one key, sets the flag as the row asks, then constructs the
    // app. Whether the users were wiped is read both through the view model and straight from the
    // store.
    void firstRunWipesTheUsers() {
        QFETCH(QVariant, hasRunBefore);
        QFETCH(bool, wiped);
        CoreDataManager& store = CoreDataManager::shared();
        store.deleteAllUsers();
        store.saveAuthResponse(storedUser(QStringLiteral("Z1")));
        store.saveAuthResponse(storedUser(QStringLiteral("Z2")));
        const QString tag = QStringLiteral("P-Z1||PINHASH");
        // Clears any key an earlier row left under the tag, so the add below starts from none.
        m_keys->remove(tag, TestKeys::anyItem);
        QCOMPARE(m_keys->add(tag, SecureBytes(QByteArrayLiteral("private key"))), KeyStore::success);
        {
            // Scoped, so this QSettings is destroyed, and its changes written, before the app
            // reads the flag.
            QSettings settings;
            // Also removes the flag written by the previous row's app.
            settings.clear();
            if (hasRunBefore.isValid())
                settings.setValue(QuorvaleApp::hasRunBeforeKey(), hasRunBefore);
        }

        QuorvaleApp app;
        app.appViewModel.setTestMode(true);

        const auto users = app.appViewModel.userDetailsList.get();
        QVERIFY(users.has_value());
        // Counts are unsigned to match the size type: 0 after a wipe, otherwise the two seeded
        // users.
        QCOMPARE(users->size(), wiped ? 0u : 2u);
        QCOMPARE(store.readAuthResponses().value_or(std::vector<AuthResponse>{}).size(), wiped ? 0u : 2u);
        // Every launch leaves the flag true, including the one that wiped.
        QCOMPARE(QSettings().value(QuorvaleApp::hasRunBeforeKey()).toBool(), true);
        // The keyring keeps its keys either way.
        QVERIFY(TestKeys::secretUnder(*m_keys, tag).has_value());
    }

    // A run that ended while an enrolment was out left its key behind, and the store's record naming it;
    // the next start deletes that key. Keys the store has no such record of stay, whoever they belong to,
    // and a stored user's key stays where its enrolment left it.
    void startUpSettlesTheDeviceKeysItsStoreKnows() {
        // Plain keys go under "owned" and "unrecorded". Real key pairs are made for "stranded" and
        // "abandoned". Only "abandoned" gets an attempt record naming its key, so start-up is
        // expected to delete that key alone.
        CoreDataManager& store = CoreDataManager::shared();
        store.deleteAllUsers();
        store.saveAuthResponse(storedUser(QStringLiteral("Z1")));
        store.saveAuthResponse(storedUser(QStringLiteral("Z2")));
        const QString owned = QStringLiteral("P-Z1||PINHASH");
        const QString stranded = QStringLiteral("z2@example.com||PINHASH");
        const QString abandoned = QStringLiteral("z9@example.com||PINHASH");
        const QString unrecorded = QStringLiteral("z8@example.com||PINHASH");
        // The P-Z2 tag is cleared too, so its count of 0 at the end shows that start-up made no
        // key for Z2.
        for (const QString& tag : {owned, stranded, abandoned, unrecorded, QStringLiteral("P-Z2||PINHASH")})
            m_keys->remove(tag, TestKeys::anyItem);
        for (const QString& tag : {owned, unrecorded})
            QCOMPARE(m_keys->add(tag, SecureBytes(QByteArrayLiteral("private key"))), KeyStore::success);
        // Z2's email tag gets a key pair but no attempt record.
        QVERIFY(TestKeys::getOrCreateKeyPair(stranded));
        const std::optional<KeyChain::KeyPair> made = TestKeys::getOrCreateKeyPair(abandoned);
        QVERIFY(made);
        // Records an attempt for the tag, then names the key it made by its public key's identity.
        const std::optional<qint64> attempt = store.beginKeyAttempt(abandoned);
        QVERIFY(attempt);
        QVERIFY(store.nameAttemptKey(*attempt, KeyChain::keyIdentity(made->publicKey)));
        // Raw SQL on the store's own database overwrites the attempt row's owner with a fixed
        // value.
        QSqlQuery endedRun(store.persistentContainer().database());
        QVERIFY(endedRun.prepare(QStringLiteral("UPDATE QVKeyAttempt SET owner = ? WHERE Z_PK = ?")));
        endedRun.addBindValue(QStringLiteral("00000000-0000-0000-0000-000000000000/4242/1"));
        endedRun.addBindValue(*attempt);
        QVERIFY(endedRun.exec());
        // The flag is set so the launch is not a first run, and the users are not wiped.
        QSettings().setValue(QuorvaleApp::hasRunBeforeKey(), true);

        QuorvaleApp app;
        app.appViewModel.setTestMode(true);
        // Settling runs in the background. QTRY_VERIFY keeps processing events until the future
        // finishes, or fails after its default five seconds.
        QTRY_VERIFY(store.deviceKeysSettled().isFinished());
        QCOMPARE(m_keys->count(abandoned), 0);
        QCOMPARE(m_keys->count(owned), 1);
        QCOMPARE(m_keys->count(unrecorded), 1);
        QCOMPARE(m_keys->count(stranded), 1);
        QCOMPARE(m_keys->count(QStringLiteral("P-Z2||PINHASH")), 0);
    }

    // The client quits, or its app object goes, while the start-up requests are still out (the service has
    // not answered): the requests end with it. Nothing of theirs is left in the transport, so no coroutine
    // waits on; nothing is printed and no stored user or key is touched.
    // The app talks to a service of its own: the start-up requests of the earlier tests' apps can reach the
    // shared one after those apps have gone, and would be counted here as this app's.
    void quittingWithTheStartUpRequestsOutEndsThem() {
        // One user with one key, and the flag set, so the launch neither wipes nor changes them
        // unless the requests misbehave.
        CoreDataManager& store = CoreDataManager::shared();
        store.deleteAllUsers();
        store.saveAuthResponse(storedUser(QStringLiteral("Z1")));
        const QString tag = QStringLiteral("P-Z1||PINHASH");
        m_keys->remove(tag, TestKeys::anyItem);
        QCOMPARE(m_keys->add(tag, SecureBytes(QByteArrayLiteral("private key"))), KeyStore::success);
        QSettings().setValue(QuorvaleApp::hasRunBeforeKey(), true);
        const QString versionRoute =
            QStringLiteral("/api/v1/desktop/initialize?requestType=version&os=macOS");
        const QString checkRoute = QStringLiteral("/api/v1/desktop/initialize?requestType=usersNotExist");
        // Both start-up routes are scripted as silence, so the two requests stay outstanding.
        IdentityServiceDouble service;
        QVERIFY(service.start());
        service.setReply(versionRoute, ScriptedReply::silence());
        service.setReply(checkRoute, ScriptedReply::silence());
        buildFor(service.baseURL());
        // The guard builds clients for the shared service again when the test returns, including
        // an early return from a failed check.
        const auto sharedServiceAgain = qScopeGuard([this] { buildFor(m_service.baseURL()); });
        // Transfers still live from earlier tests are counted as the baseline, not assumed to be
        // zero.
        const int before = HttpTransport::shared().liveTransfers();

        QStringList printed;
        // Goes back to the discarding outputs on return, because the capturing ones refer to
        // `printed`, a local variable.
        const auto quiet = qScopeGuard([] {
            console::setSink([](const QString&) {});
            NetworkingLogger::setOutput([](const QString&) {});
        });
        {
            QuorvaleApp app;
            app.appViewModel.setTestMode(true);
            // Waits until the service has received both requests. The transport should then hold
            // exactly two more transfers.
            QTRY_COMPARE(service.received().size(), 2);
            QCOMPARE(HttpTransport::shared().liveTransfers(), before + 2);
            // Capture starts only once both requests are out, so it records only what happens
            // while the app is destroyed and after.
            console::setSink([&printed](const QString& line) { printed << line; });
            NetworkingLogger::setOutput([&printed](const QString& line) { printed << line; });
        }
        // Leaving the block destroyed the app, which must have ended both transfers.
        QCOMPARE(HttpTransport::shared().liveTransfers(), before);
        // Whatever was still queued for the requests finds them over.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::sendPostedEvents();
        QCOMPARE(printed, QStringList());
        QCOMPARE(store.readAuthResponses().value_or(std::vector<AuthResponse>{}).size(), 1u);
        QCOMPARE(m_keys->count(tag), 1);
        // Still two: ending the requests sent nothing more to the service.
        QCOMPARE(service.received().size(), 2);
    }

    // The settings say whether the client has run on this account; like its other files they are the
    // user's alone, also when an earlier run left them readable by others.
    void theSettingsArePrivate_data() {
        // "made afresh" starts with no settings folder. The other row leaves one written under a
        // permissive umask.
        QTest::addColumn<bool>("leftWide");
        QTest::newRow("made afresh") << false;
        QTest::newRow("left readable by others") << true;
    }

    void theSettingsArePrivate() {
        QFETCH(bool, leftWide);
        // The default QSettings file lives under the path set in initTestCase.
        const QString file = QSettings().fileName();
        const QString folder = QFileInfo(file).absolutePath();
        // Removed, so the "made afresh" row starts with no folder and no file.
        QDir(folder).removeRecursively();
        // Under umask 022, new files come out 0644 and folders 0755. The app must tighten them
        // itself. The old umask is put back after the app.
        const mode_t before = ::umask(022);
        if (leftWide) {
            QVERIFY(QDir().mkpath(folder));
            QSettings().setValue(QuorvaleApp::hasRunBeforeKey(), true);
        }
        { QuorvaleApp app; }
        ::umask(before);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
        // Only the permission bits are compared: 0600 for the file and 0700 for its folder.
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0700));
        QCOMPARE(QSettings().value(QuorvaleApp::hasRunBeforeKey()).toBool(), true);
    }

    // The client gets the shared configuration's host, JSON parameters and debug logging. The
    // repository must use the app's own network service, and the view model that same repository.
    void theClientIsBuiltForTheBuildsHost() {
        QuorvaleApp app;
        QCOMPARE(app.networkService.baseURL, m_service.baseURL());
        QCOMPARE(app.networkService.parameterEncoding, ParameterEncoding::json);
        QCOMPARE(app.networkService.logLevel(), NetworkingLogLevel::debug);
        QCOMPARE(&app.repository.webservice, &app.networkService);
        QCOMPARE(app.appViewModel.repository(), static_cast<VerifyCodeHomeAPIRepository*>(&app.repository));
    }

    // Any URL is stored and shows the window, even one without an id. No URL does nothing.
    void universalLink_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("stored");
        QTest::newRow("sign-in link")
            << "quorvaleid://sign-in?id=K7Q2M9" << QStringList{"closeOthers", "restore"} << true;
        QTest::newRow("link without a code")
            << "quorvaleid:open" << QStringList{"closeOthers", "restore"} << true;
        QTest::newRow("not a URL") << "" << QStringList{} << false;
    }

    // A recording controller stands in for the window. The window starts minimized, so clearing
    // that flag shows the link was handled.
    void universalLink() {
        QFETCH(QString, link);
        QFETCH(QStringList, calls);
        QFETCH(bool, stored);
        QuorvaleApp app;
        RecordingWindowController windows;
        app.appViewModel.setWindowController(&windows);
        app.appViewModel.windowMinimized = true;

        // An empty row string stands for no URL at all.
        app.handleUniversalLink(link.isEmpty() ? std::nullopt : std::optional(QUrl(link)));

        QCOMPARE(windows.calls, calls);
        QCOMPARE(app.appViewModel.deepLink.get(), stored ? std::optional(QUrl(link)) : std::nullopt);
        QCOMPARE(app.appViewModel.windowMinimized.get(), !stored);
    }

    // Another local user must not be able to listen first: the socket goes only into a folder of this user's
    // alone, otherwise the client runs without it.
    void theSocketGoesOnlyIntoAPrivateFolder_data() {
        // Only a 0700 folder owned by this user, reached directly, gives a listening socket.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("listens");
        QTest::newRow("the user's own, mode 0700") << "private" << true;
        QTest::newRow("readable by others") << "open" << false;
        QTest::newRow("shared, like the temporary folder") << "shared" << false;
        QTest::newRow("a link to the user's own folder") << "link" << false;
        QTest::newRow("another user's") << "foreign" << false;
        QTest::newRow("no runtime folder: not the temporary folder instead") << "none" << false;
    }

    // Each row builds its folder in a fresh temporary directory, then claims a single instance
    // there with no link to pass on.
    void theSocketGoesOnlyIntoAPrivateFolder() {
        QFETCH(QString, folder);
        QFETCH(bool, listens);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(folder);
        // chmod sets the exact mode, because the mode mkpath gives depends on the umask.
        const auto make = [](const QString& at, mode_t mode) {
            return QDir().mkpath(at) && ::chmod(QFile::encodeName(at).constData(), mode) == 0;
        };
        QString socketPath = path + QStringLiteral("/quorvaleid.socket");
        // Saves the variable's value and whether it was set. The destructor puts it back, or
        // unsets it, even when the row skips or fails. Members initialise in declaration order, so
        // `name` is set before it is read.
        struct RestoredVariable {
            const char* name;
            QByteArray value = qgetenv(name);
            bool wasSet = qEnvironmentVariableIsSet(name);
            ~RestoredVariable() { wasSet ? qputenv(name, value) : qunsetenv(name); }
        } runtime{"XDG_RUNTIME_DIR"}, temporary{"TMPDIR"};
        if (folder == "private") {
            QVERIFY(make(path, 0700));
        } else if (folder == "open") {
            QVERIFY(make(path, 0755));
        } else if (folder == "shared") {
            // 01777 means writable by everyone, with the sticky bit set.
            QVERIFY(make(path, 01777));
        } else if (folder == "link") {
            QVERIFY(make(dir.filePath("own"), 0700));
            // `path` is a symlink to a proper 0700 folder, and it must still be refused.
            QVERIFY(QFile::link(dir.filePath("own"), path));
        } else if (folder == "foreign") {
            // Changing a folder's owner needs root, so other users skip this row.
            if (::geteuid() != 0)
                QSKIP("only the superuser can give a folder to another user");
            QVERIFY(make(path, 0700));
            // Hands the folder to a different user and group id.
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        } else if (folder == "none") {
            // The runtime folder is unusable, and so is the platform's own in the temporary folder.
            QVERIFY(make(dir.filePath("runtime"), 0755));
            // TMPDIR points at this shared folder. The file below takes the "runtime-<user>" name
            // there, so no folder of that name can be made in it.
            QVERIFY(make(path, 01777));
            QFile blocker(path + QStringLiteral("/runtime-") +
                          QString::fromLocal8Bit(getpwuid(::geteuid())->pw_name));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath("runtime")));
            qputenv("TMPDIR", QFile::encodeName(path));
            // An empty path makes SingleInstance choose its location from the environment just
            // set.
            socketPath.clear();
        }

        SingleInstance instance(socketPath);
        const SingleInstance::Role role = instance.claim(std::nullopt);
        QCOMPARE(role, listens ? SingleInstance::Role::primary : SingleInstance::Role::alone);
        // The error string is empty exactly when it listens.
        QCOMPARE(instance.errorString().isEmpty(), listens);
        // Refused, it leaves nothing behind where it would have listened.
        if (!listens)
            QVERIFY(QDir(path)
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                        .filter(QStringLiteral("quorvaleid"))
                        .isEmpty());
    }

    // The first argument is the program's name and never counts as a link. Only the quorvaleid
    // scheme counts, in any case.
    void linkFromArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("link");
        QTest::newRow("none") << QStringList{"quorvale"} << "";
        QTest::newRow("link") << QStringList{"quorvale", "quorvaleid://sign-in?id=AB12CD"}
                              << "quorvaleid://sign-in?id=AB12CD";
        QTest::newRow("scheme in capitals")
            << QStringList{"quorvale", "QUORVALEID:?id=AB12CD"} << "quorvaleid:?id=AB12CD";
        QTest::newRow("after an option")
            << QStringList{"quorvale", "--verbose", "quorvaleid:?id=1"} << "quorvaleid:?id=1";
        QTest::newRow("web link ignored") << QStringList{"quorvale", "https://example.com/?id=AB12CD"} << "";
        QTest::newRow("file ignored") << QStringList{"quorvale", "/tmp/quorvaleid:x"} << "";
        QTest::newRow("program name is no link") << QStringList{"quorvaleid:?id=1"} << "";
    }

    // The scheme comes back lower-cased, so "QUORVALEID:?id=AB12CD" compares as
    // "quorvaleid:?id=AB12CD".
    void linkFromArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, link);
        const std::optional<QUrl> found = SingleInstance::linkFromArguments(arguments);
        QCOMPARE(found.has_value(), !link.isEmpty());
        if (found)
            QCOMPARE(found->toString(), link);
    }

    // Where nobody can see a box, the keyring refusal must not wait for a click.
    void aBoxReachesSomeoneOnlyOnADisplay_data() {
        // The platform name and the display variables are both checked. Either one alone can rule
        // the box out.
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("canShow");
        QTest::newRow("X display") << "xcb" << QStringList{"DISPLAY=:0"} << true;
        QTest::newRow("Wayland display") << "wayland" << QStringList{"WAYLAND_DISPLAY=wayland-0"} << true;
        QTest::newRow("offscreen platform") << "offscreen" << QStringList{"DISPLAY=:0"} << false;
        QTest::newRow("minimal platform") << "minimal" << QStringList{"DISPLAY=:0"} << false;
        QTest::newRow("offscreen asked for, with options")
            << "xcb" << QStringList{"DISPLAY=:0", "QT_QPA_PLATFORM=offscreen:fontengine=freetype"} << false;
        QTest::newRow("no display named") << "xcb" << QStringList{} << false;
        QTest::newRow("empty display names") << "xcb" << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << false;
    }

    void aBoxReachesSomeoneOnlyOnADisplay() {
        QFETCH(QString, platform);
        QFETCH(QStringList, environment);
        QFETCH(bool, canShow);
        // The name is everything before the first '=', and the value is everything after it. So
        // "QT_QPA_PLATFORM=offscreen:fontengine=freetype" keeps "offscreen:fontengine=freetype"
        // whole.
        QProcessEnvironment env;
        for (const QString& pair : environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        QCOMPARE(Launcher::canShowDialogs(platform, env), canShow);
    }

    // The launcher's and the window's icon on a light desktop panel and on a dark one. The header's logo,
    // white strokes on no ground, all but vanished on a light panel: the icon is a square of its own ground,
    // whose edge stands out from either panel.
    void theIconStandsOutOnLightAndDarkPanels_data() {
        // Two icons times two panels gives four rows.
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QColor>("panel");
        for (const char* icon : {"window", "launcher"}) {
            QTest::addRow("%s, light panel", icon) << QString::fromLatin1(icon) << QColor(Qt::white);
            QTest::addRow("%s, dark panel", icon) << QString::fromLatin1(icon) << QColor(Qt::black);
        }
    }

    // The window icon is rendered from the launcher's QIcon. The launcher icon is drawn from what
    // the script installed.
    void theIconStandsOutOnLightAndDarkPanels() {
        QFETCH(QString, icon);
        QFETCH(QColor, panel);
        constexpr int side = 64;
        QImage image;
        if (icon == QLatin1String("window"))
            image = Launcher::windowIcon().pixmap(QSize(side, side)).toImage();
        else
            drawLauncherIcon(side, image);
        // A null image means the helper skipped or failed, and it has already reported that.
        if (image.isNull())
            return;
        QCOMPARE(image.size(), QSize(side, side));

        // The icon is composited onto an opaque image of the panel's colour. The edge checks read
        // pixels from this image.
        QImage shown(image.size(), QImage::Format_RGB32);
        shown.fill(panel);
        QPainter(&shown).drawImage(0, 0, image);
        // Each row's composite is saved as a PNG beside the test binary, where it can be looked
        // at. QSaveFile writes it only on commit.
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        QSaveFile file(folder +
                       QStringLiteral("/icon-%1-%2.png")
                           .arg(icon, panel == Qt::white ? QStringLiteral("light") : QStringLiteral("dark")));
        QVERIFY(file.open(QIODevice::WriteOnly) && shown.save(&file, "PNG") && file.commit());

        // Counts pixels with alpha exactly 255. At 64 pixels a side, 85% of 4096 is 3481 after
        // integer division.
        int opaque = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                opaque += image.pixelColor(x, y).alpha() == 255;
        // All but the rounded corners.
        QVERIFY2(opaque >= side * side * 85 / 100,
                 qPrintable(QStringLiteral("%1 of %2 pixels opaque").arg(opaque).arg(side * side)));

        // From the middle of each side inwards, within its outer eighth, the icon's edge must show against
        // the panel at the contrast asked of a graphic (3:1).
        struct Side {
            // The pixel at the middle of one side, and the unit step towards the centre.
            QPoint edge;
            QPoint inwards;
        };
        // The four midpoints are (0, 32), (63, 32), (32, 0) and (32, 63) for a side of 64.
        for (const auto& [edge, inwards] :
             {Side{{0, side / 2}, {1, 0}}, Side{{side - 1, side / 2}, {-1, 0}}, Side{{side / 2, 0}, {0, 1}},
              Side{{side / 2, side - 1}, {0, -1}}}) {
            // Starts at 1, the lowest contrast there is, then keeps the highest of the 8 pixels
            // stepped in from the edge (side / 8).
            double best = 1.0;
            for (int step = 0; step < side / 8; ++step)
                best = std::max(best, contrast(shown.pixelColor(edge + inwards * step), panel));
            QVERIFY2(best >= 3.0, qPrintable(QStringLiteral("from (%1, %2) inwards the edge shows at %3:1")
                                                 .arg(edge.x())
                                                 .arg(edge.y())
                                                 .arg(best, 0, 'f', 1)));
        }
    }
};

// QTEST_MAIN creates the application object and runs the class's slots. The moc include is needed
// because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
