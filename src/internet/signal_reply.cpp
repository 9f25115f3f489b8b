/*
 * Parses a reply body into typed optional members and throws on the first that does not fit, so a
 * caller gets a whole SignalReply or none.
 */
#include "internet/signal_reply.h"

#include "internet/internet_json.h"
#include "internet/signaling_error.h"
#include "wire/json_body.h"

namespace tessam {

SignalReply SignalReply::decode(ByteView bytes) {
    const auto object = JsonBody::object(bytes);
    if (!object) throw SignalingError(SignalingError::unreadable);
    SignalReply reply;
    reply.ok = InternetJson::optionalBoolean(*object, "ok");
    if (const auto generation = InternetJson::optionalString(*object, "generation")) {
        reply.generation = Uuid::parse(*generation);
        if (!reply.generation) throw SignalingError(SignalingError::unreadable);
    }
    reply.offer = InternetJson::optionalString(*object, "offer");
    reply.answer = InternetJson::optionalString(*object, "answer");
    reply.error = InternetJson::optionalString(*object, "error");
    // Testing for absence first keeps find() from being dereferenced at the end. Bad relay
    // settings throw from here, so the offer and answer are lost with them.
    if (!JsonBody::isAbsent(*object, "relay")) reply.relay = RelayConfiguration::decode(*object->find("relay"));
    return reply;
}

}  // namespace tessam
