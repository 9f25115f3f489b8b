#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace tessam::test {

// A TURN relay (coturn) for one test, with long-term credentials, listening
// on one address of the namespace it runs in. Loopback peers are allowed:
// tests only.
class TurnServer {
public:
    static constexpr const char* username = "u";
    static constexpr const char* password = "p@s:s/%w";  // needs every escape of the relay URL

    static bool available() { return std::system("command -v turnserver >/dev/null 2>&1") == 0; }

    // `prefix` runs it elsewhere (for example "ip netns exec NAME").
    explicit TurnServer(std::string address = "127.0.0.1", std::vector<std::string> prefix = {})
        : address_(std::move(address)) {
        char pattern[] = "/tmp/tessam-turn-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        directory_ = pattern;
        port_ = 34'000 + static_cast<std::uint16_t>(::getpid() % 2'000) * 2;
        const auto relayFirst = 40'000 + (::getpid() % 100) * 200;
        std::vector<std::string> argv = prefix;
        for (std::string word :
             {std::string("turnserver"), std::string("-n"), std::string("--no-cli"), std::string("--no-tls"),
              std::string("--no-dtls"), std::string("--no-tcp"), "--listening-ip=" + address_,
              "--relay-ip=" + address_, "--listening-port=" + std::to_string(port_),
              "--min-port=" + std::to_string(relayFirst), "--max-port=" + std::to_string(relayFirst + 199),
              std::string("--realm=tessam"), std::string("--lt-cred-mech"),
              "--user=" + std::string(username) + ":" + password, std::string("--fingerprint"),
              std::string("--allow-loopback-peers"), std::string("--log-file=stdout"),
              "--userdb=" + directory_ + "/users", "--pidfile=" + directory_ + "/pid"}) {
            argv.push_back(word);
        }
        process_ = std::make_unique<ChildProcess>(argv);
        ready_ = process_->waitForText("Total General servers", 15);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the listener opens right after
    }
    ~TurnServer() {
        process_.reset();
        if (!directory_.empty()) std::filesystem::remove_all(directory_);
    }

    bool ready() const { return ready_; }
    std::string log() const { return process_ ? process_->output() : std::string(); }

    // The relay as the rendezvous settings name it, credentials percent-encoded;
    // `host` names it otherwise than by its address.
    std::string url(const std::string& host = {}) const {
        return "turn:" + std::string(username) + ":p%40s%3As%2F%25w@" + (host.empty() ? address_ : host) + ":" +
               std::to_string(port_) + "?transport=udp";
    }

private:
    std::string address_;
    std::string directory_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

}  // namespace tessam::test
