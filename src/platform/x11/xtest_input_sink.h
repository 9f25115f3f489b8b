#pragma once

#include <memory>

#include "platform/x11/input_sink.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// Posts events through XTEST, as the server's XTEST devices: the server and
// every program take them as real input, and the raw-input monitor can
// still tell them from the hardware's. Main thread.
class XTestInputSink final : public InputSink {
public:
    explicit XTestInputSink(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

    void moveTo(std::int32_t x, std::int32_t y) override;
    void button(std::uint8_t button, bool down) override;
    void key(std::uint8_t keycode, bool down) override;
    bool capsLocked() override;
    void flush() override;

private:
    std::shared_ptr<X11Connection> connection_;
};

}  // namespace tessam
