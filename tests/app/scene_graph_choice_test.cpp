/*
 * Checks the choice between software and OpenGL drawing in two ways. The parameterised test passes
 * fixed facts to preferSoftware and compares the answer, so it needs no display. The other test
 * probes the real test display with the relevant environment variables cleared, then sets one of
 * them to see that the probe notices a user's choice.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <ostream>
#include <string>

#include "private_display.h"
#include "qt_gui_application.h"
#include "scene_graph_choice.h"
#include "support/service_gate.h"

namespace tessam {
namespace {

struct Display {
    const char* name;
    SceneGraphChoice::Facts facts;
    bool software;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
// bytes.
void PrintTo(const Display& display, std::ostream* out) { *out << display.name; }

class SceneGraphChoiceTest : public ::testing::TestWithParam<Display> {};

TEST_P(SceneGraphChoiceTest, SoftwareDrawingWhereOpenGlCouldOnlyRunInSoftware) {
    EXPECT_EQ(SceneGraphChoice::preferSoftware(GetParam().facts), GetParam().software);
}

using Facts = SceneGraphChoice::Facts;
// desktopWithGpu has direct rendering and a device, so it keeps OpenGL. xvfbOnAMachineWithGpu
// differs only in lacking direct rendering, and that alone turns the answer to software.
INSTANTIATE_TEST_SUITE_P(
    Displays, SceneGraphChoiceTest,
    ::testing::Values(
        // chosenByUser, softwareGlForced, x11, directRendering, renderDevice
        Display{"desktopWithGpu", Facts{false, false, true, true, true}, false},
        Display{"xvfb", Facts{false, false, true, false, false}, true},
        Display{"xvfbOnAMachineWithGpu", Facts{false, false, true, false, true}, true},
        Display{"directRenderingWithoutDevice", Facts{false, false, true, true, false}, true},
        Display{"mesaToldToUseSoftware", Facts{false, true, true, true, true}, true},
        Display{"userChoseTheBackend", Facts{true, false, true, false, false}, false},
        Display{"userChoiceWinsOverMesa", Facts{true, true, true, false, false}, false},
        Display{"notX11", Facts{false, false, false, false, false}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Restores an environment variable when it goes.
class ScopedVariable {
public:
    // A null value removes the variable for the lifetime of the object.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied, because the pointer from getenv may not survive the setenv
        // below.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedVariable() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SceneGraphChoiceOnXvfb, TheTestDisplayOffersNoDirectRenderingSoSoftwareIsPicked) {
    TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
    ASSERT_TRUE(PrivateDisplay::ready());
    qtGuiApplication(/*offscreen=*/false);
    ScopedVariable backend("QT_QUICK_BACKEND", nullptr);
    ScopedVariable rhi("QSG_RHI_BACKEND", nullptr);
    ScopedVariable mesa("LIBGL_ALWAYS_SOFTWARE", nullptr);

    const auto facts = SceneGraphChoice::probe();
    EXPECT_TRUE(facts.x11);
    EXPECT_FALSE(facts.directRendering);
    EXPECT_FALSE(facts.chosenByUser);
    EXPECT_TRUE(SceneGraphChoice::preferSoftware(facts));

    // Destroyed before `backend`, so it first puts back the unset state and `backend` then
    // restores the original value.
    ScopedVariable chosen("QT_QUICK_BACKEND", "opengl");
    EXPECT_TRUE(SceneGraphChoice::probe().chosenByUser);
}

}  // namespace
}  // namespace tessam
