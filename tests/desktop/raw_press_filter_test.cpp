// Consent in the host controls asks whether the latest press was injected.
#include <gtest/gtest.h>

#include <memory>

#include "desktop/raw_press_filter.h"
#include "scripted_raw_input.h"

namespace tessam {
namespace {

// Before the first press the answer is false. After that each key or button press replaces it with
// its own injected flag.
TEST(RawPressFilter, TheLatestPressDecidesAndMovesOrReleasesDoNot) {
    using Kind = RawInputEvent::Kind;
    auto source = std::make_shared<ScriptedRawInput>();
    auto filter = RawPressFilter::create(source);
    EXPECT_FALSE(filter->lastPressInjected());
    ASSERT_TRUE(source->report);

    source->report({Kind::buttonPress, 1, true});
    EXPECT_TRUE(filter->lastPressInjected());
    // Both events carry false after an injected press; if either were taken into account, the
    // answer would flip.
    source->report({Kind::motion, 0, false});
    source->report({Kind::buttonRelease, 1, false});
    EXPECT_TRUE(filter->lastPressInjected()) << "only a press changes the answer";
    source->report({Kind::keyPress, 38, false});
    EXPECT_FALSE(filter->lastPressInjected());
    source->report({Kind::keyPress, 38, true});
    EXPECT_TRUE(filter->lastPressInjected());

    // Destroying the filter must stop the source exactly once, which also drops the callback into
    // the filter.
    filter.reset();
    EXPECT_EQ(source->stops, 1);
    EXPECT_FALSE(source->report);
}

}  // namespace
}  // namespace tessam
