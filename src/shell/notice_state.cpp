#include "shell/notice_state.h"

namespace tessam {

NoticeState::NoticeState(QObject* parent) : QObject(parent) {}

void NoticeState::toggleControls() {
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

bool NoticeState::lastPressInjected() const { return injectedInput && injectedInput->lastPressInjected(); }

}  // namespace tessam
