#pragma once

#include <map>
#include <string>

#include "base/uuid.h"
#include "internet/internet_invitation.h"

namespace tessam {

class Tessam;

// Calls over the internet: the host's room, opened as reception in internet
// mode and advertised by its "ulk2://" link once the rendezvous service holds
// the offer, and the guest's joining of a room by its link or, later in the
// run, by the host's ID. Both sides hand the internet link to the session
// wiring like a LAN link. Owned by Tessam; main thread only. Invitations live
// in memory only: they carry the room's key and token.
class InternetAvailability {
public:
    static constexpr const char* preparing = "Preparando enlace de Internet…";
    static constexpr const char* waiting = "Disponible por Internet · esperando llamada";
    static constexpr const char* noService = "Configura el servicio de Internet en las opciones piloto.";
    static constexpr const char* invalidSettings = "Configura una URL HTTPS del servicio y una clave piloto válida.";
    static constexpr const char* ownLink = "Ese enlace corresponde a este equipo.";
    static constexpr const char* invalidLink = "El enlace de Internet no es válido.";

    explicit InternetAvailability(Tessam& tessam) : tessam_(tessam) {}

    // Reception in internet mode; the controller's guards have passed.
    void start();
    // Calls the host of `invitation`, and remembers it by the host's ID.
    void join(const InternetInvitation& invitation);
    // The invitation joined during this run for these 12 digits; null when none.
    const InternetInvitation* remembered(const std::string& digits) const;
    const std::map<std::string, InternetInvitation>& invitations() const { return invitations_; }

private:
    void invited(const std::string& linkText, const Uuid& session);

    Tessam& tessam_;
    std::map<std::string, InternetInvitation> invitations_;
};

}  // namespace tessam
