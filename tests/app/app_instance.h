#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>

#include "accessible_texts.h"
#include "screen_controls.h"
#include "support/child_process.h"

namespace tessam {

// One running copy of the application as the user of a computer of its own
// would have it: its own home folder, session bus with an unlocked Secret
// Service, machine ID (and so device ID) and, optionally, network namespace,
// on the X display and sound server of the test. Every process it starts ends
// with it; `error()` says what did not come up.
class AppInstance {
public:
    struct Options {
        std::string name;                    // "host", "guest": tells the instances apart
        std::string binary;                  // the application
        std::vector<std::string> prefix;     // runs the application through this, e.g. `ip netns exec NS`
        std::string machineId;               // 32 hex digits, shown to it as /etc/machine-id; empty: the host's
        bool firstRun = false;               // leaves the remembered flags of the setup guide unset
        std::map<std::string, std::string> environment;
    };

    explicit AppInstance(Options options) : options_(std::move(options)) {
        std::string pattern = "/tmp/tessam-" + options_.name + "-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            error_ = "no temporary folder";
            return;
        }
        directory_ = pattern;
        const std::string home = directory_ + "/home", runtime = directory_ + "/runtime";
        std::filesystem::create_directories(home + "/config/Nimbrel");
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        if (!options_.firstRun) {
            std::ofstream(home + "/config/Nimbrel/Nimbrel Remote Tessam.conf")
                << "[General]\ntessam.setup.v2.completed=true\ntessam.permissionsReviewed=true\n";
        }
        busAddress_ = "unix:path=" + directory_ + "/bus";
        std::map<std::string, std::string> session{{"HOME", home},
                                                    {"XDG_RUNTIME_DIR", runtime},
                                                    {"DBUS_SESSION_BUS_ADDRESS", busAddress_}};
        if (!startBus(session) || !startKeyring(session)) return;
        startApplication(session, home);
    }

    ~AppInstance() {
        app_.reset();
        keyring_.reset();
        bus_.reset();
        if (!directory_.empty()) std::filesystem::remove_all(directory_);
    }
    AppInstance(const AppInstance&) = delete;
    AppInstance& operator=(const AppInstance&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    pid_t pid() const { return app_ ? app_->pid() : -1; }
    bool running() const { return app_ && app_->running(); }
    std::string log() const { return app_ ? app_->output() : std::string(); }

    // The main window (of this process, by that title), once it is shown; 0 when it never came.
    unsigned long window(double seconds = 30) {
        if (window_) return window_;
        ScreenControls::waitUntil(
            [&] {
                std::istringstream ids(test::commandOutput("xdotool search --all --onlyvisible --pid " + std::to_string(pid()) +
                                                           " --name '^Nimbrel Remote Tessam$' 2>/dev/null"));
                ids >> window_;
                return window_ != 0 || !running();
            },
            seconds);
        return window_;
    }

    // What this instance shows, through its own accessibility bus.
    ScreenControls* controls(double seconds = 30) {
        if (controls_) return controls_.get();
        std::optional<QDBusConnection> bus;
        ScreenControls::waitUntil(
            [&] {
                bus = AccessibleTexts::connect(QString::fromStdString(busAddress_),
                                               QStringLiteral("tessam-a11y-") + QString::fromStdString(options_.name));
                return bus.has_value();
            },
            seconds);
        if (bus) controls_ = std::make_unique<ScreenControls>(*bus, pid());
        return controls_.get();
    }

    // Asks it to quit as the system would; its exit status.
    std::optional<int> quit(double seconds = 15) {
        if (!app_) return std::nullopt;
        app_->signal(SIGTERM);
        return app_->waitForExit(seconds);
    }

private:
    bool startBus(const std::map<std::string, std::string>& session) {
        // Without a display: the accessibility bus it starts must not announce
        // itself on the shared display, where the other copy would take it for
        // its own; each copy finds its own through its session bus.
        bus_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"env", "-u", "DISPLAY", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=" + busAddress_},
            session);
        if (!ScreenControls::waitUntil([&] { return std::filesystem::exists(directory_ + "/bus"); }, 10)) {
            error_ = "the session bus of " + options_.name + " did not start: " + bus_->output();
            return false;
        }
        return true;
    }

    bool startKeyring(const std::map<std::string, std::string>& session) {
        keyring_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
            session);
        keyring_->write("tessam-test");
        keyring_->closeInput();
        auto bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress_),
                                                 QStringLiteral("tessam-keyring-") + QString::fromStdString(options_.name));
        const bool up = ScreenControls::waitUntil(
            [&] { return bus.interface() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")); },
            15);
        QDBusConnection::disconnectFromBus(QStringLiteral("tessam-keyring-") + QString::fromStdString(options_.name));
        if (!up) error_ = "the keyring of " + options_.name + " did not start: " + keyring_->output();
        return up;
    }

    void startApplication(const std::map<std::string, std::string>& session, const std::string& home) {
        auto environment = session;
        environment["XDG_CONFIG_HOME"] = home + "/config";
        environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        // The sound server of the test, reached by its socket whatever the home folder.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
            environment["PULSE_SERVER"] = std::string("unix:") + runtime + "/pulse/native";
        }
        if (const char* testHome = std::getenv("HOME")) {
            environment["PULSE_COOKIE"] = std::string(testHome) + "/.config/pulse/cookie";
        }
        for (const auto& [name, value] : options_.environment) environment[name] = value;

        std::vector<std::string> argv = options_.prefix;
        if (!options_.machineId.empty()) {
            const std::string idFile = directory_ + "/machine-id";
            std::ofstream(idFile) << options_.machineId << "\n";
            // A mount namespace of its own, where its machine ID is another.
            for (const char* word : {"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/machine-id && exec \"$1\""}) {
                argv.push_back(word);
            }
            argv.push_back(idFile);
        }
        argv.push_back(options_.binary);
        app_ = std::make_unique<test::ChildProcess>(argv, environment);
        if (!app_->started()) error_ = "the application " + options_.name + " did not start";
    }

    Options options_;
    std::string error_;
    std::string directory_;
    std::string busAddress_;
    std::unique_ptr<test::ChildProcess> bus_;
    std::unique_ptr<test::ChildProcess> keyring_;
    std::unique_ptr<test::ChildProcess> app_;
    std::unique_ptr<ScreenControls> controls_;
    unsigned long window_ = 0;
};

}  // namespace tessam
