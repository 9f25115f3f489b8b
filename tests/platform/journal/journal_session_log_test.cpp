/*
 * Runs JournalSessionLog against a socket bound at journald's path and checks the fields it sends.
 * A forked child mounts, logs and receives, then hands the raw bytes up a pipe to the parent,
 * which splits them into fields. The child's exit codes 10 to 15 each name the step that failed.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/journal/journal_session_log.h"

namespace tessam {
namespace {

// Writes the session line in a child process whose /run is private, where a
// socket of the test stands in for journald, and returns the datagram it got.
std::string capturedEntry(const std::string& reason) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "";
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        // The child leaves through _exit throughout, so it does not run the exit handlers or flush
        // the output buffers it inherited from the test program.
        if (unshare(CLONE_NEWNS) != 0) _exit(10);
        // A new mount namespace can still pass mounts back to the old one. Without this step the
        // tmpfs below could cover the /run of the whole machine.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(11);
        if (mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0) _exit(12);
        mkdir("/run/systemd", 0755);
        mkdir("/run/systemd/journal", 0755);
        int socketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "/run/systemd/journal/socket");
        // Bound before anything is logged, so the datagram has somewhere to go. It waits in the
        // socket's queue, which lets one process send first and receive afterwards.
        if (bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(13);
        // Without a limit, a log line that never came would block recv for good, and the parent
        // with it.
        timeval timeout{5, 0};
        setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

        JournalSessionLog().sessionClosed(reason);

        char buffer[4096];
        auto n = recv(socketFd, buffer, sizeof buffer, 0);
        if (n <= 0) _exit(14);
        if (write(pipeFds[1], buffer, static_cast<std::size_t>(n)) != n) _exit(15);
        _exit(0);
    }
    // The parent must drop its own write end, or the read loop would never see the end of the
    // data.
    close(pipeFds[1]);
    std::string entry;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) entry.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return entry;
}

// Splits each line at its first '=', so "A=b=c" gives "b=c" under A. Lines without '=' are
// skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> fields(const std::string& entry) {
    std::map<std::string, std::string> result;
    std::size_t start = 0;
    while (start < entry.size()) {
        auto end = entry.find('\n', start);
        if (end == std::string::npos) end = entry.size();
        auto line = entry.substr(start, end - start);
        auto equals = line.find('=');
        if (equals != std::string::npos) result[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return result;
}

TEST(JournalSessionLog, WritesOneEntryWithIdentifierAndCategory) {
    if (geteuid() != 0) {
        // On CI a lack of root is a failure, so the test cannot drop out there unnoticed.
        if (std::getenv("CI")) FAIL() << "a private /run needs root";
        GTEST_SKIP() << "a private /run needs root";
    }
    // A reason holding printf directives must reach the log as written.
    auto entry = fields(capturedEntry("Llamada rechazada. %s %n"));
    EXPECT_EQ(entry["MESSAGE"], "Sesión cerrada: Llamada rechazada. %s %n");
    EXPECT_EQ(entry["SYSLOG_IDENTIFIER"], "tessam.nimbrel.remote.lan");
    EXPECT_EQ(entry["TESSAM_SUBSYSTEM"], "tessam.nimbrel.remote.lan");
    EXPECT_EQ(entry["TESSAM_CATEGORY"], "session");
    EXPECT_EQ(entry["PRIORITY"], "5");
}

}  // namespace
}  // namespace tessam
