// Placing calls by link or by ID, and accepting them.
#include <algorithm>

#include "controller/internet_availability.h"
#include "controller/tessam.h"
#include "internet/internet_error.h"
#include "identity/identity_vault.h"
#include "identity/local_directory.h"
#include "qt/background_task.h"
#include "wire/invitation.h"
#include "wire/wire_error.h"

namespace tessam {

namespace {

// Covers just the six ASCII blanks. A no-break space pasted into an ID is not among them, so
// call() refuses the text.
bool asciiSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The ASCII digits of a typed ID, in order.
std::string asciiDigits(const QString& text) {
    // Everything but digits is dropped, so "1234 5678 9012" becomes "123456789012". Callers that
    // must refuse letters have to check for them beforehand.
    std::string digits;
    for (QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.push_back(static_cast<char>(c.unicode()));
    }
    return digits;
}

}  // namespace

// Sorts the typed text by trying the forms in order: an Internet link, an ID with a remembered
// Internet invitation, a LAN link, and last a plain ID to look up on the local network. Each
// branch either hands over to join or callByID, or leaves a status that says what to enter.
void Tessam::call() {
    if (session_.active || busy_) return;
    const QString raw = target_.trimmed();
    const std::string text = raw.toStdString();

    if (raw.startsWith(QStringLiteral("ulk2://"))) {
        std::optional<InternetInvitation> invitation;
        try {
            invitation.emplace(text, false);
        } catch (const InternetError&) {
            setStatus(QStringLiteral("El enlace de Internet está incompleto o no es válido."));
            return;
        }
        internetAvailability_->join(*invitation);
        return;
    }
    // Looked up before internetMode_ is considered, so a remembered ID is called over the Internet
    // even while the mode is off.
    if (const auto* known = internetAvailability_->remembered(asciiDigits(raw))) {
        // Copied because the pointer leads into the helper's own store, and join could change that
        // store while it still reads the invitation.
        const InternetInvitation invitation = *known;
        internetAvailability_->join(invitation);
        return;
    }
    const bool lanLink = raw.toLower().startsWith(QStringLiteral("ulk1://"));
    // In Internet mode an unknown ID cannot be found by a local search, so the private link is
    // requested. A LAN link still goes through, as it names its host directly.
    if (internetMode_ && !lanLink) {
        setStatus(QStringLiteral("Para la primera llamada por Internet, pega el enlace privado del otro equipo. Su ID "
                                 "servirá después mientras esta app siga abierta."));
        return;
    }
    if (lanLink) {
        std::optional<Invitation> invitation;
        try {
            invitation.emplace(text);
        } catch (const WireError&) {
            setStatus(QStringLiteral(
                "El enlace está incompleto o no es válido. Pega la invitación privada completa."));
            return;
        }
        auto own = localIPv4();
        // Both host and port must match. A link with this computer's address but another port
        // belongs to a different listener and may be called.
        if (std::find(own.begin(), own.end(), invitation->host) != own.end() && invitation->port == listeningPort_) {
            setStatus(QStringLiteral("Ese es el enlace de este equipo. Introduce el del otro equipo."));
            return;
        }
        setJoinText(raw);
        join();
        return;
    }
    // asciiDigits would silently drop a stray letter and turn "12a3" into 123, so the text is
    // refused here instead. An empty text passes this loop and fails the length check in callByID.
    for (QChar c : raw) {
        char16_t unit = c.unicode();
        if (unit >= 128 || !((unit >= '0' && unit <= '9') || asciiSpace(unit))) {
            setStatus(QStringLiteral("Introduce un ID de 12 números o un enlace privado ulk1:// completo."));
            return;
        }
    }
    setCallID(raw);
    callByID();
}

// Parses joinText_ again because it does not rely on call() having checked it. Parsing comes
// before reception is stopped, so a bad link leaves this computer reachable.
void Tessam::join() {
    if (session_.active) return;
    std::optional<Invitation> invitation;
    try {
        invitation.emplace(joinText_.toStdString());
    } catch (const WireError&) {
        setStatus(QStringLiteral("Pega la invitación completa ulk1://… creada en el otro equipo. Solo se admiten "
                                 "direcciones de red local."));
        return;
    }
    stopAvailability();
    setRole(Role::guest);
    // The secret stays pending until the pairing is settled. The invitation is used here for host,
    // port and secret only, so an ID expected from an earlier call must be cleared or it would be
    // held against this peer.
    pendingPairingKey_ = invitation->secret;
    expectedPeerID_.reset();

    LanLinkSettings settings;
    settings.role = LinkRole::guest;
    settings.secret = invitation->secret;
    settings.name = displayName("Mac invitado");
    auto handle = services_.lanLinks->make(settings);
    // The link is prepared before it connects, so that nothing it reports comes before the
    // controller is set up for it.
    prepare(*handle, false);
    handle->connect(invitation->host, invitation->port);
}

// Finds the pairing key for the ID, first in memory and then, with a persistent identity, in the
// vault, and passes it to searchDirectory. A missing key does not stop the search.
void Tessam::callByID() {
    if (session_.active || busy_) return;
    const std::string digits = asciiDigits(callID_);
    if (digits.size() != 12 || (identity_ && identity_->id() == digits)) {
        auto text = QStringLiteral("Introduce los 12 números del ID del otro equipo, no el ID de este ordenador.");
        setStatus(text);
        setConnectionNotice(text);
        return;
    }
    // Blocks a second call and also startAvailability while the lookup runs, so the paths that
    // give up must clear it again.
    setBusy(true);
    setSessionLabel(QStringLiteral("Buscando equipo"));

    if (auto known = memoryPairings_.find(digits); known != memoryPairings_.end()) {
        searchDirectory(digits, known->second);
        return;
    }
    if (!persistentIdentity_) {
        searchDirectory(digits, std::nullopt);
        return;
    }
    const Uuid session = generation_;
    // The vault is read off the main thread. The work function holds copies of the store, seed and
    // digits and never touches the controller; the second function gets the outcome back through
    // the main queue.
    BackgroundTask::run<std::optional<Bytes>>(
        services_.mainQueue,
        [store = services_.secretStore, seed = services_.hardwareSeed, digits] {
            return IdentityVault(store, seed).rememberedKey(digits);
        },
        [weak = weak_from_this(), session, digits](Outcome<std::optional<Bytes>> outcome) {
            auto self = weak.lock();
            if (!self) return;
            // A failed read differs from a key that is not there. Failure marks the identity as
            // not ready and ends the call, while an empty value goes on to the search, which can
            // end with the advice to pair first.
            if (!outcome.ok()) {
                auto text = QStringLiteral(
                    "No se puede leer el emparejamiento del depósito de claves. En Preparación de este equipo "
                    "pulsa Usar depósito de claves y vuelve a intentarlo.");
                self->setIdentityReady(false);
                self->setBusy(false);
                self->setSessionLabel(SessionState::noSessionLabel);
                self->setStatus(text);
                self->setConnectionNotice(text);
                return;
            }
            // The session moved on while the vault was read: the key is discarded and only the
            // busy mark is lifted.
            if (self->generation_ != session || self->session_.active) {
                self->setBusy(false);
                return;
            }
            self->searchDirectory(digits, *outcome.value);
        });
}

// The key travels with the search and is used once the computer is found. Without a discovery
// service the search ends at once, just like one that found nothing.
void Tessam::searchDirectory(const std::string& digits, std::optional<Bytes> key) {
    setBusy(true);
    setStatus(QStringLiteral("Buscando ID ") + QString::fromStdString(digits) + QStringLiteral(" en la red local…"));
    if (!services_.discovery) {
        handleDirectoryError(LocalDirectory::notFoundText);
        return;
    }
    directory_ = LocalDirectory::create(services_.discovery, services_.directoryTimeout);
    std::weak_ptr<Tessam> weak = weak_from_this();
    auto queue = services_.mainQueue;
    // The directory belongs to the controller, so its handlers hold the controller weakly; a
    // strong reference would keep both alive. Posting also means directory_ can be reset by the
    // handler without destroying it in the middle of its own callback.
    directory_->onError = [weak, queue](const std::string& reason) {
        queue->post([weak, reason] {
            if (auto self = weak.lock()) self->handleDirectoryError(reason);
        });
    };
    directory_->onFound = [weak, queue, key, digits](const NetworkEndpoint& endpoint) {
        queue->post([weak, endpoint, key, digits] {
            if (auto self = weak.lock()) self->handleDirectoryFound(endpoint, key, digits);
        });
    };
    // Started last, when both handlers are in place.
    directory_->find(digits);
}

void Tessam::handleDirectoryError(const std::string& reason) {
    auto text = QString::fromStdString(reason);
    // Must come before startAvailability at the end, which returns at once while busy_ is set.
    setBusy(false);
    setSessionLabel(SessionState::noSessionLabel);
    setStatus(text);
    setConnectionNotice(text);
    directory_.reset();
    startAvailability(std::nullopt);
}

void Tessam::handleDirectoryFound(const NetworkEndpoint& endpoint, const std::optional<Bytes>& key,
                                  const std::string& digits) {
    if (session_.active) return;
    setBusy(false);
    directory_.reset();
    // The ID was seen on the network but there is no secret to connect with. The user is asked for
    // the private link, and reception resumes.
    if (!key) {
        auto text = QStringLiteral("Se ha detectado el ID ") + QString::fromStdString(digits) +
                    QStringLiteral(", pero aún no está emparejado con este equipo. Pídele su enlace privado y pégalo "
                                   "en el mismo campo de llamada. Tras aceptar el primer emparejamiento podrás "
                                   "llamarle por ID.");
        setSessionLabel(SessionState::noSessionLabel);
        setStatus(text);
        setConnectionNotice(text);
        startAvailability(std::nullopt);
        return;
    }
    stopAvailability();
    setRole(Role::guest);
    pendingPairingKey_ = *key;
    // Unlike join, the ID is known here, so the peer is expected to be exactly the one that was
    // dialled.
    expectedPeerID_ = digits;

    LanLinkSettings settings;
    settings.role = LinkRole::guest;
    settings.secret = *key;
    settings.name = displayName("Mac");
    settings.hostID = digits;
    auto handle = services_.lanLinks->make(settings);
    prepare(*handle, false);
    // The link resolves the service and connects only to a private address.
    handle->connect(endpoint);
}

// Accepting takes two steps, because the displays are listed asynchronously: this method checks
// permission and asks for the list, and acceptDisplays approves the link. accepting_ keeps a
// second press from starting another round.
void Tessam::accept() {
    if (!session_.requestPending || accepting_) return;
    if (!services_.displays || !services_.displays->captureAllowed()) {
        setStatus(QStringLiteral(
            "Para aceptar y mostrar esta pantalla, autoriza Pantalla y audio del sistema en Preparación de este equipo."));
        return;
    }
    setAccepting(true);
    const Uuid session = generation_;
    services_.displays->shareableDisplays(
        [weak = weak_from_this(), session](std::optional<std::vector<ShareableDisplay>> displays, std::string error) {
            if (auto self = weak.lock()) self->acceptDisplays(std::move(displays), error, session);
        });
}

// accepting_ is cleared on every way out, or the user could not accept again. An error is shown
// only if it still belongs to the current session.
void Tessam::acceptDisplays(std::optional<std::vector<ShareableDisplay>> displays, const std::string& error,
                            const Uuid& session) {
    if (!displays) {
        if (generation_ == session) {
            setStatus(QStringLiteral("No se pudo preparar la pantalla: ") + QString::fromStdString(error));
        }
        setAccepting(false);
        return;
    }
    // The caller may have hung up, or the request may have been answered, while the list was being
    // made; approving now would hit the wrong call.
    if (generation_ != session || !session_.requestPending) {
        setAccepting(false);
        return;
    }
    setDisplays(*displays);
    if (displays_.empty()) {
        setStatus(QStringLiteral("No se encuentra una pantalla para compartir."));
        setAccepting(false);
        return;
    }
    // The result is dereferenced without a check, which relies on the list having been found
    // non-empty just above.
    const auto chosen = ScreenSwitch::choose(displays_, selected_, services_.displays->mainDisplayID());
    setSelected(chosen->id);
    // Must be stored before the link is approved: beginCapture ends the session when no display is
    // set.
    session_.capturedDisplay = *chosen;
    if (injector_) injector_->setDisplayID(chosen->id);
    setRequestPending(false);
    if (link_) link_->approve();
    setAccepting(false);
}

}  // namespace tessam
