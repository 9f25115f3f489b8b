/*
 * Starts a PulseAudio daemon in a fresh temporary directory and waits until it answers. The
 * constructor derives the socket address that pactl calls get as an option and helper clients get
 * through environment(). settle() then makes a null sink keep time like hardware, and the tone
 * microphone is built from a second sink treated the same way. Helper processes that must go on
 * running are held in keepers_, which is emptied before the daemon ends, because they are its
 * clients.
 */
#include "support/private_pulse_server.h"
#include "support/sound_probe.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace tessam::test {

PrivatePulseServer::PrivatePulseServer(bool settled) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tessam-pulse.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    const std::string runtime = directory_ + "/runtime";
    mkdir(runtime.c_str(), 0700);
    server_ = "unix:" + directory_ + "/native";
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
            "--disable-shm=no", "--log-target=stderr", "--log-level=error",
            "--load=module-null-sink sink_name=testsink rate=48000 format=float32le channels=2",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + directory_ + "/native"},
        // Off the session bus: the services' own daemon owns its name there.
        std::map<std::string, std::string>{{"HOME", directory_},
                                           {"XDG_RUNTIME_DIR", runtime},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + directory_ + "/no-bus"}},
        directory_ + "/pulse.log");
    bool up = false;
    // Up to 250 rounds with 20 ms between them, so about five seconds plus the time pactl takes. A
    // daemon that has already exited ends the wait early.
    for (int i = 0; i < 250 && !up; ++i) {
        // The cheap file check comes first, so no pactl process is started while the socket is
        // missing. The file alone is not enough: only an answer to "info" shows that the daemon
        // serves clients.
        up = std::filesystem::exists(directory_ + "/native") && pactl({"info"}) == 0;
        if (!up && !daemon_->running()) break;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A constructor that throws gets no destructor call, so the folder is removed here. The log
    // lies in that folder and must be read before it goes.
    if (!up) {
        std::ifstream log(directory_ + "/pulse.log");
        const std::string reason((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        daemon_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw std::runtime_error("pulseaudio did not start: " + reason);
    }

    // An idle null sink renders two seconds ahead, and keeps that lead after
    // a low-latency stream arrives.
    if (settled) settle("testsink.monitor", "sink", "testsink");
}

void PrivatePulseServer::settle(const std::string& source, const std::string& kind, const std::string& device) {
    // A listener asking for 10 ms, then a suspend and resume, make a clocked
    // test device run close to real time, as a sound card does.
    const auto before = pactlOutput({"list", "short", "source-outputs"});
    // Kept in keepers_ because the low latency request lasts only as long as its recording stream
    // does.
    keepers_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"parec", "--latency-msec=10", "--device=" + source, "--raw"}, environment()));
    // The listing changes once parec's stream is registered. Restarting the device before that
    // would leave the 10 ms request out of account.
    for (int i = 0; i < 250 && pactlOutput({"list", "short", "source-outputs"}) == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // `kind` completes the command name: "sink" gives "suspend-sink testsink 1", then the same
    // with 0 to resume.
    if (pactl({"suspend-" + kind, device, "1"}) != 0 || pactl({"suspend-" + kind, device, "0"}) != 0) {
        throw std::runtime_error("cannot restart " + device);
    }
}

void PrivatePulseServer::addToneMicrophone(const std::string& name, int frequency) {
    // A second null sink whose monitor is remapped into an ordinary source:
    // a microphone as far as anyone can tell, hearing what is played into
    // the sink.
    const std::string sink = name + "_speaker";
    // For the name "mic" this makes the sink "mic_speaker", whose monitor "mic_speaker.monitor"
    // becomes the master of the source "mic". The sink has to be loaded first, since the remap
    // module refers to its monitor by name.
    if (pactl({"load-module", "module-null-sink", "sink_name=" + sink, "rate=48000", "format=float32le", "channels=2"}) != 0) {
        throw std::runtime_error("cannot load the microphone's sink");
    }
    settle(sink + ".monitor", "sink", sink);
    if (pactl({"load-module", "module-remap-source", "source_name=" + name, "master=" + sink + ".monitor"}) != 0) {
        throw std::runtime_error("cannot load the microphone source");
    }
    const std::string wav = directory_ + "/" + name + ".wav";
    writeToneWav(wav, frequency, 10);
    // paplay plays the file once and exits, so the tone lasts as long as the file does.
    keepers_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"paplay", "--device=" + sink, wav}, environment()));
}

PrivatePulseServer::~PrivatePulseServer() {
    keepers_.clear();
    daemon_.reset();
    // With an error code remove_all reports a failed deletion there and does not throw out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

int PrivatePulseServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"pactl", "--server=" + server_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess process(argv);
    // No exit status in time becomes -1, so callers that compare with 0 treat it as a failure.
    return process.waitForExit(10).value_or(-1);
}

std::string PrivatePulseServer::pactlOutput(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"pactl", "--server=" + server_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess process(argv);
    return process.finalOutput(10);
}

void PrivatePulseServer::kill() {
    keepers_.clear();
    // The daemon is stopped but its object and folder stay until the destructor, so directory()
    // remains usable.
    if (daemon_) daemon_->stop();
}

}  // namespace tessam::test
