#pragma once

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/private_x_server.h"

namespace tessam {

// An X server and window manager of the test program's own (Xvfb + openbox),
// so that no other test moves the pointer or takes the focus meanwhile. It
// becomes this process's DISPLAY; children inherit it.
class PrivateDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("TESSAM_TEST_DISPLAY")) return;  // the tests say what is missing
        try {
            server_ = std::make_unique<test::PrivateXServer>(/*windowManager=*/true);
        } catch (const std::exception&) {
            return;
        }
        setenv("DISPLAY", server_->displayName().c_str(), 1);
        ready_ = true;
    }

    void TearDown() override {
        // Qt's connection goes first, so that it never sees the server vanish.
        delete QCoreApplication::instance();
        server_.reset();
    }

    static bool ready() { return instance().ready_; }
    static PrivateDisplay& instance() {
        static auto* display = static_cast<PrivateDisplay*>(::testing::AddGlobalTestEnvironment(new PrivateDisplay));
        return *display;
    }

private:
    std::unique_ptr<test::PrivateXServer> server_;
    bool ready_ = false;
};

// Registered before main() runs, so gtest starts the server before the first test.
inline const bool privateDisplayRegistered = (PrivateDisplay::instance(), true);

}  // namespace tessam
