// The copied files on the X clipboard, as another program puts them there:
// what the reader finds, and what the model then proposes to the peer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>

#include "app/qt_gui_application.h"
#include "desktop/clipboard_copied_files.h"
#include "support/child_process.h"
#include "support/private_x_server.h"
#include "support/qt_application.h"
#include "transfer/clipboard_files.h"
#include "transfer/copy_fakes.h"
#include "transfer/model_rig.h"

namespace tessam {
namespace {

// A display of this process's own: the clipboard is one per display, and tests
// running side by side on a shared one would take it from each other.
const test::PrivateXServer& ownDisplay() {
    static const auto* server = new test::PrivateXServer();
    return *server;
}

class ClipboardCopiedFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display (scripts/with-test-services)";
        qputenv("DISPLAY", QByteArray::fromStdString(ownDisplay().displayName()));
        qtGuiApplication(/*offscreen=*/false);
        board = std::make_shared<ClipboardCopiedFiles>();
        for (const char* name : {"uno.txt", "dos.bin", "tres con espacios.pdf"}) {
            test::writeFile(folder / name, test::bytesOf(name));
            files.push_back(folder / name);
        }
        ::mkdir((folder / "carpeta").c_str(), 0700);
        ::symlink(files[0].c_str(), (folder / "enlace.txt").c_str());
    }

    // Another program takes the clipboard with `mode` and `items`; true once this one has seen the change.
    bool copyElsewhere(const std::string& mode, const std::vector<std::string>& items) {
        std::vector<std::string> argv = {TESSAM_CLIPBOARD_OWNER, mode};
        argv.insert(argv.end(), items.begin(), items.end());
        const auto before = board->changeCount();
        owner = std::make_unique<test::ChildProcess>(argv);
        if (!owner->waitForLine("ready")) return false;
        return spinUntil([&] { return board->changeCount() > before; }, 5000);
    }

    std::vector<std::string> everything() const {
        return {files[0], folder / "carpeta", files[1], folder / "enlace.txt", files[2]};
    }

    test::TempFolder folder;
    std::vector<std::string> files;
    std::shared_ptr<ClipboardCopiedFiles> board;
    std::unique_ptr<test::ChildProcess> owner;
};

TEST_F(ClipboardCopiedFilesTest, ReadsTheListAFileManagerCopied) {
    const struct {
        const char* mode;
        std::vector<std::string> extra;
    } cases[] = {{"uris", {"https://example.org/a.txt"}}, {"gnome", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto items = everything();
        items.insert(items.end(), c.extra.begin(), c.extra.end());
        ASSERT_TRUE(copyElsewhere(c.mode, items));
        // Every local item, in order; the web address is no file here.
        EXPECT_EQ(board->copiedPaths(), std::optional(everything()));
    }
}

TEST_F(ClipboardCopiedFilesTest, TextIsNoListOfFiles) {
    ASSERT_TRUE(copyElsewhere("text", {"hola", "mundo"}));
    EXPECT_EQ(board->copiedPaths(), std::nullopt);
}

// Three files, a folder and a link copied in another program: the peer is
// offered the three files only.
TEST_F(ClipboardCopiedFilesTest, ExactlyTheCopiedRegularFilesAreProposed) {
    test::ModelRig rig;
    auto commands = std::make_shared<test::FakeCopyCommands>();
    rig.model->observeCopies(board, commands);
    rig.model->connect(true);
    ASSERT_TRUE(commands->press());
    ASSERT_TRUE(copyElsewhere("uris", everything()));
    rig.advance(FileTransfers::copyPollInterval);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(PacketKind::fileClipboard) == 1; }));
    const auto proposal = ClipboardFiles::decode(rig.sent.back().payload.view());
    ASSERT_TRUE(proposal);
    std::vector<std::string> names;
    for (const auto& file : proposal->files) names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{"uno.txt", "dos.bin", "tres con espacios.pdf"}));
    EXPECT_EQ(proposal->files[2].size, std::string("tres con espacios.pdf").size());
}

}  // namespace
}  // namespace tessam
