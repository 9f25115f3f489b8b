/*
 * Answers permission queries from plain fields and records requests in order, so a test can set
 * the state, run the code and check what was asked. A screen request can change its own answer at
 * once, while a microphone request parks its callback until the test runs it.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/permission_platform.h"

namespace tessam {

// Permission answers set by the test; every call is logged by name.
class FakePermissionPlatform final : public PermissionPlatform {
public:
    bool screenAllowed = false;
    bool screenGrantedOnRequest = false;
    MicrophoneAuthorization microphone = MicrophoneAuthorization::notDetermined;
    std::string microphoneReason;
    bool trusted = false;
    bool mayPost = false;
    bool settingsPagesExist = false;

    std::vector<std::string> calls;
    std::function<void()> pendingMicrophoneAnswer;

    bool preflightScreenCapture() override {
        calls.push_back("preflightScreenCapture");
        return screenAllowed;
    }
    void requestScreenCapture() override {
        calls.push_back("requestScreenCapture");
        // The grant shows in the next preflightScreenCapture(). Without the flag the answer stays
        // as it was.
        if (screenGrantedOnRequest) screenAllowed = true;
    }
    MicrophoneAuthorization microphoneAuthorization() override {
        calls.push_back("microphoneAuthorization");
        return microphone;
    }
    std::string microphoneMissingReason() override { return microphoneReason; }
    void requestMicrophoneAccess(std::function<void()> answered) override {
        calls.push_back("requestMicrophoneAccess");
        // Held, not run: the test sets microphone, then calls this to play the user's reply. A
        // second request replaces the first callback.
        pendingMicrophoneAnswer = std::move(answered);
    }
    bool isProcessTrusted() override {
        calls.push_back("isProcessTrusted");
        return trusted;
    }
    // Leaves trusted unchanged; the test sets it to play the user's decision.
    void promptForAccessibilityTrust() override { calls.push_back("promptForAccessibilityTrust"); }
    bool preflightPostEvent() override {
        calls.push_back("preflightPostEvent");
        return mayPost;
    }
    bool openPrivacySettings(const std::string& anchor) override {
        // The anchor is part of the entry, and called() compares whole strings, so a check must
        // include both.
        calls.push_back("open " + anchor);
        return settingsPagesExist;
    }

    bool called(const std::string& name) const {
        for (const auto& call : calls) {
            if (call == name) return true;
        }
        return false;
    }
};

}  // namespace tessam
