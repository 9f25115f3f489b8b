// The desktop's open dialog behind the settings import: what it asks, and
// what it answers when the user picks a file or cancels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <optional>
#include <string>

#include "app/qt_gui_application.h"
#include "desktop/dialog_file_chooser.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

// The tests play the user's part: ask() opens the dialog and finds it as the application's active
// modal widget, and accept() or reject() then ends it from code. The callback given to chooseFile
// counts its calls in answers and keeps its argument in chosen. A test that checks the answer
// therefore spins the event loop until the count moves and only then reads the path.
class DialogFileChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtGuiApplication(/*offscreen=*/true);
        ASSERT_TRUE(dir.isValid());
        // The file has to be on disk, because a dialog in ExistingFile mode does not accept a name
        // that isn't there.
        QFile file(dir.filePath(QStringLiteral("piloto.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }

    // The dialog that chooseFile opened.
    QFileDialog* ask() {
        chooser.chooseFile("Selecciona tu configuración privada del piloto Nimbrel.",
                           [this](std::optional<std::string> path) {
                               ++answers;
                               chosen = std::move(path);
                           });
        QFileDialog* dialog = nullptr;
        spinUntil([&] {
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible();
        });
        return dialog;
    }

    QTemporaryDir dir;
    DialogFileChooser chooser;
    int answers = 0;
    std::optional<std::string> chosen;
};

TEST_F(DialogFileChooserTest, AsksForOneExistingJsonFileWithTheMessage) {
    QFileDialog* dialog = ask();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Selecciona tu configuración privada del piloto Nimbrel."));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("JSON (*.json)")});
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(answers, 0);  // returned at once, the answer comes later
    dialog->reject();
}

TEST_F(DialogFileChooserTest, AnswersTheChosenFile) {
    QFileDialog* dialog = ask();
    ASSERT_TRUE(dialog);
    const QString path = dir.filePath(QStringLiteral("piloto.json"));
    dialog->selectFile(path);
    // QFileDialog declares accept() protected while QDialog has it public; the virtual call still
    // lands in the file dialog's own override.
    static_cast<QDialog*>(dialog)->accept();  // as the Open button does
    ASSERT_TRUE(spinUntil([&] { return answers == 1; }));
    EXPECT_EQ(chosen, path.toStdString());
}

TEST_F(DialogFileChooserTest, AnswersNothingWhenCancelled) {
    QFileDialog* dialog = ask();
    ASSERT_TRUE(dialog);
    // chosen starts out as nullopt, so this value makes sure that the nullopt checked below was
    // written by the callback.
    chosen = "before";
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return answers == 1; }));
    EXPECT_EQ(chosen, std::nullopt);
    // The condition never holds, so this just runs the loop for 50 ms, in which a second answer
    // would raise the count to 2.
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace tessam
