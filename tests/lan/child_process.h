/*
 * Starts a program in its own process group with pipes on its standard streams, and lets a test
 * feed it, wait for what it prints and learn how it ended. A reader thread appends output to a
 * shared text and wakes the waiting calls, which search that text under one mutex. The end of the
 * output wakes them too, so a program that dies early does not cost the full wait. Exit is polled
 * separately, and the first status collected is kept for later calls.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tessam::test {

// A program the test runs: its standard input is a pipe the test writes to,
// its standard output (and error, merged) is collected. The destructor ends it.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnvironment = {}) {
        int in[2], out[2];
        // Close-on-exec keeps the pipes' original descriptors out of the child; the copies made by
        // dup2 below stay open there. Otherwise the child would hold a write end of its own input
        // and never see it end.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group, ended as a whole
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        for (auto& e : extraEnvironment) environment.push_back(e);
        // Pointers are taken only once the vector is complete, since growing it can move the
        // strings they point into.
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        // A failed spawn leaves the pid unspecified, so it is reset to -1, which started(),
        // waitForExit() and terminate() test.
        if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (pid_ > 0) reader_ = std::thread([this] { readOutput(); });
    }

    ~ChildProcess() {
        terminate();
        if (input_ >= 0) ::close(input_);
        // The join comes before closing output_, which the reader thread is still reading from.
        if (reader_.joinable()) reader_.join();
        if (output_ >= 0) ::close(output_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    bool write(const std::string& bytes) {
        return input_ >= 0 && ::write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        // Forgetting the number keeps the destructor from closing a descriptor that may since have
        // been reused.
        input_ = -1;
    }

    std::string output() const {
        std::lock_guard lock(mutex_);
        return output_text_;
    }
    // A line of output that begins with the prefix, once it is there.
    std::optional<std::string> waitForLine(const std::string& prefix, double seconds = 15) const {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            found = lineStarting(prefix);
            return found.has_value() || finished_;
        });
        if (!found) found = lineStarting(prefix);
        return found;
    }
    bool waitForText(const std::string& text, double seconds = 15) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            // The end of output also satisfies the wait, so the text is searched again to tell a
            // match from a program that finished without it. Unlike waitForLine, this matches
            // inside an unfinished line.
            return output_text_.find(text) != std::string::npos || finished_;
        }) && output_text_.find(text) != std::string::npos;
    }
    // The exit status, or none if it is still running after the wait.
    std::optional<int> waitForExit(double seconds = 15) {
        if (pid_ <= 0) return std::nullopt;
        // A child can be reaped only once, so later calls answer from the stored status.
        if (status_) return status_;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // Death by signal is reported as a shell does: SIGKILL, 9, gives 137.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void terminate() {
        // Once the child is reaped its pid may belong to another process, so nothing is signalled.
        if (pid_ <= 0 || status_) return;
        ::kill(-pid_, SIGTERM);
        if (!waitForExit(3)) {
            ::kill(-pid_, SIGKILL);
            waitForExit(3);
        }
    }

private:
    std::optional<std::string> lineStarting(const std::string& prefix) const {
        std::size_t start = 0;
        while (start < output_text_.size()) {
            auto end = output_text_.find('\n', start);
            // A line still without its newline is not returned, as the rest may come in a later
            // read. With "a\nport 7\n" and prefix "port", the first pass moves start to 2 and the
            // second returns "port 7".
            if (end == std::string::npos) break;
            if (output_text_.compare(start, prefix.size(), prefix) == 0) return output_text_.substr(start, end - start);
            start = end + 1;
        }
        return std::nullopt;
    }

    void readOutput() {
        char buffer[4096];
        while (true) {
            ssize_t n = ::read(output_, buffer, sizeof buffer);
            // Zero arrives when the last write end closes, including those inherited by the
            // child's own children.
            if (n <= 0) break;
            {
                std::lock_guard lock(mutex_);
                output_text_.append(buffer, static_cast<std::size_t>(n));
            }
            changed_.notify_all();
        }
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    // Guards output_text_ and finished_, which the reader thread changes; status_ is used without
    // it.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string output_text_;
    bool finished_ = false;
};

}  // namespace tessam::test
