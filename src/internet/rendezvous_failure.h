#pragma once

#include <exception>
#include <string>

namespace tessam {

// The words the user reads when the rendezvous exchange fails. Only three
// statuses of the service get their own text; every other failure (another
// status, a network error or time-out, a reply that is not accepted, a seal
// that does not open, a missing offer) reads the same.
class RendezvousFailure {
public:
    static constexpr const char* general = "No se pudo contactar o verificar el servicio de conexión por Internet.";
    static constexpr const char* refused = "El servicio no reconoce la clave piloto o la invitación.";
    static constexpr const char* conflict = "La invitación ya está en uso o cambió. Vuelve a copiar el enlace.";
    static constexpr const char* unconfigured = "Falta configurar el servicio de conexión en el alojamiento.";
    // This side's own description set is not acceptable; nothing was sent.
    static constexpr const char* invalidDescription = "Descripción de conexión no válida.";
    // No relay settings could be had or used.
    static constexpr const char* relayUnavailable =
        "El servidor de apoyo no está disponible. Comprueba la configuración de Internet y vuelve a llamar.";

    static std::string text(const std::exception_ptr& error);
};

}  // namespace tessam
