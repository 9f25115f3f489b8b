// Nothing of a session reaches the process's output, even when the
// environment asks the libraries for every debug message: no ICE
// credentials, no candidates, no TURN password.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "rtc/peer_pair.h"
#include "rtc/session_description.h"
#include "rtc/turn_server.h"

namespace tessam {
namespace {

using test::PeerLog;
using test::PeerPair;

// Before main: the libraries read these when they first start.
const bool loudEnvironment = [] {
    // The last argument replaces a value that is already set, so the test does not depend on the
    // caller's environment.
    setenv("G_MESSAGES_DEBUG", "all", 1);
    setenv("NICE_DEBUG", "all", 1);
    return true;
}();

// Sends everything written to standard output and error into a file while alive.
class CapturedOutput {
public:
    CapturedOutput() {
        // mkstemp writes the final name into this array, so it must be writable, and the path is
        // copied only afterwards.
        char pattern[] = "/tmp/tessam-rtc-output-XXXXXX";
        file_ = ::mkstemp(pattern);
        path_ = pattern;
        // Text buffered before the capture goes out now; otherwise it would land in the file and
        // count as the session's.
        std::fflush(stdout);
        std::fflush(stderr);
        // Copies of the real descriptors, kept to put them back later.
        savedOut_ = ::dup(1);
        savedError_ = ::dup(2);
        ::dup2(file_, 1);
        ::dup2(file_, 2);
    }
    ~CapturedOutput() {
        restore();
        ::close(file_);
        ::unlink(path_.c_str());
    }
    // Ends the capture and returns what was written until then; later output goes to its usual
    // place.
    std::string text() {
        restore();
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void restore() {
        // A negative descriptor marks the capture as ended, so the destructor may call this again
        // after text().
        if (savedOut_ < 0) return;
        // Flushed while both descriptors still lead to the file, or the last buffered text would
        // escape the capture.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut_, 1);
        ::dup2(savedError_, 2);
        ::close(savedOut_);
        ::close(savedError_);
        savedOut_ = savedError_ = -1;
    }

    int file_ = -1;
    std::string path_;
    int savedOut_ = -1, savedError_ = -1;
};

TEST(RTCQuiet, ASessionThroughARelayWritesNothingSecret) {
    ASSERT_TRUE(loudEnvironment);
    test::useLoopback();
    if (!test::TurnServer::available()) GTEST_SKIP() << "coturn is missing";
    test::TurnServer relay;
    ASSERT_TRUE(relay.ready()) << relay.log();

    // Kept outside the block so that they can be checked after the capture: a failure printed
    // during it would go into the file.
    std::string output;
    std::vector<std::string> descriptions;
    {
        CapturedOutput captured;
        {
            // The pair lives in a block of its own and is gone before the text is read, so output
            // from its teardown is checked too.
            PeerPair pair(RTCLane::main, {.iceServers = {relay.url()}, .relayOnly = true});
            bool open = pair.offerer.waitOpen() && pair.answerer.waitOpen();
            pair.offerer.sendWhenRoom(SharedBytes(Bytes(1000, 1)));
            pair.answerer.waitFor([](const PeerLog& l) { return !l.messages.empty(); });
            descriptions = pair.offerer.log().descriptions;
            auto answers = pair.answerer.log().descriptions;
            descriptions.insert(descriptions.end(), answers.begin(), answers.end());
            // A session that did not open would prove nothing. Emptying the list carries that out
            // of the capture, where the size check reports it.
            if (!open) descriptions.clear();
        }
        output = captured.text();
    }
    ASSERT_EQ(descriptions.size(), 2u) << "the session did not open";
    // The password is searched for both plain and percent-encoded, the form it has in a URL.
    std::vector<std::string> secrets = {test::TurnServer::password, "p%40s%3As%2F%25w", "candidate"};
    for (const auto& sdp : descriptions) {
        auto read = rtc::SessionDescription::parse(sdp);
        ASSERT_TRUE(read);
        // The colon keeps this short value from matching unrelated text by chance.
        secrets.push_back(read->iceUfrag + ":");
        secrets.push_back(read->icePwd);
    }
    // The searches come before the check for no output at all, so that a failure names what
    // leaked.
    for (const auto& secret : secrets) EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace tessam
