#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/x11/raw_input_source.h"
#include "transfer/copy_command_source.h"

namespace tessam {

// Control+C typed on this computer's own keyboard into another program, seen
// in the X server's raw key events: injected keys (the remote user's) are
// skipped, a copy made in our own windows is not a copy of files, and nothing
// but the C key and the modifiers is looked at. Main thread.
class RawCopyCommands final : public CopyCommandSource, public std::enable_shared_from_this<RawCopyCommands> {
public:
    // `ownWindowFocused` tells whether one of our windows has the keyboard;
    // by default, whether Qt has a focus window.
    static std::shared_ptr<RawCopyCommands> create(std::function<std::shared_ptr<RawInputSource>()> makeSource,
                                                   std::function<bool()> ownWindowFocused = {});
    static bool applicationFocused();
    ~RawCopyCommands() override;
    RawCopyCommands(const RawCopyCommands&) = delete;
    RawCopyCommands& operator=(const RawCopyCommands&) = delete;

    void start(std::function<void()> onCopy) override;
    void stop() override;

private:
    RawCopyCommands(std::function<std::shared_ptr<RawInputSource>()> makeSource, std::function<bool()> ownWindowFocused)
        : makeSource_(std::move(makeSource)), ownWindowFocused_(std::move(ownWindowFocused)) {}
    void seen(const RawInputEvent& event);

    std::function<std::shared_ptr<RawInputSource>()> makeSource_;
    std::function<bool()> ownWindowFocused_;
    std::shared_ptr<RawInputSource> source_;
    std::function<void()> onCopy_;
    // Modifier flags of the keys held down on the own keyboard.
    std::uint64_t held_ = 0;
};

}  // namespace tessam
