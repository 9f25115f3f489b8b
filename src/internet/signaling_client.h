#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/serial_queue.h"
#include "internet/internet_invitation.h"
#include "internet/signal_reply.h"
#include "internet/signaling_settings.h"

namespace tessam {

class SignalTransfers;

// What one rendezvous request came to: the reply, or what went wrong
// (InternetError, SignalingError).
struct SignalOutcome {
    std::optional<SignalReply> reply;
    std::exception_ptr error;
    bool ok() const { return !error; }
};

// The program's whole client for the rendezvous service: one operation is one
// HTTPS POST of a flat JSON object of strings to the endpoint, answered by one
// JSON object. Requests run on the client's own thread, side by side, and each
// outcome is posted to the caller's queue. It never retries and never logs;
// the token travels only in a request header.
class SignalingClient {
public:
    using Fields = std::map<std::string, std::string>;

    static constexpr std::size_t maximumBodyBytes = 98'304;

    // Throws InternetError::invalidServer for an endpoint the rule refuses.
    static std::shared_ptr<SignalingClient> create(std::string endpoint, bool allowLoopback,
                                                   SignalingSettings settings = {});
    ~SignalingClient();
    SignalingClient(const SignalingClient&) = delete;
    SignalingClient& operator=(const SignalingClient&) = delete;

    const std::string& endpoint() const { return endpoint_; }

    // Sends `fields` with "operation" and the context's "room" (these two win
    // over fields of the same name) and the token. The outcome reaches `done`
    // on `queue` exactly once: the reply when it is JSON with "ok" true, else
    // InternetError::invalidSignal (a body over 98,304 bytes, which is never
    // sent, or no "ok" true), InternetError::server (a status outside
    // 200...299, a redirect included), InternetError::responseTooLarge (over
    // 131,072 bytes announced or received), or SignalingError (time-out,
    // connection, unreadable reply, or the client destroyed meanwhile).
    void request(std::string_view operation, const InternetInvitation& context, std::string_view token,
                 const Fields& fields, const SerialQueue& queue, std::function<void(SignalOutcome)> done);

private:
    SignalingClient(std::string endpoint, SignalingSettings settings, std::unique_ptr<SignalTransfers> transfers);

    std::string endpoint_;
    SignalingSettings settings_;
    std::unique_ptr<SignalTransfers> transfers_;
};

}  // namespace tessam
