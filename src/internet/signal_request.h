#pragma once

#include <curl/curl.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "internet/signaling_settings.h"

namespace tessam {

// One HTTPS POST to the rendezvous service and its capped reply: no redirect
// followed, no cookies, no cache, time-outs from the settings, never a verbose
// log. Lives on the transfer thread from start to completion.
class SignalRequest {
public:
    // Body bytes on success, else the error. Called exactly once.
    using Completion = std::function<void(Bytes body, std::exception_ptr error)>;

    static constexpr std::size_t maximumReplyBytes = 131'072;

    // Null when libcurl cannot make a handle (the completion is then not kept).
    static std::unique_ptr<SignalRequest> make(const std::string& endpoint, const SignalingSettings& settings,
                                               const std::string& token, std::string body, Completion completion);
    ~SignalRequest();
    SignalRequest(const SignalRequest&) = delete;
    SignalRequest& operator=(const SignalRequest&) = delete;

    CURL* handle() const { return handle_; }
    // The transfer ended with this result.
    void finish(CURLcode result);
    // The transfer will not run to its end.
    void cancel();

private:
    SignalRequest() = default;
    static std::size_t received(char* data, std::size_t size, std::size_t count, void* self);
    void complete(Bytes body, std::exception_ptr error);

    Completion completion_;
    CURL* handle_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string body_;
    curl_slist* connectTo_ = nullptr;
    Bytes data_;
    bool tooLarge_ = false;
};

}  // namespace tessam
