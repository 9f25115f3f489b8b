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
//   moving pattern covers it for ten seconds. Counters: the mean and peak
//   resident MB of the host and of the guest over those seconds.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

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
        const double now = ProcessFacts::statusKilobytes(instance.pid(), "VmRSS").value_or(0) / 1024;
        sum += now;
        peak = std::max(peak, now);
        ++samples;
    }
    double mean() const { return samples ? sum / samples : 0; }
};

void BM_SessionMemory(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display: run inside scripts/with-test-services");
        return;
    }
    qtApplication();
    for (auto _ : state) {
        TwoAppInstances apps(TESSAM_APP_BINARY);
        std::string failure = apps.error();
        if (failure.empty()) failure = apps.waitIdle();
        if (failure.empty()) failure = apps.call();
        if (failure.empty() && !apps.waitIncoming()) failure = "no incoming call on the host";
        if (failure.empty()) failure = apps.accept();
        if (failure.empty()) {
            apps.drawPattern();
            if (!apps.waitPatternOnGuest("/tmp/tessam-session-memory.png")) failure = "the guest showed no picture";
        }
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        // The whole display moves for ten seconds.
        test::PatternScreen screen(std::getenv("DISPLAY"));
        Resident host, guest;
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (int n = 1; std::chrono::steady_clock::now() < end; ++n) {
            screen.show(n);
            host.add(*apps.host);
            guest.add(*apps.guest);
            std::this_thread::sleep_for(40ms);
        }
        state.counters["host_rss_mb"] = host.mean();
        state.counters["host_peak_rss_mb"] = host.peak;
        state.counters["guest_rss_mb"] = guest.mean();
        state.counters["guest_peak_rss_mb"] = guest.peak;
        const bool glDriver = ProcessFacts::mapsGlDriver(apps.host->pid()) || ProcessFacts::mapsGlDriver(apps.guest->pid());
        state.counters["gl_driver"] = glDriver ? 1 : 0;
    }
}
BENCHMARK(BM_SessionMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tessam
