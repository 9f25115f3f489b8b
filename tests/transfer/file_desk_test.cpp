// The controller's file operations through the desktop: which dialog each
// opens, and that an answer given after the model moved on starts nothing.
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "controller/file_reveal.h"
#include "controller/transfer_dialogs.h"
#include "support/controller_rig.h"
#include "transfer/clipboard_files.h"
#include "transfer_test_support.h"

namespace tessam {
namespace {

// Dialogs that stay open until the test answers them.
class HeldDialogs final : public TransferDialogs {
public:
    // One dialog request with its callback. Keeping the callback lets a test change the model
    // between the opening of the dialog and its answer.
    struct Open {
        std::string kind;  // "send", "save" or "folder"
        std::string name;
        std::string label;
        Chosen chosen;
    };

    void chooseFileToSend(Chosen chosen) override { open.push_back({"send", {}, {}, std::move(chosen)}); }
    void chooseSaveName(const std::string& name, const std::string& label, Chosen chosen) override {
        open.push_back({"save", name, label, std::move(chosen)});
    }
    void chooseFolder(const std::string& label, Chosen chosen) override {
        open.push_back({"folder", {}, label, std::move(chosen)});
    }

    std::vector<Open> open;
};

class Reveals final : public FileReveal {
public:
    void reveal(const std::string& path) override { paths.push_back(path); }
    std::vector<std::string> paths;
};

class FileDeskTest : public ::testing::Test {
protected:
    // The doubles have to be in the services before Tessam::create, since the rig's Tessam is
    // rebuilt from them. The file lane then comes up through the link's status report, and the
    // pump lets that report reach the model before ready() is checked.
    void SetUp() override {
        auto services = rig.services();
        services.transferDialogs = dialogs;
        services.fileReveal = reveals;
        rig.tessam = Tessam::create(services);
        rig.pump();
        link = rig.connectAsHost();
        link->onFileStatus(true);
        rig.pump();
        ASSERT_TRUE(files().ready());
    }

    FileTransfers& files() { return *rig.tessam->files(); }
    Tessam& tessam() { return *rig.tessam; }
    // Hands the packet over as the link would, then pumps so that queued work has run before the
    // test looks at the result.
    void deliver(PacketKind kind, Bytes body) {
        link->onFilePacket(Packet(kind, 0, SharedBytes(std::move(body))));
        rig.pump();
    }
    std::vector<PacketKind> sentKinds() const {
        std::vector<PacketKind> kinds;
        for (const auto& packet : link->sentFiles) kinds.push_back(packet.kind);
        return kinds;
    }

    ControllerRig rig;
    std::shared_ptr<HeldDialogs> dialogs = std::make_shared<HeldDialogs>();
    std::shared_ptr<Reveals> reveals = std::make_shared<Reveals>();
    std::shared_ptr<FakeLanLink> link;
    test::TempFolder folder;
};

TEST_F(FileDeskTest, SendingAFileOpensTheDialogOnlyWhileNothingRuns) {
    test::writeFile(folder / "informe.pdf", test::bytesOf("hola"));
    tessam().chooseFileToSend();
    ASSERT_EQ(dialogs->open.size(), 1u);
    EXPECT_EQ(dialogs->open[0].kind, "send");
    // Calling the stored callback is the user's answer. The offer goes out some time later, so the
    // test waits for it instead of checking at once.
    dialogs->open[0].chosen(folder / "informe.pdf");
    ASSERT_TRUE(rig.waitFor([&] { return !link->sentFiles.empty(); }));
    EXPECT_EQ(sentKinds(), std::vector<PacketKind>{PacketKind::fileOffer});

    // Busy now: no second dialog.
    tessam().chooseFileToSend();
    EXPECT_EQ(dialogs->open.size(), 1u);
}

TEST_F(FileDeskTest, AnOfferCancelledWhileTheSaveDialogShowsIsNotAccepted) {
    const TransferFile offer{Uuid::random(), "foto.jpg", 3};
    deliver(PacketKind::fileOffer, offer.encoded());
    tessam().chooseFileDestination();
    ASSERT_EQ(dialogs->open.size(), 1u);
    EXPECT_EQ(dialogs->open[0].kind, "save");
    EXPECT_EQ(dialogs->open[0].name, "foto.jpg");
    EXPECT_EQ(dialogs->open[0].label, "Guardar aquí");

    // The dialog for the first offer is still open here; only the model has moved on.
    deliver(PacketKind::fileCancel, TransferMark{offer.id, 0, std::nullopt}.encoded());
    // Another offer came meanwhile: the answer belonged to the first one.
    deliver(PacketKind::fileOffer, TransferFile{Uuid::random(), "otra.jpg", 3}.encoded());
    dialogs->open[0].chosen(folder / "foto.jpg");
    rig.pump();
    // The second offer is still waiting, the phase is idle and no packet was sent, so the late
    // path for foto.jpg was neither used for otra.jpg nor answered with an accept.
    EXPECT_TRUE(files().hasIncoming());
    EXPECT_EQ(files().phase(), FileTransfers::Phase::idle);
    EXPECT_TRUE(link->sentFiles.empty());
}

TEST_F(FileDeskTest, ASavedFileIsShownInTheFileManager) {
    tessam().showSavedFile();
    EXPECT_TRUE(reveals->paths.empty());  // nothing saved yet

    // With size 0 no chunk is needed: the accept can be followed directly by fileComplete, whose
    // offset is 0 and whose digest is that of empty input.
    const TransferFile offer{Uuid::random(), "vacío.txt", 0};
    deliver(PacketKind::fileOffer, offer.encoded());
    tessam().chooseFileDestination();
    ASSERT_EQ(dialogs->open.size(), 1u);
    dialogs->open[0].chosen(folder / "vacío.txt");
    ASSERT_TRUE(rig.waitFor([&] { return !link->sentFiles.empty(); }));
    EXPECT_EQ(sentKinds(), std::vector<PacketKind>{PacketKind::fileAccept});
    deliver(PacketKind::fileComplete, TransferMark{offer.id, 0, Sha256::hex(Sha256::digest({}))}.encoded());
    // Completion is awaited because showSavedFile() has a path to reveal only after the file has
    // been put in place.
    ASSERT_TRUE(rig.waitFor([&] { return files().completed(); }));
    tessam().showSavedFile();
    EXPECT_EQ(reveals->paths, std::vector<std::string>{folder / "vacío.txt"});
}

TEST_F(FileDeskTest, CopiedFilesAskForANameWhenOneAndAFolderWhenSeveral) {
    const struct {
        std::vector<std::string> names;
        std::string kind;
        std::string label;
        std::string name;
    } cases[] = {
        {{"uno.txt"}, "save", "Traer aquí", "uno.txt"},
        {{"uno.txt", "dos.txt"}, "folder", "Guardar aquí", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The fixture is shared by both cases, so the records of the previous one are dropped;
        // otherwise open[0] and sentFiles[0] would still belong to it.
        dialogs->open.clear();
        link->sentFiles.clear();
        ClipboardFiles proposal;
        for (const auto& name : c.names) proposal.files.push_back({Uuid::random(), name, 1});
        deliver(PacketKind::fileClipboard, proposal.encoded());
        tessam().bringCopiedFiles(true);
        ASSERT_EQ(dialogs->open.size(), 1u);
        EXPECT_EQ(dialogs->open[0].kind, c.kind);
        EXPECT_EQ(dialogs->open[0].label, c.label);
        EXPECT_EQ(dialogs->open[0].name, c.name);
        EXPECT_EQ(files().clipboard().size(), c.names.size());  // shown until the user has chosen
        // The folder path answers both kinds of dialog. That is enough here, because the test
        // stops at the pull and no file content follows.
        dialogs->open[0].chosen(folder.path());
        EXPECT_TRUE(files().clipboard().empty());
        EXPECT_EQ(sentKinds(), std::vector<PacketKind>{PacketKind::filePull});
        // One pull goes out even for two files, and it carries the id of the first: with uno.txt
        // and dos.txt proposed, uno.txt is asked for first.
        EXPECT_EQ(TransferMark::decode(link->sentFiles[0].payload.view())->id, proposal.files[0].id);
        // Ends the pull that would otherwise keep the model busy when the next case delivers its
        // proposal.
        tessam().cancelFileTransfer();
        EXPECT_FALSE(files().busy());
    }

    // Cancelled dialog: the proposal stays.
    dialogs->open.clear();
    deliver(PacketKind::fileClipboard, ClipboardFiles{{{Uuid::random(), "tres.txt", 1}}}.encoded());
    tessam().bringCopiedFiles(true);
    ASSERT_EQ(dialogs->open.size(), 1u);
    // An answer of nullopt stands for a dismissed dialog. Unlike a chosen path, it must not use up
    // the proposal, so the user can ask for the files again.
    dialogs->open[0].chosen(std::nullopt);
    EXPECT_EQ(files().clipboardNames(), QStringList{"tres.txt"});
}

}  // namespace
}  // namespace tessam
