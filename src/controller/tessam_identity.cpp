// This computer's identity and the keys of paired peers.
#include "controller/tessam.h"
#include "identity/identity_vault.h"
#include "qt/background_task.h"
#include "wire/invitation.h"

namespace tessam {

// Swaps in an identity that is not kept in the vault. With persistentIdentity_ false, rememberPeer
// afterwards keeps peer keys in memory only.
void Tessam::useTemporaryIdentity() {
    if (session_.active || busy_) return;
    // A new operation ID makes an authorizeKeychain still under way drop its outcome. That
    // callback then never clears the unlocking flag either, so the next line does it.
    identityOperation_ = Uuid::random();
    setUnlockingKeychain(false);
    // Built aside, so that a throw from either call leaves the current identity and its
    // availability as they were.
    DeviceIdentity fresh;
    try {
        fresh.seed = services_.hardwareSeed();
        fresh.pairingKey = Invitation::randomSecret();
    } catch (...) {
        setStatus(QStringLiteral("No se pudo preparar una identidad temporal segura."));
        return;
    }
    // Availability is stopped before the identity changes and started after it, so that it
    // restarts with the new ID and key.
    stopAvailability();
    identity_ = fresh;
    setPersistentIdentity(false);
    setDeviceID(QString::fromStdString(fresh.displayID()));
    setIdentityReady(true);
    setStatus(QStringLiteral(
        "Enlace temporal cifrado listo. El ID es fijo; el emparejamiento dura mientras la app está abierta."));
    startAvailability(std::nullopt);
}

void Tessam::authorizeKeychain() {
    if (session_.active || busy_ || unlockingKeychain_) return;
    const Uuid operation = Uuid::random();
    identityOperation_ = operation;
    setUnlockingKeychain(true);
    // The worker gets copies of the store and the seed function instead of this, so it does not
    // depend on the controller's lifetime. Only the completion touches the controller, through the
    // weak pointer.
    BackgroundTask::run<DeviceIdentity>(
        services_.mainQueue,
        [store = services_.secretStore, seed = services_.hardwareSeed] { return IdentityVault(store, seed).load(true); },
        [weak = weak_from_this(), operation](Outcome<DeviceIdentity> outcome) {
            auto self = weak.lock();
            // A newer identity operation owns the outcome and the flag.
            if (!self || self->identityOperation_ != operation) return;
            if (outcome.ok()) {
                // A session or another operation may have begun while the vault was loading. The
                // loaded identity is then dropped without a message, since replacing it would pull
                // the ID from under that work.
                if (!self->session_.active && !self->busy_) {
                    self->stopAvailability();
                    self->identity_ = *outcome.value;
                    self->setPersistentIdentity(true);
                    self->setIdentityReady(true);
                    self->setDeviceID(QString::fromStdString(outcome.value->displayID()));
                    self->startAvailability(std::nullopt);
                    self->setStatus(
                        QStringLiteral("Depósito de claves listo. Tu enlace puede haber cambiado: copia el enlace actual."));
                }
            } else {
                self->setStatus(
                    QStringLiteral("El depósito de claves no está disponible. Puedes seguir con el enlace temporal cifrado."));
            }
            // Reached on success, failure and a dropped result alike. Left set, the flag would
            // make every later authorizeKeychain return at its guard.
            self->setUnlockingKeychain(false);
        });
}

void Tessam::forgetPairings() {
    if (session_.active || busy_ || !identity_) return;
    setBusy(true);
    // Shared ending of both paths below. On failure the identity and the remembered keys stay
    // untouched; on success they are replaced together. Both branches clear the busy flag set
    // above.
    auto apply = [weak = weak_from_this()](Outcome<DeviceIdentity> outcome) {
        auto self = weak.lock();
        if (!self) return;
        if (!outcome.ok()) {
            self->setStatus(QStringLiteral("No se pudo actualizar el depósito de claves. No se ha confirmado la revocación."));
            self->setBusy(false);
            self->startAvailability(std::nullopt);
            return;
        }
        self->memoryPairings_.clear();
        self->pairingReplacements_.clear();
        self->stopAvailability();
        // The old internet link must stop working too: a new room follows.
        self->internetContext_.reset();
        self->identity_ = *outcome.value;
        self->setStatus(QStringLiteral("Emparejamientos entrantes revocados. Tu ID sigue siendo ") +
                        QString::fromStdString(outcome.value->displayID()) +
                        QStringLiteral(". Comparte una nueva invitación para volver a emparejar."));
        self->setBusy(false);
        self->startAvailability(std::nullopt);
    };
    if (persistentIdentity_) {
        // The worker changes its own copy of the identity. identity_ takes the result only in
        // apply, so a failed vault update leaves the current one in use.
        BackgroundTask::run<DeviceIdentity>(
            services_.mainQueue,
            [store = services_.secretStore, seed = services_.hardwareSeed, copy = *identity_]() mutable {
                IdentityVault(store, seed).forgetPairings(copy);
                return copy;
            },
            std::move(apply));
        return;
    }
    // A temporary identity needs no vault, so a new pairing key is made on the spot. An exception
    // is stored in the outcome, which lets apply report it like a vault failure.
    Outcome<DeviceIdentity> outcome;
    try {
        DeviceIdentity fresh;
        fresh.seed = services_.hardwareSeed();
        fresh.pairingKey = Invitation::randomSecret();
        outcome.value = fresh;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    apply(std::move(outcome));
}

// True means the known key stays and the offered one waits in pairingReplacements_. With A known
// and B offered unverified, B waits; with B verified, or no key known, the result is false and the
// caller may store B. A later refused key overwrites the one waiting.
bool Tessam::keepsOtherKey(const std::string& id, const Bytes& key, const std::optional<Bytes>& known,
                           bool verified) {
    if (!known || *known == key || verified) return false;
    pairingReplacements_[id] = key;
    return true;
}

// Checks the key in memory first, then the one in the vault. An empty done is allowed; otherwise
// it is called on each path, whether the key was taken, refused or could not be saved.
void Tessam::rememberPeer(const std::string& id, const Bytes& key, bool verified, std::function<void()> done) {
    // Trust on first use: a key offered for an ID already paired with another
    // key replaces it only when this side saw the peer prove it holds the new
    // one; otherwise the first key stays until the user agrees.
    std::optional<Bytes> known;
    if (auto found = memoryPairings_.find(id); found != memoryPairings_.end()) known = found->second;
    if (keepsOtherKey(id, key, known, verified)) {
        if (done) done();
        return;
    }
    // Memory takes the key before the vault has answered, so the session can use it at once. The
    // completion below puts the stored key back if the vault disagrees.
    memoryPairings_[id] = key;
    pairingReplacements_.erase(id);
    if (!persistentIdentity_) {
        if (done) done();
        return;
    }
    // The keyring may hold an older key for the ID; the same rule applies to it.
    BackgroundTask::run<std::optional<Bytes>>(
        services_.mainQueue,
        [store = services_.secretStore, seed = services_.hardwareSeed, id, key, verified]() -> std::optional<Bytes> {
            IdentityVault vault(store, seed);
            auto stored = vault.rememberedKey(id);
            // A returned key means the vault kept its own and wrote nothing; nullopt means the
            // offered key was stored.
            if (stored && *stored != key && !verified) return stored;
            vault.remember(id, key);
            return std::nullopt;
        },
        [weak = weak_from_this(), id, key, verified, done](Outcome<std::optional<Bytes>> outcome) {
            auto self = weak.lock();
            if (self) {
                if (!outcome.ok()) {
                    self->setStatus(
                        QStringLiteral("Sesión activa. El ID queda guardado solo mientras esta app siga abierta."));
                } else if (*outcome.value) {
                    auto kept = **outcome.value;
                    // If the vault holds A and an unverified B was just put in memory, B moves to
                    // the waiting replacements and memory goes back to A.
                    if (self->keepsOtherKey(id, key, kept, verified)) self->memoryPairings_[id] = kept;
                }
            }
            // Outside the check on self, so the caller's continuation runs even if the controller
            // is gone.
            if (done) done();
        });
}

void Tessam::copyDeviceID() {
    QString digits;
    // Keeps only ASCII digits, so "1234 5678 9012" is copied as "123456789012".
    for (QChar c : deviceID_) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    }
    // An ID that is still empty or has another number of digits leaves the clipboard as it was.
    if (digits.size() != 12 || !services_.clipboard) return;
    services_.clipboard->setText(digits.toStdString(), false);
}

void Tessam::copyInvitation() {
    // The link carries the pairing key: clipboard managers are asked to keep it out of their history.
    if (services_.clipboard) services_.clipboard->setText(shareText_.toStdString(), true);
}

}  // namespace tessam
