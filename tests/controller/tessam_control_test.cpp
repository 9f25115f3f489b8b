// Mouse and keyboard control of the host: grants under an epoch, the guest's
// input reaching the injector, and the cursor messages of a sharing host,
// against scripted links, captures, pointer and injector.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <QJSEngine>
#include <QQmlEngine>

#include "controller/control_grants.h"
#include "support/controller_rig.h"
#include "support/fake_permission_platform.h"
#include "wire/pairing_offer.h"

namespace tessam {
namespace {

// Fixed, so that every pairing packet built below announces the same device, in a first session
// and in a later one alike.
const std::string peerUuid = "c1b2c3d4-0000-4111-8222-333344445555";

// The identity comes from the fixed seed and a fixed 32-byte key, so two calls differ only in
// their feature list. The default list is the program's own, which makes the peer one that reads
// cursor messages; a shorter list stands for a peer that lacks some of them.
Packet peerPairing(std::optional<std::vector<std::string>> features = Tessam::capabilities()) {
    DeviceIdentity identity{DeviceIdentity::machineSeed(peerUuid), Bytes(32, 0x5A)};
    return Packet(PacketKind::pairing, 0, PairingOffer{identity.id(), identity.pairingKey, std::move(features)}.encoded());
}

// The position lies within 0 to 1, so the encoding is dereferenced without a check. A test that
// needs malformed or out-of-range input writes its JSON by hand instead.
Packet inputPacket(const std::string& epoch, RemoteInput::Action action = RemoteInput::Action::move) {
    RemoteInput input;
    input.epoch = epoch;
    input.action = action;
    input.x = 0.25;
    input.y = 0.75;
    return Packet(PacketKind::input, 0, *input.encoded());
}

// Decodes every cursor message the link has sent so far, in sending order, so the result grows
// from call to call and callers count from the session's start. A payload that does not decode
// fails the test and is left out, which also shortens the list.
std::vector<RemoteCursor> cursorsIn(const FakeLanLink& link) {
    std::vector<RemoteCursor> cursors;
    for (const auto& packet : link.sentOf(PacketKind::cursorState)) {
        auto cursor = RemoteCursor::decode(packet.payload.view());
        EXPECT_TRUE(cursor) << packet.payload.text();
        EXPECT_EQ(packet.pts, 0);
        if (cursor) cursors.push_back(*cursor);
    }
    return cursors;
}

// A capture that starts at once and holds its answer to hiding the pointer
// until the test gives it.
class HeldCursorCapture final : public ScreenCapture {
public:
    void setH264Enabled(bool) override {}
    void requestKeyframe() override {}
    void setTurboContrast(double) override {}
    void start(const ShareableDisplay&, CaptureQuality, bool, Done done) override { done(std::nullopt); }
    void updateQuality(CaptureQuality, Done done) override { done(std::nullopt); }
    // Only the latest answer is held: a second change before answerCursor replaces the callback of
    // the first.
    void updateCursorInVideo(bool shown, Done done) override {
        cursorChanges.push_back(shown);
        pendingCursor = std::move(done);
    }
    void stop(std::function<void()> done) override {
        if (done) done();
    }
    // The callback is moved out and the member cleared before the call, so a callback that asks
    // for another cursor change can store its new answer without having it wiped. With nothing
    // pending this does nothing.
    void answerCursor(std::optional<std::string> error) {
        auto done = std::move(pendingCursor);
        pendingCursor = nullptr;
        if (done) done(std::move(error));
    }
    std::vector<bool> cursorChanges;
    Done pendingCursor;
};

// One host (or guest) controller with a fake pointer, permissions and uptime.
struct Side {
    // Both permissions are given from the outset, so a plain grant gets as far as the injector; a
    // test of a refusal takes one away before it grants.
    Side() {
        permissions->trusted = true;
        permissions->mayPost = true;
    }

    // The controller shares the fakes with this object, so a test can still move the pointer or
    // change a permission after the start. The uptime callback holds this object's address and
    // reads the field at each call, so a Side must stay where it was built.
    Tessam& start(bool withPointer = true) {
        auto services = rig.services();
        services.permissions = permissions;
        if (withPointer) services.pointer = pointer;
        services.uptime = [this] { return uptime; };
        rig.tessam = Tessam::create(std::move(services));
        rig.pump();
        return *rig.tessam;
    }
    Tessam& t() { return *rig.tessam; }

    // Starts a controller only when there is none. A test that called start itself keeps its own
    // settings, and a second session runs on the controller of the first.
    std::shared_ptr<FakeLanLink> connectAsHost() {
        if (!rig.tessam) start();
        return rig.connectAsHost();
    }
    // A connected host whose capture runs, its peer announced with `features`.
    std::shared_ptr<FakeLanLink> share(std::optional<std::vector<std::string>> features = Tessam::capabilities()) {
        auto link = connectAsHost();
        link->onPacket(peerPairing(std::move(features)));
        rig.pump();
        // A capture that answers its own start, as HeldCursorCapture does, leaves nothing to
        // finish here; one that waits is finished only after the peer's features have been read.
        if (!rig.screenCaptures.empty() && rig.screenCaptures.back()->pendingStart) {
            rig.screenCaptures.back()->finishStart();
        }
        rig.pump();
        return link;
    }
    // The guest asks, the host grants; the epoch sent.
    std::string grant(FakeLanLink& link) {
        // The epoch is read back from the last grant packet on the link, so a second call returns
        // the newer one. The packet must go out within grantControl itself, since nothing is
        // pumped after it. A refused first grant gives an empty string.
        link.onPacket(Packet(PacketKind::controlRequest));
        rig.pump();
        t().grantControl();
        auto granted = link.sentOf(PacketKind::controlGranted);
        return granted.empty() ? std::string() : std::string(granted.back().payload.text());
    }
    void hostEnds() {
        t().disconnect(QString::fromUtf8(Tessam::stoppedReason));
        rig.pump();
    }

    ControllerRig rig;
    std::shared_ptr<FakePermissionPlatform> permissions = std::make_shared<FakePermissionPlatform>();
    std::shared_ptr<FakePointerSource> pointer = std::make_shared<FakePointerSource>();
    // Moved only by the tests. Advancing the rig's timers leaves it alone, so a test about the
    // host's priority has to step both.
    double uptime = 5000;
};

class TessamControl : public ::testing::Test {
protected:
    // A fresh controller, for the next case of a table.
    Side& fresh() {
        // The old controller is gone before the next is built, so two never live side by side.
        // References and links' controllers from the earlier case must not be used after this.
        side.reset();
        side = std::make_unique<Side>();
        return *side;
    }

    std::unique_ptr<Side> side = std::make_unique<Side>();
};

// ---- Grants --------------------------------------------------------------

TEST_F(TessamControl, GrantSendsTheInjectorsEpochAndShrinksTheNotice) {
    auto& h = *side;
    auto link = h.share();
    link->onPacket(Packet(PacketKind::controlRequest));
    h.rig.pump();
    ASSERT_TRUE(h.t().controlRequested());
    ASSERT_TRUE(h.t().sharingNotice()->state().expanded());

    h.t().grantControl();
    ASSERT_EQ(h.rig.injector->epochs.size(), 1u);
    auto granted = link->sentOf(PacketKind::controlGranted);
    ASSERT_EQ(granted.size(), 1u);
    EXPECT_EQ(granted[0].pts, 0);
    // The epoch is the injector's own and the controller passes it on unchanged, which is what
    // lets the injector's side and the guest agree on it.
    EXPECT_EQ(granted[0].payload.text(), h.rig.injector->epochs[0]);
    EXPECT_TRUE(h.t().controlOnHost());
    EXPECT_FALSE(h.t().controlRequested());
    EXPECT_EQ(str(h.t().status()), "Control remoto CONCEDIDO. Puedes revocarlo en la barra superior.");
    EXPECT_FALSE(h.t().sharingNotice()->state().expanded());
    // Exact list and order: trust is asked about first, then the right to post events, each once
    // per grant.
    EXPECT_EQ(h.permissions->calls, (std::vector<std::string>{"isProcessTrusted", "preflightPostEvent"}));
}

TEST_F(TessamControl, RefusedGrantsLeaveControlWithTheHostAndSayWhy) {
    struct Case {
        const char* what;
        bool trusted;
        bool mayPost;
        bool grantable;
        int injectorGrants;
        const char* status;
    } cases[] = {
        {"not trusted", false, true, true, 0,
         "Completa Ratón y teclado en Preparación de este equipo y vuelve a pulsar Conceder control."},
        {"may not post events", true, false, true, 0,
         "El servidor X de esta sesión no admite ratón y teclado enviados por otra app (falta XTEST)."},
        {"the injector refuses", true, true, false, 1,
         "No se pudo conceder control. Cierra los campos de contraseña o entrada segura y comprueba que la pantalla "
         "siga disponible."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& h = fresh();
        h.permissions->trusted = c.trusted;
        h.permissions->mayPost = c.mayPost;
        h.rig.injector->grantable = c.grantable;
        auto link = h.connectAsHost();
        link->onPacket(Packet(PacketKind::controlRequest));
        h.rig.pump();
        h.t().grantControl();
        // The two permission cases stop before the injector is asked, so it counts 0 attempts; in
        // the third it is asked once and refuses.
        EXPECT_EQ(h.rig.injector->grants, c.injectorGrants);
        EXPECT_TRUE(link->sentOf(PacketKind::controlGranted).empty());
        EXPECT_FALSE(h.t().controlOnHost());
        EXPECT_TRUE(h.t().controlRequested());  // the request still waits for an answer
        EXPECT_EQ(str(h.t().status()), c.status);
        EXPECT_TRUE(h.t().connected());
    }
}

TEST_F(TessamControl, OnlyAConnectedHostGrants) {
    auto& g = *side;
    g.start().grantControl();  // no session
    EXPECT_EQ(g.rig.injector->grants, 0);

    auto link = g.rig.connectAsGuest();
    g.t().grantControl();
    EXPECT_EQ(g.rig.injector->grants, 0);
    EXPECT_TRUE(link->sentOf(PacketKind::controlGranted).empty());
    EXPECT_FALSE(g.t().controlOnHost());
}

TEST_F(TessamControl, EachGrantHasItsOwnEpochAndOnlyTheLatestIsApplied) {
    auto& h = *side;
    auto link = h.connectAsHost();
    const auto first = h.grant(*link);
    const auto second = h.grant(*link);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(h.rig.injector->epochs, (std::vector<std::string>{first, second}));

    // The stale packet goes first, so a single applied input carrying the second epoch shows that
    // the first was dropped and that dropping it did not end the session.
    link->onPacket(inputPacket(first));
    link->onPacket(inputPacket(second));
    h.rig.pump();
    ASSERT_EQ(h.rig.injector->applied.size(), 1u);
    EXPECT_EQ(RemoteInput::decode(h.rig.injector->applied[0])->epoch, second);
    EXPECT_TRUE(h.t().connected());
}

TEST_F(TessamControl, TheWindowsGrantButtonsReachTheController) {
    auto& h = *side;
    auto link = h.connectAsHost();
    link->onPacket(Packet(PacketKind::controlRequest));
    h.rig.pump();
    QJSEngine engine;
    // The controller has no need of the script engine to live: without this, an object with no
    // parent would pass to the engine, whose garbage collector could delete what the rig still
    // owns.
    QQmlEngine::setObjectOwnership(&h.t(), QQmlEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("Tessam"), engine.newQObject(&h.t()));
    // The scripts look the methods up by name at run time, so a method that is not exposed to QML
    // shows as an error here. The grant has to come first, to give the revoke something to take
    // back.
    for (const char* script : {"Tessam.grantControl()", "Tessam.revokeControl()"}) {
        const auto result = engine.evaluate(QString::fromLatin1(script));
        ASSERT_FALSE(result.isError()) << script << ": " << result.toString().toStdString();
    }
    EXPECT_EQ(link->sentOf(PacketKind::controlGranted).size(), 1u);
    EXPECT_EQ(link->sentOf(PacketKind::controlRevoked).size(), 1u);
    EXPECT_FALSE(h.t().controlOnHost());
}

// ---- Input from the guest ----------------------------------------------------

TEST_F(TessamControl, ReceivedInputOnTheHost) {
    using Make = std::function<Packet(const std::string& current, const std::string& earlier)>;
    struct Case {
        const char* what;
        // Built from the epochs at run time, because they exist only once the case has made its
        // two grants.
        Make packet;
        bool revokeFirst;
        // Set to false in the rows with a stale or unknown epoch: if such an input did reach the
        // injector, the refusal would end the session, so the row would fail on both counts.
        bool injectorAccepts;
        // Counts what the injector was offered, not what it accepted, so the refused row expects
        // 1.
        std::size_t applied;
        bool ends;
    } cases[] = {
        {"current epoch", [](auto& current, auto&) { return inputPacket(current); }, false, true, 1, false},
        {"current epoch refused by the injector", [](auto& current, auto&) { return inputPacket(current); }, false,
         false, 1, true},
        {"an earlier grant's epoch", [](auto&, auto& earlier) { return inputPacket(earlier); }, false, false, 0,
         false},
        {"after the revoke", [](auto& current, auto&) { return inputPacket(current); }, true, false, 0, false},
        {"an epoch never granted", [](auto&, auto&) { return inputPacket(Uuid::random().string()); }, false, false,
         0, false},
        {"JSON that does not decode", [](auto&, auto&) { return textPacket(PacketKind::input, "{\"epoch\":"); },
         false, true, 0, true},
        {"an input out of range",
         [](auto& current, auto&) {
             // Well-formed JSON under the current epoch whose x of 2 is beyond the 0 to 1 range,
             // so the range is the one thing that can get it rejected.
             return textPacket(PacketKind::input, "{\"epoch\":\"" + current +
                                                      "\",\"action\":\"move\",\"x\":2,\"y\":0,\"code\":0,"
                                                      "\"flags\":0,\"delta\":0}");
         },
         false, true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& h = fresh();
        h.rig.injector->accepts = c.injectorAccepts;
        auto link = h.connectAsHost();
        const auto earlier = h.grant(*link);
        const auto current = h.grant(*link);
        if (c.revokeFirst) h.t().revokeControl();
        link->onPacket(c.packet(current, earlier));
        h.rig.pump();
        EXPECT_EQ(h.rig.injector->applied.size(), c.applied);
        EXPECT_EQ(h.t().connected(), !c.ends);
        if (c.ends) {
            EXPECT_EQ(str(h.t().lastSessionEvent()), "Entrada no válida o permiso de ratón y teclado perdido.");
            // The whole log is compared, so the reason must be written once and nothing else
            // beside it.
            EXPECT_EQ(h.rig.log->lines,
                      std::vector<std::string>{"Entrada no válida o permiso de ratón y teclado perdido."});
        }
    }
}

TEST_F(TessamControl, AnEndedSessionsGrantDoesNotCarryOver) {
    auto& h = *side;
    auto link = h.connectAsHost();
    const auto epoch = h.grant(*link);
    h.hostEnds();
    // Same controller and same injector as before, so the empty list checked below covers both
    // sessions. The old epoch is treated as stale, not as an offence that ends the new call.
    auto next = h.connectAsHost();
    next->onPacket(inputPacket(epoch));
    h.rig.pump();
    EXPECT_TRUE(h.rig.injector->applied.empty());
    EXPECT_TRUE(h.t().connected());
}

TEST_F(TessamControl, AGuestNeverAppliesInput) {
    auto& g = *side;
    g.start();
    auto link = g.rig.connectAsGuest();
    // On a host, input that does not decode ends the session, so a guest that stays connected
    // shows it does not handle the packet as a host would.
    link->onPacket(textPacket(PacketKind::input, "no es JSON"));
    g.rig.pump();
    EXPECT_TRUE(g.rig.injector->applied.empty());
    EXPECT_TRUE(g.t().connected());
}

// ---- Cursor messages ---------------------------------------------------------

TEST_F(TessamControl, ASharingHostSendsItsPointerThirtyTimesASecond) {
    auto& h = *side;
    h.pointer->point = DesktopPoint{960, 540};
    auto link = h.share();
    EXPECT_EQ(h.rig.screenCaptures.back()->cursorChanges, std::vector<bool>{false});
    EXPECT_TRUE(h.t().cursorMode());
    // One at once, then one per tick, moving or not.
    auto cursors = cursorsIn(*link);
    ASSERT_EQ(cursors.size(), 1u);
    // The serial is compared with itself because its starting value does not matter here; the
    // steps between serials are checked below.
    EXPECT_EQ(cursors[0], (RemoteCursor{0.5, 0.5, true, cursors[0].serial, false}));

    h.rig.advance(ControlGrants::cursorInterval);
    h.pointer->point = DesktopPoint{480, 270};
    h.rig.advance(ControlGrants::cursorInterval);
    cursors = cursorsIn(*link);
    ASSERT_EQ(cursors.size(), 3u);
    EXPECT_EQ(cursors[1].x, 0.5);
    EXPECT_EQ(cursors[2].x, 0.25);
    EXPECT_EQ(cursors[2].y, 0.25);
    EXPECT_EQ(cursors[1].serial, cursors[0].serial + 1);
    EXPECT_EQ(cursors[2].serial, cursors[0].serial + 2);
    // Half an interval over the second keeps the last tick clear of the boundary, where rounding
    // could lose it: 3 messages so far plus 30 ticks make 33.
    h.rig.advance(1.0 + ControlGrants::cursorInterval / 2);
    EXPECT_EQ(cursorsIn(*link).size(), 3u + 30u);

    // The session's end stops them.
    h.hostEnds();
    const auto sent = link->sentOf(PacketKind::cursorState).size();
    h.rig.advance(1.0);
    EXPECT_EQ(link->sentOf(PacketKind::cursorState).size(), sent);
    EXPECT_FALSE(h.t().cursorMode());
}

TEST_F(TessamControl, CursorPositionOnTheCapturedDisplay) {
    struct Case {
        const char* what;
        DesktopRect display;
        std::optional<DesktopPoint> pointer;
        bool sent;
        // The offset from the display's corner over its size, clamped to 0 to 1. For the first
        // row, (2560 - 1920) / 1280 = 0.5 and 256 / 1024 = 0.25. For the clamped row, (100 - 1920)
        // / 1280 is negative and becomes 0, while 2000 / 1024 becomes 1.
        double x, y;
        // The right and bottom edges are exclusive: x = 3200 gives exactly 1 on a display spanning
        // 1920 to 3199, and is already outside. A display of no width contains no point at all, so
        // its pointer is never visible.
        bool visible;
    } cases[] = {
        {"a second display to the right", {1920, 0, 1280, 1024}, DesktopPoint{2560, 256}, true, 0.5, 0.25, true},
        {"the top left pixel", {1920, 0, 1280, 1024}, DesktopPoint{1920, 0}, true, 0, 0, true},
        {"the right edge lies outside", {1920, 0, 1280, 1024}, DesktopPoint{3200, 512}, true, 1, 0.5, false},
        {"left of and below the display, clamped", {1920, 0, 1280, 1024}, DesktopPoint{100, 2000}, true, 0, 1, false},
        {"a display one pixel wide", {0, 0, 1, 100}, DesktopPoint{0, 50}, true, 0, 0.5, true},
        {"a display of no width divides by one", {10, 0, 0, 100}, DesktopPoint{10.5, 50}, true, 0.5, 0.5, false},
        {"a display that went away", {0, 0, 0, 0}, DesktopPoint{300, 200}, true, 1, 1, false},
        {"the pointer cannot be read", {0, 0, 1920, 1080}, std::nullopt, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& h = fresh();
        h.pointer->displays = {{7, c.display}};
        // Only the row with neither width nor height takes the display off the list; the row of no
        // width keeps its height of 100 and stays listed.
        if (c.display.width == 0 && c.display.height == 0) h.pointer->displays.clear();
        // Set before sharing, because the first message goes out while share runs.
        h.pointer->point = c.pointer;
        auto link = h.share();
        auto cursors = cursorsIn(*link);
        ASSERT_EQ(cursors.size(), c.sent ? 1u : 0u);
        if (!c.sent) {
            // A pointer that could not be read uses up no serial, so the guest sees no gap.
            EXPECT_EQ(h.t().cursorSerial(), 0u);
            continue;
        }
        EXPECT_DOUBLE_EQ(cursors[0].x, c.x);
        EXPECT_DOUBLE_EQ(cursors[0].y, c.y);
        EXPECT_EQ(cursors[0].visible, c.visible);
    }
}

TEST_F(TessamControl, TheHostsOwnUserHasPriorityWhileItsWindowLasts) {
    auto& h = *side;
    // The window ends at 5001. The three messages go out at uptimes 5000, 5000.5 and 5001, and
    // only the first two fall before its end.
    h.rig.injector->priorityUntil = h.uptime + 1;
    auto link = h.share();
    h.uptime += 0.5;
    h.rig.advance(ControlGrants::cursorInterval);
    h.uptime += 0.5;  // exactly at its end: the priority is over
    h.rig.advance(ControlGrants::cursorInterval);
    auto cursors = cursorsIn(*link);
    ASSERT_EQ(cursors.size(), 3u);
    EXPECT_TRUE(cursors[0].localOwner);
    EXPECT_TRUE(cursors[1].localOwner);
    EXPECT_FALSE(cursors[2].localOwner);
}

TEST_F(TessamControl, TheSerialRunsOnAcrossSessions) {
    auto& h = *side;
    auto link = h.share();
    h.rig.advance(ControlGrants::cursorInterval);
    // The counter belongs to the controller, not to the session: the next session's first message
    // takes the number after this one.
    const auto last = cursorsIn(*link).back().serial;
    EXPECT_EQ(h.t().cursorSerial(), last);
    h.hostEnds();

    auto next = h.share();
    auto cursors = cursorsIn(*next);
    ASSERT_EQ(cursors.size(), 1u);
    EXPECT_EQ(cursors[0].serial, last + 1);
}

TEST_F(TessamControl, NoCursorModeWithoutAPeerThatReadsIt) {
    auto& h = *side;
    // A list without the cursor feature. The pointer must then stay in the video, so the capture
    // is never asked to hide it and the pointer source is not even polled.
    auto link = h.share(std::vector<std::string>{"quality-v1", "video-efficient-v1"});
    h.rig.advance(1.0);
    EXPECT_TRUE(h.rig.screenCaptures.back()->cursorChanges.empty());
    EXPECT_TRUE(link->sentOf(PacketKind::cursorState).empty());
    EXPECT_FALSE(h.t().cursorMode());
    EXPECT_EQ(h.pointer->reads, 0);
}

TEST_F(TessamControl, CursorModeWaitsForTheCaptureToHideThePointer) {
    struct Case {
        const char* what;
        std::optional<std::string> error;
        bool endFirst;
        bool on;
    } cases[] = {
        {"hidden", std::nullopt, false, true},
        {"the capture cannot hide it", std::string("sin XFixes"), false, false},
        {"the session ended meanwhile", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& h = fresh();
        std::vector<std::shared_ptr<HeldCursorCapture>> captures;
        // The vector keeps its own reference to each capture, so the test can still answer one
        // after the session that used it has ended.
        h.rig.realScreenSources = [&captures]() -> std::shared_ptr<ScreenCapture> {
            captures.push_back(std::make_shared<HeldCursorCapture>());
            return captures.back();
        };
        auto link = h.share();
        ASSERT_EQ(captures.size(), 1u);
        EXPECT_EQ(captures[0]->cursorChanges, std::vector<bool>{false});
        // Until the capture confirms, the video may still show the pointer, and cursor messages
        // would give the guest a second one.
        EXPECT_FALSE(h.t().cursorMode());
        if (c.endFirst) h.hostEnds();
        // In the last row this answer reports success to a session that is already over, and must
        // not switch the mode on.
        captures[0]->answerCursor(c.error);
        h.rig.advance(1.0);
        EXPECT_EQ(h.t().cursorMode(), c.on);
        EXPECT_EQ(link->sentOf(PacketKind::cursorState).empty(), !c.on);
        // The controller lives on until the next fresh or the fixture's end, longer than the
        // captures vector, so its session ends here while the vector still stands.
        if (!c.endFirst) h.hostEnds();
    }
}

TEST_F(TessamControl, AHostWithoutPointerSourceSendsNoCursor) {
    auto& h = *side;
    // Has to come before share, which would otherwise start a controller with a pointer source.
    // The mode still turns on, since it depends on the peer and the capture; there is just no
    // position to send.
    h.start(/*withPointer=*/false);
    auto link = h.share();
    h.rig.advance(1.0);
    EXPECT_TRUE(h.t().cursorMode());
    EXPECT_TRUE(link->sentOf(PacketKind::cursorState).empty());
}

}  // namespace
}  // namespace tessam
