/*
 * Starts a program as a child process and follows it to its end, and offers a helper that captures
 * a shell command's output. The constructor spawns at once, with both output streams going to a
 * log file. Both running() and waitForExit() may reap the child and store its status, which later
 * calls and the destructor rely on.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tessam {

// The application binary as a child process with an environment of the test's choosing.
class AppProcess {
public:
    AppProcess(const std::string& binary, const std::map<std::string, std::string>& extraEnvironment,
               const std::string& logPath) {
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text(*entry);
            const auto equals = text.find('=');
            // Splits at the first '=' only, so "A=b=c" gives the name A and the value "b=c".
            if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
        // Applied after the inherited entries, so a name present in both takes the value given
        // here.
        for (const auto& [name, value] : extraEnvironment) environment[name] = value;
        std::vector<std::string> entries;
        for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        // These pointers reach into the strings of `entries`, which must stay unchanged until the
        // spawn.
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order added, so stderr joins a stdout that already goes to the
        // log.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::string program = binary;
        char* argv[] = {program.data(), nullptr};
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~AppProcess() {
        // A reaped child is left alone, since its process ID may by then belong to another
        // process.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // The exit status once the process ended within the time limit.
    std::optional<int> waitForExit(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!status_) return std::nullopt;
        // A death by signal follows the shell's convention: SIGTERM (15) gives 143.
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }

    bool running() {
        if (status_) return false;
        int status = 0;
        // Reaping happens only once, so the status is kept for waitForExit().
        if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }

    void signal(int number) { kill(pid_, number); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a shell command and returns what it printed.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t count;
        while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
        pclose(pipe);
    }
    return output;
}

}  // namespace tessam
