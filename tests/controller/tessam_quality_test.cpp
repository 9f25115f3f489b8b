// Quality negotiation against a scripted peer: a guest's request and the
// host's answer, the 10-second confirmation, and a host applying the
// requests of its guest.
#include <gtest/gtest.h>

#include <QJSEngine>
#include <QQmlEngine>

#include "media/video_quality_options.h"
#include "scripted_peer.h"
#include "support/controller_rig.h"

namespace tessam {
namespace {

// A peer that announces just this feature exchanges the bare preset name, such as "Fluida", in
// place of the JSON body. No contrast travels in that form, so the tests expect 1.0 after it.
const std::vector<std::string> qualityOnly = {"quality-v1"};
// Compared as a whole with the status line, so it has to follow the controller's wording exactly.
// The EXPECT_EQ checks would catch a drift; the EXPECT_NE checks would then pass without proving
// anything.
const char* const overdue = "No se confirmó el cambio de imagen. La sesión sigue activa.";

Packet qualityPacket(PacketKind kind, const std::string& body) { return textPacket(kind, body); }

// The body comes from the same encoder type that the program's options use, so the tests compare
// meaning and not a hand-written layout. The name is dereferenced unchecked and must be the exact
// raw name of a preset, accent included.
std::string json(const char* quality, double contrast) {
    return std::string(asText(VideoQualityOptions(*captureQualityFromRaw(quality), contrast).encoded()));
}

// The rig supplies a fake link and a clock moved by hand, and the test plays the peer. A packet
// given to the link takes effect once the rig is pumped, which is why each helper pumps before it
// returns. The pairing packet comes first because the announced features decide whether quality
// messages count and which body form is used.
class TessamQuality : public ::testing::Test {
protected:
    // A connected guest of a peer announcing `features`.
    std::shared_ptr<FakeLanLink> guest(std::optional<std::vector<std::string>> features = Tessam::capabilities()) {
        auto link = rig.connectAsGuest();
        link->onPacket(scriptedPairing(std::move(features)));
        rig.pump();
        return link;
    }
    // A connected host whose capture runs.
    std::shared_ptr<FakeLanLink> host(std::optional<std::vector<std::string>> features = Tessam::capabilities()) {
        auto link = rig.connectAsHost();
        link->onPacket(scriptedPairing(std::move(features)));
        rig.pump();
        capture().finishStart();
        return link;
    }
    FakeScreenCapture& capture() { return *rig.screenCaptures.back(); }
    Tessam& t() { return *rig.tessam; }
    void answer(const std::shared_ptr<FakeLanLink>& link, const std::string& body) {
        link->onPacket(qualityPacket(PacketKind::qualityState, body));
        rig.pump();
    }
    void request(const std::shared_ptr<FakeLanLink>& link, const std::string& body) {
        link->onPacket(qualityPacket(PacketKind::qualityRequest, body));
        rig.pump();
    }

    // GoogleTest builds a new fixture for each test, so contrast, pending requests and elapsed
    // time don't carry over from one test to the next.
    ControllerRig rig;
};

// ---- The guest asks --------------------------------------------------------

struct AskCase {
    const char* name;
    // Decides the form of both bodies below: the full capabilities give JSON, the quality feature
    // alone gives the bare name.
    std::vector<std::string> features;
    // May equal the preset already in force: the accent case picks sharp while sharp is current,
    // and a request is still expected to go out.
    CaptureQuality choice;
    std::string requestBody;  // what goes to the host
    std::string answerBody;   // what the host says back
    double contrast;          // the guest's contrast afterwards
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure, not
// the raw bytes of the struct.
void PrintTo(const AskCase& c, std::ostream* out) { *out << c.name; }

class GuestAsks : public TessamQuality, public ::testing::WithParamInterface<AskCase> {};

// The host's answer has the last word, not the guest's wish. In the JSON case the guest asks for
// Turbo at 1.2, the host replies with 1.4, and the guest ends at 1.4. In the bare-name cases the
// 1.2 set here falls back to 1.0.
TEST_P(GuestAsks, TheHostsAnswerSettlesTheRequest) {
    const auto& c = GetParam();
    auto link = guest(c.features);
    // Set before the preset is chosen, because the request carries the contrast in force at that
    // moment.
    t().setTurboContrast(1.2);
    t().selectQuality(c.choice);

    EXPECT_TRUE(t().qualityBusy());
    EXPECT_EQ(t().captureQuality(), CaptureQuality::sharp);  // it follows the host's answer
    auto sent = link->sentOf(PacketKind::qualityRequest);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::string(sent[0].payload.text()), c.requestBody);
    EXPECT_EQ(sent[0].pts, 0);

    // Nothing more while the request is unconfirmed.
    t().selectQuality(CaptureQuality::balanced);
    // The second choice is dropped and not queued: after the answer the guest stands at the first
    // choice and is no longer busy.
    EXPECT_EQ(link->sentOf(PacketKind::qualityRequest).size(), 1u);

    answer(link, c.answerBody);
    EXPECT_FALSE(t().qualityBusy());
    EXPECT_EQ(t().captureQuality(), c.choice);
    EXPECT_DOUBLE_EQ(t().turboContrast(), c.contrast);
    // Taken after the answer, so the check below holds whatever text the answer left, and would
    // notice any later overwrite.
    const auto status = t().status();
    rig.advance(QualityNegotiation::confirmationTimeout + 1);
    EXPECT_EQ(t().status(), status);  // the time-out found the request answered
    EXPECT_FALSE(t().qualityBusy());
}

// The last argument turns each case name into part of the test name, so names must be unique and
// free of spaces. The accented body is spelled as UTF-8 bytes, which pins what goes over the link.
INSTANTIATE_TEST_SUITE_P(
    BodyForms, GuestAsks,
    ::testing::Values(AskCase{"json", Tessam::capabilities(), CaptureQuality::turbo, json("Turbo", 1.2),
                              json("Turbo", 1.4), 1.4},
                      // An older host reads and writes the bare name, without contrast.
                      AskCase{"bareName", qualityOnly, CaptureQuality::fluid, "Fluida", "Fluida", 1.0},
                      AskCase{"bareNameWithAccent", qualityOnly, CaptureQuality::sharp, "Precisi\xC3\xB3n",
                              "Precisi\xC3\xB3n", 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The two steps bracket the limit: still waiting at 9.9 s, given up at 10.1 s. The preset stays
// sharp because a request by itself changes nothing on the guest.
TEST_F(TessamQuality, AnUnansweredRequestIsGivenUpAfterTenSeconds) {
    auto link = guest();
    t().selectQuality(CaptureQuality::fluid);
    rig.advance(9.9);
    EXPECT_TRUE(t().qualityBusy());
    rig.advance(0.2);
    EXPECT_FALSE(t().qualityBusy());
    EXPECT_EQ(str(t().status()), overdue);
    EXPECT_EQ(t().captureQuality(), CaptureQuality::sharp);
    // The picker can ask again.
    t().selectQuality(CaptureQuality::fluid);
    EXPECT_EQ(link->sentOf(PacketKind::qualityRequest).size(), 2u);
}

// A time-out must recognise the request it was started for. If it looked only at whether some
// request is pending, the first one's would end the second after 4 s.
TEST_F(TessamQuality, AnEarlierRequestsTimeOutSparesALaterRequest) {
    auto link = guest();
    t().selectQuality(CaptureQuality::fluid);
    rig.advance(6);
    answer(link, json("Fluida", 1.0));
    t().selectQuality(CaptureQuality::balanced);  // at 6 s, due at 16 s
    rig.advance(4.5);                             // the first one's time is up
    EXPECT_TRUE(t().qualityBusy());
    EXPECT_NE(str(t().status()), overdue);
    // Now at 16.5 s, past the second request's own limit, which shows that its time-out still
    // works.
    rig.advance(6);
    EXPECT_FALSE(t().qualityBusy());
    EXPECT_EQ(str(t().status()), overdue);
}

TEST_F(TessamQuality, ATimeOutOfAnEndedSessionShowsNothing) {
    auto link = guest();
    t().selectQuality(CaptureQuality::fluid);
    t().disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    EXPECT_FALSE(t().qualityBusy());

    // A new session asks again before the old request's time is up.
    rig.advance(5);
    auto next = guest();
    t().selectQuality(CaptureQuality::balanced);
    rig.advance(5.5);
    EXPECT_TRUE(t().qualityBusy());
    EXPECT_NE(str(t().status()), overdue);
}

TEST_F(TessamQuality, TheGuestTakesEveryStateOfItsHostAndIgnoresBrokenOnes) {
    auto link = guest();
    // The host's own choice, with no request of this guest's.
    answer(link, json("Equilibrada", 0.9));
    // Both values differ from the starting sharp and 1.0, so the loop below can tell an ignored
    // message from one that resets the guest.
    EXPECT_EQ(t().captureQuality(), CaptureQuality::balanced);
    EXPECT_DOUBLE_EQ(t().turboContrast(), 0.9);

    // One bad field spoils the whole message: the known preset beside contrast 2.0 must not be
    // taken, nor the contrast 1.0 beside the unknown preset.
    const std::string broken[] = {"turbo", "Turbo\n", R"({"quality":"Turbo","contrast":2.0})",
                                  R"({"quality":"Máxima","contrast":1.0})", ""};
    for (const auto& body : broken) {
        answer(link, body);
        EXPECT_EQ(t().captureQuality(), CaptureQuality::balanced) << body;
        EXPECT_DOUBLE_EQ(t().turboContrast(), 0.9) << body;
    }
}

TEST_F(TessamQuality, ThePickersLabelsReachTheNegotiation) {
    auto link = guest();
    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("Tessam"), engine.newQObject(&t()));
    // newQObject gives the object to the script engine, which could then delete it on collection.
    // The rig owns the controller, so ownership is handed back to C++.
    QQmlEngine::setObjectOwnership(&t(), QQmlEngine::CppOwnership);
    // Goes through the script the way the picker does, so the label text itself must be accepted
    // as a preset. Index 2 is expected to be "Precisión".
    const auto result = engine.evaluate(QStringLiteral("Tessam.selectQuality(Tessam.qualityPresets[2].label)"));
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
    auto sent = link->sentOf(PacketKind::qualityRequest);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::string(sent[0].payload.text()), json("Precisión", 1.0));
    EXPECT_TRUE(engine.evaluate(QStringLiteral("Tessam.qualityBusy")).toBool());
}

// ---- Messages out of place --------------------------------------------------

TEST_F(TessamQuality, QualityMessagesOutOfPlaceChangeNothing) {
    struct Case {
        const char* name;
        bool asHost;
        std::optional<std::vector<std::string>> features;
        PacketKind kind;
    };
    const Case cases[] = {
        {"stateOnAHost", true, Tessam::capabilities(), PacketKind::qualityState},
        {"requestOnAGuest", false, Tessam::capabilities(), PacketKind::qualityRequest},
        {"requestFromAPeerWithoutQuality", true, std::vector<std::string>{"video-efficient-v1"},
         PacketKind::qualityRequest},
        {"stateFromAPeerWithoutQuality", false, std::nullopt, PacketKind::qualityState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A rig for each case, since the role and the announced features are settled while
        // connecting.
        ControllerRig local;
        auto link = c.asHost ? local.connectAsHost() : local.connectAsGuest();
        link->onPacket(scriptedPairing(c.features));
        local.pump();
        if (c.asHost) local.screenCaptures.back()->finishStart();
        auto& tessam = *local.tessam;
        // A host may already have announced its state when the capture started, so the count is
        // compared with this and not with zero.
        const auto states = link->sentOf(PacketKind::qualityState).size();
        // The body is well formed and differs from the defaults in preset and contrast, so only
        // its place can be the reason for ignoring it.
        link->onPacket(qualityPacket(c.kind, json("Fluida", 1.3)));
        local.pump();
        EXPECT_EQ(tessam.captureQuality(), CaptureQuality::sharp);
        EXPECT_DOUBLE_EQ(tessam.turboContrast(), 1.0);
        EXPECT_FALSE(tessam.qualityBusy());
        EXPECT_EQ(link->sentOf(PacketKind::qualityState).size(), states);
        if (c.asHost) {
            EXPECT_TRUE(local.screenCaptures.back()->qualities.empty());
        }
    }
}

// ---- The host answers --------------------------------------------------------

TEST_F(TessamQuality, TheHostAppliesTheGuestsRequestAndAnswers) {
    struct Case {
        const char* name;
        std::vector<std::string> features;
        std::string body;
        CaptureQuality applied;
        double contrast;
        std::string answer;
    };
    const Case cases[] = {
        {"json", Tessam::capabilities(), json("Turbo", 1.3), CaptureQuality::turbo, 1.3, json("Turbo", 1.3)},
        {"bareName", qualityOnly, "Equilibrada", CaptureQuality::balanced, 1.0, "Equilibrada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig local;
        auto link = local.connectAsHost();
        link->onPacket(scriptedPairing(c.features));
        local.pump();
        auto& source = *local.screenCaptures.back();
        // The capture must be running first; a request that arrives while it is still starting
        // isn't applied, as the next test shows.
        source.finishStart();
        auto& tessam = *local.tessam;
        link->onPacket(qualityPacket(PacketKind::qualityRequest, c.body));
        local.pump();
        EXPECT_EQ(source.qualities, std::vector<CaptureQuality>{c.applied});
        // The bare name brings no contrast, so the capture is given 1.0 with it.
        EXPECT_DOUBLE_EQ(source.contrasts.back(), c.contrast);
        EXPECT_EQ(tessam.captureQuality(), c.applied);
        EXPECT_EQ(tessam.activeQuality(), c.applied);
        EXPECT_DOUBLE_EQ(tessam.turboContrast(), c.contrast);
        EXPECT_EQ(str(tessam.status()), "Imagen: " + std::string(rawValue(c.applied)));
        EXPECT_FALSE(tessam.qualityBusy());
        auto states = link->sentOf(PacketKind::qualityState);
        ASSERT_EQ(states.size(), 2u);  // the announcement after the start, then the answer
        EXPECT_EQ(std::string(states.back().payload.text()), c.answer);
    }
}

// The guest's contrast comes with its preset: a host that does not apply
// the preset keeps its own contrast, and says so to the guest when it answers.
TEST_F(TessamQuality, AHostThatDoesNotApplyARequestKeepsItsContrast) {
    enum class When { captureStarting, ownChangeRunning, captureRefuses };
    struct Case {
        const char* name;
        When when;
    };
    const Case cases[] = {
        {"captureStarting", When::captureStarting},
        {"ownChangeRunning", When::ownChangeRunning},
        {"captureRefuses", When::captureRefuses},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig local;
        auto link = local.connectAsHost();
        link->onPacket(scriptedPairing());
        local.pump();
        auto& source = *local.screenCaptures.back();
        auto& tessam = *local.tessam;
        if (c.when != When::captureStarting) source.finishStart();
        if (c.when == When::ownChangeRunning) {
            // Keeps the host's own change unfinished, so the guest's request arrives in the middle
            // of it.
            source.holdQuality = true;
            tessam.selectQuality(CaptureQuality::fluid);
        }
        if (c.when == When::captureRefuses) source.qualityError = "codificador ocupado";
        // Counted after the host's own change, so that only attempts caused by the guest's request
        // show up below.
        const auto before = source.qualities.size();

        link->onPacket(qualityPacket(PacketKind::qualityRequest, json("Turbo", 1.4)));
        local.pump();
        EXPECT_DOUBLE_EQ(tessam.turboContrast(), 1.0);
        EXPECT_DOUBLE_EQ(source.contrasts.back(), 1.0);
        // Only turbo is ruled out, because in ownChangeRunning the host's change to fluid is still
        // open.
        EXPECT_NE(tessam.captureQuality(), CaptureQuality::turbo);
        if (c.when == When::captureRefuses) {
            // Here the request does reach the capture and fails there; in the other two cases it
            // never gets that far, so the count stays as it was.
            EXPECT_EQ(source.qualities.size(), before + 1);
            EXPECT_EQ(str(tessam.status()), "No se pudo cambiar la imagen. Se conserva la calidad anterior.");
            // The guest's picker goes back to what is in force, contrast included.
            auto states = link->sentOf(PacketKind::qualityState);
            ASSERT_FALSE(states.empty());
            EXPECT_EQ(std::string(states.back().payload.text()), json("Precisión", 1.0));
        } else {
            EXPECT_EQ(source.qualities.size(), before);
        }
    }
}

}  // namespace
}  // namespace tessam
