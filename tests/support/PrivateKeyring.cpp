// GLib headers use names that Qt defines as macros, so they come first.
#include <gio/gio.h>

#include "PrivateKeyring.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <cstring>

#include <sys/prctl.h>

namespace {

// The bus name a Secret Service owns. Every keyring call here goes to it, and lock() waits until
// nothing owns it before it starts a new daemon.
constexpr const char* secrets = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* loginPath = "/org/freedesktop/secrets/collection/login";
// The login collection's password. startGnomeKeyring writes it to the daemon's standard input, and
// unlock() sends the same bytes back over the bus, so the two must match.
constexpr const char* password = "quorvale-private-keyring";
// Milliseconds allowed for each single wait: a process starting or finishing, a bus reply, a line
// from the double. lock() polls every 50 ms, so it tries 10000 / 50 = 200 times.
constexpr int patience = 10000;

// The connection is kept as void* in the header so that the header needs no GLib types; this casts
// it back.
GDBusConnection* connectionOf(void* connection) {
    return static_cast<GDBusConnection*>(connection);
}

// The reply, or null with `why` said.
GVariant* call(void* connection, const char* destination, const char* path, const char* interface,
               const char* method, GVariant* parameters, QString* why) {
    GError* error = nullptr;
    // NO_AUTO_START makes a call to a name without an owner fail at once. Without it, the bus
    // would try the service file, which for the secrets name runs /bin/false.
    GVariant* reply = g_dbus_connection_call_sync(connectionOf(connection), destination, path, interface,
                                                  method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, patience, nullptr, &error);
    // `why` is written only on failure, and only when the caller asks for a message. lock() passes
    // null because it only needs to know whether the reply is missing. The GError is freed in
    // every case.
    if (!reply && why)
        *why = QStringLiteral("%1: %2").arg(QLatin1String(method),
                                            QString::fromUtf8(error ? error->message : "no reply"));
    if (error)
        g_error_free(error);
    return reply;
}

// True only when the file opened and every byte was written; a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A test that is killed must not leave its bus and keyring running for good.
void endWithParent(QProcess& process) {
    // The modifier runs in the child after fork and before exec. So the started program itself
    // gets SIGTERM when the test process dies.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// Gently, only the child's standard input is closed, which is the double's cue to end; otherwise
// it gets SIGTERM. If it is still running after `patience`, it is killed.
void stop(QProcess& process, bool gently) {
    if (process.state() == QProcess::NotRunning)
        return;
    if (gently)
        process.closeWriteChannel();
    else
        process.terminate();
    if (!process.waitForFinished(patience)) {
        process.kill();
        process.waitForFinished(patience);
    }
}

} // namespace

// The test process's own session bus is asked, not the private one. The reply type must be (o), so
// an answer of any other shape counts as no keyring. A timeout of -1 means GDBus's default
// timeout.
bool keyringAnswers() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GVariant* reply =
        bus ? g_dbus_connection_call_sync(bus, secrets, servicePath, "org.freedesktop.Secret.Service",
                                          "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error)
            : nullptr;
    if (reply)
        g_variant_unref(reply);
    if (error)
        g_error_free(error);
    if (bus)
        g_object_unref(bus);
    return reply != nullptr;
}

// Steps run in order: home, service files, bus, connection, keyring. Each failure records a
// message through fail() and returns. The destructor copes with any stopping point, because stop()
// skips processes that are not running and m_connection stays null until it connects.
PrivateKeyring::PrivateKeyring(Kind kind)
    : m_kind(kind) {
    if (!m_home.isValid()) {
        fail(QStringLiteral("no throw-away home: ") + m_home.errorString());
        return;
    }
    const QDir home(m_home.path());
    // XDG_DATA_HOME points at data, so data/dbus-1/services is where the private bus looks for
    // services it can start on demand.
    for (const char* folder : {"data/dbus-1/services", "config", "cache", "run"})
        home.mkpath(QLatin1String(folder));
    // Owner-only permissions, as the XDG base directory spec requires for XDG_RUNTIME_DIR.
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // m_address is still empty here, so this is the system environment without the display
    // variables. The outer bus address is removed until the private one is known.
    m_homeEnvironment = environment();
    m_homeEnvironment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_homeEnvironment.insert(QStringLiteral("HOME"), home.path());
    m_homeEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    m_homeEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    m_homeEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    m_homeEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));

    // The bus starts the keyring's prompter on demand, and the services in this home come before the
    // system's: each prompt leaves a line and fails at once, as a dismissed dialog does. Nothing but this
    // class starts a keyring on the bus, so that one restarting is never raced by another one.
    const QString services = home.filePath(QStringLiteral("data/dbus-1/services/"));
    // The script appends one "prompt" line to the prompts file and exits with 1. unlockRequests()
    // counts those lines. The path is wrapped in single quotes for the shell.
    const QString prompter = home.filePath(QStringLiteral("prompter.sh"));
    bool written =
        writeFile(prompter, "#!/bin/sh\necho prompt >> '" +
                                home.filePath(QStringLiteral("prompts")).toLocal8Bit() + "'\nexit 1\n");
    // `written` short-circuits: after the first failed write, no later file is tried.
    const auto service = [&](const char* name, const QString& exec) {
        written = written && writeFile(services + QLatin1String(name) + QLatin1String(".service"),
                                       "[D-BUS Service]\nName=" + QByteArray(name) +
                                           "\nExec=" + exec.toLocal8Bit() + "\n");
    };
    service("org.gnome.keyring.SystemPrompter", QStringLiteral("/bin/sh ") + prompter);
    service("org.gnome.keyring.PrivatePrompter", QStringLiteral("/bin/sh ") + prompter);
    // Exec=/bin/false makes any on-demand start of the secrets name fail. This matters while
    // lock() has the old daemon down.
    service(secrets, QStringLiteral("/bin/false"));
    if (!written) {
        fail(QStringLiteral("cannot write the bus's services in ") + home.path());
        return;
    }

    // Both processes get the parent-death signal before either is started.
    for (QProcess* process : {&m_bus, &m_keyring})
        endWithParent(*process);
    m_bus.setProcessEnvironment(m_homeEnvironment);
    // --print-address=1 writes the bus address to standard output. Standard error is discarded.
    m_bus.setStandardErrorFile(QProcess::nullDevice());
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
    const bool started = m_bus.waitForStarted(patience);
    // Waits until a whole line is buffered. The loop ends early if the bus never started or a wait
    // times out.
    while (started && !m_bus.canReadLine() && m_bus.waitForReadyRead(patience)) {
    }
    // This covers both a bus that failed to start and one that never printed its address.
    if (!m_bus.canReadLine()) {
        fail(QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString());
        return;
    }
    // trimmed() drops the newline. From here on, environment() and the keyring's environment both
    // carry this address.
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    m_homeEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    GError* error = nullptr;
    // MESSAGE_BUS_CONNECTION sends Hello after authenticating, so this connection is a named
    // client of the bus and can call other names.
    m_connection = g_dbus_connection_new_for_address_sync(
        m_address.toUtf8().constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!m_connection) {
        fail(QStringLiteral("cannot connect to the private bus: ") + QString::fromUtf8(error->message));
        g_error_free(error);
        return;
    }

    // Whether the daemon came up unlocked is recorded only through m_error.
    if (m_kind == Kind::gnomeKeyring) {
        startGnomeKeyring(true);
        return;
    }
    m_keyring.setProcessEnvironment(m_homeEnvironment);
    // The double's standard error goes to the test's, while its standard output stays readable for
    // order().
    m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring.start(QStringLiteral(QUORVALE_SECRET_SERVICE_DOUBLE));
    // A null line writes nothing and only reads the first answer. The double prints "ready" once
    // it owns the name; the answer is empty on timeout.
    const QByteArray ready = order(nullptr);
    if (ready != "ready")
        fail(QStringLiteral("the keyring double did not start: ") + QString::fromUtf8(ready) +
             m_keyring.errorString());
}

// The keyring stops first, while its bus is still there to carry its last replies. Then the
// connection closes, and the bus goes last. The double is stopped gently, and the daemon with
// SIGTERM.
PrivateKeyring::~PrivateKeyring() {
    // The double ends when its orders end.
    stop(m_keyring, m_kind == Kind::listsNothingWhileLocked);
    if (m_connection) {
        g_dbus_connection_close_sync(connectionOf(m_connection), nullptr, nullptr);
        g_object_unref(connectionOf(m_connection));
    }
    stop(m_bus, false);
}

// The bus address is added only once the bus is up. Clients started with this environment reach
// this keyring and no display.
QProcessEnvironment PrivateKeyring::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL"})
        environment.remove(QLatin1String(name));
    if (!m_address.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return environment;
}

// Always returns false, so callers can write `return fail(...)` or `ok || fail(...)`. A later
// failure replaces an earlier message.
bool PrivateKeyring::fail(const QString& why) {
    m_error = why;
    return false;
}

// The const method writes to the double because m_keyring is mutable. Each wait gets its own
// `patience`. An empty result means no whole line arrived.
QByteArray PrivateKeyring::order(const char* line) const {
    if (line) {
        m_keyring.write(QByteArray(line) + '\n');
        m_keyring.waitForBytesWritten(patience);
    }
    while (!m_keyring.canReadLine()) {
        if (!m_keyring.waitForReadyRead(patience))
            return {};
    }
    return m_keyring.readLine().trimmed();
}

// gnome-keyring given its password on standard input makes or opens the login collection unlocked; without
// it, the collection stays locked until someone unlocks it.
bool PrivateKeyring::startGnomeKeyring(bool unlocked) {
    // The environment carries the private bus address, so the daemon registers there.
    m_keyring.setProcessEnvironment(m_homeEnvironment);
    m_keyring.setStandardOutputFile(QProcess::nullDevice());
    const QString log = m_home.filePath(QStringLiteral("keyring.log"));
    // Appended, so the log of a daemon restarted by lock() keeps the first daemon's messages. On
    // failure the log is read back into the error.
    m_keyring.setStandardErrorFile(log, QIODevice::Append);
    // --foreground keeps the daemon as this QProcess's own child, so stop() ends it.
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (unlocked)
        arguments << QStringLiteral("--unlock");
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"), arguments);
    if (!m_keyring.waitForStarted(patience))
        return fail(QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring.errorString());
    if (unlocked) {
        m_keyring.write(password);
        m_keyring.waitForBytesWritten(patience);
    }
    // Standard input is closed in both cases, so the daemon sees the end of its input.
    m_keyring.closeWriteChannel();
    // It owns its name before its login collection is loaded; the collection, locked as asked, tells it is
    // up.
    QString why = QStringLiteral("no answer");
    // Each pass reads the default alias. When it is the login collection, the pass reads its
    // Locked property. Anything short of the wanted state leaves a reason in `why` for the final
    // message.
    QElapsedTimer clock;
    clock.start();
    do {
        if (GVariant* alias = call(m_connection, secrets, servicePath, "org.freedesktop.Secret.Service",
                                   "ReadAlias", g_variant_new("(s)", "default"), &why)) {
            const gchar* path = nullptr;
            // The path is borrowed from `alias`, so it is used before `alias` is released.
            g_variant_get(alias, "(&o)", &path);
            GVariant* locked = nullptr;
            if (qstrcmp(path, loginPath) == 0)
                locked = call(m_connection, secrets, loginPath, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), &why);
            else
                why = QStringLiteral("the default collection is %1").arg(QLatin1String(path));
            g_variant_unref(alias);
            if (locked) {
                GVariant* value = nullptr;
                g_variant_get(locked, "(v)", &value);
                const bool isLocked = g_variant_get_boolean(value);
                g_variant_unref(value);
                g_variant_unref(locked);
                // Success when Locked is the opposite of `unlocked`. For example, after lock(),
                // startGnomeKeyring(false) wants Locked true, and true != false returns true.
                if (isLocked != unlocked)
                    return true;
                why = QStringLiteral("its login collection is %1").arg(isLocked ? "locked" : "unlocked");
            }
        }
    } while (!m_keyring.waitForFinished(50) && clock.elapsed() < patience);
    QFile said(log);
    said.open(QIODevice::ReadOnly);
    return fail(QStringLiteral("gnome-keyring-daemon did not come up (%1): %2")
                    .arg(why, QString::fromLocal8Bit(said.readAll()).trimmed()));
}

// The double locks on one order. gnome-keyring is ended with SIGTERM and started again without its
// password.
bool PrivateKeyring::lock() {
    if (m_kind == Kind::listsNothingWhileLocked)
        return order("lock") == "ok" || fail(QStringLiteral("the keyring double did not lock"));
    stop(m_keyring, false);
    // The new daemon cannot take the name before the bus has let the old one go.
    for (int wait = 0; wait < patience / 50; ++wait) {
        GVariant* owned =
            call(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", secrets), nullptr);
        gboolean has = TRUE;
        if (owned) {
            g_variant_get(owned, "(b)", &has);
            g_variant_unref(owned);
        }
        if (!has)
            return startGnomeKeyring(false);
        // g_usleep takes microseconds: 50000 is 50 ms.
        g_usleep(50000);
    }
    return fail(QStringLiteral("the ended gnome-keyring-daemon kept its name on the bus"));
}

bool PrivateKeyring::unlock() {
    if (m_kind == Kind::listsNothingWhileLocked)
        return order("unlock") == "ok" || fail(QStringLiteral("the keyring double did not unlock"));
    QString why;
    GVariant* opened =
        call(m_connection, secrets, servicePath, "org.freedesktop.Secret.Service", "OpenSession",
             g_variant_new("(s@v)", "plain", g_variant_new_variant(g_variant_new_string(""))), &why);
    if (!opened)
        return fail(why);
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    // The session path is borrowed from `opened`, which is released only after the unlock call
    // that uses it.
    g_variant_get(opened, "(v&o)", &output, &session);
    // The secret struct is (session, empty parameters, password bytes, content type). It is a
    // floating reference that the next g_variant_new takes over.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, strlen(password), 1), "text/plain");
    GVariant* done =
        call(m_connection, secrets, servicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
             "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", loginPath, secret), &why);
    g_variant_unref(output);
    g_variant_unref(opened);
    if (!done)
        return fail(why);
    g_variant_unref(done);
    return true;
}

bool PrivateKeyring::setDialogs(Dialogs dialogs) {
    // gnome-keyring's prompter always exits at once, so only `refused` matches it; any other
    // request fails.
    if (m_kind != Kind::listsNothingWhileLocked)
        return dialogs == Dialogs::refused ||
               fail(QStringLiteral("gnome-keyring's dialogs are refused at once"));
    // These strings are the double's own order lines.
    const char* line = dialogs == Dialogs::refused    ? "dialogs refused"
                       : dialogs == Dialogs::leftOpen ? "dialogs open"
                                                      : "dialogs never";
    return order(line) == "ok" ||
           fail(QStringLiteral("the keyring double did not take: ") + QLatin1String(line));
}

int PrivateKeyring::unlockRequests() const {
    if (m_kind == Kind::listsNothingWhileLocked) {
        bool counted = false;
        // An answer that is not a number, such as the empty one after a timeout, gives -1.
        const int requests = order("requests").toInt(&counted);
        return counted ? requests : -1;
    }
    QFile prompts(m_home.filePath(QStringLiteral("prompts")));
    // No prompts file yet means no prompt ever ran.
    if (!prompts.open(QIODevice::ReadOnly))
        return 0;
    return int(prompts.readAll().count('\n'));
}
