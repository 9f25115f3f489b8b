// The controller operations of the side panel: declining the host's wish to
// see this screen, refusing or ending control, importing the internet
// settings through the file dialog, and applying the connection mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "support/controller_rig.h"
#include "wire/invitation.h"

namespace tessam {
namespace {

// Holds the question until the test answers it, as an open dialog would.
class FakeFileChooser final : public FileChooser {
public:
    void chooseFile(const std::string& message, Chosen chosen) override {
        messages.push_back(message);
        pending = std::move(chosen);
    }
    void answer(std::optional<std::string> path) {
        auto chosen = std::move(pending);
        pending = nullptr;
        ASSERT_TRUE(chosen);
        chosen(std::move(path));
    }
    std::vector<std::string> messages;
    Chosen pending;
};

class TessamSidePanel : public ::testing::Test {
protected:
    Tessam& start() {
        auto services = rig.services();
        services.fileChooser = chooser;
        // The read runs on a pool thread and may outlive a test that does not
        // wait for its answer, so it shares what it needs instead of `this`.
        services.readInternetSettings = [file = file](const std::string& path) -> std::optional<InternetSettings> {
            std::lock_guard lock(file->mutex);
            file->paths.push_back(path);
            ++file->reads;
            if (file->throws) throw std::runtime_error("unreadable");
            return file->settings;
        };
        if (withoutReader) services.readInternetSettings = nullptr;
        if (fileReader) services.readInternetSettings = readInternetSettingsFile;
        rig.tessam = Tessam::create(services);
        rig.pump();
        return *rig.tessam;
    }

    // Listening on port 52000.
    Tessam& listening() {
        auto& t = start();
        rig.link()->onListening(52000);
        rig.pump();
        return t;
    }

    // A call by link that the host approves: this side is the guest.
    std::shared_ptr<FakeLanLink> connectAsGuest() {
        if (!rig.tessam) start();
        auto link = rig.connectAsGuest();
        EXPECT_TRUE(rig.tessam->connected());
        return link;
    }

    // A caller asks, this side accepts: the host.
    std::shared_ptr<FakeLanLink> connectAsHost() {
        if (!rig.tessam) start();
        auto link = rig.connectAsHost();
        EXPECT_TRUE(rig.tessam->connected());
        return link;
    }

    // The file is read off the main thread; its outcome comes back to it.
    void chooseSettingsFile(const std::string& path) {
        const int before = file->count();
        chooser->answer(path);
        auto& t = *rig.tessam;
        if (!withoutReader && !fileReader) ASSERT_TRUE(rig.waitFor([&] { return file->count() > before; }));
        ASSERT_TRUE(rig.waitFor([&] { return t.internetMode() || t.status() == refusedText; }));
    }

    const QString refusedText = QStringLiteral("No se pudo importar la configuración privada del piloto.");

    ControllerRig rig;
    std::shared_ptr<FakeFileChooser> chooser = std::make_shared<FakeFileChooser>();
    // The settings file as the reader finds it, and what it was asked to read.
    struct SettingsFile {
        std::mutex mutex;
        std::optional<InternetSettings> settings =
            InternetSettings{"https://relay.example.org/remote-tessam/api.php", "cGlsb3Qta2V5", false};
        bool throws = false;
        std::vector<std::string> paths;
        int reads = 0;
        int count() {
            std::lock_guard lock(mutex);
            return reads;
        }
    };
    std::shared_ptr<SettingsFile> file = std::make_shared<SettingsFile>();
    bool withoutReader = false;
    bool fileReader = false;  // the application's own reader of files on disk
};

TEST_F(TessamSidePanel, DecliningTheScreenRequestClearsItAndTellsTheHostOnce) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    t.setPeerRequestedScreen(true);
    const auto status = t.status();
    const auto before = link->sent.size();
    t.declineScreenRequest();
    EXPECT_FALSE(t.peerRequestedScreen());
    ASSERT_EQ(link->sent.size(), before + 1);
    const Packet& sent = link->sent.back();
    EXPECT_EQ(sent.kind, PacketKind::screenDecline);
    EXPECT_EQ(sent.pts, 0);
    EXPECT_TRUE(sent.payload.empty());
    EXPECT_TRUE(link->sentFiles.empty());  // never on the file lane
    EXPECT_EQ(t.status(), status);
}

TEST_F(TessamSidePanel, DecliningWithoutALinkOnlyClearsTheFlag) {
    rig.seedFails = true;  // no identity: nothing listens, no link is held
    auto& t = start();
    ASSERT_FALSE(t.link());
    t.setPeerRequestedScreen(true);
    auto before = snapshot(t);
    t.declineScreenRequest();
    auto after = snapshot(t);
    EXPECT_FALSE(t.peerRequestedScreen());
    before.remove(QStringLiteral("peerRequestedScreen"));
    after.remove(QStringLiteral("peerRequestedScreen"));
    EXPECT_EQ(before, after);
    EXPECT_TRUE(rig.links->links.empty());
}

TEST_F(TessamSidePanel, RevokingWithoutALinkStillRevokesAndSays) {
    rig.seedFails = true;
    auto& t = start();
    t.revokeControl();
    EXPECT_EQ(rig.injector->revokes, 1);
    EXPECT_EQ(str(t.status()), "Control revocado. La visualización sigue activa.");
}

TEST_F(TessamSidePanel, ImportAsksForTheFileWithItsMessage) {
    listening();
    rig.tessam->importInternetSettings();
    EXPECT_EQ(chooser->messages, std::vector<std::string>{"Selecciona tu configuración privada del piloto Nimbrel."});
}

TEST_F(TessamSidePanel, NoImportWhileASessionIsSetUpOrASearchRuns) {
    connectAsGuest();
    rig.tessam->importInternetSettings();
    EXPECT_TRUE(chooser->messages.empty());
    rig.tessam->disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();

    auto& t = *rig.tessam;
    t.setTarget(QStringLiteral("123 456 789 012"));
    t.call();  // searching the local network by ID
    rig.pump();
    ASSERT_TRUE(t.busy());
    t.importInternetSettings();
    EXPECT_TRUE(chooser->messages.empty());
}

TEST_F(TessamSidePanel, CancellingTheDialogChangesNothing) {
    auto& t = listening();
    const auto before = snapshot(t);
    t.importInternetSettings();
    chooser->answer(std::nullopt);
    rig.waitFor([] { return false; }, 0.05);
    EXPECT_EQ(snapshot(t), before);
    EXPECT_TRUE(file->paths.empty());
}

TEST_F(TessamSidePanel, AValidFileIsKeptSwitchesToInternetModeAndRestartsReception) {
    auto& t = listening();
    auto listeningLink = rig.link();
    t.importInternetSettings();
    chooseSettingsFile("/home/ana/piloto.json");
    EXPECT_EQ(file->paths, std::vector<std::string>{"/home/ana/piloto.json"});
    EXPECT_EQ(str(t.internetEndpoint()), "https://relay.example.org/remote-tessam/api.php");
    EXPECT_EQ(str(t.internetPilotKey()), "cGlsb3Qta2V5");
    EXPECT_TRUE(t.internetMode());
    // Reception stopped; this build has no internet reception to start instead.
    EXPECT_EQ(listeningLink->closes, 1);
    EXPECT_FALSE(t.available());
    EXPECT_EQ(rig.links->links.size(), 1u);
    EXPECT_NE(t.status(), refusedText);
}

struct RefusedImport {
    const char* name;
    bool rejected;  // the reader finds no valid settings
    bool throws;
    bool noReader;
};
void PrintTo(const RefusedImport& c, std::ostream* out) { *out << c.name; }

class TessamRefusedImport : public TessamSidePanel, public ::testing::WithParamInterface<RefusedImport> {};

TEST_P(TessamRefusedImport, OnlyTheStatusSaysSo) {
    const auto& c = GetParam();
    if (c.rejected) file->settings.reset();
    file->throws = c.throws;
    withoutReader = c.noReader;
    auto& t = listening();
    t.importInternetSettings();
    auto before = snapshot(t);
    chooseSettingsFile("/tmp/otra.json");
    auto after = snapshot(t);
    EXPECT_EQ(str(t.status()), "No se pudo importar la configuración privada del piloto.");
    before.remove(QStringLiteral("status"));
    after.remove(QStringLiteral("status"));
    EXPECT_EQ(before, after);
    EXPECT_EQ(rig.link()->closes, 0);  // reception goes on
}

INSTANTIATE_TEST_SUITE_P(Files, TessamRefusedImport,
                         ::testing::Values(RefusedImport{"notASettingsFile", true, false, false},
                                           RefusedImport{"unreadable", false, true, false},
                                           RefusedImport{"noReaderInThisBuild", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TessamSidePanel, AnAnswerAfterTheControllerIsGoneReadsNothing) {
    listening();
    rig.tessam->importInternetSettings();
    rig.tessam.reset();
    chooser->answer("/tmp/piloto.json");
    rig.waitFor([] { return false; }, 0.05);
    EXPECT_TRUE(file->paths.empty());
}

TEST_F(TessamSidePanel, ApplyingTheConnectionListensAgainOnTheSamePort) {
    auto& t = listening();
    auto first = rig.link();
    t.configureInternet();
    EXPECT_EQ(first->closes, 1);
    ASSERT_EQ(rig.links->links.size(), 2u);
    EXPECT_EQ(rig.link()->listenedPort, std::optional<std::uint16_t>(52000));
    EXPECT_FALSE(t.available());
    rig.link()->onListening(52000);
    rig.pump();
    EXPECT_TRUE(t.available());
}

TEST_F(TessamSidePanel, ApplyingTheConnectionInInternetModeStopsLanReception) {
    auto& t = listening();
    t.setInternetMode(true);
    EXPECT_EQ(rig.link()->closes, 0);  // the switch alone restarts nothing
    t.configureInternet();
    EXPECT_EQ(rig.link()->closes, 1);
    EXPECT_EQ(rig.links->links.size(), 1u);
    EXPECT_FALSE(t.available());
}

TEST_F(TessamSidePanel, ApplyingTheConnectionWaitsWhileASessionIsSetUp) {
    auto link = connectAsGuest();
    const auto links = rig.links->links.size();
    rig.tessam->configureInternet();
    EXPECT_EQ(link->closes, 0);
    EXPECT_EQ(rig.links->links.size(), links);
    EXPECT_TRUE(rig.tessam->connected());
}

// The settings file on disk, through the reader the application uses.
struct SettingsFile {
    const char* name;
    std::string contents;
    bool accepted;
    bool relayEnabled;
};
void PrintTo(const SettingsFile& c, std::ostream* out) { *out << c.name; }

const std::string filePilotKey = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";
const std::string fileEndpoint = "https://rendezvous.example.org/remote-tessam/api.php";

std::string settingsFile(const std::string& extra, std::size_t size = 0) {
    auto text = R"({"endpoint":")" + fileEndpoint + R"(","pilotKey":")" + filePilotKey + "\"" + extra + "}";
    if (size) text.resize(size, ' ');
    return text;
}

class TessamSettingsFile : public TessamSidePanel, public ::testing::WithParamInterface<SettingsFile> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tessam-settings-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    std::string directory;
};

TEST_P(TessamSettingsFile, IsImportedOrRefusedWithTheImportText) {
    const auto& c = GetParam();
    const auto path = directory + "/piloto.json";
    std::ofstream(path, std::ios::binary) << c.contents;
    fileReader = true;
    auto& controller = listening();
    const auto before = snapshot(controller);
    controller.importInternetSettings();
    chooseSettingsFile(path);
    if (c.accepted) {
        EXPECT_TRUE(controller.internetMode());
        EXPECT_EQ(str(controller.internetEndpoint()), fileEndpoint);
        EXPECT_EQ(str(controller.internetPilotKey()), filePilotKey);
        EXPECT_EQ(controller.internetRelayEnabled(), c.relayEnabled);
    } else {
        EXPECT_EQ(controller.status(), refusedText);
        auto after = snapshot(controller);
        auto unchanged = before;
        unchanged.remove(QStringLiteral("status"));
        after.remove(QStringLiteral("status"));
        EXPECT_EQ(after, unchanged);
        EXPECT_TRUE(controller.internetRelayEnabled());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TessamSettingsFile,
    ::testing::Values(SettingsFile{"exactly8192Bytes", settingsFile("", 8'192), true, true},
                      SettingsFile{"over8192Bytes", settingsFile("", 8'193), false, true},
                      SettingsFile{"empty", "", false, true},
                      SettingsFile{"relayOff", settingsFile(R"(,"relayEnabled":false)"), true, false},
                      SettingsFile{"relayOn", settingsFile(R"(,"relayEnabled":true)"), true, true},
                      SettingsFile{"standardBase64Key",
                                   R"({"endpoint":")" + fileEndpoint +
                                       R"(","pilotKey":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ+/01234"})",
                                   false, true},
                      SettingsFile{"plainHttpEndpoint",
                                   R"({"endpoint":"http://rendezvous.example.org/remote-tessam/api.php","pilotKey":")" +
                                       filePilotKey + "\"}",
                                   false, true},
                      SettingsFile{"endpointWithQuery",
                                   R"({"endpoint":")" + fileEndpoint + R"(?x=1","pilotKey":")" + filePilotKey + "\"}",
                                   false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TessamSidePanel, TheHostsRoomLastsUntilTheSettingsAreAppliedAgain) {
    file->settings = InternetSettings{fileEndpoint, filePilotKey, true};
    auto& t = listening();
    t.importInternetSettings();
    chooseSettingsFile("/home/ana/piloto.json");
    ASSERT_TRUE(t.internetMode());

    const auto* first = t.internetHostContext();
    ASSERT_TRUE(first);
    const auto room = first->invitation.room;
    EXPECT_EQ(first->invitation.endpoint, fileEndpoint);
    EXPECT_EQ(first->pilotKey, filePilotKey);
    EXPECT_EQ(first->invitation.hostID, t.identity()->id());
    // Asked again, for example after a session ended: the same room.
    EXPECT_EQ(t.internetHostContext()->invitation.room, room);
    EXPECT_EQ(t.internetHostContext()->ownerToken, first->ownerToken);

    // A refused import leaves it alone.
    file->settings.reset();
    t.importInternetSettings();
    chooseSettingsFile("/home/ana/otra.json");
    ASSERT_TRUE(t.internetContext());
    EXPECT_EQ(t.internetContext()->invitation.room, room);

    // Applying the connection discards it; the next one is new.
    t.configureInternet();
    EXPECT_FALSE(t.internetContext());
    ASSERT_TRUE(t.internetHostContext());
    EXPECT_NE(t.internetHostContext()->invitation.room, room);
}

TEST_F(TessamSidePanel, NoRoomWithAKeyThatIsNot32Bytes) {
    auto& t = listening();
    t.importInternetSettings();
    chooseSettingsFile("/home/ana/piloto.json");  // its key is 12 characters
    ASSERT_TRUE(t.internetMode());
    EXPECT_EQ(t.internetHostContext(), nullptr);
    EXPECT_FALSE(t.internetContext());
}

}  // namespace
}  // namespace tessam
