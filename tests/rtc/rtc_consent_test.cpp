// Two hosts in their own network namespaces, joined by a veth pair, with a
// data channel between them, and two ways for it to go silent: the guest's
// program stops answering (its process is stopped), or the link between them
// goes down. The ICE agents then get no answers to their consent checks. A
// silence that lasts ends the connection with the route text, once, after the
// agent's consent limit (about 10 s); a short one ends nothing, and a message
// sent during it arrives whole afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "rtc/patterned.h"
#include "support/child_process.h"
#include "support/netns_pair.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* routeLost = "FAIL main No se pudo mantener la ruta de Internet.";
// Well inside the consent limit: the first lost answers must not end anything.
constexpr auto shortSilence = 2s;
constexpr auto notBefore = 5s;
// Past the consent limit, counted from the start of a silence.
constexpr auto pastTheLimit = 20s;

enum class Silence { peerStops, linkGoesDown };

std::string messageLine(std::size_t size, std::uint32_t seed) {
    return "MESSAGE control " + std::to_string(size) + " " +
           Sha256::hex(Sha256::digest(test::patterned(size, seed).view()));
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class ConsentAcrossNamespaces : public ::testing::TestWithParam<Silence> {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || test::shell("ip netns list") != 0) {
            if (test::inContinuousIntegration()) FAIL() << "needs root and iproute2";
            GTEST_SKIP() << "needs root and iproute2";
        }
        net_ = std::make_unique<test::NetnsPair>();
        ASSERT_TRUE(net_->ok());
        const std::string subnet = "10.233." + std::to_string(10 + ::getpid() % 200) + ".";
        ASSERT_TRUE(net_->addAddress(net_->a, net_->vethA, subnet + "1/24"));
        ASSERT_TRUE(net_->addAddress(net_->b, net_->vethB, subnet + "2/24"));

        auto probe = [&](const std::string& ns, bool offer) {
            std::vector<std::string> command = {RTC_PROBE, "--lanes", "main"};
            if (offer) command.push_back("--offer");
            return std::make_unique<test::ChildProcess>(net_->in(ns, command));
        };
        host_ = probe(net_->a, true);
        guest_ = probe(net_->b, false);
        auto offer = host_->waitForLine("DESC main offer ", 30);
        ASSERT_TRUE(offer) << host_->output();
        guest_->write(*offer + "\n");
        auto answer = guest_->waitForLine("DESC main answer ", 30);
        ASSERT_TRUE(answer) << guest_->output();
        host_->write(*answer + "\n");
        for (auto* side : {host_.get(), guest_.get()}) {
            ASSERT_TRUE(side->waitForLine("OPEN control", 30)) << side->output();
            auto route = side->waitForLine("ROUTE main ", 10);
            ASSERT_TRUE(route);
            EXPECT_EQ(*route, "ROUTE main direct");
        }
    }

    void TearDown() override {
        if (guest_) guest_->signal(SIGCONT);
        for (auto* side : {host_.get(), guest_.get()}) {
            if (side) side->stop();
        }
    }

    void silence(bool on) {
        if (GetParam() == Silence::peerStops) {
            guest_->signal(on ? SIGSTOP : SIGCONT);
        } else {
            // Down on one end is silence both ways: the other end loses its carrier.
            ASSERT_EQ(test::shell("ip -n " + net_->a + " link set " + net_->vethA + (on ? " down" : " up")), 0);
        }
    }
    // The sides that can still tell: a stopped program reports nothing.
    std::vector<test::ChildProcess*> listening() {
        if (GetParam() == Silence::peerStops) return {host_.get()};
        return {host_.get(), guest_.get()};
    }

    std::unique_ptr<test::NetnsPair> net_;
    std::unique_ptr<test::ChildProcess> host_, guest_;
};

TEST_P(ConsentAcrossNamespaces, ASilenceThatLastsEndsTheConnectionOnceAfterTheConsentLimit) {
    const auto start = Clock::now();
    silence(true);
    for (auto* side : listening()) {
        EXPECT_TRUE(side->waitForLine(routeLost, 50)) << side->output();
    }
    EXPECT_GE(Clock::now() - start, notBefore);
    std::this_thread::sleep_for(1s);
    for (auto* side : listening()) {
        EXPECT_EQ(count(side->output(), "FAIL "), 1u) << side->output();
    }
}

TEST_P(ConsentAcrossNamespaces, AShortSilenceEndsNothingAndWhatWasSentDuringItArrivesWhole) {
    const auto start = Clock::now();
    silence(true);
    host_->write("SEND main 300013 7\n");
    EXPECT_TRUE(host_->waitForLine("SENT main accepted", 10)) << host_->output();
    std::this_thread::sleep_until(start + shortSilence);
    silence(false);

    auto arrived = guest_->waitForLine("MESSAGE control ", 20);
    ASSERT_TRUE(arrived) << guest_->output();
    EXPECT_EQ(*arrived, messageLine(300'013, 7));
    guest_->write("SEND main 65536 8\n");
    auto back = host_->waitForLine("MESSAGE control ", 20);
    ASSERT_TRUE(back) << host_->output();
    EXPECT_EQ(*back, messageLine(65'536, 8));

    // Consent came back: past the limit counted from the silence, the connection still stands.
    std::this_thread::sleep_until(start + pastTheLimit);
    for (auto* side : {host_.get(), guest_.get()}) {
        EXPECT_EQ(side->output().find("FAIL "), std::string::npos) << side->output();
    }
}

INSTANTIATE_TEST_SUITE_P(Silences, ConsentAcrossNamespaces,
                         ::testing::Values(Silence::peerStops, Silence::linkGoesDown),
                         [](const auto& info) {
                             return info.param == Silence::peerStops ? "PeerStops" : "LinkGoesDown";
                         });

}  // namespace
}  // namespace tessam
