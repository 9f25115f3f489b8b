/*
 * Feeds hand-made xcb events to a WindowStack and checks the stacking order, the stale marks, the
 * geometry and the mapping it keeps, without talking to an X server. Small builders turn a few
 * field values into generic events, and a fixture puts the stack into a known state. A table of
 * cases then applies short event sequences to a fresh fixture and compares the outcome, while
 * separate tests follow one window's geometry and a second look inside a window.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/x11/case_name.h"
#include "platform/x11/window_stack.h"

namespace tessam {
namespace {

constexpr xcb_window_t root = 1;
constexpr xcb_atom_t pidAtom = 77;
constexpr xcb_atom_t nameAtom = 78;

// Events as xcb hands them over: the specific layout in a generic event.
template <class T>
xcb_generic_event_t raw(uint8_t type, T e) {
    // The type is written here, on the by-value copy, so the builders name just the fields that
    // matter and leave the rest zero.
    e.response_type = type;
    xcb_generic_event_t event{};
    // Without this a layout larger than the generic event would make the copy below write past the
    // end of `event`.
    static_assert(sizeof(T) <= sizeof(xcb_generic_event_t));
    std::memcpy(&event, &e, sizeof e);
    return event;
}

xcb_generic_event_t created(xcb_window_t parent, xcb_window_t w, int16_t x, int16_t y, uint16_t width, uint16_t height,
                            uint16_t border = 0) {
    return raw(XCB_CREATE_NOTIFY, xcb_create_notify_event_t{.parent = parent, .window = w, .x = x, .y = y,
                                                            .width = width, .height = height, .border_width = border});
}

// One builder serves both directions because the map and unmap layouts keep `event` and `window`
// at the same offsets. `event` is the window that reports the change: root for a top-level, the
// parent for a window further in.
xcb_generic_event_t mapped(xcb_window_t event, xcb_window_t w, bool map = true) {
    return raw(map ? XCB_MAP_NOTIFY : XCB_UNMAP_NOTIFY, xcb_map_notify_event_t{.event = event, .window = w});
}

// `above` is the sibling that w ends up directly on top of, or XCB_NONE for the bottom. From 10,
// 20, 30, configured(10, 30, ...) gives 20, 30, 10.
xcb_generic_event_t configured(xcb_window_t w, xcb_window_t above, int16_t x, int16_t y, uint16_t width,
                               uint16_t height, uint16_t border = 0) {
    return raw(XCB_CONFIGURE_NOTIFY,
               xcb_configure_notify_event_t{.event = root, .window = w, .above_sibling = above, .x = x, .y = y,
                                            .width = width, .height = height, .border_width = border});
}

xcb_generic_event_t reparented(xcb_window_t event, xcb_window_t w, xcb_window_t parent, int16_t x = 0, int16_t y = 0) {
    return raw(XCB_REPARENT_NOTIFY,
               xcb_reparent_notify_event_t{.event = event, .window = w, .parent = parent, .x = x, .y = y});
}

xcb_generic_event_t destroyed(xcb_window_t event, xcb_window_t w) {
    return raw(XCB_DESTROY_NOTIFY, xcb_destroy_notify_event_t{.event = event, .window = w});
}

xcb_generic_event_t circulated(xcb_window_t w, bool onTop) {
    return raw(XCB_CIRCULATE_NOTIFY,
               xcb_circulate_notify_event_t{.event = root, .window = w,
                                            .place = uint8_t(onTop ? XCB_PLACE_ON_TOP : XCB_PLACE_ON_BOTTOM)});
}

xcb_generic_event_t propertyChanged(xcb_window_t w, xcb_atom_t atom) {
    return raw(XCB_PROPERTY_NOTIFY, xcb_property_notify_event_t{.window = w, .atom = atom});
}

// A desktop of three top-levels, 10 (bottom), 20 and 30, all looked at;
// inside 20 a frame wrapper 21 that was looked into and a client 22 that
// was not.
class StackFixture {
public:
    // The stale flags are cleared by hand so that one seen later comes from the events under test.
    // Each pair given to lookedAt is a window and whether it was looked into, so changes below 22
    // are expected to leave 20 alone.
    StackFixture() {
        const xcb_window_t children[] = {10, 20, 30};
        stack.reset(children, 3);
        for (auto& top : stack.tops()) top.stale = false;
        stack.lookedAt(20, {{20, true}, {21, true}, {22, false}});
    }

    std::vector<xcb_window_t> order() {
        std::vector<xcb_window_t> windows;
        for (const auto& top : stack.tops()) windows.push_back(top.window);
        return windows;
    }
    std::vector<xcb_window_t> stale() {
        std::vector<xcb_window_t> windows;
        for (const auto& top : stack.tops()) {
            if (top.stale) windows.push_back(top.window);
        }
        return windows;
    }

    // The builders use the same `root` and `pidAtom`; with other values here their events would
    // not be taken for top-level or process ID changes.
    WindowStack stack{root, pidAtom};
};

struct StackCase {
    const char* name;
    std::vector<xcb_generic_event_t> events;
    // When this is false the test stops after checking it, so the two lists below stay empty in
    // such rows.
    bool fits;                          // every event fits what is known
    std::vector<xcb_window_t> order;    // bottom to top
    std::vector<xcb_window_t> stale;    // to be looked at again
};

class WindowStackCases : public ::testing::TestWithParam<StackCase> {};

TEST_P(WindowStackCases, FollowsTheEvents) {
    const auto& c = GetParam();
    StackFixture f;
    // Read after the fixture is set up, so the steps of the setup do not count as a change.
    const uint64_t before = f.stack.version();
    bool fits = true;
    // apply() stands left of the && so that it runs for every event, even after one that did not
    // fit.
    for (const auto& event : c.events) fits = f.stack.apply(event) && fits;
    EXPECT_EQ(fits, c.fits);
    if (!c.fits) return;
    EXPECT_EQ(f.order(), c.order);
    EXPECT_EQ(f.stale(), c.stale);
    // A newer version is demanded where the row expects an order other than 10, 20, 30 or
    // something stale. For rows that expect no change the version is not checked.
    if (c.order != std::vector<xcb_window_t>{10, 20, 30} || !c.stale.empty()) {
        EXPECT_GT(f.stack.version(), before);
    }
}

// In the circulated row 10 goes to the top, giving 20, 30, 10, and sending 20 to the bottom then
// changes nothing. Changes inside a window mark its top-level: destroying 22 in 21 makes 20 stale.
// An unknown window is ignored as a parent further in, but as a sibling or as a window mapped on
// the root it means the events no longer fit.
INSTANTIATE_TEST_SUITE_P(
    Events, WindowStackCases,
    ::testing::Values(
        StackCase{"a new window goes on top to be looked at", {created(root, 40, 0, 0, 5, 5)}, true, {10, 20, 30, 40}, {40}},
        StackCase{"raised above a sibling", {configured(10, 30, 0, 0, 5, 5)}, true, {20, 30, 10}, {}},
        StackCase{"lowered to the bottom", {configured(30, XCB_NONE, 0, 0, 5, 5)}, true, {30, 10, 20}, {}},
        StackCase{"circulated", {circulated(10, true), circulated(20, false)}, true, {20, 30, 10}, {}},
        StackCase{"reparented into a frame leaves the stack", {reparented(root, 30, 20)}, true, {10, 20}, {}},
        StackCase{"reparented to the root comes on top to be looked at", {reparented(root, 22, root, 5, 5)}, true,
                  {10, 20, 30, 22}, {22}},
        StackCase{"destroyed", {destroyed(root, 20)}, true, {10, 30}, {}},
        StackCase{"a child coming or going inside a looked-into window", {created(21, 23, 0, 0, 5, 5)}, true,
                  {10, 20, 30}, {20}},
        StackCase{"a child reparented inside", {reparented(20, 25, 20)}, true, {10, 20, 30}, {20}},
        StackCase{"a child destroyed inside", {destroyed(21, 22)}, true, {10, 20, 30}, {20}},
        StackCase{"children of a client are its own", {created(22, 23, 0, 0, 5, 5)}, true, {10, 20, 30}, {}},
        StackCase{"a new process ID inside", {propertyChanged(22, pidAtom)}, true, {10, 20, 30}, {20}},
        StackCase{"a new process ID on a top-level", {propertyChanged(30, pidAtom)}, true, {10, 20, 30}, {30}},
        StackCase{"other properties do not count", {propertyChanged(22, nameAtom)}, true, {10, 20, 30}, {}},
        StackCase{"events of unknown windows inside are ignored", {created(99, 23, 0, 0, 5, 5), destroyed(98, 97)},
                  true, {10, 20, 30}, {}},
        StackCase{"a sibling nobody knows", {configured(10, 99, 0, 0, 5, 5)}, false, {}, {}},
        StackCase{"mapping a window nobody knows", {mapped(root, 99)}, false, {}, {}}),
    [](const auto& info) { return test::caseName(info.param.name); });

TEST(WindowStack, GeometryAndMappingComeFromTheEvents) {
    StackFixture f;
    ASSERT_TRUE(f.stack.apply(created(root, 40, 100, 50, 30, 20, 2)));
    // The size includes the border on both sides: 30 + 2 * 2 = 34 and 20 + 2 * 2 = 24. The
    // position is taken as it comes.
    ASSERT_EQ(f.stack.find(40)->rect, (PixelRect{100, 50, 34, 24}));
    EXPECT_FALSE(f.stack.find(40)->mapped);
    ASSERT_TRUE(f.stack.apply(mapped(root, 40)));
    EXPECT_TRUE(f.stack.find(40)->mapped);
    ASSERT_TRUE(f.stack.apply(configured(40, 30, 200, 60, 40, 10, 1)));
    EXPECT_EQ(f.stack.find(40)->rect, (PixelRect{200, 60, 42, 12}));
    ASSERT_TRUE(f.stack.apply(mapped(root, 40, false)));
    EXPECT_FALSE(f.stack.find(40)->mapped);
    // Mapping inside a window changes nothing on the root.
    ASSERT_TRUE(f.stack.apply(mapped(20, 22, false)));
    EXPECT_TRUE(f.stack.find(20)->mapped);
}

TEST(WindowStack, LookingAgainReplacesWhatWasInside) {
    StackFixture f;
    // The new list has 24 in place of 21 and 22, so a child created in 21 now counts as an event
    // from an unknown window, while one created in 24 makes 20 stale.
    f.stack.lookedAt(20, {{20, true}, {24, true}});
    EXPECT_TRUE(f.stack.apply(created(21, 23, 0, 0, 5, 5)));
    EXPECT_TRUE(f.stale().empty()) << "21 is no longer inside 20";
    EXPECT_TRUE(f.stack.apply(created(24, 23, 0, 0, 5, 5)));
    EXPECT_EQ(f.stale(), std::vector<xcb_window_t>{20});
}

}  // namespace
}  // namespace tessam
