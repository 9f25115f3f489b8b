/*
 * Listens to raw input events and keeps the injected flag of the latest press; releases and other
 * events leave it unchanged.
 */
#include "desktop/raw_press_filter.h"

namespace tessam {

std::shared_ptr<RawPressFilter> RawPressFilter::create(std::shared_ptr<RawInputSource> source) {
    std::shared_ptr<RawPressFilter> filter(new RawPressFilter(std::move(source)));
    // Without a source nothing is heard, and lastPressInjected() stays false.
    if (!filter->source_) return filter;
    filter->source_->start([weak = std::weak_ptr<RawPressFilter>(filter)](const RawInputEvent& event) {
        auto self = weak.lock();
        if (!self) return;
        if (event.kind == RawInputEvent::Kind::buttonPress || event.kind == RawInputEvent::Kind::keyPress) {
            self->lastInjected_ = event.injected;
        }
    });
    return filter;
}

RawPressFilter::~RawPressFilter() {
    if (source_) source_->stop();
}

}  // namespace tessam
