#pragma once

namespace tessam {

// Whether this session lets the program post mouse and keyboard events.
class InjectionAccess {
public:
    virtual ~InjectionAccess() = default;
    virtual bool allowed() = 0;
};

}  // namespace tessam
