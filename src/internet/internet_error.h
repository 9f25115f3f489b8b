#pragma once

#include <exception>

namespace tessam {

// The error of the internet link's building blocks. It carries no text, and
// never a token or key: whoever catches it chooses what the user reads.
class InternetError : public std::exception {
public:
    enum Case { server, invalidInvitation, invalidServer, invalidSignal, responseTooLarge };

    explicit InternetError(Case which) : case_(which) {}
    // The service answered with this HTTP status outside 200...299.
    static InternetError serverStatus(int status) {
        InternetError error(server);
        error.status_ = status;
        return error;
    }

    Case which() const { return case_; }
    // The HTTP status of a `server` error; 0 for every other case.
    int status() const { return status_; }
    bool operator==(Case other) const { return case_ == other; }
    const char* what() const noexcept override;

private:
    Case case_;
    int status_ = 0;
};

}  // namespace tessam
