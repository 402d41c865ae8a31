// GLib headers use names that Qt defines as macros, so they come first. The keyring's own lists of a tag's
// locked and unlocked items come from libsecret's path-level calls: its item search has been seen to leave
// out an item of a locked collection while other programs changed collections, which would make a tag that
// holds a key look empty.
#define SECRET_API_SUBJECT_TO_CHANGE
#include "DeviceKeySchema_p.h"

#include "SecretServiceKeyStore.h"

#include <QMutexLocker>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace {

using devicekeyschema::keyType;

const SecretSchema* deviceKeySchema() {
    return devicekeyschema::schema();
}

constexpr const char* itemLabel = "Quorvale device key";

// An unlock dialog nobody answers, or a keyring that never says how its prompt ended, must not hold the
// action (and the window's busy overlay) for good.
constexpr auto unlockTimeLimit = std::chrono::minutes(2);

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GHashTableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueDeleter {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct GObjectDeleter {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct StrvDeleter {
    void operator()(gchar** v) const { g_strfreev(v); }
};
struct ShallowListDeleter {
    void operator()(GList* l) const { g_list_free(l); }
};
struct VariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using HashTablePtr = std::unique_ptr<GHashTable, GHashTableDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectDeleter>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectDeleter>;
using StrvPtr = std::unique_ptr<gchar*, StrvDeleter>;
using ShallowListPtr = std::unique_ptr<GList, ShallowListDeleter>;
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;
using CancellablePtr = std::unique_ptr<GCancellable, GObjectDeleter>;

// The attribute table borrows the UTF-8 bytes of the tag, which must outlive it.
HashTablePtr attributesFor(const QByteArray& tagUtf8) {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), gpointer("application-tag"), gpointer(tagUtf8.constData()));
    g_hash_table_insert(table.get(), gpointer("key-type"), gpointer(keyType));
    return table;
}

QString describe(const GError* error) {
    return error ? QString::fromUtf8(error->message) : QStringLiteral("unknown Secret Service error");
}

std::vector<std::string> pathsOf(gchar** paths) {
    std::vector<std::string> list;
    for (gchar** path = paths; path && *path; ++path)
        list.emplace_back(*path);
    return list;
}

// A NULL-terminated array that borrows the texts of `paths`.
std::vector<const gchar*> pathArray(const std::vector<std::string>& paths) {
    std::vector<const gchar*> array;
    for (const std::string& path : paths)
        array.push_back(path.c_str());
    array.push_back(nullptr);
    return array;
}

// Asks the keyring to unlock `paths` (the desktop may show a dialog) and waits for the answer, for a while;
// how many it unlocked. A refused or dismissed unlock is no failure of the service.
gint unlock(SecretService* service, const std::vector<std::string>& paths) {
    const std::vector<const gchar*> array = pathArray(paths);
    const CancellablePtr cancellable(g_cancellable_new());
    std::jthread deadline([&cancellable](std::stop_token answered) {
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any().wait_for(lock, answered, unlockTimeLimit, [] { return false; });
        if (!answered.stop_requested())
            g_cancellable_cancel(cancellable.get());
    });
    GError* rawError = nullptr;
    const gint unlocked = secret_service_unlock_dbus_paths_sync(
        service, const_cast<const gchar**>(array.data()), cancellable.get(), nullptr, &rawError);
    deadline.request_stop();
    const ErrorPtr ignored(rawError);
    return unlocked;
}

// What one call made of the keyring. A failure of the service itself (rather than an item that stayed
// locked) may be a daemon that ended, or one started since that knows nothing of our session: the call is
// then made once more on a fresh connection.
struct Outcome {
    KeyStore::Status status = KeyStore::success;
    QString error;
    bool serviceFailed = false;

    static Outcome failed(const GError* error) { return {KeyStore::notAvailable, describe(error), true}; }
};

// The items under one tag as the keyring lists them, in every collection. The search names the tag and the
// key type but not the schema: a keyring whose collection is locked may show its items under a generic
// schema until it is unlocked.
struct Listing {
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
};

bool listTag(SecretService* service, const QByteArray& tagUtf8, Listing& listing, Outcome& outcome) {
    const HashTablePtr attributes = attributesFor(tagUtf8);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    GError* rawError = nullptr;
    const gboolean listed = secret_service_search_for_dbus_paths_sync(service, nullptr, attributes.get(),
                                                                      nullptr, &unlocked, &locked, &rawError);
    const StrvPtr unlockedPaths(unlocked);
    const StrvPtr lockedPaths(locked);
    const ErrorPtr error(rawError);
    if (!listed || error) {
        outcome = Outcome::failed(error.get());
        return false;
    }
    listing.unlocked = pathsOf(unlocked);
    listing.locked = pathsOf(locked);
    return true;
}

// One property of an object of the service, read afresh: the proxies' own copies only catch up on the
// thread that made them.
VariantPtr property(SecretService* service, const char* path, const char* interface, const char* name,
                    GError** error) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    VariantPtr reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error));
    if (!reply)
        return {};
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
}

// Adds the service's locked collections to `locked`. Some keyrings answer a search with nothing at all while
// a collection is locked, so an empty answer says nothing until every collection is open. A collection
// whose state cannot be read counts as locked.
bool addLockedCollections(SecretService* service, std::vector<std::string>& locked, Outcome& outcome) {
    GError* rawError = nullptr;
    const VariantPtr collections = property(service, g_dbus_proxy_get_object_path(G_DBUS_PROXY(service)),
                                            "org.freedesktop.Secret.Service", "Collections", &rawError);
    const ErrorPtr error(rawError);
    if (!collections || !g_variant_is_of_type(collections.get(), G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
        outcome = Outcome::failed(error.get());
        return false;
    }
    gsize count = 0;
    const std::unique_ptr<const gchar*, decltype(&g_free)> paths(
        g_variant_get_objv(collections.get(), &count), &g_free);
    for (gsize i = 0; i < count; ++i) {
        GError* stateError = nullptr;
        const VariantPtr state =
            property(service, paths.get()[i], "org.freedesktop.Secret.Collection", "Locked", &stateError);
        const ErrorPtr ignored(stateError);
        if (!state || !g_variant_is_of_type(state.get(), G_VARIANT_TYPE_BOOLEAN) ||
            g_variant_get_boolean(state.get()))
            locked.emplace_back(paths.get()[i]);
    }
    return true;
}

// One readable item: its path and secret.
struct Readable {
    std::string path;
    SecureBytes secret;
};

// The secrets of the listed unlocked items. One that gives none (locked again meanwhile, or deleted) goes to
// `unread`.
bool readOpen(SecretService* service, const std::vector<std::string>& unlocked, std::vector<Readable>& items,
              std::vector<std::string>& unread, Outcome& outcome) {
    if (unlocked.empty())
        return true;
    const std::vector<const gchar*> paths = pathArray(unlocked);
    GError* rawError = nullptr;
    const HashTablePtr secrets(secret_service_get_secrets_for_dbus_paths_sync(
        service, const_cast<const gchar**>(paths.data()), nullptr, &rawError));
    const ErrorPtr error(rawError);
    if (error || !secrets) {
        outcome = Outcome::failed(error.get());
        return false;
    }
    for (const std::string& path : unlocked) {
        auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets.get(), path.c_str()));
        if (!value) {
            unread.push_back(path);
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        items.push_back({path, SecureBytes(QByteArrayView(bytes, qsizetype(length)))});
    }
    return true;
}

// Does `act` to the items under the tag that `which` picks (the first only, with `firstOnly`). Only when none
// lies open and something that could hold one is locked does it ask, once, to unlock that, and look again:
// a key that lies open never brings up a dialog for another program's collection.
Outcome eachPicked(SecretService* service, const QByteArray& tagUtf8, const KeyStore::Match& which,
                   KeyStore::Unlocking unlocking, bool firstOnly,
                   const std::function<bool(const Readable& item, GError** error)>& act) {
    for (int round = 0;; ++round) {
        Outcome outcome;
        Listing listing;
        std::vector<Readable> items;
        if (!listTag(service, tagUtf8, listing, outcome) ||
            !readOpen(service, listing.unlocked, items, listing.locked, outcome))
            return outcome;
        bool picked = false;
        for (const Readable& item : items) {
            if (!which(item.secret))
                continue;
            picked = true;
            GError* rawError = nullptr;
            const bool done = act(item, &rawError);
            const ErrorPtr problem(rawError);
            if (problem || !done)
                return Outcome{KeyStore::failure, describe(problem.get()), false};
            if (firstOnly)
                break;
        }
        if (picked)
            return outcome;
        if (!addLockedCollections(service, listing.locked, outcome))
            return outcome;
        if (listing.locked.empty())
            return Outcome{KeyStore::itemNotFound, {}, false};
        const Outcome stillLocked{
            KeyStore::notAvailable,
            QStringLiteral("the keyring is locked where the key may lie, and it was not unlocked"), false};
        if (round > 0 || unlocking == KeyStore::Unlocking::dontAsk)
            return stillLocked;
        // Nothing unlocked, nothing is looked at again: some keyrings bring up a dialog of their own on every
        // search of a locked collection.
        if (unlock(service, listing.locked) <= 0)
            return stillLocked;
    }
}

ServicePtr connectToService(Outcome& outcome) {
    GError* rawError = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError));
    const ErrorPtr problem(rawError);
    if (problem || !service) {
        outcome = Outcome::failed(problem.get());
        return {};
    }
    return service;
}

// Runs `call` on the shared connection, and once more on a fresh one when the service itself failed.
Outcome onService(const std::function<Outcome(SecretService*)>& call) {
    Outcome outcome;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            secret_service_disconnect();
        ServicePtr service = connectToService(outcome);
        if (service)
            outcome = call(service.get());
        if (!outcome.serviceFailed)
            break;
    }
    return outcome;
}

} // namespace

KeyStore::Status SecretServiceKeyStore::find(const QString& tag, const Match& which, Unlocking unlocking) {
    const QByteArray tagUtf8 = tag.toUtf8();
    const Outcome outcome = onService([&](SecretService* service) {
        return eachPicked(service, tagUtf8, which, unlocking, true,
                          [](const Readable&, GError**) { return true; });
    });
    return answer(outcome.status, outcome.error);
}

KeyStore::Status SecretServiceKeyStore::add(const QString& tag, const SecureBytes& privateKeyDer) {
    const QByteArray tagUtf8 = tag.toUtf8();
    const Outcome outcome = onService([&](SecretService* service) {
        GError* rawError = nullptr;
        CollectionPtr collection(secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &rawError));
        if (rawError) {
            const ErrorPtr problem(rawError);
            return Outcome::failed(problem.get());
        }
        if (!collection) {
            // The first key where the keyring has no default collection yet: it asks for the new one's
            // password.
            collection.reset(
                secret_collection_create_sync(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                              SECRET_COLLECTION_CREATE_NONE, nullptr, &rawError));
            const ErrorPtr problem(rawError);
            if (problem || !collection)
                return Outcome{notAvailable, describe(problem.get()), false};
        }
        if (secret_collection_get_locked(collection.get()) &&
            unlock(service, {g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()))}) <= 0)
            return Outcome{notAvailable, QStringLiteral("the keyring stayed locked"), false};
        const HashTablePtr attributes = attributesFor(tagUtf8);
        const ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(privateKeyDer.data()),
                                              gssize(privateKeyDer.size()), "application/octet-stream"));
        // Never the keyring's "replace": whatever lies under the tag stays as it is.
        const ItemPtr item(secret_item_create_sync(collection.get(), deviceKeySchema(), attributes.get(),
                                                   itemLabel, value.get(), SECRET_ITEM_CREATE_NONE, nullptr,
                                                   &rawError));
        // Asked to file it, the keyring may have done so whatever it answered.
        const ErrorPtr problem(rawError);
        if (problem || !item)
            return Outcome{failure, describe(problem.get()), false};
        return Outcome{};
    });
    return answer(outcome.status, outcome.error);
}

KeyStore::Status SecretServiceKeyStore::remove(const QString& tag, const Match& which, Unlocking unlocking) {
    const QByteArray tagUtf8 = tag.toUtf8();
    const Outcome outcome = onService([&](SecretService* service) {
        return eachPicked(service, tagUtf8, which, unlocking, false,
                          [&](const Readable& item, GError** error) {
                              return secret_service_delete_item_dbus_path_sync(service, item.path.c_str(),
                                                                               nullptr, error) != FALSE;
                          });
    });
    return answer(outcome.status, outcome.error);
}

QString SecretServiceKeyStore::lastError() const {
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

KeyStore::Status SecretServiceKeyStore::answer(Status status, const QString& error) {
    if (status == notAvailable || status == failure)
        setLastError(error);
    return status;
}

void SecretServiceKeyStore::setLastError(const QString& error) {
    QMutexLocker lock(&m_mutex);
    m_lastError = error;
}

bool SecretServiceKeyStore::isAvailable() {
    // Connecting alone succeeds without a daemon behind the name; a real lookup tells.
    const HashTablePtr attributes = attributesFor(QByteArrayLiteral("quorvale-availability-probe"));
    GError* rawError = nullptr;
    const ValuePtr value(
        secret_password_lookupv_binary_sync(deviceKeySchema(), attributes.get(), nullptr, &rawError));
    const ErrorPtr error(rawError);
    return !error;
}

SecretServiceKeyStore::Reachability SecretServiceKeyStore::reachability() {
    // Asking for the default collection is a real call to the service (connecting alone is not), and it
    // opens no encrypted session, which a start-up can do without.
    GError* rawError = nullptr;
    const ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &rawError));
    if (rawError || !service) {
        const ErrorPtr error(rawError);
        return Reachability::noService;
    }
    const CollectionPtr collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &rawError));
    if (rawError) {
        const ErrorPtr error(rawError);
        return Reachability::noService;
    }
    // Without a default collection the first stored key creates one.
    if (!collection || !secret_collection_get_locked(collection.get()))
        return Reachability::reachable;
    const ShallowListPtr objects(g_list_append(nullptr, collection.get()));
    const gint unlocked =
        secret_service_unlock_sync(service.get(), objects.get(), nullptr, nullptr, &rawError);
    const ErrorPtr error(rawError);
    // The collection object's own locked flag may only catch up later; the count is what the service said.
    return !error && unlocked > 0 ? Reachability::reachable : Reachability::locked;
}
