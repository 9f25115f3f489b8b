// The application's resident memory, with the renderer it picks by itself on
// the display it runs on (run it inside scripts/with-test-services, whose
// display is Xvfb):
//
// - BM_IdleMemory: the real binary with its main window shown and nothing
//   else, with a private HOME so no real settings or keyring items are
//   touched. Counters: resident, peak resident and anonymous resident MB
//   once the process has settled, and whether an OpenGL driver is mapped.
// - BM_SessionMemory: two copies in a 1080p session, as in the two-copy
//   end-to-end test (needs root for the network namespaces): the guest calls
//   the host, the host accepts and shares its 1920 × 1080 display while a
//   moving pattern covers it for ten seconds. Counters, each for the host and
//   the guest: resident MB settled before the first call (idle); the mean and
//   peak over those seconds; settled after the guest hangs up (after); the
//   mean over ten such seconds of a second call that the host records; and
//   settled after that call (after_recorded).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/process_facts.h"
#include "app/two_app_instances.h"
#include "support/child_process.h"
#include "support/pattern_screen.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;

void BM_IdleMemory(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display: run inside scripts/with-test-services");
        return;
    }
    char pattern[] = "/tmp/tessam-memory-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path home = pattern;
    // A later run: the setup guide stays closed, as for a user of the application.
    const auto config = home / "config" / "Nimbrel";
    std::filesystem::create_directories(config);
    std::ofstream(config / "Nimbrel Remote Tessam.conf")
        << "[General]\ntessam.setup.v2.completed=true\ntessam.permissionsReviewed=true\n";

    for (auto _ : state) {
        test::ChildProcess app({TESSAM_APP_BINARY}, {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / "config").string()}},
                               (home / "app.log").string());
        if (!app.started()) {
            state.SkipWithError("the application did not start");
            break;
        }
        // Settled: the resident size has not grown for a second.
        double last = 0;
        int steady = 0;
        for (int i = 0; i < 100 && steady < 10 && app.running(); ++i) {
            std::this_thread::sleep_for(100ms);
            const double now = ProcessFacts::statusKilobytes(app.pid(), "VmRSS").value_or(0);
            steady = now > last ? 0 : steady + 1;
            last = std::max(last, now);
        }
        const auto rss = ProcessFacts::statusKilobytes(app.pid(), "VmRSS");
        const auto peak = ProcessFacts::statusKilobytes(app.pid(), "VmHWM");
        const auto own = ProcessFacts::statusKilobytes(app.pid(), "RssAnon");
        if (!app.running() || !rss || !peak || !own) {
            state.SkipWithError("the application ended early");
            break;
        }
        state.counters["rss_mb"] = *rss / 1024;
        state.counters["peak_rss_mb"] = *peak / 1024;
        // Without the pages of shared libraries, which other processes share
        // (on a display without a GPU, Mesa's software GL alone maps ~65 MB).
        state.counters["anonymous_mb"] = *own / 1024;
        state.counters["gl_driver"] = ProcessFacts::mapsGlDriver(app.pid()) ? 1 : 0;
        kill(app.pid(), SIGTERM);
        app.waitForExit(15);
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kSecond);

// Mean and peak of one process's resident size over the samples taken.
struct Resident {
    double sum = 0, peak = 0;
    int samples = 0;
    void add(const AppInstance& instance) {
        const double now = residentMegabytes(instance);
        sum += now;
        peak = std::max(peak, now);
        ++samples;
    }
    double mean() const { return samples ? sum / samples : 0; }

    static double residentMegabytes(const AppInstance& instance) {
        return ProcessFacts::statusKilobytes(instance.pid(), "VmRSS").value_or(0) / 1024;
    }
};

// Both copies' resident MB once neither has moved by more than 1 MB for
// five seconds (at most forty): what an idle copy keeps. An ended call's
// parts stop on their threads, and what they freed is given back, within
// the first seconds.
std::pair<double, double> settled(const TwoAppInstances& apps) {
    std::pair<double, double> last{Resident::residentMegabytes(*apps.host), Resident::residentMegabytes(*apps.guest)};
    int steady = 0;
    for (int i = 0; i < 200 && steady < 25; ++i) {
        std::this_thread::sleep_for(200ms);
        const std::pair<double, double> now{Resident::residentMegabytes(*apps.host),
                                            Resident::residentMegabytes(*apps.guest)};
        const bool still = std::abs(now.first - last.first) < 1 && std::abs(now.second - last.second) < 1;
        steady = still ? steady + 1 : 0;
        if (!still) last = now;
    }
    return {Resident::residentMegabytes(*apps.host), Resident::residentMegabytes(*apps.guest)};
}

// The guest calls, the host accepts and the guest shows the host's screen.
std::string startSession(TwoAppInstances& apps) {
    std::string failure = apps.call();
    if (failure.empty() && !apps.waitIncoming()) failure = "no incoming call on the host";
    if (failure.empty()) failure = apps.accept();
    if (failure.empty()) {
        apps.drawPattern();
        if (!apps.waitPatternOnGuest("/tmp/tessam-session-memory.png")) failure = "the guest showed no picture";
    }
    return failure;
}

// The whole display moves for ten seconds; both copies are sampled.
std::pair<Resident, Resident> movingScreen(TwoAppInstances& apps) {
    test::PatternScreen screen(std::getenv("DISPLAY"));
    Resident host, guest;
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (int n = 1; std::chrono::steady_clock::now() < end; ++n) {
        screen.show(n);
        host.add(*apps.host);
        guest.add(*apps.guest);
        std::this_thread::sleep_for(40ms);
    }
    return {host, guest};
}

// Both calls of one run, each measurement a counter; what went wrong, or nothing.
std::string measureCalls(TwoAppInstances& apps, const std::string& recordings, benchmark::State& state) {
    std::string failure = apps.error();
    if (failure.empty()) failure = apps.waitIdle();
    if (!failure.empty()) return failure;
    const auto idle = settled(apps);
    state.counters["host_idle_mb"] = idle.first;
    state.counters["guest_idle_mb"] = idle.second;

    if (!(failure = startSession(apps)).empty()) return failure;
    const auto [host, guest] = movingScreen(apps);
    state.counters["host_rss_mb"] = host.mean();
    state.counters["host_peak_rss_mb"] = host.peak;
    state.counters["guest_rss_mb"] = guest.mean();
    state.counters["guest_peak_rss_mb"] = guest.peak;
    const bool glDriver = ProcessFacts::mapsGlDriver(apps.host->pid()) || ProcessFacts::mapsGlDriver(apps.guest->pid());
    state.counters["gl_driver"] = glDriver ? 1 : 0;
    if (!(failure = apps.hangUp()).empty()) return failure;
    const auto after = settled(apps);
    state.counters["host_after_mb"] = after.first;
    state.counters["guest_after_mb"] = after.second;

    // A second call, which the host records while the screen moves.
    if (!(failure = startSession(apps)).empty()) return failure;
    if (!(failure = apps.hostRecords(recordings)).empty()) return failure;
    const auto [recordingHost, recordingGuest] = movingScreen(apps);
    state.counters["host_recording_rss_mb"] = recordingHost.mean();
    state.counters["guest_recording_rss_mb"] = recordingGuest.mean();
    if (!(failure = apps.hostStopsRecording()).empty()) return failure;
    if (!(failure = apps.hangUp()).empty()) return failure;
    const auto afterRecorded = settled(apps);
    state.counters["host_after_recorded_mb"] = afterRecorded.first;
    state.counters["guest_after_recorded_mb"] = afterRecorded.second;
    return {};
}

void BM_SessionMemory(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display: run inside scripts/with-test-services");
        return;
    }
    qtApplication();
    char pattern[] = "/tmp/tessam-recordings-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string recordings = pattern;
    for (auto _ : state) {
        TwoAppInstances apps(TESSAM_APP_BINARY);
        const std::string failure = measureCalls(apps, recordings, state);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    std::filesystem::remove_all(recordings);
}
BENCHMARK(BM_SessionMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tessam
