/*
 * Keeps one secret for each pair of service and account through libsecret. Reading and writing
 * begin alike: build the schema and lookup attributes, open a service whose class depends on
 * allowInteraction, search, then check the found item's lock. A write that finds no item goes on
 * to choose or create a collection, unlock it and create the item there. Failures leave as
 * VaultError, and small holder types release the GLib objects when one is thrown.
 */
#include "identity/secret_service_store.h"

#include <libsecret/secret.h>

#include <memory>

#include "identity/vault_error.h"

namespace tessam {
namespace {

// A service whose prompts fail instead of showing, for silent access. The
// lock checks below already avoid every prompt; this holds even when a
// collection is locked between the check and the call.
G_DEFINE_QUARK(tessam-silent-secret-service, silentError)

struct TessamSilentService {
    // Must stay the first member, here and in the class struct below: GObject uses a pointer to
    // either as a pointer to its parent type.
    SecretService parent;
};

struct TessamSilentServiceClass {
    SecretServiceClass parent_class;
};

// Generates tessam_silent_service_get_type and expects the init and class_init functions below
// under exactly these names.
G_DEFINE_TYPE(TessamSilentService, tessam_silent_service, SECRET_TYPE_SERVICE)

void setNoPrompt(GError** error) { g_set_error_literal(error, silentError_quark(), 1, "interaction not allowed"); }

GVariant* promptSync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error) {
    // A null result with the error set is how GLib reports failure; the prompt is never shown.
    setNoPrompt(error);
    return nullptr;
}

void promptAsync(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*, GAsyncReadyCallback callback,
                 gpointer userData) {
    // The refusal has to arrive through the callback as well, or the operation waiting for the
    // prompt would never complete.
    GTask* task = g_task_new(self, nullptr, callback, userData);
    GError* error = nullptr;
    setNoPrompt(&error);
    // The task takes ownership of the error, so it is not freed here.
    g_task_return_error(task, error);
    g_object_unref(task);
}

GVariant* promptFinish(SecretService*, GAsyncResult* result, GError** error) {
    // Gives null and hands the error stored by promptAsync to the caller.
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void tessam_silent_service_init(TessamSilentService*) {}

void tessam_silent_service_class_init(TessamSilentServiceClass* klass) {
    auto* service = reinterpret_cast<SecretServiceClass*>(klass);
    // All three are replaced, so the refusal holds for both the blocking and the asynchronous way
    // of prompting.
    service->prompt_sync = promptSync;
    service->prompt_async = promptAsync;
    service->prompt_finish = promptFinish;
}

struct GObjectRelease {
    // Gives up one reference and never takes one: a borrowed object needs g_object_ref before it
    // goes into a GPtr.
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectRelease>;

// Frees the error even when an exception passes. GLib wants a null error going into a call, so a
// holder may be used again only after a call that set none.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    GError** out() { return &error; }
};

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    // Borrowed from the list: the item is valid only as long as this ItemList.
    SecretItem* first() const { return items ? static_cast<SecretItem*>(items->data) : nullptr; }
};

struct Attributes {
    // Created without free functions, so the table stores the bare c_str pointers. Both strings
    // must outlive it and stay unchanged.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    Attributes(const std::string& service, const std::string& account) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

// The D-Bus and libsecret failures a caller can tell apart. Messages are not
// kept: they are not for the user, and nothing here is logged.
[[noreturn]] void fail(const GError* error) {
    // Null is accepted and ends as `failed`. The error still belongs to the caller's holder, which
    // frees it while the exception unwinds.
    if (error) {
        if (error->domain == silentError_quark()) throw VaultError(VaultError::interactionNotAllowed);
        if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
            throw VaultError(VaultError::interactionNotAllowed);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) throw VaultError(VaultError::userCanceled);
        if (error->domain == G_DBUS_ERROR) throw VaultError(VaultError::unavailable);
    }
    throw VaultError(VaultError::failed);
}

SecretSchema schemaFor(const std::string& service) {
    // Zeroed, so the entry after the two attributes has a null name, which ends the list. The
    // schema name points into `service`, which must outlive the schema.
    SecretSchema schema{};
    schema.name = service.c_str();
    // With this flag the schema name takes part in lookups: under another name, items already
    // stored would not be found.
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

GPtr<SecretService> openService(bool allowInteraction) {
    ErrorHolder error;
    const GType type = allowInteraction ? SECRET_TYPE_SERVICE : tessam_silent_service_get_type();
    // Opens a new proxy of the given type, not libsecret's shared instance, which might be of the
    // prompting class. The session is needed to transfer secrets; opening it here makes a failure
    // show up at once as `unavailable`.
    auto* service = secret_service_open_sync(type, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (!service) throw VaultError(VaultError::unavailable);
    return GPtr<SecretService>(service);
}

// The first item of the account: unlocked ones come first. Without
// interaction a locked item is returned as it is; with it, the service is
// asked to unlock it.
ItemList search(SecretService* service, const SecretSchema& schema, const Attributes& attributes,
                bool allowInteraction, bool loadSecret) {
    // Without SECRET_SEARCH_ALL the search gives at most one item.
    int flags = SECRET_SEARCH_NONE;
    if (allowInteraction) flags |= SECRET_SEARCH_UNLOCK;
    if (loadSecret) flags |= SECRET_SEARCH_LOAD_SECRETS;
    ErrorHolder error;
    ItemList list;
    list.items = secret_service_search_sync(service, &schema, attributes.table, static_cast<SecretSearchFlags>(flags),
                                            nullptr, error.out());
    // Only the error tells failure: a null list without one simply means that no item matches.
    if (error.error) fail(error.error);
    return list;
}

// With interaction the search has already asked the service to unlock the
// item; still locked means the user said no.
void requireUnlockedItem(SecretItem* item, bool allowInteraction) {
    if (!secret_item_get_locked(item)) return;
    throw VaultError(allowInteraction ? VaultError::userCanceled : VaultError::interactionNotAllowed);
}

void requireUnlockedCollection(SecretService* service, SecretCollection* collection, bool allowInteraction) {
    if (!secret_collection_get_locked(collection)) return;
    if (!allowInteraction) throw VaultError(VaultError::interactionNotAllowed);
    ErrorHolder error;
    // A one-element list on the stack; the call only reads it, so there is nothing to free.
    GList objects{collection, nullptr, nullptr};
    const int unlocked = secret_service_unlock_sync(service, &objects, nullptr, nullptr, error.out());
    if (error.error) fail(error.error);
    // The call returns how many objects it unlocked; zero without an error means the prompt was
    // dismissed.
    if (unlocked < 1) throw VaultError(VaultError::userCanceled);
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service, std::string collection)
    : service_(std::move(service)), collection_(std::move(collection)) {}

std::optional<Bytes> SecretServiceStore::read(const std::string& account, bool allowInteraction) {
    const auto schema = schemaFor(service_);
    const Attributes attributes(service_, account);
    auto service = openService(allowInteraction);
    const auto found = search(service.get(), schema, attributes, allowInteraction, true);
    SecretItem* item = found.first();
    if (!item) return std::nullopt;
    requireUnlockedItem(item, allowInteraction);

    SecretValue* value = secret_item_get_secret(item);
    // The search asked for the secret but the item may come without it, so it is loaded once
    // explicitly.
    if (!value) {
        ErrorHolder error;
        if (!secret_item_load_secret_sync(item, nullptr, error.out())) fail(error.error);
        value = secret_item_get_secret(item);
        // The service leaves out a locked item's secret without an error: the
        // item was locked after the search saw it open.
        if (!value) throw VaultError(allowInteraction ? VaultError::userCanceled : VaultError::interactionNotAllowed);
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // Copied before the unref, since `data` belongs to the value. The explicit length keeps zero
    // bytes inside a raw key.
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);
    return bytes;
}

void SecretServiceStore::write(const std::string& account, ByteView data, bool allowInteraction) {
    const auto schema = schemaFor(service_);
    const Attributes attributes(service_, account);
    auto service = openService(allowInteraction);
    // The length is passed because the data is binary; libsecret would take -1 to mean
    // zero-terminated text.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                                          "application/octet-stream");
    // Releases the value on every way out, including the throws below.
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> valueHolder(value, &secret_value_unref);

    // An existing item keeps everything but its data.
    const auto found = search(service.get(), schema, attributes, allowInteraction, false);
    if (SecretItem* item = found.first()) {
        requireUnlockedItem(item, allowInteraction);
        ErrorHolder error;
        if (!secret_item_set_secret_sync(item, value, nullptr, error.out())) fail(error.error);
        return;
    }

    // Shared by the calls below, which works because each of them is reached only while no error
    // is set.
    ErrorHolder error;
    GPtr<SecretCollection> collection;
    // A leading slash marks a D-Bus object path, which must match exactly; anything else is an
    // alias.
    if (collection_.starts_with('/')) {
        // secret_service_get_collections lists only what has been loaded before.
        if (!secret_service_load_collections_sync(service.get(), nullptr, error.out())) fail(error.error);
        GList* all = secret_service_get_collections(service.get());
        for (GList* it = all; it && !collection; it = it->next) {
            if (collection_ == g_dbus_proxy_get_object_path(G_DBUS_PROXY(it->data)))
                collection.reset(static_cast<SecretCollection*>(g_object_ref(it->data)));
        }
        // Drops the list's references; the chosen collection keeps the one taken in the loop.
        g_list_free_full(all, g_object_unref);
        // Creation is possible only under an alias, so an unknown path ends here.
        if (!collection) throw VaultError(VaultError::failed);
    } else {
        collection.reset(secret_collection_for_alias_sync(service.get(), collection_.c_str(), SECRET_COLLECTION_NONE,
                                                          nullptr, error.out()));
        // Tests the error and not the pointer: null without an error means the alias points to no
        // collection yet, and the next step creates one.
        if (error.error) fail(error.error);
    }
    if (!collection) {
        // Making the default keyring asks the user for its password.
        if (!allowInteraction) throw VaultError(VaultError::interactionNotAllowed);
        // The new collection is registered under the alias, so the next write finds it.
        collection.reset(secret_collection_create_sync(service.get(), "Default keyring", collection_.c_str(),
                                                       SECRET_COLLECTION_CREATE_NONE, nullptr, error.out()));
        if (!collection) fail(error.error);
    }
    requireUnlockedCollection(service.get(), collection.get(), allowInteraction);

    const std::string label = "Nimbrel Remote Tessam (" + account + ")";
    // REPLACE covers an item with the same attributes that appeared after the search: it is
    // overwritten, not duplicated.
    GPtr<SecretItem> created(secret_item_create_sync(collection.get(), &schema, attributes.table, label.c_str(), value,
                                                     SECRET_ITEM_CREATE_REPLACE, nullptr, error.out()));
    if (!created) fail(error.error);
}

}  // namespace tessam
