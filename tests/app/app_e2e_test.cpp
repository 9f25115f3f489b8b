/*
 * Runs the built application as a child process on a test X display and judges it from outside: by
 * its accessible texts, window geometry, mapped libraries, settings file and exit status. The
 * fixture gives each test an empty home, and start launches the program and waits for its window.
 * A test may launch several times, and then only what was saved in that home passes from one run
 * to the next. Waiting is done by polling against deadlines, because the window, the accessibility
 * tree and the settings change in another process.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "accessible_texts.h"
#include "identity/device_identity.h"
#include "private_display.h"
#include "process_facts.h"
#include "screen_controls.h"
#include "support/child_process.h"
#include "support/qt_application.h"
#include "support/service_gate.h"
#include "x11_test_display.h"

namespace tessam {
namespace {

// The sentences the side panel shows about receiving calls once reception settled.
bool isSettledAvailability(const QString& text) {
    // Failure sentences count as settled too, so the test does not depend on the machine's
    // network. The last case matches only the ending, which leaves the reason before it free.
    return text == QStringLiteral("Disponible para recibir llamadas") ||
           text == QStringLiteral("Disponible por Internet · esperando llamada") ||
           text == QStringLiteral("Sin red local para recibir llamadas.") ||
           text.endsWith(QStringLiteral(" Pulsa Reintentar recepción."));
}

// Computed in the test process from the same machine's hardware seed. When that throws, the
// placeholder text becomes the expected one, so a machine without a usable seed can still run the
// test.
std::string expectedDeviceID() {
    try {
        return DeviceIdentity{DeviceIdentity::hardwareSeed(), {}}.displayID();
    } catch (...) {
        return "ID no disponible";
    }
}

class AppEndToEnd : public ::testing::Test {
protected:
    // The home and the display connection are members, built before this runs; here they are only
    // checked. A failed assertion in SetUp makes googletest skip the test body.
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        TESSAM_REQUIRE_SERVICE("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(PrivateDisplay::ready()) << "Xvfb or openbox did not start";
        qtApplication();
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(display.connected());
        std::filesystem::create_directories(TESSAM_ARTIFACT_DIR);
    }

    // Starts the application; `firstRun` leaves the remembered flags unset.
    void start(bool firstRun = false, const std::map<std::string, std::string>& environment = {}) {
        const QString config = home.filePath(QStringLiteral("config"));
        if (!firstRun) {
            // The path lies under the XDG_CONFIG_HOME given to the child below, so the flags land
            // in the file the tests later read the application's own settings from.
            QSettings defaults(config + QStringLiteral("/Nimbrel/Nimbrel Remote Tessam.conf"), QSettings::IniFormat);
            defaults.setValue(QStringLiteral("tessam.setup.v2.completed"), true);
            defaults.setValue(QStringLiteral("tessam.permissionsReviewed"), true);
            // QSettings may delay its writes; the flags must be on disk before the process starts.
            defaults.sync();
        }
        // The home and config paths keep the run away from the real user's settings. The last
        // variable makes Qt publish its accessible objects even when no screen reader is active.
        std::map<std::string, std::string> variables{{"HOME", home.path().toStdString()},
                                                     {"XDG_CONFIG_HOME", config.toStdString()},
                                                     {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
        // insert keeps keys that already exist, so a test can add variables but cannot replace the
        // three above.
        variables.insert(environment.begin(), environment.end());
        // Replaces the ChildProcess of an earlier launch while home stays as it is, which is what
        // lets one test check what survives a restart.
        app.emplace(std::vector<std::string>{TESSAM_APP_BINARY}, variables);
        ASSERT_TRUE(app->started());
        window = waitForWindow();
        ASSERT_NE(window, 0u) << "no main window appeared; log:\n" << log();
    }

    // The application's main window, found by its process and title.
    xcb_window_t waitForWindow() {
        // Gives up after 20 seconds, or at once when the process has ended; both return 0, and
        // start then prints the log.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && app->running()) {
            // --all demands that the process ID and the title both match; by default xdotool
            // accepts either. The anchored pattern leaves out windows that merely contain the
            // title. No match prints nothing, so reading the number fails and the loop tries
            // again.
            std::istringstream ids(test::commandOutput("xdotool search --all --onlyvisible --pid " + std::to_string(app->pid()) +
                                                 " --name '^Nimbrel Remote Tessam$' 2>/dev/null"));
            unsigned long id = 0;
            if (ids >> id) return static_cast<xcb_window_t>(id);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }

    std::string log() const { return app ? app->output() : std::string(); }

    void screenshot(const std::string& name) {
        // Captures the whole root window, not just the application's. A file of 1000 bytes or less
        // counts as a failed capture.
        const std::string path = std::string(TESSAM_ARTIFACT_DIR) + "/" + name;
        ASSERT_EQ(std::system(("import -window root '" + path + "'").c_str()), 0);
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }

    // The application ended, with status 0, after `cause`.
    void expectCleanExit(const char* cause) {
        // An empty status means the process was still running after 15 seconds, which is reported
        // apart from an exit with the wrong code.
        const auto status = app->waitForExit(15);
        ASSERT_TRUE(status) << cause << " did not end the application; log:\n" << log();
        EXPECT_EQ(*status, 0) << log();
    }

    void pressQuitKeys() {
        const std::string id = std::to_string(window);
        // --sync waits until the window is active, so the keys do not go out too early. The
        // semicolon sends them even if activation fails, and the result is ignored because the
        // caller checks the exit itself.
        std::system(("xdotool windowactivate --sync " + id + " >/dev/null 2>&1; xdotool key --clearmodifiers ctrl+q")
                        .c_str());
    }

    // Members are destroyed in reverse order, so app goes before the display and the home
    // directory it uses.
    QTemporaryDir home;
    X11TestDisplay display;
    std::optional<test::ChildProcess> app;
    xcb_window_t window = 0;
};

TEST_F(AppEndToEnd, TheWindowShowsTheDeviceIdAndWhetherCallsCanBeReceived) {
    start();
    auto bus = AccessibleTexts::connect();
    ASSERT_TRUE(bus) << "no accessibility bus";

    const QString deviceID = QString::fromStdString(expectedDeviceID());
    std::set<QString> names;
    QString availability;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The process joins the bus and settles its reception some time after the window appears, so
    // the tree is read again every 200 ms. The ID and the availability sentence must turn up in
    // the same reading to end the wait early.
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto service = AccessibleTexts::serviceOf(*bus, static_cast<uint>(app->pid()))) {
            names = AccessibleTexts::names(*bus, *service);
            // Cleared each round so that a sentence from an earlier reading cannot be paired with
            // newer names.
            availability.clear();
            for (const auto& name : names) {
                if (isSettledAvailability(name)) availability = name;
            }
            if (names.count(deviceID) && !availability.isEmpty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::string shown;
    // Lists the last reading, so a failure message tells what was on the window instead.
    for (const auto& name : names) shown += "\n  " + name.toStdString();
    EXPECT_TRUE(names.count(deviceID)) << "device ID " << deviceID.toStdString() << " not shown; shown:" << shown;
    EXPECT_FALSE(availability.isEmpty()) << "no availability sentence shown; shown:" << shown;
    EXPECT_TRUE(names.count(QStringLiteral("MI ID")));
    EXPECT_TRUE(names.count(QStringLiteral("Pantalla completa")));
    screenshot("app-main-window.png");

    pressQuitKeys();
    // The keys may have gone to another window; a repeat is harmless.
    if (!app->waitForExit(15)) pressQuitKeys();
    expectCleanExit("Ctrl+Q");
}

TEST_F(AppEndToEnd, TheWindowManagerCannotMakeTheWindowSmallerThanItsMinimum) {
    start();
    auto resizeTo = [&](uint32_t width, uint32_t height, int expectedWidth, int expectedHeight) {
        display.requestSize(window, width, height);
        std::optional<X11TestDisplay::Geometry> geometry;
        // The window manager applies the request later, so the size is polled for up to 50 × 50
        // ms, about 2.5 seconds. The last size read is then compared, and a failure shows where
        // the window stopped.
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            geometry = display.geometry(window);
            if (geometry && geometry->width == expectedWidth && geometry->height == expectedHeight) break;
        }
        ASSERT_TRUE(geometry);
        EXPECT_EQ(geometry->width, expectedWidth);
        EXPECT_EQ(geometry->height, expectedHeight);
    };
    resizeTo(1000, 700, 1000, 700);  // a size above the minimum is taken as asked
    // Both sides are below the minimum, so 950 × 620 is expected. Starting from 1000 × 700 means
    // the window really has to shrink and stop there.
    resizeTo(400, 300, 950, 620);
    app->signal(SIGTERM);
    expectCleanExit("SIGTERM");
}

// Does not use the fixture, since it needs neither a display nor a session bus.
TEST(AppWithoutDisplay, SaysThatItNeedsAnX11SessionAndFails) {
    // Covers an empty DISPLAY and one that names a server which is not expected to exist.
    for (const char* display : {"", ":7391"}) {
        // env -u removes the variables that could lead Qt to Wayland or another platform, where
        // the program might start after all.
        test::ChildProcess app({"env", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", TESSAM_APP_BINARY},
                               {{"DISPLAY", display}});
        const auto status = app.waitForExit(30);
        ASSERT_TRUE(status) << display;
        EXPECT_EQ(*status, 1) << display;
        // The whole output is compared, so even one extra log line fails the test.
        EXPECT_EQ(app.finalOutput(),
                  "Nimbrel Remote Tessam necesita una sesión X11 y no puede abrir ninguna pantalla X "
                  "(revisa la variable DISPLAY).\n")
            << display;
    }
}

// Closing must end the process too: a window that disappears while the program keeps running fails
// after 15 seconds.
TEST_F(AppEndToEnd, ClosingTheWindowEndsTheApplicationThroughTheQuitHook) {
    start();
    display.requestClose(window);
    expectCleanExit("closing the window");
}

// By default SIGTERM kills a process outright; the status 0 demanded here stands for an orderly
// exit.
TEST_F(AppEndToEnd, SigtermEndsTheApplicationCleanly) {
    start();
    app->signal(SIGTERM);
    expectCleanExit("SIGTERM");
}

TEST_F(AppEndToEnd, QuittingDuringTheFirstRunDoesNotMarkTheGuideFinished) {
    start(/*firstRun=*/true);
    screenshot("app-first-run.png");
    app->signal(SIGTERM);
    expectCleanExit("SIGTERM");
    // Read only after the process has ended, so anything saved during shutdown is seen as well. A
    // missing file or key reads as false.
    QSettings written(home.filePath(QStringLiteral("config/Nimbrel/Nimbrel Remote Tessam.conf")), QSettings::IniFormat);
    // Nothing finished the guide, so it opens again next time.
    EXPECT_FALSE(written.value(QStringLiteral("tessam.setup.v2.completed"), false).toBool());
}

// Launches twice on the same display: first with the choice of drawing left to the application,
// where no GL driver may be mapped, then with OpenGL requested, where one must be.
TEST_F(AppEndToEnd, OnADisplayWithoutDirectRenderingTheWindowIsDrawnWithoutAGlDriverUnlessTheUserChoosesOne) {
    auto bus = AccessibleTexts::connect();
    ASSERT_TRUE(bus) << "no accessibility bus";
    // The test display is Xvfb, which offers no direct rendering.
    start(false, {{"QT_QUICK_BACKEND", ""}, {"QSG_RHI_BACKEND", ""}, {"LIBGL_ALWAYS_SOFTWARE", ""}});
    ScreenControls drawn(*bus, app->pid());
    // A driver is mapped when drawing starts, so checking before the window shows its text could
    // pass without proving anything.
    ASSERT_TRUE(drawn.waitShown(QStringLiteral("Pantalla completa"))) << "shown:" << drawn.texts();
    EXPECT_FALSE(ProcessFacts::mapsGlDriver(app->pid()));
    screenshot("app-software-drawing.png");
    app->signal(SIGTERM);
    expectCleanExit("SIGTERM");

    // Also a check on the check: a driver found here shows that mapsGlDriver can detect one on
    // this machine, which gives the earlier negative result its meaning.
    start(false, {{"QT_QUICK_BACKEND", "opengl"}});
    ScreenControls chosen(*bus, app->pid());
    ASSERT_TRUE(chosen.waitShown(QStringLiteral("Pantalla completa"))) << "shown:" << chosen.texts();
    EXPECT_TRUE(ProcessFacts::mapsGlDriver(app->pid()));
    app->signal(SIGTERM);
    expectCleanExit("SIGTERM");
}

TEST_F(AppEndToEnd, AnIdleWindowLeavesTheCodecLibrariesUnloaded) {
    auto bus = AccessibleTexts::connect();
    ASSERT_TRUE(bus) << "no accessibility bus";
    start();
    ScreenControls shown(*bus, app->pid());
    // Waits until the window has its content, so libraries loaded during startup would already be
    // mapped when they are looked for.
    ASSERT_TRUE(shown.waitShown(QStringLiteral("Pantalla completa"))) << "shown:" << shown.texts();
    // They and the dozens of libraries they bring are opened with the first session that needs them.
    EXPECT_FALSE(ProcessFacts::mapsAny(app->pid(), {"libavcodec", "libavformat", "libswscale", "libswresample"}));
    app->signal(SIGTERM);
    expectCleanExit("SIGTERM");
}

// Three launches share one home and never preset the flags, so the guide's appearance depends on
// what the earlier runs saved.
TEST_F(AppEndToEnd, TheFirstRunGuideIsLeftWithEscapeOrItsButtonsAndStaysClosedOnceFinished) {
    auto bus = AccessibleTexts::connect();
    ASSERT_TRUE(bus) << "no accessibility bus";
    const QSettings written(home.filePath(QStringLiteral("config/Nimbrel/Nimbrel Remote Tessam.conf")),
                            QSettings::IniFormat);
    auto completed = [&] {
        // Opens a new QSettings on each call to pick up what the application has written since the
        // last one; the outer object only supplies the file name.
        QSettings now(written.fileName(), QSettings::IniFormat);
        return now.value(QStringLiteral("tessam.setup.v2.completed"), false).toBool();
    };

    // First launch: the guide covers the window; Escape puts it away for this run only.
    start(/*firstRun=*/true);
    // Each launch has its own process ID, so it needs its own ScreenControls; the bus connection
    // is shared.
    ScreenControls first(*bus, app->pid());
    ASSERT_TRUE(first.waitShown(QStringLiteral("Bienvenido a Nimbrel"))) << "no guide; shown:" << first.texts();
    EXPECT_TRUE(first.shown(QStringLiteral("1 de 5")));
    screenshot("app-setup-guide-welcome.png");
    ASSERT_TRUE(first.key("Escape", window));
    EXPECT_TRUE(first.waitGone(QStringLiteral("Bienvenido a Nimbrel"))) << "Escape left the guide open";
    app->signal(SIGTERM);
    expectCleanExit("SIGTERM");
    // Asked after the exit, so this covers both Escape and the shutdown: neither may mark the
    // guide as finished.
    EXPECT_FALSE(completed());

    // Second launch: it is back, and its own buttons walk it to the end and finish it.
    start(/*firstRun=*/true);
    ScreenControls second(*bus, app->pid());
    ASSERT_TRUE(second.waitShown(QStringLiteral("Bienvenido a Nimbrel"))) << "shown:" << second.texts();
    const QString counters[] = {QStringLiteral("2 de 5"), QStringLiteral("3 de 5"), QStringLiteral("4 de 5"),
                                QStringLiteral("5 de 5")};
    // Four clicks lead from page 1 to page 5. Waiting for each counter keeps the next click from
    // landing on a page that has not changed yet.
    for (const auto& counter : counters) {
        ASSERT_TRUE(second.click(QStringLiteral("Continuar")));
        ASSERT_TRUE(second.waitShown(counter)) << counter.toStdString() << " not reached; shown:" << second.texts();
    }
    // Goes from page 5 back to 4 and forward again, so returning is tested without losing the way
    // to the summary.
    ASSERT_TRUE(second.click(QStringLiteral("Atrás")));
    ASSERT_TRUE(second.waitShown(QStringLiteral("4 de 5")));
    ASSERT_TRUE(second.click(QStringLiteral("Continuar")));
    ASSERT_TRUE(second.waitShown(QStringLiteral("Listo para conectar")));
    screenshot("app-setup-guide-summary.png");
    // Which of the two names the last button has depends on this machine's permissions.
    const QString last = second.shown(QStringLiteral("Empezar")) ? QStringLiteral("Empezar")
                                                                  : QStringLiteral("Continuar con permisos pendientes");
    ASSERT_TRUE(second.click(last)) << "no last button; shown:" << second.texts();
    EXPECT_TRUE(second.waitGone(QStringLiteral("Listo para conectar")));
    // The flag may reach the disk a moment after the guide closes, hence up to 5 seconds of
    // polling. Asking before SIGTERM shows that the button saves it, not the shutdown.
    EXPECT_TRUE(ScreenControls::waitUntil(completed, 5));
    screenshot("app-setup-guide-finished.png");
    app->signal(SIGTERM);
    expectCleanExit("SIGTERM");

    // Third launch: the window comes up without the guide.
    start(/*firstRun=*/true);
    ScreenControls third(*bus, app->pid());
    // The main window's texts are awaited first, because the guide would also seem absent while
    // nothing had been drawn yet.
    ASSERT_TRUE(third.waitShown(QStringLiteral("MI ID"))) << "shown:" << third.texts();
    ASSERT_TRUE(third.waitShown(QStringLiteral("Pantalla completa")));
    EXPECT_FALSE(third.shown(QStringLiteral("Bienvenido a Nimbrel")));
    EXPECT_FALSE(third.shown(QStringLiteral("NIMBREL REMOTE TESSAM")));
    app->signal(SIGTERM);
    expectCleanExit("SIGTERM");
}

}  // namespace
}  // namespace tessam
