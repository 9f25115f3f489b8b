// The file dialogs of sending and receiving: what each asks, that none is
// modal, and what each answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <optional>
#include <string>

#include "app/qt_gui_application.h"
#include "desktop/dialog_transfer_dialogs.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

// A test hands answer() to a dialog call, finds the window with shown(), then closes it with
// finish(), which waits until the callback has counted. Since finish() waits only for answers to
// be above zero, a test that opens a second dialog must zero the counter first.
class DialogTransferDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtGuiApplication(/*offscreen=*/true);
        ASSERT_TRUE(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("informe.pdf")));
        // Opening for writing creates the empty file; a dialog in ExistingFile mode accepts only a
        // name that is there.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // The callback holds this, so it must not be called once the fixture is gone.
    TransferDialogs::Chosen answer() {
        return [this](std::optional<std::string> path) {
            ++answers;
            chosen = std::move(path);
        };
    }
    // The dialog that is showing.
    QFileDialog* shown() {
        QFileDialog* dialog = nullptr;
        spinUntil([&] {
            // The dialog calls hand back no window, so it is looked up among the top-level
            // widgets. The visibility test skips a dialog that was closed but not yet deleted,
            // which matters when one test opens several.
            for (auto* widget : QApplication::topLevelWidgets()) {
                auto* candidate = qobject_cast<QFileDialog*>(widget);
                if (candidate && candidate->isVisible() && candidate->objectName() == "transferDialog") dialog = candidate;
            }
            return dialog != nullptr;
        });
        return dialog;
    }
    void finish(QFileDialog* dialog, bool accept) {
        // QFileDialog makes accept() protected, while QDialog has it public. The cast gets past
        // that, and the virtual call still runs the file dialog's own version.
        accept ? static_cast<QDialog*>(dialog)->accept() : dialog->reject();
        spinUntil([&] { return answers > 0; });
    }

    QTemporaryDir dir;
    DialogTransferDialogs dialogs;
    int answers = 0;
    // Starts as a value no dialog gives, so an empty result after a cancel shows that the callback
    // wrote it.
    std::optional<std::string> chosen = "before";
};

TEST_F(DialogTransferDialogsTest, EachDialogAsksForWhatItNeedsWithoutBlocking) {
    const struct {
        const char* name;
        std::function<void(DialogTransferDialogs&, TransferDialogs::Chosen)> open;
        QString title;
        QString accept;
        QFileDialog::AcceptMode mode;
        QFileDialog::FileMode fileMode;
        QString prefilled;
    } cases[] = {
        {"send", [](auto& d, auto c) { d.chooseFileToSend(std::move(c)); },
         QStringLiteral("Elige el archivo que quieres enviar"), QStringLiteral("Enviar"), QFileDialog::AcceptOpen,
         QFileDialog::ExistingFile, {}},
        {"save", [](auto& d, auto c) { d.chooseSaveName("informe.pdf", "Guardar aquí", std::move(c)); },
         QStringLiteral("Guardar aquí"), QStringLiteral("Guardar aquí"), QFileDialog::AcceptSave,
         QFileDialog::AnyFile, QStringLiteral("informe.pdf")},
        {"folder", [](auto& d, auto c) { d.chooseFolder("Guardar aquí", std::move(c)); },
         QStringLiteral("Guardar aquí"), QStringLiteral("Guardar aquí"), QFileDialog::AcceptOpen,
         QFileDialog::Directory, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the count left by the row before would fail the check for zero below and
        // let finish() return before the new answer.
        answers = 0;
        c.open(dialogs, answer());
        QFileDialog* dialog = shown();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(answers, 0);  // returned at once
        EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
        EXPECT_EQ(dialog->windowTitle(), c.title);
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), c.accept);
        EXPECT_EQ(dialog->acceptMode(), c.mode);
        EXPECT_EQ(dialog->fileMode(), c.fileMode);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontResolveSymlinks));
        if (!c.prefilled.isEmpty()) {
            ASSERT_FALSE(dialog->selectedFiles().isEmpty());
            // selectedFiles() gives absolute paths, so only the end can be compared with the
            // suggested name.
            EXPECT_TRUE(dialog->selectedFiles().first().endsWith(c.prefilled));
        }
        // Cancelling must still answer, exactly once and with no path, or the caller would wait
        // for ever.
        finish(dialog, false);
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(chosen, std::nullopt);
    }
}

TEST_F(DialogTransferDialogsTest, AnswersTheChosenPath) {
    dialogs.chooseFileToSend(answer());
    QFileDialog* dialog = shown();
    ASSERT_TRUE(dialog);
    const QString path = dir.filePath(QStringLiteral("informe.pdf"));
    dialog->selectFile(path);
    finish(dialog, true);
    EXPECT_EQ(chosen, path.toStdString());

    answers = 0;
    dialogs.chooseFolder("Guardar aquí", answer());
    dialog = shown();
    ASSERT_TRUE(dialog);
    dialog->setDirectory(dir.path());
    dialog->selectFile(dir.path());
    finish(dialog, true);
    EXPECT_EQ(chosen, dir.path().toStdString());
}

}  // namespace
}  // namespace tessam
