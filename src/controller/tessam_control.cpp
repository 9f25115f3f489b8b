// Control of the host's mouse and keyboard as the session bar asks for it,
// and the host's request to see the guest's screen.
#include "controller/tessam.h"
#include "remote/modifier_flags.h"

namespace tessam {

// Sends an empty request and only reports the wait. The epoch that lets input flow arrives later
// with controlGranted, through dispatch.
void Tessam::requestControl() {
    if (!session_.connected || role_ != Role::guest) return;
    send(PacketKind::controlRequest, {});
    setStatus(QStringLiteral("Control solicitado. Esperando permiso del emisor."));
}

void Tessam::grantControl() { controlGrants_->grant(); }

void Tessam::revokeControl() { controlGrants_->revoke(); }

// The two grant fields live in ControlGrants, so their change signals are raised here, each
// followed by the general stateChanged.
void Tessam::controlMoved(ControlGrants::Field field) {
    switch (field) {
        case ControlGrants::Field::requested: emit controlRequestedChanged(); break;
        case ControlGrants::Field::granted: emit controlOnHostChanged(); break;
    }
    emit stateChanged();
}

std::optional<std::uint32_t> Tessam::sharedDisplayID() const {
    if (!session_.capturedDisplay) return std::nullopt;
    return session_.capturedDisplay->id;
}

void Tessam::switchRemoteApplication() {
    // The epoch is empty until a grant arrives and is emptied again on revocation, so no keystroke
    // leaves without a current grant.
    if (session_.controlEpoch.isEmpty() || !session_.connected || role_ != Role::guest) return;
    constexpr std::uint16_t command = 55;
    constexpr std::uint16_t tab = 48;
    using Action = RemoteInput::Action;
    const std::string epoch = session_.controlEpoch.toStdString();
    // One Command+Tab press as four inputs: Command set, Tab down, Tab up, flags back to 0. The
    // order matters, because without the last step Command would stay set after the switch.
    const struct {
        Action action;
        std::uint16_t code;
        std::uint64_t flags;
    } steps[] = {
        {Action::flags, command, ModifierFlags::command},
        {Action::keyDown, tab, ModifierFlags::command},
        {Action::keyUp, tab, ModifierFlags::command},
        {Action::flags, command, 0},
    };
    for (const auto& step : steps) {
        RemoteInput input;
        input.epoch = epoch;
        input.action = step.action;
        input.code = step.code;
        input.flags = step.flags;
        sendInput(input);
    }
}

void Tessam::requestOtherScreen() { screenSwitch_->ask(); }

}  // namespace tessam
