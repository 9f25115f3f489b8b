#pragma once

#include <functional>
#include <string>

#include "wire/packet.h"

namespace tessam {

// Which end of a call a link is: the host shares, listens and approves; the
// guest calls. Both link kinds take it.
enum class LinkRole { host, guest };

// The transport contract the session controller talks to. Every operation
// posts its work to the link's own serial queue and returns at once; every
// callback runs on that queue. The owner installs the callbacks before it
// starts the link and never replaces them while it runs. A link never throws:
// every failure ends in one teardown that reports one reason.
class SessionLink {
public:
    virtual ~SessionLink() = default;

    std::function<void(const std::string& line)> onStatus;
    std::function<void()> onSecureReady;
    std::function<void(const std::string& displayName)> onRequest;  // host only
    std::function<void()> onApproved;
    std::function<void(const Packet&)> onPacket;
    std::function<void(const std::string& reason)> onClosedReason;
    std::function<void(const std::string& route)> onVoiceStatus;
    std::function<void(bool ready)> onFileStatus;
    std::function<void(const Packet&)> onFilePacket;

    virtual void approve() = 0;
    virtual void send(Packet packet) = 0;
    virtual void sendFile(Packet packet) = 0;
    virtual void close() = 0;
    virtual void enableScreenSwitching() = 0;
    virtual void discardPendingProgramVideo() = 0;

    static constexpr const char* closedByOwnerReason = "Sesión detenida.";
};

}  // namespace tessam
