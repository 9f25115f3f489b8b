/*
 * Drives a PermissionSetup against a fake platform whose fields give the system's answers and
 * whose list of calls records what the model asked for. A test sets those fields, builds a model
 * over a settings file, calls a request or refresh(), then checks the getters, the message and the
 * recorded calls. The platform is shared with the model, so a field changed after construction
 * reaches the model at its next read. The settings file sits in a temporary directory of the test,
 * which lets a second model on the same file play the next launch.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "shell/permission_setup.h"
#include "support/fake_permission_platform.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

// Settings and models are locals of the tests, so they are gone before the fixture removes its
// directory.
class PermissionSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // QSignalSpy::wait() and processEvents() below need an application object.
        qtApplication();
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
        // its directory.
        ASSERT_TRUE(dir.isValid());
    }

    // The path and format are explicit, so the user's own settings stay untouched and a later
    // object reads what an earlier one stored.
    std::unique_ptr<QSettings> defaults() {
        return std::make_unique<QSettings>(dir.filePath(QStringLiteral("defaults.conf")), QSettings::IniFormat);
    }
    // The tests declare the settings before the model: locals are destroyed in reverse order, so
    // the settings outlive the model that was given them.
    std::unique_ptr<PermissionSetup> makeModel(QSettings& settings) {
        return std::make_unique<PermissionSetup>(platform, settings);
    }

    QTemporaryDir dir;
    std::shared_ptr<FakePermissionPlatform> platform = std::make_shared<FakePermissionPlatform>();
};

// The settings file does not exist yet, so neither flag has a value and both wizard() and
// expanded() start out true.
TEST_F(PermissionSetupTest, FirstLaunchOpensTheGuideAndThePanel) {
    auto settings = defaults();
    auto model = makeModel(*settings);
    EXPECT_TRUE(model->wizard());
    EXPECT_TRUE(model->expanded());
    EXPECT_EQ(model->step(), 0);
    EXPECT_FALSE(model->working());
    EXPECT_FALSE(model->restartSuggested());
    EXPECT_EQ(model->message(), QStringLiteral("Comprueba cada permiso en este equipo. No se inicia captura ni micrófono "
                                               "durante la preparación."));
    EXPECT_FALSE(model->ready());
}

// The four answers are in place before the model is built and refresh() is not called, so the
// getters show what construction itself read.
TEST_F(PermissionSetupTest, PermissionsGivenEarlierAreReadAtCreation) {
    platform->screenAllowed = true;
    platform->microphone = MicrophoneAuthorization::authorized;
    platform->trusted = true;
    platform->mayPost = true;
    auto settings = defaults();
    auto model = makeModel(*settings);
    EXPECT_TRUE(model->screen());
    EXPECT_TRUE(model->microphone());
    EXPECT_TRUE(model->accessibility());
    EXPECT_TRUE(model->ready());
}

// One row of a truth table: two answers of the platform, then the expected accessibility() and
// whether the posting question is asked at all.
struct AccessCase {
    bool trusted;
    bool mayPost;
    bool accessibility;
    bool asksPosting;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AccessCase. Failures then show the two inputs instead of raw bytes.
void PrintTo(const AccessCase& c, std::ostream* out) {
    *out << "trusted " << c.trusted << ", may post " << c.mayPost;
}


class PermissionAccessibilityTest : public PermissionSetupTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(PermissionAccessibilityTest, AccessibilityNeedsTrustAndPostingAndAsksPostingOnlyWhenTrusted) {
    const auto& c = GetParam();
    platform->trusted = c.trusted;
    platform->mayPost = c.mayPost;
    auto settings = defaults();
    auto model = makeModel(*settings);
    EXPECT_EQ(model->accessibility(), c.accessibility);
    // The list was not cleared, so it covers construction. In the row {false, true} posting would
    // be allowed, yet without trust it is not even asked and accessibility() is false.
    EXPECT_EQ(platform->called("preflightPostEvent"), c.asksPosting);
}

INSTANTIATE_TEST_SUITE_P(Cases, PermissionAccessibilityTest,
                         ::testing::Values(AccessCase{false, false, false, false}, AccessCase{false, true, false, false},
                                           AccessCase{true, false, false, true}, AccessCase{true, true, true, true}),
                         [](const auto& info) {
                             // Test names must be unique and free of spaces: {true, false, ...}
                             // becomes "trustedMayNotPost".
                             return std::string(info.param.trusted ? "trusted" : "untrusted") +
                                    (info.param.mayPost ? "MayPost" : "MayNotPost");
                         });

TEST_F(PermissionSetupTest, FinishRemembersTheGuideAndTheReviewForTheNextLaunch) {
    {
        auto settings = defaults();
        auto model = makeModel(*settings);
        model->setStep(3);
        platform->screenAllowed = true;
        model->finish();
        EXPECT_TRUE(model->screen());  // refreshed first
        EXPECT_FALSE(model->wizard());
        EXPECT_FALSE(model->expanded());
        // finish() closes the guide but leaves the step where setStep(3) put it.
        EXPECT_EQ(model->step(), 3);
    }
    // The first model and its settings are destroyed by now, so this reads the flags back as a new
    // launch would.
    auto settings = defaults();
    EXPECT_TRUE(settings->value(PermissionSetup::completedKey).toBool());
    EXPECT_TRUE(settings->value(PermissionSetup::reviewedKey).toBool());
    auto next = makeModel(*settings);
    EXPECT_FALSE(next->wizard());
    EXPECT_FALSE(next->expanded());
}

// adviseRestart() stores the same two flags as finish() and closes guide and panel too; on top of
// that it raises restartSuggested() and replaces the message.
TEST_F(PermissionSetupTest, RestartAdviceFinishesThenLeavesTheAdviceForThePanel) {
    {
        auto settings = defaults();
        auto model = makeModel(*settings);
        model->adviseRestart();
        EXPECT_FALSE(model->wizard());
        EXPECT_FALSE(model->expanded());
        EXPECT_TRUE(model->restartSuggested());
        EXPECT_EQ(model->message(), PermissionSetup::restartAdvice());
        // The quit keys and the place to start it again are this desktop's own.
        EXPECT_TRUE(model->message().contains(QStringLiteral("Ctrl+Q")));
        EXPECT_FALSE(model->message().contains(QStringLiteral("⌘")));
    }
    auto settings = defaults();
    EXPECT_TRUE(settings->value(PermissionSetup::completedKey).toBool());
    EXPECT_TRUE(settings->value(PermissionSetup::reviewedKey).toBool());
}

TEST_F(PermissionSetupTest, TheTwoFlagsAreReadSeparately) {
    auto settings = defaults();
    // Only the reviewed flag is stored. It closes the panel, while the guide, which follows the
    // completed flag, stays open.
    settings->setValue(PermissionSetup::reviewedKey, true);
    auto model = makeModel(*settings);
    EXPECT_TRUE(model->wizard());
    EXPECT_FALSE(model->expanded());
}

TEST_F(PermissionSetupTest, RequestScreenWithAccessAlreadyGivenDoesNothing) {
    platform->screenAllowed = true;
    auto settings = defaults();
    auto model = makeModel(*settings);
    const QString message = model->message();
    // Construction may have recorded queries of its own; after clearing, an empty list speaks for
    // requestScreen() alone.
    platform->calls.clear();
    model->requestScreen();
    EXPECT_TRUE(platform->calls.empty());
    EXPECT_FALSE(model->restartSuggested());
    EXPECT_EQ(model->message(), message);
}

TEST_F(PermissionSetupTest, RequestScreenAllowedAtOnceOpensNoPageButSuggestsARestart) {
    // The fake grants access during the request itself, so the model must read the answer again
    // afterwards to report screen() as true.
    platform->screenGrantedOnRequest = true;
    auto settings = defaults();
    auto model = makeModel(*settings);
    model->requestScreen();
    EXPECT_TRUE(model->screen());
    EXPECT_TRUE(model->restartSuggested());
    EXPECT_FALSE(platform->called("open Privacy_ScreenCapture"));
    EXPECT_EQ(model->message(), QStringLiteral("La captura de pantalla y audio del sistema está disponible en esta "
                                               "sesión X11."));
}

// Third outcome of requestScreen(): access already given changes nothing, access given at once
// changes the message only, and access still missing opens the page. The last two both suggest a
// restart.
TEST_F(PermissionSetupTest, RequestScreenStillMissingOpensThePageWhereOneExists) {
    platform->settingsPagesExist = true;
    auto settings = defaults();
    auto model = makeModel(*settings);
    model->requestScreen();
    EXPECT_FALSE(model->screen());
    EXPECT_TRUE(platform->called("open Privacy_ScreenCapture"));
    EXPECT_TRUE(model->restartSuggested());
    EXPECT_EQ(model->message(),
              QStringLiteral("Activa Nimbrel Remote Tessam en la página de ajustes abierta y vuelve a abrir la app."));
}

TEST_F(PermissionSetupTest, WithoutASettingsPageTheRequestsSaySoInTheMessage) {
    auto settings = defaults();
    auto model = makeModel(*settings);
    // A refused microphone leads to the settings page instead of a prompt, and that path ends in a
    // message here. It is set after construction, so the model must have read the platform again
    // by then.
    platform->microphone = MicrophoneAuthorization::denied;

    model->requestScreen();
    EXPECT_EQ(model->message(), PermissionSetup::noSettingsPageMessage(QStringLiteral("Privacy_ScreenCapture")));
    model->requestMicrophone();
    EXPECT_EQ(model->message(), PermissionSetup::noSettingsPageMessage(QStringLiteral("Privacy_Microphone")));
    model->requestAccessibility();
    EXPECT_EQ(model->message(), PermissionSetup::noSettingsPageMessage(QStringLiteral("Privacy_Accessibility")));
    model->openPrivacy(QStringLiteral("Privacy_LocalNetwork"));
    EXPECT_EQ(model->message(), PermissionSetup::noSettingsPageMessage(QStringLiteral("Privacy_LocalNetwork")));

    // Each says something of its own, in Spanish, and none points at a settings app.
    QStringList seen;
    for (const char* anchor : {"Privacy_ScreenCapture", "Privacy_Microphone", "Privacy_Accessibility",
                               "Privacy_LocalNetwork", "Privacy_Other"}) {
        const QString text = PermissionSetup::noSettingsPageMessage(QString::fromLatin1(anchor));
        EXPECT_TRUE(text.startsWith(QStringLiteral("Este equipo no tiene"))) << anchor;
        // Five anchors must give five different texts, so two anchors sharing one fallback text
        // would fail here.
        EXPECT_FALSE(seen.contains(text)) << anchor;
        seen.append(text);
    }
}

TEST_F(PermissionSetupTest, AMicrophoneRefusedEarlierGoesToSettingsInsteadOfPrompting) {
    platform->microphone = MicrophoneAuthorization::denied;
    platform->settingsPagesExist = true;
    auto settings = defaults();
    auto model = makeModel(*settings);
    const QString message = model->message();
    model->requestMicrophone();
    EXPECT_FALSE(platform->called("requestMicrophoneAccess"));
    EXPECT_TRUE(platform->called("open Privacy_Microphone"));
    // Unlike the screen request, opening the microphone page leaves the message alone and suggests
    // no restart.
    EXPECT_EQ(model->message(), message);
    EXPECT_FALSE(model->restartSuggested());
}

TEST_F(PermissionSetupTest, AnUndecidedMicrophoneIsAskedAndReadAgainAfterTheAnswer) {
    auto settings = defaults();
    auto model = makeModel(*settings);
    model->requestMicrophone();
    ASSERT_TRUE(platform->called("requestMicrophoneAccess"));
    EXPECT_FALSE(platform->called("open Privacy_Microphone"));

    // The new status has to be in place before the answer arrives, because the model reads the
    // platform again in response to it.
    platform->microphone = MicrophoneAuthorization::authorized;
    QSignalSpy changed(model.get(), &PermissionSetup::microphoneChanged);
    platform->pendingMicrophoneAnswer();
    // wait() counts only signals emitted while it runs the event loop. The change must therefore
    // come through the loop, not from inside the callback on the line above.
    EXPECT_TRUE(changed.wait(1000));
    EXPECT_TRUE(model->microphone());
}

TEST_F(PermissionSetupTest, AnAnswerAfterTheModelWentAwayIsIgnored) {
    auto settings = defaults();
    auto model = makeModel(*settings);
    model->requestMicrophone();
    // A copy of the callback, to be called once the model is destroyed.
    auto answer = platform->pendingMicrophoneAnswer;
    model.reset();
    answer();
    // Runs whatever the answer may have queued. There is no expectation to check: the test passes
    // if nothing touches the destroyed model.
    QCoreApplication::processEvents();
}

TEST_F(PermissionSetupTest, RequestAccessibilityPromptsAndAlwaysOpensThePage) {
    // Trust has to be given here, since posting is asked only when trusted, and that query is the
    // mark of the final refresh checked below.
    platform->trusted = true;
    platform->mayPost = false;
    platform->settingsPagesExist = true;
    auto settings = defaults();
    auto model = makeModel(*settings);
    platform->calls.clear();
    model->requestAccessibility();
    EXPECT_TRUE(platform->called("promptForAccessibilityTrust"));
    EXPECT_TRUE(platform->called("open Privacy_Accessibility"));
    EXPECT_FALSE(model->accessibility());
    EXPECT_EQ(platform->calls.back(), "preflightPostEvent");  // refreshed at the end
}

TEST_F(PermissionSetupTest, ReadyFollowsTheThreePermissions) {
    auto settings = defaults();
    auto model = makeModel(*settings);
    QSignalSpy ready(model.get(), &PermissionSetup::readyChanged);
    platform->screenAllowed = true;
    platform->microphone = MicrophoneAuthorization::authorized;
    model->refresh();
    // Two of the three permissions are not enough, and no signal is sent while ready() stays
    // false.
    EXPECT_FALSE(model->ready());
    EXPECT_EQ(ready.count(), 0);
    // Accessibility needs both answers, so they change together. The second refresh() then brings
    // exactly one signal.
    platform->trusted = platform->mayPost = true;
    model->refresh();
    EXPECT_TRUE(model->ready());
    EXPECT_EQ(ready.count(), 1);
}

}  // namespace
}  // namespace tessam
