/*
 * Runs a program as a child in a process group of its own, with a pipe to its input and its output
 * and errors gathered in memory or in a log file. The constructor prepares, forks and starts a
 * reader thread, which appends to outputText_ under mutex_ and wakes the waiting methods through
 * changed_. finished_ marks the end of the output, while the exit status is collected separately
 * by reap() and kept in status_. The destructor stops the child before it joins the reader.
 */
#include "support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessam::test {

namespace {

// Needed because execve() does not search PATH. A program that is not found is returned as given;
// the exec then fails and the child exits with 127.
std::string onPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    const std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= directories.size()) {
        // For "/usr/bin:/bin" the pieces are 0 to 8 and 9 to 13; from then becomes 14, past the
        // size of 13, and the loop ends.
        const std::size_t to = std::min(directories.find(':', from), directories.size());
        const std::string candidate = directories.substr(from, to - from) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return program;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                           const std::string& logPath, int keepFd) {
    if (argv.empty()) throw std::invalid_argument("no program to run");
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // Inherited entries that the caller overrides are dropped, so each such name appears once.
        if (!environment.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
    }
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> args, envs;
    // These pointers reach into argv and envText, which must not change from here until the exec.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envText) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);

    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are allowed in a threaded process.
    const std::string program = onPath(argv.front());
    int in[2], out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (logPath.empty()) {
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    } else {
        out[1] = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl() took effect, in which case no signal would come.
        if (getppid() != parent) _exit(127);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // dup2(3, 3) would leave the close-on-exec flag set, so it is cleared directly.
        if (keepFd == 3) {
            fcntl(3, F_SETFD, 0);
        } else if (keepFd >= 0) {
            dup2(keepFd, 3);
        }
        // Comes after the dup2() calls, since it closes the originals too.
        close_range(keepFd >= 0 ? 4 : 3, ~0u, 0);
        setpgid(0, 0);
        execve(program.c_str(), args.data(), envs.data());
        _exit(127);
    }
    setpgid(pid_, pid_);  // also from here, so that stop() never reaches the test's own group
    close(in[0]);
    // If the parent kept this end open, the reader would never see the end of the output.
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (output_ >= 0) {
        reader_ = std::thread([this] { readOutput(); });
    } else {
        // Output goes to the log file, so there is nothing to wait for here.
        finished_ = true;
    }
}

ChildProcess::~ChildProcess() {
    stop();
    closeInput();
    // Joined before output_ is closed, because the thread reads from it.
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) close(output_);
}

bool ChildProcess::reap(int options) {
    // Once the status is known, waitpid() is not called again: the system may have reused the pid.
    if (pid_ <= 0 || status_) return status_.has_value();
    int status = 0;
    if (waitpid(pid_, &status, options) != pid_) return false;
    // Death by a signal follows the shell's convention: SIGKILL, 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool ChildProcess::running() { return pid_ > 0 && !reap(WNOHANG); }

bool ChildProcess::write(const std::string& bytes) {
    return input_ >= 0 && ::write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void ChildProcess::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mutex_);
    return outputText_;
}

// Returns the first complete line with the prefix, or nothing at the timeout or the end of the
// output.
std::optional<std::string> ChildProcess::waitForLine(const std::string& prefix, double seconds) const {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        found = lineStarting(prefix);
        return found.has_value() || finished_;
    });
    if (!found) found = lineStarting(prefix);
    return found;
}

bool ChildProcess::waitForText(const std::string& text, double seconds) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                      [&] { return outputText_.find(text) != std::string::npos || finished_; });
    return outputText_.find(text) != std::string::npos;
}

std::string ChildProcess::finalOutput(double seconds) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return finished_; });
    return outputText_;
}

std::optional<int> ChildProcess::waitForExit(double seconds) {
    if (pid_ <= 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void ChildProcess::signal(int number) {
    // running() reaps a child that has ended, so the signal cannot reach a stranger with a reused
    // pid.
    if (running()) kill(pid_, number);
}

void ChildProcess::stop() {
    if (!running()) return;
    // A negative pid addresses the whole group, including processes the child started.
    kill(-pid_, SIGTERM);
    if (!waitForExit(2)) {
        kill(-pid_, SIGKILL);
        reap(0);
    }
}

std::string commandOutput(const std::string& command) {
    return ChildProcess({"sh", "-c", command}).finalOutput();
}

// The caller holds mutex_. A last line without its newline is not matched yet, as more of it may
// follow.
std::optional<std::string> ChildProcess::lineStarting(const std::string& prefix) const {
    std::size_t start = 0;
    while (start < outputText_.size()) {
        const auto end = outputText_.find('\n', start);
        if (end == std::string::npos) break;
        if (outputText_.compare(start, prefix.size(), prefix) == 0) return outputText_.substr(start, end - start);
        start = end + 1;
    }
    return std::nullopt;
}

void ChildProcess::readOutput() {
    char buffer[4096];
    while (true) {
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the output; other errors end the reading as well.
        if (n <= 0) break;
        {
            std::lock_guard lock(mutex_);
            outputText_.append(buffer, static_cast<std::size_t>(n));
        }
        changed_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a waiter cannot miss it between its check and its sleep.
        finished_ = true;
    }
    changed_.notify_all();
}

}  // namespace tessam::test
