#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "base/uuid.h"
#include "wire/packet.h"

namespace tessam {

class FileTransfers;
class InputInjector;
class MainTimer;
class PermissionPlatform;
class PointerSource;
class ScheduledWork;
class ScreenCapture;
class SharingNotice;

// Mouse and keyboard control of the host: the guest's request, the grant
// under a fresh epoch of the injector, its revocation, the guest's input
// handed to the injector, and the cursor messages that replace the pointer in
// the video. Owned by Tessam; main thread only.
class ControlGrants : public std::enable_shared_from_this<ControlGrants> {
public:
    static constexpr double cursorInterval = 1.0 / 30;
    static constexpr const char* refusedInputReason = "Entrada no válida o permiso de ratón y teclado perdido.";

    // The values the window shows, for the change reports.
    enum class Field { requested, granted };

    // What control reaches of the session; the controller implements it.
    class Session {
    public:
        virtual Uuid currentGeneration() const = 0;
        virtual bool sessionConnected() const = 0;
        virtual bool hosting() const = 0;
        virtual bool peerTakesCursor() const = 0;
        // The running capture; null while none runs.
        virtual std::shared_ptr<ScreenCapture> capture() const = 0;
        // The preset the running capture was started or last changed with.
        virtual bool captureQualityKnown() const = 0;
        // The display being shared; none while none is.
        virtual std::optional<std::uint32_t> sharedDisplayID() const = 0;
        virtual void showStatus(const QString& text) = 0;
        virtual void openSettings() = 0;
        virtual void sendControl(PacketKind kind, Bytes payload) = 0;
        virtual void endSession(const std::string& reason) = 0;
        virtual void controlMoved(Field field) = 0;

    protected:
        ~Session() = default;
    };

    struct Environment {
        std::shared_ptr<InputInjector> injector;
        // Without it the injector alone decides whether control can be granted.
        std::shared_ptr<PermissionPlatform> permissions;
        // Without it no cursor messages are sent.
        std::shared_ptr<PointerSource> pointer;
        std::shared_ptr<MainTimer> timer;
        // The uptime the injector's priority window is measured on; the system's without it.
        std::function<double()> uptime;
        std::shared_ptr<FileTransfers> files;
        std::shared_ptr<SharingNotice> notice;
    };

    ControlGrants(Session& session, Environment environment);

    // A guest's request waits for the host's answer.
    bool requested() const { return requested_; }
    // This host's mouse and keyboard are granted to the guest.
    bool granted() const { return granted_; }
    // The host's pointer travels in cursor messages instead of the video.
    bool cursorMode() const { return cursorMode_; }
    // Cursor messages sent; never reset.
    std::uint64_t cursorSerial() const { return cursorSerial_; }

    // The guest's `controlRequest`.
    void receiveRequest();
    // The host's grant buttons.
    void grant();
    // The host's revoke and refuse buttons: the epoch ends at once.
    void revoke();
    // The process is about to end: the injector lets go, without a word to the guest.
    void release();
    // One `input` packet from the guest.
    void receiveInput(const Packet& packet);
    // Stops drawing the pointer into the video and sends it in cursor
    // messages instead, when the peer reads them and a capture runs. `done`
    // runs once either way.
    void enableCursorMode(std::function<void()> done);
    // The pointer goes back into the video of the next capture.
    void stopCursorMode();
    // The session ends: the request and the grant are dropped unannounced,
    // the owner announcing what changed. Which of them changed.
    struct Ended {
        bool requested = false;
        bool granted = false;
    };
    Ended endSession();

private:
    void set(bool& field, bool value, Field which);
    void cursorModeStarted();
    void scheduleCursor();
    void sendCursor();

    Session& session_;
    const Environment environment_;
    bool requested_ = false;
    bool granted_ = false;
    // The epoch of the grant in force; input under any other is dropped here.
    std::optional<std::string> epoch_;
    bool cursorMode_ = false;
    std::shared_ptr<ScheduledWork> cursorTimer_;
    std::uint64_t cursorSerial_ = 0;
};

}  // namespace tessam
