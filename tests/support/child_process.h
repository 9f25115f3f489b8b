#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessam::test {

// A program the test runs and always ends. It runs in a process group of its
// own, which is ended as a whole, and dies with the test even when the test
// crashes. Its standard input is a pipe the test writes to; its standard
// output and error go to `logPath`, or are collected for the test to read.
class ChildProcess {
public:
    // `environment` is set over the test's own; `keepFd` becomes descriptor 3 of the child.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& environment = {},
                          const std::string& logPath = {}, int keepFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running();

    bool write(const std::string& bytes);
    void closeInput();

    // What it printed so far (empty when its output goes to a log file).
    std::string output() const;
    // A line of output that begins with the prefix, once it is there.
    std::optional<std::string> waitForLine(const std::string& prefix, double seconds = 15) const;
    bool waitForText(const std::string& text, double seconds = 15) const;
    // Everything it printed, once its output closed (or the time ran out).
    std::string finalOutput(double seconds = 15) const;

    // The exit status (128 + signal when a signal ended it), or none if it is
    // still running after the wait.
    std::optional<int> waitForExit(double seconds = 15);
    void signal(int number);
    // Ends the group (SIGTERM, then SIGKILL) and reaps it.
    void stop();

private:
    void readOutput();
    std::optional<std::string> lineStarting(const std::string& prefix) const;
    bool reap(int options);

    pid_t pid_ = -1;
    std::optional<int> status_;
    int input_ = -1;
    int output_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string outputText_;
    bool finished_ = false;
};

// Runs a shell command and returns what it printed.
std::string commandOutput(const std::string& command);

}  // namespace tessam::test
