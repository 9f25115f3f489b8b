#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/network/netlink_path_monitor.h"

namespace tessam {
namespace {

// Runs a shell command and reports whether it succeeded.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A network namespace of the test's own, deleted however the test ends.
class TestNamespace {
public:
    TestNamespace() : name_("tessam-pm-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++)) {
        created_ = run("ip netns add " + name_);
    }
    ~TestNamespace() {
        if (created_) run("ip netns del " + name_);
    }
    bool created() const { return created_; }
    const std::string& name() const { return name_; }
    bool ip(const std::string& arguments) const { return run("ip -n " + name_ + " " + arguments); }

private:
    static inline int counter_ = 0;
    std::string name_;
    bool created_ = false;
};

// The probe program inside the namespace, read line by line.
class Probe {
public:
    Probe(const std::string& ns, const std::string& type) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execlp("ip", "ip", "netns", "exec", ns.c_str(), TESSAM_PATH_MONITOR_PROBE, type.c_str(), nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Probe() {
        if (input_ >= 0) close(input_);  // the probe ends when its input closes
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20'000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (output_ >= 0) close(output_);
    }

    // The next line, or "" when none came within the time.
    std::string nextLine(double seconds = 5) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                auto line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd fd{output_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[256];
            auto n = read(output_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

TEST(NetlinkPathMonitor, EachTypeHasItsOwnQueue) {
    EXPECT_EQ(NetlinkPathMonitor::create(NetworkInterfaceType::wifi)->queue().label(), "tessam.network.wifi");
    EXPECT_EQ(NetlinkPathMonitor::create(NetworkInterfaceType::wiredEthernet)->queue().label(),
              "tessam.network.wiredEthernet");
}

class NetlinkPathMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            if (std::getenv("CI")) FAIL() << "network namespaces need root";
            GTEST_SKIP() << "network namespaces need root";
        }
        ASSERT_TRUE(ns.created());
        ASSERT_TRUE(ns.ip("link set lo up"));
        ASSERT_TRUE(ns.ip("link add tA type veth peer name tB"));
    }
    TestNamespace ns;
};

TEST_F(NetlinkPathMonitorTest, WiredPathFollowsCarrierAndAddress) {
    Probe probe(ns.name(), "wiredEthernet");
    EXPECT_EQ(probe.nextLine(), "unsatisfied");  // only loopback is usable

    // Up with carrier but no IPv4 address yet: still nothing to reach.
    ASSERT_TRUE(ns.ip("link set tA up"));
    ASSERT_TRUE(ns.ip("link set tB up"));
    ASSERT_TRUE(ns.ip("addr add 10.231.7.1/24 dev tA"));
    EXPECT_EQ(probe.nextLine(), "satisfied");

    // The peer end going down takes the carrier away.
    ASSERT_TRUE(ns.ip("link set tB down"));
    EXPECT_EQ(probe.nextLine(), "unsatisfied");
    ASSERT_TRUE(ns.ip("link set tB up"));
    EXPECT_EQ(probe.nextLine(), "satisfied");

    // Losing the address alone is enough.
    ASSERT_TRUE(ns.ip("addr del 10.231.7.1/24 dev tA"));
    EXPECT_EQ(probe.nextLine(), "unsatisfied");
}

TEST_F(NetlinkPathMonitorTest, WifiPathIgnoresWiredLinks) {
    Probe probe(ns.name(), "wifi");
    EXPECT_EQ(probe.nextLine(), "unsatisfied");
    ASSERT_TRUE(ns.ip("addr add 10.231.8.1/24 dev tA"));
    ASSERT_TRUE(ns.ip("link set tA up"));
    ASSERT_TRUE(ns.ip("link set tB up"));
    // A wired link coming up is no Wi-Fi: the answer does not change, so nothing is reported.
    EXPECT_EQ(probe.nextLine(1.0), "");
}

}  // namespace
}  // namespace tessam
