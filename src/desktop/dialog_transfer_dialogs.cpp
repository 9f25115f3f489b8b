/*
 * Offers three file dialogs that share one path: makeDialog() sets up what they have in common,
 * each method adds what is its own, and show() connects the answer and puts the dialog on screen.
 * The methods return at once, and the answer comes later through the callback, as nullopt if the
 * user cancels.
 */
#include "desktop/dialog_transfer_dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

namespace tessam {
namespace {

// The dialog has no parent and frees itself on closing, so the caller must pass it to show() and
// not delete it.
QFileDialog* makeDialog(const std::string& title, const std::string& acceptLabel, QFileDialog::AcceptMode mode,
                        QFileDialog::FileMode fileMode) {
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(title));
    dialog->setObjectName(QStringLiteral("transferDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(fileMode);
    // A link is handed over as the link, which the transfer refuses, never as what it points to.
    dialog->setOption(QFileDialog::DontResolveSymlinks);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(acceptLabel));
    dialog->setLabelText(QFileDialog::Reject, QStringLiteral("Cancelar"));
    return dialog;
}

void show(QFileDialog* dialog, TransferDialogs::Chosen chosen) {
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) return chosen(std::nullopt);
        // encodeName() gives the path as the bytes the file system uses, ready for system calls.
        chosen(QFile::encodeName(files.first()).toStdString());
    });
    dialog->show();
}

}  // namespace

void DialogTransferDialogs::chooseFileToSend(Chosen chosen) {
    show(makeDialog(sendTitle, sendLabel, QFileDialog::AcceptOpen, QFileDialog::ExistingFile), std::move(chosen));
}

void DialogTransferDialogs::chooseSaveName(const std::string& name, const std::string& acceptLabel, Chosen chosen) {
    auto* dialog = makeDialog(acceptLabel, acceptLabel, QFileDialog::AcceptSave, QFileDialog::AnyFile);
    // Fills in the proposed name, which the user can change before accepting.
    dialog->selectFile(QString::fromStdString(name));
    show(dialog, std::move(chosen));
}

void DialogTransferDialogs::chooseFolder(const std::string& acceptLabel, Chosen chosen) {
    auto* dialog = makeDialog(acceptLabel, acceptLabel, QFileDialog::AcceptOpen, QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    show(dialog, std::move(chosen));
}

}  // namespace tessam
