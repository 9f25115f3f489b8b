/*
 * Builds a folder dialog that carries the question's prompt and message, shows it without waiting,
 * and answers through the callback with a path or nullopt. The dialog frees itself once closed.
 */
#include "desktop/dialog_folder_chooser.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QStringList>

namespace tessam {

void DialogFolderChooser::chooseFolder(const Question& question, Chosen chosen) {
    const QString prompt = QString::fromStdString(question.prompt);
    auto* dialog = new QFileDialog(nullptr, prompt);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Qt's own dialog, so the message can sit in it.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    // The message goes into the dialog's own grid; if the layout is not a grid, the dialog shows
    // without it.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        auto* message = new QLabel(QString::fromStdString(question.message), dialog);
        message->setObjectName(QString::fromLatin1(messageName));
        // Markup in the message is shown as typed, not rendered.
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        // rowCount() as the row index adds a row below the last: with rows 0 to 3 the message
        // lands in row 4, across all columns.
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
        const QStringList folders = dialog->selectedFiles();
        if (result != QDialog::Accepted || folders.isEmpty()) {
            chosen(std::nullopt);
        } else {
            chosen(folders.first().toStdString());
        }
    });
    // open() would make it modal to its parent only, and it has none.
    dialog->show();
}

}  // namespace tessam
