#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "base/uuid.h"
#include "internet/internet_host_context.h"
#include "internet/internet_invitation.h"

namespace tessam {

class InternetLinkFactory;
class InternetLinkHandle;
class MainQueue;

// Calls over the internet: the host's room, opened as reception in internet
// mode and advertised by its "ulk2://" link once the rendezvous service holds
// the offer, and the guest's joining of a room by its link or, later in the
// run, by the host's ID. Both sides hand the internet link to the session
// wiring like a LAN link. Owned by Tessam; main thread only. Invitations live
// in memory only: they carry the room's key and token.
class InternetAvailability : public std::enable_shared_from_this<InternetAvailability> {
public:
    static constexpr const char* preparing = "Preparando enlace de Internet…";
    static constexpr const char* waiting = "Disponible por Internet · esperando llamada";
    static constexpr const char* noService = "Configura el servicio de Internet en las opciones piloto.";
    static constexpr const char* invalidSettings = "Configura una URL HTTPS del servicio y una clave piloto válida.";
    static constexpr const char* ownLink = "Ese enlace corresponde a este equipo.";
    static constexpr const char* invalidLink = "El enlace de Internet no es válido.";

    // What internet calls reach of the session; the controller implements it.
    class Session {
    public:
        // The service's endpoint as the settings hold it, untrimmed.
        virtual QString roomEndpoint() const = 0;
        // This computer's room as host; null when it cannot be made.
        virtual const InternetHostContext* hostRoom() = 0;
        virtual bool relayWanted() const = 0;
        // This identity's ID; none without an identity.
        virtual std::optional<std::string> ownID() const = 0;
        // The names announced to the peer as host and as guest.
        virtual std::string roomName() const = 0;
        virtual std::string callerName() const = 0;
        virtual void showAvailability(const QString& text) = 0;
        virtual void showStatus(const QString& text) = 0;
        virtual Uuid currentGeneration() const = 0;
        // Takes `handle` as this host's reception; the session it belongs to.
        virtual Uuid receiveBy(InternetLinkHandle& handle) = 0;
        // The room's link is out: shown, with `status`, while waiting for a call.
        virtual void roomAdvertised(const QString& link, const QString& status) = 0;
        // Calls `hostID` as guest through `handle`, reception stopped.
        virtual void callBy(InternetLinkHandle& handle, const std::string& hostID) = 0;

    protected:
        ~Session() = default;
    };

    // Without `links` neither a room is opened nor a room joined.
    InternetAvailability(Session& session, std::shared_ptr<InternetLinkFactory> links,
                         std::shared_ptr<MainQueue> queue);

    // Reception in internet mode; the controller's guards have passed.
    void start();
    // Calls the host of `invitation`, and remembers it by the host's ID.
    void join(const InternetInvitation& invitation);
    // The invitation joined during this run for these 12 digits; null when none.
    const InternetInvitation* remembered(const std::string& digits) const;
    const std::map<std::string, InternetInvitation>& invitations() const { return invitations_; }

private:
    void invited(const std::string& linkText, const Uuid& session);

    Session& session_;
    const std::shared_ptr<InternetLinkFactory> links_;
    const std::shared_ptr<MainQueue> queue_;
    std::map<std::string, InternetInvitation> invitations_;
};

}  // namespace tessam
