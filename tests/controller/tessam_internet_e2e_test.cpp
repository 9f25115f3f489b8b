// Two controllers in one process calling each other over real internet links:
// five peer connections each on 127.0.0.1, meeting through a rendezvous
// service over HTTPS on this computer. The host shares a display of a private
// X server and the sound of a private PulseAudio server; both talk; the guest
// controls and sends a file; either side hangs up. Then the service, or the
// path to it, misbehaves in every way it can, and each call ends in its own
// words while the host stays available.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "desktop/microphone_source_capture.h"
#include "internet/internet_link.h"
#include "internet/internet_samples.h"
#include "internet/rendezvous_failure.h"
#include "internet/signal_cipher.h"
#include "media/microphone_source.h"
#include "platform/pulse/pulse_audio_player.h"
#include "platform/pulse/pulse_microphone_capturer.h"
#include "platform/x11/x11_screen_service.h"
#include "rtc/turn_server.h"
#include "support/child_process.h"
#include "support/internet_computers.h"
#include "support/two_computer_test.h"
#include "support/netns_pair.h"
#include "support/pattern_screen.h"
#include "support/private_pulse_server.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"
#include "support/sound_probe.h"

namespace tessam {
namespace {

namespace fs = std::filesystem;
using test::PatternScreen;
using test::RendezvousService;

// The counts the guest's statistics line shows: video, programme, voice.
std::array<std::uint64_t, 3> receivedCounts(const QString& stats) {
    static const std::regex line(R"(Vídeo (\d+) · Audio edición (\d+) · Voz recibida (\d+))");
    std::smatch match;
    const std::string text = stats.toStdString();
    if (!std::regex_search(text, match, line)) return {0, 0, 0};
    return {std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3])};
}

class InternetCall : public test::TwoComputerTest<test::InternetComputers> {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
        x_ = std::make_unique<test::PrivateXServer>();
        pattern_ = std::make_unique<PatternScreen>(x_->displayName());
        pulse_ = std::make_unique<test::PrivatePulseServer>();
        // Both talk into a microphone that hears what the test sink plays.
        ASSERT_EQ(pulse_->pactl({"load-module", "module-remap-source", "source_name=talk", "master=testsink.monitor"}),
                  0);
        computers_ = std::make_unique<test::InternetComputers>(
            std::make_shared<X11ScreenService>(x_->displayName()), pulse_->server());
        for (auto* rig : {&computers_->host, &computers_->guest}) {
            rig->realReceivers = [server = pulse_->server()] {
                return test::TwoComputers::playout(
                    [server]() -> std::shared_ptr<AudioPlayer> { return PulseAudioPlayer::create("testsink", server); });
            };
            rig->realMicrophones = [server = pulse_->server(), queue = rig->queue]() -> std::shared_ptr<MicrophoneCapture> {
                return MicrophoneSourceCapture::create(
                    MicrophoneSource::create(PulseMicrophoneCapturer::create("talk", server)), queue);
            };
        }
    }

    // Internet calls take longer to set up than LAN ones.
    bool waitFor(const std::function<bool()>& done, double seconds = 60) {
        return TwoComputerTest::waitFor(done, seconds);
    }
    // The same, with both main timers moving along with the clock: the file
    // sender paces its chunks on them.
    bool waitWithTimers(const std::function<bool()>& done, double seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            host().timer->advance(0.005);
            guest().timer->advance(0.005);
            if (waitFor(done, 0.005)) return true;
        }
        return false;
    }

    // The guest calls by the host's link, the host accepts.
    void connect(const QString& target) { callAndAccept(target, 60); }

    std::unique_ptr<PatternScreen> pattern_;
};

TEST_F(InternetCall, PictureSoundVoiceControlAndAFileTravelAndEitherSideHangsUp) {
    ASSERT_TRUE(computers_->start());
    EXPECT_EQ(str(h().availabilityStatus()), "Disponible por Internet · esperando llamada");
    const QString link = h().shareText();
    // Another program plays on the host's sound server.
    const std::string wav = pulse_->directory() + "/program.wav";
    test::writeToneWav(wav, 660, 60);
    test::ChildProcess program({"paplay", "--device=testsink", wav}, pulse_->environment());
    pattern_->show(7);

    connect(link);
    EXPECT_EQ(g().expectedPeerID(), h().identity()->id());
    ASSERT_TRUE(waitFor([&] { return h().activeQuality().has_value(); }));

    // The shared display's picture.
    ASSERT_TRUE(waitFor([&] { return g().hasImage(); }));
    EXPECT_EQ(g().image().width(), PatternScreen::width);
    EXPECT_EQ(g().image().height(), PatternScreen::height);
    // Programme sound reaches the guest; voice, in Opus on its own lane, both ways.
    h().toggleMicrophone();
    g().toggleMicrophone();
    ASSERT_TRUE(waitFor([&] { return h().micOn() && g().micOn(); }));
    ASSERT_TRUE(waitFor([&] {
        const auto guestCounts = receivedCounts(g().stats());
        const auto hostCounts = receivedCounts(h().stats());
        return guestCounts[0] > 0 && guestCounts[1] >= 50 && guestCounts[2] >= 50 && hostCounts[2] >= 50;
    })) << str(g().stats()) << " / " << str(h().stats());
    EXPECT_EQ(str(g().voiceStatus()), InternetLink::voiceSeparate);

    // Control: granted, and the guest's input reaches the host's injector as sent.
    h().grantControl();
    ASSERT_TRUE(waitFor([&] { return !g().controlEpoch().isEmpty(); }));
    RemoteInput input;
    input.epoch = str(g().controlEpoch());
    input.action = RemoteInput::Action::down;
    input.x = 0.25;
    input.y = 0.5;
    g().sendInput(input);
    ASSERT_TRUE(waitFor([&] { return !host().injector->applied.empty(); }));
    EXPECT_EQ(RemoteInput::decode(host().injector->applied.front()), input);

    // A file of a few chunks travels on its lane and arrives whole.
    const fs::path folder = fs::temp_directory_path() / ("tessam-internet-file-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string contents(3 * 262'144 + 17, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = char((i * 131) ^ (i >> 9));
    std::ofstream(folder / "informe.bin", std::ios::binary) << contents;
    ASSERT_TRUE(waitFor([&] { return g().files()->ready() && h().files()->ready(); }));
    g().files()->sendFile(folder / "informe.bin");
    ASSERT_TRUE(waitFor([&] { return h().files()->hasIncoming(); }));
    h().files()->acceptChosen(folder / "copia.bin");
    ASSERT_TRUE(waitWithTimers([&] { return h().files()->completed() && g().files()->completed(); }))
        << str(h().files()->title()) << " " << str(h().files()->message()) << " " << h().files()->fraction() << " / "
        << str(g().files()->title()) << " " << str(g().files()->message()) << " " << g().files()->fraction() << " "
        << int(g().files()->phase());
    std::ifstream copy(folder / "copia.bin", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(copy), {}) == contents);
    fs::remove_all(folder);

    // The guest hangs up; the host waits again in the same room.
    g().disconnect(QString::fromUtf8(Tessam::stoppedReason));
    ASSERT_TRUE(waitFor([&] { return !h().active() && h().available() && !g().active(); }));
    EXPECT_EQ(h().shareText(), link);

    // The host's ID now calls the same room; this time the host hangs up.
    connect(QString::fromStdString(h().identity()->id()));
    h().disconnect(QString::fromUtf8(Tessam::stoppedReason));
    ASSERT_TRUE(waitFor([&] { return !g().active() && h().available(); }));
    // Nothing is sent before a link closes: the guest learns of it from its control lane closing.
    EXPECT_EQ(str(g().lastSessionEvent()), InternetLink::connectionLost);
}

TEST_F(InternetCall, ARelayedCallSaysSoAndCarriesThePicture) {
    if (!test::TurnServer::available()) {
        if (test::inContinuousIntegration()) FAIL() << "coturn is missing";
        GTEST_SKIP() << "coturn is missing";
    }
    test::TurnServer turn;
    ASSERT_TRUE(turn.ready()) << turn.log();
    // The service hands out the relay as its operator entered it.
    const auto url = turn.url();
    const auto at = url.rfind('@');
    const auto colon = url.find(':', at);
    computers_->offerRelay(RelayConfiguration(url.substr(at + 1, colon - at - 1),
                                              std::stoll(url.substr(colon + 1, url.find('?') - colon - 1)),
                                              test::TurnServer::username, test::TurnServer::password));
    // No direct path: every peer offers only its relay allocation.
    computers_->options.environment.peers = [real = rtcLanePeers()](bool offerer, RTCLane lane,
                                                                     const std::vector<std::string>& servers, bool) {
        return real(offerer, lane, servers, true);
    };
    ASSERT_TRUE(computers_->start());
    std::vector<std::string> guestStatuses;
    QObject watching;  // ends the connection with the test
    QObject::connect(&g(), &Tessam::statusChanged, &watching, [&] { guestStatuses.push_back(str(g().status())); });
    pattern_->show(3);

    g().setTarget(h().shareText());
    g().call();
    ASSERT_TRUE(waitFor([&] { return h().requestPending(); })) << turn.log();
    EXPECT_EQ(str(h().status()).rfind("Solicitud de ", 0), 0u);
    EXPECT_NE(std::find(guestStatuses.begin(), guestStatuses.end(), InternetLink::relayedRoute), guestStatuses.end());
    EXPECT_EQ(std::find(guestStatuses.begin(), guestStatuses.end(), InternetLink::directRoute), guestStatuses.end());
    h().accept();
    ASSERT_TRUE(waitFor([&] { return h().connected() && g().connected(); }));
    ASSERT_TRUE(waitFor([&] { return g().hasImage(); }));
    EXPECT_EQ(g().image().width(), PatternScreen::width);
}

// What a misbehaving service or path does to one call.
struct Hostile {
    const char* name;
    std::function<void(test::InternetComputers&, const InternetHostContext&)> misbehave;
    const char* text;
    bool hostFails;  // the host's own link meets it, and opens its room again
};
void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

// Replies to the guest's fetch of the offer with `reply`.
std::function<void(test::InternetComputers&, const InternetHostContext&)> guestFetchGets(
    RendezvousService::RawReply reply) {
    return [reply](test::InternetComputers& computers, const InternetHostContext&) {
        computers.service.setScript([reply](const RendezvousService::Request& request)
                                        -> std::optional<RendezvousService::RawReply> {
            if (request.body.find("\"poll-guest\"") == std::string::npos) return std::nullopt;
            return reply;
        });
    };
}

// Changes the room as the service stores it.
std::function<void(test::InternetComputers&, const InternetHostContext&)> storedRoom(
    std::function<void(test::RendezvousRooms::Room&, const InternetHostContext&)> change) {
    return [change](test::InternetComputers& computers, const InternetHostContext& context) {
        computers.service.withRooms([&](test::RendezvousRooms& rooms) {
            auto* room = rooms.stored(context.invitation.room);
            ASSERT_TRUE(room);
            change(*room, context);
        });
    };
}

std::vector<Hostile> hostileCases() {
    using Raw = RendezvousService::RawReply;
    const char* general = RendezvousFailure::general;
    return {
        {"tamperedOffer", storedRoom([](auto& room, const auto&) {
             auto& offer = *room.offer;
             offer[offer.size() / 2] = offer[offer.size() / 2] == 'A' ? 'B' : 'A';
         }),
         general, false},
        {"offerWithoutFingerprint", storedRoom([](auto& room, const InternetHostContext& context) {
             auto set = internettest::sampleDescription(Uuid::random(), context.invitation.hostID);
             set.descriptions["video"] = "v=0\r\n";
             room.offer = SignalCipher::seal(set, context.invitation, SignalCipher::Kind::offer, std::nullopt);
         }),
         general, false},
        {"answerSealedForAnotherGeneration", storedRoom([](auto& room, const InternetHostContext& context) {
             const auto other = Uuid::random();
             room.answer = SignalCipher::seal(internettest::sampleDescription(other, context.invitation.hostID),
                                              context.invitation, SignalCipher::Kind::answer, other);
         }),
         general, true},
        {"redirect", guestFetchGets(Raw{302, "", {"Location: https://rendezvous.test/otro.php"}}), general, false},
        {"replyOf131073Bytes", guestFetchGets(Raw{200, std::string(131'073, ' ')}), general, false},
        {"stall", guestFetchGets(Raw{.stall = true}), general, false},
        {"refusedInvitation", guestFetchGets(Raw{403, "{}"}), RendezvousFailure::refused, false},
        {"invitationInUse", guestFetchGets(Raw{409, "{}"}), RendezvousFailure::conflict, false},
    };
}

class HostileRendezvous : public InternetCall, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileRendezvous, EndsInItsWordsAndTheHostStaysAvailable) {
    const auto& c = GetParam();
    // A stalled exchange gives up sooner than the program's own time-outs.
    computers_->options.signaling.totalTimeout = std::chrono::seconds(4);
    computers_->options.signaling.idleTimeout = std::chrono::seconds(2);
    ASSERT_TRUE(computers_->start());
    const QString link = h().shareText();
    ASSERT_TRUE(h().internetContext());
    c.misbehave(*computers_, *h().internetContext());

    if (c.hostFails) {
        // The host's next look for an answer meets it; reception ends and opens the same room again.
        ASSERT_TRUE(waitFor([&] { return !h().available(); }));
        EXPECT_EQ(str(h().status()), c.text);
        EXPECT_EQ(str(h().sessionLabel()), "Recepción no disponible");
        computers_->service.withRooms([&](test::RendezvousRooms& rooms) {
            rooms.stored(h().internetContext()->invitation.room)->answer.reset();
        });
        host().advance(0.5);
        ASSERT_TRUE(waitFor([&] { return h().available(); }));
        EXPECT_EQ(h().shareText(), link);
        return;
    }
    g().setTarget(link);
    g().call();
    ASSERT_TRUE(waitFor([&] { return !g().active(); }, 90));
    EXPECT_EQ(str(g().lastSessionEvent()), c.text);
    EXPECT_FALSE(h().requestPending());
    EXPECT_TRUE(h().available());
    EXPECT_EQ(h().shareText(), link);
    EXPECT_EQ(str(h().availabilityStatus()), "Disponible por Internet · esperando llamada");
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileRendezvous, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam
