#pragma once

#include <memory>
#include <thread>

#include "internet/signal_request.h"

namespace tessam {

// The rendezvous client's own thread: one curl multi handle that runs any
// number of requests side by side and completes each there. Stopping it
// cancels what still runs.
class SignalTransfers {
public:
    // Null when libcurl cannot be set up.
    static std::unique_ptr<SignalTransfers> start();
    ~SignalTransfers();
    SignalTransfers(const SignalTransfers&) = delete;
    SignalTransfers& operator=(const SignalTransfers&) = delete;

    void add(std::unique_ptr<SignalRequest> request);

private:
    struct State;
    explicit SignalTransfers(std::shared_ptr<State> state);
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace tessam
