#pragma once

#include <cstdint>

namespace tessam {

// Where synthetic mouse and keyboard events go. Events may be buffered until
// `flush`.
class InputSink {
public:
    virtual ~InputSink() = default;
    // The pointer to a global desktop position.
    virtual void moveTo(std::int32_t x, std::int32_t y) = 0;
    // An X button: 1 left, 3 right, 4/5 wheel up/down.
    virtual void button(std::uint8_t button, bool down) = 0;
    virtual void key(std::uint8_t keycode, bool down) = 0;
    // Caps lock is on now.
    virtual bool capsLocked() = 0;
    virtual void flush() = 0;
};

}  // namespace tessam
