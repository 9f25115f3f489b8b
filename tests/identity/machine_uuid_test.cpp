/*
 * Checks that MachineUuid::read depends on the content of /etc/machine-id and yields nothing when
 * that content is malformed. The one test plays two parts: the parent writes a candidate ID file
 * and starts the test program again under unshare with that file mounted over the real one, and
 * the child, told apart by an environment variable, writes what it read to a report file. The
 * parent then compares the reports. Mounting needs root, so other runs skip the test, or fail it
 * in CI.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "identity/device_identity.h"
#include "identity/machine_uuid.h"
#include "wire/wire_error.h"

extern char** environ;

namespace tessam {
namespace {

// The child half: runs with another /etc/machine-id bound over the real one.
// TESSAM_MACHINE_ID_REPORT names a file for the UUID read, or "none".
void reportFromChild(const char* reportPath) {
    const auto uuid = MachineUuid::read();
    std::ofstream(reportPath) << (uuid ? *uuid : std::string("none"));
    // A failed expectation in here makes the child exit nonzero, which the parent sees as "child
    // failed" instead of "none".
    if (!uuid) {
        try {
            DeviceIdentity::hardwareSeed();
            ADD_FAILURE() << "a seed without a machine ID";
        } catch (const WireError& error) {
            EXPECT_EQ(error, WireError::invalidInvitation);
        }
    }
}

bool inCI() { return std::getenv("CI") && std::string(std::getenv("CI")) == "true"; }

// Runs this test again in a private mount namespace whose /etc/machine-id holds `content`.
std::string uuidWithMachineId(const std::string& content, const std::filesystem::path& dir, int index) {
    const auto idFile = dir / ("machine-id-" + std::to_string(index));
    const auto report = dir / ("report-" + std::to_string(index));
    std::ofstream(idFile) << content;
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back("TESSAM_MACHINE_ID_REPORT=" + report.string());
    std::vector<char*> envp;
    // These pointers lead into the strings of `environment`, so nothing may be added to it from
    // here on.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Resolved here because inside the shell /proc/self/exe would name the shell itself.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The second "sh" becomes $0, the ID file $1 and this program $2, so no path is parsed as
    // shell text. exec leaves the test's own exit status for waitpid, and a failed mount also ends
    // nonzero.
    std::vector<std::string> args = {"unshare",
                                     "-m",
                                     "sh",
                                     "-c",
                                     "mount --bind \"$1\" /etc/machine-id && exec \"$2\" "
                                     "--gtest_filter=MachineUuid.FollowsTheMachineIdAndNeverInventsOne",
                                     "sh",
                                     idFile.string(),
                                     self};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "unshare", nullptr, nullptr, argv.data(), envp.data()) != 0) return "spawn failed";
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    std::string uuid;
    std::ifstream(report) >> uuid;
    return uuid;
}

TEST(MachineUuid, FollowsTheMachineIdAndNeverInventsOne) {
    // Must come first: otherwise the child would spawn children of its own.
    if (const char* report = std::getenv("TESSAM_MACHINE_ID_REPORT")) {
        reportFromChild(report);
        return;
    }
    if (geteuid() != 0 || !std::filesystem::exists("/etc/machine-id")) {
        if (inCI()) FAIL() << "needs root and /etc/machine-id";
        GTEST_SKIP() << "needs root and /etc/machine-id";
    }
    const auto dir = std::filesystem::temp_directory_path() / ("tessam-machine-id-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    const std::string a = uuidWithMachineId("0123456789abcdef0123456789abcdef\n", dir, 0);
    const std::string again = uuidWithMachineId("0123456789abcdef0123456789abcdef\n", dir, 1);
    const std::string b = uuidWithMachineId("fedcba9876543210fedcba9876543210\n", dir, 2);
    // 32 hex digits and 4 hyphens.
    EXPECT_EQ(a.size(), 36u) << a;
    EXPECT_EQ(a, again);
    EXPECT_NE(a, b);
    EXPECT_EQ(b.size(), 36u) << b;

    int index = 3;
    // Among these are three characters, a plain word, 31 digits, and 32 characters ending in a
    // non-hex "g".
    for (const std::string bad : {"", "abc\n", "uninitialized\n", "0123456789abcdef0123456789abcde\n",
                                  "0123456789abcdef0123456789abcdeg\n"}) {
        EXPECT_EQ(uuidWithMachineId(bad, dir, index++), "none") << "machine-id: " << bad;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessam
