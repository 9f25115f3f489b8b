#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transfer/copied_files_board.h"
#include "transfer/copy_command_source.h"

namespace tessam::test {

// A clipboard the test fills: each copy() is one change.
class FakeBoard final : public CopiedFilesBoard {
public:
    std::uint64_t changeCount() const override { return count; }
    std::optional<std::vector<std::string>> copiedPaths() const override { return paths; }

    void copy(std::optional<std::vector<std::string>> copied) {
        paths = std::move(copied);
        ++count;
    }

    std::uint64_t count = 41;
    std::optional<std::vector<std::string>> paths;
};

// The copy command, pressed by the test.
class FakeCopyCommands final : public CopyCommandSource {
public:
    void start(std::function<void()> onCopy) override {
        ++starts;
        handler = std::move(onCopy);
    }
    void stop() override {
        ++stops;
        handler = nullptr;
    }
    // False when nothing listens.
    bool press() {
        if (!handler) return false;
        handler();
        return true;
    }

    std::function<void()> handler;
    int starts = 0;
    int stops = 0;
};

}  // namespace tessam::test
