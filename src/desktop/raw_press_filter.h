#pragma once

#include <memory>

#include "platform/x11/raw_input_source.h"
#include "shell/injected_input_filter.h"

namespace tessam {

// Remembers whether the latest mouse-button or key press on this X display
// came from an injecting (XTEST) device, from the server's raw events. Runs
// for the life of the filter. Main thread.
class RawPressFilter final : public InjectedInputFilter, public std::enable_shared_from_this<RawPressFilter> {
public:
    static std::shared_ptr<RawPressFilter> create(std::shared_ptr<RawInputSource> source);
    ~RawPressFilter() override;
    RawPressFilter(const RawPressFilter&) = delete;
    RawPressFilter& operator=(const RawPressFilter&) = delete;

    bool lastPressInjected() const override { return lastInjected_; }

private:
    explicit RawPressFilter(std::shared_ptr<RawInputSource> source) : source_(std::move(source)) {}

    std::shared_ptr<RawInputSource> source_;
    bool lastInjected_ = false;
};

}  // namespace tessam
