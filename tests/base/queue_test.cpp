/*
 * Checks that a serial queue runs posted work singly and in order, that a timer ticks on its queue
 * until it is cancelled or dropped, and that the pumped main queue runs nothing until the test
 * pumps it. The queue and timer tests post closures that capture locals by reference, then block
 * on a promise, so the locals must outlive the posted work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/pumped_main_queue.h"
#include "base/queue_timer.h"
#include "base/serial_queue.h"

namespace tessam {
namespace {

TEST(SerialQueue, RunsWorkOneAtATimeInOrder) {
    SerialQueue queue("tessam.test");
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> done;
    for (int i = 0; i < 200; ++i) {
        queue.post([&, i] {
            // fetch_add returns the count from before this item entered, so anything but 0 means
            // another item was still inside.
            if (inside.fetch_add(1) != 0) overlapped = true;
            EXPECT_TRUE(queue.isCurrent());
            order.push_back(i);
            inside.fetch_sub(1);
            if (i == 199) done.set_value();
        });
    }
    done.get_future().wait();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(QueueTimer, FiresOnItsQueueAndStopsWhenCancelled) {
    SerialQueue queue("tessam.test.timer");
    std::promise<void> fired;
    std::atomic<int> ticks{0};
    std::shared_ptr<QueueTimer> timer;
    queue.post([&] {
        timer = QueueTimer::create(queue);
        timer->repeating(0.01, [&] {
            EXPECT_TRUE(queue.isCurrent());
            if (++ticks == 3) {
                timer->cancel();
                fired.set_value();
            }
        });
    });
    fired.get_future().wait();
    // Waits on past the third tick, so a timer still running after cancel would push the count
    // above 3.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ticks.load(), 3);
}

TEST(QueueTimer, DestroyedTimerNeverFires) {
    SerialQueue queue("tessam.test.timer");
    std::atomic<bool> fired{false};
    std::promise<void> armed;
    queue.post([&] {
        // This local holds the test's one reference to the timer and goes away when the closure
        // returns.
        auto timer = QueueTimer::create(queue);
        timer->once(0.01, [&] { fired = true; });
        armed.set_value();
    });
    armed.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(fired);
}

TEST(PumpedMainQueue, RunsOnlyWhenPumpedAndWaitsForWorkFromOtherThreads) {
    PumpedMainQueue main;
    int ran = 0;
    main.post([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(main.runPending(), 1);
    EXPECT_EQ(ran, 1);

    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The worker just posts; the assignment runs on the test thread inside runUntil, so ran
        // can stay a plain int.
        main.post([&] { ran = 10; });
    });
    EXPECT_TRUE(main.runUntil([&] { return ran == 10; }, 5));
    worker.join();
    EXPECT_FALSE(main.runUntil([] { return false; }, 0.02));
}

}  // namespace
}  // namespace tessam
