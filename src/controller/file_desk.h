#pragma once

#include <memory>

namespace tessam {

class FileReveal;
class FileTransfers;
class TransferDialogs;

// The controller's file operations that go through the desktop: the dialogs
// for sending a file, saving an offered one and pulling copied ones, and
// showing a saved file. Owned by Tessam; main thread only. A dialog's answer
// counts only if the model still stands where it stood when the dialog opened.
class FileDesk {
public:
    static constexpr const char* saveLabel = "Guardar aquí";
    static constexpr const char* bringLabel = "Traer aquí";

    // Without dialogs nothing is chosen; without `reveal` nothing is shown.
    FileDesk(std::shared_ptr<FileTransfers> files, std::shared_ptr<TransferDialogs> dialogs,
             std::shared_ptr<FileReveal> reveal);

    // "Enviar archivo…" and "Elegir archivo…".
    void chooseFileToSend();
    // "Elegir ubicación…" for the offer waiting here.
    void chooseDestination();
    // The peer's copied files: into Downloads, or with `choose` to a place
    // the user picks (a name for one file, a folder for several).
    void bringCopiedFiles(bool choose);
    // "Mostrar en la carpeta" for the last received file.
    void showSavedFile();

private:
    std::weak_ptr<FileTransfers> model() const { return files_; }

    const std::shared_ptr<FileTransfers> files_;
    const std::shared_ptr<TransferDialogs> dialogs_;
    const std::shared_ptr<FileReveal> reveal_;
};

}  // namespace tessam
