// File transfer throughput: a 1 GiB file from one model to another over the
// LAN link's file side link on 127.0.0.1 (TLS, the link's 800 packets a second
// limit, SHA-256 on both ends, the receiver's disk), and the same file
// through reader, chunk bodies and writer alone, without a link.
// The protocol's ceiling is 800 chunks of 256 KiB a second, about 210 MB/s.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "base/secure_random.h"
#include "lan/lan_link.h"
#include "loop_thread.h"
#include "transfer/file_chunk.h"
#include "transfer/file_transfers.h"
#include "transfer/transfer_reader.h"
#include "transfer/transfer_writer.h"
#include "wire/pairing_offer.h"

namespace tessam {
namespace {

constexpr std::uint64_t fileSize = std::uint64_t(1) << 30;
// 209,715,200 bytes a second, at which the 1 GiB file would take 5.12 s.
constexpr double ceilingBytesPerSecond = 800.0 * 262'144;

// A folder for the run, removed at the end.
struct Scratch {
    Scratch() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/tessam-transfer-bench-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the writable buffer; the result
        // becomes the path only on success.
        if (::mkdtemp(pattern.data())) path = pattern;
        std::filesystem::create_directory(path + "/in");
        std::filesystem::create_directory(path + "/out");
    }
    ~Scratch() {
        // The overload with an error code reports a failed removal there instead of throwing a
        // filesystem error out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// 1 GiB of random-looking bytes, written once per run.
std::string makeSource(const Scratch& scratch) {
    const auto source = scratch.path + "/in/datos.bin";
    // The fixed seed gives the same file content on each run.
    std::mt19937_64 engine(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::ofstream out(source, std::ios::binary);
    // One block is 131,072 words of 8 bytes, so 1,024 rounds reach the file size exactly. The
    // engine carries on from block to block, so the blocks are not copies of one another.
    for (std::uint64_t written = 0; written < fileSize; written += block.size() * 8) {
        for (auto& word : block) word = engine();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    return source;
}

// Called once for the key both links share, and again for each pairing offer, so an offer carries
// a key of its own and not the link's.
Bytes randomKey() {
    auto key = SecureRandom::key();
    return Bytes(key->begin(), key->end());
}

// The session sends one of these in each direction after approval, and then waits for both file
// lanes to report ready.
Packet pairing(const std::string& id) {
    PairingOffer offer{id, randomKey(), std::vector<std::string>{"files-v1"}};
    return Packet(PacketKind::pairing, 0, SharedBytes(offer.encoded()));
}

// One computer: a link end, its main thread and its file-transfer model.
struct Computer {
    Computer(LANLink::Role role, const Bytes& key, const std::string& outFolder)
        : loop(std::make_shared<bench::LoopThread>()),
          link(LANLink::create(role, key, role == LANLink::Role::host ? "Anfitrión" : "Invitado", std::nullopt,
                               role == LANLink::Role::host ? "123456789012" : "")) {
        // The one loop serves as both the queue and the timer, so the model's posted and delayed
        // work share a thread.
        FileTransfersEnvironment environment{loop, loop, SystemClock::shared(),
                                             [outFolder] { return std::optional(outFolder); }};
        files = std::make_shared<FileTransfers>(environment);
        // The model's send callback and the link's file callbacks refer to each other's object
        // weakly; strong references both ways would form a cycle that keeps link and model alive
        // after this struct lets go.
        std::weak_ptr<LANLink> weakLink = link;
        files->send = [weakLink](Packet packet) {
            if (auto target = weakLink.lock()) target->sendFile(std::move(packet));
        };
        std::weak_ptr<FileTransfers> weakFiles = files;
        auto loopRef = loop;
        link->onFileStatus = [weakFiles, loopRef, this](bool ready) {
            // The weak reference is locked inside the posted work, not before it, so a status that
            // arrives late finds the model gone and does nothing.
            loopRef->post([weakFiles, ready, this] {
                auto model = weakFiles.lock();
                if (!model) return;
                if (ready) {
                    model->connect(true);
                    // Set after connect, so whoever waits on this promise finds the model already
                    // connected.
                    laneReady.set_value();
                } else {
                    model->laneLost();
                }
            });
        };
        link->onFilePacket = [weakFiles, loopRef](const Packet& packet) {
            // The packet is captured by value because the callback's reference need not last until
            // the loop gets to this work.
            loopRef->post([weakFiles, packet] {
                if (auto model = weakFiles.lock()) model->receive(packet);
            });
        };
        // Set straight from the callback without going through the loop, hence the atomic: the
        // benchmark thread polls it while waiting.
        link->onClosedReason = [this](const std::string&) { closed = true; };
    }
    ~Computer() {
        // Closing comes first, then the model is released on its own thread, behind work posted
        // earlier. The wait keeps the local promise and this object in place until that has
        // happened.
        link->close();
        std::promise<void> gone;
        loop->post([this, &gone] {
            files.reset();
            gone.set_value();
        });
        gone.get_future().wait();
    }

    // Runs `work` on this computer's main thread and returns its result.
    template <typename F>
    auto onMain(F work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        // A packaged task can only be moved, while std::function needs a copyable target, so the
        // posted closure holds a reference to it.
        loop->post([&task] { task(); });
        return result.get();
    }

    std::shared_ptr<bench::LoopThread> loop;
    std::shared_ptr<LANLink> link;
    std::shared_ptr<FileTransfers> files;
    std::promise<void> laneReady;
    std::atomic<bool> closed{false};
};

// Two approved links on 127.0.0.1 whose file side link is up.
struct LoopbackSession {
    LoopbackSession(const std::string& hostOut, const std::string& guestOut)
        : key(randomKey()), host(LANLink::Role::host, key, hostOut), guest(LANLink::Role::guest, key, guestOut) {
        std::promise<std::uint16_t> listening;
        // The callbacks are in place before listen and connect, so an early event is not missed.
        host.link->onListening = [&listening](std::uint16_t port) { listening.set_value(port); };
        std::weak_ptr<LANLink> weakHost = host.link;
        host.link->onRequest = [weakHost](const std::string&) {
            if (auto link = weakHost.lock()) link->approve();
        };
        std::promise<void> approved;
        guest.link->onApproved = [&approved] { approved.set_value(); };
        // Port 0 lets the system choose a free port; the callback above hands over the number to
        // connect to.
        host.link->listen(0);
        auto port = listening.get_future();
        if (port.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return;
        guest.link->connect("127.0.0.1", port.get());
        if (approved.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
        guest.link->send(pairing("210987654321"));
        host.link->send(pairing("123456789012"));
        // If the host's lane times out, the guest's is not waited for; the worst case for this
        // step is about 20 seconds.
        ready = host.laneReady.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                guest.laneReady.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    // Declared before the two computers because their initialisers read it.
    Bytes key;
    Computer host;
    Computer guest;
    bool ready = false;
};

// `seconds` from the offer to both sides' end; `dataSeconds`, when known, to
// the last acknowledgement (before the receiver's final flush and check).
void report(benchmark::State& state, double seconds, double dataSeconds = 0) {
    // With 1 GiB in 10.24 s the rate is about 104.9 MB/s, or 50 percent of the ceiling. MB here
    // means a million bytes.
    const double rate = static_cast<double>(fileSize) / seconds;
    state.counters["MB_per_s"] = rate / 1e6;
    state.counters["percent_of_ceiling"] = 100 * rate / ceilingBytesPerSecond;
    // Zero stands for unknown, and the two data counters are then left out.
    if (dataSeconds > 0) {
        state.counters["data_MB_per_s"] = static_cast<double>(fileSize) / dataSeconds / 1e6;
        state.counters["data_percent_of_ceiling"] = 100 * static_cast<double>(fileSize) / dataSeconds / ceilingBytesPerSecond;
    }
}

void BM_OneGibOverTheLanFileLink(benchmark::State& state) {
    Scratch scratch;
    const auto source = makeSource(scratch);
    // The host only sends, so its download folder is a path that Scratch does not create.
    LoopbackSession session(scratch.path + "/unused", scratch.path + "/out");
    if (!session.ready) {
        state.SkipWithError("the loopback session or its file lane did not come up");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        session.host.onMain([&] {
            session.host.files->sendFile(source);
            return 0;
        });
        // The guest accepts as soon as the offer is there, then both wait for the end.
        bool accepted = false;
        // Completion needs `accepted` first: before the offer arrives the guest is idle too, and
        // idleness alone would look like the end.
        bool done = false;
        double dataSeconds = 0;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // A closed link would leave the loop polling for an end that may never come; the check
            // after the loop then decides whether the file got through.
            if (session.host.closed || session.guest.closed) break;
            // Records the first poll that sees the host verifying, so the figure is late by up to
            // about one polling round. If that phase falls between two polls, the value stays 0
            // and no data rate is reported.
            if (dataSeconds == 0 && session.host.onMain([&] {
                    return session.host.files->phase() == FileTransfers::Phase::verifying;
                })) {
                dataSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            std::tie(accepted, done) = session.guest.onMain([&] {
                if (!accepted && session.guest.files->hasIncoming()) {
                    session.guest.files->acceptDownloads();
                    // The round that accepts never counts as done; the guest's idleness is first
                    // judged one poll later.
                    return std::pair(true, false);
                }
                return std::pair(accepted, accepted && !session.guest.files->busy());
            });
            // The host is asked only once the guest is idle, and both must be idle in the same
            // round to leave the loop.
            done = done && session.host.onMain([&] { return !session.host.files->busy(); });
        }
        const bool delivered = session.host.onMain([&] {
            return !session.host.files->busy() && session.host.files->completed();
        });
        // Taken after the host's completion check, so the time includes the last polling delay but
        // not the guest's check below.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (!delivered || !session.guest.onMain([&] { return session.guest.files->completed(); })) {
            const auto why = session.guest.onMain([&] { return session.guest.files->message().toStdString(); });
            state.SkipWithError(("the transfer did not complete: " + why).c_str());
            return;
        }
        report(state, seconds, dataSeconds);
        // Outside the measured time, since the benchmark uses the manual time set above.
        std::filesystem::remove(scratch.path + "/out/datos.bin");
    }
}
BENCHMARK(BM_OneGibOverTheLanFileLink)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Reader → chunk body → writer with SHA-256 on both ends, one thread, no link:
// what the disks and hashes alone allow.
void BM_OneGibThroughReaderAndWriter(benchmark::State& state) {
    Scratch scratch;
    const auto source = makeSource(scratch);
    for (auto _ : state) {
        // The clock starts before reader and writer are constructed and stops after both have
        // finished, so opening the files and the final checks count.
        const auto start = std::chrono::steady_clock::now();
        const Uuid id = Uuid::random();
        TransferReader reader(source, id);
        TransferWriter writer(reader.file(), scratch.path + "/out/datos.bin", false);
        std::uint64_t at = 0;
        // The offset returned by the writer selects the next read, so the two advance in step; the
        // loop ends when the reader has no more data.
        while (auto data = reader.next(at)) {
            const auto body = FileChunk::encode(id, at, *data);
            const auto part = FileChunk::decode(body, id);
            at = writer.write(part->data, part->offset);
        }
        // The reader finishes first, because its result is the argument the writer finishes with.
        writer.finish(reader.finish());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        // Without a data time, only the overall rate and its share of the ceiling are reported.
        report(state, seconds);
        std::filesystem::remove(scratch.path + "/out/datos.bin");
    }
}
BENCHMARK(BM_OneGibThroughReaderAndWriter)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tessam
