#include <gtest/gtest.h>

#include <QLocale>

#include "transfer/transfer_progress.h"

namespace tessam {
namespace {

struct SpanishLocale {
    SpanishLocale() : previous(QLocale()) { QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain)); }
    ~SpanishLocale() { QLocale::setDefault(previous); }
    QLocale previous;
};

TEST(TransferProgress, AtMostTenTimesASecondButAlwaysAtTheEnd) {
    TransferProgress progress;
    progress.begin(100);
    EXPECT_TRUE(progress.update(1'000, 10'000, 100.0));
    EXPECT_FALSE(progress.update(2'000, 10'000, 100.05));
    EXPECT_TRUE(progress.update(3'000, 10'000, 100.11));
    EXPECT_FALSE(progress.update(4'000, 10'000, 100.2));
    EXPECT_TRUE(progress.update(10'000, 10'000, 100.21));  // the end goes through
}

TEST(TransferProgress, FractionStopsShortOfOne) {
    TransferProgress progress;
    progress.begin(0);
    EXPECT_DOUBLE_EQ(progress.update(2'500, 10'000, 1)->fraction, 0.25);
    EXPECT_DOUBLE_EQ(progress.update(10'000, 10'000, 2)->fraction, 0.99);
    EXPECT_DOUBLE_EQ(progress.update(0, 0, 3)->fraction, 0.99);
    EXPECT_DOUBLE_EQ(progress.update(0, std::nullopt, 4)->fraction, 0.99);
}

TEST(TransferProgress, DetailLine) {
    SpanishLocale spanish;
    TransferProgress progress;
    progress.begin(10);
    // 50 MB in 4 s: 12.5 MB/s, 150 MB left take 12 s.
    EXPECT_EQ(progress.update(50'000'000, 200'000'000, 14)->detail.toStdString(),
              "50,0 MB de 200,0 MB · 12.5 MB/s · ~0m 12s");
    // 1 MB in 0.5 s of a 1 GB file: 2 MB/s, 499 s left.
    progress.begin(10);
    EXPECT_EQ(progress.update(1'000'000, 1'000'000'000, 10.5)->detail.toStdString(),
              "1,0 MB de 1,0 GB · 2.0 MB/s · ~8m 19s");
    // Elapsed time below 0.1 s counts as 0.1 s; nothing moved means no time left.
    progress.begin(10);
    EXPECT_EQ(progress.update(0, 0, 10.01)->detail.toStdString(), "0 bytes de 0 bytes · 0.0 MB/s · ~0m 0s");
}

}  // namespace
}  // namespace tessam
