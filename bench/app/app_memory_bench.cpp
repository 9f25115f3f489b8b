// The application's resident memory while it sits idle with its main window
// shown: the real binary under the default X display (run it inside
// scripts/with-test-services), with a private HOME so no real settings or
// keyring items are touched. Counters: resident, peak resident and
// anonymous resident MB once the process has settled.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;

// A field of /proc/<pid>/status in kB (VmRSS, VmHWM), or none.
std::optional<double> statusKilobytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        return std::stod(line.substr(field.size() + 1));
    }
    return std::nullopt;
}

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
            const double now = statusKilobytes(app.pid(), "VmRSS").value_or(0);
            steady = now > last ? 0 : steady + 1;
            last = std::max(last, now);
        }
        const auto rss = statusKilobytes(app.pid(), "VmRSS");
        const auto peak = statusKilobytes(app.pid(), "VmHWM");
        const auto own = statusKilobytes(app.pid(), "RssAnon");
        if (!app.running() || !rss || !peak || !own) {
            state.SkipWithError("the application ended early");
            break;
        }
        state.counters["rss_mb"] = *rss / 1024;
        state.counters["peak_rss_mb"] = *peak / 1024;
        // Without the pages of shared libraries, which other processes share
        // (on a display without a GPU, Mesa's software GL alone maps ~65 MB).
        state.counters["anonymous_mb"] = *own / 1024;
        kill(app.pid(), SIGTERM);
        app.waitForExit(15);
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tessam
