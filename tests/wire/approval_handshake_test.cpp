/*
 * Exercises the admission rules of ApprovalHandshake from both roles, and RateGate with times
 * passed in by hand. A host takes one hello and hands back the name to show; a guest takes one
 * accepted, whose text must match the expected ID if there is one. Admission changes the
 * handshake's state, so each table case builds a fresh object and repeated calls are tested
 * separately.
 */
#include <gtest/gtest.h>

#include <string>

#include "wire/approval_handshake.h"
#include "wire/rate_gate.h"

namespace tessam {
namespace {

Packet packet(PacketKind kind, const std::string& text) { return Packet(kind, 0, SharedBytes::fromText(text)); }

TEST(ApprovalHandshake, HostAdmitsOneHelloWithAShowableName) {
    const std::string eighty(80, 'a');
    struct Case {
        const char* what;
        Packet packet;
        // None means the hello must be refused; the same value decides what helloReceived() should
        // say.
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"a name", packet(PacketKind::hello, "Ana"), "Ana"},
        {"80 characters", packet(PacketKind::hello, eighty), eighty},
        {"control characters dropped", packet(PacketKind::hello, "An\na"), "Ana"},
        {"81 characters", packet(PacketKind::hello, eighty + "a"), std::nullopt},
        {"empty", packet(PacketKind::hello, ""), std::nullopt},
        {"not UTF-8", Packet(PacketKind::hello, 0, SharedBytes(Bytes{0xC3, 0x28})), std::nullopt},
        {"not a hello", packet(PacketKind::accepted, "Ana"), std::nullopt},
    };
    for (const auto& c : cases) {
        ApprovalHandshake host(LinkRole::host, std::nullopt);
        EXPECT_EQ(host.admitHello(c.packet), c.shown) << c.what;
        // A refused hello must not count as received.
        EXPECT_EQ(host.helloReceived(), c.shown.has_value()) << c.what;
    }
    ApprovalHandshake host(LinkRole::host, std::nullopt);
    ASSERT_TRUE(host.admitHello(packet(PacketKind::hello, "Ana")));
    EXPECT_FALSE(host.admitHello(packet(PacketKind::hello, "Ana"))) << "a second hello";
    ApprovalHandshake guest(LinkRole::guest, std::nullopt);
    EXPECT_FALSE(guest.admitHello(packet(PacketKind::hello, "Ana"))) << "a guest never takes hello";
}

TEST(ApprovalHandshake, GuestAdmitsOneAcceptedFromTheExpectedHost) {
    struct Case {
        const char* what;
        // None lets any ID through; a value must equal the packet's text.
        std::optional<std::string> expected;
        Packet packet;
        bool admitted;
    };
    const Case cases[] = {
        {"the expected ID", "123456789012", packet(PacketKind::accepted, "123456789012"), true},
        {"another ID", "123456789012", packet(PacketKind::accepted, "123456789013"), false},
        {"any ID when none is expected", std::nullopt, packet(PacketKind::accepted, "whatever"), true},
        {"an empty ID expected", std::string(), packet(PacketKind::accepted, "x"), false},
        {"not accepted", std::nullopt, packet(PacketKind::hello, "123456789012"), false},
    };
    for (const auto& c : cases) {
        ApprovalHandshake guest(LinkRole::guest, c.expected);
        EXPECT_EQ(guest.admitAccepted(c.packet), c.admitted) << c.what;
    }
    ApprovalHandshake guest(LinkRole::guest, std::nullopt);
    ASSERT_TRUE(guest.admitAccepted(packet(PacketKind::accepted, "1")));
    EXPECT_FALSE(guest.admitAccepted(packet(PacketKind::accepted, "1"))) << "a second accepted";
    ApprovalHandshake host(LinkRole::host, std::nullopt);
    EXPECT_FALSE(host.admitAccepted(packet(PacketKind::accepted, "1"))) << "a host never takes accepted";
}

TEST(ApprovalHandshake, HelloNameIsCutToEightyCharactersAndTheFrame) {
    EXPECT_EQ(ApprovalHandshake::helloName("Ana"), "Ana");
    EXPECT_EQ(ApprovalHandshake::helloName(std::string(100, 'a')), std::string(80, 'a'));
    // 0xC3 opens a two-byte sequence and 0x28 cannot continue it, so the text is not UTF-8 and
    // gives an empty name.
    EXPECT_EQ(ApprovalHandshake::helloName("\xC3\x28"), "");
    // Eighty characters of 25 bytes each (a letter with 12 combining marks
    // twice over) would pass the frame: whole characters come off until it fits.
    std::string heavy = "a";
    // One visible character of 1 + 12 * 2 = 25 bytes, so 80 of them take 2,000 bytes while still
    // passing the character count.
    for (int i = 0; i < 12; ++i) heavy += "\xCC\x81";  // U+0301, two bytes
    std::string name;
    for (int i = 0; i < 80; ++i) name += heavy;
    const auto cut = ApprovalHandshake::helloName(name);
    EXPECT_LE(cut.size(), ApprovalHandshake::maximumNameBytes);
    // A remainder would mean the cut fell inside a character.
    EXPECT_EQ(cut.size() % heavy.size(), 0u);
    // One more character would not have fitted, so no more was removed than needed. With a limit
    // of 1,010, 1,000 bytes would pass here and 975 would not.
    EXPECT_GT(cut.size(), ApprovalHandshake::maximumNameBytes - heavy.size());
}

TEST(RateGate, AdmitsTheLimitInAWindowOfOneSecond) {
    RateGate gate(3);
    // Admitted at 10.0, 10.1 and 10.2, which uses up the limit; 10.9 is still within a second of
    // the first.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(gate.admit(10.0 + i * 0.1));
    EXPECT_FALSE(gate.admit(10.9)) << "the fourth within the second";
    EXPECT_TRUE(gate.admit(11.5)) << "a new window";
    // The admission at 11.5 is in the same second as 11.6. Without the reset it would use up one
    // of the three places.
    gate.reset();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(gate.admit(11.6));
    EXPECT_FALSE(gate.admit(11.6));
}

}  // namespace
}  // namespace tessam
