#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tessam::test {

// With CI=true a test that cannot build its network must fail, not skip.
inline bool inContinuousIntegration() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

inline int shell(const std::string& command) {
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tag for namespaces this process makes: its pid and a two-digit serial,
// so that parallel runs never meet and left-overs can be traced to their process.
inline std::string namespaceTag() {
    static std::atomic<int> counter{0};
    const int serial = counter++ % 100;
    return std::to_string(::getpid()) + (serial < 10 ? "0" : "") + std::to_string(serial);
}

// Deletes the namespaces named `prefix` + tag + one letter whose process is gone.
inline void removeStaleNamespaces(const std::string& prefix) {
    FILE* list = ::popen("ip netns list 2>/dev/null", "r");
    if (!list) return;
    char line[256];
    std::vector<std::string> stale;
    while (std::fgets(line, sizeof line, list)) {
        std::string name = std::string(line).substr(0, std::string(line).find_first_of(" \n"));
        if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 4) continue;
        // The pid, then two serial digits and a letter.
        std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 3);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    ::pclose(list);
    for (const auto& name : stale) shell("ip netns del " + name);
}

// `command` run inside the namespace `ns`.
inline std::vector<std::string> inNamespace(const std::string& ns, std::vector<std::string> command) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// Two network namespaces joined by a veth pair, named after this process so
// that parallel runs never meet. Both are deleted with the object; pairs left
// by a process that died are deleted by the next one.
class NetnsPair {
public:
    static constexpr const char* prefix = "tln";

    NetnsPair() {
        removeStaleNamespaces(prefix);
        const std::string tag = namespaceTag();
        a = std::string(prefix) + tag + "a";
        b = std::string(prefix) + tag + "b";
        vethA = "tlv" + tag + "a";
        vethB = "tlv" + tag + "b";
        ok_ = shell("ip netns add " + a) == 0;
        ok_ = ok_ && shell("ip netns add " + b) == 0;
        ok_ = ok_ && shell("ip link add " + vethA + " type veth peer name " + vethB) == 0;
        ok_ = ok_ && shell("ip link set " + vethA + " netns " + a) == 0;
        ok_ = ok_ && shell("ip link set " + vethB + " netns " + b) == 0;
        for (const auto& [ns, dev] : {std::pair{a, vethA}, std::pair{b, vethB}}) {
            ok_ = ok_ && shell("ip -n " + ns + " link set lo up") == 0;
            ok_ = ok_ && shell("ip -n " + ns + " link set " + dev + " up") == 0;
        }
    }
    ~NetnsPair() {
        shell("ip link del " + vethA);  // only if it never left this namespace
        shell("ip netns del " + a);
        shell("ip netns del " + b);
    }
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    bool ok() const { return ok_; }
    bool addAddress(const std::string& ns, const std::string& dev, const std::string& cidr) {
        return shell("ip -n " + ns + " addr add " + cidr + " dev " + dev) == 0;
    }
    bool addRoute(const std::string& ns, const std::string& dev, const std::string& cidr) {
        return shell("ip -n " + ns + " route add " + cidr + " dev " + dev) == 0;
    }
    bool deleteRoute(const std::string& ns, const std::string& dev, const std::string& cidr) {
        return shell("ip -n " + ns + " route del " + cidr + " dev " + dev) == 0;
    }
    std::vector<std::string> in(const std::string& ns, std::vector<std::string> command) const {
        return inNamespace(ns, std::move(command));
    }

    std::string a, b, vethA, vethB;

private:
    bool ok_ = false;
};

// A private system bus and an avahi-daemon inside one namespace, with its own
// run directory, so the daemons of two namespaces see each other only over
// the veth pair.
class AvahiInNamespace {
public:
    AvahiInNamespace(const NetnsPair& pair, const std::string& ns, const std::string& dev) {
        char pattern[] = "/tmp/tessam-avahi-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        directory_ = pattern;
        busAddress = "unix:path=" + directory_ + "/bus";
        std::ofstream(directory_ + "/bus.conf")
            << "<busconfig><type>system</type><listen>" << busAddress << "</listen><auth>EXTERNAL</auth>"
            << "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
            << "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        std::ofstream(directory_ + "/avahi.conf")
            << "[server]\nhost-name=" << ns << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << dev
            << "\nenable-dbus=yes\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
        bus_ = std::make_unique<ChildProcess>(
            pair.in(ns, {"dbus-daemon", "--config-file=" + directory_ + "/bus.conf", "--nofork", "--nopidfile"}));
        for (int i = 0; i < 100 && !std::filesystem::exists(directory_ + "/bus"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!std::filesystem::exists(directory_ + "/bus")) return;
        // A private /run hides the host's daemon and its pid file.
        daemon_ = std::make_unique<ChildProcess>(
            pair.in(ns, {"unshare", "-m", "sh", "-c",
                         "mount -t tmpfs tessam /run && mkdir /run/avahi-daemon && exec avahi-daemon -f " + directory_ +
                             "/avahi.conf --no-drop-root --no-chroot --no-rlimits"}),
            environment());
        ok_ = daemon_->waitForText("Server startup complete", 15);
    }
    ~AvahiInNamespace() {
        daemon_.reset();
        bus_.reset();
        if (!directory_.empty()) std::filesystem::remove_all(directory_);
    }

    bool ok() const { return ok_; }
    std::string log() const { return daemon_ ? daemon_->output() : std::string(); }
    std::map<std::string, std::string> environment() const { return {{"DBUS_SYSTEM_BUS_ADDRESS", busAddress}}; }

    std::string busAddress;

private:
    std::string directory_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> daemon_;
    bool ok_ = false;
};

}  // namespace tessam::test
