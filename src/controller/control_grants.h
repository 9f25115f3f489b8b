#pragma once

#include <functional>
#include <optional>
#include <string>

#include "wire/packet.h"

namespace tessam {

class Tessam;

// Mouse and keyboard control of the host: the grant under a fresh epoch of
// the injector, its revocation, the guest's input handed to the injector, and
// the cursor messages that replace the pointer in the video. It writes the
// controller's control fields and status. Owned by Tessam; main thread only.
class ControlGrants {
public:
    static constexpr double cursorInterval = 1.0 / 30;
    static constexpr const char* refusedInputReason = "Entrada no válida o permiso de ratón y teclado perdido.";

    explicit ControlGrants(Tessam& tessam) : tessam_(tessam) {}

    // The host's grant buttons.
    void grant();
    // The host's revoke and refuse buttons: the epoch ends at once.
    void revoke();
    // One `input` packet from the guest.
    void receiveInput(const Packet& packet);
    // Stops drawing the pointer into the video and sends it in cursor
    // messages instead, when the peer reads them and a capture runs. `done`
    // runs once either way.
    void enableCursorMode(std::function<void()> done);
    // One cursor message with the host's pointer on the captured display.
    void sendCursor();

private:
    void cursorModeStarted();
    void scheduleCursor();

    Tessam& tessam_;
    // The epoch of the grant in force; input under any other is dropped here.
    std::optional<std::string> epoch_;
};

}  // namespace tessam
