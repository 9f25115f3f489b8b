#include "platform/x11/remote_controller.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/uuid.h"
#include "media/devices/platform_error.h"
#include "platform/x11/randr_display_bounds.h"
#include "platform/x11/raw_input_monitor.h"
#include "platform/x11/x11_secure_input_probe.h"
#include "platform/x11/xtest_injection_access.h"
#include "platform/x11/xtest_input_sink.h"
#include "remote/key_table.h"
#include "remote/modifier_flags.h"
#include "remote/wheel_steps.h"

namespace tessam {

namespace {

using Action = RemoteInput::Action;

// The key pressed for a modifier that the event's flags hold and no held key gives.
struct ModifierKey {
    std::uint64_t flag;
    std::uint16_t code;
};
constexpr ModifierKey modifierKeys[] = {
    {ModifierFlags::shift, 0x38},
    {ModifierFlags::control, 0x3B},
    {ModifierFlags::option, 0x3A},  // Alt_L
    {ModifierFlags::command, 0x37},
};
constexpr std::uint16_t cKey = 0x08;
constexpr std::uint16_t tabKey = 0x30;
constexpr std::uint16_t capsLockKey = 0x39;
constexpr std::uint16_t leftOptionKey = 0x3A;
constexpr std::uint16_t rightOptionKey = 0x3D;  // AltGr on a PC keyboard
constexpr std::uint8_t leftButton = 1;
constexpr std::uint8_t rightButton = 3;
constexpr std::uint8_t wheelUp = 4;
constexpr std::uint8_t wheelDown = 5;

std::uint8_t xButton(std::uint16_t code) { return code == 0 ? leftButton : rightButton; }

template <typename Step>
void noteDown(std::set<std::uint8_t>& down, const Step& step) {
    if (step.down) {
        down.insert(step.detail);
    } else {
        down.erase(step.detail);
    }
}

}  // namespace

std::shared_ptr<RemoteController> RemoteController::create(Platform platform) {
    return std::shared_ptr<RemoteController>(new RemoteController(std::move(platform)));
}

std::shared_ptr<RemoteController> RemoteController::forDisplay(const std::string& displayName,
                                                               std::shared_ptr<MainQueue> mainQueue,
                                                               std::shared_ptr<const Clock> clock,
                                                               std::function<bool()> sessionLocked,
                                                               std::shared_ptr<MainTimer> timer) {
    std::shared_ptr<X11Connection> connection;
    try {
        connection = X11Connection::open(displayName);
    } catch (const PlatformError&) {
        return nullptr;
    }
    Platform platform;
    platform.access = std::make_shared<XTestInjectionAccess>(connection);
    platform.secureInput = std::make_shared<X11SecureInputProbe>(connection, std::move(sessionLocked));
    platform.displays = std::make_shared<RandrDisplayBounds>(connection);
    platform.sink = std::make_shared<XTestInputSink>(connection);
    platform.localInput = RawInputMonitor::create(displayName, std::move(mainQueue));
    platform.clock = std::move(clock);
    platform.timer = std::move(timer);
    return create(std::move(platform));
}

RemoteController::RemoteController(Platform platform) : platform_(std::move(platform)) {
    if (!platform_.clock) platform_.clock = SystemClock::shared();
}

RemoteController::~RemoteController() { revoke(); }

void RemoteController::setDisplayID(std::uint32_t displayID) {
    displayID_ = displayID;
    checksPassed_ = false;
}

std::optional<std::string> RemoteController::grant() {
    revoke();
    if (!platformAllows(platform_.clock->uptime(), true, false)) return std::nullopt;
    if (platform_.localInput) {
        // Without telling the host's own input apart, the host's user could
        // not take the mouse and keyboard back.
        const bool watching = platform_.localInput->start([weak = weak_from_this()](const RawInputEvent& event) {
            if (auto self = weak.lock()) self->localInput(event);
        });
        if (!watching) return std::nullopt;
    }
    epoch_ = Uuid::random().string();
    return epoch_;
}

void RemoteController::revoke() {
    epoch_.reset();
    if (platform_.localInput) platform_.localInput->stop();
    localPriorityUntil_ = 0;
    checksPassed_ = false;
    releaseHeldInput();
}

bool RemoteController::apply(const Bytes& body) {
    const auto input = RemoteInput::decode(body);
    if (!input || !input->isValid()) return false;
    if (!epoch_ || input->epoch != *epoch_) return true;  // an old or foreign grant's input
    const double now = platform_.clock->uptime();
    const bool key = input->action == Action::keyDown || input->action == Action::keyUp || input->action == Action::flags;
    if (!platformAllows(now, false, key)) {
        revoke();
        return false;
    }
    if (now < localPriorityUntil_) return true;
    if (now - period_ > 1.0) {
        period_ = now;
        eventCount_ = 0;
    }
    if (++eventCount_ > maximumRate) {
        revoke();
        return false;
    }
    if ((input->action == Action::down || input->action == Action::up) && input->code > 1) return false;
    noteOptionSide(input->flags);
    act(*input, input->flags & ModifierFlags::remoteFlagMask);
    drain();
    return true;
}

bool RemoteController::isCopyCommand(const Bytes& body) const {
    const auto input = RemoteInput::decode(body);
    if (!input || !epoch_ || input->epoch != *epoch_) return false;
    // Copy is Ctrl+C here; Ctrl+Super+C or Ctrl+Alt+C is something else.
    const std::uint64_t chord = ModifierFlags::control | ModifierFlags::option | ModifierFlags::command;
    return input->action == Action::keyDown && input->code == cKey &&
           (input->flags & chord) == ModifierFlags::control && platform_.clock->uptime() >= localPriorityUntil_;
}

bool RemoteController::platformAllows(double now, bool fresh, bool forKey) {
    // Mid-switch the window manager holds the keyboard, its switcher not yet
    // on screen: no moment to ask whether a prompt took it.
    if (!fresh && checksPassed_ && switching_) return true;
    if (!fresh && checksPassed_ && now - checkedAt_ < recheckInterval) {
        // A prompt may have taken the keyboard since the last look, and no
        // key may reach it: a key is looked at every time.
        if (forKey) checksPassed_ = !platform_.secureInput->engaged();
        return checksPassed_;
    }
    checkedAt_ = now;
    checksPassed_ = false;
    if (!platform_.access->allowed() || platform_.secureInput->engaged()) return false;
    bounds_ = platform_.displays->active(displayID_);
    checksPassed_ = bounds_.has_value();
    return checksPassed_;
}

void RemoteController::localInput(const RawInputEvent& event) {
    if (!epoch_ || event.injected) return;
    using Kind = RawInputEvent::Kind;
    // What the host's user does with the pointer or the keys, as a hand on the
    // mouse or keyboard would: moves, left and right clicks, key presses.
    const bool counts = event.kind == Kind::keyPress || event.kind == Kind::motion ||
                        (event.kind == Kind::buttonPress && (event.detail == leftButton || event.detail == rightButton));
    if (!counts) return;
    localPriorityUntil_ = platform_.clock->uptime() + localPriority;
    releaseHeldInput();
}

void RemoteController::releaseHeldInput() {
    // What waits behind a pause is dropped; each key and button the sink has
    // down goes up where the pointer is now: moving it back to the last
    // remote position would fight the host's user.
    steps_.clear();
    if (resume_) resume_->cancel();
    resume_.reset();
    pausedUntil_ = 0;
    for (auto keycode : sinkKeys_) platform_.sink->key(keycode, false);
    for (auto button : sinkButtons_) platform_.sink->button(button, false);
    sinkKeys_.clear();
    sinkButtons_.clear();
    keys_.clear();
    buttons_.clear();
    guestSides_.clear();
    superWaiting_ = superUsed_ = switching_ = false;
    platform_.sink->flush();
}

void RemoteController::act(const RemoteInput& input, std::uint64_t flags) {
    switch (input.action) {
        case Action::move:
            holdModifiers(flags);
            moveTo(input.x, input.y);
            return;
        case Action::down:
            holdModifiers(flags, 0, true);
            moveTo(input.x, input.y);
            buttons_.insert(input.code);
            post({Step::Kind::button, 0, 0, xButton(input.code), true});
            return;
        case Action::up:
            holdModifiers(flags);
            moveTo(input.x, input.y);
            if (buttons_.erase(input.code)) post({Step::Kind::button, 0, 0, xButton(input.code), false});
            return;
        case Action::scroll:
            holdModifiers(flags, 0, true);
            moveTo(input.x, input.y);
            scroll(input.delta);
            return;
        case Action::releaseAll: releaseHeldInput(); return;
        case Action::keyDown:
        case Action::keyUp:
        case Action::flags: actOnKey(input, flags); return;
    }
}

void RemoteController::actOnKey(const RemoteInput& input, std::uint64_t flags) {
    const KeyRow* row = KeyTable::byCode(input.code);
    // The guest's application switch is command+Tab; this desktop's is Alt+Tab.
    const std::uint64_t chord = ModifierFlags::control | ModifierFlags::option | ModifierFlags::command;
    const bool tab = input.code == tabKey && input.action != Action::flags;
    if (tab && (flags & chord) == ModifierFlags::command) {
        flags = (flags & ~ModifierFlags::command) | ModifierFlags::option;
        superUsed_ = true;
    }
    if (row && row->modifier == ModifierFlags::capsLock) {
        // A lock, not a held key: the flags say whether it should be on.
        holdModifiers(flags);
        setCapsLock(flags & ModifierFlags::capsLock);
        return;
    }
    const std::uint64_t own = row ? row->modifier : 0;
    bool down = input.action == Action::keyDown;
    // A modifier's change tells by the flags whether it went down; any other
    // key's counts as a release.
    if (input.action == Action::flags) down = own != 0 && (flags & own) != 0;
    if (input.action == Action::flags && own != 0) {
        // Which side the guest holds: its right Option is AltGr.
        if (down) {
            guestSides_[own] = input.code;
        } else if (guestSides_.count(own) && guestSides_[own] == input.code) {
            guestSides_.erase(own);
        }
    }
    // Modifiers go down before a key and come up before its release, so the
    // key is seen with the flags it came with.
    holdModifiers(flags, own, down && own == 0);
    if (!row) return;
    if (own == ModifierFlags::command) {
        // A desktop may open its overview on a lone Super tap: Super goes
        // down with the first key or click it modifies, and a tap of the
        // guest's Super alone is passed on as a tap.
        if (down) {
            if (!keys_.count(row->code)) {
                superWaiting_ = true;
                superUsed_ = false;
            }
            return;
        }
        const bool lone = superWaiting_ && !superUsed_ && !keys_.count(row->code);
        superWaiting_ = false;
        if (keys_.count(row->code)) releaseKey(row->code);
        if (lone) {
            pressKey(row->code);
            releaseKey(row->code);
        }
        return;
    }
    if (down) {
        if (own == 0 && superWaiting_) superUsed_ = true;
        pressKey(row->code);
        if (tab && (flags & chord) == ModifierFlags::option) {
            switching_ = true;
            pause();
        }
    } else {
        releaseKey(row->code);
    }
}

void RemoteController::pressKey(std::uint16_t code) {
    keys_.insert(code);
    // A key already down goes down again: that is how a held key repeats.
    post({Step::Kind::key, 0, 0, KeyTable::byCode(code)->xKeycode, true});
}

void RemoteController::releaseKey(std::uint16_t code) {
    if (!keys_.erase(code)) return;
    post({Step::Kind::key, 0, 0, KeyTable::byCode(code)->xKeycode, false});
    if (switching_ && KeyTable::byCode(code)->modifier == ModifierFlags::option) {
        switching_ = false;
        pause();
    }
}

void RemoteController::noteOptionSide(std::uint64_t flags) {
    // A guest that sends the device bits tells the side even without a flags change.
    if (!(flags & ModifierFlags::option)) return;
    if (flags & ModifierFlags::rightOptionDevice) {
        guestSides_[ModifierFlags::option] = rightOptionKey;
    } else if (flags & ModifierFlags::leftOptionDevice) {
        guestSides_[ModifierFlags::option] = leftOptionKey;
    }
}

std::uint16_t RemoteController::modifierCode(std::uint64_t flag, std::uint16_t fallback) const {
    const auto side = guestSides_.find(flag);
    return side == guestSides_.end() ? fallback : side->second;
}

void RemoteController::holdModifiers(std::uint64_t flags, std::uint64_t except, bool forPress) {
    for (const auto& modifier : modifierKeys) {
        if (modifier.flag == except) continue;
        std::vector<std::uint16_t> held;
        for (auto code : keys_) {
            if (KeyTable::byCode(code)->modifier == modifier.flag) held.push_back(code);
        }
        if (flags & modifier.flag) {
            if (!held.empty()) continue;
            if (modifier.flag == ModifierFlags::command) {
                if (!forPress) continue;
                superUsed_ = true;
            }
            pressKey(modifierCode(modifier.flag, modifier.code));
        } else {
            for (auto code : held) releaseKey(code);
        }
    }
}

void RemoteController::setCapsLock(bool on) {
    if (platform_.sink->capsLocked() == on) return;
    const std::uint8_t keycode = KeyTable::byCode(capsLockKey)->xKeycode;
    post({Step::Kind::key, 0, 0, keycode, true});
    post({Step::Kind::key, 0, 0, keycode, false});
}

void RemoteController::moveTo(double x, double y) {
    const DisplayInfo& display = *bounds_;
    const double width = std::max<double>(double(display.width) - 1, 0);
    const double height = std::max<double>(double(display.height) - 1, 0);
    post({Step::Kind::move, display.x + std::int32_t(std::lround(x * width)),
          display.y + std::int32_t(std::lround(y * height))});
}

void RemoteController::scroll(double delta) {
    // Whole pixels toward zero; X scrolls only by wheel notches, so what is
    // short of one waits for the next scroll the same way.
    const int pixels = int(std::trunc(delta));
    if ((pixels > 0 && wheelRemainder_ < 0) || (pixels < 0 && wheelRemainder_ > 0)) wheelRemainder_ = 0;
    wheelRemainder_ += pixels;
    const int notch = int(pixelsPerWheelNotch);
    const int notches = wheelRemainder_ / notch;
    wheelRemainder_ -= notches * notch;
    const std::uint8_t button = notches > 0 ? wheelUp : wheelDown;
    for (int i = 0; i < std::abs(notches); ++i) {
        post({Step::Kind::button, 0, 0, button, true});
        post({Step::Kind::button, 0, 0, button, false});
    }
}

void RemoteController::post(Step step) { steps_.push_back(step); }

void RemoteController::pause() {
    if (platform_.timer) steps_.push_back({Step::Kind::pause});
}

void RemoteController::drain() {
    InputSink& sink = *platform_.sink;
    while (!steps_.empty()) {
        const double now = platform_.clock->uptime();
        if (now < pausedUntil_) {
            if (!resume_) {
                resume_ = platform_.timer->after(pausedUntil_ - now, [weak = weak_from_this()] {
                    if (auto self = weak.lock()) {
                        self->resume_.reset();
                        self->drain();
                    }
                });
            }
            break;
        }
        const Step step = steps_.front();
        steps_.pop_front();
        switch (step.kind) {
            case Step::Kind::pause: pausedUntil_ = now + switchSettle; break;
            case Step::Kind::move: sink.moveTo(step.x, step.y); break;
            case Step::Kind::button:
                sink.button(step.detail, step.down);
                noteDown(sinkButtons_, step);
                break;
            case Step::Kind::key:
                sink.key(step.detail, step.down);
                noteDown(sinkKeys_, step);
                break;
        }
    }
    sink.flush();
}

}  // namespace tessam
