#pragma once

#include <exception>

namespace tessam {

// What goes wrong beneath the rendezvous protocol itself: the connection, the
// clock, the JSON reader and the cipher. Like InternetError it carries no text
// and nothing of the request, so it may travel anywhere.
class SignalingError : public std::exception {
public:
    enum Case {
        timedOut,     // the exchange took longer than its time-outs allow
        unreachable,  // no connection, TLS or certificate refused, connection lost
        cancelled,    // the client was destroyed before the exchange ended
        unreadable,   // a reply or an opened description is not the JSON expected
        cipher,       // a seal that does not open (tampered, other key, room, kind or generation), or sealing failed
    };

    explicit SignalingError(Case which) : case_(which) {}
    Case which() const { return case_; }
    bool operator==(Case other) const { return case_ == other; }
    const char* what() const noexcept override;

private:
    Case case_;
};

}  // namespace tessam
