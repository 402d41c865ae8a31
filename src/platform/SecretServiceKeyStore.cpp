// GLib headers use names that Qt defines as macros, so they come first. Every call on the keyring is made
// here on D-Bus, asynchronously and under a deadline of ours: libsecret's own calls wait on a prompt until
// the keyring says how it ended, which a keyring may never do, and on anything else for D-Bus's timeout,
// which a keyring's own dialog outlasts. libsecret keeps the encrypted session and its codec.
#define SECRET_API_SUBJECT_TO_CHANGE
#include "DeviceKeySchema_p.h"

#include "SecretServiceKeyStore.h"

#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* serviceName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* collectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* itemInterface = "org.freedesktop.Secret.Item";
constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* noObject = "/";

constexpr const char* itemLabel = "Quorvale device key";

// An unlock dialog nobody answers, or a keyring that never says how its prompt ended, must not hold the
// action (and the window's busy overlay) for good.
constexpr std::chrono::milliseconds defaultUnlockTimeLimit = std::chrono::minutes(2);
// At the limit the keyring is told to dismiss its dialog; one that does so says it within this.
constexpr std::chrono::milliseconds dismissalGrace = std::chrono::seconds(2);

std::atomic<std::chrono::milliseconds::rep> unlockTimeLimit{defaultUnlockTimeLimit.count()};

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct SecretValueDeleter {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct GObjectDeleter {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct VariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct MainContextDeleter {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectDeleter>;
using CancellablePtr = std::unique_ptr<GCancellable, GObjectDeleter>;
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;
using ContextPtr = std::unique_ptr<GMainContext, MainContextDeleter>;

QString describe(const GError* error) {
    return error ? QString::fromUtf8(error->message) : QStringLiteral("unknown Secret Service error");
}

class Operation;

// The operations under way, so that the end of the program can end their waits; after that no new one
// waits at all.
struct Waits {
    std::mutex mutex;
    bool stopped = false;
    std::set<Operation*> running;
};

Waits& waits() {
    // Never destroyed: pool threads may still end their operations while the process exits.
    static Waits* const all = new Waits;
    return *all;
}

// One use of the keyring, from its start to its answer. Its D-Bus calls run on a main context of its own,
// this thread's default meanwhile, and are given up at its deadline (the unlock time limit from its start),
// or at once when the program stops waiting. A prompt still open then is dismissed, and given a short grace
// to say so. Nothing it started outlives it: its end cancels what is still out and runs every callback.
class Operation {
public:
    Operation()
        : m_context(g_main_context_new())
        , m_cancellable(g_cancellable_new())
        , m_grace(g_cancellable_new())
        , m_deadline(Clock::now() + std::chrono::milliseconds(unlockTimeLimit.load())) {
        g_main_context_push_thread_default(m_context.get());
        {
            const std::lock_guard lock(waits().mutex);
            if (waits().stopped)
                stop();
            else
                waits().running.insert(this);
        }
        m_alarm = std::jthread([this](std::stop_token ended) {
            std::mutex mutex;
            std::unique_lock lock(mutex);
            std::condition_variable_any alarm;
            alarm.wait_until(lock, ended, m_deadline, [] { return false; });
            if (ended.stop_requested())
                return;
            ring(m_cancellable.get());
            alarm.wait_until(lock, ended, m_deadline + dismissalGrace, [] { return false; });
            if (!ended.stop_requested())
                ring(m_grace.get());
        });
    }

    ~Operation() {
        {
            const std::lock_guard lock(waits().mutex);
            waits().running.erase(this);
        }
        m_alarm.request_stop();
        m_alarm.join();
        g_cancellable_cancel(m_cancellable.get());
        g_cancellable_cancel(m_grace.get());
        while (m_pending > 0)
            g_main_context_iteration(m_context.get(), TRUE);
        g_main_context_pop_thread_default(m_context.get());
    }

    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Called with the waits' mutex held.
    void stop() {
        ring(m_cancellable.get());
        ring(m_grace.get());
    }

    // The deadline has passed, or the program stopped waiting.
    bool gaveUp() const { return g_cancellable_is_cancelled(m_cancellable.get()); }

    GDBusConnection* bus(GError** error) {
        if (!m_bus)
            m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, m_cancellable.get(), error));
        return m_bus.get();
    }

    // The encrypted session for secrets, opened once per connection to the service.
    ServicePtr secretService(GError** error) {
        // Made outside this operation's context: the shared service's proxy keeps the context it was made
        // on.
        g_main_context_pop_thread_default(m_context.get());
        ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, m_cancellable.get(), error));
        g_main_context_push_thread_default(m_context.get());
        return service;
    }

    // One call: the object, its method, the parameters (floating, taken) and the reply's type.
    struct Request {
        std::string path;
        const char* interface;
        const char* method;
        GVariant* parameters;
        const GVariantType* replyType;
    };

    // The reply of the keyring's object at `path`; null, with `error`, when it failed or did not come in
    // time.
    VariantPtr call(const char* path, const char* interface, const char* method, GVariant* parameters,
                    const GVariantType* replyType, ErrorPtr& error) {
        return call({path, interface, method, parameters, replyType}, error);
    }
    VariantPtr call(Request request, ErrorPtr& error) {
        std::optional<std::vector<VariantPtr>> replies = callEach({std::move(request)}, error);
        return replies ? std::move(replies->front()) : VariantPtr();
    }

    // Calls that do not depend on each other, all sent at once, so that the batch waits for one answer's
    // time rather than for each in turn; their replies in order, or nothing, with `error`, when any failed or
    // did not come in time.
    std::optional<std::vector<VariantPtr>> callEach(const std::vector<Request>& requests, ErrorPtr& error) {
        GError* rawError = nullptr;
        if (!bus(&rawError)) {
            for (const Request& request : requests) {
                if (request.parameters)
                    g_variant_unref(g_variant_ref_sink(request.parameters));
            }
            error.reset(rawError);
            return std::nullopt;
        }
        std::vector<std::shared_ptr<Reply>> replies;
        for (const Request& request : requests)
            replies.push_back(start(request.path.c_str(), request.interface, request.method,
                                    request.parameters, request.replyType, m_cancellable.get()));
        const auto allDone = [&replies] {
            return std::all_of(replies.begin(), replies.end(), [](const auto& reply) { return reply->done; });
        };
        waitUntil(allDone, m_cancellable.get());
        std::vector<VariantPtr> values;
        for (const std::shared_ptr<Reply>& reply : replies) {
            if (!reply->done) {
                error.reset(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                                                "the keyring did not answer in time"));
                return std::nullopt;
            }
            if (!reply->value) {
                error = std::move(reply->error);
                return std::nullopt;
            }
            values.push_back(std::move(reply->value));
        }
        return values;
    }

    // Shows the prompt at `path` and waits for how it ends: its result when it completed, nothing when it
    // was dismissed or did not end in time.
    std::optional<VariantPtr> prompt(const std::string& path) {
        auto completion = std::make_shared<Completion>();
        ++m_pending;
        const guint subscription = g_dbus_connection_signal_subscribe(
            m_bus.get(), nullptr, promptInterface, "Completed", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &Operation::completed, new Pending<Completion>{this, completion},
            &Operation::unsubscribed);
        // No window of ours to attach the dialog to.
        const std::shared_ptr<Reply> shown = start(path.c_str(), promptInterface, "Prompt",
                                                   g_variant_new("(s)", ""), nullptr, m_cancellable.get());
        waitUntil([&] { return completion->done || (shown->done && shown->error); }, m_cancellable.get());
        if (!completion->done && !(shown->done && shown->error) && !stopped()) {
            start(path.c_str(), promptInterface, "Dismiss", nullptr, nullptr, m_grace.get());
            waitUntil([&] { return completion->done; }, m_grace.get());
        }
        g_dbus_connection_signal_unsubscribe(m_bus.get(), subscription);
        if (!completion->done || completion->dismissed)
            return std::nullopt;
        return std::move(completion->result);
    }

private:
    struct Reply {
        bool done = false;
        VariantPtr value;
        ErrorPtr error;
    };
    struct Completion {
        bool done = false;
        bool dismissed = true;
        VariantPtr result;
    };
    template <typename State> struct Pending {
        Operation* operation;
        std::shared_ptr<State> state;
    };

    void ring(GCancellable* cancellable) {
        g_cancellable_cancel(cancellable);
        g_main_context_wakeup(m_context.get());
    }

    bool stopped() const {
        const std::lock_guard lock(waits().mutex);
        return waits().stopped;
    }

    std::shared_ptr<Reply> start(const char* path, const char* interface, const char* method,
                                 GVariant* parameters, const GVariantType* replyType,
                                 GCancellable* cancellable) {
        auto reply = std::make_shared<Reply>();
        ++m_pending;
        // No D-Bus timeout: a keyring's own dialog may hold its answer, and the deadline bounds the wait.
        g_dbus_connection_call(m_bus.get(), serviceName, path, interface, method, parameters, replyType,
                               G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancellable, &Operation::replied,
                               new Pending<Reply>{this, reply});
        return reply;
    }

    static void replied(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Pending<Reply>> pending(static_cast<Pending<Reply>*>(data));
        GError* error = nullptr;
        pending->state->value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        pending->state->error.reset(error);
        pending->state->done = true;
        --pending->operation->m_pending;
    }

    static void completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        Completion& completion = *static_cast<Pending<Completion>*>(data)->state;
        if (completion.done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
            return;
        gboolean dismissed = TRUE;
        GVariant* result = nullptr;
        g_variant_get(parameters, "(bv)", &dismissed, &result);
        completion.done = true;
        completion.dismissed = dismissed;
        completion.result.reset(result);
    }

    static void unsubscribed(gpointer data) {
        const std::unique_ptr<Pending<Completion>> pending(static_cast<Pending<Completion>*>(data));
        --pending->operation->m_pending;
    }

    template <typename Done> void waitUntil(const Done& done, GCancellable* until) {
        while (!done() && !g_cancellable_is_cancelled(until))
            g_main_context_iteration(m_context.get(), TRUE);
    }

    const ContextPtr m_context;
    const CancellablePtr m_cancellable;
    const CancellablePtr m_grace;
    const Clock::time_point m_deadline;
    ConnectionPtr m_bus;
    int m_pending = 0;
    std::jthread m_alarm;
};

// What one use of the keyring made of it. A failure of the service itself (rather than something that stayed
// locked or did not answer in time) may be a daemon that ended, or one started since that knows nothing of
// our session: the use is then made once more on a fresh connection.
struct Outcome {
    KeyStore::Status status = KeyStore::success;
    QString error;
    bool serviceFailed = false;

    static Outcome failed(const Operation& operation, const GError* error) {
        if (operation.gaveUp())
            return {KeyStore::notAvailable, QStringLiteral("the keyring did not answer in time"), false};
        return {KeyStore::notAvailable, describe(error), true};
    }
};

const Outcome stillLocked{
    KeyStore::notAvailable,
    QStringLiteral("the keyring is locked where the key may lie, and it was not unlocked"), false};

// The tag and the key type, not the schema: a keyring whose collection is locked may show its items under a
// generic schema until it is unlocked.
GVariant* searchAttributes(const QByteArray& tagUtf8) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&builder, "{ss}", "application-tag", tagUtf8.constData());
    g_variant_builder_add(&builder, "{ss}", "key-type", devicekeyschema::keyType);
    return g_variant_builder_end(&builder);
}

std::vector<std::string> pathsIn(GVariant* list) {
    std::vector<std::string> paths;
    GVariantIter iter;
    const gchar* path = nullptr;
    g_variant_iter_init(&iter, list);
    while (g_variant_iter_next(&iter, "&o", &path))
        paths.emplace_back(path);
    return paths;
}

GVariant* pathList(const std::vector<std::string>& paths) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
    for (const std::string& path : paths)
        g_variant_builder_add(&builder, "o", path.c_str());
    return g_variant_builder_end(&builder);
}

Operation::Request propertyRequest(const std::string& path, const char* interface, const char* name) {
    return {path, propertiesInterface, "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)")};
}

// The value inside a property's reply.
VariantPtr propertyValue(const VariantPtr& reply) {
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
}

// Read without a dialog. A state that cannot be read counts as locked.
bool isOpen(const VariantPtr& lockedReply) {
    const VariantPtr locked = lockedReply ? propertyValue(lockedReply) : VariantPtr();
    return locked && g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN) &&
           !g_variant_get_boolean(locked.get());
}

Operation::Request defaultAliasRequest() {
    return {servicePath, serviceInterface, "ReadAlias", g_variant_new("(s)", "default"),
            G_VARIANT_TYPE("(o)")};
}

// The collection a ReadAlias reply names; empty when there is none.
std::string aliasedCollection(const VariantPtr& reply) {
    const gchar* named = nullptr;
    g_variant_get(reply.get(), "(&o)", &named);
    return std::string(named) == noObject ? std::string() : std::string(named);
}

// The collection under the "default" alias, where keys are filed; empty when there is none.
bool defaultCollection(Operation& operation, std::string& path, Outcome& outcome) {
    ErrorPtr error;
    const VariantPtr alias = operation.call(defaultAliasRequest(), error);
    if (!alias) {
        outcome = Outcome::failed(operation, error.get());
        return false;
    }
    path = aliasedCollection(alias);
    return true;
}

// Asks the keyring to unlock `paths` (the desktop shows a dialog) and waits for the answer, within the
// operation's limit; what it unlocked. A refused, dismissed or unanswered unlock is no failure of the
// service.
std::vector<std::string> unlock(Operation& operation, const std::vector<std::string>& paths) {
    ErrorPtr error;
    const VariantPtr reply =
        operation.call(servicePath, serviceInterface, "Unlock", g_variant_new("(@ao)", pathList(paths)),
                       G_VARIANT_TYPE("(aoo)"), error);
    if (!reply)
        return {};
    GVariant* unlockedAtOnce = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(@ao&o)", &unlockedAtOnce, &prompt);
    const VariantPtr atOnce(unlockedAtOnce);
    std::vector<std::string> unlocked = pathsIn(atOnce.get());
    if (std::string(prompt) == noObject)
        return unlocked;
    const std::optional<VariantPtr> answer = operation.prompt(prompt);
    if (answer && g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("ao"))) {
        for (std::string& path : pathsIn(answer->get()))
            unlocked.push_back(std::move(path));
    }
    return unlocked;
}

// Whether `collection` is open, or opened when asked (the desktop shows a dialog).
bool openedIfAsked(Operation& operation, const std::string& collection) {
    ErrorPtr ignored;
    if (isOpen(operation.call(propertyRequest(collection, collectionInterface, "Locked"), ignored)))
        return true;
    const std::vector<std::string> unlocked = unlock(operation, {collection});
    return std::find(unlocked.begin(), unlocked.end(), collection) != unlocked.end();
}

// The service's collections, each open or locked, and the default one.
struct Collections {
    std::vector<std::string> open;
    std::vector<std::string> locked;
    std::string defaultPath;

    bool isLocked(const std::string& path) const {
        return std::find(locked.begin(), locked.end(), path) != locked.end();
    }
    void opened(const std::vector<std::string>& unlocked) {
        for (const std::string& path : unlocked) {
            if (!isLocked(path))
                continue;
            std::erase(locked, path);
            open.push_back(path);
        }
    }
};

// The collections and which of them are locked, read without a dialog. A state that cannot be read counts as
// locked.
bool readCollections(Operation& operation, Collections& collections, Outcome& outcome) {
    ErrorPtr error;
    std::optional<std::vector<VariantPtr>> replies = operation.callEach(
        {propertyRequest(servicePath, serviceInterface, "Collections"), defaultAliasRequest()}, error);
    if (!replies) {
        outcome = Outcome::failed(operation, error.get());
        return false;
    }
    const VariantPtr all = propertyValue((*replies)[0]);
    collections.defaultPath = aliasedCollection((*replies)[1]);
    if (!g_variant_is_of_type(all.get(), G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
        outcome = Outcome::failed(operation, nullptr);
        return false;
    }
    const std::vector<std::string> paths = pathsIn(all.get());
    std::vector<Operation::Request> states;
    for (const std::string& path : paths)
        states.push_back(propertyRequest(path, collectionInterface, "Locked"));
    ErrorPtr ignored;
    const std::optional<std::vector<VariantPtr>> locked = operation.callEach(states, ignored);
    if (!locked && operation.gaveUp()) {
        outcome = Outcome::failed(operation, ignored.get());
        return false;
    }
    for (size_t i = 0; i < paths.size(); ++i)
        (locked && isOpen((*locked)[i]) ? collections.open : collections.locked).push_back(paths[i]);
    return true;
}

// The items under the tag in `collections`. A collection's own search brings up no dialog: for an open one
// it lists what is there; for a locked one some keyrings list its items and others nothing at all. The items
// each collection listed are in `found`, in the collections' order.
bool searchIn(Operation& operation, const std::vector<std::string>& collections, const QByteArray& tagUtf8,
              std::vector<std::vector<std::string>>& found, Outcome& outcome) {
    std::vector<Operation::Request> searches;
    for (const std::string& collection : collections)
        searches.push_back({collection, collectionInterface, "SearchItems",
                            g_variant_new("(@a{ss})", searchAttributes(tagUtf8)), G_VARIANT_TYPE("(ao)")});
    ErrorPtr error;
    const std::optional<std::vector<VariantPtr>> replies = operation.callEach(searches, error);
    if (!replies) {
        outcome = Outcome::failed(operation, error.get());
        return false;
    }
    for (const VariantPtr& reply : *replies) {
        GVariant* list = nullptr;
        g_variant_get(reply.get(), "(@ao)", &list);
        const VariantPtr paths(list);
        found.push_back(pathsIn(paths.get()));
    }
    return true;
}

// One readable item: its path and secret.
struct Readable {
    std::string path;
    SecureBytes secret;
};

// The secrets of `paths`. Whether one gave none (locked again meanwhile, or deleted) is kept in `unread`.
bool readSecrets(Operation& operation, const std::vector<std::string>& paths, std::vector<Readable>& items,
                 bool& unread, Outcome& outcome) {
    if (paths.empty())
        return true;
    GError* rawError = nullptr;
    const ServicePtr service = operation.secretService(&rawError);
    const ErrorPtr serviceError(rawError);
    if (!service) {
        outcome = Outcome::failed(operation, serviceError.get());
        return false;
    }
    ErrorPtr error;
    const VariantPtr reply = operation.call(
        servicePath, serviceInterface, "GetSecrets",
        g_variant_new("(@ao@o)", pathList(paths),
                      g_variant_new_object_path(secret_service_get_session_dbus_path(service.get()))),
        G_VARIANT_TYPE("(a{o(oayays)})"), error);
    if (!reply) {
        outcome = Outcome::failed(operation, error.get());
        return false;
    }
    GVariant* secrets = nullptr;
    g_variant_get(reply.get(), "(@a{o(oayays)})", &secrets);
    const VariantPtr all(secrets);
    for (const std::string& path : paths) {
        const VariantPtr encoded(g_variant_lookup_value(all.get(), path.c_str(), G_VARIANT_TYPE("(oayays)")));
        const ValuePtr value(encoded ? secret_service_decode_dbus_secret(service.get(), encoded.get())
                                     : nullptr);
        if (!value) {
            unread = true;
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        items.push_back({path, SecureBytes(QByteArrayView(bytes, qsizetype(length)))});
    }
    return true;
}

// Runs the prompt a call answered with, if any: whether the call is done.
bool prompted(Operation& operation, const gchar* prompt) {
    return std::string(prompt) == noObject || operation.prompt(prompt).has_value();
}

bool deleteItem(Operation& operation, const std::string& path, Outcome& outcome) {
    ErrorPtr error;
    const VariantPtr reply =
        operation.call(path.c_str(), itemInterface, "Delete", nullptr, G_VARIANT_TYPE("(o)"), error);
    const gchar* prompt = nullptr;
    if (reply)
        g_variant_get(reply.get(), "(&o)", &prompt);
    if (!reply || !prompted(operation, prompt)) {
        outcome = Outcome{KeyStore::failure, describe(error.get()), false};
        return false;
    }
    return true;
}

using Act = std::function<bool(Operation& operation, const Readable& item, Outcome& outcome)>;

// Does `act` to the items under the tag in `collections` that `which` picks (the first only, with
// `firstOnly`); whether it picked one.
bool pickIn(Operation& operation, const std::vector<std::string>& collections, const QByteArray& tagUtf8,
            const KeyStore::Match& which, bool firstOnly, const Act& act, bool& unread, Outcome& outcome) {
    std::vector<std::vector<std::string>> listed;
    if (!searchIn(operation, collections, tagUtf8, listed, outcome))
        return false;
    std::vector<std::string> found;
    for (std::vector<std::string>& paths : listed)
        found.insert(found.end(), paths.begin(), paths.end());
    std::vector<Readable> items;
    if (!readSecrets(operation, found, items, unread, outcome))
        return false;
    bool picked = false;
    for (const Readable& item : items) {
        if (!which(item.secret))
            continue;
        picked = true;
        if (!act(operation, item, outcome))
            return true;
        if (firstOnly)
            break;
    }
    return picked;
}

// Does `act` to the items under the tag that `which` picks. One dialog at most: a locked default collection
// (where the keys are filed) is asked to unlock before anything is searched; otherwise, when none of the
// open collections holds a picked item, the locked ones whose own listing shows an item under the tag. A
// collection that stays locked makes the answer "not available", never "none": some keyrings list nothing
// of a locked collection.
Outcome eachPicked(Operation& operation, const QByteArray& tagUtf8, const KeyStore::Match& which,
                   KeyStore::Unlocking unlocking, bool firstOnly, const Act& act) {
    Outcome outcome;
    Collections collections;
    if (!readCollections(operation, collections, outcome))
        return outcome;
    bool asked = unlocking == KeyStore::Unlocking::dontAsk;
    if (!asked && collections.isLocked(collections.defaultPath)) {
        asked = true;
        collections.opened(unlock(operation, {collections.defaultPath}));
    }
    bool unread = false;
    const std::vector<std::string> open = collections.open;
    const bool picked = pickIn(operation, open, tagUtf8, which, firstOnly, act, unread, outcome);
    if (picked || outcome.status != KeyStore::success)
        return outcome;
    if (!asked && !operation.gaveUp()) {
        std::vector<std::vector<std::string>> found;
        if (!searchIn(operation, collections.locked, tagUtf8, found, outcome))
            return outcome;
        std::vector<std::string> listing;
        for (size_t i = 0; i < found.size(); ++i) {
            if (!found[i].empty())
                listing.push_back(collections.locked[i]);
        }
        if (!listing.empty()) {
            const std::vector<std::string> unlocked = unlock(operation, listing);
            collections.opened(unlocked);
            std::vector<std::string> nowOpen;
            for (const std::string& collection : listing) {
                if (!collections.isLocked(collection))
                    nowOpen.push_back(collection);
            }
            if (pickIn(operation, nowOpen, tagUtf8, which, firstOnly, act, unread, outcome) ||
                outcome.status != KeyStore::success)
                return outcome;
        }
    }
    if (!collections.locked.empty() || unread)
        return stillLocked;
    // A collection locked since it was read open has listed nothing: "none" only while all are still open.
    Collections now;
    if (!readCollections(operation, now, outcome))
        return outcome;
    if (!now.locked.empty())
        return stillLocked;
    return Outcome{KeyStore::itemNotFound, {}, false};
}

// Runs `use` on the keyring, and once more on a fresh connection when the service itself failed, within one
// time limit.
Outcome onService(const std::function<Outcome(Operation&)>& use) {
    Operation operation;
    Outcome outcome;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            secret_service_disconnect();
        outcome = use(operation);
        if (!outcome.serviceFailed || operation.gaveUp())
            break;
    }
    return outcome;
}

// The default collection, made when there is none yet: the keyring then asks for its password.
bool collectionToFileIn(Operation& operation, std::string& path, Outcome& outcome) {
    if (!defaultCollection(operation, path, outcome))
        return false;
    if (!path.empty())
        return true;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Default keyring"));
    ErrorPtr error;
    const VariantPtr reply =
        operation.call(servicePath, serviceInterface, "CreateCollection",
                       g_variant_new("(a{sv}s)", &properties, "default"), G_VARIANT_TYPE("(oo)"), error);
    if (!reply) {
        outcome = Outcome{KeyStore::notAvailable, describe(error.get()), false};
        return false;
    }
    const gchar* made = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(&o&o)", &made, &prompt);
    path = made;
    if (std::string(prompt) != noObject) {
        const std::optional<VariantPtr> answer = operation.prompt(prompt);
        path = answer && g_variant_is_of_type(answer->get(), G_VARIANT_TYPE_OBJECT_PATH)
                   ? g_variant_get_string(answer->get(), nullptr)
                   : "";
    }
    if (path.empty() || path == noObject) {
        outcome = Outcome{KeyStore::notAvailable, QStringLiteral("no default collection was made"), false};
        return false;
    }
    return true;
}

Outcome file(Operation& operation, const QByteArray& tagUtf8, const SecureBytes& privateKeyDer) {
    Outcome outcome;
    std::string collection;
    if (!collectionToFileIn(operation, collection, outcome))
        return outcome;
    if (!openedIfAsked(operation, collection))
        return Outcome{KeyStore::notAvailable, QStringLiteral("the keyring stayed locked"), false};
    GError* rawError = nullptr;
    const ServicePtr service = operation.secretService(&rawError);
    const ErrorPtr serviceError(rawError);
    if (!service)
        return Outcome{KeyStore::notAvailable, describe(serviceError.get()), false};
    const ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(privateKeyDer.data()),
                                          gssize(privateKeyDer.size()), "application/octet-stream"));
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", devicekeyschema::schema()->name);
    g_variant_builder_add(&attributes, "{ss}", "application-tag", tagUtf8.constData());
    g_variant_builder_add(&attributes, "{ss}", "key-type", devicekeyschema::keyType);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(itemLabel));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          g_variant_builder_end(&attributes));
    ErrorPtr error;
    // Never the keyring's "replace": whatever lies under the tag stays as it is.
    const VariantPtr reply =
        operation.call(collection.c_str(), collectionInterface, "CreateItem",
                       g_variant_new("(a{sv}@(oayays)b)", &properties,
                                     secret_service_encode_dbus_secret(service.get(), value.get()), FALSE),
                       G_VARIANT_TYPE("(oo)"), error);
    // Asked to file it, the keyring may have done so whatever it answered.
    const gchar* item = nullptr;
    const gchar* prompt = nullptr;
    if (reply)
        g_variant_get(reply.get(), "(&o&o)", &item, &prompt);
    if (!reply || !prompted(operation, prompt))
        return Outcome{KeyStore::failure, describe(error.get()), false};
    return outcome;
}

} // namespace

KeyStore::Status SecretServiceKeyStore::find(const QString& tag, const Match& which, Unlocking unlocking) {
    const QByteArray tagUtf8 = tag.toUtf8();
    const Outcome outcome = onService([&](Operation& operation) {
        return eachPicked(operation, tagUtf8, which, unlocking, true,
                          [](Operation&, const Readable&, Outcome&) { return true; });
    });
    return answer(outcome.status, outcome.error);
}

KeyStore::Status SecretServiceKeyStore::add(const QString& tag, const SecureBytes& privateKeyDer) {
    const QByteArray tagUtf8 = tag.toUtf8();
    Operation operation;
    const Outcome outcome = file(operation, tagUtf8, privateKeyDer);
    return answer(outcome.status, outcome.error);
}

KeyStore::Status SecretServiceKeyStore::remove(const QString& tag, const Match& which, Unlocking unlocking) {
    const QByteArray tagUtf8 = tag.toUtf8();
    const Outcome outcome = onService([&](Operation& operation) {
        return eachPicked(operation, tagUtf8, which, unlocking, false,
                          [](Operation& on, const Readable& item, Outcome& failure) {
                              return deleteItem(on, item.path, failure);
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

SecretServiceKeyStore::Reachability SecretServiceKeyStore::reachability() {
    // Reading the default collection is a real call to the service (connecting alone is not), and it
    // opens no encrypted session, which a start-up can do without.
    Operation operation;
    Outcome outcome;
    std::string collection;
    if (!defaultCollection(operation, collection, outcome))
        return Reachability::noService;
    // Without a default collection the first stored key creates one.
    return collection.empty() || openedIfAsked(operation, collection) ? Reachability::reachable
                                                                      : Reachability::locked;
}

void SecretServiceKeyStore::setUnlockTimeLimit(std::chrono::milliseconds limit) {
    unlockTimeLimit = limit.count();
}

void SecretServiceKeyStore::stopWaiting() {
    const std::lock_guard lock(waits().mutex);
    waits().stopped = true;
    for (Operation* operation : waits().running)
        operation->stop();
}
