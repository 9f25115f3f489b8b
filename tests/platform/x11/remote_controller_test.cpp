/*
 * Drives the remote controller end to end: encoded inputs go in through apply(), and a separate X
 * client on a private server observes the keys, buttons and pointer that come out. Display lookup
 * and raw input are wrapped so that tests can unplug the display and see what the monitor
 * reported, while the clock and timer are moved by hand. A test first needs a grant, whose epoch
 * every later send carries. Results distinguish refused input, which returns false, from ignored
 * input, which returns true, so absence has to be checked at the client. Parameterized suites
 * reuse the same fixture for chords, layouts, releases, lost keyboards and the copy command.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "base/uuid.h"
#include "base/pumped_main_queue.h"
#include "platform/x11/randr_display_bounds.h"
#include "platform/x11/raw_input_monitor.h"
#include "platform/x11/remote_controller.h"
#include "platform/x11/x11_display_list.h"
#include "platform/x11/x11_secure_input_probe.h"
#include "platform/x11/xtest_injection_access.h"
#include "platform/x11/xtest_input_sink.h"
#include "platform/x11/x_input_client.h"
#include "remote/key_table.h"
#include "remote/modifier_flags.h"
#include "support/child_process.h"
#include "support/manual_main_timer.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"
#include "support/typed_keys.h"

namespace tessam {
namespace {

using Action = RemoteInput::Action;
using namespace ModifierFlags;

// The real displays, until the test unplugs the shared one.
class UnpluggableDisplays final : public DisplayBounds {
public:
    explicit UnpluggableDisplays(std::shared_ptr<DisplayBounds> real) : real_(std::move(real)) {}
    // Once unplugged, every id is reported as gone, whatever the real lookup would say.
    std::optional<DisplayInfo> active(std::uint32_t id) override { return unplugged ? std::nullopt : real_->active(id); }
    bool unplugged = false;

private:
    std::shared_ptr<DisplayBounds> real_;
};

// The real raw-input monitor, noting every event it hands to the injector.
class WitnessedInput final : public RawInputSource {
public:
    explicit WitnessedInput(std::shared_ptr<RawInputSource> real) : real_(std::move(real)) {}
    bool start(std::function<void(const RawInputEvent&)> onEvent) override {
        // The lambda keeps a raw `this`, so this object must outlive any delivery from the wrapped
        // source. The event is noted before it is passed on, so `seen` already holds it when the
        // injector reacts.
        return real_->start([this, onEvent](const RawInputEvent& event) {
            seen.push_back(event);
            onEvent(event);
        });
    }
    void stop() override { real_->stop(); }
    std::vector<RawInputEvent> seen;

private:
    std::shared_ptr<RawInputSource> real_;
};

// The first two are X keycodes, as the client reads them; codeA is the code an input carries.
// KeyTable translates between the two numberings.
constexpr std::uint8_t keycodeA = 38;
constexpr std::uint8_t keycodeS = 39;
constexpr std::uint16_t codeA = 0x00;

// The members are public because the lambdas in the release and taken-keyboard cases reach into
// the fixture from outside.
class RemoteControllerTest : public ::testing::Test {
public:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        server = std::make_unique<test::PrivateXServer>();
        client = std::make_unique<test::XInputClient>(server->displayName());
        connection = X11Connection::open(server->displayName());
        displays = std::make_shared<UnpluggableDisplays>(std::make_shared<RandrDisplayBounds>(connection));
        witness = std::make_shared<WitnessedInput>(RawInputMonitor::create(server->displayName(), queue));
        controller = RemoteController::create({std::make_shared<XTestInjectionAccess>(connection),
                                               std::make_shared<X11SecureInputProbe>(connection, [this] { return locked; }),
                                               displays,
                                               std::make_shared<XTestInputSink>(connection), witness, clock, timer});
        displayID = X11DisplayList::read(*connection).front().id;
        // Needed before any grant: with no display chosen the controller refuses one.
        controller->setDisplayID(displayID);
        client->focusedWindow();
    }

    // Stores the new epoch, which send() then uses. A failed assertion leaves only this helper, so
    // the calling test goes on with the old epoch.
    void grant() {
        auto granted = controller->grant();
        ASSERT_TRUE(granted.has_value());
        epoch = *granted;
    }

    // Passes on the answer of apply(): false for a refused input, true for one that was applied or
    // merely ignored. A true result alone therefore does not show that anything reached the
    // server.
    bool send(Action action, double x = 0, double y = 0, std::uint16_t code = 0, std::uint64_t flags = 0,
              double delta = 0) {
        return controller->apply(*RemoteInput{epoch, action, x, y, code, flags, delta}.encoded());
    }

    // Moves the pointer somewhere new and waits until it is there: every
    // input applied before has then reached the server too.
    void settle() {
        // Two markers alternate so that consecutive calls never aim at the same place: 0.75 gives
        // column 1439 and 0.8 gives 1535. With a single marker the second wait would succeed at
        // once and prove nothing.
        marker = marker == 0.75 ? 0.8 : 0.75;
        ASSERT_TRUE(send(Action::move, marker, marker));
        const int at = int(std::lround(marker * 1919));
        ASSERT_TRUE(client->readUntil([&] { return client->pointer().first == at; }));
        // Collects the events still waiting, so the caller's lists are complete when it compares
        // them.
        client->readAll();
    }

    // Types `text` key by key, shift only in each key's own flags.
    void type(const std::string& text) {
        // No separate flags input is sent, so capitals depend on the controller pressing shift
        // from the key's own flags and letting go at the release, whose flags are 0.
        for (const auto& key : test::typedKeys(text)) {
            ASSERT_TRUE(send(Action::keyDown, 0, 0, key.code, key.flags));
            ASSERT_TRUE(send(Action::keyUp, 0, 0, key.code, 0));
        }
    }

    // Every request of the injector has reached the server.
    void roundTrip() { std::free(xcb_get_input_focus_reply(connection->raw(), xcb_get_input_focus(connection->raw()), nullptr)); }

    // The modifier state of each press of `keycode` read so far.
    std::vector<std::uint16_t> statesOf(std::uint8_t keycode) const {
        std::vector<std::uint16_t> states;
        for (const auto& key : client->keys)
            if (key.keycode == keycode) states.push_back(key.state & 0xff);
        return states;
    }

    // Counts since the list was last cleared, after fetching whatever is pending.
    int pressesOf(std::uint8_t keycode) {
        client->readAll();
        return int(std::count_if(client->keys.begin(), client->keys.end(),
                                 [&](const auto& key) { return key.keycode == keycode; }));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualMainTimer> timer = std::make_shared<ManualMainTimer>(clock);
    std::shared_ptr<PumpedMainQueue> queue = std::make_shared<PumpedMainQueue>();
    std::unique_ptr<test::PrivateXServer> server;
    std::unique_ptr<test::XInputClient> client;
    std::shared_ptr<X11Connection> connection;
    std::shared_ptr<UnpluggableDisplays> displays;
    std::shared_ptr<WitnessedInput> witness;
    std::shared_ptr<RemoteController> controller;
    std::uint32_t displayID = 0;
    // Not an epoch the controller hands out, so a send before the first grant is ignored.
    std::string epoch = "not granted";
    double marker = 0;
    bool locked = false;  // the login session's lock, as the session manager tells it
};

struct PointCase {
    double x, y;
    int px, py;
};

TEST_F(RemoteControllerTest, MovesLandOnTheSharedDisplaysPixels) {
    grant();
    // x = 1 and y = 1 reach the last column and row of 1920x1080.
    const PointCase cases[] = {{0, 0, 0, 0}, {1, 1, 1919, 1079}, {0.5, 0.25, 960, 270}, {0.001, 0.999, 2, 1078}};
    for (const auto& c : cases) {
        ASSERT_TRUE(send(Action::move, c.x, c.y));
        EXPECT_TRUE(client->readUntil([&] { return client->pointer() == std::pair{c.px, c.py}; }))
            << c.x << "," << c.y << " landed at " << client->pointer().first << "," << client->pointer().second;
    }
}

TEST_F(RemoteControllerTest, ClicksPressAndReleaseTheLeftAndRightButtonsWhereThePointerGoes) {
    grant();
    EXPECT_TRUE(send(Action::down, 0.25, 0.5, 0));
    EXPECT_TRUE(client->readUntil([&] { return client->pointer() == std::pair{480, 540}; }));
    EXPECT_TRUE(send(Action::up, 0.25, 0.5, 0));
    EXPECT_TRUE(send(Action::down, 0.5, 0.5, 1));
    EXPECT_TRUE(send(Action::up, 0.5, 0.5, 1));
    // Only the left and right buttons exist on the wire.
    EXPECT_FALSE(send(Action::down, 0.5, 0.5, 2));
    EXPECT_FALSE(send(Action::up, 0.5, 0.5, 2));
    ASSERT_TRUE(client->readUntil([&] { return client->buttons.size() >= 4; }));
    settle();
    using B = test::XInputClient::Button;
    // Button 0 of an input is X button 1, and button 1 is X button 3, because X counts the middle
    // button as 2. The settle() before this also brings in any surplus event, so a fifth one would
    // fail the comparison.
    EXPECT_EQ(client->buttons, (std::vector<B>{{1, true}, {1, false}, {3, true}, {3, false}}));
}

TEST_F(RemoteControllerTest, ScrollPixelsTurnIntoWheelNotchesWithTheRestKept) {
    grant();
    EXPECT_TRUE(send(Action::scroll, 0.5, 0.5, 0, 0, -25.9));  // two notches down, 5 pixels kept
    EXPECT_TRUE(send(Action::scroll, 0.5, 0.5, 0, 0, -5));     // those five make the third
    EXPECT_TRUE(send(Action::scroll, 0.5, 0.5, 0, 0, 3));      // the other way starts afresh
    EXPECT_TRUE(send(Action::scroll, 0.5, 0.5, 0, 0, 27));     // with 3 before: three notches up
    settle();
    std::vector<int> notches;
    for (const auto& button : client->buttons)
        if (button.pressed) notches.push_back(button.button);
    // X reports the wheel as button presses, 5 for down and 4 for up. At ten pixels a notch, 25
    // and 5 make three down, then 3 and 27 make three up.
    EXPECT_EQ(notches, (std::vector<int>{5, 5, 5, 4, 4, 4}));
}

TEST_F(RemoteControllerTest, TypedTextReadsBackExactlyWithCapitalsAndPunctuation) {
    grant();
    const std::string text = "Hola, Mundo! Son las 10:45 (casi); \"Tessam\" o_O? x@y.es";
    type(text);
    EXPECT_TRUE(client->readUntil([&] { return client->text().size() >= text.size(); }));
    EXPECT_EQ(client->text(), text);
    EXPECT_EQ(client->state() & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL), 0) << "a modifier stayed down";
}

// `flags` is what the key press carries in, `xState` the modifier state the X client must see on
// that press.
struct ChordCase {
    const char* name;
    std::uint64_t flags;
    std::uint16_t xState;
};
// Lets GoogleTest print the case's name instead of its raw bytes; the later case types do the
// same.
void PrintTo(const ChordCase& c, std::ostream* out) { *out << c.name; }

class RemoteControllerChordTest : public RemoteControllerTest, public ::testing::WithParamInterface<ChordCase> {};

// X events carry no flags of their own: the injector holds the modifier keys.
TEST_P(RemoteControllerChordTest, AKeyArrivesWithTheModifiersOfItsFlagsAndNoneStaysDown) {
    const auto& c = GetParam();
    grant();
    EXPECT_TRUE(send(Action::keyDown, 0, 0, codeA, c.flags));
    EXPECT_TRUE(send(Action::keyUp, 0, 0, codeA, 0));
    settle();
    std::vector<std::uint16_t> statesOfA;
    for (const auto& key : client->keys)
        if (key.keycode == keycodeA) statesOfA.push_back(key.state & 0xff);
    // Comparing the whole list also demands that there was exactly one press of the key.
    EXPECT_EQ(statesOfA, std::vector<std::uint16_t>{c.xState});
    // The release came with flags 0, so the modifiers pressed for the key must be up again.
    EXPECT_EQ(client->state() & 0xff, 0);
}

INSTANTIATE_TEST_SUITE_P(Modifiers, RemoteControllerChordTest,
                         ::testing::Values(ChordCase{"shift", shift, XCB_MOD_MASK_SHIFT},
                                           ChordCase{"control", control, XCB_MOD_MASK_CONTROL},
                                           ChordCase{"alt", option, XCB_MOD_MASK_1},
                                           ChordCase{"super", command, XCB_MOD_MASK_4},
                                           ChordCase{"controlShift", control | shift,
                                                     XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT},
                                           ChordCase{"keypadBitIsNoModifier", numericPad, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteControllerTest, ModifierChangesHoldAndReleaseTheirKeys) {
    const std::uint8_t shiftL = KeyTable::byCode(0x38)->xKeycode;
    const std::uint8_t tab = KeyTable::byCode(0x30)->xKeycode;
    grant();
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x38, shift));
    EXPECT_TRUE(client->readUntil([&] { return client->keyDown(shiftL); }));
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x38, 0));
    EXPECT_TRUE(client->readUntil([&] { return !client->keyDown(shiftL); }));
    // A flags change for a key that is no modifier counts as its release.
    EXPECT_TRUE(send(Action::keyDown, 0, 0, 0x30, 0));
    EXPECT_TRUE(client->readUntil([&] { return client->keyDown(tab); }));
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x30, shift));
    EXPECT_TRUE(client->readUntil([&] { return !client->keyDown(tab); }));
    EXPECT_TRUE(client->readUntil([&] { return client->keyDown(shiftL); })) << "the flags still hold shift";
    // Caps lock is a lock: the flags say whether it is on.
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x39, capsLock));
    EXPECT_TRUE(client->readUntil([&] { return (client->state() & XCB_MOD_MASK_LOCK) != 0; }));
    // The same state is sent again on purpose: the flags name a state, so a repeat is not a
    // toggle.
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x39, capsLock));
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x39, 0));
    EXPECT_TRUE(client->readUntil([&] { return (client->state() & XCB_MOD_MASK_LOCK) == 0; }));
}

// The guest's command+Tab, as its "switch application" sends it, is this
// desktop's Alt+Tab; the command key is up while Tab is down.
TEST_F(RemoteControllerTest, CommandTabSwitchesApplicationsWithAltTab) {
    const std::uint8_t tab = KeyTable::byCode(0x30)->xKeycode;
    grant();
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x37, command));
    EXPECT_TRUE(send(Action::keyDown, 0, 0, 0x30, command));
    EXPECT_TRUE(send(Action::keyUp, 0, 0, 0x30, command));
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x37, 0));
    // The press of Tab and the release of Alt are each followed by a pause, during which later
    // inputs wait for the timer. Both pauses must be over before settle(), whose own move would
    // otherwise wait behind them.
    timer->advance(2 * RemoteController::switchSettle);
    settle();
    EXPECT_EQ(pressesOf(KeyTable::byCode(0x37)->xKeycode), 0) << "Super went down around Alt+Tab";
    std::vector<std::uint16_t> statesOfTab;
    for (const auto& key : client->keys)
        if (key.keycode == tab) statesOfTab.push_back(key.state & 0xff);
    // A single press of Tab, with Alt as its only modifier.
    EXPECT_EQ(statesOfTab, std::vector<std::uint16_t>{XCB_MOD_MASK_1});
    EXPECT_EQ(client->state() & 0xff, 0);
    // With control as well it is no application switch and stays as it came.
    client->keys.clear();
    EXPECT_TRUE(send(Action::keyDown, 0, 0, 0x30, command | control));
    EXPECT_TRUE(send(Action::keyUp, 0, 0, 0x30, 0));
    settle();
    statesOfTab.clear();
    for (const auto& key : client->keys)
        if (key.keycode == tab) statesOfTab.push_back(key.state & 0xff);
    EXPECT_EQ(statesOfTab, std::vector<std::uint16_t>{XCB_MOD_MASK_4 | XCB_MOD_MASK_CONTROL});
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> setxkbmap;  // layout and variant
    std::u32string text;                 // typed with the layout's own keys, AltGr among them
    // AltGr only in each key's flags, with the device bit of the right
    // Option key, as guests without a flags change for it send it.
    bool deviceBitsOnly = false;
};
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class RemoteControllerLayoutTest : public RemoteControllerTest, public ::testing::WithParamInterface<LayoutCase> {};

// Both sides on one layout: the guest's AltGr is its right Option key, and
// what it types must arrive as AltGr, not Alt, even when a pointer move
// without the flag (Qt's hover on every frame) comes while AltGr is held.
TEST_P(RemoteControllerLayoutTest, AltGrCharactersArriveAsTyped) {
    const auto& c = GetParam();
    std::vector<std::string> argv{"setxkbmap", "-display", server->displayName()};
    argv.insert(argv.end(), c.setxkbmap.begin(), c.setxkbmap.end());
    // The server's layout must be in place before the loop, which asks the client which key types
    // each character.
    ASSERT_EQ(test::ChildProcess(argv).waitForExit(), 0);
    constexpr std::uint16_t altGr = 0x3D;
    grant();
    std::string expected;
    for (char32_t character : c.text) {
        // The result pairs a keycode with a level, which the next lines turn into a code and
        // flags.
        const auto key = client->keyTyping(test::XInputClient::keysymOfCharacter(character));
        ASSERT_TRUE(key) << "no key types U+" << std::hex << std::uint32_t(character);
        const std::uint16_t code = KeyTable::byXKeycode(key->first)->code;
        // The level's lowest bit means shift and levels from 4 up mean AltGr: 1 gives shift alone,
        // 4 gives option alone, and 5 gives both.
        const std::uint64_t level = (key->second & 1 ? shift : 0) | (key->second >= 4 ? option : 0);
        if (c.deviceBitsOnly) {
            // The device bit is added only with option, so a character typed plain or with shift
            // alone does not claim a held right Option key.
            const std::uint64_t flags = level | (level & option ? rightOptionDevice : 0);
            ASSERT_TRUE(send(Action::keyDown, 0, 0, code, flags));
            // Even the release still carries the AltGr flags, and no input of its own says that
            // the key came up. The next character's flags and the final state check show whether
            // AltGr was let go.
            ASSERT_TRUE(send(Action::keyUp, 0, 0, code, flags));
            ASSERT_TRUE(send(Action::move, 0.3, 0.3, 0, 0));
            test::XInputClient::appendUtf8(expected, character);
            continue;
        }
        if (level & option) {
            ASSERT_TRUE(send(Action::flags, 0, 0, altGr, option));
            ASSERT_TRUE(send(Action::move, 0.3, 0.3, 0, 0));
        }
        ASSERT_TRUE(send(Action::keyDown, 0, 0, code, level));
        ASSERT_TRUE(send(Action::keyUp, 0, 0, code, level));
        if (level & option) ASSERT_TRUE(send(Action::flags, 0, 0, altGr, 0));
        test::XInputClient::appendUtf8(expected, character);
    }
    // An Alt shortcut of the left Alt key stays Alt.
    ASSERT_TRUE(send(Action::flags, 0, 0, 0x3A, option));
    ASSERT_TRUE(send(Action::keyDown, 0, 0, codeA, option));
    ASSERT_TRUE(send(Action::keyUp, 0, 0, codeA, option));
    ASSERT_TRUE(send(Action::flags, 0, 0, 0x3A, 0));
    settle();
    // Exactly one press is expected, so no case's text may contain a character that its layout
    // types with this key.
    EXPECT_EQ(statesOf(keycodeA), std::vector<std::uint16_t>{XCB_MOD_MASK_1});
    // The shortcut's press is no typed text and has to go before the text is compared.
    client->keys.erase(std::remove_if(client->keys.begin(), client->keys.end(),
                                      [](const auto& key) { return key.keycode == keycodeA; }),
                       client->keys.end());
    EXPECT_EQ(client->text(), expected);
    EXPECT_EQ(client->state() & 0xff, 0) << "a modifier stayed down";
}

// The case with device bits repeats Spanish through the other branch of the loop. A new layout
// needs each of its characters on some key, or the lookup in the loop fails the test.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RemoteControllerLayoutTest,
    ::testing::Values(LayoutCase{"spanish", {"es"}, U"@#\u20ac[]{}\\|~\u00f1\u00bf\u00e7"},
                      LayoutCase{"german", {"de"}, U"@\u20ac{[]}\\~|\u00b5\u00b2\u00b3\u00df"},
                      LayoutCase{"french", {"fr"}, U"@#{[|\\]}\u20ac\u00e9"},
                      LayoutCase{"spanishDeviceBits", {"es"}, U"@#\u20ac[]{}\\|~", true},
                      LayoutCase{"usAltGrDeadKeys", {"us", "altgr-intl"}, U"\u00e4\u00e5\u00e9\u00ae\u00fe\u00fc\u00f3\u00f6"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window manager must read the Alt+Tab press and take the keyboard
// before the rest comes, and move the focus after Alt's release before what
// follows: Alt held with Tab pressed twice, as the guest forwards it.
TEST_F(RemoteControllerTest, AWindowSwitchPausesAfterEachTabAndAfterAlt) {
    const std::uint8_t tab = KeyTable::byCode(0x30)->xKeycode;
    const std::uint8_t alt = KeyTable::byCode(0x3A)->xKeycode;
    grant();
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x3A, option));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(send(Action::keyDown, 0, 0, 0x30, option));
        EXPECT_TRUE(send(Action::keyUp, 0, 0, 0x30, option));
    }
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x3A, 0));
    EXPECT_TRUE(send(Action::move, 0.25, 0.25));
    // Only a round trip will do here: the move of settle() would itself queue behind the pauses.
    roundTrip();
    // Alt and the first Tab press have arrived; the other five inputs are waiting.
    EXPECT_EQ(pressesOf(tab), 1);
    EXPECT_TRUE(client->keyDown(tab)) << "Tab's release came without a pause";
    timer->advance(RemoteController::switchSettle);
    roundTrip();
    // One pause later the first release and the second press have come, and the sequence stops
    // again behind that press.
    EXPECT_EQ(pressesOf(tab), 2);
    EXPECT_TRUE(client->keyDown(alt));
    timer->advance(RemoteController::switchSettle);
    roundTrip();
    // The second pause lets out the second Tab release and then Alt's release, which starts the
    // third and last pause. Only after that one does the move to 480,270 come through.
    EXPECT_FALSE(client->keyDown(alt));
    EXPECT_NE(client->pointer(), std::pair(480, 270)) << "the move after Alt's release came without a pause";
    timer->advance(RemoteController::switchSettle);
    EXPECT_TRUE(client->readUntil([&] { return client->pointer() == std::pair{480, 270}; }));
}

// A desktop may open its overview on a lone Super tap: the guest's Super goes
// down only with a key it modifies, and a lone tap still arrives as one.
TEST_F(RemoteControllerTest, SuperGoesDownWithTheKeyItModifies) {
    const std::uint8_t super = KeyTable::byCode(0x37)->xKeycode;
    grant();
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x37, command));
    // A move that carries the command flag is not a key to modify, so Super must stay up after it
    // as well.
    EXPECT_TRUE(send(Action::move, 0.2, 0.2, 0, command));
    roundTrip();
    EXPECT_FALSE(client->keyDown(super));
    EXPECT_TRUE(send(Action::keyDown, 0, 0, codeA, command));
    EXPECT_TRUE(send(Action::keyUp, 0, 0, codeA, command));
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x37, 0));
    settle();
    EXPECT_EQ(statesOf(keycodeA), std::vector<std::uint16_t>{XCB_MOD_MASK_4});
    // Super went down once, for the A key, and its own release added no further tap.
    EXPECT_EQ(pressesOf(super), 1);
    client->keys.clear();
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x37, command));
    EXPECT_TRUE(send(Action::flags, 0, 0, 0x37, 0));
    settle();
    // The list was cleared, so this one press belongs to the tap: it can only be sent once the
    // release shows that no key came in between.
    EXPECT_EQ(pressesOf(super), 1) << "a lone tap";
    EXPECT_EQ(client->state() & 0xff, 0);
}

TEST_F(RemoteControllerTest, WithoutAGrantOrAfterARevokeNothingArrives) {
    // True here means ignored: a well-formed input without a running grant is not an error, while
    // a malformed body is refused.
    EXPECT_TRUE(send(Action::keyDown, 0, 0, codeA));
    EXPECT_FALSE(controller->apply(Bytes{'{', '}'})) << "an invalid body is refused with or without a grant";
    grant();
    controller->revoke();
    controller->revoke();  // twice is harmless
    EXPECT_TRUE(send(Action::keyDown, 0, 0, codeA));
    EXPECT_TRUE(send(Action::down, 0.1, 0.1, 0));
    EXPECT_FALSE(controller->apply(Bytes{'x'}));
    // The new grant is what lets settle() send its move. Once that move has arrived, anything the
    // earlier inputs had caused would have arrived too.
    grant();
    settle();
    EXPECT_TRUE(client->keys.empty());
    EXPECT_TRUE(client->buttons.empty());
}

TEST_F(RemoteControllerTest, InputOfAnEarlierGrantIsIgnored) {
    grant();
    const std::string first = epoch;
    grant();
    EXPECT_NE(epoch, first);
    EXPECT_EQ(epoch.size(), 36u);
    EXPECT_EQ(epoch, Uuid::parse(epoch)->string()) << "upper-case canonical form";
    // A grant is running, but the input carries the epoch of the one before. It is accepted as
    // well-formed and has no effect.
    EXPECT_TRUE(controller->apply(*RemoteInput{first, Action::keyDown, 0, 0, codeA, 0, 0}.encoded()));
    settle();
    EXPECT_TRUE(client->keys.empty());
}

TEST_F(RemoteControllerTest, The501stInputInOneSecondEndsTheGrant) {
    grant();
    // The steps of 0.0015 spread 500 inputs over 0.75 seconds, so all of them fall within the
    // one-second window. The last goes to 0.499, which is column 958.
    for (int i = 0; i < RemoteController::maximumRate; ++i) {
        ASSERT_TRUE(send(Action::move, i / 1000.0, 0.5)) << i;
        clock->advance(0.0015);
    }
    const int last = int(std::lround(0.499 * 1919));
    EXPECT_TRUE(client->readUntil([&] { return client->pointer().first == last; }));
    // One more input inside the window is refused, and that refusal also ends the grant.
    EXPECT_FALSE(send(Action::move, 0.9, 0.9));
    EXPECT_TRUE(send(Action::move, 0.9, 0.9)) << "the grant has ended: ignored";
    // The window outlives the grant: a new grant within it is still over the limit.
    grant();
    EXPECT_FALSE(send(Action::move, 0.9, 0.9));
    // Makes the client catch up with the server, so the unchanged pointer is not just an old
    // reading.
    client->sync();
    EXPECT_EQ(client->pointer().first, last);
    // Slightly more than a second, so that every counted input has left the window.
    clock->advance(1.01);
    grant();
    EXPECT_TRUE(send(Action::move, 0.9, 0.9));
    EXPECT_TRUE(client->readUntil([&] { return client->pointer().first == int(std::lround(0.9 * 1919)); }));
}

struct ReleaseCase {
    const char* name;
    std::function<void(RemoteControllerTest&)> release;
};
void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }

class RemoteControllerReleaseTest : public RemoteControllerTest, public ::testing::WithParamInterface<ReleaseCase> {
};

TEST_P(RemoteControllerReleaseTest, HeldKeysAndButtonsComeUp) {
    grant();
    EXPECT_TRUE(send(Action::keyDown, 0, 0, codeA, control));
    EXPECT_TRUE(send(Action::down, 0.5, 0.5, 0, control));
    // Both must really be down first, or the check after the release would pass on a state that
    // never changed.
    ASSERT_TRUE(client->readUntil([&] { return client->keyDown(keycodeA) && (client->state() & XCB_BUTTON_MASK_1); }));
    GetParam().release(*this);
    EXPECT_TRUE(client->readUntil([&] {
        return !client->keyDown(keycodeA) && (client->state() & (XCB_BUTTON_MASK_1 | XCB_MOD_MASK_CONTROL)) == 0;
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RemoteControllerReleaseTest,
    ::testing::Values(ReleaseCase{"revoke", [](RemoteControllerTest& t) { t.controller->revoke(); }},
                      ReleaseCase{"releaseAll", [](RemoteControllerTest& t) { EXPECT_TRUE(t.send(Action::releaseAll)); }},
                      ReleaseCase{"newGrant", [](RemoteControllerTest& t) { t.grant(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// `take` makes the keyboard unavailable and `giveBack` undoes it. Each gets the fixture and a
// second X client, and uses the one it needs.
struct TakenCase {
    const char* name;
    std::function<void(RemoteControllerTest&, test::XInputClient&)> take;
    std::function<void(RemoteControllerTest&, test::XInputClient&)> giveBack;
};
void PrintTo(const TakenCase& c, std::ostream* out) { *out << c.name; }

class RemoteControllerTakenKeyboardTest : public RemoteControllerTest,
                                          public ::testing::WithParamInterface<TakenCase> {};

TEST_P(RemoteControllerTakenKeyboardTest, RefusesTheGrantAndEndsARunningOne) {
    const auto& c = GetParam();
    // A client of its own, so that a grab comes from another program's connection and not from the
    // injector's.
    test::XInputClient other(server->displayName());
    c.take(*this, other);
    EXPECT_FALSE(controller->grant().has_value());
    c.giveBack(*this, other);
    grant();
    EXPECT_TRUE(send(Action::keyDown, 0, 0, codeA));
    ASSERT_TRUE(client->readUntil([&] { return client->keyDown(keycodeA); }));

    c.take(*this, other);
    // Makes the next full check due.
    clock->advance(RemoteController::recheckInterval);
    // The refusal ends the grant, and with it the A key held since before must come up.
    EXPECT_FALSE(send(Action::keyDown, 0, 0, 0x01));
    EXPECT_TRUE(client->readUntil([&] { return !client->keyDown(keycodeA); })) << "the held key stays down";
    EXPECT_TRUE(send(Action::keyDown, 0, 0, 0x01)) << "the grant has ended: ignored";
    c.giveBack(*this, other);
    grant();
    settle();
    // Code 0x01 is the key with keycodeS, so any such press would come from an input that was
    // refused or ignored.
    for (const auto& key : client->keys) EXPECT_NE(key.keycode, keycodeS) << "a refused key arrived";
}

// Between full checks a move goes on as checked last, but a key is looked at
// every time: one that comes right after a prompt took the keyboard, a press,
// a modifier or a release, never reaches it.
TEST_P(RemoteControllerTakenKeyboardTest, AKeyRightAfterTheKeyboardIsTakenIsRefused) {
    const auto& c = GetParam();
    test::XInputClient other(server->displayName());
    struct KeyInput {
        Action action;
        std::uint16_t code;
        std::uint64_t flags;
    };
    for (const KeyInput key : {KeyInput{Action::keyDown, 0x01, 0}, KeyInput{Action::flags, 0x38, shift},
                               KeyInput{Action::keyUp, 0x01, 0}}) {
        // The refusal in the previous round ended its grant, so each round needs a new one, and
        // that works only because the keyboard was given back.
        grant();
        EXPECT_TRUE(send(Action::move, 0.5, 0.5));
        c.take(*this, other);
        // The clock has not moved since the grant, so the full check is not due and the move still
        // passes.
        EXPECT_TRUE(send(Action::move, 0.6, 0.6));
        EXPECT_FALSE(send(key.action, 0, 0, key.code, key.flags)) << "action " << int(key.action);
        EXPECT_TRUE(send(key.action, 0, 0, key.code, key.flags)) << "the grant has ended: ignored";
        c.giveBack(*this, other);
    }
    grant();
    settle();
    for (const auto& key : client->keys) EXPECT_NE(key.keycode, keycodeS) << "a refused key arrived";
}

// The two cases cover both ways of losing the keyboard: a grab by the second client, and the flag
// read by the secure input probe.
INSTANTIATE_TEST_SUITE_P(
    Takers, RemoteControllerTakenKeyboardTest,
    ::testing::Values(TakenCase{"anotherProgramsGrab",
                                [](RemoteControllerTest&, test::XInputClient& o) { ASSERT_TRUE(o.grabKeyboard()); },
                                [](RemoteControllerTest&, test::XInputClient& o) { o.ungrabKeyboard(); }},
                      TakenCase{"lockedSession", [](RemoteControllerTest& t, test::XInputClient&) { t.locked = true; },
                                [](RemoteControllerTest& t, test::XInputClient&) { t.locked = false; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A guest who pauses until the screen blanks still has control when it
// moves again; the input itself wakes the screen.
TEST_F(RemoteControllerTest, ABlankScreenKeepsTheGrant) {
    grant();
    xcb_force_screen_saver(client->connection(), XCB_SCREEN_SAVER_ACTIVE);
    // The screen must be blanked on the server before the clock makes the next check due, or that
    // check might still see it lit.
    client->sync();
    clock->advance(RemoteController::recheckInterval);
    EXPECT_TRUE(send(Action::move, 0.5, 0.5));
    EXPECT_TRUE(client->readUntil([&] { return client->pointer() == std::pair{960, 540}; }));
    EXPECT_TRUE(send(Action::keyDown, 0, 0, codeA));
    EXPECT_TRUE(client->readUntil([&] { return client->keyDown(keycodeA); }));
}

TEST_F(RemoteControllerTest, AGoneDisplayRefusesTheGrantAndEndsARunningOne) {
    controller->setDisplayID(0);
    EXPECT_FALSE(controller->grant().has_value()) << "no display chosen yet";
    // Assumes that no display of the private server has the id after the first one.
    controller->setDisplayID(displayID + 1);
    EXPECT_FALSE(controller->grant().has_value()) << "a display that is not there";
    controller->setDisplayID(displayID);
    grant();
    EXPECT_TRUE(send(Action::move, 0.1, 0.1));
    displays->unplugged = true;
    EXPECT_TRUE(send(Action::move, 0.2, 0.2)) << "checked again only after a moment";
    clock->advance(RemoteController::recheckInterval);
    // The recheck is now due and finds the display gone, so the input is refused and the grant
    // ends.
    EXPECT_FALSE(send(Action::move, 0.3, 0.3));
    EXPECT_TRUE(send(Action::move, 0.3, 0.3)) << "the grant has ended: ignored";
    EXPECT_FALSE(controller->grant().has_value());
}

TEST_F(RemoteControllerTest, TheHostsOwnKeyboardTakesPriorityButInjectedInputNever) {
    grant();
    EXPECT_TRUE(send(Action::keyDown, 0, 0, codeA));
    EXPECT_TRUE(send(Action::down, 0.4, 0.4, 0));
    EXPECT_TRUE(send(Action::move, 0.5, 0.5));
    client->injectKey(keycodeS);  // another program's XTEST input, like xdotool's
    client->injectClick(3);
    ASSERT_TRUE(queue->runUntil(
        [&] {
            int injected = 0;
            // Adds up booleans. The other program's key and click give four events, and the
            // controller's own key, button and move give at least three more.
            for (const auto& event : witness->seen) injected += event.injected;
            return injected >= 7;
        },
        5));
    for (const auto& event : witness->seen) EXPECT_TRUE(event.injected);
    // This is worth checking only after the wait above: before the events are read, the priority
    // would be 0 in any case.
    EXPECT_EQ(controller->localPriorityUntil(), 0) << "injected input took priority";
    EXPECT_TRUE(client->keyDown(keycodeA));

    const double now = clock->uptime();
    client->typeOnServerKeyboard(keycodeS);
    ASSERT_TRUE(queue->runUntil([&] { return controller->localPriorityUntil() > 0; }, 5));
    // The manual clock stands still between the two lines, so the expected end can be compared
    // exactly.
    EXPECT_DOUBLE_EQ(controller->localPriorityUntil(), now + RemoteController::localPriority);
    // The host's key press makes the controller let go of the key and button it was holding.
    EXPECT_TRUE(client->readUntil(
        [&] { return !client->keyDown(keycodeA) && (client->state() & XCB_BUTTON_MASK_1) == 0; }));

    client->readAll();
    // Drops the earlier presses, so what the list holds afterwards came during or after the
    // priority time.
    client->keys.clear();
    const auto pointer = client->pointer();
    EXPECT_TRUE(send(Action::keyDown, 0, 0, 0x02)) << "ignored, not refused";
    EXPECT_TRUE(send(Action::move, 0.9, 0.9));
    clock->advance(RemoteController::localPriority);
    // This sends with the same epoch as before, so it also shows that local priority suspends the
    // grant without ending it.
    settle();
    EXPECT_NE(client->pointer(), pointer);
    for (const auto& key : client->keys) EXPECT_NE(key.keycode, 40) << "input during priority arrived";
}

struct CopyCase {
    const char* name;
    Action action;
    std::uint16_t code;
    std::uint64_t flags;
    bool copy;
};
void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class RemoteControllerCopyTest : public RemoteControllerTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(RemoteControllerCopyTest, OnlyControlCIsTheCopyCommand) {
    const auto& c = GetParam();
    grant();
    // The body is only examined and never applied, so no key is pressed by this test. It carries
    // the current epoch, and the same bytes stop counting as a copy command once the grant is
    // revoked.
    const Bytes body = *RemoteInput{epoch, c.action, 0, 0, c.code, c.flags, 0}.encoded();
    EXPECT_EQ(controller->isCopyCommand(body), c.copy);
    controller->revoke();
    EXPECT_FALSE(controller->isCopyCommand(body)) << "without a grant";
}

// Caps lock does not disturb the match, but an added command key does. Only the press counts, not
// the release.
INSTANTIATE_TEST_SUITE_P(
    Chords, RemoteControllerCopyTest,
    ::testing::Values(CopyCase{"controlC", Action::keyDown, 0x08, control, true},
                      CopyCase{"controlCapsC", Action::keyDown, 0x08, control | capsLock, true},
                      CopyCase{"superC", Action::keyDown, 0x08, command, false},
                      CopyCase{"controlSuperC", Action::keyDown, 0x08, control | command, false},
                      CopyCase{"controlCRelease", Action::keyUp, 0x08, control, false},
                      CopyCase{"controlV", Action::keyDown, 0x09, control, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam
