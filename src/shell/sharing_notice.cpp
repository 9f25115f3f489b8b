/*
 * Swaps the application's windows for a floating panel and back, sizing the panel from the flags
 * of one NoticeState that is reused across showings. show() builds the panel and hides the
 * windows; dismiss() reverses both. In between, resize() derives the frame from the flags and
 * scheduleCollapse() arms the timer that turns an idle bar into a dot. A null panel_ means that
 * nothing is shown.
 */
#include "shell/sharing_notice.h"

#include <algorithm>

#include <QCoreApplication>

#include "qt/qt_main_timer.h"

namespace tessam {
namespace {

// Distance of the bar from the right and top edges of the main screen's usable area.
constexpr double rightInset = 256;
constexpr double topInset = 16;

}  // namespace

void SharingNotice::LaterDelete::operator()(NoticeState* state) const {
    // deleteLater() needs a running application to deliver the deletion; without one the state is
    // deleted directly.
    if (QCoreApplication::instance() && !QCoreApplication::closingDown()) {
        state->deleteLater();
    } else {
        delete state;
    }
}

SharingNotice::SharingNotice() : SharingNotice(NoticeWindowSystem::installed(), QtMainTimer::shared()) {}

SharingNotice::SharingNotice(std::shared_ptr<NoticeWindowSystem> windows, std::shared_ptr<MainTimer> timer)
    : state_(new NoticeState()), windows_(std::move(windows)), timer_(std::move(timer)) {}

SharingNotice::~SharingNotice() {
    if (collapseTask_) collapseTask_->cancel();
    if (panel_) {
        state_->resize = nullptr;
        panel_->hide();
        panel_.reset();
    }
}

void SharingNotice::show(std::function<void()> onStop, QString controls) {
    if (panel_) return;

    // Taken before the panel is made, so the panel cannot be in the list.
    hiddenWindows_ = windows_->visibleMainWindows();

    // Clears what an earlier showing left behind. The recording flag stays, so a recording already
    // marked keeps the new bar from collapsing.
    state_->setExpanded(false);
    state_->setCompact(false);
    state_->setHovered(false);

    QRectF frame(0, 0, barWidth, barHeight);
    if (auto screen = windows_->mainScreenWorkArea()) {
        // The inset reaches to the bar's left edge: on an area 1920 wide starting at 0 the bar
        // spans 1664 to 1904, leaving 16 at the right.
        frame.moveTo(screen->x() + screen->width() - rightInset, screen->y() + topInset);
    }
    panel_ = windows_->makePanel(frame, NoticeContent{state_.get(), std::move(controls), std::move(onStop)});

    // Weak, because the notice owns the state that stores this callback; a strong pointer would
    // make a cycle.
    state_->resize = [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->resize();
            self->scheduleCollapse();
        }
    };

    panel_->showAbove();
    for (auto& window : hiddenWindows_) window->hide();
    scheduleCollapse();
}

void SharingNotice::dismiss() {
    if (!panel_) return;

    if (collapseTask_) collapseTask_->cancel();
    collapseTask_.reset();

    panel_->hide();
    panel_.reset();
    state_->resize = nullptr;

    // Moved out first, so code that runs while the windows reappear already finds the notice
    // dismissed and the list empty.
    auto windows = std::move(hiddenWindows_);
    hiddenWindows_.clear();
    for (auto& window : windows) window->showAndFocus();
}

void SharingNotice::showControls() {
    if (!panel_) return;
    if (collapseTask_) collapseTask_->cancel();
    state_->setCompact(false);
    state_->setExpanded(true);
    resize();
    panel_->showAbove();
}

void SharingNotice::hideControls() {
    if (!panel_) return;
    state_->setCompact(false);
    state_->setExpanded(false);
    resize();
    scheduleCollapse();
    panel_->showAbove();
    // Covers windows that were shown again while the sheet was open.
    for (auto& window : hiddenWindows_) window->hide();
}

void SharingNotice::setRecording(bool on) {
    state_->setRecording(on);
    if (on) {
        state_->setCompact(false);
        if (collapseTask_) collapseTask_->cancel();
        if (panel_) resize();
    } else if (panel_) {
        resize();
        scheduleCollapse();
    }
}

void SharingNotice::setInjectedInputFilter(std::shared_ptr<InjectedInputFilter> filter) {
    state_->injectedInput = std::move(filter);
}

void SharingNotice::resize() {
    if (!panel_) return;

    const double width = state_->expanded() ? sheetWidth : state_->compact() ? dotSize : barWidth;
    const double height = state_->expanded() ? sheetHeight : state_->compact() ? dotSize : barHeight;

    // Keep the top-right corner where it is.
    const QRectF current = panel_->frame();
    // With the right edge at 1904, the dot goes to x 1886 and the sheet to x 1616.
    double x = current.x() + current.width() - width;
    double y = current.y();

    // Inside the usable area sideways and at the bottom; the top is not limited.
    if (auto screen = panel_->screenWorkArea()) {
        y = std::min(y, screen->y() + screen->height() - height);
        // The right limit is applied last, so in an area narrower than the panel the left side is
        // what sticks out.
        x = std::min(screen->x() + screen->width() - width, std::max(screen->x(), x));
    }
    panel_->setFrame(QRectF(x, y, width, height));
}

void SharingNotice::scheduleCollapse() {
    // Each call drops the pending collapse, so the delay counts from the latest one.
    if (collapseTask_) collapseTask_->cancel();
    if (state_->expanded() || state_->compact() || state_->hovered() || state_->recording()) return;

    collapseTask_ = timer_->after(collapseDelay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->panel_) return;
        // Checked again because the state may have changed during the delay.
        if (self->state_->expanded() || self->state_->recording()) return;
        self->state_->setCompact(true);
        self->resize();
    });
}

}  // namespace tessam
