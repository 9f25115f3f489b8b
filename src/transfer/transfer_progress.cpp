/*
 * Works out the fraction, average rate and time left from the bytes done since begin(), and holds
 * back updates that follow the last report too closely.
 */
#include "transfer/transfer_progress.h"

#include <algorithm>
#include <cmath>

#include <QLocale>

namespace tessam {

void TransferProgress::begin(double now) {
    started_ = now;
    // Zero, not `now`, so the first update is not held back by the interval.
    lastReport_ = 0;
}

std::optional<TransferProgress::Report> TransferProgress::update(std::uint64_t offset,
                                                                 std::optional<std::uint64_t> size, double now) {
    const bool atEnd = size && offset == *size;
    if (now - lastReport_ < interval && !atEnd) return std::nullopt;
    lastReport_ = now;
    const std::uint64_t total = size.value_or(0);
    // An unknown or zero size has nothing to divide by and shows the ceiling.
    const double fraction =
        total > 0 ? std::min(static_cast<double>(offset) / static_cast<double>(total), ceiling) : ceiling;
    // The divisor is at least 0.1 s, so an update right after begin() cannot divide by zero.
    const double rate = static_cast<double>(offset) / std::max(now - started_, interval);
    // With 25 of 100 MB done in 5 s, the rate is 5 MB/s and the 75 MB left give "0m 15s". The
    // inner min keeps the subtraction from wrapping.
    const std::uint64_t left =
        rate > 0 ? static_cast<std::uint64_t>(static_cast<double>(total - std::min(total, offset)) / rate) : 0;
    const QString detail = bytes(offset) + QStringLiteral(" de ") + bytes(total) + QStringLiteral(" · ") +
                           QString::asprintf("%.1f", rate / 1'000'000) + QStringLiteral(" MB/s · ~") +
                           QString::number(left / 60) + QStringLiteral("m ") + QString::number(left % 60) +
                           QStringLiteral("s");
    return Report{fraction, detail};
}

QString TransferProgress::bytes(std::uint64_t count) {
    return QLocale().formattedDataSize(static_cast<qint64>(std::min<std::uint64_t>(count, INT64_MAX)), 1,
                                       QLocale::DataSizeSIFormat);
}

}  // namespace tessam
