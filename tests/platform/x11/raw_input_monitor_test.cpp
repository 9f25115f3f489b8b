/*
 * Runs the raw input monitor against a private X server and checks which events it reports and
 * whether each is marked as injected. A test client makes the input, and the monitor's callback
 * appends to a vector while the test pumps the queue. A test therefore has to start recording
 * first, then cause input, then wait with the queue running.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/pumped_main_queue.h"
#include "platform/x11/raw_input_monitor.h"
#include "platform/x11/x_input_client.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"

namespace tessam {
namespace {

using Kind = RawInputEvent::Kind;

class RawInputMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        server = std::make_unique<test::PrivateXServer>();
        client = std::make_unique<test::XInputClient>(server->displayName());
        monitor = RawInputMonitor::create(server->displayName(), queue);
        // Sent before any recording starts, so the later move to 100,200 is a real change of
        // position.
        client->injectMove(10, 10);
    }

    bool startRecording() {
        return monitor->start([this](const RawInputEvent& event) { events.push_back(event); });
    }
    // Returns as soon as `count` events are there, or false at the time limit. More may have come,
    // so tests compare the whole list.
    bool waitForEvents(std::size_t count) {
        return queue->runUntil([&] { return events.size() >= count; }, 5);
    }

    std::shared_ptr<PumpedMainQueue> queue = std::make_shared<PumpedMainQueue>();
    std::unique_ptr<test::PrivateXServer> server;
    std::unique_ptr<test::XInputClient> client;
    std::shared_ptr<RawInputMonitor> monitor;
    std::vector<RawInputEvent> events;
};

TEST_F(RawInputMonitorTest, EventsPostedThroughXTestAreInjected) {
    ASSERT_TRUE(startRecording());
    client->injectKey(38);
    client->injectClick(3);
    client->injectMove(100, 200);
    ASSERT_TRUE(waitForEvents(5));
    // The key and the click give two events each and the move gives one, which makes the five
    // waited for.
    const std::vector<RawInputEvent> expected = {{Kind::keyPress, 38, true},     {Kind::keyRelease, 38, true},
                                                 {Kind::buttonPress, 3, true},   {Kind::buttonRelease, 3, true},
                                                 {Kind::motion, 0, true}};
    EXPECT_EQ(events, expected);
}

TEST_F(RawInputMonitorTest, KeysOfTheServersOwnKeyboardAreNotInjected) {
    ASSERT_TRUE(startRecording());
    client->typeOnServerKeyboard(39);
    client->injectKey(40);
    ASSERT_TRUE(waitForEvents(4));
    const std::vector<RawInputEvent> expected = {{Kind::keyPress, 39, false},
                                                 {Kind::keyRelease, 39, false},
                                                 {Kind::keyPress, 40, true},
                                                 {Kind::keyRelease, 40, true}};
    EXPECT_EQ(events, expected);
}

TEST_F(RawInputMonitorTest, NothingArrivesAfterStopAndARestartReportsAgain) {
    ASSERT_TRUE(startRecording());
    client->injectKey(38);
    // The reader may already have posted these; stopping drops them unseen.
    monitor->stop();
    // A second stop must be harmless.
    monitor->stop();
    client->injectKey(39);
    // The condition is never true, so the queue runs for the whole 0.2 and would deliver anything
    // still posted before the check.
    queue->runUntil([] { return false; }, 0.2);
    EXPECT_TRUE(events.empty());

    ASSERT_TRUE(startRecording());
    client->injectKey(40);
    ASSERT_TRUE(waitForEvents(2));
    // The first event after the restart is key 40, so neither 38 nor 39 was kept for later.
    EXPECT_EQ(events.front(), (RawInputEvent{Kind::keyPress, 40, true}));
}

// Creating a monitor for a display that cannot be reached still gives an object; the failure shows
// only as false from start().
TEST_F(RawInputMonitorTest, NoServerNoStart) {
    auto nowhere = RawInputMonitor::create(":9999", queue);
    EXPECT_FALSE(nowhere->start([](const RawInputEvent&) {}));
}

}  // namespace
}  // namespace tessam
