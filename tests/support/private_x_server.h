#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"

namespace tessam::test {

// An Xvfb of 1920x1080x24 of the test's own (optionally with openbox), so
// that no other test's windows or pointer moves land in its pictures.
class PrivateXServer {
public:
    explicit PrivateXServer(bool windowManager = false);
    ~PrivateXServer();

    const std::string& displayName() const { return displayName_; }
    // Ends the server at once, as a crash would.
    void kill();

private:
    bool start(bool windowManager);

    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::string displayName_;
};

}  // namespace tessam::test
