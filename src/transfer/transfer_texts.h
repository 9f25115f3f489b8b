/*
 * Fixed Spanish texts that report the progress and the end of a file copy, each a compile-time
 * string with no placeholders, so showing one needs no formatting or allocation. Each text is a
 * named constant, and a closing array holds the same pointers so that code can walk through the
 * whole set. Several texts promise a state, such as a removed partial file, and stay true only if
 * the code showing them has brought that state about.
 */
#pragma once

namespace tessam {

// What the file transfer tells the user, word for word.
struct TransferTexts {
    static constexpr const char* cancelled = "Copia cancelada. La sesión remota sigue activa.";
    static constexpr const char* silent = "La copia se ha detenido porque el otro equipo no responde.";
    static constexpr const char* laneLost = "Canal de archivos no disponible. La pantalla y la voz siguen activas.";
    // Ends in a space because it is an opening to be completed: whatever is appended follows
    // directly.
    static constexpr const char* savedIn = "Guardado en ";
    static constexpr const char* delivered = "Archivo recibido y verificado en el otro equipo.";
    static constexpr const char* awaitingApproval = "Esperando aprobación del otro equipo…";
    static constexpr const char* sending = "Enviando archivo…";
    static constexpr const char* receiving = "Recibiendo archivo…";
    static constexpr const char* checkingHere = "Comprobando el archivo…";
    static constexpr const char* checkingThere = "Comprobando la copia en destino…";
    static constexpr const char* cannotOpen =
        "No se puede abrir ese archivo. Elige un archivo normal, sin alias ni carpetas.";
    static constexpr const char* readFailed = "No se pudo leer el archivo o cambió durante la copia.";
    static constexpr const char* notAccepted = "La transferencia no se ha aceptado o el archivo ya no está disponible.";
    static constexpr const char* peerCancelled = "La otra persona ha cancelado la copia.";
    static constexpr const char* writeFailed = "No se pudo escribir el archivo. Se ha cancelado esta copia.";
    // TransferWriter::finish() leaves the partial file in place when it throws, so this text
    // becomes true only once cancel() or the destructor has run.
    static constexpr const char* verifyFailed =
        "La copia no se pudo verificar o guardar. Se ha eliminado el archivo incompleto.";
    static constexpr const char* noDownloads = "No se puede acceder a Descargas. Elige otro destino.";
    static constexpr const char* cannotCreate =
        "No se pudo crear el archivo en ese destino. No se ha sobrescrito ningún archivo.";
    // For the copied-files proposal and pull.
    static constexpr const char* tooManyFiles = "Selecciona como máximo 100 archivos cada vez.";
    static constexpr const char* requesting = "Solicitando el archivo…";
    static constexpr const char* changedSinceCopy =
        "El archivo cambió desde que lo copiaste. Vuelve a seleccionarlo y copiarlo.";
    // The user asked the other person for a file.
    static constexpr const char* askedForFile = "Le has pedido que elija un archivo para enviarte.";

    // Kept by hand: a constant added above but not here still compiles, and a loop over the array
    // would then miss it.
    static constexpr const char* all[] = {
        cancelled,  silent,      laneLost,   savedIn,      delivered,   awaitingApproval, sending,
        receiving,  checkingHere, checkingThere, cannotOpen, readFailed, notAccepted,     peerCancelled,
        writeFailed, verifyFailed, noDownloads, cannotCreate, tooManyFiles, requesting, changedSinceCopy,
        askedForFile,
    };
};

}  // namespace tessam
