// A second client process for the storage tests: writes users in a burst, reporting each write that
// returned; only opens a store (to watch the ways opening can stop the program); or makes a key and files it
// under a tag in the program's own key store, as an enrolment does, then signs with it as for a user whose
// record names it.
//   storage_child burst <store> <prefix> <count>
//   storage_child open <store> [<model resource>]
//   storage_child keys <tag>
// With "keys-again" it signs once more after a line on its standard input, and says whether the key was
// still found: the test restarts the keyring daemon in between.
//   storage_child keys-again <tag>
#include "Console.h"
#include "CoreDataManager.h"
#include "KeyChain.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <cstdio>

#include <sys/resource.h>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    if (args[1] == QLatin1String("keys") || args[1] == QLatin1String("keys-again")) {
        const bool again = args[1] == QLatin1String("keys-again");
        if (again)
            console::setSink([](const QString&) {});
        const std::optional<KeyChain::KeyPair> pair = QCoro::waitFor(KeyChain::generateKeyPairAsync());
        const bool filed =
            pair && QCoro::waitFor(KeyChain::addKeyPairAsync(args[2], *pair)) == KeyStore::success;
        AuthResponse user;
        user.keyTag = args[2];
        user.keyIdentity = pair ? KeyChain::keyIdentity(pair->publicKey) : QString();
        const auto signs = [&user] {
            return KeyChain::sign(user, QStringLiteral("suid||zid||code")).signature.value_or(std::nullopt);
        };
        if (!again) {
            console::print(filed ? u"filed" : u"not filed");
            console::print(signs() ? u"signed" : u"not signed");
            return 0;
        }
        std::printf("%s\n", filed && signs() ? "pair" : "no pair");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof(line), stdin))
            return 2;
        std::printf("%s\n", signs() ? "same pair" : "no pair");
        return 0;
    }
    console::setSink([](const QString&) {});
    // This process is stopped and killed on purpose; it must not leave core files behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    PersistentContainer::Options options{args[2]};
    if (args[1] == QLatin1String("open")) {
        if (args.size() > 3)
            options.modelResource = args[3];
        CoreDataManager store(options);
        return 0;
    }
    if (args[1] == QLatin1String("burst") && args.size() == 5) {
        CoreDataManager store(options);
        const int count = args[4].toInt();
        for (int i = 0; i < count; ++i) {
            AuthResponse user;
            user.zid = args[3] + QString::number(i);
            user.suid = QStringLiteral("suid");
            user.email = QStringLiteral("burst@example.org");
            user.orgCode = args[3];
            user.invalidAttemptCount = i;
            store.updateAuthResponse(user);
            std::printf("%d\n", i);
            std::fflush(stdout);
        }
        return 0;
    }
    return 2;
}
