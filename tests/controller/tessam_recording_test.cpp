// The recording consent between this controller and a scripted peer, with
// the real recorder writing into a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "controller/folder_chooser.h"
#include "recording/folder_recorder.h"
#include "recording/recording_clock_message.h"
#include "recording/recording_media.h"
#include "support/controller_rig.h"
#include "wire/invitation.h"
#include "wire/pairing_offer.h"

namespace tessam {
namespace {

namespace fs = std::filesystem;

// Keeps the questions asked; the test answers them.
class FakeFolderChooser final : public FolderChooser {
public:
    // The callback is kept uncalled, so a test can let the session change between the question and
    // its answer. Both lists grow together, so the last question and the last answer belong to the
    // same dialog.
    void chooseFolder(const Question& question, Chosen chosen) override {
        questions.push_back(question);
        answers.push_back(std::move(chosen));
    }
    std::vector<Question> questions;
    std::vector<Chosen> answers;
};

// Runs one controller against a scripted link. connect() replaces `link` with that of the latest
// call, so the helpers below speak for the current session and need connect() to have run first.
class TessamRecording : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep test processes that run side by side apart. An earlier
        // process may have had the same id, hence the clearing before the folder is made.
        directory = fs::temp_directory_path() /
                    ("tessam-consent-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    void TearDown() override {
        // The controller goes first, so that it is gone by the time the folder it recorded into is
        // deleted.
        rig.tessam.reset();
        fs::remove_all(directory);
    }

    // A connected guest whose peer announced recording, with or without its
    // clock. Starts the controller unless it runs already.
    Tessam& connect(bool clock = false) {
        // A running controller is reused, which lets a test install its own services beforehand or
        // open a second session on the same controller.
        auto& t = rig.tessam ? *rig.tessam : rig.start();
        t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, Bytes(32, 0x5A)).text()));
        t.call();
        rig.pump();
        // Read after the pump, so that a repeated connect() picks up the link of the new call and
        // not that of the ended session.
        link = rig.link();
        link->onSecureReady();
        link->onPacket(textPacket(PacketKind::accepted, peer.id()));
        link->onApproved();
        // This feature is what the peerCanRecord() check below rests on. With the clock feature
        // added, a request has to wait for a clock estimate first.
        std::vector<std::string> features = {"recording-v1"};
        if (clock) features.push_back("recording-clock-v1");
        link->onPacket(Packet(PacketKind::pairing, 0, PairingOffer{peer.id(), peer.pairingKey, features}.encoded()));
        rig.pump();
        EXPECT_TRUE(t.connected());
        EXPECT_TRUE(t.peerCanRecord());
        return t;
    }

    // Presses record and picks `folder`; the request's id.
    std::string requestInto(const fs::path& folder) {
        auto& t = *rig.tessam;
        EXPECT_TRUE(t.requestRecording());
        t.recordInFolder(QString::fromStdString(folder.string()));
        auto requests = link->sentOf(PacketKind::recordingRequest);
        // An empty result means that nothing was sent. Otherwise the newest request counts, and
        // its payload is the bare identifier that the peer's answers must repeat.
        if (requests.empty()) return {};
        return std::string(requests.back().payload.text());
    }

    void fromPeer(PacketKind kind, const std::string& id) {
        link->onPacket(textPacket(kind, id));
        rig.pump();
    }

    // Keeps the order of sending. Comparing the result with a one-element list therefore checks
    // both the identifier and that the message went out exactly once.
    std::vector<std::string> sentIds(PacketKind kind) const {
        std::vector<std::string> ids;
        for (const auto& packet : link->sentOf(kind)) ids.emplace_back(packet.payload.text());
        return ids;
    }

    // Every recording message shown from now on, in order.
    std::shared_ptr<std::vector<std::string>> messagesFrom(Tessam& t) {
        // The connection lasts as long as the controller and may outlive the caller's variable, so
        // the lambda shares ownership of the list.
        auto shown = std::make_shared<std::vector<std::string>>();
        QObject::connect(&t, &Tessam::recordingMessageChanged, &t,
                         [&t, shown] { shown->push_back(str(t.recordingMessage())); });
        return shown;
    }

    ControllerRig rig;
    DeviceIdentity peer{DeviceIdentity::machineSeed("a1b2c3d4-0000-4111-8222-333344445555"), Bytes(32, 0x5A)};
    std::shared_ptr<FakeLanLink> link;
    fs::path directory;
};

TEST_F(TessamRecording, WithoutAClockEstimateTheButtonMeasuresFirst) {
    auto& t = connect(true);
    // False means that no folder is wanted yet: the press sent clock probes instead, and the user
    // has to press again.
    EXPECT_FALSE(t.requestRecording());
    EXPECT_EQ(str(t.recordingMessage()), "Ajustando los relojes de los dos equipos. Vuelve a pulsar Grabar en un momento.");
    EXPECT_FALSE(t.remoteRecordingOffset());
    auto probes = link->sentOf(PacketKind::recordClockProbe);
    ASSERT_FALSE(probes.empty());
    auto probe = RecordingClockMessage::decode(probes[0].payload.view());
    // Repeats the probe's identifier and sending time and puts both of the peer's times 50.0
    // later. A probe sent at 1000 is answered with 1000, 1050, 1050. This one reply is enough for
    // an offset.
    RecordingClockMessage reply{probe->id, probe->sent, probe->sent + 50.0, probe->sent + 50.0};
    link->onPacket(Packet(PacketKind::recordClockReply, 0, reply.encoded()));
    rig.pump();
    ASSERT_TRUE(t.remoteRecordingOffset());
    // A folder given without the button having asked for one does nothing.
    t.recordInFolder(QString::fromStdString(directory.string()));
    EXPECT_TRUE(link->sentOf(PacketKind::recordingRequest).empty());
    EXPECT_TRUE(t.requestRecording());
    t.recordInFolder(QString());  // the user cancelled the folder choice
    EXPECT_TRUE(link->sentOf(PacketKind::recordingRequest).empty());
    EXPECT_TRUE(str(t.recordingPendingID()).empty());
}

TEST_F(TessamRecording, BothAskingAtOnceDeclineEachOther) {
    // The peer announces no clock here, so the request goes out at the first press without
    // measuring.
    auto& t = connect();
    const auto ours = requestInto(directory);
    ASSERT_TRUE(Uuid::parse(ours));
    EXPECT_EQ(str(t.recordingPendingID()), ours);
    EXPECT_EQ(str(t.recordingMessage()), "Esperando permiso para grabar…");

    // The peer pressed record too: being busy, this side declines with its very payload.
    const auto theirs = Uuid::random().string();
    fromPeer(PacketKind::recordingRequest, theirs);
    // The list holds the peer's identifier alone: the decline must name their request and not the
    // one this side has pending.
    EXPECT_EQ(sentIds(PacketKind::recordingDecline), std::vector<std::string>{theirs});
    EXPECT_TRUE(str(t.recordingRequestID()).empty());
    // …and so does the peer.
    fromPeer(PacketKind::recordingDecline, ours);
    EXPECT_EQ(str(t.recordingMessage()), "La otra persona no ha autorizado la grabación.");
    EXPECT_TRUE(str(t.recordingPendingID()).empty());
    EXPECT_FALSE(t.recordingActive());
    // A declined request is already over for both sides, so no stop follows it. The chosen folder
    // also stays empty, as nothing is written before consent.
    EXPECT_TRUE(link->sentOf(PacketKind::recordingStop).empty());
    EXPECT_TRUE(fs::is_empty(directory));
}

TEST_F(TessamRecording, NoAnswerWithinThirtySecondsEndsTheRequest) {
    auto& t = connect();
    const auto id = requestInto(directory);
    // 29.9 seconds leave the request standing; the next 0.2 bring the total to 30.1 and pass the
    // limit of thirty.
    rig.advance(29.9);
    EXPECT_EQ(str(t.recordingPendingID()), id);
    rig.advance(0.2);
    EXPECT_TRUE(str(t.recordingPendingID()).empty());
    // The peer may still be showing the question, so the expiry is sent to it as a stop with the
    // same identifier.
    EXPECT_EQ(sentIds(PacketKind::recordingStop), std::vector<std::string>{id});
    EXPECT_EQ(str(t.recordingMessage()), "La solicitud de grabación ha caducado. Puedes intentarlo de nuevo.");
    // A late acceptance starts nothing.
    fromPeer(PacketKind::recordingAccept, id);
    EXPECT_FALSE(t.recordingActive());
    EXPECT_FALSE(t.recordingTap().recorder());
    EXPECT_TRUE(fs::is_empty(directory));
}

TEST_F(TessamRecording, ARequestThatArrivesWhileTheFolderIsChosenWaitsForAnAnswer) {
    auto& t = connect();
    ASSERT_TRUE(t.requestRecording());
    const auto theirs = Uuid::random().string();
    fromPeer(PacketKind::recordingRequest, theirs);
    // Unlike two requests that cross, this side has not sent its own yet. Choosing a folder does
    // not count as busy, so the peer's request is kept and not declined.
    EXPECT_TRUE(link->sentOf(PacketKind::recordingDecline).empty());
    t.recordInFolder(QString::fromStdString(directory.string()));
    // The peer's request came first and wins: the folder is dropped, and no request of this side
    // goes out beside the open question.
    EXPECT_TRUE(link->sentOf(PacketKind::recordingRequest).empty());
    EXPECT_EQ(str(t.recordingRequestID()), theirs);
    EXPECT_TRUE(str(t.recordingPendingID()).empty());
    // Nothing expires it behind the user's back.
    rig.advance(31);
    EXPECT_EQ(str(t.recordingRequestID()), theirs);
    t.answerRecording(true);
    EXPECT_EQ(sentIds(PacketKind::recordingAccept), std::vector<std::string>{theirs});
    EXPECT_EQ(str(t.recordingRemoteID()), theirs);
    // The notice reports a recording made by the peer as well, not just one written on this
    // computer.
    EXPECT_TRUE(rig.tessam->sharingNotice()->state().recording());
    EXPECT_EQ(str(t.recordingMessage()), "La otra persona está grabando. Puedes detenerlo aquí.");
    fromPeer(PacketKind::recordingStop, theirs);
    EXPECT_FALSE(t.recordingActive());
    EXPECT_EQ(str(t.recordingMessage()), "Grabación detenida. La sesión continúa.");
}

TEST_F(TessamRecording, TheRecordButtonAsksTheFolderDialogAndItsAnswerGoesOnOnlyIfNothingChanged) {
    auto folders = std::make_shared<FakeFolderChooser>();
    auto services = rig.services();
    services.recordingFolders = folders;
    // The chooser has to be in the services before the controller is created. connect() then finds
    // this controller and starts no other.
    rig.tessam = Tessam::create(services);
    rig.pump();

    struct Case {
        const char* name;
        // What happens while the dialog shows.
        std::function<void(Tessam&)> meanwhile;
        // No value stands for a cancelled dialog.
        std::optional<std::string> folder;
        bool sent;
    };
    const Case cases[] = {
        {"chosen", [](Tessam&) {}, directory.string(), true},
        {"cancelled", [](Tessam&) {}, std::nullopt, false},
        {"the session ended", [](Tessam& t) { t.disconnect(QString::fromUtf8(Tessam::stoppedReason)); },
         directory.string(), false},
        {"the peer asked first",
         [this](Tessam&) { fromPeer(PacketKind::recordingRequest, Uuid::random().string()); }, directory.string(),
         false},
    };
    for (const auto& c : cases) {
        auto& t = connect();
        // The chooser collects questions over all cases, so the check is relative: the first case
        // goes from 0 to 1, the second from 1 to 2.
        const auto asked = folders->questions.size();
        ASSERT_TRUE(t.requestRecording()) << c.name;
        ASSERT_EQ(folders->questions.size(), asked + 1) << c.name;
        EXPECT_EQ(folders->questions.back().prompt, "Guardar grabación aquí");
        EXPECT_EQ(folders->questions.back().message,
                  "Se creará una carpeta con vídeo, audio de edición y cada voz por separado. La otra persona debe "
                  "aceptar.");
        const auto messageBefore = str(t.recordingMessage());
        c.meanwhile(t);
        rig.pump();
        // The answer comes after the pump, when the controller has already handled what happened
        // in the meantime.
        folders->answers.back()(c.folder);
        // Counted on the link of this case's own session, so the request sent by the first case
        // does not show up in the later ones.
        EXPECT_EQ(link->sentOf(PacketKind::recordingRequest).size(), c.sent ? 1u : 0u) << c.name;
        EXPECT_EQ(str(t.recordingPendingID()).empty(), !c.sent) << c.name;
        if (c.sent) EXPECT_EQ(str(t.recordingMessage()), "Esperando permiso para grabar…");
        // Cancelling leaves the message as it was. The other refused cases are left out, since a
        // session's end or a peer's request may bring a text of its own.
        if (!c.folder) EXPECT_EQ(str(t.recordingMessage()), messageBefore) << c.name;
        t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
        rig.pump();
    }
}

TEST_F(TessamRecording, AFolderChosenAfterTheSessionChangedIsNotUsed) {
    auto& t = connect();
    ASSERT_TRUE(t.requestRecording());
    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    // A new call is up by the time the folder comes back.
    connect();
    // Being connected is not enough to accept the folder: the question was asked in the earlier
    // session, and its answer must not start a request to whoever is connected now.
    ASSERT_TRUE(t.connected());
    t.recordInFolder(QString::fromStdString(directory.string()));
    EXPECT_TRUE(link->sentOf(PacketKind::recordingRequest).empty());
    EXPECT_TRUE(str(t.recordingPendingID()).empty());
}

TEST_F(TessamRecording, AConsentedRecordingIsWrittenAndADisconnectFinishesItBeforeQuitting) {
    auto& t = connect();
    const auto id = requestInto(directory);
    fromPeer(PacketKind::recordingAccept, id);
    ASSERT_TRUE(t.recordingActive());
    EXPECT_EQ(str(t.recordingLocalID()), id);
    EXPECT_TRUE(str(t.recordingPendingID()).empty());
    EXPECT_EQ(str(t.recordingMessage()), "Grabando · vídeo y tres pistas de audio separadas.");
    EXPECT_TRUE(t.sharingNotice()->state().recording());
    ASSERT_TRUE(t.recordingTap().recorder());
    // The recorder makes its folder on its own queue.
    std::dynamic_pointer_cast<FolderRecorder>(t.recordingTap().recorder())->waitIdle();

    std::vector<fs::path> folders(fs::directory_iterator(directory), fs::directory_iterator{});
    ASSERT_EQ(folders.size(), 1u);
    const fs::path folder = folders[0];
    // The name ends in the first six characters of the request's identifier, which ties the folder
    // to the consent it was made under. The time uses hyphens where a clock would have colons.
    EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                 std::regex("Nimbrel-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ-" + id.substr(0, 6))))
        << folder;

    // The host's picture and voice reach the recorder.
    link->onPacket(Packet(PacketKind::video, 5000.0, SharedBytes(test::flatJpeg(320, 240, 90, 90, 90))));
    link->onPacket(Packet(PacketKind::voice, 5000.0, SharedBytes(Bytes(960 * 8, 0))));
    rig.pump();

    // The session ends while recording: the peer is told, the files are finished…
    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    EXPECT_EQ(sentIds(PacketKind::recordingStop), std::vector<std::string>{id});
    // Checked without a pump: disconnect() itself ends the active state and lets go of the
    // recorder, while the finishing state goes on until the files are closed.
    EXPECT_FALSE(t.recordingActive());
    EXPECT_FALSE(t.recordingTap().recorder());
    EXPECT_TRUE(t.recordingFinishing());
    EXPECT_EQ(str(t.recordingMessage()), "Finalizando los archivos de grabación…");

    // …and quitting waits for them.
    bool finished = false;
    bool summaryThere = false;
    rig.delegate->beforeQuit([&] {
        finished = true;
        // Looked up inside the callback, so it proves that the summary existed at the moment
        // quitting was allowed, and not merely some time later.
        summaryThere = fs::exists(folder / "LEEME.txt");
    });
    EXPECT_FALSE(finished);
    ASSERT_TRUE(rig.waitFor([&] { return finished; }, 30));
    EXPECT_TRUE(summaryThere);
    EXPECT_FALSE(t.recordingFinishing());
    // The location is published with the finished recording; an attempt that fails to create its
    // folder leaves it empty.
    EXPECT_EQ(str(t.recordingURL()), folder.string());
    EXPECT_EQ(str(t.recordingMessage()), "Grabación guardada: vídeo y audio separados.");
    EXPECT_TRUE(fs::exists(folder / "pantalla.mov"));
    EXPECT_TRUE(fs::exists(folder / "voz-remota.wav"));
}

TEST_F(TessamRecording, AFolderThatCannotBeWrittenEndsTheAttempt) {
    const fs::path notADirectory = directory / "archivo";
    // A regular file cannot hold a folder, whoever runs the test.
    std::ofstream(notADirectory) << "x";
    const fs::path readOnly = directory / "solo-lectura";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<fs::path> targets = {notADirectory, "/proc"};  // /proc refuses even the superuser
    // The superuser may write despite the missing write permission, so this target would not fail
    // there and is left out.
    if (::geteuid() != 0) targets.push_back(readOnly);
    for (const auto& target : targets) {
        auto& t = connect();
        const auto id = requestInto(target);
        // Connected before the acceptance, so that the refusal cannot slip past unrecorded.
        const auto shown = messagesFrom(t);
        fromPeer(PacketKind::recordingAccept, id);
        // The folder is made off the main thread; its refusal comes back to it.
        ASSERT_TRUE(rig.waitFor([&] { return !t.recordingActive(); }, 30)) << target;
        EXPECT_FALSE(t.recordingFinishing()) << target;
        EXPECT_FALSE(t.recordingTap().recorder()) << target;
        EXPECT_FALSE(t.sharingNotice()->state().recording()) << target;
        EXPECT_EQ(sentIds(PacketKind::recordingStop), std::vector<std::string>{id}) << target;
        ASSERT_FALSE(shown->empty());
        EXPECT_EQ(shown->back(), "No se pudo crear la grabación en esa carpeta. Elige otro destino.") << target;
        EXPECT_EQ(str(t.recordingMessage()), "No se pudo crear la grabación en esa carpeta. Elige otro destino.");
        EXPECT_TRUE(str(t.recordingURL()).empty()) << target;
        t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
        rig.pump();
    }
    // Gives the permissions back before TearDown() clears the test folder.
    fs::permissions(readOnly, fs::perms::owner_all);
}

TEST_F(TessamRecording, AFailingRecorderStopsWithItsTextAndTellsThePeer) {
    auto& t = connect();
    const auto id = requestInto(directory);
    fromPeer(PacketKind::recordingAccept, id);
    ASSERT_TRUE(t.recordingActive());
    // The failure text stands only until the files are finished, which may
    // happen within the same pump: every message shown is kept in order.
    const auto shown = messagesFrom(t);
    // Programme sound that is not whole frames fails the recording.
    link->onPacket(Packet(PacketKind::program, 1.0, SharedBytes(Bytes(7, 1))));
    // Both states have to end. The active one falls first, and stopping there could miss the
    // closing message.
    ASSERT_TRUE(rig.waitFor([&] { return !t.recordingActive() && !t.recordingFinishing(); }, 30));
    EXPECT_EQ(sentIds(PacketKind::recordingStop), std::vector<std::string>{id});
    // Comparing the whole list fixes the order and rules out extra messages. The closing text also
    // differs from that of a good recording, so an error is not reported as saved.
    EXPECT_EQ(*shown, (std::vector<std::string>{
                          "Finalizando los archivos de grabación…",
                          "Grabación detenida: el disco o el codificador no pudo mantener el ritmo. La conexión "
                          "sigue activa.",
                          "Grabación finalizada con errores. Revisa los archivos recuperados.",
                      }));
}

}  // namespace
}  // namespace tessam
