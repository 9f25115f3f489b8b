#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "base/io_pool.h"
#include "rtc/network_thread.h"

namespace tessam {
namespace {

// A peer still being set up on the serial queues' pool when the program exits
// waits for a network thread that has already ended: the exit must still end.
TEST(NetworkThreadDeathTest, WorkWaitingForAnEndedNetworkThreadDoesNotHoldUpTheExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(10);  // a hung exit ends by the alarm, not by the test's time-out
            rtc::NetworkThread::shared();
            auto started = std::make_shared<std::promise<void>>();
            asio::post(IoPool::shared().context(), [started] {
                started->set_value();
                // By now the exit has ended the network threads and waits for this one.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                rtc::NetworkThread::shared().run([] {});
            });
            started->get_future().wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessam
