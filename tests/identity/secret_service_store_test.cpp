// These tests talk to a real Secret Service: run them inside
// scripts/with-test-services, which starts a private gnome-keyring.
#include <gtest/gtest.h>

#include "vault_failure.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "base/base64.h"
#include "base/uuid.h"
#include "identity/identity_vault.h"
#include "identity/secret_service_store.h"
#include "identity/vault_error.h"
#include "wire/wire_error.h"

namespace tessam {
namespace {

// Fixed seeds for two different machines. A test that hands one to the vault through its seed
// function doesn't depend on the computer it runs on.
const Bytes thisMachine = DeviceIdentity::machineSeed("1b8915ac-cab0-4f4b-ade0-6da2c8aba944");
const Bytes otherMachine = DeviceIdentity::machineSeed("123e4567-e89b-12d3-a456-426614174000");
const std::string device(IdentityVault::deviceAccount);

bool keyringUp() { return std::getenv("TESSAM_TEST_KEYRING") && std::string(std::getenv("TESSAM_TEST_KEYRING")) == "1"; }
bool inCI() { return std::getenv("CI") && std::string(std::getenv("CI")) == "true"; }

// A macro because FAIL and GTEST_SKIP return from the function they stand in: in a helper they
// would end only the helper, and the test would go on without a keyring. In CI a missing keyring
// is a failure, so the tests can't drop out unnoticed.
#define REQUIRE_KEYRING()                                                                   \
    do {                                                                                    \
        if (!keyringUp()) {                                                                 \
            if (inCI()) FAIL() << "no Secret Service: run inside scripts/with-test-services"; \
            GTEST_SKIP() << "no Secret Service (run inside scripts/with-test-services)";   \
        }                                                                                   \
    } while (0)

// A random name per test keeps items left by other tests or earlier runs out of its searches and
// counts.
std::string uniqueService() { return "tessam.test." + Uuid::random().string(); }

// Every item of the Secret Service with these attributes, whatever made it.
std::vector<Bytes> itemsWith(const std::string& service, const std::string& account) {
    // Asks libsecret directly instead of going through SecretServiceStore, so a test sees the raw
    // bytes and any duplicate items. Failure to reach the service fails the test and gives an
    // empty list.
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    EXPECT_NE(secrets, nullptr);
    if (!secrets) {
        g_clear_error(&error);
        return {};
    }
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    // SECRET_SEARCH_ALL is what makes duplicates visible; without it the search gives at most one
    // match. No unlock flag is passed, so a locked item is found but not opened.
    GList* items = secret_service_search_sync(
        secrets, nullptr, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    EXPECT_EQ(error, nullptr);
    g_clear_error(&error);
    std::vector<Bytes> out;
    for (GList* it = items; it; it = it->next) {
        SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(it->data));
        // An item whose secret could not be loaded, such as a locked one, still counts, as empty
        // bytes.
        if (!value) {
            out.emplace_back();
            continue;
        }
        gsize length = 0;
        // Copied by length, since a key may contain zero bytes, and before the unref that may free
        // the buffer.
        const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
        out.emplace_back(data, data + length);
        secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    return out;
}

// Runs an operation that must not wait for anybody. A prompt would hang it:
// then the whole test program stops rather than sit there.
template <typename F>
auto withoutWaiting(F operation) {
    using Result = decltype(operation());
    // The task is shared with a detached thread, so it stays alive as long as either side needs
    // it, and a hanging thread never has to be joined. packaged_task stores an exception in the
    // future and get() throws it again here, which lets vaultFailure wrap this call and still see
    // the VaultError.
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(operation));
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "a silent Secret Service call is still waiting after 20 s: it prompted\n");
        std::fflush(stderr);
        // Leaves without running destructors, since the stuck thread may still use the objects of
        // the test by reference.
        std::_Exit(1);
    }
    return result.get();
}

// Watches the session bus for any request of this process that can make the
// Secret Service show a prompt: an unlock, or running a prompt.
class PromptWatch {
public:
    PromptWatch() {
        GError* error = nullptr;
        GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!shared) throw std::runtime_error("no session bus");
        // GLib shares one session connection within a process, so its unique name marks the
        // requests sent through it. The name is copied because the connection owns it.
        ourName_ = g_dbus_connection_get_unique_name(shared);
        g_object_unref(shared);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // A connection that has become a monitor may no longer send messages, so the monitor gets
        // one of its own instead of the shared one.
        monitor_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!monitor_) throw std::runtime_error("no monitor connection");
        // Added before BecomeMonitor so that no watched request slips past. From here a GDBus
        // worker thread calls onMessage with this object, which is why ourName_ is set earlier.
        filter_ = g_dbus_connection_add_filter(monitor_, &PromptWatch::onMessage, this, nullptr);
        // Of the calls on the bus only these are passed to the monitor; searches and reads of
        // secrets don't reach the filter.
        const gchar* rules[] = {"type='method_call',interface='org.freedesktop.Secret.Prompt'",
                                "type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'",
                                nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
            "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) throw std::runtime_error("cannot monitor the bus");
        g_variant_unref(reply);
    }

    ~PromptWatch() {
        g_dbus_connection_remove_filter(monitor_, filter_);
        g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
        g_object_unref(monitor_);
    }

    // Waits for the bus to pass on what was already sent, then answers.
    int requests() {
        // The marker is an Unlock with an empty list of paths, which asks for nothing but matches
        // the second rule. The bus keeps the order of messages from one connection, so once the
        // filter has seen it, earlier requests on that connection are already counted.
        GError* error = nullptr;
        GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // A call that the monitor also sees marks the end of what came before it.
        GVariant* reply = g_dbus_connection_call_sync(shared, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                      "org.freedesktop.Secret.Service", "Unlock",
                                                      g_variant_new("(@ao)", g_variant_new_objv(nullptr, 0)), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        g_object_unref(shared);
        for (int i = 0; i < 200 && !markerSeen_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(markerSeen_.load());
        return requests_.load();
    }

private:
    static GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return message;  // replies to our own calls go on
        auto* watch = static_cast<PromptWatch*>(self);
        const char* sender = g_dbus_message_get_sender(message);
        if (sender && watch->ourName_ == sender) {
            // An Unlock with no paths is the marker; an Unlock with one path counts as a request,
            // and so does a call on the Prompt interface. The member name is compared first
            // because only an Unlock is known to carry an array as its first argument, and
            // g_variant_n_children must not be given a string.
            GVariant* body = g_dbus_message_get_body(message);
            GVariant* paths = body && g_variant_n_children(body) > 0 ? g_variant_get_child_value(body, 0) : nullptr;
            const bool marker = g_strcmp0(g_dbus_message_get_member(message), "Unlock") == 0 && paths &&
                                g_variant_n_children(paths) == 0;
            if (paths) g_variant_unref(paths);
            if (marker) watch->markerSeen_ = true;
            else ++watch->requests_;
        }
        // Returning null consumes the message, and the filter then has to release the reference it
        // was given. Passed on, the call would make GDBus send an error reply, which a monitor may
        // not do.
        g_object_unref(message);
        return nullptr;
    }

    std::string ourName_;
    GDBusConnection* monitor_ = nullptr;
    guint filter_ = 0;
    // Atomic because the filter writes them on GDBus's worker thread while the test's thread reads
    // them.
    std::atomic<int> requests_{0};
    std::atomic<bool> markerSeen_{false};
};

// A collection of its own, made through gnome-keyring's own interface so that
// no password prompt is needed; it can then be locked without touching the
// login keyring that other tests use.
class PrivateCollection {
public:
    PrivateCollection() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) throw std::runtime_error("no session bus");
        // A secret sent to the service must name a session. "plain" means its bytes travel
        // unencrypted, so the password below needs no further preparation.
        GVariant* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        const gchar* session = nullptr;
        GVariant* output = nullptr;
        // "&o" borrows the path from the reply, so it is copied before the reply is released,
        // while "v" gives a reference of its own to release.
        g_variant_get(opened, "(v&o)", &output, &session);
        session_ = session;
        g_variant_unref(output);
        g_variant_unref(opened);

        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("tessam lock test"));
        static const char password[] = "lock-test";
        // The service's secret structure: session, parameters, value and content type. sizeof
        // counts the closing zero, so 10 - 1 = 9 bytes of password are sent.
        GVariant* master = g_variant_new(
            "(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1), "text/plain");
        GVariant* created = call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                 "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &properties, master),
                                 "(o)");
        const gchar* path = nullptr;
        g_variant_get(created, "(&o)", &path);
        path_ = path;
        g_variant_unref(created);
    }

    const std::string& path() const { return path_; }

    ~PrivateCollection() {
        // Asks the service to remove the collection with its items. Errors are ignored because a
        // destructor must not throw, and for that reason it doesn't use call().
        GVariant* deleted = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path_.c_str(),
                                                        "org.freedesktop.Secret.Collection", "Delete", nullptr,
                                                        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (deleted) g_variant_unref(deleted);
        g_object_unref(bus_);
    }

    // Lock may answer with a prompt instead of locking, and the reply is dropped here, so a test
    // has to confirm the result with isLocked().
    void lock() {
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        g_variant_builder_add(&paths, "o", path_.c_str());
        g_variant_unref(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                             g_variant_new("(ao)", &paths), "(aoo)"));
    }

    bool isLocked() {
        GVariant* reply = call(path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const bool locked = g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        return locked;
    }

private:
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* arguments,
                   const char* replyType) {
        // The caller owns the reply and must release it. A failed call, or a reply of another type
        // than replyType, throws with the method's name and GLib's message, which is copied before
        // the error is freed.
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, interface, method,
                                                      arguments, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            std::string message = error ? error->message : "unknown";
            g_clear_error(&error);
            throw std::runtime_error(std::string(method) + ": " + message);
        }
        return reply;
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::string path_;
};

TEST(SecretServiceVault, FirstInteractiveLoadCreatesTheIdentityAndLaterLoadsReturnIt) {
    REQUIRE_KEYRING();
    const auto service = uniqueService();
    IdentityVault vault(std::make_shared<SecretServiceStore>(service), [] { return thisMachine; });

    const auto created = vault.load(true);
    EXPECT_EQ(created.seed, thisMachine);
    ASSERT_EQ(created.pairingKey.size(), 32u);
    EXPECT_EQ(vault.load(true).pairingKey, created.pairingKey);
    EXPECT_EQ(vault.load(false).pairingKey, created.pairingKey);

    // A second vault in the process (as after a restart) finds the same item.
    IdentityVault again(std::make_shared<SecretServiceStore>(service), [] { return thisMachine; });
    EXPECT_EQ(again.load(false), created);

    const auto stored = itemsWith(service, device);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], created.encoded());
}

TEST(SecretServiceVault, ItemOfAnotherMachineIsRefusedSilentlyAndReplacedInteractively) {
    REQUIRE_KEYRING();
    const auto service = uniqueService();
    auto store = std::make_shared<SecretServiceStore>(service);
    const DeviceIdentity foreign{otherMachine, Bytes(32, 0x42)};
    store->write(device, foreign.encoded(), false);
    IdentityVault vault(store, [] { return thisMachine; });

    EXPECT_EQ(vaultFailure([&] { withoutWaiting([&] { return vault.load(false); }); }),
              VaultError::interactionNotAllowed);
    EXPECT_EQ(itemsWith(service, device), std::vector<Bytes>{foreign.encoded()});

    const auto replaced = vault.load(true);
    EXPECT_EQ(replaced.seed, thisMachine);
    EXPECT_NE(replaced.pairingKey, foreign.pairingKey);
    EXPECT_EQ(itemsWith(service, device), std::vector<Bytes>{replaced.encoded()});  // replaced, not added
    EXPECT_EQ(vault.load(false), replaced);
}

TEST(SecretServiceVault, CorruptItemThrowsAndStaysUnchanged) {
    REQUIRE_KEYRING();
    const auto service = uniqueService();
    auto store = std::make_shared<SecretServiceStore>(service);
    const std::string junk = "{\"seed\":";
    store->write(device, asBytes(junk), false);
    IdentityVault vault(store, [] { return thisMachine; });
    // Even an interactive load, which replaces another machine's item, must not overwrite one it
    // can't decode.
    EXPECT_EQ(vaultFailure([&] { vault.load(true); }), VaultError::undecodable);
    EXPECT_EQ(itemsWith(service, device), std::vector<Bytes>{Bytes(junk.begin(), junk.end())});
}

TEST(SecretServiceVault, PeerKeysAreRememberedReplacedAndReadBackAsBytes) {
    REQUIRE_KEYRING();
    const auto service = uniqueService();
    IdentityVault vault(std::make_shared<SecretServiceStore>(service), [] { return thisMachine; });

    EXPECT_EQ(vault.rememberedKey("012345678901"), std::nullopt);
    Bytes first(32, 0);  // zero bytes must survive the store
    // Cut off at the first zero byte, this key would come back empty; 0xFF also can't occur in
    // UTF-8 text.
    first[5] = 0xFF;
    Bytes second(32);
    // Index 0 gives 256, which wraps to 0; index 1 gives 255, index 31 gives 225, and index 16 is
    // set to 0. So zeros stand at the start and in the middle, among bytes above 127.
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = std::uint8_t(i == 16 ? 0 : 256 - i);
    vault.remember("012345678901", first);
    EXPECT_EQ(vault.rememberedKey("012345678901"), first);
    vault.remember("012345678901", second);
    EXPECT_EQ(vault.rememberedKey("012345678901"), second);
    EXPECT_EQ(itemsWith(service, "peer-012345678901"), std::vector<Bytes>{second});

    // A peer name of 11 digits and a key of 31 bytes are each one short. The searches below show
    // that nothing was stored before the refusal.
    EXPECT_THROW(vault.remember("01234567890", second), WireError);
    EXPECT_THROW(vault.remember("012345678902", Bytes(31, 1)), WireError);
    EXPECT_TRUE(itemsWith(service, "peer-01234567890").empty());
    EXPECT_TRUE(itemsWith(service, "peer-012345678902").empty());
}

TEST(SecretServiceVault, ForgetPairingsStoresTheNewKey) {
    REQUIRE_KEYRING();
    const auto service = uniqueService();
    IdentityVault vault(std::make_shared<SecretServiceStore>(service), [] { return thisMachine; });
    auto identity = vault.load(true);
    const auto oldKey = identity.pairingKey;
    // Changes the caller's identity in place as well as the stored item, so both are compared.
    vault.forgetPairings(identity);
    EXPECT_NE(identity.pairingKey, oldKey);
    EXPECT_EQ(vault.load(false), identity);
}

TEST(SecretServiceVault, LockedKeyringFailsSilentCallsAtOnce) {
    REQUIRE_KEYRING();
    const auto service = uniqueService();
    // Declared first so that it is destroyed last, after the vault and store that use it.
    PrivateCollection collection;
    auto store = std::make_shared<SecretServiceStore>(service, collection.path());
    IdentityVault vault(store, [] { return thisMachine; });
    // Both items are made while the collection is still open, so that later calls fail because of
    // the lock and not for want of an item.
    auto identity = vault.load(true);
    vault.remember("012345678901", Bytes(32, 1));
    ASSERT_EQ(itemsWith(service, device).size(), 1u);

    collection.lock();
    ASSERT_TRUE(collection.isLocked());
    PromptWatch prompts;

    EXPECT_EQ(vaultFailure([&] { withoutWaiting([&] { return vault.load(false); }); }),
              VaultError::interactionNotAllowed);
    EXPECT_EQ(vaultFailure([&] { withoutWaiting([&] { return vault.rememberedKey("012345678901"); }); }),
              VaultError::interactionNotAllowed);
    // An existing item and a new one in the locked collection.
    EXPECT_EQ(vaultFailure([&] { withoutWaiting([&] { vault.remember("012345678901", Bytes(32, 2)); return 0; }); }),
              VaultError::interactionNotAllowed);
    EXPECT_EQ(vaultFailure([&] { withoutWaiting([&] { vault.remember("999999999999", Bytes(32, 3)); return 0; }); }),
              VaultError::interactionNotAllowed);
    EXPECT_EQ(vaultFailure([&] { withoutWaiting([&] { vault.forgetPairings(identity); return 0; }); }),
              VaultError::interactionNotAllowed);
    EXPECT_TRUE(collection.isLocked());  // nothing unlocked it on the way
    // Catches what withoutWaiting can't: a call that asks for a prompt and then returns without
    // waiting for it.
    EXPECT_EQ(prompts.requests(), 0) << "a silent call asked the service to unlock or prompt";
}

TEST(SecretServiceVault, DefaultVaultUsesTheServiceAndThisMachine) {
    REQUIRE_KEYRING();
    if (!std::ifstream("/etc/machine-id")) GTEST_SKIP() << "this system has no machine ID";
    IdentityVault vault;
    const auto identity = vault.load(true);
    EXPECT_EQ(identity.seed, DeviceIdentity::hardwareSeed());
    // The account is spelled out instead of taken from deviceAccount, so renaming the constant
    // fails this test: identities already stored would no longer be found.
    const auto stored = itemsWith(std::string(IdentityVault::service), "device-v1");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(DeviceIdentity::decode(stored[0]), identity);
}

TEST(SecretServiceVault, NoSecretReachesAPlainFile) {
    REQUIRE_KEYRING();
    const auto service = uniqueService();
    IdentityVault vault(std::make_shared<SecretServiceStore>(service), [] { return thisMachine; });
    const auto identity = vault.load(true);
    Bytes peerKey(32);
    // Index 0 gives 0xA5 and index 1 gives 0xA5 ^ 0x1D = 0xB8. As 29 is odd, the 32 bytes all
    // differ, so a match in some file is hardly chance.
    for (std::size_t i = 0; i < peerKey.size(); ++i) peerKey[i] = std::uint8_t(0xA5 ^ (i * 29));
    vault.remember("012345678901", peerKey);

    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const std::string needles[] = {
        std::string(identity.pairingKey.begin(), identity.pairingKey.end()),
        Base64::encode(identity.pairingKey),
        Base64::encodeUrl(identity.pairingKey),
        std::string(peerKey.begin(), peerKey.end()),
    };
    std::size_t files = 0;
    // Errors of the walk end the loop through this code instead of throwing, and the check after
    // the loop reports them.
    std::error_code walking;
    for (std::filesystem::recursive_directory_iterator it(home, std::filesystem::directory_options::skip_permission_denied,
                                                          walking), end;
         !walking && it != end; it.increment(walking)) {
        // The keyring daemon writes through temporary files that it renames: one may be gone already.
        std::error_code gone;
        // For a file that vanished, file_size returns the largest value of its type, which is over
        // the 64 MiB limit, so it is skipped as well.
        if (!it->is_regular_file(gone) || it->file_size(gone) > 64 * 1024 * 1024) continue;
        const auto& entry = *it;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++files;
        for (const auto& needle : needles)
            EXPECT_EQ(content.find(needle), std::string::npos) << "secret in the clear in " << entry.path();
    }
    EXPECT_FALSE(walking) << walking.message();
    EXPECT_GT(files, 0u);  // the keyring itself lives there
}

}  // namespace
}  // namespace tessam
