// Our peers against aiortc, a WebRTC implementation in Python, on loopback:
// descriptions cross through the script's standard input and output.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "support/child_process.h"
#include "rtc/patterned.h"
#include "support/netns_pair.h"
#include "rtc/peer_pair.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;
using test::LoggedPeer;
using test::PeerLog;

constexpr const char* python = "/usr/bin/python3";

// Tries the import in a fresh interpreter and goes by its exit status, so a missing Python and a
// missing module both count as absent. The output is discarded to keep the test log readable.
bool aiortcPresent() {
    std::string command = std::string(python) + " -c 'import aiortc' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Our five peers (or fewer) facing one aiortc process that plays the other role.
class AiortcSession {
public:
    // Returns once the descriptions have been exchanged, not once the channels are open; tests
    // wait for that themselves. The script is started first because the peers write their
    // descriptions to it.
    AiortcSession(bool weOffer, std::vector<RTCLane> lanes, std::vector<std::string> options = {}) {
        std::string laneList;
        for (auto lane : lanes) laneList += (laneList.empty() ? "" : ",") + std::string(rawValue(lane));
        std::vector<std::string> argv = {python, AIORTC_PEER_SCRIPT, "--role", weOffer ? "answer" : "offer",
                                         "--lanes", laneList};
        argv.insert(argv.end(), options.begin(), options.end());
        script_ = std::make_unique<test::ChildProcess>(argv);
        for (auto lane : lanes) {
            auto& peer = peers_[lane] = std::make_unique<LoggedPeer>(weOffer, lane);
            // Set before `start`, so that the first description is not lost. The script reads one
            // command per line and an SDP spans many, so the text is sent as Base64, as in "DESC
            // main offer" followed by the encoded text.
            peer->forward = [this, lane](std::string sdp, std::string type) {
                script_->write("DESC " + std::string(rawValue(lane)) + " " + type + " " + Base64::encode(asBytes(sdp)) +
                               "\n");
            };
            (*peer)->start();
        }
        if (!weOffer) {
            for (auto lane : lanes) {
                auto line = script_->waitForLine("DESC " + std::string(rawValue(lane)) + " offer ", 20);
                if (!line) {
                    // A constructor cannot use GoogleTest's fatal assertions, which return from
                    // the function. The failure is recorded and the loop moves on, so the other
                    // lanes still get their descriptions.
                    ADD_FAILURE() << "no offer from aiortc for " << rawValue(lane) << ": " << script_->output();
                    continue;
                }
                apply(lane, *line, "offer");
            }
        } else {
            for (auto lane : lanes) {
                std::string key = "DESC " + std::string(rawValue(lane)) + " answer ";
                // Waits for our own description first, since the script has nothing to answer
                // until it has been sent. If none appears, the wait for an answer is skipped and
                // the lane is reported straight away.
                bool offered = peers_[lane]->waitFor([](const PeerLog& l) { return !l.descriptions.empty(); });
                auto line = offered ? script_->waitForLine(key, 20) : std::nullopt;
                if (!line) {
                    ADD_FAILURE() << "no answer from aiortc for " << rawValue(lane) << ": " << script_->output();
                    continue;
                }
                apply(lane, *line, "answer");
            }
        }
    }
    ~AiortcSession() {
        // The peers go first, because their `forward` callbacks write through `script_`. Only then
        // is the script told to quit and given time to exit.
        peers_.clear();
        script_->write("QUIT\n");
        script_->waitForExit(10);
    }

    LoggedPeer& peer(RTCLane lane) { return *peers_.at(lane); }
    std::string scriptOutput() const { return script_->output(); }

private:
    void apply(RTCLane lane, const std::string& line, const std::string& type) {
        // The Base64 text follows the last space of the line and holds no spaces itself. Text that
        // does not decode is reported as a failure and is not passed to the peer.
        auto sdp = Base64::decode(line.substr(line.rfind(' ') + 1));
        EXPECT_TRUE(sdp) << line;
        if (sdp) (*peers_[lane])->setRemote(std::string(asText(*sdp)), type);
    }

    std::unique_ptr<test::ChildProcess> script_;
    std::map<RTCLane, std::unique_ptr<LoggedPeer>> peers_;
};

// The parameter is true when our side makes the offer and false when aiortc does, so each test
// below runs in both roles.
class AiortcInterop : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        test::useLoopback();
        if (!aiortcPresent()) {
            // In continuous integration a missing package is an error, because a skip there would
            // hide that the interop tests had stopped running. On other machines the test is just
            // skipped.
            if (test::inContinuousIntegration()) FAIL() << "python3-aiortc is missing";
            GTEST_SKIP() << "python3-aiortc is missing";
        }
    }
};

// Every lane opens; 1 byte, 64 KiB and 1.5 MB go to aiortc and come back
// unchanged. The audio lanes give up on a message after 100 or 150 ms, which
// at aiortc's pace a 1.5 MB message may exceed: it then arrives whole or not
// at all.
TEST_P(AiortcInterop, EveryLaneOpensAndMessagesCrossBothWays) {
    const bool weOffer = GetParam();
    std::vector<RTCLane> lanes(std::begin(allRTCLanes), std::end(allRTCLanes));
    AiortcSession session(weOffer, lanes);
    for (auto lane : lanes) {
        ASSERT_TRUE(session.peer(lane).waitOpen()) << rawValue(lane) << "\n" << session.scriptOutput();
        // The exact comparison also catches a channel that opens twice or an extra one that should
        // not be there.
        EXPECT_EQ(session.peer(lane).log().opened, std::vector<std::string>{std::string(channelLabel(lane))});
        EXPECT_TRUE(session.peer(lane).waitFor([](const PeerLog& l) { return !l.routes.empty(); }));
    }
    // The largest size must stay last. A lane that may give up on a message can then lose only
    // that one, and the position of each echo in the log still matches its size.
    const std::vector<std::size_t> sizes = {1, 65'536, 1'500'013};
    for (auto lane : lanes) {
        auto& peer = session.peer(lane);
        const bool reliable = laneReliability(lane).policy == rtc::ChannelReliability::Policy::reliable;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // The index doubles as the seed of the pattern, so the check below can rebuild the
            // expected bytes without keeping the messages.
            ASSERT_TRUE(peer.sendWhenRoom(test::patterned(sizes[i], std::uint32_t(i)))) << rawValue(lane);
            // One at a time: an audio lane must not abandon the small ones behind the big one.
            if (reliable || sizes[i] < 1'000'000) {
                ASSERT_TRUE(peer.waitFor([&](const PeerLog& l) { return l.messages.size() == i + 1; }, 60s))
                    << rawValue(lane) << " echo of " << sizes[i] << " bytes\n"
                    << session.scriptOutput();
            } else {
                // The result is ignored on purpose: on a lane with a limited lifetime the big
                // message may be abandoned. The wait only gives an echo the chance to arrive and
                // be compared.
                peer.waitFor([&](const PeerLog& l) { return l.messages.size() == i + 1; }, 5s);
            }
        }
        auto log = peer.log();
        // Goes by the echoes that arrived, two or three on an audio lane. A lost message is
        // accepted, but one that arrives with other bytes is not.
        for (std::size_t i = 0; i < log.messages.size(); ++i) {
            EXPECT_EQ(log.messages[i].first, channelLabel(lane));
            EXPECT_TRUE(log.messages[i].second == test::patterned(sizes[i], std::uint32_t(i)))
                << rawValue(lane) << " echo of " << sizes[i] << " bytes";
        }
        // Abandoning a message is normal for a lane with a limited lifetime and must not be
        // reported as a failure of the peer.
        EXPECT_TRUE(log.failures.empty()) << rawValue(lane);
        if (!reliable && log.messages.size() < sizes.size()) {
            std::printf("%s: the 1.5 MB message outlived the lane's lifetime on its way through aiortc\n",
                        std::string(rawValue(lane)).c_str());
        }
    }
}

// DTLS certificates are checked against the fingerprint in the description, so a wrong one must
// end in a failure, whichever side made the offer.
TEST_P(AiortcInterop, AFingerprintThatDoesNotMatchNeverOpens) {
    AiortcSession session(GetParam(), {RTCLane::main}, {"--bad-fingerprint"});
    auto& peer = session.peer(RTCLane::main);
    EXPECT_TRUE(peer.waitFor([](const PeerLog& l) { return !l.failures.empty(); }));
    // The failure has already been seen. The extra time lets a late opening or a second failure
    // show up before the log is copied.
    std::this_thread::sleep_for(300ms);
    auto log = peer.log();
    EXPECT_EQ(log.failures, std::vector<std::string>{"No se pudo mantener la ruta de Internet."});
    EXPECT_TRUE(log.opened.empty());
    EXPECT_TRUE(log.messages.empty());
}

// The names replace the default "/0" and "/1" suffixes, so a failing run shows which side made the
// offer.
INSTANTIATE_TEST_SUITE_P(Roles, AiortcInterop, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WeOffer" : "AiortcOffers"; });

// aiortc makes the offer here and opens one channel more than the lane allows. The checks on
// loopback and on the package are repeated because this test does not use the fixture.
TEST(AiortcInteropExtra, ASecondChannelWithTheSameLabelIsRefusedAndTheFirstKeepsWorking) {
    test::useLoopback();
    if (!aiortcPresent()) {
        if (test::inContinuousIntegration()) FAIL() << "python3-aiortc is missing";
        GTEST_SKIP() << "python3-aiortc is missing";
    }
    AiortcSession session(false, {RTCLane::main}, {"--extra-channel"});
    auto& peer = session.peer(RTCLane::main);
    ASSERT_TRUE(peer.waitOpen()) << session.scriptOutput();
    // Waiting for the refusal before sending matters: the echo then proves that the first channel
    // still works after the second was turned down, and not merely before.
    EXPECT_TRUE(peer.waitFor([](const PeerLog& l) { return !l.failures.empty(); }));
    ASSERT_TRUE(peer.sendWhenRoom(test::patterned(1'000, 1)));
    ASSERT_TRUE(peer.waitFor([](const PeerLog& l) { return !l.messages.empty(); }, 20s)) << session.scriptOutput();
    auto log = peer.log();
    EXPECT_EQ(log.failures, std::vector<std::string>{"Canal inesperado."});
    // The main lane's channel is labelled "control". It must appear once, so the refused channel
    // with the same label was not announced as open.
    EXPECT_EQ(log.opened, std::vector<std::string>{"control"});
    EXPECT_TRUE(log.messages.front().second == test::patterned(1'000, 1));
}

}  // namespace
}  // namespace tessam
