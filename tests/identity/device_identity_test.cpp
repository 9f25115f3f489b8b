/*
 * Checks how a device's names come from its seed, how the seed comes from a machine UUID, and how
 * an identity is written as JSON. The expected values were computed elsewhere, so the tests do not
 * merely compare the code with itself. The ID, display ID, service name and fingerprint depend on
 * the seed alone; the pairing key counts for equality and completeness. One test reads the real
 * machine ID and is skipped where there is none.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/base64.h"
#include "identity/device_identity.h"
#include "identity/machine_uuid.h"
#include "wire/wire_error.h"

namespace tessam {
namespace {

// Vectors computed outside this code base (Python hashlib):
//   seed = sha256(b"tessam.nimbrel.remote.hardware.v1:" + uuid.lower())
//   d = sha256(seed); id = "%012d" % (int.from_bytes(d[:8], "big") % 10**12)
struct Vector {
    const char* uuid;
    const char* seedHex;
    // Kept as text, because leading zeros are part of the ID.
    const char* id;
    const char* fingerprint;
};

// In the first row the fingerprint begins ad4e567c770f440f. Read as a big-endian number, those
// eight bytes leave 909318386703 modulo 10^12, which is the ID. A change to any value here means
// that existing devices would get other names.
const Vector vectors[] = {
    {"1B8915AC-CAB0-4F4B-ADE0-6DA2C8ABA944", "67e50d306c38724be00dccb3cd778ed75d0b3cbe21a74f4995d35afd72b484d4",
     "909318386703", "ad4e567c770f440f2510790a887f2b3dbeeae59be29cdc0b771d2a3ec34e44ff"},
    {"123e4567-e89b-12d3-a456-426614174000", "2b9fd30afbab49cbebc6725a43e1dac97b6cc57caec5f9739e39efb3d21ee361",
     "600374177914", "17c2f1bc86ef307ac9a94a5c7810cb04be2e2673af6d172053a8972cb2546e6f"},
    // Its number is 55,048,597: four leading zeros.
    {"00000000-0000-4000-8000-000000003443", "1bc44569e040381ab8012958ba9cb8827fd51180a1b9536f89edfb5733b8e5c7",
     "000055048597", "2839cf83c5c0f9953a5022c09f2345e41effe42fd0d6b5e8e5f5656c6843e449"},
};

// High half of the byte first, in lower case, to match the table: 0xAD gives 10 and 13, so "ad".
std::string hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string upper(std::string text) {
    // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
    // which a signed char can hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(DeviceIdentity, DerivesTheFixedVectors) {
    for (const auto& v : vectors) {
        const DeviceIdentity identity{DeviceIdentity::machineSeed(v.uuid), Bytes(32, 1)};
        EXPECT_EQ(hex(identity.seed), v.seedHex) << v.uuid;
        EXPECT_EQ(identity.id(), v.id) << v.uuid;
        EXPECT_EQ(identity.fingerprint(), v.fingerprint) << v.uuid;
        // The service name takes the first 32 of the fingerprint's 64 characters.
        EXPECT_EQ(identity.serviceName(), std::string(v.id) + "-" + std::string(v.fingerprint).substr(0, 32));
        const std::string id = v.id;
        EXPECT_EQ(identity.displayID(), id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6, 3) + " " +
                                            id.substr(9, 3));
    }
    // The pairing key is left empty here, as the names need just the seed. Grouping must keep the
    // zeros: 000055048597 becomes "000 055 048 597".
    const DeviceIdentity small{DeviceIdentity::machineSeed(vectors[2].uuid), {}};
    EXPECT_EQ(small.displayID(), "000 055 048 597");
}

TEST(DeviceIdentity, CaseOfTheUuidDoesNotMatter) {
    for (const auto& v : vectors) {
        // Both ways to a seed are tried, the direct hash and the one that checks the UUID text
        // from a source, since either could miss the lower-casing.
        EXPECT_EQ(DeviceIdentity::machineSeed(upper(v.uuid)), DeviceIdentity::machineSeed(lower(v.uuid)));
        EXPECT_EQ(DeviceIdentity::hardwareSeed([&] { return std::optional<std::string>(upper(v.uuid)); }),
                  DeviceIdentity::hardwareSeed([&] { return std::optional<std::string>(lower(v.uuid)); }));
    }
}

TEST(DeviceIdentity, DerivedNamesHaveTheirFixedShapes) {
    const std::regex idShape("^[0-9]{12}$");
    const std::regex displayShape("^[0-9]{3} [0-9]{3} [0-9]{3} [0-9]{3}$");
    const std::regex serviceShape("^[0-9]{12}-[0-9a-f]{32}$");
    const std::regex fingerprintShape("^[0-9a-f]{64}$");
    for (int i = 0; i < 200; ++i) {
        Bytes seed(32);
        // The cast keeps the low eight bits, so the seeds vary without a random source and a
        // failure can be repeated: i = 10 and j = 5 give 345, stored as 89.
        for (std::size_t j = 0; j < seed.size(); ++j) seed[j] = std::uint8_t(i * 31 + j * 7);
        const DeviceIdentity identity{seed, {}};
        EXPECT_TRUE(std::regex_match(identity.id(), idShape)) << identity.id();
        EXPECT_TRUE(std::regex_match(identity.displayID(), displayShape)) << identity.displayID();
        EXPECT_TRUE(std::regex_match(identity.serviceName(), serviceShape)) << identity.serviceName();
        EXPECT_TRUE(std::regex_match(identity.fingerprint(), fingerprintShape));
        EXPECT_EQ(identity.serviceName().size(), 45u);
        // Position 13 is just past the twelve digits and the hyphen; with 32 characters after it
        // the whole name is 45 long.
        EXPECT_EQ(identity.serviceName().substr(13), identity.fingerprint().substr(0, 32));
    }
}

TEST(DeviceIdentity, PairingKeyDoesNotChangeTheNames) {
    const auto seed = DeviceIdentity::machineSeed(vectors[0].uuid);
    const DeviceIdentity a{seed, Bytes(32, 0xAA)};
    const DeviceIdentity b{seed, Bytes(32, 0xBB)};
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(a.displayID(), b.displayID());
    EXPECT_EQ(a.fingerprint(), b.fingerprint());
    EXPECT_EQ(a.serviceName(), b.serviceName());
    // Equality covers the pairing key too, so two identities with the same names can still differ.
    EXPECT_NE(a, b);
}

TEST(DeviceIdentity, HardwareSeedRefusesWhatIsNotAUuid) {
    // Each entry breaks one part of the 8-4-4-4-12 shape or is no UUID at all. The last has the
    // right length and 32 hex digits, but its second dash is one place late, so counting
    // characters would not be enough to refuse it.
    const std::optional<std::string> refused[] = {
        std::nullopt,
        std::string(),
        std::string("abc"),
        std::string("1b8915accab04f4bade06da2c8aba944"),      // no dashes
        std::string("1b8915ac-cab0-4f4b-ade0-6da2c8aba94"),   // 31 hex digits
        std::string("1b8915ac-cab0-4f4b-ade0-6da2c8aba9444"),  // 33
        std::string("1b8915ac-cab0-4f4b-ade0-6da2c8aba94g"),
        std::string("{1b8915ac-cab0-4f4b-ade0-6da2c8aba944}"),
        std::string(" 1b8915ac-cab0-4f4b-ade0-6da2c8aba944"),
        std::string("1b8915ac-cab04-f4b-ade0-6da2c8aba944"),
    };
    for (const auto& text : refused) {
        try {
            DeviceIdentity::hardwareSeed([&] { return text; });
            // This failure does not stop the loop, so one run names every text that was wrongly
            // accepted.
            ADD_FAILURE() << "accepted " << text.value_or("(none)");
        } catch (const WireError& error) {
            EXPECT_EQ(error, WireError::invalidInvitation);
        }
    }
    // A source with nothing to call must also end in a WireError rather than in an error of its
    // own.
    EXPECT_THROW(DeviceIdentity::hardwareSeed(DeviceIdentity::PlatformUuidSource{}), WireError);
}

TEST(DeviceIdentity, HardwareSeedHashesTheTextAsRead) {
    const auto seed = DeviceIdentity::hardwareSeed([] { return std::optional<std::string>(vectors[1].uuid); });
    EXPECT_EQ(hex(seed), vectors[1].seedHex);
}

TEST(DeviceIdentity, ThisMachineHasAStableUuid) {
    // Containers and small systems may lack this file; the test then has nothing to compare and is
    // skipped instead of failing.
    if (!std::ifstream("/etc/machine-id")) GTEST_SKIP() << "this system has no machine ID";
    const auto first = MachineUuid::read();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(std::regex_match(*first, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")))
        << *first;
    EXPECT_EQ(MachineUuid::read(), first);
    // The machine ID itself is not what is used.
    std::string machineId;
    std::ifstream("/etc/machine-id") >> machineId;
    std::string plain = *first;
    // The machine ID file holds its digits without dashes. Unless they are removed here, the two
    // texts would differ in any case and the check below would prove nothing.
    std::erase(plain, '-');
    EXPECT_NE(plain, machineId);

    const auto seed = DeviceIdentity::hardwareSeed();
    EXPECT_EQ(seed.size(), 32u);
    EXPECT_EQ(DeviceIdentity::hardwareSeed(), seed);
    // Ties the default source to MachineUuid: a seed taken with no argument equals the hash of the
    // UUID read above.
    EXPECT_EQ(seed, DeviceIdentity::machineSeed(*first));
}

TEST(DeviceIdentity, JsonFormRoundTripsAndIsStrict) {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(i * 11);
    const DeviceIdentity identity{DeviceIdentity::machineSeed(vectors[0].uuid), key};
    const auto json = identity.encoded();
    // Compares the exact text, so the key order, seed first, and the lack of spaces are part of
    // the stored form.
    EXPECT_EQ(asText(json), "{\"seed\":\"" + Base64::encode(identity.seed) + "\",\"pairingKey\":\"" +
                                Base64::encode(key) + "\"}");
    EXPECT_EQ(DeviceIdentity::decode(json), identity);

    const std::string seed = Base64::encode(identity.seed);
    // One bad field refuses the whole identity, whether it is missing, null, a number or broken
    // Base64: "AAA" has three characters where a group needs four.
    for (std::string_view text : {"", "{}", "[]", "{\"seed\":\"AAAA\"}", "{\"pairingKey\":\"AAAA\"}",
                                  "{\"seed\":null,\"pairingKey\":\"AAAA\"}", "{\"seed\":\"AAAA\",\"pairingKey\":5}",
                                  "{\"seed\":\"AAA\",\"pairingKey\":\"AAAA\"}"}) {
        EXPECT_FALSE(DeviceIdentity::decode(asBytes(text)).has_value()) << text;
    }
    // Lengths are for the vault to judge; extra keys are ignored.
    const auto shortKey =
        DeviceIdentity::decode(asBytes("{\"seed\":\"" + seed + "\",\"pairingKey\":\"AAAA\",\"v\":2}"));
    ASSERT_TRUE(shortKey.has_value());
    // Four Base64 characters carry 24 bits, hence three bytes. Decoding lets that pass, and
    // isComplete is what tells it from a usable 32-byte key.
    EXPECT_EQ(shortKey->pairingKey.size(), 3u);
    EXPECT_FALSE(shortKey->isComplete());
    EXPECT_TRUE(identity.isComplete());
}

}  // namespace
}  // namespace tessam
