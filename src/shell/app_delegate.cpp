/*
 * Makes a quit request wait for the installed hook. The hook and the final `proceed` are both
 * posted to Qt's main event loop, so `proceed` runs in a later turn even when the hook finishes at
 * once.
 */
#include "shell/app_delegate.h"

#include <atomic>
#include <memory>

#include <QCoreApplication>
#include <QMetaObject>

#include "shell/sharing_notice.h"

namespace tessam {
namespace {

void onMainThread(std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    // Without an application object there is no loop to post to, so the work runs inline.
    if (!app) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

AppDelegate::TerminateReply AppDelegate::requestTermination(std::function<void()> proceed) {
    QuitHook hook = std::move(beforeQuit);
    beforeQuit = nullptr;
    if (!hook) return TerminateReply::terminateNow;

    onMainThread([hook = std::move(hook), proceed = std::move(proceed)]() mutable {
        auto replied = std::make_shared<std::atomic<bool>>(false);
        hook([replied, proceed]() {
            // Only the first call passes, even when two threads finish at once.
            if (replied->exchange(true)) return;
            onMainThread(proceed);
        });
    });
    return TerminateReply::terminateLater;
}

bool AppDelegate::quitsWhenLastWindowCloses() const {
    const auto notice = sharingNotice.lock();
    return !notice || !notice->isShowing();
}

}  // namespace tessam
