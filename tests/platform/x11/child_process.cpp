/*
 * Starts a helper program with fork and exec, and watches, stops and reaps it through its pid. The
 * constructor builds arguments, environment and program path first, then the child only rewires
 * descriptors and executes. Afterwards pid_ is the shared state: running(), stop() and wait() each
 * set it to -1 once they have reaped the child, so a pid the system may reuse is not signalled
 * later.
 */
#include "platform/x11/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessam::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                           const std::string& logPath, int keepFd) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        // Overridden names are left out here, so no variable appears twice in the child's
        // environment.
        if (!environment.count(name)) envText.push_back(entry);
    }
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    // These arrays point into argv and envText, so envText must be complete by now: growing it
    // would move its strings.
    std::vector<char*> args, envs;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envText) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);
    const std::string log = logPath.empty() ? "/dev/null" : logPath;

    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are allowed in a threaded process.
    std::string program = argv.front();
    // execve does not search PATH, so a bare name is resolved here. For "/usr/bin:/bin" the loop
    // tries 0 to 8, then 9 to 13, and ends with from at 14.
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string directories = path ? path : "/usr/bin:/bin";
        size_t from = 0;
        while (from <= directories.size()) {
            const size_t to = std::min(directories.find(':', from), directories.size());
            const std::string candidate = directories.substr(from, to - from) + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0) {
                program = candidate;
                break;
            }
            from = to + 1;
        }
    }
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Dies with the test, even when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come; a changed parent
        // pid reveals that.
        if (getppid() != parent) _exit(127);
        // The copies made by dup2 lack the close-on-exec flag and survive execve. These three come
        // before descriptor 3 is replaced, since in or out may itself be 3.
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // dup2 of 3 onto itself would change nothing and keep close-on-exec set, so the flag is
        // cleared directly.
        if (keepFd == 3) {
            fcntl(3, F_SETFD, 0);
        } else if (keepFd >= 0) {
            dup2(keepFd, 3);
        }
        close_range(keepFd >= 0 ? 4 : 3, ~0u, 0);
        setpgid(0, 0);
        execve(program.c_str(), args.data(), envs.data());
        // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
        // from the test.
        _exit(127);
    }
    close(in);
    close(out);
}

ChildProcess::~ChildProcess() { stop(); }

// Seeing the exit also reaps the child and discards its status, so a later wait() gives -1.
bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // 100 tries 20 ms apart give the program about two seconds to end by itself.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Death by a signal gives 128 plus its number, so SIGKILL (9) gives 137. A time-out leaves the
// process running, and -1 also comes back when it was already reaped.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace tessam::test
