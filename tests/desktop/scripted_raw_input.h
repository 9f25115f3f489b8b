/*
 * Stands in for the X11 input source: start() keeps the callback for tests to call directly, and
 * stop() drops it and counts the call.
 */
#pragma once

#include <functional>

#include "platform/x11/raw_input_source.h"

namespace tessam {

// Raw input events the test reports itself.
class ScriptedRawInput final : public RawInputSource {
public:
    bool start(std::function<void(const RawInputEvent&)> onEvent) override {
        report = std::move(onEvent);
        return true;
    }
    void stop() override {
        report = nullptr;
        ++stops;
    }
    std::function<void(const RawInputEvent&)> report;
    int stops = 0;
};

}  // namespace tessam
