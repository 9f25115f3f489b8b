#include "desktop/raw_copy_commands.h"

#include <QGuiApplication>

#include "remote/key_table.h"
#include "remote/modifier_flags.h"

namespace tessam {

namespace {

constexpr std::uint16_t cKey = 0x08;

}  // namespace

std::shared_ptr<RawCopyCommands> RawCopyCommands::create(std::function<std::shared_ptr<RawInputSource>()> makeSource,
                                                         std::function<bool()> ownWindowFocused) {
    if (!ownWindowFocused) ownWindowFocused = applicationFocused;
    return std::shared_ptr<RawCopyCommands>(new RawCopyCommands(std::move(makeSource), std::move(ownWindowFocused)));
}

bool RawCopyCommands::applicationFocused() { return QGuiApplication::focusWindow() != nullptr; }

RawCopyCommands::~RawCopyCommands() {
    if (source_) source_->stop();
}

void RawCopyCommands::start(std::function<void()> onCopy) {
    stop();
    onCopy_ = std::move(onCopy);
    source_ = makeSource_ ? makeSource_() : nullptr;
    if (!source_) return;
    // Without the server's raw events copies are simply not seen.
    source_->start([weak = weak_from_this()](const RawInputEvent& event) {
        if (auto self = weak.lock()) self->seen(event);
    });
}

void RawCopyCommands::stop() {
    if (source_) source_->stop();
    source_.reset();
    onCopy_ = nullptr;
    held_ = 0;
}

void RawCopyCommands::seen(const RawInputEvent& event) {
    using Kind = RawInputEvent::Kind;
    if (event.injected || (event.kind != Kind::keyPress && event.kind != Kind::keyRelease)) return;
    const KeyRow* row = KeyTable::byXKeycode(event.detail);
    if (!row) return;
    if (row->modifier != 0) {
        if (event.kind == Kind::keyPress) {
            held_ |= row->modifier;
        } else {
            held_ &= ~row->modifier;
        }
        return;
    }
    // Copy is Control+C alone; with Alt or Super it is another command.
    const std::uint64_t chord = ModifierFlags::control | ModifierFlags::option | ModifierFlags::command;
    if (event.kind != Kind::keyPress || row->code != cKey || (held_ & chord) != ModifierFlags::control || !onCopy_) {
        return;
    }
    // Text copied from our own window (or typed into the remote picture) is not a copy of files here.
    if (!ownWindowFocused_()) onCopy_();
}

}  // namespace tessam
