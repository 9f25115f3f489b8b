/*
 * Links the file dialogs to the transfer model: it checks that a transfer can start, asks the
 * user, and hands the chosen path on. Dialogs answer later, so their callbacks hold the model
 * weakly and do nothing once it is gone or when the user cancelled.
 */
#include "controller/file_desk.h"

#include <QFile>

#include "controller/file_reveal.h"
#include "controller/transfer_dialogs.h"
#include "transfer/file_transfers.h"

namespace tessam {

FileDesk::FileDesk(std::shared_ptr<FileTransfers> files, std::shared_ptr<TransferDialogs> dialogs,
                   std::shared_ptr<FileReveal> reveal)
    : files_(std::move(files)), dialogs_(std::move(dialogs)), reveal_(std::move(reveal)) {}

void FileDesk::chooseFileToSend() {
    if (!dialogs_ || !files_->ready() || files_->busy()) return;
    dialogs_->chooseFileToSend([weak = model()](std::optional<std::string> path) {
        auto files = weak.lock();
        // The model refuses the offer itself if a transfer began meanwhile.
        if (files && path) files->sendFile(*path);
    });
}

void FileDesk::chooseDestination() {
    if (!dialogs_ || !files_->incoming()) return;
    const auto offer = *files_->incoming();
    dialogs_->chooseSaveName(offer.name, saveLabel, [weak = model(), id = offer.id](std::optional<std::string> path) {
        auto files = weak.lock();
        // The answer counts only for the offer it was asked about: if offer 7 gave way to offer 8
        // while the dialog was open, the path is dropped.
        if (!files || !path || !files->incoming() || files->incoming()->id != id) return;
        files->acceptChosen(*path);
    });
}

void FileDesk::bringCopiedFiles(bool choose) {
    if (!choose) return files_->bringCopiedFiles();
    if (!dialogs_ || !files_->ready() || files_->busy() || files_->clipboard().empty()) return;
    // A copy, so the user gets the files proposed when the dialog opened, even if the clipboard
    // changes meanwhile.
    auto proposal = files_->clipboard();
    const bool single = proposal.size() == 1;
    auto chosen = [weak = model(), proposal, single](std::optional<std::string> path) {
        // For a single file the path is the name to save under; for several it is a folder, which
        // the last argument tells the model.
        if (auto files = weak.lock(); files && path) files->bringCopiedFilesInto(proposal, *path, !single);
    };
    if (single) {
        dialogs_->chooseSaveName(proposal.front().name, bringLabel, std::move(chosen));
    } else {
        dialogs_->chooseFolder(saveLabel, std::move(chosen));
    }
}

void FileDesk::showSavedFile() {
    const QString saved = files_->savedPath();
    if (saved.isEmpty() || !reveal_) return;
    reveal_->reveal(QFile::encodeName(saved).toStdString());
}

}  // namespace tessam
