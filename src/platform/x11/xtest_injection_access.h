#pragma once

#include <memory>

#include "platform/x11/injection_access.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// Synthetic input reaches the session when the X server answers and offers
// XTEST, and the session is X11 itself: under Wayland an X client reaches
// only other X clients. Main thread.
class XTestInjectionAccess final : public InjectionAccess {
public:
    explicit XTestInjectionAccess(std::shared_ptr<X11Connection> connection);
    bool allowed() override;

private:
    std::shared_ptr<X11Connection> connection_;
    bool xtest_ = false;
};

}  // namespace tessam
