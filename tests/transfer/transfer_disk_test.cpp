// Reading and writing real files: chunks and digests, hidden partial files,
// modes, placement without replacing, hostile names and special files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <system_error>

#include "transfer/commit_gate.h"
#include "transfer/file_placement.h"
#include "transfer/free_name.h"
#include "transfer/transfer_io_error.h"
#include "transfer/transfer_reader.h"
#include "transfer/transfer_writer.h"
#include "transfer_test_support.h"

namespace tessam {
namespace {

using test::TempFolder;

// Runs the work and turns a TransferIOError into its case, so that a test can compare it directly.
// No error gives nullopt, which equals no case; an exception of an unrelated type passes through
// and fails the test.
template <typename F>
std::optional<TransferIOError::Case> ioError(F&& work) {
    try {
        work();
    } catch (const TransferIOError& error) {
        return error.which();
    }
    return std::nullopt;
}

// The same for errors of the system: gives the errno value carried by the exception, such as
// EEXIST, or 0 when the work succeeds.
template <typename F>
int systemError(F&& work) {
    try {
        work();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

// Restores the process's umask when the test ends.
struct Umask {
    // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
    // whole process, so it also affects files made by other threads while this object lives.
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }
    mode_t previous;
};

// ---------------------------------------------------------------- reader

TEST(TransferReader, ChunksAndDigest) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunks;
    };
    // The sizes sit around the 262,144-byte chunk limit. An exact multiple ends without an empty
    // chunk, and 600,000 splits into two full chunks and the remaining 75,712 bytes. An empty file
    // gives no chunk at all.
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {262'144, {262'144}},
        {262'145, {262'144, 1}},
        {600'000, {262'144, 262'144, 75'712}},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        const auto content = test::randomBytes(c.size, static_cast<unsigned>(c.size));
        const auto path = folder / ("f" + std::to_string(c.size) + ".bin");
        test::writeFile(path, content);
        const Uuid id = Uuid::random();
        TransferReader reader(path, id);
        EXPECT_EQ(reader.file(), (TransferFile{id, "f" + std::to_string(c.size) + ".bin", c.size}));
        std::vector<std::size_t> chunks;
        Bytes seen;
        // The offset asked for is the number of bytes received so far. At the end of the file
        // next() gives nothing, which ends the loop.
        while (auto chunk = reader.next(seen.size())) {
            chunks.push_back(chunk->size());
            seen.insert(seen.end(), chunk->begin(), chunk->end());
        }
        EXPECT_EQ(chunks, c.chunks) << c.size;
        EXPECT_EQ(seen, content);
        EXPECT_EQ(reader.finish(), test::hexDigest(content)) << c.size;
        // A finished reader refuses further reads, even at the offset that would have been next.
        EXPECT_EQ(ioError([&] { reader.next(seen.size()); }), TransferIOError::wrongOffset);
    }
}

TEST(TransferReader, OffsetsMustFollowEachOther) {
    TempFolder folder;
    test::writeFile(folder / "a", test::randomBytes(300'000));
    TransferReader reader(folder / "a", Uuid::random());
    ASSERT_TRUE(reader.next(0));
    // The first chunk moved the expected offset to 262,144, so going back to 0 is refused; a
    // reader cannot repeat a chunk. The 37,856 bytes still unread then make finish() fail as well.
    EXPECT_EQ(ioError([&] { reader.next(0); }), TransferIOError::wrongOffset);
    EXPECT_EQ(ioError([&] { reader.finish(); }), TransferIOError::changedFile);  // not all read
}

TEST(TransferReader, ChangesDuringTheTransfer) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        bool atRead;  // noticed by a read rather than by finish()
    };
    // A change of size while data is still to be read shows up in the reads: the file ends before
    // its announced 300,000 bytes or goes on after them. Changes made once everything is read can
    // only be caught by finish(). The touched time leaves size and content alone, so neither a
    // byte count nor the digest would reveal it.
    const Case cases[] = {
        {"appended after the last read", [](const std::string& p) { std::ofstream(p, std::ios::app) << "x"; }, false},
        {"modification time touched",
         [](const std::string& p) {
             // UTIME_OMIT leaves the access time as it is, so only the modification time changes.
             struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
         },
         false},
        {"shrunk", [](const std::string& p) { ::truncate(p.c_str(), 100'000); }, true},
        {"grown", [](const std::string& p) { ::truncate(p.c_str(), 600'000); }, true},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const auto path = folder / "doc";
        test::writeFile(path, test::randomBytes(300'000));
        TransferReader reader(path, Uuid::random());
        ASSERT_TRUE(reader.next(0)) << c.what;
        if (c.atRead) {
            c.change(path);
            EXPECT_EQ(ioError([&] {
                          while (reader.next(reader.offset())) {
                          }
                      }),
                      TransferIOError::changedFile)
                << c.what;
            continue;
        }
        // The second read takes the last 37,856 bytes and the third finds the end, so only
        // finish() is left to notice the change.
        ASSERT_TRUE(reader.next(reader.offset())) << c.what;
        ASSERT_FALSE(reader.next(reader.offset())) << c.what;
        c.change(path);
        EXPECT_EQ(ioError([&] { reader.finish(); }), TransferIOError::changedFile) << c.what;
    }
}

TEST(TransferReader, OnlyRegularFilesWithAnnounceableNames) {
    TempFolder folder;
    test::writeFile(folder / "real.txt", asBytes("hola"));
    ::symlink((folder / "real.txt").c_str(), (folder / "link.txt").c_str());
    ::mkdir((folder / "carpeta").c_str(), 0700);
    ::mkfifo((folder / "fifo").c_str(), 0600);
    // The file system accepts this name, but it is one byte over the limit for an announced name.
    // The reader must therefore check the name as well as the kind of file.
    const std::string longName(201, 'n');
    test::writeFile(folder / longName, asBytes("x"));
    test::writeFile(folder / "dos:puntos", asBytes("x"));

    const std::pair<const char*, std::string> cases[] = {
        {"final symbolic link", folder / "link.txt"},
        {"folder", folder / "carpeta"},
        {"FIFO without a writer", folder / "fifo"},
        {"character device", "/dev/null"},
        {"missing", folder / "nada"},
        {"name of 201 bytes", folder / longName},
        {"name with a colon", folder / "dos:puntos"},
        {"path ending in a slash", folder.path() + "/"},
    };
    for (const auto& [what, path] : cases) {
        // Run apart so that an open that waits for a FIFO's writer shows up as
        // a failure instead of freezing the test.
        auto attempt = std::async(std::launch::async, [path = path] {
            // A structured binding cannot be captured by name in C++17, so the path is copied into
            // a capture of its own. The copy also belongs to the other thread.
            return ioError([&] { TransferReader reader(path, Uuid::random()); });
        });
        if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << what << ": opening waited";
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // releases a waiting open
        }
        // This runs after a timeout too, and get() waits for the attempt to end. That is why a
        // stuck open has to be released first.
        EXPECT_EQ(attempt.get(), TransferIOError::invalidFile) << what;
    }
    EXPECT_NO_THROW(TransferReader(folder / "real.txt", Uuid::random()));
}

// ---------------------------------------------------------------- writer

struct Incoming {
    TempFolder folder;
    Bytes content = test::randomBytes(600'000, 3);
    // The announced size must equal the size of the content above, or a complete transfer could
    // not be finished.
    TransferFile file{Uuid::random(), "informe.pdf", 600'000};

    std::string destination() const { return folder / file.name; }
    void writeAll(TransferWriter& writer) const {
        // Writes start at 0, 262,144 and 524,288, the last with 75,712 bytes. Each write returns
        // the offset where the next one must begin.
        for (std::size_t at = 0; at < content.size(); at += 262'144) {
            const std::size_t n = std::min<std::size_t>(262'144, content.size() - at);
            EXPECT_EQ(writer.write(ByteView(content).subspan(at, n), at), at + n);
        }
    }
};

TEST(TransferWriter, HiddenPartialThenFileInPlaceWithOwnerOnlyMode) {
    Umask open(0);  // whatever the umask lets through, no bit beyond 0600
    Incoming in;
    TransferWriter writer(in.file, in.destination(), false);
    const auto partials = in.folder.partials();
    ASSERT_EQ(partials.size(), 1u);
    // The hidden name carries an upper-case UUID and nothing of the announced file name. Code that
    // looks for leftover partial files depends on this shape.
    EXPECT_TRUE(std::regex_match(partials[0], std::regex(R"(\.nimbrel-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\.partial)")))
        << partials[0];
    EXPECT_EQ(test::permissions(writer.partialPath()), 0600u);
    EXPECT_FALSE(test::exists(in.destination()));

    in.writeAll(writer);
    EXPECT_EQ(writer.finish(test::hexDigest(in.content)), in.destination());
    EXPECT_EQ(test::readFile(in.destination()), in.content);
    EXPECT_EQ(test::permissions(in.destination()), 0600u);
    EXPECT_EQ(in.folder.names(), std::vector<std::string>{"informe.pdf"});
    writer.cancel();  // after a finish: nothing to remove, the file stays
    EXPECT_TRUE(test::exists(in.destination()));
}

TEST(TransferWriter, ZeroByteFile) {
    TempFolder folder;
    TransferWriter writer({Uuid::random(), "vacío", 0}, folder / "vacío", false);
    // With a size of 0 any byte is too many. The refused write does no harm to the writer, which
    // then finishes without a single chunk and matches the digest of empty data.
    EXPECT_EQ(ioError([&] { writer.write(Bytes{1}, 0); }), TransferIOError::wrongOffset);
    writer.finish(test::hexDigest({}));
    EXPECT_EQ(test::readFile(folder / "vacío"), Bytes{});
}

TEST(TransferWriter, RefusedChunks) {
    Incoming in;
    TransferWriter writer(in.file, in.destination(), false);
    ASSERT_EQ(writer.write(ByteView(in.content).first(1000), 0), 1000u);
    const Bytes big(262'145, 1);
    // After the accepted 1,000 bytes the next offset is 1,000, and a refused chunk must not move
    // it. The last case writes up to 263,144 and then 525,288; its third chunk would end at
    // 787,432, beyond the 600,000 announced. It stays last because its accepted writes move the
    // offset.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"offset behind", [&] { writer.write(Bytes(10, 1), 0); }},
        {"offset ahead", [&] { writer.write(Bytes(10, 1), 2000); }},
        {"empty", [&] { writer.write(Bytes{}, 1000); }},
        {"above 256 KiB", [&] { writer.write(big, 1000); }},
        {"beyond the size", [&] {
             writer.write(Bytes(262'144, 1), 1000);
             writer.write(Bytes(262'144, 1), 263'144);
             writer.write(Bytes(262'144, 1), 525'288);
         }},
    };
    for (const auto& [what, write] : cases) EXPECT_EQ(ioError(write), TransferIOError::wrongOffset) << what;
}

TEST(TransferWriter, WrongDigestKeepsThePartialUntilCancelled) {
    struct Case {
        const char* what;
        bool writeAll;
        bool upperCase;
    };
    // The short case has the right digest for the full content but no bytes written, so the same
    // error covers missing data. The other case has every byte, and fails because the digest is
    // compared as lower-case text.
    for (const auto& c : {Case{"short", false, false}, Case{"upper-case digest", true, true}}) {
        Incoming in;
        TransferWriter writer(in.file, in.destination(), false);
        if (c.writeAll) in.writeAll(writer);
        auto digest = test::hexDigest(in.content);
        if (c.upperCase) std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
        EXPECT_EQ(ioError([&] { writer.finish(digest); }), TransferIOError::wrongDigest) << c.what;
        // A failed finish() does not clean up after itself. The partial file stays until cancel()
        // is called or the writer is destroyed.
        EXPECT_EQ(in.folder.partials().size(), 1u) << c.what;
        writer.cancel();
        EXPECT_TRUE(in.folder.names().empty()) << c.what;
    }
}

TEST(TransferWriter, DroppedUnfinishedLeavesNothing) {
    Incoming in;
    {
        TransferWriter writer(in.file, in.destination(), false);
        writer.write(ByteView(in.content).first(10), 0);
    }
    // Neither finish() nor cancel() was called, so the writer's destructor removed the partial
    // file.
    EXPECT_TRUE(in.folder.names().empty());
}

TEST(TransferWriter, TwoWritersForOneDestinationDoNotCollide) {
    Incoming in;
    TransferWriter first(in.file, in.destination(), false);
    TransferWriter second(in.file, in.destination(), false);
    // Both writers have the same announcement, id included, so the partial name cannot come from
    // that id alone.
    EXPECT_NE(first.partialPath(), second.partialPath());
    EXPECT_EQ(in.folder.partials().size(), 2u);
}

TEST(TransferWriter, NeverReplacesUnlessTheUserChoseThatName) {
    // The destination is free when the writer is created and taken only after the last chunk. A
    // check at the start would miss that, so the decision has to fall in finish(). Without
    // overwrite it fails with EEXIST, a system error and not a TransferIOError, and the partial
    // file waits for cancel().
    for (bool overwrite : {false, true}) {
        Umask open(0);
        Incoming in;
        TransferWriter writer(in.file, in.destination(), overwrite);
        in.writeAll(writer);
        // The item appears while the file arrives.
        test::writeFile(in.destination(), asBytes("#!/bin/sh\necho anterior\n"));
        ::chmod(in.destination().c_str(), 0755);
        if (overwrite) {
            writer.finish(test::hexDigest(in.content));
            EXPECT_EQ(test::readFile(in.destination()), in.content);
            EXPECT_EQ(test::permissions(in.destination()), 0600u);  // the old execute bit is gone with it
        } else {
            EXPECT_EQ(systemError([&] { writer.finish(test::hexDigest(in.content)); }), EEXIST);
            EXPECT_EQ(test::readFile(in.destination()), test::bytesOf("#!/bin/sh\necho anterior\n"));
            writer.cancel();
        }
        EXPECT_TRUE(in.folder.partials().empty()) << overwrite;
    }
}

TEST(TransferWriter, RefusedAnnouncementsAndDestinations) {
    TempFolder folder;
    const TransferFile good{Uuid::random(), "a.txt", 1};
    // Each of these is refused by the constructor, before any data arrives. The folder is still
    // empty afterwards, so a refusal leaves no partial file and the missing folder "no" is not
    // created.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"invalid name", [&] { TransferWriter({good.id, "..", 1}, folder / "x", false); }},
        {"relative destination", [&] { TransferWriter(good, "a.txt", false); }},
        {"destination is a folder path", [&] { TransferWriter(good, folder.path() + "/", false); }},
        {"destination is dot dot", [&] { TransferWriter(good, folder / "..", false); }},
        {"missing folder", [&] { TransferWriter(good, folder / "no/a.txt", false); }},
    };
    for (const auto& [what, make] : cases) EXPECT_EQ(ioError(make), TransferIOError::invalidFile) << what;
    EXPECT_TRUE(folder.names().empty());
}

TEST(TransferWriter, AGivenUpTransferIsNeverPutInPlace) {
    Incoming in;
    TransferWriter writer(in.file, in.destination(), false);
    in.writeAll(writer);
    CommitGate gate;
    EXPECT_TRUE(gate.abandon());
    // The data and digest are right, so the gate alone stops the move. As with other failures, the
    // partial file remains until cancel().
    EXPECT_EQ(ioError([&] { writer.finish(test::hexDigest(in.content), &gate); }), TransferIOError::abandoned);
    EXPECT_FALSE(test::exists(in.destination()));
    writer.cancel();
    EXPECT_TRUE(in.folder.names().empty());
}

TEST(CommitGate, FirstComerWins) {
    // Abandoning is final and may be repeated; a later beginCommit() gets false and must not move
    // the file.
    CommitGate cancelledFirst;
    EXPECT_TRUE(cancelledFirst.abandon());
    EXPECT_FALSE(cancelledFirst.beginCommit());
    EXPECT_TRUE(cancelledFirst.abandon());

    CommitGate movedFirst;
    EXPECT_TRUE(movedFirst.beginCommit());
    EXPECT_FALSE(movedFirst.abandon());  // the move is under way
    movedFirst.committed();
    EXPECT_FALSE(movedFirst.abandon());

    // A failed move opens the gate again. Without commitFailed() the transfer would count as being
    // moved, and abandon() would go on returning false.
    CommitGate failedMove;
    EXPECT_TRUE(failedMove.beginCommit());
    failedMove.commitFailed();
    EXPECT_TRUE(failedMove.abandon());
}

// ---------------------------------------------------------------- placement and names

TEST(FilePlacement, EveryWayRefusesATakenName) {
    // All four ways share one signature and must keep one contract, so that moveWithoutReplacing
    // could use any of them without its callers noticing a difference.
    const std::pair<const char*, void (*)(const std::string&, const std::string&)> ways[] = {
        {"move", FilePlacement::moveWithoutReplacing},
        {"renameat2", FilePlacement::renameWithoutReplacing},
        {"link", FilePlacement::linkWithoutReplacing},
        {"placeholder", FilePlacement::reserveAndRename},
    };
    for (const auto& [what, place] : ways) {
        TempFolder folder;
        test::writeFile(folder / "new", asBytes("nuevo"));
        place(folder / "new", folder / "free");
        // Only the new name may remain. A way that links must also remove the old name, and one
        // that reserves a placeholder must not leave it behind.
        EXPECT_EQ(folder.names(), std::vector<std::string>{"free"}) << what;
        EXPECT_EQ(test::readFile(folder / "free"), test::bytesOf("nuevo")) << what;

        test::writeFile(folder / "new", asBytes("otro"));
        // A refusal leaves both sides as they were: the old content at the destination and the new
        // file at its source, ready for another try.
        EXPECT_EQ(systemError([&] { place(folder / "new", folder / "free"); }), EEXIST) << what;
        EXPECT_EQ(test::readFile(folder / "free"), test::bytesOf("nuevo")) << what;
        EXPECT_EQ(test::readFile(folder / "new"), test::bytesOf("otro")) << what;

        // A dangling symbolic link counts as taken and is not followed.
        ::symlink((folder / "elsewhere").c_str(), (folder / "link").c_str());
        // The source is the file left over from the refusal above.
        EXPECT_EQ(systemError([&] { place(folder / "new", folder / "link"); }), EEXIST) << what;
        EXPECT_FALSE(test::exists(folder / "elsewhere")) << what;
    }
}

TEST(FreeName, NumberedVariants) {
    TempFolder folder;
    for (const char* name : {"a.txt", "a (2).txt", "README", "archivo.tar.gz", ".bashrc"})
        test::writeFile(folder / name, asBytes("x"));
    // A free name is kept as it is. Otherwise numbering starts at 2 and skips taken numbers, so
    // a.txt becomes a (3).txt here. The number goes before the last extension only, and the
    // leading dot of .bashrc does not start an extension.
    const std::pair<std::string, std::string> cases[] = {
        {"nuevo.txt", "nuevo.txt"},
        {"a.txt", "a (3).txt"},
        {"README", "README (2)"},
        {"archivo.tar.gz", "archivo.tar (2).gz"},
        {".bashrc", ".bashrc (2)"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(FreeName::in(folder.path(), name), folder / expected) << name;
}

TEST(FreeName, APeersNameNeverLeavesTheFolder) {
    TempFolder folder;
    const std::string hostile[] = {
        "",       ".",        "..",          "../escape",          "../../.bashrc", "/etc/cron.d/x",
        "a/b",    "sub/../x", "x\n",         std::string("a\0b", 3), "C:evil",      "\xE2\x80\xAEtxt.exe",
    };
    // A refused name gives no path at all; it is not trimmed or repaired into another one.
    for (const auto& name : hostile) EXPECT_FALSE(FreeName::in(folder.path(), name)) << name;
    // These look special to a shell or another system, but here they are plain file names: none
    // contains a slash, and none is exactly "." or "..". Each must give a path directly inside the
    // folder.
    for (const std::string name : {"...", "..a", "a..", "-rf", "~", "$HOME", "a\\..\\b"}) {
        const auto path = FreeName::in(folder.path(), name);
        ASSERT_TRUE(path) << name;
        EXPECT_EQ(std::filesystem::path(*path).parent_path(), folder.path()) << name;
    }
}

}  // namespace
}  // namespace tessam
