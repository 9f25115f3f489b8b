#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace tessam {

// The progress of the running transfer as the user reads it: a fraction and
// a line with bytes, rate and time left. Rebuilt at most ten times a second,
// except that the update that reaches the end always goes through. Times are
// seconds of uptime.
class TransferProgress {
public:
    static constexpr double interval = 0.1;
    static constexpr double ceiling = 0.99;  // 1 only once the transfer completed

    struct Report {
        double fraction;
        QString detail;
    };

    // The data phase begins; the next update is published.
    void begin(double now);
    // None when the last report is less than 0.1 s old.
    std::optional<Report> update(std::uint64_t offset, std::optional<std::uint64_t> size, double now);

    // A byte count in the platform's file-size style (decimal units, the user's locale).
    static QString bytes(std::uint64_t count);

private:
    double started_ = 0;
    double lastReport_ = 0;
};

}  // namespace tessam
