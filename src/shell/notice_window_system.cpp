/*
 * Keeps the process-wide window system and supplies a headless one when none is set. The headless
 * panel stores its frame and reads it back, while showing and hiding do nothing.
 */
#include "shell/notice_window_system.h"

namespace tessam {
namespace {

class HeadlessNoticePanel final : public NoticePanel {
public:
    explicit HeadlessNoticePanel(const QRectF& frame) : frame_(frame) {}
    QRectF frame() const override { return frame_; }
    std::optional<QRectF> screenWorkArea() const override { return std::nullopt; }
    void setFrame(const QRectF& frame) override { frame_ = frame; }
    void showAbove() override {}
    void hide() override {}

private:
    QRectF frame_;
};

std::shared_ptr<NoticeWindowSystem>& installedWindowSystem() {
    // Built on first use, so it does not depend on the initialization order of other files.
    static std::shared_ptr<NoticeWindowSystem> windows;
    return windows;
}

}  // namespace

std::unique_ptr<NoticePanel> HeadlessNoticeWindowSystem::makePanel(const QRectF& frame, NoticeContent) {
    return std::make_unique<HeadlessNoticePanel>(frame);
}

void NoticeWindowSystem::install(std::shared_ptr<NoticeWindowSystem> windows) {
    installedWindowSystem() = std::move(windows);
}

std::shared_ptr<NoticeWindowSystem> NoticeWindowSystem::installed() {
    auto& windows = installedWindowSystem();
    // Stored, so later callers share this instance until another is installed.
    if (!windows) windows = std::make_shared<HeadlessNoticeWindowSystem>();
    return windows;
}

}  // namespace tessam
