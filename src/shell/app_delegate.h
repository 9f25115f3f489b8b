#pragma once

#include <functional>
#include <memory>

namespace tessam {

class SharingNotice;

// The application's answer to a request to end the process: it lets the
// session controller finish a running recording and the file transfers first,
// and decides whether closing the last window ends the application.
// Main thread only.
class AppDelegate {
public:
    // Work to finish before the process may end. It runs on the main thread
    // and calls `finished` once when it is done (from any thread).
    using QuitHook = std::function<void(std::function<void()> finished)>;

    enum class TerminateReply { terminateNow, terminateLater };

    // Installed once by the session controller; taken by the first termination request.
    QuitHook beforeQuit;
    // While it shows, closing the last window does not quit; set by the session controller.
    std::weak_ptr<const SharingNotice> sharingNotice;

    // Without a hook: terminateNow. Otherwise the hook is taken (so it runs at
    // most once), started on the main thread after this returns, and
    // terminateLater is answered; `proceed` is called on the main thread once
    // the hook has finished.
    TerminateReply requestTermination(std::function<void()> proceed);

    // Closing the last window quits unless the sharing notice shows.
    bool quitsWhenLastWindowCloses() const;
};

}  // namespace tessam
