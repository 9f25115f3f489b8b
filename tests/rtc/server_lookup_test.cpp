// Looking up server names on a main context of our own, as the network thread does.

#include "rtc/server_lookup.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessam::rtc {
namespace {

// GLib delivers the results of an asynchronous call on the context that was the thread's default
// when the call began. The fixture's own context is therefore pushed before a lookup is built and
// popped before it is released, and callbacks run only while runUntil turns it.
class ServerLookupTest : public ::testing::Test {
protected:
    void SetUp() override { g_main_context_push_thread_default(context_); }
    void TearDown() override {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    // Runs the context until `done` or the time is up.
    void runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // Iterating with FALSE does not wait for events, so an idle context cannot hold the loop
        // past its limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(context_, FALSE);
    }

    GMainContext* context_ = g_main_context_new();
};

TEST_F(ServerLookupTest, NamesResolveToAnIpv4AddressFirstAndUnknownNamesToNothing) {
    std::optional<std::vector<std::string>> answer;
    // The answer has one entry per name in the order asked, so the name that cannot resolve still
    // keeps its place. The .invalid domain is reserved for names that do not exist.
    ServerLookup lookup({"localhost", "no-such-host.invalid"}, [&](std::vector<std::string> a) { answer = a; });
    runUntil([&] { return answer.has_value(); }, std::chrono::seconds(20));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (std::vector<std::string>{"127.0.0.1", ""}));
}

TEST_F(ServerLookupTest, NothingArrivesOnceTheLookupIsGone) {
    bool called = false;
    auto lookup = std::make_unique<ServerLookup>(std::vector<std::string>{"localhost"},
                                                 [&](std::vector<std::string>) { called = true; });
    lookup.reset();
    // The condition never holds, so the context runs for the full 500 ms and a late result would
    // have its chance.
    runUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(called);
}

// The owner may drop the lookup from its own answer, as IceTransport does.
TEST_F(ServerLookupTest, TheAnswerMayDestroyTheLookup) {
    std::unique_ptr<ServerLookup> lookup;
    int answers = 0;
    lookup = std::make_unique<ServerLookup>(std::vector<std::string>{"localhost", "localhost"},
                                            [&](std::vector<std::string>) {
                                                ++answers;
                                                lookup.reset();
                                            });
    runUntil([&] { return !lookup; }, std::chrono::seconds(20));
    // Time for a second answer to show itself after the lookup is gone.
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace tessam::rtc
