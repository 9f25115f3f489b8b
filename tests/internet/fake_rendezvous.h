/*
 * Lets tests run the internet link without a server or real sealing. FakeRendezvous holds the
 * state of one room and answers each request before the call returns: an offer stored by "create"
 * or "publish" comes back from "poll-guest", and an answer stored by "answer" comes back from
 * "poll-owner". FakeSealer makes text of lane descriptions and reads it back. The two share no
 * state; the rendezvous passes on offers and answers without looking into them.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internet/internet_link.h"

namespace tessam::test {

// One room of an in-process rendezvous service, with the behaviour the link
// relies on: "publish" is refused with 404 until "create" made the room known,
// tokens are checked per operation, "poll-owner" returns a stored answer and
// "poll-guest" a stored offer. A test can make an operation fail with a status
// and read every request that came in.
class FakeRendezvous final : public RendezvousPort {
public:
    struct Request {
        std::string operation;
        std::string token;
        std::map<std::string, std::string> fields;
    };

    // Pass false for `known` to start with a room that refuses "publish" until "create" arrives.
    FakeRendezvous(InternetRoom room, InternetHostSecrets secrets, bool known = true)
        : room_(std::move(room)), secrets_(std::move(secrets)), known_(known) {}

    void request(std::string operation, std::string token, std::map<std::string, std::string> fields,
                 std::function<void(RendezvousResult)> done) override {
        RendezvousResult result;
        {
            std::lock_guard lock(mutex_);
            // Recorded before it is judged, so refused requests show up too.
            requests_.push_back({operation, token, fields});
            result = answer(operation, token, fields);
        }
        // Called after the lock is released, because the callback may send another request or read
        // this object, and locking mutex_ twice on one thread would deadlock.
        done(std::move(result));
    }

    // Every later `operation` is refused with `status` (0: fails without one).
    void refuse(const std::string& operation, int status) {
        std::lock_guard lock(mutex_);
        refusals_[operation] = status;
    }
    void setRelay(std::optional<std::vector<std::string>> servers) {
        std::lock_guard lock(mutex_);
        relay_ = std::move(servers);
    }
    void setOffer(std::optional<std::string> offer) {
        std::lock_guard lock(mutex_);
        offer_ = std::move(offer);
    }
    void setAnswer(std::optional<std::string> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> operations() {
        std::vector<std::string> names;
        // requests() locks and returns a copy, so no lock is taken here; holding one around it
        // would deadlock.
        for (const auto& request : requests()) names.push_back(request.operation);
        return names;
    }
    std::optional<std::string> storedAnswer() {
        std::lock_guard lock(mutex_);
        return answer_;
    }

private:
    // Runs with mutex_ held by request(). A refusal set by the test comes before the room and
    // token checks, so it hides their 404 or 403.
    RendezvousResult answer(const std::string& operation, const std::string& token,
                            const std::map<std::string, std::string>& fields) {
        if (auto refusal = refusals_.find(operation); refusal != refusals_.end()) {
            return RendezvousResult::refused(refusal->second);
        }
        RendezvousResult::Reply reply;
        auto field = [&](const char* name) {
            auto found = fields.find(name);
            return found == fields.end() ? std::string() : found->second;
        };
        if (operation == "relay-host" || operation == "relay-guest") {
            const auto& expected = operation == "relay-host" ? secrets_.pilotKey : room_.guestToken;
            if (token != expected) return RendezvousResult::refused(403);
            reply.relayServers = relay_;
        } else if (operation == "publish") {
            // Checked before the token, so an unknown room gives 404 even to its owner.
            if (!known_) return RendezvousResult::refused(404);
            if (token != secrets_.ownerToken) return RendezvousResult::refused(403);
            offer_ = field("offer");
            // An answer belongs to the offer it was made for, so a new offer drops it and
            // "poll-owner" doesn't return a stale one.
            answer_.reset();
        } else if (operation == "create") {
            // The pilot key allows creation, and the two tokens must be those given to the
            // constructor, since later requests are checked against them.
            if (token != secrets_.pilotKey || field("ownerToken") != secrets_.ownerToken ||
                field("guestToken") != room_.guestToken) {
                return RendezvousResult::refused(403);
            }
            known_ = true;
            offer_ = field("offer");
        } else if (operation == "poll-owner") {
            if (token != secrets_.ownerToken) return RendezvousResult::refused(403);
            // Polling leaves the answer in place; with none stored the reply still succeeds, only
            // without one.
            reply.answer = answer_;
        } else if (operation == "poll-guest") {
            if (token != room_.guestToken) return RendezvousResult::refused(403);
            reply.offer = offer_;
        } else if (operation == "answer") {
            if (token != room_.guestToken) return RendezvousResult::refused(403);
            answer_ = field("answer");
        } else {
            return RendezvousResult::refused(400);
        }
        return {reply, 0};
    }

    InternetRoom room_;
    InternetHostSecrets secrets_;
    std::mutex mutex_;
    bool known_;
    std::map<std::string, int> refusals_;
    std::optional<std::vector<std::string>> relay_;
    std::optional<std::string> offer_;
    std::optional<std::string> answer_;
    std::vector<Request> requests_;
};

// Seals descriptions as readable JSON bound to the room's host, the kind and
// the generation, so a test can look inside while opening still refuses a
// text meant for another kind, generation or host.
class FakeSealer final : public DescriptionSealer {
public:
    explicit FakeSealer(std::string hostID) : hostID_(std::move(hostID)) {}

    std::string seal(const LaneDescriptions& set, const std::string& kind,
                     const std::optional<Uuid>& generation) const override {
        nlohmann::json box = {{"bound", binding(kind, generation)},
                              {"version", set.version},
                              {"generation", set.generation.string()},
                              {"hostID", set.hostID},
                              {"descriptions", set.descriptions}};
        return box.dump();
    }

    LaneDescriptions open(const std::string& sealed, const std::string& kind,
                          const std::optional<Uuid>& generation) const override {
        LaneDescriptions set = read(sealed);
        if (nlohmann::json::parse(sealed).at("bound") != binding(kind, generation)) throw std::runtime_error("bound");
        if (!set.isValid() || set.hostID != hostID_) throw std::runtime_error("invalid");
        // The binding only repeats what the sealer was given: a set of generation A sealed under B
        // has B in its binding, and this check refuses it.
        if (generation && set.generation != *generation) throw std::runtime_error("generation");
        return set;
    }

    // Checks nothing but the shape, so a test can inspect a text that open() would refuse. Missing
    // keys or values of the wrong type throw.
    static LaneDescriptions read(const std::string& sealed) {
        auto box = nlohmann::json::parse(sealed);
        LaneDescriptions set;
        set.version = box.at("version").get<int>();
        set.generation = Uuid::parse(box.at("generation").get<std::string>()).value();
        set.hostID = box.at("hostID").get<std::string>();
        set.descriptions = box.at("descriptions").get<std::map<std::string, std::string>>();
        return set;
    }

private:
    std::string binding(const std::string& kind, const std::optional<Uuid>& generation) const {
        // For kind "k" and host "h" without a generation this gives "k|h|offer". No UUID reads
        // "offer", so a text sealed without a generation can't be opened with one, nor the other
        // way round.
        return kind + "|" + hostID_ + "|" + (generation ? generation->string() : "offer");
    }

    std::string hostID_;
};

}  // namespace tessam::test
