/*
 * Answers rendezvous requests from a map of rooms in memory, without any networking or locking of
 * its own. handle() checks in a fixed order: configuration, the shape of the body, operations that
 * need the pilot key, then the room and the token that fits the operation. The owner's offer and
 * the guest's answer are tied together by the generation, so an answer counts only for the offer
 * now stored.
 */
#include "support/rendezvous_rooms.h"

namespace tessam::test {
namespace {

// A missing key and a value that is not a string both read as empty, so handle() can test fields
// without catching exceptions.
std::string text(const nlohmann::json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

RendezvousRooms::Reply RendezvousRooms::error(int status, const char* text) {
    return {status, {{"ok", false}, {"error", text}}};
}

RendezvousRooms::Reply RendezvousRooms::relayReply() const {
    if (!relay) return error(503, "no relay configured");
    return {200, {{"ok", true}, {"relay", nlohmann::json::parse(relay->json().dump())}}};
}

RendezvousRooms::Reply RendezvousRooms::handle(const nlohmann::json& body, const std::string& token) {
    if (!pilotKey) return error(503, "service not configured");
    // Text that failed to parse arrives as a discarded value, which is not an object either, and
    // so ends here with 400.
    if (!body.is_object()) return error(400, "not an object");
    const auto operation = text(body, "operation");
    const auto name = text(body, "room");
    if (operation.empty() || name.empty()) return error(400, "operation and room required");

    // Decided before the room lookup, so the named room need not exist yet.
    if (operation == "relay-host") return token == *pilotKey ? relayReply() : error(403, "pilot key");
    if (operation == "create") {
        if (token != *pilotKey) return error(403, "pilot key");
        const auto owner = text(body, "ownerToken");
        const auto existing = rooms_.find(name);
        // The same owner may create its room again. That replaces the whole entry, including the
        // tokens and any answer.
        if (existing != rooms_.end() && existing->second.ownerToken != owner) return error(409, "room taken");
        rooms_[name] = Room{owner, text(body, "guestToken"), text(body, "generation"), text(body, "offer"), std::nullopt};
        return {200, {{"ok", true}}};
    }

    const auto found = rooms_.find(name);
    if (found == rooms_.end()) return error(404, "unknown room");
    Room& room = found->second;
    const bool owner = token == room.ownerToken;
    const bool guest = token == room.guestToken;
    if (operation == "publish") {
        if (!owner) return error(403, "owner token");
        room.generation = text(body, "generation");
        room.offer = text(body, "offer");
        // An answer belongs to one offer. Left in place, it would reach the owner as the reply to
        // the new offer and also block the guest's next answer.
        room.answer.reset();
        return {200, {{"ok", true}}};
    }
    if (operation == "poll-owner") {
        if (!owner) return error(403, "owner token");
        Reply reply{200, {{"ok", true}}};
        // A missing "answer" key tells the owner that the guest has not answered yet; the status
        // is 200 either way.
        if (room.answer) reply.body["answer"] = *room.answer;
        return reply;
    }
    if (operation == "poll-guest") {
        if (!guest) return error(403, "guest token");
        Reply reply{200, {{"ok", true}, {"generation", room.generation}}};
        if (room.offer) reply.body["offer"] = *room.offer;
        return reply;
    }
    if (operation == "answer") {
        if (!guest) return error(403, "guest token");
        // With generation "g2" stored, an answer for "g1" gets 409, and so does a second one for
        // "g2". The first accepted answer stays until the next publish or create.
        if (text(body, "generation") != room.generation || room.answer) return error(409, "generation");
        room.answer = text(body, "answer");
        return {200, {{"ok", true}}};
    }
    if (operation == "relay-guest") return guest ? relayReply() : error(403, "guest token");
    return error(400, "unknown operation");
}

std::optional<RendezvousRooms::Room> RendezvousRooms::room(const std::string& name) const {
    const auto found = rooms_.find(name);
    if (found == rooms_.end()) return std::nullopt;
    // Returns a copy, which later requests do not change.
    return found->second;
}

RendezvousRooms::Room* RendezvousRooms::stored(const std::string& name) {
    const auto found = rooms_.find(name);
    // Map entries keep their address when others are added, so the pointer stays valid, but a
    // repeated create overwrites the room it points to.
    return found == rooms_.end() ? nullptr : &found->second;
}

}  // namespace tessam::test
