// Copied files between two controllers over real LAN links: a copy on the
// host proposes its regular files, and the guest brings them into a folder it
// chose, through the controller's operations.
#include <gtest/gtest.h>

#include "controller/transfer_dialogs.h"
#include "remote/modifier_flags.h"
#include "wire/remote_input.h"
#include "copy_fakes.h"
#include "lan_session.h"
#include "transfer_test_support.h"

namespace tessam {
namespace {

// Dialogs that answer at once with what the test put in.
class AnsweringDialogs final : public TransferDialogs {
public:
    // `chosen` is called before the function returns, so a test has to set `answer` before the
    // operation that opens the dialog.
    void chooseFileToSend(Chosen chosen) override { chosen(answer); }
    void chooseSaveName(const std::string&, const std::string&, Chosen chosen) override { chosen(answer); }
    void chooseFolder(const std::string& acceptLabel, Chosen chosen) override {
        folderLabels.push_back(acceptLabel);
        chosen(answer);
    }

    std::optional<std::string> answer;
    std::vector<std::string> folderLabels;
};

class CopiedFilesOverLan : public test::LanSession {
protected:
    void SetUp() override {
        // The rigs are told apart by address: host and guest each get a board and copy commands of
        // their own, while both use the same dialogs object.
        connect([&](ControllerRig& rig, TessamServices& services) {
            services.copiedFiles = &rig == &host ? hostBoard : guestBoard;
            services.copyCommands = &rig == &host ? hostCommands : guestCommands;
            services.transferDialogs = dialogs;
        });
    }

    std::shared_ptr<test::FakeBoard> hostBoard = std::make_shared<test::FakeBoard>();
    std::shared_ptr<test::FakeBoard> guestBoard = std::make_shared<test::FakeBoard>();
    std::shared_ptr<test::FakeCopyCommands> hostCommands = std::make_shared<test::FakeCopyCommands>();
    std::shared_ptr<test::FakeCopyCommands> guestCommands = std::make_shared<test::FakeCopyCommands>();
    std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
    // `copied` holds the files that the host copies; `chosen` is the folder the guest brings them
    // into.
    test::TempFolder copied;
    test::TempFolder chosen;
};

TEST_F(CopiedFilesOverLan, TheHostsCopiedFilesArePulledByTheGuest) {
    std::vector<std::string> paths;
    // A small file, one of 3,000,000 bytes and an empty one. The size is also the random seed, so
    // the contents are the same on each run.
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
             {"uno.txt", 10}, {"dos.bin", 3'000'000}, {"tres.pdf", 0}}) {
        test::writeFile(copied / name, test::randomBytes(size, static_cast<unsigned>(size)));
        paths.push_back(copied / name);
    }
    ::mkdir((copied / "carpeta").c_str(), 0700);
    ::symlink(paths[0].c_str(), (copied / "enlace").c_str());

    // The copy command comes before the board changes, since a change is taken for a copy after
    // the command has been noticed.
    ASSERT_TRUE(hostCommands->press());
    // The folder and the symbolic link sit between the regular files, so the check on names also
    // shows that the other three keep their order.
    hostBoard->copy(std::vector<std::string>{paths[0], copied / "carpeta", paths[1], copied / "enlace", paths[2]});
    ASSERT_TRUE(waitFor([&] { return g().files()->clipboard().size() == 3; }));
    EXPECT_EQ(g().files()->clipboardNames(), (QStringList{"uno.txt", "dos.bin", "tres.pdf"}));

    // Has to be set now: the dialog answers inside bringCopiedFiles, which is also why the label
    // can be checked right after it without a wait.
    dialogs->answer = chosen.path();
    g().bringCopiedFiles(true);
    EXPECT_EQ(dialogs->folderLabels, std::vector<std::string>{"Guardar aquí"});
    // The proposal is used up as soon as the pull begins, before the files have arrived.
    EXPECT_TRUE(g().files()->clipboard().empty());
    ASSERT_TRUE(waitFor([&] { return !g().files()->busy() && chosen.names().size() == 3; }))
        << g().files()->message().toStdString();
    // In alphabetical order, unlike the proposal, which keeps the order of the copy.
    EXPECT_EQ(chosen.names(), (std::vector<std::string>{"dos.bin", "tres.pdf", "uno.txt"}));
    for (const auto& path : paths)
        EXPECT_EQ(test::readFile(chosen / path.substr(path.rfind('/') + 1)), test::readFile(path));
    EXPECT_TRUE(g().files()->completed());
    EXPECT_TRUE(h().connected());
}

// The guest, holding control, copies files on the host with the host's copy
// command: the host proposes them back to the guest.
TEST_F(CopiedFilesOverLan, ACopyMadeForTheGuestProposesTheHostsFiles) {
    std::vector<std::string> paths;
    for (const auto& name : {"informe.odt", "datos.csv"}) {
        test::writeFile(copied / name, test::randomBytes(100, 7));
        paths.push_back(copied / name);
    }
    // Input carries the control epoch, so the request, the grant and the arrival of the epoch at
    // the guest must all come before the first key.
    g().requestControl();
    ASSERT_TRUE(waitFor([&] { return h().controlRequested(); }));
    h().grantControl();
    ASSERT_TRUE(waitFor([&] { return !g().controlEpoch().isEmpty(); }));

    // The test decides through this flag whether the injected key counts as a copy command, so it
    // is set before the key is sent.
    host.injector->copyCommand = true;
    g().sendInput(RemoteInput{g().controlEpoch().toStdString(), RemoteInput::Action::keyDown, 0, 0, 0x08,
                              ModifierFlags::control});
    // The board may change only once the key has been applied, as with a real copy; a change made
    // earlier would not be one that follows the command.
    ASSERT_TRUE(waitFor([&] { return host.injector->applied.size() == 1; }));
    hostBoard->copy(paths);
    ASSERT_TRUE(waitFor([&] { return g().files()->clipboard().size() == 2; }));
    EXPECT_EQ(g().files()->clipboardNames(), (QStringList{"informe.odt", "datos.csv"}));

    // Any other key leaves the clipboard alone.
    host.injector->copyCommand = false;
    g().sendInput(RemoteInput{g().controlEpoch().toStdString(), RemoteInput::Action::keyDown, 0, 0, 0x09,
                              ModifierFlags::control});
    ASSERT_TRUE(waitFor([&] { return host.injector->applied.size() == 2; }));
    // One path and not two, so a proposal sent by mistake would change the guest's count from 2 to
    // 1 and be noticed.
    hostBoard->copy(std::vector<std::string>{paths[0]});
    // Three seconds outlast the two seconds for which the clipboard is watched after a copy
    // command, so a late proposal would still be caught.
    EXPECT_FALSE(waitFor([&] { return g().files()->clipboard().size() == 1; }, 3.0));
}

}  // namespace
}  // namespace tessam
