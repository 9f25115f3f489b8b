// The transfer views' operations: the model's own, and those that go through
// the desktop's dialogs in FileDesk.
#include "controller/file_desk.h"
#include "controller/tessam.h"

namespace tessam {

void Tessam::chooseFileToSend() { fileDesk_->chooseFileToSend(); }

void Tessam::acceptFileToDownloads() { files_->acceptDownloads(); }

void Tessam::chooseFileDestination() { fileDesk_->chooseDestination(); }

void Tessam::rejectFile() { files_->reject(); }

void Tessam::bringCopiedFiles(bool choose) { fileDesk_->bringCopiedFiles(choose); }

void Tessam::discardCopiedFiles() { files_->discardProposal(); }

void Tessam::requestFile() { files_->requestFile(); }

void Tessam::declineFileRequest() { files_->declineRequest(); }

void Tessam::cancelFileTransfer() { files_->cancel(true); }

void Tessam::dismissFileResult() { files_->dismissResult(); }

void Tessam::showSavedFile() { fileDesk_->showSavedFile(); }

}  // namespace tessam
