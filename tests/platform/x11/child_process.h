#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tessam::test {

// A helper program the test starts and always ends (by its own pid).
class ChildProcess {
public:
    // Starts `argv` with the test's environment plus `environment`; stdout and
    // stderr go to `logPath` (or /dev/null). `keepFd` becomes descriptor 3 of the child.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {},
                 const std::string& logPath = {}, int keepFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Ends the process (SIGTERM, then SIGKILL) and reaps it.
    void stop();
    // Waits for it to exit by itself; its exit status, or -1 on time-out.
    int wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
};

}  // namespace tessam::test
