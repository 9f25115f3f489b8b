/*
 * Drives the identity vault over an in-memory secret store, where the tests can plant raw items,
 * lock the store or make it unavailable. The argument of load decides most outcomes: true allows
 * interaction, so the vault may create, replace or unlock, while false must change nothing and
 * fail instead. The device identity lives in one item and each remembered peer key in its own,
 * named "peer-" plus the ID. Failures come in two kinds, VaultError for the store and its contents
 * and WireError for bad seeds, IDs or key sizes.
 */
#include <gtest/gtest.h>

#include "vault_failure.h"

#include "base/base64.h"
#include "identity/identity_vault.h"
#include "identity/memory_secret_store.h"
#include "identity/vault_error.h"
#include "wire/wire_error.h"

namespace tessam {
namespace {

// The fixture's vault is told that it runs on this machine; an identity with the other seed plays
// one that came from elsewhere.
const Bytes thisMachine = DeviceIdentity::machineSeed("1b8915ac-cab0-4f4b-ade0-6da2c8aba944");
const Bytes otherMachine = DeviceIdentity::machineSeed("123e4567-e89b-12d3-a456-426614174000");
const std::string device(IdentityVault::deviceAccount);

struct VaultTest : ::testing::Test {
    // Declared before the vault, which is built from it. Both share the store, so a test can look
    // at the raw items behind the vault's back, and each test starts with an empty one.
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    IdentityVault vault{store, [] { return thisMachine; }};

    // False means either that nothing was thrown or that the code was another one. Other exception
    // types pass through and fail the test.
    template <typename F>
    bool wireFailure(F&& operation) {
        try {
            operation();
        } catch (const WireError& error) {
            return error == WireError::invalidInvitation;
        }
        return false;
    }
};

TEST_F(VaultTest, FirstInteractiveLoadCreatesAndLaterLoadsReturnIt) {
    const auto created = vault.load(true);
    EXPECT_EQ(created.seed, thisMachine);
    EXPECT_EQ(created.pairingKey.size(), 32u);
    EXPECT_EQ(store->item(device), created.encoded());

    EXPECT_EQ(vault.load(false), created);
    EXPECT_EQ(vault.load(true), created);
    EXPECT_EQ(store->itemCount(), 1u);
}

TEST_F(VaultTest, SilentLoadWithoutAnItemWritesNothing) {
    // With no item to read, a silent load would have to create one, so it reports that interaction
    // is needed.
    EXPECT_EQ(vaultFailure([&] { vault.load(false); }), VaultError::interactionNotAllowed);
    EXPECT_EQ(store->itemCount(), 0u);
}

TEST_F(VaultTest, UnusableStoredIdentitiesAreRefusedSilentlyAndReplacedInteractively) {
    struct Case {
        const char* name;
        DeviceIdentity stored;
    };
    // All of these decode as identities, yet none fits: the seed is another machine's, or the seed
    // or key is not 32 bytes long. That sets them apart from junk, which the vault must not
    // overwrite.
    const Case cases[] = {
        {"another machine", {otherMachine, Bytes(32, 7)}},
        {"a short key", {thisMachine, Bytes(1, 7)}},
        {"an empty key", {thisMachine, Bytes{}}},
        {"a long key", {thisMachine, Bytes(33, 7)}},
        {"a short seed", {Bytes(thisMachine.begin(), thisMachine.end() - 1), Bytes(32, 7)}},
    };
    for (const auto& c : cases) {
        // A store for each case, so that the replacement made in one does not become the starting
        // point of the next.
        auto fresh = std::make_shared<MemorySecretStore>();
        IdentityVault v(fresh, [] { return thisMachine; });
        fresh->write(device, c.stored.encoded(), true);

        EXPECT_EQ(vaultFailure([&] { v.load(false); }), VaultError::interactionNotAllowed) << c.name;
        EXPECT_EQ(fresh->item(device), c.stored.encoded()) << c.name;

        const auto replaced = v.load(true);
        EXPECT_EQ(replaced.seed, thisMachine) << c.name;
        EXPECT_TRUE(replaced.isComplete()) << c.name;
        // The old key is not carried over, even where its length was right, as with the other
        // machine's 32 bytes.
        EXPECT_NE(replaced.pairingKey, c.stored.pairingKey) << c.name;
        EXPECT_EQ(fresh->item(device), replaced.encoded()) << c.name;
        EXPECT_EQ(v.load(false), replaced) << c.name;
    }
}

TEST_F(VaultTest, AnItemThatIsNotAnIdentityIsLeftAlone) {
    for (std::string_view junk : {"not json", "{\"seed\":1}", "[]", ""}) {
        store->write(device, asBytes(junk), true);
        // Allowing interaction does not help here: an item that cannot be read as an identity is
        // refused in both modes and its bytes stay as they were.
        EXPECT_EQ(vaultFailure([&] { vault.load(true); }), VaultError::undecodable) << junk;
        EXPECT_EQ(vaultFailure([&] { vault.load(false); }), VaultError::undecodable) << junk;
        EXPECT_EQ(store->item(device), Bytes(junk.begin(), junk.end()));
    }
}

TEST_F(VaultTest, UnreadableSeedFailsBeforeTheStoreIsTouched) {
    // With the store unavailable, touching it would give a VaultError. Getting a WireError
    // therefore shows that the seed was fetched and its length checked first.
    store->setAvailable(false);
    IdentityVault broken(store, []() -> Bytes { throw WireError(WireError::invalidInvitation); });
    EXPECT_TRUE(wireFailure([&] { broken.load(true); }));
    IdentityVault shortSeed(store, [] { return Bytes(31, 1); });
    EXPECT_TRUE(wireFailure([&] { shortSeed.load(true); }));
}

TEST_F(VaultTest, LockedStoreRefusesSilentAccessOnly) {
    const auto identity = vault.load(true);
    vault.remember("000000000001", Bytes(32, 1));
    store->setLocked(true);
    EXPECT_EQ(vaultFailure([&] { vault.load(false); }), VaultError::interactionNotAllowed);
    EXPECT_EQ(vaultFailure([&] { vault.rememberedKey("000000000001"); }), VaultError::interactionNotAllowed);
    EXPECT_EQ(vaultFailure([&] { vault.remember("000000000002", Bytes(32, 2)); }),
              VaultError::interactionNotAllowed);
    EXPECT_FALSE(store->item("peer-000000000002").has_value());
    // Works on a copy because forgetPairings changes its argument before the store refuses the
    // write. After such a failure the caller's value and the stored identity hold different keys.
    auto copy = identity;
    EXPECT_EQ(vaultFailure([&] { vault.forgetPairings(copy); }), VaultError::interactionNotAllowed);
    EXPECT_NE(copy.pairingKey, identity.pairingKey);  // the value keeps its new key
    EXPECT_EQ(store->item(device), identity.encoded());

    EXPECT_EQ(vault.load(true), identity);  // interaction unlocks
    // The interactive load left the store unlocked, so this silent read, refused above, now
    // succeeds.
    EXPECT_EQ(vault.rememberedKey("000000000001"), Bytes(32, 1));
}

TEST_F(VaultTest, ForgetPairingsRenewsTheKeyOnly) {
    auto identity = vault.load(true);
    vault.remember("123456789012", Bytes(32, 9));
    // Taken beforehand, since forgetPairings renews the key in place.
    const auto before = identity;
    vault.forgetPairings(identity);
    EXPECT_NE(identity.pairingKey, before.pairingKey);
    EXPECT_EQ(identity.pairingKey.size(), 32u);
    EXPECT_EQ(identity.id(), before.id());
    EXPECT_EQ(identity.displayID(), before.displayID());
    EXPECT_EQ(identity.serviceName(), before.serviceName());
    EXPECT_EQ(vault.load(false), identity);
    // Keys remembered for other devices are separate items and outlive the renewal.
    EXPECT_EQ(vault.rememberedKey("123456789012"), Bytes(32, 9));
}

TEST_F(VaultTest, RememberTakesTwelveAsciiDigitsAndA32ByteKey) {
    struct Case {
        std::string id;
        std::size_t keySize;
    };
    // Length alone cannot decide: the Arabic-Indic case is ten digits plus a two-byte character,
    // so twelve bytes, and the path also has twelve. Each byte must be an ASCII digit, as the ID
    // becomes part of the item's name.
    const Case refused[] = {
        {"01234567890", 32},                      // 11 digits
        {"0123456789012", 32},                    // 13
        {"01234567890a", 32},
        {"0123456789\xD9\xA1", 32},               // an Arabic-Indic one: numeric, not ASCII
        {"01234567890\xEF\xBC\x91", 32},          // a fullwidth one
        {"../../etc/pw", 32},
        {"012345678901", 31},
        {"012345678901", 33},
        {"012345678901", 0},
    };
    for (const auto& c : refused) {
        EXPECT_TRUE(wireFailure([&] { vault.remember(c.id, Bytes(c.keySize, 3)); })) << c.id << " " << c.keySize;
    }
    EXPECT_EQ(store->itemCount(), 0u);
}

TEST_F(VaultTest, RememberingAgainReplacesTheKey) {
    vault.remember("012345678901", Bytes(32, 1));
    vault.remember("012345678901", Bytes(32, 2));
    EXPECT_EQ(store->itemCount(), 1u);
    EXPECT_EQ(store->item("peer-012345678901"), Bytes(32, 2));
    EXPECT_EQ(vault.rememberedKey("012345678901"), Bytes(32, 2));
}

TEST_F(VaultTest, RememberedKeyIsNoneForAnythingUnusable) {
    EXPECT_EQ(vault.rememberedKey("012345678901"), std::nullopt);
    // Written straight to the store, past the checks in remember, to show that reading checks the
    // key size and the ID again.
    store->write("peer-111111111111", Bytes(31, 1), true);
    EXPECT_EQ(vault.rememberedKey("111111111111"), std::nullopt);
    store->write("peer-../x", Bytes(32, 1), true);
    EXPECT_EQ(vault.rememberedKey("../x"), std::nullopt);
    store->write("peer-222222222222", Bytes(32, 0), true);
    EXPECT_EQ(vault.rememberedKey("222222222222"), Bytes(32, 0));
}

TEST_F(VaultTest, MissingServiceIsReportedAsSuch) {
    store->setAvailable(false);
    EXPECT_EQ(vaultFailure([&] { vault.load(true); }), VaultError::unavailable);
    // A missing service is thrown as an error, not returned as "no key", so a caller can tell it
    // from a peer that was never remembered.
    EXPECT_EQ(vaultFailure([&] { vault.rememberedKey("012345678901"); }), VaultError::unavailable);
}

}  // namespace
}  // namespace tessam
