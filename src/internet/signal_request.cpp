/*
 * Runs one POST on a curl easy handle and turns its end into a completion call. make() prepares
 * the handle for a multi handle to drive, received() collects the body as it arrives, and finish()
 * or cancel() reports the bytes or an error. The object owns the handle and the memory curl reads
 * from, so it must stay alive until the handle has left the multi handle.
 */
#include "internet/signal_request.h"

#include "internet/internet_error.h"
#include "internet/signaling_error.h"

namespace tessam {

// On every null return the half-built request frees what it holds. The completion is stored last,
// so it has not been called by then and the caller must report the failure itself.
std::unique_ptr<SignalRequest> SignalRequest::make(const std::string& endpoint, const SignalingSettings& settings,
                                                   const std::string& token, std::string body, Completion completion) {
    std::unique_ptr<SignalRequest> request(new SignalRequest);
    request->handle_ = curl_easy_init();
    if (!request->handle_) return nullptr;
    // curl does not copy CURLOPT_POSTFIELDS, so the body has to sit in the member before its
    // address is taken.
    request->body_ = std::move(body);
    CURL* h = request->handle_;
    const std::string tokenHeader = "X-Nimbrel-Token: " + token;
    // "Expect:" without a value removes that header, so curl does not hold the body back waiting
    // for a 100 reply.
    for (const char* header : {"Content-Type: application/json", tokenHeader.c_str(), "Expect:"}) {
        // A failed append returns null but leaves the old list intact, so headers_ is replaced
        // only on success and stays freeable.
        auto* list = curl_slist_append(request->headers_, header);
        if (!list) return nullptr;
        request->headers_ = list;
    }

    // Only the endpoint's own scheme: https, or http to loopback when the
    // endpoint rule allowed it.
    const bool plain = endpoint.starts_with("http:");
    // The chain stops at the first option curl refuses, so a request never runs with one of these
    // settings missing. The idle time is converted to whole seconds and raised to at least 1,
    // because 0 would turn the check off: 15,000 ms gives 15, 500 ms gives 1.
    bool ok = curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NETRC, long(CURL_NETRC_IGNORED)) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_POSTFIELDS, request->body_.data()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request->body_.size())) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, request->headers_) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(settings.totalTimeout.count())) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(settings.idleTimeout.count())) == CURLE_OK &&
              // Idle: less than one byte a second for the whole idle time.
              curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                               long(std::max<long>(1, long(settings.idleTimeout.count() / 1000)))) == CURLE_OK &&
              // An announced length over the cap fails before the body arrives.
              curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maximumReplyBytes)) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &SignalRequest::received) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, request.get()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PRIVATE, request.get()) == CURLE_OK;
    if (ok && !settings.certificateAuthorities.empty()) {
        // CURL_BLOB_COPY makes curl keep its own copy, so the settings need not outlive this call.
        curl_blob blob{const_cast<char*>(settings.certificateAuthorities.data()),
                       settings.certificateAuthorities.size(), CURL_BLOB_COPY};
        ok = curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
    if (ok && !settings.connectTo.empty()) {
        request->connectTo_ = curl_slist_append(nullptr, settings.connectTo.c_str());
        ok = request->connectTo_ && curl_easy_setopt(h, CURLOPT_CONNECT_TO, request->connectTo_) == CURLE_OK;
    }
    if (!ok) return nullptr;
    request->completion_ = std::move(completion);
    return request;
}

// The handle goes first because it still points at both lists. Freeing a null list does nothing,
// so a partly built request is fine here.
SignalRequest::~SignalRequest() {
    if (handle_) curl_easy_cleanup(handle_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(connectTo_);
}

std::size_t SignalRequest::received(char* data, std::size_t size, std::size_t count, void* self) {
    auto& request = *static_cast<SignalRequest*>(self);
    const std::size_t bytes = size * count;
    // Counts what really arrives, since a reply may announce no length. With 131,000 bytes held, a
    // block of 72 still fits and one of 73 ends the transfer.
    if (request.data_.size() + bytes > maximumReplyBytes) {
        request.tooLarge_ = true;
        return 0;  // ends the transfer
    }
    request.data_.insert(request.data_.end(), data, data + bytes);
    return bytes;
}

void SignalRequest::finish(CURLcode result) {
    // The size comes first: a transfer stopped by received() ends in curl as a write error, which
    // would otherwise be reported as unreachable.
    if (tooLarge_ || result == CURLE_FILESIZE_EXCEEDED) {
        complete({}, std::make_exception_ptr(InternetError(InternetError::responseTooLarge)));
        return;
    }
    // The total, connect and idle limits all end with this one code.
    if (result == CURLE_OPERATION_TIMEDOUT) {
        complete({}, std::make_exception_ptr(SignalingError(SignalingError::timedOut)));
        return;
    }
    if (result != CURLE_OK) {
        complete({}, std::make_exception_ptr(SignalingError(SignalingError::unreachable)));
        return;
    }
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, so a 3xx status also ends up here as a refusal.
    if (status < 200 || status > 299) {
        complete({}, std::make_exception_ptr(InternetError::serverStatus(int(status))));
        return;
    }
    complete(std::move(data_), nullptr);
}

void SignalRequest::cancel() { complete({}, std::make_exception_ptr(SignalingError(SignalingError::cancelled))); }

// Empties the member before calling, so a later finish() or cancel() finds nothing to call. The
// explicit null is needed because a moved-from std::function has an unspecified state.
void SignalRequest::complete(Bytes body, std::exception_ptr error) {
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(std::move(body), std::move(error));
}

}  // namespace tessam
