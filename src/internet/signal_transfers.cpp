/*
 * Drives many requests on one thread around a curl multi handle. add() puts a request in a locked
 * queue and wakes the loop in run(), which starts it, advances all transfers and finishes those
 * that are done. The destructor sets the stop flag and wakes the loop, which then cancels whatever
 * is queued or running.
 */
#include "internet/signal_transfers.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tessam {

// Shared with the thread, so it outlives an owner that is dropped on the thread itself.
struct SignalTransfers::State {
    explicit State(CURLM* multi) : multi(multi) {}
    ~State() { curl_multi_cleanup(multi); }
    CURLM* multi;
    // Guards incoming and stopping. multi is used without it, as only the loop drives the handle
    // and curl_multi_wakeup may be called from any thread.
    std::mutex mutex;
    std::vector<std::unique_ptr<SignalRequest>> incoming;
    bool stopping = false;
};

std::unique_ptr<SignalTransfers> SignalTransfers::start() {
    // A function-local static runs the global set-up once, even with concurrent callers, and a
    // failure is remembered for later calls.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return nullptr;
    CURLM* multi = curl_multi_init();
    if (!multi) return nullptr;
    return std::unique_ptr<SignalTransfers>(new SignalTransfers(std::make_shared<State>(multi)));
}

SignalTransfers::SignalTransfers(std::shared_ptr<State> state)
    : state_(std::move(state)), thread_([state = state_] { run(state); }) {}

SignalTransfers::~SignalTransfers() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    curl_multi_wakeup(state_->multi);
    // A completion may drop the owner on the transfer thread, which cannot join itself. Detached,
    // it leaves run() with its own reference to the state.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SignalTransfers::add(std::unique_ptr<SignalRequest> request) {
    {
        std::lock_guard lock(state_->mutex);
        // Checking and queueing under one lock means a request is either seen by the loop or
        // cancelled below, never stranded.
        if (!state_->stopping) {
            state_->incoming.push_back(std::move(request));
            request = nullptr;
        }
    }
    // Cancelled outside the lock, because the completion runs the caller's code.
    if (request) {
        request->cancel();
        return;
    }
    curl_multi_wakeup(state_->multi);
}

void SignalTransfers::run(const std::shared_ptr<State>& state) {
    CURLM* multi = state->multi;
    std::vector<std::unique_ptr<SignalRequest>> running;
    std::vector<std::unique_ptr<SignalRequest>> pending;
    while (true) {
        {
            std::lock_guard lock(state->mutex);
            // Taken before the stop check, so requests queued just before stopping are in pending
            // and get cancelled after the loop.
            pending = std::move(state->incoming);
            state->incoming.clear();
            if (state->stopping) break;
        }
        for (auto& request : pending) {
            if (curl_multi_add_handle(multi, request->handle()) == CURLM_OK) {
                running.push_back(std::move(request));
            } else {
                request->finish(CURLE_FAILED_INIT);
            }
        }
        pending.clear();
        int active = 0;
        curl_multi_perform(multi, &active);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            const auto found = std::find_if(running.begin(), running.end(), [&](const auto& request) {
                return request->handle() == message->easy_handle;
            });
            if (found == running.end()) continue;
            // Copied first, because removing the handle invalidates message.
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(multi, (*found)->handle());
            auto request = std::move(*found);
            running.erase(found);
            request->finish(result);
        }
        // Sleeps until a socket is ready, a wakeup comes or one second passes. A wakeup sent
        // before the poll begins is not lost; it makes this call return at once.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Handles must leave the multi handle before the requests, and with them the easy handles, are
    // destroyed on return.
    for (auto& request : running) {
        curl_multi_remove_handle(multi, request->handle());
        request->cancel();
    }
    for (auto& request : pending) request->cancel();
}

}  // namespace tessam
