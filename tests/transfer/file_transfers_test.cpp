#include <gtest/gtest.h>

#include <QSignalSpy>

#include "transfer/file_transfers.h"

namespace tessam {
namespace {

TEST(FileTransfers, LaneStateAndEndOfSession) {
    FileTransfers files;
    EXPECT_FALSE(files.ready());
    EXPECT_TRUE(files.message().isEmpty());
    QSignalSpy readySpy(&files, &FileTransfers::readyChanged);

    files.connect(true);
    files.connect(true);  // a second report of the same lane changes nothing
    EXPECT_TRUE(files.ready());
    EXPECT_EQ(readySpy.count(), 1);

    const auto before = files.generation();
    files.cancel(false);
    EXPECT_NE(files.generation(), before);  // late work of the cancelled transfer is dropped
    EXPECT_TRUE(files.ready());             // cancelling a transfer keeps the lane

    files.reset();
    EXPECT_FALSE(files.ready());
    files.connect(true);
    bool done = false;
    files.shutdown([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(files.ready());
}

TEST(FileTransfers, ReceivingAlwaysFinishes) {
    FileTransfers files;
    int handled = 0;
    for (auto kind : {PacketKind::fileOffer, PacketKind::fileChunk, PacketKind::filePull})
        files.receive(Packet(kind), [&] { ++handled; });
    EXPECT_EQ(handled, 3);
}

}  // namespace
}  // namespace tessam
