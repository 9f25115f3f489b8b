/*
 * Sends one operation as a JSON POST and delivers a SignalOutcome on the queue the caller names.
 * request() builds the body, wraps `done` in a completion and gives the request to the transfer
 * thread; there readReply() decodes the bytes and post() carries the result over to the queue.
 * Failures met before sending take the same way through post(), so `done` is not called from
 * inside request() itself.
 */
#include "internet/signaling_client.h"

#include "internet/internet_endpoint.h"
#include "internet/internet_error.h"
#include "internet/signal_transfers.h"
#include "internet/signaling_error.h"
#include "wire/json_body.h"

namespace tessam {
namespace {

// The reply, or the error that replaces it.
SignalOutcome readReply(const Bytes& body, std::exception_ptr error) {
    SignalOutcome outcome;
    if (error) {
        outcome.error = std::move(error);
        return outcome;
    }
    // Exceptions become part of the outcome here, because one escaping on the transfer thread
    // would end the program.
    try {
        auto reply = SignalReply::decode(body);
        // An absent ok compares unequal to true as well, so only an explicit true is accepted.
        if (reply.ok != true) throw InternetError(InternetError::invalidSignal);
        outcome.reply = std::move(reply);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

void post(const SerialQueue& queue, std::function<void(SignalOutcome)> done, SignalOutcome outcome) {
    queue.post([done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
}

}  // namespace

std::shared_ptr<SignalingClient> SignalingClient::create(std::string endpoint, bool allowLoopback,
                                                         SignalingSettings settings) {
    if (!validInternetEndpoint(endpoint, allowLoopback)) throw InternetError(InternetError::invalidServer);
    auto transfers = SignalTransfers::start();
    if (!transfers) throw InternetError(InternetError::invalidServer);
    return std::shared_ptr<SignalingClient>(
        new SignalingClient(std::move(endpoint), std::move(settings), std::move(transfers)));
}

SignalingClient::SignalingClient(std::string endpoint, SignalingSettings settings,
                                 std::unique_ptr<SignalTransfers> transfers)
    : endpoint_(std::move(endpoint)), settings_(std::move(settings)), transfers_(std::move(transfers)) {}

// Dropping transfers_ stops its thread; requests still under way then post a cancelled outcome to
// their queues.
SignalingClient::~SignalingClient() = default;

void SignalingClient::request(std::string_view operation, const InternetInvitation& context, std::string_view token,
                              const Fields& fields, const SerialQueue& queue, std::function<void(SignalOutcome)> done) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    for (const auto& [name, value] : fields) body[name] = value;
    // Set after the caller's fields, so a field called "operation" or "room" cannot replace these
    // values. The token travels as a header, not in the body.
    body["operation"] = std::string(operation);
    body["room"] = context.room;
    const Bytes encoded = JsonBody::dump(body);
    if (encoded.size() > maximumBodyBytes) {
        post(queue, std::move(done), {std::nullopt, std::make_exception_ptr(InternetError(InternetError::invalidSignal))});
        return;
    }

    // The worker keeps no copy of `done`: whatever it owns is released on the caller's queue.
    auto completion = [queue, done](Bytes reply, std::exception_ptr error) mutable {
        post(queue, std::move(done), readReply(reply, std::move(error)));
    };
    // The completion holds its own copy of `done`. If make() fails, that copy is discarded
    // uncalled and the original is still here to report the error.
    auto request = SignalRequest::make(endpoint_, settings_, std::string(token),
                                       std::string(encoded.begin(), encoded.end()), std::move(completion));
    if (!request) {
        post(queue, std::move(done),
             {std::nullopt, std::make_exception_ptr(SignalingError(SignalingError::unreachable))});
        return;
    }
    transfers_->add(std::move(request));
}

}  // namespace tessam
