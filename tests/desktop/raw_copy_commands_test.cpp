// The copy command on this computer's own keyboard, from raw key events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include "desktop/raw_copy_commands.h"
#include "remote/key_table.h"
#include "scripted_raw_input.h"
#include "support/gui_application.h"

namespace tessam {
namespace {

using Kind = RawInputEvent::Kind;

// Raw events carry X keycodes, so the table's code is translated first. The lookup is dereferenced
// unchecked: use only codes the table holds.
std::uint32_t x(std::uint16_t code) { return KeyTable::byCode(code)->xKeycode; }
const std::uint16_t controlKey = 0x3B, rightControl = 0x3E, optionKey = 0x3A, commandKey = 0x37, cKey = 0x08,
                    vKey = 0x09;

RawInputEvent press(std::uint16_t code, bool injected = false) { return {Kind::keyPress, x(code), injected}; }
RawInputEvent release(std::uint16_t code, bool injected = false) { return {Kind::keyRelease, x(code), injected}; }

// The events are reported in order to a fresh watch, and copies is the count expected at the end.
// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct CopyCase {
    std::string name;
    std::vector<RawInputEvent> events;
    int copies;
};

class RawCopyCommandsTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(RawCopyCommandsTest, OnlyControlAndCFromTheOwnKeyboardCount) {
    auto source = std::make_shared<ScriptedRawInput>();
    // The first argument makes the input source, the second says whether our own window has the
    // keyboard; here it never does, so the keys alone decide.
    auto commands = RawCopyCommands::create([source] { return source; }, [] { return false; });
    int copies = 0;
    commands->start([&] { ++copies; });
    // Calling an empty std::function would throw, so the test ends here if start() did not install
    // its callback.
    ASSERT_TRUE(source->report);
    for (const auto& event : GetParam().events) source->report(event);
    EXPECT_EQ(copies, GetParam().copies);
}

// In rightControlTwice control stays down while C goes down, up and down again, which makes two
// copies. The injected cases mark one key of the pair each, and either is enough to give none.
INSTANTIATE_TEST_SUITE_P(
    Keys, RawCopyCommandsTest,
    ::testing::Values(
        CopyCase{"controlC", {press(controlKey), press(cKey), release(cKey), release(controlKey)}, 1},
        CopyCase{"rightControlTwice", {press(rightControl), press(cKey), release(cKey), press(cKey)}, 2},
        CopyCase{"cAlone", {press(cKey)}, 0},
        CopyCase{"afterControlWasReleased", {press(controlKey), release(controlKey), press(cKey)}, 0},
        CopyCase{"controlV", {press(controlKey), press(vKey)}, 0},
        CopyCase{"withAlt", {press(controlKey), press(optionKey), press(cKey)}, 0},
        CopyCase{"withSuper", {press(controlKey), press(commandKey), press(cKey)}, 0},
        CopyCase{"injectedC", {press(controlKey), press(cKey, true)}, 0},
        CopyCase{"injectedControl", {press(controlKey, true), press(cKey)}, 0},
        CopyCase{"cRelease", {press(controlKey), release(cKey)}, 0}),
    [](const auto& info) { return info.param.name; });

TEST(RawCopyCommands, StopEndsTheWatchAndForgetsHeldKeys) {
    auto first = std::make_shared<ScriptedRawInput>();
    auto second = std::make_shared<ScriptedRawInput>();
    std::vector<std::shared_ptr<ScriptedRawInput>> sources{first, second};
    std::size_t made = 0;
    // Each start() takes a new source: first, then second. A third request would make at() throw.
    auto commands = RawCopyCommands::create([&] { return sources.at(made++); }, [] { return false; });
    int copies = 0;
    commands->start([&] { ++copies; });
    first->report(press(controlKey));
    commands->stop();
    EXPECT_EQ(first->stops, 1);
    EXPECT_FALSE(first->report);

    commands->start([&] { ++copies; });
    // Control went down on the first source and was never released. If stop() kept held keys, this
    // lone C would count as a copy.
    second->report(press(cKey));
    EXPECT_EQ(copies, 0) << "control went down under the earlier watch";
    // Destroying the commands while a watch runs must stop its source too.
    commands.reset();
    EXPECT_EQ(second->stops, 1);
}

TEST(RawCopyCommands, ACopyInOurOwnWindowIsNoCopyOfFiles) {
    auto source = std::make_shared<ScriptedRawInput>();
    bool ours = true;
    auto commands = RawCopyCommands::create([source] { return source; }, [&] { return ours; });
    int copies = 0;
    commands->start([&] { ++copies; });
    source->report(press(controlKey));
    source->report(press(cKey));
    EXPECT_EQ(copies, 0);
    // C is released while our window still has the focus, so the next press is a new one. Control
    // stays down throughout, and only the change of ours turns the count from 0 to 1.
    source->report(release(cKey));
    ours = false;
    source->report(press(cKey));
    EXPECT_EQ(copies, 1);
}

TEST(RawCopyCommands, OurWindowCountsWhileItHasTheKeyboard) {
    offscreenGuiApplication();
    EXPECT_FALSE(RawCopyCommands::applicationFocused());
    auto window = std::make_unique<QWindow>();
    window->resize(200, 100);
    window->show();
    window->requestActivate();
    // Activation arrives through the event loop some time after the request, so the focus is read
    // only after waiting for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_TRUE(RawCopyCommands::applicationFocused());
    window.reset();
    EXPECT_FALSE(RawCopyCommands::applicationFocused());
}

}  // namespace
}  // namespace tessam
