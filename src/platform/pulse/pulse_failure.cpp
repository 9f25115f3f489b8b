/*
 * Turns a PulseAudio error code into one line of Spanish text, with the library's wording for the
 * same code in parentheses. PulseContext and PulseRecordStream build their error messages on it.
 */
#include "platform/pulse/pulse_failure.h"

#include <pulse/def.h>
#include <pulse/error.h>

namespace tessam {

std::string PulseFailure::describe(int code) {
    const char* text = nullptr;
    switch (code) {
        case PA_ERR_CONNECTIONREFUSED:
            text = "el servidor de sonido no está en marcha";
            break;
        case PA_ERR_ACCESS:
            text = "el servidor de sonido no da acceso";
            break;
        case PA_ERR_TIMEOUT:
            text = "el servidor de sonido no respondió a tiempo";
            break;
        case PA_ERR_CONNECTIONTERMINATED:
            text = "se perdió la conexión con el servidor de sonido";
            break;
        case PA_ERR_NOENTITY:
            text = "el dispositivo de sonido ya no existe";
            break;
        case PA_ERR_INVALIDSERVER:
            text = "la dirección del servidor de sonido no es válida";
            break;
        case PA_ERR_BUSY:
            text = "el dispositivo de sonido está ocupado";
            break;
        // Codes without words of their own, PA_ERR_UNKNOWN among them, share this sentence; the
        // detail in parentheses is then what tells them apart.
        default:
            text = "el servidor de sonido no pudo hacerlo";
            break;
    }
    return std::string(text) + " (" + pa_strerror(code) + ")";
}

}  // namespace tessam
