// The desktop's folder dialog behind the record button: what it asks, and
// what it answers when the user picks a folder or cancels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QTemporaryDir>

#include <optional>
#include <string>

#include "app/qt_gui_application.h"
#include "desktop/dialog_folder_chooser.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

// Both tests drive one chooser through ask(), which opens the folder dialog and returns it once it
// is the visible active modal widget. The first test inspects how the dialog is set up, and the
// second ends it both ways, by accepting and by rejecting. Answers arrive through the callback,
// which raises answers and overwrites chosen, so the count tells which dialog the stored value
// belongs to.
class DialogFolderChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtGuiApplication(/*offscreen=*/true);
        ASSERT_TRUE(dir.isValid());
        // This is the folder that the second test picks; it must exist for a dialog in Directory
        // mode to accept it.
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Grabaciones")));
    }

    // The dialog that chooseFolder opened.
    QFileDialog* ask() {
        // The first text becomes the label of the accept button and the second the message shown
        // inside the dialog.
        chooser.chooseFolder({"Guardar grabación aquí", "Se creará una carpeta con vídeo."},
                             [this](std::optional<std::string> folder) {
                                 ++answers;
                                 chosen = std::move(folder);
                             });
        QFileDialog* dialog = nullptr;
        // The cast gives null while no file dialog is the active modal widget, so the lookup is
        // repeated on each turn, and callers assert the result before using it.
        spinUntil([&] {
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible();
        });
        return dialog;
    }

    QTemporaryDir dir;
    DialogFolderChooser chooser;
    int answers = 0;
    std::optional<std::string> chosen;
};

TEST_F(DialogFolderChooserTest, AsksForOneFolderWithThePromptAndTheMessage) {
    QFileDialog* dialog = ask();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(answers, 0);  // returned at once, the answer comes later
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));  // new folders can be made
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Guardar grabación aquí"));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    auto* message = dialog->findChild<QLabel*>(QString::fromLatin1(DialogFolderChooser::messageName));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), QStringLiteral("Se creará una carpeta con vídeo."));
    // With plain text, markup characters in a message are shown as they are and not interpreted.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    dialog->reject();
}

TEST_F(DialogFolderChooserTest, AnswersTheChosenFolderOrNothingWhenCancelled) {
    QFileDialog* dialog = ask();
    ASSERT_TRUE(dialog);
    const QString folder = dir.filePath(QStringLiteral("Grabaciones"));
    // The dialog goes to the parent first, so that the folder is selected as an entry in it.
    dialog->setDirectory(dir.path());
    dialog->selectFile(folder);
    static_cast<QDialog*>(dialog)->accept();  // as the accept button does
    ASSERT_TRUE(spinUntil([&] { return answers == 1; }));
    EXPECT_EQ(chosen, folder.toStdString());

    // The same chooser is asked again and the count carries on from 1, so the cancelled dialog
    // makes it 2. chosen still holds the first folder until then, which shows that the nullopt
    // came from this second answer.
    dialog = ask();
    ASSERT_TRUE(dialog);
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return answers == 2; }));
    EXPECT_EQ(chosen, std::nullopt);
}

}  // namespace
}  // namespace tessam
