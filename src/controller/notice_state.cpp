/*
 * Holds the notice's display state, signals real changes to the view, and calls the resize hook
 * after the view's own actions.
 */
#include "controller/notice_state.h"

namespace tessam {

NoticeState::NoticeState(QObject* parent) : QObject(parent) {}

void NoticeState::setExpanded(bool value) {
    if (expanded_ == value) return;
    expanded_ = value;
    emit expandedChanged();
}

void NoticeState::setCompact(bool value) {
    if (compact_ == value) return;
    compact_ = value;
    emit compactChanged();
}

void NoticeState::setRecording(bool value) {
    if (recording_ == value) return;
    recording_ = value;
    emit recordingChanged();
}

void NoticeState::toggleControls() {
    // Compact is cleared first, so a slot run by either signal never sees both forms set; the hook
    // comes last and finds the final state.
    setCompact(false);
    setExpanded(!expanded_);
    callResize();
}

void NoticeState::pointerInside(bool inside) {
    hovered_ = inside;
    callResize();
}

void NoticeState::callResize() {
    // A copy: the call may end the notice, which removes the callback.
    auto hook = resize;
    if (hook) hook();
}

}  // namespace tessam
