/*
 * Checks the clock message that two computers exchange to measure how far apart their clocks are.
 * A probe carries an id and its sending time; the reply adds when it was received and answered,
 * and estimate() combines these with the arrival time into a round trip and an offset. Decoding
 * checks form, while isValid() checks the range of the times.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "recording/recording_clock_message.h"

namespace tessam {
namespace {

std::optional<RecordingClockMessage> decode(const std::string& text) {
    return RecordingClockMessage::decode(asBytes(text));
}

// Upper case on purpose: the encoder's text is compared with this exactly.
const char* uuidText = "3F2A9C10-1111-4222-8333-444455556666";

TEST(RecordingClockMessage, ProbeLeavesOutTheReplyTimes) {
    RecordingClockMessage probe;
    probe.id = *Uuid::parse(uuidText);
    // Has more digits than a double can hold, so the nearest double is what must survive the trip.
    probe.sent = 1234.56789012345678;
    auto bytes = probe.encoded();
    auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
    EXPECT_EQ(json["id"], uuidText);
    EXPECT_FALSE(json.contains("received"));
    EXPECT_FALSE(json.contains("replied"));
    auto back = RecordingClockMessage::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, probe.id);
    EXPECT_EQ(back->sent, probe.sent);  // exactly the same double
    EXPECT_FALSE(back->received);
}

TEST(RecordingClockMessage, ReplyRoundTrips) {
    RecordingClockMessage reply{*Uuid::parse(uuidText), 10.1, 5000.25, 5000.2500001};
    auto back = RecordingClockMessage::decode(reply.encoded());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->received, reply.received);
    EXPECT_EQ(back->replied, reply.replied);
}

TEST(RecordingClockMessage, EveryTimeStampReadsBackBitForBit) {
    // A lossy number format would shift every offset and silently spoil the estimates.
    std::mt19937_64 random(20250314);
    std::uniform_real_distribution<double> hostTimes(0, 1e10);
    for (int i = 0; i < 20'000; ++i) {
        // Random bits reach negative, tiny and huge values that a uniform range would hardly
        // produce. Such a message may fail isValid() but must still decode.
        std::uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        // JSON has no notation for NaN or infinity.
        if (!std::isfinite(any)) any = 0.1;
        RecordingClockMessage reply{Uuid::random(), hostTimes(random), any, std::nextafter(hostTimes(random), 0.0)};
        auto back = RecordingClockMessage::decode(reply.encoded());
        ASSERT_TRUE(back);
        for (auto [sent, read] : {std::pair{reply.sent, back->sent}, std::pair{*reply.received, *back->received},
                                  std::pair{*reply.replied, *back->replied}}) {
            // Compares the bits because == treats 0.0 and -0.0 as equal.
            std::uint64_t a, b;
            std::memcpy(&a, &sent, 8);
            std::memcpy(&b, &read, 8);
            ASSERT_EQ(a, b) << sent;
        }
    }
}

// For the reply times null counts as absent, but the sending time is required. Unknown keys are
// ignored, while a wrong type in a known one rejects the whole message.
TEST(RecordingClockMessage, DecodingRules) {
    struct Case {
        std::string json;
        bool decodes;
    };
    const std::string id = std::string("\"id\":\"") + uuidText + "\"";
    const Case cases[] = {
        {"{" + id + ",\"sent\":1}", true},
        {"{" + id + ",\"sent\":1,\"received\":null,\"replied\":null}", true},
        {"{" + id + ",\"sent\":1,\"extra\":[1,2]}", true},
        {"{\"sent\":1}", false},
        {"{" + id + "}", false},
        {"{" + id + ",\"sent\":null}", false},
        {"{" + id + ",\"sent\":\"1\"}", false},
        {"{" + id + ",\"sent\":1,\"received\":\"2\"}", false},
        {"{\"id\":\"not-a-uuid\",\"sent\":1}", false},
        {"[1,2]", false},
        {"{" + id + ",\"sent\":1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.json).has_value(), c.decodes) << c.json;
}

// Times must be finite and lie from 0 up to, but not including, 1e10; the reply times are held to
// this too.
TEST(RecordingClockMessage, Validity) {
    auto message = [](double sent, std::optional<double> received = {}, std::optional<double> replied = {}) {
        return RecordingClockMessage{Uuid::random(), sent, received, replied};
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(message(0).isValid());
    EXPECT_TRUE(message(9'999'999'999.0).isValid());
    EXPECT_FALSE(message(1e10).isValid());
    EXPECT_FALSE(message(-0.5).isValid());
    EXPECT_FALSE(message(inf).isValid());
    EXPECT_FALSE(message(nan).isValid());
    EXPECT_FALSE(message(1, -1.0, 2.0).isValid());
    EXPECT_FALSE(message(1, 2.0, nan).isValid());
}

TEST(RecordingClockMessage, Estimates) {
    // Peer clock 100 s ahead, 10 ms each way, 2 ms spent answering.
    RecordingClockMessage reply{Uuid::random(), 50.0, 150.010, 150.012};
    auto estimate = reply.estimate(50.022);
    ASSERT_TRUE(estimate);
    // 22 ms passed here, less 2 ms spent answering, leaves 20 ms. The offset averages both
    // directions: (100.010 + 99.990) / 2 = 100.
    EXPECT_NEAR(estimate->rtt, 0.020, 1e-9);
    EXPECT_NEAR(estimate->offset, 100.0, 1e-9);

    RecordingClockMessage zero{Uuid::random(), 10.0, 20.0, 20.0};
    EXPECT_TRUE(zero.estimate(10.0));                 // a round trip of exactly 0 is accepted
    EXPECT_FALSE(zero.estimate(13.0));                // exactly 3 s is refused
    EXPECT_FALSE(zero.estimate(9.0));                 // negative
    // Without a check of its own this would pass: 0.1 s elapsed minus -0.1 s of answering gives a
    // believable 0.2 s.
    RecordingClockMessage backwards{Uuid::random(), 10.0, 20.0, 19.9};
    EXPECT_FALSE(backwards.estimate(10.1));           // replied before received
    RecordingClockMessage probe{Uuid::random(), 10.0, {}, {}};
    EXPECT_FALSE(probe.estimate(10.1));               // a probe carries no sample
    EXPECT_FALSE(zero.estimate(std::numeric_limits<double>::infinity()));
}

}  // namespace
}  // namespace tessam
