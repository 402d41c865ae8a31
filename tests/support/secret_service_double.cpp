// A Secret Service that answers like a keyring whose whole database is locked: while locked, a search lists
// nothing at all, neither unlocked nor locked, although its one collection still shows as locked. Its own
// search of every collection (the Service's SearchItems) brings up a dialog of its own first, as KeePassXC
// does, and answers nothing once that dialog is closed; a collection's own search brings up none. An unlock
// asks for a prompt. Unlocked, it is an ordinary keyring that keeps its items in memory. Some keyrings do
// answer so, and the client must not take that empty answer for "none there".
//
// It owns org.freedesktop.secrets on the session bus and takes its orders on standard input, one per line:
//   lock, unlock     -> "ok"
//   dialogs refused  -> "ok": every dialog is closed at once, as refused (the start's way)
//   dialogs open     -> "ok": every dialog stays open; a search's answer never comes, and a prompt ends only
//                       when it is dismissed
//   dialogs never    -> "ok": as open, but a dismissed prompt never says so either
//   requests         -> how many dialogs it brought up: searches and unlocks naming something, while locked
// It prints "ready" once it owns the name, and ends when its standard input closes.
#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The one collection. Items get paths below it, such as .../collection/login/5.
constexpr const char* collectionPath = "/org/freedesktop/secrets/collection/login";
// Returned by GetSecrets, item calls, CreateItem and property writes while locked.
constexpr const char* isLocked = "org.freedesktop.Secret.Error.IsLocked";
constexpr const char* notSupported = "org.freedesktop.DBus.Error.NotSupported";

// Parsed once in main. Every registration looks up its interface by name here. GDBus checks calls
// and property access against this data, so a method or writable property not listed never reaches
// the handlers.
constexpr const char* introspection = R"(<node>
  <interface name='org.freedesktop.Secret.Service'>
    <method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>
      <arg type='v' direction='out'/><arg type='o' direction='out'/></method>
    <method name='CreateCollection'><arg type='a{sv}' direction='in'/><arg type='s' direction='in'/>
      <arg type='o' direction='out'/><arg type='o' direction='out'/></method>
    <method name='SearchItems'><arg type='a{ss}' direction='in'/>
      <arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>
    <method name='Unlock'><arg type='ao' direction='in'/><arg type='ao' direction='out'/><arg type='o' direction='out'/></method>
    <method name='Lock'><arg type='ao' direction='in'/><arg type='ao' direction='out'/><arg type='o' direction='out'/></method>
    <method name='GetSecrets'><arg type='ao' direction='in'/><arg type='o' direction='in'/>
      <arg type='a{o(oayays)}' direction='out'/></method>
    <method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>
    <property name='Collections' type='ao' access='read'/>
  </interface>
  <interface name='org.freedesktop.Secret.Collection'>
    <method name='Delete'><arg type='o' direction='out'/></method>
    <method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/></method>
    <method name='CreateItem'><arg type='a{sv}' direction='in'/><arg type='(oayays)' direction='in'/>
      <arg type='b' direction='in'/><arg type='o' direction='out'/><arg type='o' direction='out'/></method>
    <property name='Items' type='ao' access='read'/>
    <property name='Label' type='s' access='read'/>
    <property name='Locked' type='b' access='read'/>
    <property name='Created' type='t' access='read'/>
    <property name='Modified' type='t' access='read'/>
  </interface>
  <interface name='org.freedesktop.Secret.Item'>
    <method name='Delete'><arg type='o' direction='out'/></method>
    <method name='GetSecret'><arg type='o' direction='in'/><arg type='(oayays)' direction='out'/></method>
    <property name='Locked' type='b' access='read'/>
    <property name='Attributes' type='a{ss}' access='readwrite'/>
    <property name='Label' type='s' access='readwrite'/>
    <property name='Created' type='t' access='read'/>
    <property name='Modified' type='t' access='read'/>
  </interface>
  <interface name='org.freedesktop.Secret.Prompt'>
    <method name='Prompt'><arg type='s' direction='in'/></method>
    <method name='Dismiss'/>
    <signal name='Completed'><arg type='b'/><arg type='v'/></signal>
  </interface>
  <interface name='org.freedesktop.Secret.Session'><method name='Close'/></interface>
</node>)";

using Attributes = std::map<std::string, std::string>;

// One stored secret. Times are whole seconds since the epoch.
struct Item {
    Attributes attributes;
    std::string label;
    std::string secret;
    std::string contentType;
    guint64 created = 0;
    guint64 modified = 0;
};

enum class Dialogs { refused, open, never };

// The single global state that every callback shares. Registrations pass no user data, so
// callbacks reach it directly.
struct Keyring {
    GDBusConnection* bus = nullptr;
    Dialogs dialogs = Dialogs::refused;
    // Searches whose dialog is still open.
    std::vector<GDBusMethodInvocation*> withheld;
    // The parsed introspection, kept for the whole run because each new object looks up its
    // interface in it.
    GDBusNodeInfo* node = nullptr;
    GMainLoop* loop = nullptr;
    // Starts unlocked. Only the "lock" order or a Lock call sets it.
    bool locked = false;
    // Dialogs brought up: each locked SearchItems on the service and each Unlock that opens a
    // prompt. The "requests" order reports it.
    int unlockRequests = 0;
    // One counter for sessions, prompts and items alike, so no two dynamic objects share a path.
    int serial = 0;
    // The start time, served as the collection's Created and Modified.
    guint64 created = guint64(g_get_real_time() / G_USEC_PER_SEC);
    // Keyed by the item's object path.
    std::map<std::string, Item> items;
    // Object path to registration id, for dynamic objects only. The fixed service and collection
    // objects are kept apart in main.
    std::map<std::string, guint> registered;
    // Zeroed when the watch removes itself, so main does not remove it a second time.
    guint watch = 0;
    // The exit code: 1 when the bus name is lost, else 0.
    int status = 0;
} keyring;

// Declared early because registerObject needs the table before the handlers are defined.
const GDBusInterfaceVTable& vtable();

std::string registerObject(const std::string& kind, const char* interface) {
    // The counter is bumped first. For example, with serial 3, ("prompt/p") gives
    // /org/freedesktop/secrets/prompt/p4.
    const std::string path = "/org/freedesktop/secrets/" + kind + std::to_string(++keyring.serial);
    keyring.registered[path] = g_dbus_connection_register_object(
        keyring.bus, path.c_str(), g_dbus_node_info_lookup_interface(keyring.node, interface), &vtable(),
        nullptr, nullptr, nullptr);
    return path;
}

void unregisterObject(const std::string& path) {
    const auto found = keyring.registered.find(path);
    // Unknown paths, such as an object already removed, are ignored.
    if (found == keyring.registered.end())
        return;
    g_dbus_connection_unregister_object(keyring.bus, found->second);
    keyring.registered.erase(found);
}

Attributes attributesOf(GVariant* dictionary) {
    Attributes attributes;
    GVariantIter iter;
    const gchar* name = nullptr;
    const gchar* value = nullptr;
    g_variant_iter_init(&iter, dictionary);
    // The strings are borrowed for the length of one step and copied into the map.
    while (g_variant_iter_next(&iter, "{&s&s}", &name, &value))
        attributes[name] = value;
    return attributes;
}

GVariant* dictionaryOf(const Attributes& attributes) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attributes)
        g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
    return g_variant_builder_end(&builder);
}

GVariant* pathList(const std::vector<std::string>& paths) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
    for (const std::string& path : paths)
        g_variant_builder_add(&builder, "o", path.c_str());
    return g_variant_builder_end(&builder);
}

// What a locked database shows of its items: nothing.
std::vector<std::string> visibleItems(const Attributes& wanted = {}) {
    std::vector<std::string> paths;
    for (const auto& [path, item] : keyring.items) {
        // While locked, `matches` starts false and stays false, so nothing is listed. Unlocked,
        // every wanted attribute must be present with an equal value, and an empty `wanted`
        // matches every item.
        bool matches = !keyring.locked;
        for (const auto& [name, value] : wanted) {
            const auto found = item.attributes.find(name);
            matches = matches && found != item.attributes.end() && found->second == value;
        }
        if (matches)
            paths.push_back(path);
    }
    return paths;
}

GVariant* secretOf(const Item& item, const gchar* session) {
    // With a plain session the parameters are empty, and the value goes out exactly as it was
    // stored.
    return g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item.secret.data(), item.secret.size(), 1),
        item.contentType.c_str());
}

// Sends PropertiesChanged for Locked on the collection and on every item, with no invalidated
// names.
void announceLocked() {
    const auto announce = [](const std::string& path, const char* interface) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "Locked", g_variant_new_boolean(keyring.locked));
        g_dbus_connection_emit_signal(
            keyring.bus, nullptr, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}@as)", interface, &changed, g_variant_new_strv(nullptr, 0)), nullptr);
    };
    announce(collectionPath, "org.freedesktop.Secret.Collection");
    for (const auto& entry : keyring.items)
        announce(entry.first, "org.freedesktop.Secret.Item");
}

// Handles the Service interface. The first three methods are answered by name. GetSecrets, Lock
// and Unlock share the object-list parsing further down.
void serviceCall(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string name = method;
    if (name == "OpenSession") {
        const gchar* algorithm = nullptr;
        GVariant* input = nullptr;
        g_variant_get(parameters, "(&sv)", &algorithm, &input);
        g_variant_unref(input);
        // Only the plain algorithm is offered, so no key exchange happens. Its input is discarded.
        if (std::string(algorithm) != "plain")
            return g_dbus_method_invocation_return_dbus_error(invocation, notSupported,
                                                              "only plain sessions");
        // The session stays registered until its Close call, which methodCall handles, or until
        // the double ends.
        const std::string session = registerObject("session/s", "org.freedesktop.Secret.Session");
        return g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(vo)", g_variant_new_string(""), session.c_str()));
    }
    if (name == "CreateCollection")
        return g_dbus_method_invocation_return_dbus_error(invocation, notSupported, "one collection only");
    if (name == "SearchItems") {
        // As such a keyring does by default, it asks for its password before it searches while locked.
        if (keyring.locked) {
            // Counted whether the dialog is refused or left open.
            ++keyring.unlockRequests;
            if (keyring.dialogs != Dialogs::refused) {
                // Open or never: the reply is held back until the double ends, so the caller
                // waits.
                keyring.withheld.push_back(invocation);
                return;
            }
        }
        GVariant* wanted = g_variant_get_child_value(parameters, 0);
        // Refused: the search is answered, and while locked visibleItems lists nothing. The second
        // list, of locked items, is always empty.
        const std::vector<std::string> found = visibleItems(attributesOf(wanted));
        g_variant_unref(wanted);
        return g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ao@ao)", pathList(found), pathList({})));
    }
    if (name == "ReadAlias") {
        const gchar* alias = nullptr;
        g_variant_get(parameters, "(&s)", &alias);
        // Any other alias answers "/", meaning no collection.
        const bool ours = std::string(alias) == "default" || std::string(alias) == "login";
        return g_dbus_method_invocation_return_value(invocation,
                                                     g_variant_new("(o)", ours ? collectionPath : "/"));
    }
    gchar** objects = nullptr;
    // GetSecrets, Lock and Unlock all take an object list first. Only the collection's path and
    // existing item paths are kept in `named`.
    g_variant_get_child(parameters, 0, "^ao", &objects);
    std::vector<std::string> named;
    for (gchar** object = objects; *object; ++object) {
        if (*object == std::string(collectionPath) || keyring.items.count(*object))
            named.emplace_back(*object);
    }
    g_strfreev(objects);
    if (name == "GetSecrets") {
        if (keyring.locked)
            return g_dbus_method_invocation_return_dbus_error(invocation, isLocked, "the keyring is locked");
        const gchar* session = nullptr;
        g_variant_get_child(parameters, 1, "&o", &session);
        GVariantBuilder secrets;
        g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
        for (const std::string& path : named) {
            // The collection's path may be in `named` but has no secret, so it is skipped.
            if (keyring.items.count(path))
                g_variant_builder_add(&secrets, "{o@(oayays)}", path.c_str(),
                                      secretOf(keyring.items[path], session));
        }
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{o(oayays)})", &secrets));
    }
    if (name == "Lock") {
        // Locks at once without a prompt, and reports every named object as locked.
        keyring.locked = true;
        announceLocked();
        return g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ao@o)", pathList(named), g_variant_new_object_path("/")));
    }
    // Unlock: nothing unlocks without a prompt, and each prompt is dismissed.
    if (!keyring.locked || named.empty())
        return g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ao@o)", pathList(named), g_variant_new_object_path("/")));
    // Example: Unlock([collection path]) while locked answers ([],
    // /org/freedesktop/secrets/prompt/pN). The caller must then call Prompt on that path, and
    // methodCall decides how it ends.
    ++keyring.unlockRequests;
    const std::string prompt = registerObject("prompt/p", "org.freedesktop.Secret.Prompt");
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ao@o)", pathList({}), g_variant_new_object_path(prompt.c_str())));
}

// A collection's SearchItems is neither counted nor held back. While locked it answers an empty
// list at once.
void collectionCall(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string name = method;
    if (name == "SearchItems") {
        GVariant* wanted = g_variant_get_child_value(parameters, 0);
        const std::vector<std::string> found = visibleItems(attributesOf(wanted));
        g_variant_unref(wanted);
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ao)", pathList(found)));
    }
    if (name == "Delete")
        return g_dbus_method_invocation_return_dbus_error(invocation, notSupported, "the collection stays");
    if (keyring.locked)
        return g_dbus_method_invocation_return_dbus_error(invocation, isLocked, "the keyring is locked");
    // CreateItem
    GVariant* properties = nullptr;
    GVariant* secret = nullptr;
    gboolean replace = FALSE;
    // The @ formats hand over owned references, released below once read.
    g_variant_get(parameters, "(@a{sv}@(oayays)b)", &properties, &secret, &replace);
    Item item;
    item.created = item.modified = guint64(g_get_real_time() / G_USEC_PER_SEC);
    if (GVariant* attributes = g_variant_lookup_value(properties, "org.freedesktop.Secret.Item.Attributes",
                                                      G_VARIANT_TYPE("a{ss}"))) {
        item.attributes = attributesOf(attributes);
        g_variant_unref(attributes);
    }
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "org.freedesktop.Secret.Item.Label", "&s", &label))
        item.label = label;
    // Child 2 of (oayays) is the value. The parameters in child 1 are ignored, as a plain session
    // sends none.
    GVariant* value = g_variant_get_child_value(secret, 2);
    gsize length = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(value, &length, 1));
    item.secret.assign(bytes, length);
    const gchar* contentType = nullptr;
    g_variant_get_child(secret, 3, "&s", &contentType);
    item.contentType = contentType;
    g_variant_unref(value);
    g_variant_unref(secret);
    g_variant_unref(properties);

    std::string path;
    // With `replace`, the last item whose attributes equal the new ones exactly is overwritten at
    // its path. Without it, equal items pile up under new paths.
    for (const auto& entry : keyring.items) {
        if (replace && entry.second.attributes == item.attributes)
            path = entry.first;
    }
    if (path.empty())
        path = registerObject("collection/login/", "org.freedesktop.Secret.Item");
    // A replaced item gets a fresh created time as well.
    keyring.items[path] = item;
    // The prompt path "/" means no prompt is needed.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", path.c_str(), "/"));
}

void itemCall(const std::string& path, const gchar* method, GVariant* parameters,
              GDBusMethodInvocation* invocation) {
    // Every item method is refused while locked.
    if (keyring.locked)
        return g_dbus_method_invocation_return_dbus_error(invocation, isLocked, "the keyring is locked");
    if (std::string(method) == "Delete") {
        // The item is removed from the map and its object is unregistered, so later calls no
        // longer reach it.
        keyring.items.erase(path);
        unregisterObject(path);
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
    }
    const gchar* session = nullptr;
    // The session path is echoed back in the secret.
    g_variant_get(parameters, "(&o)", &session);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@(oayays))", secretOf(keyring.items[path], session)));
}

void methodCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    // GDBus passes the interface the call names. Prompt and Session calls fall past the three
    // branches below.
    const std::string in = interface;
    if (in == "org.freedesktop.Secret.Service")
        return serviceCall(method, parameters, invocation);
    if (in == "org.freedesktop.Secret.Collection")
        return collectionCall(method, parameters, invocation);
    if (in == "org.freedesktop.Secret.Item")
        return itemCall(path, method, parameters, invocation);
    // The empty reply goes out first, so the caller has its method reply before any Completed
    // signal.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // By the introspection data, the only interface left here is Session, whose Close ends the
    // session object.
    if (in != "org.freedesktop.Secret.Prompt") {
        unregisterObject(path);
        return;
    }
    // A prompt left open ends when it is dismissed, unless it never ends at all.
    const bool shown = std::string(method) == "Prompt";
    if ((shown && keyring.dialogs != Dialogs::refused) || keyring.dialogs == Dialogs::never)
        return;
    // Dismissed, with the empty list of what it unlocked: libsecret waits for good on a result of any other
    // type.
    g_dbus_connection_emit_signal(keyring.bus, nullptr, path, interface, "Completed",
                                  g_variant_new("(bv)", TRUE, pathList({})), nullptr);
    // Once completed, the prompt object is gone.
    unregisterObject(path);
}

GVariant* getProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                      const gchar* property, GError**, gpointer) {
    const std::string name = property;
    // Collections is the Service's only property.
    if (std::string(interface) == "org.freedesktop.Secret.Service")
        return pathList({collectionPath});
    // Collections and items share the one lock state.
    if (name == "Locked")
        return g_variant_new_boolean(keyring.locked);
    if (std::string(interface) == "org.freedesktop.Secret.Collection") {
        // Listed through visibleItems, so the list is empty while locked.
        if (name == "Items")
            return pathList(visibleItems());
        if (name == "Label")
            return g_variant_new_string("Login");
        // What remains is Created or Modified, and both give the start time.
        return g_variant_new_uint64(keyring.created);
    }
    // Item properties are answered even while locked.
    const Item& item = keyring.items[path];
    if (name == "Attributes")
        return dictionaryOf(item.attributes);
    if (name == "Label")
        return g_variant_new_string(item.label.c_str());
    return g_variant_new_uint64(name == "Created" ? item.created : item.modified);
}

// The introspection data marks only Attributes and Label as writable, so anything but Attributes
// is Label.
gboolean setProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* property,
                     GVariant* value, GError** error, gpointer) {
    if (keyring.locked) {
        g_dbus_error_set_dbus_error(error, isLocked, "the keyring is locked", nullptr);
        return FALSE;
    }
    Item& item = keyring.items[path];
    if (std::string(property) == "Attributes")
        item.attributes = attributesOf(value);
    else
        item.label = g_variant_get_string(value, nullptr);
    // Each successful write moves the item's modified time.
    item.modified = guint64(g_get_real_time() / G_USEC_PER_SEC);
    return TRUE;
}

const GDBusInterfaceVTable& vtable() {
    // A function-local static, so registerObject can use the table before the handlers'
    // definitions. The trailing padding is zeroed.
    static const GDBusInterfaceVTable table{methodCall, getProperty, setProperty, {}};
    return table;
}

void answer(const char* line) {
    std::printf("%s\n", line);
    // Standard output is a pipe here and so fully buffered. Without the flush,
    // PrivateKeyring::order() would wait out its timeout.
    std::fflush(stdout);
}

gboolean onOrder(GIOChannel* channel, GIOCondition, gpointer) {
    do {
        gchar* line = nullptr;
        // End of input, when the parent closes standard input, or an error, quits the main loop.
        // Returning G_SOURCE_REMOVE drops this watch.
        if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
            g_main_loop_quit(keyring.loop);
            keyring.watch = 0;
            return G_SOURCE_REMOVE;
        }
        const std::string order = g_strstrip(line);
        g_free(line);
        if (order == "lock" || order == "unlock") {
            // Orders lock or unlock without any prompt and without counting a dialog.
            keyring.locked = order == "lock";
            announceLocked();
            answer("ok");
        } else if (order.rfind("dialogs ", 0) == 0) {
            // 8 is the length of "dialogs ". An unknown word sets refused but answers "unknown
            // order". Searches already held back stay held back after a change.
            const std::string how = order.substr(8);
            keyring.dialogs = how == "open"    ? Dialogs::open
                              : how == "never" ? Dialogs::never
                                               : Dialogs::refused;
            answer(how == "open" || how == "never" || how == "refused" ? "ok" : "unknown order");
        } else if (order == "requests") {
            answer(std::to_string(keyring.unlockRequests).c_str());
        } else {
            answer("unknown order");
        }
    } while (g_io_channel_get_buffer_condition(channel) & G_IO_IN);
    return G_SOURCE_CONTINUE;
}

} // namespace

// Steps run in order: connect, register the fixed objects, watch standard input, then own the
// name. "ready" is printed only when the name is acquired.
int main() {
    GError* error = nullptr;
    keyring.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!keyring.bus) {
        std::fprintf(stderr, "secret_service_double: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    keyring.node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    keyring.loop = g_main_loop_new(nullptr, FALSE);
    // The fixed objects live for the whole run and stay out of keyring.registered.
    const auto fixed = [](const char* path, const char* interface) {
        return g_dbus_connection_register_object(keyring.bus, path,
                                                 g_dbus_node_info_lookup_interface(keyring.node, interface),
                                                 &vtable(), nullptr, nullptr, nullptr);
    };
    const guint service = fixed("/org/freedesktop/secrets", "org.freedesktop.Secret.Service");
    const guint collection = fixed(collectionPath, "org.freedesktop.Secret.Collection");
    // libsecret files an item in the default collection by this path.
    const guint alias =
        fixed("/org/freedesktop/secrets/aliases/default", "org.freedesktop.Secret.Collection");
    // File descriptor 0: the parent's orders.
    GIOChannel* orders = g_io_channel_unix_new(0);
    keyring.watch = g_io_add_watch(orders, GIOCondition(G_IO_IN | G_IO_HUP), onOrder, nullptr);
    // With no flags, the name is never handed to another owner. If it cannot be had or is lost,
    // the status becomes 1 and the loop ends.
    const guint name = g_bus_own_name_on_connection(
        keyring.bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) { answer("ready"); },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::fprintf(stderr, "secret_service_double: org.freedesktop.secrets is not ours\n");
            keyring.status = 1;
            g_main_loop_quit(keyring.loop);
        },
        nullptr, nullptr);
    g_main_loop_run(keyring.loop);

    // Held-back searches get an error, so their callers are not left waiting once the double is
    // gone.
    for (GDBusMethodInvocation* invocation : keyring.withheld)
        g_dbus_method_invocation_return_dbus_error(invocation, notSupported, "the keyring ends");
    g_bus_unown_name(name);
    if (keyring.watch)
        g_source_remove(keyring.watch);
    g_io_channel_unref(orders);
    // unregisterObject erases the entry it removes, so taking the first entry each time empties
    // the map.
    while (!keyring.registered.empty())
        unregisterObject(keyring.registered.begin()->first);
    g_dbus_connection_unregister_object(keyring.bus, alias);
    g_dbus_connection_unregister_object(keyring.bus, collection);
    g_dbus_connection_unregister_object(keyring.bus, service);
    // Flushed, so the last replies and signals leave before the connection is released.
    g_dbus_connection_flush_sync(keyring.bus, nullptr, nullptr);
    g_object_unref(keyring.bus);
    g_main_loop_unref(keyring.loop);
    g_dbus_node_info_unref(keyring.node);
    return keyring.status;
}
