// The channel rules of one association, fed the messages a peer could send
// before SCTP is up (nothing goes back out).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/channel_hub.h"
#include "rtc/dcep_message.h"

namespace tessam::rtc {
namespace {

// The SCTP payload protocol identifier of a non-empty binary message in WebRTC, the one kind of
// user message these tests expect the hub to pass on.
constexpr std::uint32_t binary = 53;

// What the hub reported, in the order of its calls. One event fills both `attached` and `gauges`,
// so equal indexes belong to the same channel; a kept gauge can still be read once its channel has
// closed.
struct Heard {
    std::vector<std::string> attached, opened, failures;
    std::vector<std::pair<std::string, Bytes>> messages;
    std::vector<std::shared_ptr<ChannelGauge>> gauges;
};

class ChannelHubTest : public ::testing::Test {
protected:
    ChannelHubTest()
        : hub("control", ChannelHub::Events{
                             [this](const std::string& label, std::shared_ptr<ChannelGauge> gauge) {
                                 heard.attached.push_back(label);
                                 heard.gauges.push_back(std::move(gauge));
                             },
                             [this](const std::string& label) { heard.opened.push_back(label); },
                             [this](const std::string& label, Bytes message) {
                                 heard.messages.emplace_back(label, std::move(message));
                             },
                             [this](const char* text) { heard.failures.emplace_back(text); },
                             nullptr}) {}

    // The bytes of a peer's announcement of a channel. Tests also cut or repeat them to make a
    // faulty one.
    static Bytes open(const std::string& label, ChannelReliability reliability = {}) {
        DcepMessage message;
        message.label = label;
        message.reliability = reliability;
        return message.encode();
    }

    // Declared before the hub, whose callbacks write into it, so it is built first and destroyed
    // last.
    Heard heard;
    ChannelHub hub;
};

TEST_F(ChannelHubTest, AnAnnouncedChannelWithTheLabelOpensAndCarriesBinaryMessagesOnly) {
    // The hub calls its events before `received` returns, so each test can check them at once
    // without waiting.
    hub.received(1, DcepMessage::ppid, open("control"));
    EXPECT_EQ(heard.attached, std::vector<std::string>{"control"});
    EXPECT_EQ(heard.opened, std::vector<std::string>{"control"});
    ASSERT_EQ(heard.gauges.size(), 1u);
    EXPECT_TRUE(heard.gauges[0]->open);

    // Of these five messages only the first is delivered; the other four are dropped without a
    // failure being reported.
    hub.received(1, binary, Bytes{1, 2, 3});
    hub.received(1, 51, Bytes{'t', 'e', 'x', 't'});  // text
    hub.received(1, 56, Bytes{0});                   // empty text
    hub.received(1, 57, Bytes{0});                   // empty binary
    hub.received(3, binary, Bytes{9});               // a stream nobody announced
    ASSERT_EQ(heard.messages.size(), 1u);
    EXPECT_EQ(heard.messages[0].first, "control");
    EXPECT_EQ(heard.messages[0].second, (Bytes{1, 2, 3}));
    EXPECT_TRUE(heard.failures.empty());
}

TEST_F(ChannelHubTest, OtherLabelsAndSecondChannelsAreRefusedAndTheFirstKeepsWorking) {
    hub.received(1, DcepMessage::ppid, open("video"));
    EXPECT_TRUE(heard.attached.empty());
    // The refused announcement left no channel on stream 1, so this message has nowhere to go.
    hub.received(1, binary, Bytes{1});
    EXPECT_TRUE(heard.messages.empty());

    // A refusal does not use up the hub's one place: the right label is still accepted afterwards,
    // on another stream.
    hub.received(3, DcepMessage::ppid, open("control"));
    hub.received(5, DcepMessage::ppid, open("control"));
    EXPECT_EQ(heard.attached, std::vector<std::string>{"control"});
    // One failure is for "video" on stream 1, the other for the second "control" on stream 5. The
    // dropped message between them added none.
    EXPECT_EQ(heard.failures, (std::vector<std::string>{"Canal inesperado.", "Canal inesperado."}));
    // Sent before the message on stream 3, so a delivery from the refused channel would show up
    // first in the list.
    hub.received(5, binary, Bytes{5});
    hub.received(3, binary, Bytes{3});
    ASSERT_EQ(heard.messages.size(), 1u);
    EXPECT_EQ(heard.messages[0].second, Bytes{3});
}

TEST_F(ChannelHubTest, ALabelThatIsNotTextIsUnidentified) {
    // The bytes 0xff and 0xfe never occur in UTF-8, so this label cannot be read as text.
    hub.received(1, DcepMessage::ppid, open(std::string("\xff\xfe", 2)));
    EXPECT_EQ(heard.failures, std::vector<std::string>{"Canal sin identificar."});
    EXPECT_TRUE(heard.attached.empty());
}

TEST_F(ChannelHubTest, BrokenEstablishmentIsIgnoredOnAFreeStreamAndAnErrorOnAChannel) {
    auto truncated = open("control");
    // The lengths in the message now promise one byte more than it holds.
    truncated.pop_back();
    hub.received(1, DcepMessage::ppid, truncated);
    hub.received(1, DcepMessage::ppid, Bytes{0x07});
    EXPECT_TRUE(heard.attached.empty());
    EXPECT_TRUE(heard.failures.empty());

    // Neither broken message claimed the stream, so a whole announcement can still open it.
    hub.received(1, DcepMessage::ppid, open("control"));
    hub.received(1, DcepMessage::ppid, Bytes{0x02});  // an ACK on an open channel changes nothing
    EXPECT_TRUE(heard.failures.empty());
    hub.received(1, DcepMessage::ppid, truncated);
    // A whole announcement is also an error where a channel is already open. With the truncated
    // one before it, that makes the two failures expected below, and the channel is not opened
    // twice.
    hub.received(1, DcepMessage::ppid, open("control"));
    EXPECT_EQ(heard.failures,
              (std::vector<std::string>{"Error en un canal cifrado.", "Error en un canal cifrado."}));
    EXPECT_EQ(heard.opened.size(), 1u);
}

TEST_F(ChannelHubTest, APeerThatClosesItsStreamClosesTheChannel) {
    hub.received(1, DcepMessage::ppid, open("control", {false, ChannelReliability::Policy::lifetime, 100}));
    ASSERT_EQ(heard.gauges.size(), 1u);
    // A reset by the peer is an ordinary end: the gauge turns to closed, and what still arrives on
    // the stream is dropped without a failure.
    hub.streamReset(1);
    EXPECT_FALSE(heard.gauges[0]->open);
    hub.received(1, binary, Bytes{1});
    EXPECT_TRUE(heard.messages.empty());
    EXPECT_TRUE(heard.failures.empty());
}

}  // namespace
}  // namespace tessam::rtc
