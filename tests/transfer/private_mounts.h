#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tessam::test {

// One disabled test of this program, run again in a mount namespace of its
// own, where it may mount a small file system that fills up.
struct PrivateMountRun {
    bool available = false;  // false: this system gives no private mount namespace
    std::optional<int> status;
    std::string output;

    bool passed() const { return status == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos; }
};

inline PrivateMountRun runInPrivateMounts(const std::string& disabledTest) {
    std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private"};
    if (::geteuid() != 0) argv.push_back("--map-root-user");
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {};
    argv.insert(argv.end(), {self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + disabledTest});
    ChildProcess child(argv);
    PrivateMountRun run;
    if (!child.started()) return run;
    run.status = child.waitForExit(120);
    run.output = child.finalOutput();
    run.available = run.output.find("unshare failed") == std::string::npos && run.output.find("unshare: ") != 0;
    return run;
}

// A file system of one megabyte over `folder`; "" when mounted, else why not.
inline std::string mountTinyFileSystem(const std::string& folder) {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0) return {};
    return std::strerror(errno);
}

}  // namespace tessam::test
