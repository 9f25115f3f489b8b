/*
 * Drives QtMainTimer on a live Qt event loop. Work handed to after() runs while spinUntil or
 * processEvents turns that loop, and the returned handle can cancel it but need not be kept.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <string>
#include <vector>

#include "qt/qt_main_timer.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

TEST(QtMainTimer, RunsWorkInDeadlineOrderEvenWithoutTheHandleAndNeverAfterCancel) {
    qtApplication();
    QtMainTimer timer;
    std::vector<std::string> ran;
    auto cancelled = timer.after(0.001, [&] { ran.push_back("cancelled"); });
    timer.after(0.02, [&] { ran.push_back("late"); });  // handle dropped at once
    auto kept = timer.after(0.0, [&] { ran.push_back("early"); });
    cancelled->cancel();
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_FALSE(kept->isCancelled());

    // The cancelled work was due at 1 ms, ahead of the late one at 20 ms, so had it run it would
    // stand in this list.
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"early", "late"}));
    kept->cancel();  // after it ran: harmless
}

TEST(QtMainTimer, WorkMayCancelItsOwnHandleWhileRunning) {
    qtApplication();
    QtMainTimer timer;
    int runs = 0;
    std::shared_ptr<ScheduledWork> handle;
    handle = timer.after(0.0, [&] {
        ++runs;
        handle->cancel();
        handle.reset();
    });
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
    // One more pass gives a repeated firing the chance to show.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tessam
