#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tessam::test {

// A PulseAudio daemon of the test's own with a null sink "testsink" (48 kHz
// stereo float), so that no other test's sound reaches its recordings.
class PrivatePulseServer {
public:
    // `settled` false leaves the sink as a sound server with only ordinary
    // players has it: mixing as far ahead as they let it.
    explicit PrivatePulseServer(bool settled = true);
    ~PrivatePulseServer();

    // A folder that goes with the server.
    const std::string& directory() const { return directory_; }

    // For pa_context_connect and PULSE_SERVER.
    const std::string& server() const { return server_; }
    std::map<std::string, std::string> environment() const { return {{"PULSE_SERVER", server_}}; }

    // Runs pactl against this server; its exit status, or what it printed.
    int pactl(const std::vector<std::string>& arguments) const;
    std::string pactlOutput(const std::vector<std::string>& arguments) const;

    // A source `name` that hears a sine tone: a stand-in microphone.
    void addToneMicrophone(const std::string& name, int frequency);

    // Ends the daemon at once, as a crash would.
    void kill();

private:
    std::string directory_;
    std::string server_;
    std::unique_ptr<ChildProcess> daemon_;
    std::vector<std::unique_ptr<ChildProcess>> keepers_;

    void settle(const std::string& source, const std::string& kind, const std::string& device);
};

}  // namespace tessam::test
