/*
 * Shows a dialog that owns itself and hands its outcome to the callback when it finishes: the path
 * of one existing JSON file, or nullopt when there is none.
 */
#include "desktop/dialog_file_chooser.h"

#include <QFileDialog>
#include <QStringList>

namespace tessam {

void DialogFileChooser::chooseFile(const std::string& message, Chosen chosen) {
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(message));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("JSON (*.json)"));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
        const QStringList files = dialog->selectedFiles();
        // The result is tested too, because a cancelled dialog can still have a file selected.
        if (result != QDialog::Accepted || files.isEmpty()) {
            chosen(std::nullopt);
        } else {
            chosen(files.first().toStdString());
        }
    });
    // open() would make it modal to its parent only, and it has none.
    dialog->show();
}

}  // namespace tessam
