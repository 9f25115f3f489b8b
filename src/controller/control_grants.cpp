/*
 * Runs the host's side of remote control. A guest's request raises a flag and brings up the
 * controls; a grant obtains an epoch from the injector and sends it to the guest, whose input is
 * applied while it carries that epoch. Cursor mode is separate: once the capture has stopped
 * drawing the pointer, a timer that renews itself sends the pointer's position. Delayed callbacks
 * hold weak references and compare the session before acting, so the object must be owned by a
 * shared_ptr.
 */
#include "controller/control_grants.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/main_timer.h"
#include "controller/input_injector.h"
#include "controller/pointer_source.h"
#include "controller/screen_capture.h"
#include "shell/permission_platform.h"
#include "shell/sharing_notice.h"
#include "transfer/file_transfers.h"
#include "wire/remote_cursor.h"
#include "wire/remote_input.h"

namespace tessam {

ControlGrants::ControlGrants(Session& session, Environment environment)
    : session_(session), environment_(std::move(environment)) {}

// Reports a change after storing it, so that controlMoved() already reads the new value. Setting
// the same value again reports nothing. `which` must name the same value as `field`.
void ControlGrants::set(bool& field, bool value, Field which) {
    if (field == value) return;
    field = value;
    session_.controlMoved(which);
}

void ControlGrants::receiveRequest() {
    if (!session_.hosting()) return;
    set(requested_, true, Field::requested);
    session_.openSettings();
    environment_.notice->showControls();
    session_.showStatus(QStringLiteral("El invitado solicita ratón y teclado. Puedes concederlo o denegarlo."));
}

void ControlGrants::grant() {
    if (!session_.sessionConnected() || !session_.hosting()) return;
    if (const auto& permissions = environment_.permissions) {
        if (!permissions->isProcessTrusted()) {
            session_.showStatus(QStringLiteral(
                "Completa Ratón y teclado en Preparación de este equipo y vuelve a pulsar Conceder control."));
            return;
        }
        if (!permissions->preflightPostEvent()) {
            session_.showStatus(QStringLiteral(
                "El servidor X de esta sesión no admite ratón y teclado enviados por otra app (falta XTEST)."));
            return;
        }
    }
    // No injector and an injector that refuses end alike, with no epoch and nothing changed.
    auto epoch = environment_.injector ? environment_.injector->grant() : std::nullopt;
    if (!epoch) {
        session_.showStatus(QStringLiteral("No se pudo conceder control. Cierra los campos de contraseña o entrada "
                                           "segura y comprueba que la pantalla siga disponible."));
        return;
    }
    // Stored before the grant is reported and sent, since receiveInput() needs both the flag and
    // the epoch to let input through.
    epoch_ = *epoch;
    set(granted_, true, Field::granted);
    set(requested_, false, Field::requested);
    // The guest gets the epoch as the payload and has to return it in its input packets.
    session_.sendControl(PacketKind::controlGranted, Bytes(epoch->begin(), epoch->end()));
    session_.showStatus(QStringLiteral("Control remoto CONCEDIDO. Puedes revocarlo en la barra superior."));
    // The guest gets an uncluttered screen to work on.
    environment_.notice->hideControls();
}

// Serves as the refusal too: with a request but no grant, only the `requested` change is reported,
// and the guest gets the same message.
void ControlGrants::revoke() {
    epoch_.reset();
    if (environment_.injector) environment_.injector->revoke();
    set(granted_, false, Field::granted);
    set(requested_, false, Field::requested);
    session_.sendControl(PacketKind::controlRevoked, {});
    session_.showStatus(QStringLiteral("Control revocado. La visualización sigue activa."));
}

// Leaves `epoch_` as it is; the cleared `granted_` is enough for receiveInput() to drop what still
// arrives.
void ControlGrants::release() {
    if (environment_.injector) environment_.injector->revoke();
    set(granted_, false, Field::granted);
}

void ControlGrants::receiveInput(const Packet& packet) {
    if (!session_.hosting()) return;
    auto input = RemoteInput::decode(packet.payload.view());
    // Tested before the grant, so malformed input ends the session even when no control is
    // granted.
    if (!input || !input->isValid()) {
        session_.endSession(refusedInputReason);
        return;
    }
    // Input sent before a revoke or under an earlier grant may still be on
    // its way; it is no fault of the guest's, so it is dropped, not refused.
    // The session's end clears the grant, so no epoch outlives it.
    if (!granted_ || !epoch_ || input->epoch != *epoch_) return;
    const auto& injector = environment_.injector;
    if (!injector) return;
    const Bytes body = packet.payload.copy();
    // A copy made for the guest proposes the copied files once the clipboard changes.
    const auto& files = environment_.files;
    const bool copy = files && injector->isCopyCommand(body);
    // Read before the keys are applied: afterwards the copy might already be counted, and
    // watchCopy() would have no earlier value to compare with.
    const std::uint64_t before = copy ? files->boardCount() : 0;
    if (!injector->apply(body)) {
        session_.endSession(refusedInputReason);
        return;
    }
    if (copy) files->watchCopy(before);
}

void ControlGrants::enableCursorMode(std::function<void()> done) {
    auto source = session_.capture();
    if (!session_.sessionConnected() || !session_.hosting() || !session_.peerTakesCursor() || cursorMode_ ||
        !session_.captureQualityKnown() || !source) {
        if (done) done();
        return;
    }
    // The capture answers later. By then the session may have ended or another capture may be
    // running, and the mode must not start for either, so both are remembered and compared.
    const Uuid session = session_.currentGeneration();
    source->updateCursorInVideo(
        false, [weak = weak_from_this(), session, source, done](std::optional<std::string> error) {
            auto self = weak.lock();
            // A capture that cannot hide its pointer keeps it in the video.
            if (self && !error && self->session_.currentGeneration() == session &&
                self->session_.capture() == source && self->session_.hosting()) {
                self->cursorModeStarted();
            }
            // Outside the test, so the caller goes on even when the mode did not start or this
            // object is gone.
            if (done) done();
        });
}

void ControlGrants::cursorModeStarted() {
    // Set first, because sendCursor() sends nothing while the mode is off. The direct send spares
    // the guest the wait for the first tick.
    cursorMode_ = true;
    scheduleCursor();
    sendCursor();
}

void ControlGrants::stopCursorMode() {
    cursorMode_ = false;
    if (cursorTimer_) {
        cursorTimer_->cancel();
        cursorTimer_.reset();
    }
}

// Books a single tick, which books the next one before it sends. Cancelling first keeps one chain
// running when this is called again.
void ControlGrants::scheduleCursor() {
    if (cursorTimer_) cursorTimer_->cancel();
    // Cancelling the handle held in `cursorTimer_` ends the chain.
    cursorTimer_ = environment_.timer->after(cursorInterval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->scheduleCursor();
        self->sendCursor();
    });
}

void ControlGrants::sendCursor() {
    // A tick that finds nothing to send just returns; the chain goes on and the next tick tries
    // again.
    if (!session_.sessionConnected() || !session_.hosting() || !cursorMode_) return;
    const auto display = session_.sharedDisplayID();
    if (!display) return;
    const auto& pointer = environment_.pointer;
    if (!pointer) return;
    const auto position = pointer->position();
    if (!position) return;
    // A display that went away has no area: the pointer is outside it.
    const DesktopRect bounds = pointer->bounds(*display).value_or(DesktopRect{});

    ++cursorSerial_;  // wraps
    RemoteCursor cursor;
    cursor.visible = bounds.contains(*position);
    // Position as a fraction of the display, held to its edges: on a display at x 1920 with width
    // 1280, a pointer at 2560 gives 640 / 1280 = 0.5. The minimum size of 1 avoids a division by
    // zero when there is no area.
    cursor.x = std::clamp((position->x - bounds.x) / std::max(bounds.width, 1.0), 0.0, 1.0);
    cursor.y = std::clamp((position->y - bounds.y) / std::max(bounds.height, 1.0), 0.0, 1.0);
    cursor.serial = cursorSerial_;
    const double now = environment_.uptime ? environment_.uptime() : SystemClock::shared()->uptime();
    // True while the end of the local user's priority is still ahead: with an end at 12.5, it
    // holds at 12.0 and no longer at 12.5.
    cursor.localOwner = environment_.injector && environment_.injector->localPriorityUntil() > now;
    if (auto body = cursor.encoded()) session_.sendControl(PacketKind::cursorState, std::move(*body));
}

ControlGrants::Ended ControlGrants::endSession() {
    stopCursorMode();
    epoch_.reset();
    // Bypasses set(), so controlMoved() is not called here; the result carries the values from
    // before the reset.
    return {std::exchange(requested_, false), std::exchange(granted_, false)};
}

}  // namespace tessam
