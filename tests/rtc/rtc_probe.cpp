// One side of an internet session's data channels as a program of its own,
// for tests across network namespaces. Lines on standard input:
//
//     DESC <lane> <offer|answer> <base64 SDP>   the other side's description
//     SEND <lane> <size> <seed>                 send a patterned message
//     QUIT
//
// and on standard output:
//
//     DESC <lane> <type> <base64 SDP>
//     OPEN <label>
//     ROUTE <lane> <relayed|direct>
//     MESSAGE <label> <size> <sha-256 hex>
//     SENT <lane> <accepted|refused>
//     FAIL <lane> <text>

#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/sha256.h"
#include "rtc/patterned.h"
#include "rtc/rtc_peer.h"

namespace {

using namespace tessam;

std::mutex outputMutex;

// The peers' callbacks and the command loop may print at the same time, so the lock keeps lines
// whole. std::endl flushes, without which a program reading through a pipe would wait for lines
// still in the buffer.
void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string word;
    while (std::getline(in, word, separator)) {
        // Empty words are dropped, so "a,,b" gives a and b, and doubled spaces in a command do no
        // harm.
        if (!word.empty()) out.push_back(word);
    }
    return out;
}

}  // namespace

// Creates one peer per lane with the same role and servers, then obeys commands until QUIT or the
// end of input, and closes everything before it returns.
int main(int argc, char** argv) {
    bool offerer = false;
    bool relayOnly = false;
    std::vector<std::string> servers;
    std::vector<RTCLane> lanes;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--offer") {
            offerer = true;
        } else if (arg == "--relay-only") {
            relayOnly = true;
        } else if (arg == "--ice" && i + 1 < argc) {
            // Takes the next argument as its value. As the last argument it has none, fails this
            // condition and ends as unknown with status 2.
            servers.push_back(argv[++i]);
        } else if (arg == "--lanes" && i + 1 < argc) {
            for (const auto& raw : split(argv[++i], ',')) {
                // A name that is no lane is passed over without a message.
                if (auto lane = laneFromRaw(raw)) lanes.push_back(*lane);
            }
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    std::map<std::string, std::shared_ptr<RTCPeer>> peers;
    for (auto lane : lanes) {
        const std::string raw(rawValue(lane));
        auto peer = RTCPeer::create(offerer, lane, servers, relayOnly);
        // All callbacks are set before start, so no early report is lost. They hold a copy of the
        // name, because they run after this turn of the loop has ended.
        peer->onDescription = [raw](std::string sdp, std::string type) {
            // An SDP has many lines and spaces; as base64 it is a single word, which keeps DESC at
            // four words.
            say("DESC " + raw + " " + type + " " + Base64::encode(asBytes(sdp)));
        };
        peer->onOpen = [](std::string label) { say("OPEN " + label); };
        peer->onRoute = [raw](bool relayed) { say("ROUTE " + raw + (relayed ? " relayed" : " direct")); };
        peer->onMessage = [](std::string label, SharedBytes message) {
            say("MESSAGE " + label + " " + std::to_string(message.size()) + " " +
                Sha256::hex(Sha256::digest(message.view())));
        };
        peer->onFailure = [raw](std::string text) { say("FAIL " + raw + " " + text); };
        peers[raw] = peer;
        peer->start();
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        auto words = split(line, ' ');
        if (words.empty()) continue;
        if (words[0] == "QUIT") break;
        // The lane is looked up before it is used, since operator[] would add an empty pointer for
        // an unknown name.
        if (words.size() == 4 && words[0] == "DESC" && peers.count(words[1])) {
            auto sdp = Base64::decode(words[3]);
            if (sdp) peers[words[1]]->setRemote(std::string(asText(*sdp)), words[2]);
        } else if (words.size() == 4 && words[0] == "SEND" && peers.count(words[1])) {
            auto lane = *laneFromRaw(words[1]);
            auto message = test::patterned(std::stoul(words[2]), std::uint32_t(std::stoul(words[3])));
            const std::string raw = words[1];
            // The limit applies to bytes still buffered, so several large messages can be queued
            // before one is refused.
            peers[raw]->send(message, std::string(channelLabel(lane)), 4'000'000, [raw](bool accepted) {
                say("SENT " + raw + (accepted ? " accepted" : " refused"));
            });
        }
    }

    // One promise per peer, sized beforehand because the completions hold a reference to this
    // vector.
    std::vector<std::promise<void>> closed(peers.size());
    std::size_t i = 0;
    // Every close is requested before the first wait, so the peers shut down together. Each
    // completion keeps its own index: the first peer gets 0, the next 1.
    for (auto& [raw, peer] : peers) peer->close([&closed, at = i++] { closed[at].set_value(); });
    // Returning earlier would destroy the promises while completions could still set them.
    for (auto& done : closed) done.get_future().wait();
    return 0;
}
