// One start of the client on a data folder of its own, its keys in the desktop keyring, for the tests of
// what a start may delete or move there. It prints "swept" once the start's work on the device keys has
// ended and then ends; with "enrol" it goes on to enrol a user instead, and ends only when it is killed (the
// test kills it while the registration is out), or, with "quit" after the PIN, quits as the window's close
// does the moment the enrolment is under way, or, with "end", registers anew when the user is enrolled
// already, says whether the registration completed, and ends. A store whose users cannot be read is
// refused: it prints "store refused" and ends with 66, as the client does. In place of "enrol" it may take
// the first stored user through steps, each saying how it went, and end after the last: "approve" unlocks it
// with the PIN (in a session of its own) and approves a sign-in, "wait" waits for a line on its standard
// input, and "remove" removes it through the remove-user flow, after which the run ends once its key work
// has. --unlock-limit gives the keyring's unlock time limit in milliseconds; with --quit-on-input it prints
// "quitting" and quits as the window's close does at the first line on its standard input, and ends as the
// program does.
//   keysweep_child --data <folder> --api <base URL> [--unlock-limit <ms>] [--quit-on-input]
//                  [enrol <e-mail> <activation code> <PIN> [quit|end]]
//   keysweep_child --data <folder> --api <base URL> [--unlock-limit <ms>] [--quit-on-input]
//                  [approve <PIN> | wait | remove]...
#include "api/DevelopmentTrust.h"
#include "api/Environment.h"
#include "flows/CreateAccountViewModel.h"
#include "flows/HomeViewModel.h"
#include "flows/RemoveUserViewModel.h"
#include "networking/NetworkingLogger.h"
#include "platform/Console.h"
#include "platform/SecretServiceKeyStore.h"
#include "storage/CoreDataManager.h"
#include "window/Launcher.h"
#include "window/QuorvaleApp.h"

#include <QApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cstdio>
#include <functional>

#include <sys/resource.h>
#include <unistd.h>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

QString optionValue(const QStringList& arguments, const QString& name) {
    const qsizetype at = arguments.indexOf(name);
    return at < 0 || at + 1 >= arguments.size() ? QString() : arguments.at(at + 1);
}

void sayLine(const QString& line) {
    say(line.toUtf8().constData());
}

// Resumes once `done`, or after a minute at most.
QCoro::Task<> waitFor(std::function<bool()> done) {
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired()) {
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(20));
        co_await pause;
    }
}

QCoro::Task<> steps(QuorvaleApp& app, QStringList words) {
    AppViewModel& state = app.appViewModel;
    while (!words.isEmpty()) {
        const QString step = words.takeFirst();
        if (step == QLatin1String("approve") && !words.isEmpty()) {
            const QString pin = words.takeFirst();
            const std::optional<std::vector<AuthResponse>> users =
                CoreDataManager::shared().readAuthResponses();
            if (!users || users->empty()) {
                say("approve: nobody stored");
                break;
            }
            state.logout();
            QCoro::Task<> loggedOut = waitFor([&] { return !state.isSignedIn(); });
            co_await loggedOut;
            HomeViewModel model(&app.repository, state);
            state.authDetails = users->front();
            model.verifyPin(users->front().displayEmail.value_or(QString()), pin);
            if (!state.isSignedIn()) {
                sayLine(QStringLiteral("approve: ") + model.errorMessage.get());
                break;
            }
            QCoro::Task<> approval = model.verifyDid(QStringLiteral("K7Q2M9"));
            co_await approval;
            sayLine(QStringLiteral("approve: ") + model.errorMessage.get());
        } else if (step == QLatin1String("wait")) {
            say("waiting");
            char line[64];
            if (!std::fgets(line, sizeof(line), stdin))
                break;
        } else if (step == QLatin1String("remove")) {
            RemoveUserViewModel removal(state, &app.repository);
            removal.removeUser();
            QCoro::Task<> ended =
                waitFor([&] { return !state.isSignedIn() || !removal.errorMessage.get().isEmpty(); });
            co_await ended;
            sayLine(QStringLiteral("remove: ") +
                    (state.isSignedIn() ? removal.errorMessage.get() : QStringLiteral("removed")));
        }
    }
    QCoreApplication::quit();
}

QCoro::Task<> run(QuorvaleApp& app, QStringList enrolment, QStringList signedIn) {
    co_await CoreDataManager::shared().deviceKeysSettled();
    say("swept");
    if (!signedIn.isEmpty()) {
        QCoro::Task<> walk = steps(app, signedIn);
        co_await walk;
        co_return;
    }
    if (enrolment.size() < 3) {
        // Queued: the sweep may have ended before the event loop started.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        co_return;
    }
    // It lives as long as the application: a quit leaves the enrolment where it stands.
    auto* model = new CreateAccountViewModel(&app.repository, app.appViewModel, qApp);
    model->email = enrolment[0];
    model->activationCode = enrolment[1];
    co_await model->validateUser(enrolment[1], enrolment[0]);
    say(model->isUserValidated.get() ? "validated" : "not validated");
    if (enrolment.size() > 3 && enrolment[3] == QLatin1String("quit")) {
        // The enrolment runs up to its first wait on the keyring, then the window closes.
        model->createAccount(enrolment[2]);
        say("quitting");
        QCoreApplication::quit();
        co_return;
    }
    const bool end = enrolment.size() > 3 && enrolment[3] == QLatin1String("end");
    if (end && model->showUserExistWarning.get())
        model->deleteExistingUser();
    co_await model->createAccount(enrolment[2]);
    say("enrolment ended");
    sayLine(QStringLiteral("enrolment: ") + model->errorMessage.get());
    if (end) {
        say(model->isRegistered() ? "registered" : "not registered");
        QCoreApplication::quit();
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // It is killed on purpose; that must not leave core files behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    Launcher::nameApplication();
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString data = optionValue(arguments, QStringLiteral("--data"));
    const QString api = optionValue(arguments, QStringLiteral("--api"));
    if (data.isEmpty() || api.isEmpty())
        return 2;
    // Standard error stays with the test rather than going to a documents folder.
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, data + QStringLiteral("/settings"));
    QSettings().setValue(QuorvaleApp::hasRunBeforeKey(), true);
    CoreDataManager::configure({data + QStringLiteral("/QVModel.sqlite")});
    console::setSink([](const QString&) {});
    NetworkingLogger::setOutput([](const QString&) {});
    BuildConfiguration::setShared(std::make_unique<BuildConfiguration>(
        QVariantMap{{"Configuration", "Debug(Development)"}}, BundleInfo::ApiHosts{api, api, api, api, api}));
    DevelopmentTrust::setShared(
        std::make_unique<DevelopmentTrust>(BuildConfiguration::shared(), QList<QSslCertificate>{}));

    try {
        CoreDataManager::shared();
    } catch (const PersistentStoreError&) {
        say("store refused");
        return 66;
    }
    const QString limit = optionValue(arguments, QStringLiteral("--unlock-limit"));
    if (!limit.isEmpty())
        SecretServiceKeyStore::setUnlockTimeLimit(std::chrono::milliseconds(limit.toInt()));
    bool toldToQuit = false;
    if (arguments.contains(QStringLiteral("--quit-on-input"))) {
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &application);
        QObject::connect(input, &QSocketNotifier::activated, &application, [input, &toldToQuit] {
            input->setEnabled(false);
            toldToQuit = true;
            say("quitting");
            QCoreApplication::quit();
        });
    }
    QuorvaleApp app;
    app.appViewModel.setTestMode(true);
    const qsizetype enrol = arguments.indexOf(QStringLiteral("enrol"));
    QStringList rest = arguments.mid(arguments.indexOf(QStringLiteral("--api")) + 2);
    const qsizetype limitAt = rest.indexOf(QStringLiteral("--unlock-limit"));
    if (limitAt >= 0)
        rest.remove(limitAt, 2);
    rest.removeAll(QStringLiteral("--quit-on-input"));
    run(app, enrol < 0 ? QStringList{} : arguments.mid(enrol + 1, 4), enrol < 0 ? rest : QStringList{});
    const int exitCode = application.exec();
    // Steps that ran to their end leave their key work to end as well, as a window left open would.
    if (!toldToQuit)
        CoreDataManager::shared().finishKeyJobs();
    Launcher::endKeyringWork(&CoreDataManager::shared());
    return exitCode;
}
