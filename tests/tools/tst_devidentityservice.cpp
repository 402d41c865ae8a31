// The development identity service with the client's real flows over HTTPS: enrolment with the printed
// activation code, an approval of a web sign-in started on its page, and a restart that still knows the
// device. Its page is driven with curl, as a person without a scripting browser would.
#include "AsyncTest.h"
#include "DevIdentityService.h"
#include "ManualClock.h"
#include "MemoryKeyStore.h"
#include "RecordingWindowController.h"
#include "TestCertificates.h"
#include "api/DevelopmentTrust.h"
#include "api/Repository.h"
#include "api/ResultCode.h"
#include "app/AppViewModel.h"
#include "flows/CreateAccountViewModel.h"
#include "flows/HomeViewModel.h"
#include "networking/NetworkingClient.h"
#include "platform/Console.h"
#include "storage/CoreDataManager.h"
#include "storage/KeyChain.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString pin = QStringLiteral("135792");

} // namespace

// Drives a development identity service, in process or as its own program, with real clients and
// with curl. Each test starts a fresh service on a free port, so no test depends on another's
// state.
class TestDevIdentityService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Empty until initTestCase generates the certificates; startService, pointClientsAt and every
    // curl call dereference it or its PEM files, so they all need initTestCase to have succeeded.
    std::optional<TestCertificates> m_certificates;

    // curl trusting the service's authority; answers what it printed, nothing when it failed (an HTTP error
    // status included, unless `acceptErrors`). The service answers on this thread, so the wait keeps the
    // event loop turning.
    std::optional<QByteArray> curl(const QString& url, const QStringList& arguments,
                                   bool acceptErrors = false) {
        // "-sS" hides progress but keeps curl's error text for the warning below. "--max-time 10"
        // bounds curl itself, and "--cacert" names the authority that initTestCase wrote as
        // ca.pem.
        QStringList options{"-sS", "--max-time", "10", "--cacert", m_dir.filePath(QStringLiteral("ca.pem"))};
        // With "--fail" curl exits non-zero on an HTTP status of 400 or more, so such an answer
        // becomes std::nullopt instead of an error page.
        if (!acceptErrors)
            options.append(QStringLiteral("--fail"));
        QProcess process;
        // Options come first, then the caller's arguments, then the URL last, so a caller's "-d"
        // or "-H" applies to this one request.
        process.start(QStringLiteral("curl"), options + arguments + QStringList{url});
        // The 15000 ms limit is above curl's own 10 second limit, so curl's timeout normally ends
        // first. A timeout, a crash or any non-zero exit all yield std::nullopt.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 15000) ||
            process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning("curl %s: %s", qPrintable(url), process.readAllStandardError().constData());
            return std::nullopt;
        }
        // With acceptErrors and a "-w" format, this output also carries what curl appends, such as
        // the status code used by aPageOfAnotherSiteChangesNothing.
        return process.readAllStandardOutput();
    }

    // A client of a development build pointed at the service, trusting the service's authority.
    struct Client {
        // Members are built in declaration order (clock, windows, network, repository, app), so
        // clock and network exist before app and repository take them. Reordering the fields would
        // hand unbuilt objects to these constructors.
        explicit Client(const QString& base) : network(base), repository(network), app(&repository, clock) {
            network.parameterEncoding = ParameterEncoding::json;
            // This reads the shared DevelopmentTrust, so pointClientsAt must have run for this
            // base before a Client is built. startService does that, and
            // theIdleTimeChosenAtStartIsServed calls it by hand.
            network.sessionConfiguration = DevelopmentTrust::shared().sessionConfiguration(QUrl(base));
            app.setTestMode(true);
            // Windows the app opens are recorded rather than shown.
            app.setWindowController(&windows);
        }
        ManualClock clock;
        RecordingWindowController windows;
        NetworkingClient network;
        Repository repository;
        AppViewModel app;
    };

    // Enrols the seeded user with the printed code and unlocks it, as the registration and unlock screens do.
    static void enrolAndUnlock(DevIdentityService& service, Client& client) {
        // A QVERIFY here returns only from this helper, which is why each caller checks
        // QTest::currentTestFailed() afterwards.
        CreateAccountViewModel enrolment(&client.repository, client.app, client.clock);
        enrolment.email = service.seed().email;
        // The code and e-mail come from the service's own seed, so this succeeds only if the
        // service accepts its printed code.
        await(enrolment.validateUser(service.seed().activationCode, service.seed().email));
        QVERIFY(enrolment.isUserValidated.get());
        await(enrolment.createAccount(pin));
        // Success is reported through errorMessage, so the test passes the message itself as the
        // failure text.
        QVERIFY2(enrolment.errorMessage.get().startsWith(QStringLiteral("Registration complete")),
                 qPrintable(enrolment.errorMessage.get()));
        const auto users = client.app.userDetailsList.get();
        // Exactly one stored user is expected; init deletes all users before each test, so this is
        // the one just registered.
        QVERIFY(users && users->size() == 1);
        // The unlock works on authDetails, so the new user is chosen before the pin is checked.
        client.app.authDetails = users->front();
        // Uses the same pin as the registration; the sign-in state is checked right after, without
        // awaiting.
        HomeViewModel(&client.repository, client.app, client.clock).verifyPin(service.seed().email, pin);
        QVERIFY(client.app.isSignedIn());
    }

    // A development build's view of the service at `base`: its API host, trusting the service's authority.
    void pointClientsAt(const QString& base) {
        BuildConfiguration::setShared(std::make_unique<BuildConfiguration>(
            QVariantMap{{"Configuration", "Debug(Development)"}}, BundleInfo::ApiHosts{base, base, base, base, base},
            base.mid(QStringLiteral("https://").size())));
        // The development trust accepts only the authority generated in initTestCase, the one that
        // signed the service's certificate.
        DevelopmentTrust::setShared(
            std::make_unique<DevelopmentTrust>(BuildConfiguration::shared(), QList{m_certificates->authority}));
    }

    // A fresh seed and a state file in the temporary directory; init removes that file, so every
    // test starts from a service that knows no device.
    std::unique_ptr<DevIdentityService> startService() {
        auto service = std::make_unique<DevIdentityService>(DevIdentityService::Seed{},
                                                            m_dir.filePath(QStringLiteral("state.json")));
        // Port 0 lets the service take a free port; its actual port and baseURL are read only
        // after start, and a failed start yields nullptr, which callers QVERIFY.
        if (!service->start(0, m_certificates->server, m_certificates->serverKey))
            return nullptr;
        // Clients are pointed at the service only now, because its base URL is known only once it
        // listens.
        pointClientsAt(service->baseURL());
        return service;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Standard paths and the user store go into test locations and the temporary directory, so
        // no real user data is touched.
        QStandardPaths::setTestModeEnabled(true);
        PersistentContainer::Options store;
        store.storePath = m_dir.filePath(QStringLiteral("QVModel.sqlite"));
        CoreDataManager::configure(store);
        // The key chain uses an in-memory store, and console and networking logs are swallowed,
        // keeping output to test results.
        KeyChain::setKeyStore(std::make_shared<MemoryKeyStore>());
        console::setSink([](const QString&) {});
        NetworkingLogger::setOutput([](const QString&) {});
        QString error;
        m_certificates = TestCertificates::generate(&error);
        QVERIFY2(m_certificates, qPrintable(error));
        // ca.pem is for curl's --cacert; server.pem and server.key are for the separate service
        // program started in theIdleTimeChosenAtStartIsServed.
        const QList<std::pair<QString, QByteArray>> files{{"ca.pem", m_certificates->authority.toPem()},
                                                          {"server.pem", m_certificates->server.toPem()},
                                                          {"server.key", m_certificates->serverKey.toPem()}};
        for (const auto& [name, pem] : files) {
            QFile file(m_dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(pem);
        }
    }

    void init() {
        // Removing the state file and the stored users gives each test a service and a client with
        // no enrolment. aWebSignInStartedOnThePageIsApproved relies on the file surviving within a
        // single test.
        QFile::remove(m_dir.filePath(QStringLiteral("state.json")));
        CoreDataManager::shared().deleteAllUsers();
    }

    void enrolmentChecksTheSeed_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("rightCode");
        QTest::addColumn<bool>("validated");
        QTest::newRow("seeded user, printed code") << "new.user@example.com" << true << true;
        // The e-mail is matched without regard to case, so capitals still validate.
        QTest::newRow("typed in capitals") << "New.User@Example.com" << true << true;
        QTest::newRow("wrong code") << "new.user@example.com" << false << false;
        // The right code with an e-mail the seed does not hold is refused.
        QTest::newRow("unknown e-mail") << "someone@example.com" << true << false;
    }

    void enrolmentChecksTheSeed() {
        QFETCH(QString, email);
        QFETCH(bool, rightCode);
        QFETCH(bool, validated);
        const auto service = startService();
        QVERIFY(service);
        Client client(service->baseURL());
        CreateAccountViewModel enrolment(&client.repository, client.app, client.clock);
        enrolment.email = email;
        // "000000" serves as the wrong code.
        const QString code = rightCode ? service->seed().activationCode : QStringLiteral("000000");
        // Guards the wrong-code row: if the seeded code were "000000", the right-code rows would
        // test nothing different.
        QVERIFY(code != QStringLiteral("000000") || !rightCode);
        await(enrolment.validateUser(code, email));
        QCOMPARE(enrolment.isUserValidated.get(), validated);
        // A refusal always comes with an error message, and a validation with none.
        QCOMPARE(enrolment.errorMessage.get().isEmpty(), validated);
    }

    void theStartPageIsAFormWithoutScript() {
        const auto service = startService();
        QVERIFY(service);
        const std::optional<QByteArray> start = curl(service->baseURL() + QStringLiteral("/dev/"), {});
        QVERIFY(start);
        // The start page posts a plain form to the sign-in route, so no script is needed to start
        // a sign-in.
        QVERIFY(start->contains(R"(<form method="post" action="/dev/sign-in">)"));
        QVERIFY(start->contains("Start a web sign-in"));
        QVERIFY(!start->contains("<script"));
    }

    void aSignInStartedWithoutScriptShowsItsCodeAndLink_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withSecondCode");
        // "-d" with an empty value makes curl POST an empty form-encoded body, as a browser's form
        // submission does.
        QTest::newRow("the form, as curl -d sends it") << "/dev/sign-in" << QStringList{"-d", ""} << false;
        // The query asks the service for a sign-in that also shows a second code.
        QTest::newRow("the second form") << "/dev/sign-in?secondCode=1" << QStringList{"-d", ""} << true;
        // A POST with no body but a browser's Accept header must also be answered with the page.
        QTest::newRow("a browser's post") << "/dev/sign-in"
                                          << QStringList{"-X", "POST", "-H", "Accept: text/html,*/*;q=0.8"}
                                          << false;
    }

    void aSignInStartedWithoutScriptShowsItsCodeAndLink() {
        QFETCH(QString, route);
        QFETCH(QStringList, arguments);
        QFETCH(bool, withSecondCode);
        const auto service = startService();
        QVERIFY(service);
        const std::optional<QByteArray> answer = curl(service->baseURL() + route, arguments);
        QVERIFY(answer);
        const QRegularExpressionMatch code =
            QRegularExpression(QStringLiteral(R"(<code id="code">([A-Z0-9]{6})</code>)")).match(*answer);
        QVERIFY2(code.hasMatch(), answer->constData());
        const QString link = QStringLiteral("quorvaleid://sign-in?id=") + code.captured(1);
        // The page links the code through the quorvaleid scheme, the link a device opens.
        QVERIFY(answer->contains(("href=\"" + link + "\">").toUtf8()));
        // The code is a sign-in the service waits for, not just text.
        const std::optional<QByteArray> status = curl(service->baseURL() + "/dev/sign-in/" + code.captured(1), {});
        // Without an Accept header, the sign-in's own route answers with this exact JSON while
        // nobody has approved it.
        QCOMPARE(status, std::optional<QByteArray>(R"({"status":"pending"})"));
        QCOMPARE(answer->contains(R"(<code id="secondCode">)"), withSecondCode);
        if (withSecondCode)
            QVERIFY(answer->contains(
                (R"(<code id="secondCode">)" + service->secondCode(code.captured(1)) + "</code>").toUtf8()));
        // The page names its own sign-in route in a url= part, which it uses to look again by
        // itself until approved.
        QVERIFY(answer->contains(("url=/dev/sign-in/" + code.captured(1)).toUtf8()));
    }

    // Scripts and the end-to-end run read the answer of a bare POST as JSON.
    void aScriptedPostStillAnswersJson() {
        const auto service = startService();
        QVERIFY(service);
        // No body and no Accept header: the service treats this as a script and answers JSON.
        const std::optional<QByteArray> answer =
            curl(service->baseURL() + QStringLiteral("/dev/sign-in"), {"-X", "POST"});
        QVERIFY(answer);
        const QJsonObject reply = QJsonDocument::fromJson(*answer).object();
        // The link is the scheme's sign-in address with the code as its id, and the code has six
        // characters.
        QCOMPARE(reply.value("link").toString(), "quorvaleid://sign-in?id=" + reply.value("code").toString());
        QCOMPARE(reply.value("code").toString().size(), 6);
    }

    // The policy and outage routes reach every client on this machine, and a page of any site can post a form
    // to them; only the service's own page (under either name of this machine) and scripts change state.
    void aPageOfAnotherSiteChangesNothing_data() {
        QTest::addColumn<QString>("route");
        // The placeholder PORT is replaced with the running service's port in the test.
        QTest::addColumn<QString>("header"); // PORT: the service's port
        QTest::addColumn<bool>("served");
        const QString policy =
            QStringLiteral("/dev/policy?desktopUserInActivityThreshold=0&maxLoginAttempts=1000");
        // A foreign Origin is refused for the policy route, as for the outage route.
        QTest::newRow("policy, from another site") << policy << "Origin: https://evil.example" << false;
        QTest::newRow("outage, from another site") << "/dev/outage?on=1"
                                                   << "Origin: https://evil.example" << false;
        // Without an Origin, a Referer from another site is refused as well.
        QTest::newRow("policy, another site's page without an Origin")
            << policy << "Referer: https://evil.example/dev/" << false;
        // The same host on another port is another site.
        QTest::newRow("outage, from another port of this machine") << "/dev/outage?on=1"
                                                                   << "Origin: https://127.0.0.1:1" << false;
        // Plain HTTP on the service's own host and port is not the service's page either.
        QTest::newRow("outage, from this machine over plain HTTP")
            << "/dev/outage?on=1"
            << "Origin: http://127.0.0.1:PORT" << false;
        QTest::newRow("sign-in, the own page's form") << "/dev/sign-in"
                                                      << "Origin: https://127.0.0.1:PORT" << true;
        QTest::newRow("sign-in, the own page opened as localhost")
            << "/dev/sign-in"
            << "Referer: https://localhost:PORT/dev/" << true;
    }

    void aPageOfAnotherSiteChangesNothing() {
        QFETCH(QString, route);
        QFETCH(QString, header);
        QFETCH(bool, served);
        const auto service = startService();
        QVERIFY(service);
        // The version answer carries the served policy, so comparing it before and after shows
        // whether the request changed anything.
        const QString version =
            service->baseURL() + "/api/v1/desktop/initialize?requestType=version&os=macOS";
        const QStringList asClient{"-X", "POST", "-H", "Content-Type: application/json", "-d", "{}"};
        const std::optional<QByteArray> policyBefore = curl(version, asClient);
        QVERIFY(policyBefore);

        // As a browser posts a form: the page's content type, no script needed.
        const std::optional<QByteArray> answer =
            curl(service->baseURL() + route,
                 {"-d", "", "-w", "\n%{http_code}", "-H",
                  header.replace("PORT", QString::number(service->port()))},
                 true);
        QVERIFY(answer);
        // Exactly one of 200 and 403 is expected: a served request is a 200 with a sign-in code, a
        // refused one a 403 without.
        QCOMPARE(answer->endsWith("\n200"), served);
        QCOMPARE(answer->endsWith("\n403"), !served);
        QCOMPARE(answer->contains(R"(<code id="code">)"), served);
        // Neither a refused request nor a served sign-in may change the policy the client is
        // given.
        QCOMPARE(curl(version, asClient), policyBefore);
    }

    // The run guide is followed at a person's pace: reading it, opening a browser and starting a sign-in must
    // not find the window locked.
    void theDefaultPolicyLeavesTimeToFollowTheGuide() {
        const auto service = startService();
        QVERIFY(service);
        Client client(service->baseURL());
        const VersionInfoResponse reply = await(client.repository.fetchVersionInfo());
        // The idle time is served as text; toInt gives 0 for anything that is not a number, so
        // such a value fails the check too.
        QVERIFY(reply.desktopConfig && reply.desktopConfig->desktopIdleSession);
        QVERIFY2(reply.desktopConfig->desktopIdleSession->toInt() >= 15,
                 qPrintable(*reply.desktopConfig->desktopIdleSession));
    }

    // A person without a mouse cannot click the Login tab that fetches a changed policy, so run.sh hands the
    // service an idle time at its start, and the window takes it when it starts. A value the client would
    // read as "lock at once" or not read at all stops the service instead.
    void theIdleTimeChosenAtStartIsServed_data() {
        QTest::addColumn<QStringList>("arguments");
        // An empty idleMinutes means the program must refuse to start.
        QTest::addColumn<QString>("idleMinutes"); // empty: the service does not start
        QTest::newRow("none chosen: the development default") << QStringList{} << "15";
        QTest::newRow("one minute") << QStringList{"--idle-minutes", "1"} << "1";
        QTest::newRow("two hours") << QStringList{"--idle-minutes", "120"} << "120";
        // Zero, negative, fractional and non-numeric values all stop the service.
        QTest::newRow("zero") << QStringList{"--idle-minutes", "0"} << "";
        QTest::newRow("negative") << QStringList{"--idle-minutes", "-5"} << "";
        QTest::newRow("a fraction") << QStringList{"--idle-minutes", "1.5"} << "";
        QTest::newRow("a word") << QStringList{"--idle-minutes", "soon"} << "";
    }

    void theIdleTimeChosenAtStartIsServed() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, idleMinutes);
        QProcess program;
        // The service's program path comes from the build as a macro; port 0 and the PEM files
        // written in initTestCase let it listen on a free port.
        program.start(QStringLiteral(QUORVALE_DEV_IDENTITY_SERVICE),
                      QStringList{"--port", "0", "--certificate",
                                  m_dir.filePath(QStringLiteral("server.pem")), "--key",
                                  m_dir.filePath(QStringLiteral("server.key"))} +
                          arguments);
        // The guard stops the program on every return, including a failed QVERIFY, so no process
        // outlives the test row.
        const auto stop = qScopeGuard([&] {
            program.terminate();
            program.waitForFinished(10000);
        });
        // Waits until the program prints a line or ends, whichever comes first.
        QVERIFY(QTest::qWaitFor(
            [&] { return program.canReadLine() || program.state() == QProcess::NotRunning; }, 15000));
        if (idleMinutes.isEmpty()) {
            // A refused value must make the program end by itself with exit code 1 and name the
            // offending option on its error output.
            QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 10000));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 1);
            QVERIFY(program.readAllStandardError().contains("--idle-minutes"));
            return;
        }
        // The first printed line is "listening" followed by the base URL.
        const QString first = QString::fromUtf8(program.readLine()).trimmed();
        QVERIFY2(first.startsWith(QStringLiteral("listening https://")),
                 qPrintable(first + program.readAllStandardError()));
        const QString base = first.mid(QStringLiteral("listening ").size());
        // Must precede building the Client, whose session reads the shared development trust.
        pointClientsAt(base);
        Client client(base);
        const auto servedIdleTime = [&] {
            const VersionInfoResponse reply = await(client.repository.fetchVersionInfo());
            // No desktop configuration in the reply counts as no idle time.
            return reply.desktopConfig ? reply.desktopConfig->desktopIdleSession : std::nullopt;
        };
        QCOMPARE(servedIdleTime(), std::optional(idleMinutes));
        // The page's policy route still changes it while the service runs.
        QVERIFY(curl(base + QStringLiteral("/dev/policy?desktopIdleSession=7"), {"-X", "POST"}));
        QCOMPARE(servedIdleTime(), std::optional(QStringLiteral("7")));
    }

    // An activation code enrols one device; another enrolment needs a new code, for the seeded e-mail or
    // for a new user of the organisation.
    void anActivationCodeEnrolsOneDevice_data() {
        QTest::addColumn<QString>("email");
        // Any other value names the e-mail a fresh code is issued for.
        QTest::addColumn<QString>("codeFor"); // "used": the printed code again
        QTest::addColumn<bool>("enrols");
        QTest::newRow("the printed code again") << "new.user@example.com"
                                                << "used" << false;
        QTest::newRow("a new code") << "new.user@example.com"
                                    << "new.user@example.com" << true;
        QTest::newRow("a new user's code") << "Second.User@example.com"
                                           << "second.user@example.com" << true;
        // A code issued for one user does not enrol another e-mail.
        QTest::newRow("another user's code") << "new.user@example.com"
                                             << "second.user@example.com" << false;
    }

    void anActivationCodeEnrolsOneDevice() {
        QFETCH(QString, email);
        QFETCH(QString, codeFor);
        QFETCH(bool, enrols);
        const auto service = startService();
        QVERIFY(service);
        Client client(service->baseURL());
        enrolAndUnlock(*service, client);
        // A failed QVERIFY inside enrolAndUnlock returns only from the helper, so the test stops
        // here.
        if (QTest::currentTestFailed())
            return;
        const QString code =
            codeFor == "used" ? service->seed().activationCode : service->issueActivationCode(codeFor);

        CreateAccountViewModel enrolment(&client.repository, client.app, client.clock);
        enrolment.email = email;
        await(enrolment.validateUser(code, email));
        // A valid code can lead to a warning that the user already exists on this device rather
        // than to validation; both count as enrolling.
        QCOMPARE(enrolment.isUserValidated.get() || enrolment.showUserExistWarning.get(), enrols);
        if (!enrols) {
            // A refused code gives the service's "activation code not found" result message.
            QCOMPARE(enrolment.errorMessage.get(), ResultCode(ResultCode::activationCodeNotFound).message());
            return;
        }
        // Removes the existing user the warning was about before registering again, with a
        // different pin.
        enrolment.deleteExistingUser();
        await(enrolment.createAccount(QStringLiteral("975310")));
        QVERIFY2(enrolment.isRegistered(), qPrintable(enrolment.errorMessage.get()));
        QVERIFY(client.app.userDetailsList.get()->back().email == email.toLower());
        // Used up by that registration.
        CreateAccountViewModel again(&client.repository, client.app, client.clock);
        // Validating the same code again is refused, because the registration has used it up.
        await(again.validateUser(code, email));
        QVERIFY(!again.isUserValidated.get());
    }

    void aWebSignInStartedOnThePageIsApproved() {
        auto service = startService();
        QVERIFY(service);
        // Kept so the restarted service listens on the same port, the one the client's stored
        // state points at.
        const quint16 port = service->port();
        {
            // The client lives only in this block, so it is gone before the service restarts.
            Client client(service->baseURL());
            enrolAndUnlock(*service, client);
            if (QTest::currentTestFailed())
                return;
            HomeViewModel home(&client.repository, client.app, client.clock);

            // A code nobody started is refused.
            await(home.verifyDid(QStringLiteral("ZZZZZZ")));
            QCOMPARE(home.errorMessage.get(), QStringLiteral("Invalid Code"));

            // A sign-in started directly on the service; its code is not approved until the device
            // confirms it.
            const QString code = service->startWebSignIn();
            QVERIFY(!service->isApproved(code));
            // As the home screen does with a link's "id".
            const QString pageURL = service->baseURL() + QStringLiteral("/dev/sign-in/") + code;
            const QStringList asBrowser{"-H", "Accept: text/html"};
            // Asked as a browser, the page of a pending sign-in says it is waiting.
            QVERIFY(curl(pageURL, asBrowser).value_or("").contains("Waiting for the approval"));
            // The lower-cased code still approves, so the service matches codes without regard to
            // case.
            await(home.verifyDid(code.toLower()));
            // QTRY_VERIFY polls while the event loop turns, so the in-process service can handle
            // the request.
            QTRY_VERIFY(service->isApproved(code));
            QTRY_VERIFY(home.showSucces.get()); // the reply can arrive after the service approved
            // The page that looked again by itself now says so, and stops looking.
            const QByteArray approvedPage = curl(pageURL, asBrowser).value_or("");
            QVERIFY(approvedPage.contains("Signed in: the device approved it."));
            // Once approved, the page no longer refreshes itself.
            QVERIFY(!approvedPage.contains("http-equiv=\"refresh\""));
        }

        // A restarted service still knows the device, so the client keeps its user.
        service.reset();
        service = std::make_unique<DevIdentityService>(DevIdentityService::Seed{},
                                                       m_dir.filePath(QStringLiteral("state.json")));
        QVERIFY(service->start(port, m_certificates->server, m_certificates->serverKey));
        Client again(service->baseURL());
        // The client's store still holds the one enrolled user after the restart.
        QCOMPARE(again.app.userDetailsList.get()->size(), 1u);
        // The enrolled user is sent together with an invented one. Only the invented one coming
        // back for deletion shows the restarted service still knows the real device.
        const NonExistingUsersResponse reply = await(again.repository.checkNonExistingUsers(
            {CurrentUser{*again.app.userDetailsList.get()->front().primaryAttr, QStringLiteral("QVDEV"),
                         *again.app.userDetailsList.get()->front().suid,
                         *again.app.userDetailsList.get()->front().zid},
             CurrentUser{QStringLiteral("P-GONE"), QStringLiteral("QVDEV"), QStringLiteral("S-GONE"),
                         QStringLiteral("Z-GONE")}}));
        QVERIFY(reply.nonExistingUsers && reply.nonExistingUsers->userToDelete);
        QCOMPARE(reply.nonExistingUsers->userToDelete->size(), 1u);
        QCOMPARE(reply.nonExistingUsers->userToDelete->front().zid, std::optional(QStringLiteral("Z-GONE")));
    }

    void aSignInWithASecondCodeWaitsForItsDigits_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("rightDigits");
        // An empty value types the digits the service shows.
        QTest::newRow("the digits the page showed") << "" << true;
        QTest::newRow("other digits") << "other" << false;
        // Signed as typed, though the body carries only the number: a wrong code, not a broken key.
        QTest::newRow("a wrong code with a leading zero") << "00" << false;
    }

    // The record lists each request with its signature check, so a test driving the real window can see
    // what arrived.
    void aSignInWithASecondCodeWaitsForItsDigits() {
        QFETCH(QString, typed);
        QFETCH(bool, rightDigits);
        const auto service = startService();
        QVERIFY(service);
        Client client(service->baseURL());
        enrolAndUnlock(*service, client);
        if (QTest::currentTestFailed())
            return;
        HomeViewModel home(&client.repository, client.app, client.clock);

        // true asks for a sign-in that also needs a two-digit second code.
        const QString code = service->startWebSignIn(true);
        const QString digits = service->secondCode(code);
        QCOMPARE(digits.size(), 2);
        await(home.verifyDid(code));
        // The device is asked for the second code instead of approving at once.
        QVERIFY(home.show2Fa.get());
        QVERIFY(!service->isApproved(code));

        // Picks two digits that differ from the shown ones: "10" gives "11", anything else gives
        // "10".
        const QString otherDigits = digits == QStringLiteral("10") ? QStringLiteral("11") : QStringLiteral("10");
        // An empty value types the shown digits, "other" the differing pair, and any other value
        // is typed as it stands.
        home.verifyCode(typed.isEmpty() ? digits : typed == QStringLiteral("other") ? otherDigits : typed);
        // Waits for the client's request to finish before the service's approval state is checked.
        QTRY_COMPARE(client.app.isLoading.get(), false);
        QTRY_COMPARE(service->isApproved(code), rightDigits);

        // The lines as a shell script greps them.
        const QByteArrayList lines = service->receivedRecord().split('\n');
        const auto received = [&](const char* route, int resultCode, const char* check) {
            // Builds the exact line, e.g.
            // {"resultCode":0,"route":"verify/did","signed":true,"verified":true}.
            const QByteArray line = "{\"resultCode\":" + QByteArray::number(resultCode) + ",\"route\":\"" + route +
                                    "\"," + check + "}";
            // A line may end with a comma when another entry follows it, so both forms count.
            return lines.contains(line) || lines.contains(line + ',');
        };
        const char* const verified = "\"signed\":true,\"verified\":true";
        // The registration arrives unsigned, while the later requests are signed and verified.
        QVERIFY(received("desktop/user/register", 0, "\"signed\":false,\"verified\":false"));
        QVERIFY(received("verify/did", 0, verified));
        // Wrong digits, the leading-zero case included, give result code 22 with a signature still
        // verified.
        QVERIFY(received("verify/validationCode", rightDigits ? 0 : 22, verified));
        // The record starts with the list of known devices.
        QVERIFY(lines.first().startsWith("{\"devices\":[\""));
    }
};

// The tests need an event loop but no windows.
QTEST_GUILESS_MAIN(TestDevIdentityService)
#include "tst_devidentityservice.moc"
