#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/main_queue.h"
#include "platform/x11/raw_input_source.h"

namespace tessam {

// The X server's raw input events (XInput 2.1), read on a connection and a
// thread of their own, "tessam.rawinput". An event counts as injected
// when its source device is one of the server's XTEST devices, which carry
// the server's "XTEST Device" property. Events hop to the main queue in
// batches; the callback runs there.
class RawInputMonitor final : public RawInputSource, public std::enable_shared_from_this<RawInputMonitor> {
public:
    // `displayName` empty means $DISPLAY.
    static std::shared_ptr<RawInputMonitor> create(std::string displayName, std::shared_ptr<MainQueue> mainQueue);
    ~RawInputMonitor() override;
    RawInputMonitor(const RawInputMonitor&) = delete;
    RawInputMonitor& operator=(const RawInputMonitor&) = delete;

    bool start(std::function<void(const RawInputEvent&)> onEvent) override;
    void stop() override;

private:
    class Reader;
    RawInputMonitor(std::string displayName, std::shared_ptr<MainQueue> mainQueue);

    std::string displayName_;
    std::shared_ptr<MainQueue> mainQueue_;
    std::function<void(const RawInputEvent&)> onEvent_;
    std::unique_ptr<Reader> reader_;
    // Batches posted by an earlier run find a newer run and are dropped.
    std::uint64_t run_ = 0;
};

}  // namespace tessam
