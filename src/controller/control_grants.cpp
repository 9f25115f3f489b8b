#include "controller/control_grants.h"

#include <algorithm>

#include "base/clock.h"
#include "controller/pointer_source.h"
#include "controller/tessam.h"
#include "shell/permission_platform.h"
#include "wire/remote_cursor.h"
#include "wire/remote_input.h"

namespace tessam {

void Tessam::grantControl() { controlGrants_->grant(); }

void Tessam::receiveInput(const Packet& packet) { controlGrants_->receiveInput(packet); }

void Tessam::enableCursorMode(std::function<void()> done) { controlGrants_->enableCursorMode(std::move(done)); }

void ControlGrants::grant() {
    auto& t = tessam_;
    if (!t.session_.connected || t.role_ != Tessam::Role::host) return;
    if (const auto& permissions = t.services_.permissions) {
        if (!permissions->isProcessTrusted()) {
            t.setStatus(QStringLiteral(
                "Completa Ratón y teclado en Preparación de este equipo y vuelve a pulsar Conceder control."));
            return;
        }
        if (!permissions->preflightPostEvent()) {
            t.setStatus(QStringLiteral(
                "El servidor X de esta sesión no admite ratón y teclado enviados por otra app (falta XTEST)."));
            return;
        }
    }
    auto epoch = t.injector_ ? t.injector_->grant() : std::nullopt;
    if (!epoch) {
        t.setStatus(QStringLiteral("No se pudo conceder control. Cierra los campos de contraseña o entrada segura y "
                                   "comprueba que la pantalla siga disponible."));
        return;
    }
    epoch_ = *epoch;
    t.setControlOnHost(true);
    t.setControlRequested(false);
    t.send(PacketKind::controlGranted, Bytes(epoch->begin(), epoch->end()));
    t.setStatus(QStringLiteral("Control remoto CONCEDIDO. Puedes revocarlo en la barra superior."));
    // The guest gets an uncluttered screen to work on.
    t.sharingNotice_->hideControls();
}

void ControlGrants::revoke() {
    auto& t = tessam_;
    epoch_.reset();
    if (t.injector_) t.injector_->revoke();
    t.setControlOnHost(false);
    t.setControlRequested(false);
    t.send(PacketKind::controlRevoked, {});
    t.setStatus(QStringLiteral("Control revocado. La visualización sigue activa."));
}

void ControlGrants::receiveInput(const Packet& packet) {
    auto& t = tessam_;
    if (t.role_ != Tessam::Role::host) return;
    auto input = RemoteInput::decode(packet.payload.view());
    if (!input || !input->isValid()) {
        t.endSession(refusedInputReason);
        return;
    }
    // Input sent before a revoke or under an earlier grant may still be on
    // its way; it is no fault of the guest's, so it is dropped, not refused.
    // The session's end clears `controlOnHost`, so no epoch outlives it.
    if (!t.session_.controlOnHost || !epoch_ || input->epoch != *epoch_) return;
    if (!t.injector_) return;
    const Bytes body = packet.payload.copy();
    // A copy made for the guest proposes the copied files once the clipboard changes.
    const bool copy = t.files_ && t.injector_->isCopyCommand(body);
    const std::uint64_t before = copy ? t.files_->boardCount() : 0;
    if (!t.injector_->apply(body)) {
        t.endSession(refusedInputReason);
        return;
    }
    if (copy) t.files_->watchCopy(before);
}

void ControlGrants::enableCursorMode(std::function<void()> done) {
    auto& t = tessam_;
    if (!t.session_.connected || t.role_ != Tessam::Role::host || !t.session_.peerCanCursor || t.session_.cursorMode || !t.session_.activeQuality ||
        !t.source_) {
        if (done) done();
        return;
    }
    const Uuid session = t.generation_;
    auto source = t.source_;
    source->updateCursorInVideo(
        false, [weak = t.weak_from_this(), session, source, done](std::optional<std::string> error) {
            auto self = weak.lock();
            // A capture that cannot hide its pointer keeps it in the video.
            if (self && !error && self->generation_ == session && self->source_ == source &&
                self->role_ == Tessam::Role::host) {
                self->controlGrants_->cursorModeStarted();
            }
            if (done) done();
        });
}

void ControlGrants::cursorModeStarted() {
    tessam_.session_.cursorMode = true;
    scheduleCursor();
    sendCursor();
}

void ControlGrants::scheduleCursor() {
    auto& t = tessam_;
    if (t.cursorTimer_) t.cursorTimer_->cancel();
    // Cancelling the handle held in `cursorTimer_` ends the chain.
    t.cursorTimer_ = t.services_.mainTimer->after(cursorInterval, [weak = t.weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->controlGrants_->scheduleCursor();
        self->controlGrants_->sendCursor();
    });
}

void ControlGrants::sendCursor() {
    auto& t = tessam_;
    if (!t.session_.connected || t.role_ != Tessam::Role::host || !t.session_.cursorMode || !t.session_.capturedDisplay) return;
    const auto& pointer = t.services_.pointer;
    if (!pointer) return;
    const auto position = pointer->position();
    if (!position) return;
    // A display that went away has no area: the pointer is outside it.
    const DesktopRect bounds = pointer->bounds(t.session_.capturedDisplay->id).value_or(DesktopRect{});

    ++t.cursorSerial_;  // wraps
    RemoteCursor cursor;
    cursor.visible = bounds.contains(*position);
    cursor.x = std::clamp((position->x - bounds.x) / std::max(bounds.width, 1.0), 0.0, 1.0);
    cursor.y = std::clamp((position->y - bounds.y) / std::max(bounds.height, 1.0), 0.0, 1.0);
    cursor.serial = t.cursorSerial_;
    const double now = t.services_.uptime ? t.services_.uptime() : SystemClock::shared()->uptime();
    cursor.localOwner = t.injector_ && t.injector_->localPriorityUntil() > now;
    if (auto body = cursor.encoded()) t.send(PacketKind::cursorState, std::move(*body));
}

}  // namespace tessam
