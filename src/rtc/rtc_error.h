#pragma once

#include <exception>

namespace tessam {

// A peer connection could not be created. The code is negative: -1 for an
// ICE server URL that cannot be read, -2 for any other set-up failure.
class RTCError : public std::exception {
public:
    static constexpr const char* domain = "NimbrelRTC";
    static constexpr int invalidServer = -1;
    static constexpr int setUpFailed = -2;

    explicit RTCError(int code) : code_(code) {}
    int code() const { return code_; }
    const char* what() const noexcept override { return domain; }

private:
    int code_;
};

}  // namespace tessam
