/*
 * Checks the order in which a request to quit is answered, the hook runs and termination proceeds.
 * requestTermination answers at once; if a hook is set, the hook and the continuation run later
 * from the event loop, so the tests spin that loop until the expected event shows up.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_delegate.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override { qtApplication(); }

    AppDelegate delegate;
    std::vector<std::string> events;
};

TEST_F(AppDelegateTest, WithoutAHookTheApplicationTerminatesAtOnce) {
    int proceeded = 0;
    EXPECT_EQ(delegate.requestTermination([&] { ++proceeded; }), AppDelegate::TerminateReply::terminateNow);
    // Gives anything wrongly queued a turn to run before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(proceeded, 0);  // nothing is deferred, so nothing replies later
}

TEST_F(AppDelegateTest, TheHookRunsAfterTheAnswerAndTerminationProceedsWhenItFinishes) {
    std::function<void()> finish;
    delegate.beforeQuit = [&](std::function<void()> finished) {
        events.push_back("hook");
        finish = std::move(finished);
    };

    const auto reply = delegate.requestTermination([&] { events.push_back("proceed"); });
    // Recorded after the call returns; had the hook run inside it, hook would come first.
    events.push_back("answered");
    EXPECT_EQ(reply, AppDelegate::TerminateReply::terminateLater);
    // The request takes the hook out, which is why a second request finds none and terminates at
    // once.
    EXPECT_FALSE(delegate.beforeQuit);

    ASSERT_TRUE(spinUntil([&] { return bool(finish); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(events, (std::vector<std::string>{"answered", "hook"}));

    finish();
    finish();  // a second completion changes nothing
    ASSERT_TRUE(spinUntil([&] { return events.size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(events, (std::vector<std::string>{"answered", "hook", "proceed"}));
}

TEST_F(AppDelegateTest, TheHookRunsOnceAndALaterRequestTerminatesAtOnce) {
    int runs = 0;
    delegate.beforeQuit = [&](std::function<void()> finished) {
        ++runs;
        // Finishing inside the hook itself must work too.
        finished();
    };
    int proceeded = 0;
    EXPECT_EQ(delegate.requestTermination([&] { ++proceeded; }), AppDelegate::TerminateReply::terminateLater);
    // This continuation is never called, as the count of one below shows; the caller goes by the
    // returned answer.
    EXPECT_EQ(delegate.requestTermination([&] { ++proceeded; }), AppDelegate::TerminateReply::terminateNow);
    ASSERT_TRUE(spinUntil([&] { return proceeded == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(proceeded, 1);
}

TEST_F(AppDelegateTest, AHookThatFinishesOnAnotherThreadProceedsOnTheMainThread) {
    std::thread worker;
    delegate.beforeQuit = [&](std::function<void()> finished) {
        worker = std::thread([finished] { finished(); });
    };
    bool onMain = false;
    bool proceeded = false;
    delegate.requestTermination([&] {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        proceeded = true;
    });
    ASSERT_TRUE(spinUntil([&] { return proceeded; }));
    // A std::thread that is still joinable when destroyed ends the program, so it is joined here.
    worker.join();
    EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace tessam
