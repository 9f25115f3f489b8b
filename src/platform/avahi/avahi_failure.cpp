/*
 * Turns an Avahi error code into one sentence for the user by picking a Spanish text and appending
 * Avahi's own wording in brackets.
 */
#include "platform/avahi/avahi_failure.h"

#include <avahi-common/error.h>

namespace tessam {

std::string AvahiFailure::describe(int error) {
    const char* text = nullptr;
    switch (error) {
        case AVAHI_ERR_NO_DAEMON:
            text = "el servicio Avahi no está en marcha en este equipo";
            break;
        case AVAHI_ERR_DISCONNECTED:
            text = "se perdió la conexión con el servicio Avahi";
            break;
        // Both refusals read the same to the user; the bracketed detail still tells them apart.
        case AVAHI_ERR_ACCESS_DENIED:
        case AVAHI_ERR_NOT_PERMITTED:
            text = "el servicio Avahi no permite esta búsqueda";
            break;
        case AVAHI_ERR_NO_NETWORK:
            text = "no hay red en la que buscar";
            break;
        case AVAHI_ERR_TIMEOUT:
            text = "el servicio Avahi no respondió a tiempo";
            break;
        case AVAHI_ERR_NO_MEMORY:
            text = "falta memoria para la búsqueda";
            break;
        // Codes without a text of their own end here, so text is never null below, and the detail
        // still names the actual error.
        default:
            text = "el servicio Avahi no pudo hacer la búsqueda";
            break;
    }
    return std::string(text) + " (" + avahi_strerror(error) + ").";
}

}  // namespace tessam
