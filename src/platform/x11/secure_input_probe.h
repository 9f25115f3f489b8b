#pragma once

namespace tessam {

// Whether the keyboard is taken for something remote input must not reach:
// a locked screen, a password prompt, another program's keyboard grab.
class SecureInputProbe {
public:
    virtual ~SecureInputProbe() = default;
    virtual bool engaged() = 0;
};

}  // namespace tessam
