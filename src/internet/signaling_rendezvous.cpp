/*
 * Passes each operation to the shared client and translates its outcome into the reply, a refusal
 * with its status, or a plain failure. The translation is a static function that needs nothing of
 * the adapter.
 */
#include "internet/signaling_rendezvous.h"

#include "internet/internet_error.h"

namespace tessam {

SignalingRendezvous::SignalingRendezvous(std::shared_ptr<SignalingClient> client, InternetInvitation context,
                                         SerialQueue replies)
    : client_(std::move(client)), context_(std::move(context)), queue_(std::move(replies)) {}

void SignalingRendezvous::request(std::string operation, std::string token, std::map<std::string, std::string> fields,
                                  std::function<void(RendezvousResult)> done) {
    // The callback captures only `done`, not this object, so an outcome may still arrive after the
    // adapter is gone.
    client_->request(operation, context_, token, fields, queue_,
                     [done = std::move(done)](SignalOutcome outcome) { done(result(outcome)); });
}

RendezvousResult SignalingRendezvous::result(const SignalOutcome& outcome) {
    if (!outcome.ok() || !outcome.reply) {
        try {
            if (outcome.error) std::rethrow_exception(outcome.error);
        } catch (const InternetError& error) {
            // A server error with status 404 becomes refused(404). Any other InternetError leaves
            // this handler without returning and ends at failed() below, like the exceptions
            // caught by the next one.
            if (error == InternetError::server) return RendezvousResult::refused(error.status());
        } catch (...) {
        }
        return RendezvousResult::failed();
    }
    RendezvousResult::Reply reply{outcome.reply->offer, outcome.reply->answer, std::nullopt};
    if (outcome.reply->relay) {
        try {
            reply.relayServers = outcome.reply->relay->iceServers();
        } catch (const InternetError&) {
            // Relay settings that do not make a URL count as none.
        }
    }
    return {std::move(reply), 0};
}

}  // namespace tessam
