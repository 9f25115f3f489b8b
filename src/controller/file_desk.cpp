#include "controller/file_desk.h"

#include <QFile>

#include "controller/file_reveal.h"
#include "controller/tessam.h"
#include "controller/transfer_dialogs.h"

namespace tessam {

FileDesk::FileDesk(Tessam& tessam) : tessam_(tessam) {
    tessam_.files_->observeCopies(tessam_.services_.copiedFiles, tessam_.services_.copyCommands);
}

std::weak_ptr<FileTransfers> FileDesk::model() const { return tessam_.files_; }

void FileDesk::chooseFileToSend() {
    const auto& files = tessam_.files_;
    const auto& dialogs = tessam_.services_.transferDialogs;
    if (!dialogs || !files->ready() || files->busy()) return;
    dialogs->chooseFileToSend([weak = model()](std::optional<std::string> path) {
        auto files = weak.lock();
        // The model refuses the offer itself if a transfer began meanwhile.
        if (files && path) files->sendFile(*path);
    });
}

void FileDesk::chooseDestination() {
    const auto& files = tessam_.files_;
    const auto& dialogs = tessam_.services_.transferDialogs;
    if (!dialogs || !files->incoming()) return;
    const auto offer = *files->incoming();
    dialogs->chooseSaveName(offer.name, saveLabel, [weak = model(), id = offer.id](std::optional<std::string> path) {
        auto files = weak.lock();
        if (!files || !path || !files->incoming() || files->incoming()->id != id) return;
        files->acceptChosen(*path);
    });
}

void FileDesk::bringCopiedFiles(bool choose) {
    const auto& files = tessam_.files_;
    if (!choose) return files->bringCopiedFiles();
    const auto& dialogs = tessam_.services_.transferDialogs;
    if (!dialogs || !files->ready() || files->busy() || files->clipboard().empty()) return;
    auto proposal = files->clipboard();
    const bool single = proposal.size() == 1;
    auto chosen = [weak = model(), proposal, single](std::optional<std::string> path) {
        if (auto files = weak.lock(); files && path) files->bringCopiedFilesInto(proposal, *path, !single);
    };
    if (single) {
        dialogs->chooseSaveName(proposal.front().name, bringLabel, std::move(chosen));
    } else {
        dialogs->chooseFolder(saveLabel, std::move(chosen));
    }
}

void FileDesk::showSavedFile() {
    const QString saved = tessam_.files_->savedPath();
    if (saved.isEmpty() || !tessam_.services_.fileReveal) return;
    tessam_.services_.fileReveal->reveal(QFile::encodeName(saved).toStdString());
}

}  // namespace tessam
