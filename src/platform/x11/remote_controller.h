#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/main_queue.h"
#include "base/main_timer.h"
#include "controller/input_injector.h"
#include "platform/x11/display_bounds.h"
#include "platform/x11/injection_access.h"
#include "platform/x11/input_sink.h"
#include "platform/x11/raw_input_source.h"
#include "platform/x11/secure_input_probe.h"
#include "wire/remote_input.h"

namespace tessam {

// The host's remote-input injector: turns the guest's `input` bodies into
// mouse and keyboard events on this X server, under the current grant only,
// while the session allows it, never against the host's own user and never
// more than 500 a second. X events carry no modifier flags of their own, so
// it presses and releases the modifier keys itself until the keys it holds
// match each event's flags; everything it pressed it releases again. It
// presses the side of a modifier the guest last held (AltGr is the right
// Option key), holds Super back until a key or click needs it, and gives the
// window manager a moment after each step of a window switch.
//
// Main thread, like the raw-input callback it installs while a grant runs.
class RemoteController final : public InputInjector, public std::enable_shared_from_this<RemoteController> {
public:
    struct Platform {
        std::shared_ptr<InjectionAccess> access;
        std::shared_ptr<SecureInputProbe> secureInput;
        std::shared_ptr<DisplayBounds> displays;
        std::shared_ptr<InputSink> sink;
        // The host's own keyboard and mouse; events it marks injected never count.
        std::shared_ptr<RawInputSource> localInput;
        std::shared_ptr<const Clock> clock;
        // Paces a window switch; without it the switch goes out in one burst.
        std::shared_ptr<MainTimer> timer;
    };

    static constexpr double localPriority = 0.35;  // seconds after the host's own input
    static constexpr int maximumRate = 500;         // inputs in one window of a second
    // The platform checks cost round trips to the X server (one of them a
    // keyboard grab), so apply repeats them at most this often; only whether
    // the keyboard is taken is asked again for every key.
    static constexpr double recheckInterval = 0.25;
    // A window manager takes the keyboard only once it has read the Alt+Tab
    // press, and moves the focus once it has read Alt's release: what comes
    // after either waits this long, or it goes to the window left behind.
    static constexpr double switchSettle = 0.05;

    static std::shared_ptr<RemoteController> create(Platform platform);
    // On the X display `displayName` ($DISPLAY when empty); none without one.
    // `sessionLocked` tells whether the login session is locked.
    static std::shared_ptr<RemoteController> forDisplay(const std::string& displayName,
                                                        std::shared_ptr<MainQueue> mainQueue,
                                                        std::shared_ptr<const Clock> clock = SystemClock::shared(),
                                                        std::function<bool()> sessionLocked = {},
                                                        std::shared_ptr<MainTimer> timer = {});
    ~RemoteController() override;

    std::optional<std::string> grant() override;
    void revoke() override;
    bool apply(const Bytes& body) override;
    void setDisplayID(std::uint32_t displayID) override;
    double localPriorityUntil() const override { return localPriorityUntil_; }

    // The body is the copy shortcut (Ctrl+C on this host) of the current
    // grant, and the host's user does not have priority.
    bool isCopyCommand(const Bytes& body) const override;

private:
    explicit RemoteController(Platform platform);

    // The platform still lets remote input through; refreshes `bounds_`.
    // Between full checks, a key still asks whether the keyboard is taken.
    bool platformAllows(double now, bool fresh, bool forKey);
    void localInput(const RawInputEvent& event);
    void releaseHeldInput();
    void act(const RemoteInput& input, std::uint64_t flags);
    void actOnKey(const RemoteInput& input, std::uint64_t flags);
    void pressKey(std::uint16_t code);
    void releaseKey(std::uint16_t code);
    // Presses or releases modifier keys until the held ones give `flags`;
    // the modifier `except` is left as it is. Super goes down only `forPress`.
    void holdModifiers(std::uint64_t flags, std::uint64_t except = 0, bool forPress = false);
    void noteOptionSide(std::uint64_t flags);
    // The key pressed for `flag`: the side the guest holds, else the left one.
    std::uint16_t modifierCode(std::uint64_t flag, std::uint16_t fallback) const;
    void setCapsLock(bool on);
    void moveTo(double x, double y);
    void scroll(double delta);

    // What reaches the sink, in order; a pause holds back what follows.
    struct Step {
        enum class Kind { move, button, key, pause } kind;
        std::int32_t x = 0, y = 0;
        std::uint8_t detail = 0;
        bool down = false;
    };
    void post(Step step);
    void pause();
    // Sends the steps up to the next pause and flushes.
    void drain();

    Platform platform_;
    std::optional<std::string> epoch_;
    std::uint32_t displayID_ = 0;
    std::set<std::uint16_t> keys_;
    std::set<std::uint16_t> buttons_;
    double period_ = 0;
    int eventCount_ = 0;
    double localPriorityUntil_ = 0;
    double checkedAt_ = 0;
    bool checksPassed_ = false;
    std::optional<DisplayInfo> bounds_;
    // Scroll pixels short of a wheel notch, kept for the next scroll.
    int wheelRemainder_ = 0;
    // Per modifier flag, the key of it the guest says it holds.
    std::map<std::uint64_t, std::uint16_t> guestSides_;
    // The guest holds Super and no key or click has needed it yet.
    bool superWaiting_ = false;
    bool superUsed_ = false;
    // Alt+Tab went down since Alt last went down.
    bool switching_ = false;
    std::deque<Step> steps_;
    double pausedUntil_ = 0;
    std::shared_ptr<ScheduledWork> resume_;
    // What the sink has down, to release even when steps are dropped.
    std::set<std::uint8_t> sinkKeys_;
    std::set<std::uint8_t> sinkButtons_;
};

}  // namespace tessam
