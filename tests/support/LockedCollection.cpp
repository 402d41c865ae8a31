// GLib headers use names that Qt defines as macros, so they come first.
#include <gio/gio.h>

#include "LockedCollection.h"

#include <QDir>
#include <QUuid>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The Secret Service's bus name and object path: every call goes to this name, and the
// service-wide methods go to this path.
constexpr const char* service = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
// The collection's master password, used both when it is made and at each unlock, so both uses
// share this one value.
constexpr const char* password = "quorvale-second-collection";

// m_connection is held as void* so that the header needs no GLib; this turns it back into the
// connection.
GDBusConnection* connectionOf(void* connection) {
    return static_cast<GDBusConnection*>(connection);
}

// A secret in the "plain" session's form: (session, parameters, value, content type).
GVariant* plainSecret(const QString& session, const QByteArray& value) {
    // The parameters are empty because the plain session takes none. The inner arrays are floating
    // and are consumed by g_variant_new, and the result is floating too, so the call that wraps it
    // takes it over.
    return g_variant_new(
        "(o@ay@ays)", session.toUtf8().constData(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.constData(), gsize(value.size()), 1),
        "application/octet-stream");
}

} // namespace

// Blocks for up to 30 seconds, and consumes `parameters` when they are floating. On failure it
// stores the method name and message in m_error and returns false. On success it hands the reply
// to the caller, who must unref it, or drops the reply when `reply` is null.
bool LockedCollection::call(const char* path, const char* interface, const char* method, void* parameters,
                            void** reply) {
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(connectionOf(m_connection), service, path, interface,
                                                   method, static_cast<GVariant*>(parameters), nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (!result) {
        // GLib may fail without filling in `error`, hence the fallback text.
        m_error = QStringLiteral("%1: %2").arg(QLatin1String(method),
                                               QString::fromUtf8(error ? error->message : "no reply"));
        if (error)
            g_error_free(error);
        return false;
    }
    if (reply)
        *reply = result;
    else
        g_variant_unref(result);
    return true;
}

// Steps run in order: take the turn, connect, open a plain session, create the collection. Any
// early return leaves m_path empty, so the other methods then return false and the destructor
// deletes nothing.
LockedCollection::LockedCollection(const QString& busAddress) {
    // One locked test collection on a keyring at a time: the keyring daemon mishandles unlocks dismissed in
    // two programs at once (it has been seen to hang them both, and to lose a locked item from its searches),
    // so tests that run side by side on one keyring wait for each other here.
    const QByteArray lockPath = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath()))
                                    .filePath("quorvale-locked-collection.lock")
                                    .toLocal8Bit();
    // flock waits until another holder closes its descriptor, and the turn is kept until the
    // destructor closes it. O_CLOEXEC keeps child processes from inheriting the descriptor and
    // holding the turn.
    m_turn = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_turn < 0 || ::flock(m_turn, LOCK_EX) != 0) {
        m_error = QStringLiteral("cannot take the turn for a locked collection at ") +
                  QString::fromLocal8Bit(lockPath);
        return;
    }
    GError* error = nullptr;
    // An empty address means the session bus. Any other address gets a private connection, which
    // must authenticate and register as a bus client before it can reach the named service.
    m_connection = busAddress.isEmpty()
                       ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                       : g_dbus_connection_new_for_address_sync(
                             busAddress.toUtf8().constData(),
                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                             nullptr, nullptr, &error);
    if (!m_connection) {
        m_error = QString::fromUtf8(error ? error->message : "no session bus");
        if (error)
            g_error_free(error);
        return;
    }
    void* reply = nullptr;
    // The plain algorithm's output is unused; only the session path is kept, since every secret
    // sent must name it.
    if (!call(servicePath, "org.freedesktop.Secret.Service", "OpenSession",
              g_variant_new("(s@v)", "plain", g_variant_new_variant(g_variant_new_string(""))), &reply))
        return;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    // "&o" borrows the string from the reply, so it is copied into m_session before the reply is
    // released.
    g_variant_get(static_cast<GVariant*>(reply), "(v&o)", &output, &session);
    m_session = QString::fromUtf8(session);
    g_variant_unref(output);
    g_variant_unref(static_cast<GVariant*>(reply));

    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // A random label keeps collections from parallel or earlier runs apart.
    const QByteArray label = QStringLiteral("Quorvale test %1").arg(QUuid::createUuid().toString()).toUtf8();
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(label.constData()));
    // Creating the collection with the password directly avoids any prompt. The path read next is
    // again borrowed from the reply.
    if (!call(servicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
              "CreateWithMasterPassword",
              g_variant_new("(a{sv}@(oayays))", &properties, plainSecret(m_session, password)), &reply))
        return;
    const gchar* path = nullptr;
    g_variant_get(static_cast<GVariant*>(reply), "(&o)", &path);
    m_path = QString::fromUtf8(path);
    g_variant_unref(static_cast<GVariant*>(reply));
}

LockedCollection::~LockedCollection() {
    if (!m_path.isEmpty()) {
        // Both results are ignored, and a failure here overwrites m_error.
        unlock();
        call(m_path.toUtf8().constData(), "org.freedesktop.Secret.Collection", "Delete", nullptr, nullptr);
    }
    // The collection is deleted while the connection is still open. The turn is released last, so
    // a waiting test starts only after the deletion.
    if (m_connection)
        g_object_unref(connectionOf(m_connection));
    if (m_turn >= 0)
        ::close(m_turn);
}

// Files the item with the tag, key-type and schema attributes. FALSE asks for no replacement, so
// filing the same tag twice makes two items.
bool LockedCollection::file(const QString& tag, const QByteArray& secret) {
    if (m_path.isEmpty())
        return false;
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    const QByteArray tagUtf8 = tag.toUtf8();
    g_variant_builder_add(&attributes, "{ss}", "application-tag", tagUtf8.constData());
    g_variant_builder_add(&attributes, "{ss}", "key-type", "rsa");
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "com.quorvale.DeviceKey");
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string("Quorvale device key"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          g_variant_builder_end(&attributes));
    return call(m_path.toUtf8().constData(), "org.freedesktop.Secret.Collection", "CreateItem",
                g_variant_new("(a{sv}@(oayays)b)", &properties, plainSecret(m_session, secret), FALSE),
                nullptr);
}

bool LockedCollection::lock() {
    if (m_path.isEmpty())
        return false;
    const QByteArray path = m_path.toUtf8();
    // "^ao" needs a null-terminated array of C strings; `path` must outlive the call.
    const gchar* objects[] = {path.constData(), nullptr};
    return call(servicePath, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", objects),
                nullptr);
}

bool LockedCollection::unlock() {
    if (m_path.isEmpty())
        return false;
    return call(servicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                "UnlockWithMasterPassword",
                g_variant_new("(o@(oayays))", m_path.toUtf8().constData(), plainSecret(m_session, password)),
                nullptr);
}
