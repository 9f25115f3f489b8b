// The standard file and folder dialogs on the test display, with the Spanish
// locale and Qt's own translations loaded as the application loads them:
// their labels and buttons read in Spanish. A screenshot of each is kept.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/qt_gui_application.h"
#include "desktop/dialog_transfer_dialogs.h"
#include "desktop/qt_translations.h"
#include "support/qt_application.h"
#include "support/service_gate.h"

namespace tessam {
namespace {

// What Qt shows without its translations.
const QStringList englishTexts = {QStringLiteral("Look in:"),      QStringLiteral("File name:"),
                                  QStringLiteral("Files of type:"), QStringLiteral("Directory:"),
                                  QStringLiteral("Cancel"),         QStringLiteral("Open"),
                                  QStringLiteral("Save"),           QStringLiteral("Choose")};

// Three dialogs are opened one after another through DialogTransferDialogs, and their visible
// texts are compared with the expected Spanish and with a list of Qt's English ones. The locale
// variables are set before the fixture asks for the application and installs the translations,
// since both depend on them. shown() then finds the open dialog, and label() and cancel() read its
// texts. Those pass through here because Qt marks a shortcut letter with an ampersand, so "&Open"
// has to become "Open" before it can match. Each dialog is captured to an image and rejected
// before the next one opens.
QString withoutMnemonic(QString text) { return text.remove(QLatin1Char('&')); }

class DialogLanguageTest : public ::testing::Test {
protected:
    // Runs once, ahead of the first SetUp; the final 1 makes setenv replace values that the
    // environment already has.
    static void SetUpTestSuite() {
        ::setenv("LANG", "es_ES.UTF-8", 1);
        ::setenv("LANGUAGE", "es_ES:es", 1);
    }

    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        auto& app = qtGuiApplication(/*offscreen=*/false);
        // The flag is static, so a later test in the same process does not install the
        // translations twice, while a failed attempt is tried again.
        if (!installed) installed = QtTranslations::install(app);
        ASSERT_TRUE(installed) << "the distribution's Spanish Qt catalogue is missing (qt6-translations-l10n)";
        ASSERT_TRUE(dir.isValid());
        // Saving a pixmap does not create missing folders, so the target is made here; the call
        // does no harm when it already exists.
        std::filesystem::create_directories(TESSAM_ARTIFACT_DIR);
    }

    QFileDialog* shown() {
        QFileDialog* dialog = nullptr;
        // This looks through the top-level widgets for a visible file dialog and gives null if
        // none appears within 5000 ms. It takes whichever it finds, so a dialog has to be closed
        // before the next is opened.
        spinUntil(
            [&] {
                for (auto* widget : QApplication::topLevelWidgets()) {
                    auto* candidate = qobject_cast<QFileDialog*>(widget);
                    if (candidate && candidate->isVisible()) dialog = candidate;
                }
                return dialog != nullptr;
            },
            5000);
        return dialog;
    }
    // A label that isn't found gives an empty string, so the caller's comparison fails with a
    // readable message instead of dereferencing null.
    QString label(QFileDialog* dialog, const char* name) {
        auto* found = dialog->findChild<QLabel*>(QLatin1String(name));
        return found ? withoutMnemonic(found->text()) : QString();
    }
    // Either the box or its Cancel button may be missing; both cases end in an empty string, as in
    // label().
    QString cancel(QFileDialog* dialog) {
        auto* box = dialog->findChild<QDialogButtonBox*>();
        auto* button = box ? box->button(QDialogButtonBox::Cancel) : nullptr;
        return button ? withoutMnemonic(button->text()) : QString();
    }
    void screenshot(QFileDialog* dialog, const std::string& name) {
        const std::string path = std::string(TESSAM_ARTIFACT_DIR) + "/" + name;
        const QPixmap shot = dialog->grab();
        ASSERT_FALSE(shot.isNull());
        ASSERT_TRUE(shot.save(QString::fromStdString(path)));
        // The size check catches an image file that was written but holds next to nothing.
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }

    static inline bool installed = false;
    QTemporaryDir dir;
    DialogTransferDialogs dialogs;
};

TEST_F(DialogLanguageTest, TheFileAndFolderDialogsReadInSpanish) {
    // The three openers take different arguments, so each is wrapped to the same signature and one
    // loop can run them all. Only the name field's label differs: the folder dialog calls it a
    // directory.
    const struct {
        const char* name;
        std::function<void(DialogTransferDialogs&, TransferDialogs::Chosen)> open;
        QString fileNameLabel;  // what names the field the user fills in
    } cases[] = {
        {"send-file", [](auto& d, auto c) { d.chooseFileToSend(std::move(c)); }, QStringLiteral("Nombre de fichero:")},
        {"save-file", [](auto& d, auto c) { d.chooseSaveName("informe.pdf", "Guardar aquí", std::move(c)); },
         QStringLiteral("Nombre de fichero:")},
        {"folder", [](auto& d, auto c) { d.chooseFolder("Guardar aquí", std::move(c)); },
         QStringLiteral("Directorio:")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool answered = false;
        c.open(dialogs, [&](std::optional<std::string>) { answered = true; });
        QFileDialog* dialog = shown();
        ASSERT_TRUE(dialog);
        // An empty temporary folder replaces whichever one the dialog opened in.
        dialog->setDirectory(dir.path());
        // These are the object names inside Qt's own widget dialog; a native desktop dialog would
        // have no such child labels to find.
        EXPECT_EQ(label(dialog, "lookInLabel"), QStringLiteral("Ver en:"));
        EXPECT_EQ(label(dialog, "fileNameLabel"), c.fileNameLabel);
        EXPECT_EQ(label(dialog, "fileTypeLabel"), QStringLiteral("Ficheros de tipo:"));
        EXPECT_EQ(cancel(dialog), QStringLiteral("Cancelar"));
        // No label or button of the dialog keeps Qt's English.
        for (auto* text : dialog->findChildren<QLabel*>()) {
            // contains() compares whole strings, so "Open" is caught but a longer text that merely
            // includes the word is not.
            EXPECT_FALSE(englishTexts.contains(withoutMnemonic(text->text()))) << text->text().toStdString();
        }
        // Buttons that show only an icon have an empty text, which is not in the list and passes.
        for (auto* button : dialog->findChildren<QAbstractButton*>()) {
            EXPECT_FALSE(englishTexts.contains(withoutMnemonic(button->text()))) << button->text().toStdString();
        }
        // The case name keeps the images apart: "folder" is saved as dialog-folder-es.png.
        screenshot(dialog, std::string("dialog-") + c.name + "-es.png");
        dialog->reject();
        // The callback refers to this iteration's answered, so the loop waits for it to run before
        // moving on.
        spinUntil([&] { return answered; });
        EXPECT_TRUE(answered);
    }
}

}  // namespace
}  // namespace tessam
