/*
 * Drives one FileTransfers model from a test and records what it sends. The model's send callback
 * keeps every packet in a list and, when a peer is set, posts it to the queue for the other model
 * to receive. Nothing moves by itself: a test pumps the queue to run posted work and advances the
 * timer to let time pass. Linked rigs need the same queue, since a packet is posted on the
 * sender's.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/pumped_main_queue.h"
#include "support/manual_main_timer.h"
#include "transfer/file_transfers.h"
#include "transfer/transfer_mark.h"
#include "transfer_test_support.h"

namespace tessam::test {

// One file-transfer model with its main queue pumped by the test, time moved
// by hand, a download folder of its own and every packet it sends kept. Two
// rigs may share one main queue and clock and talk to each other.
struct ModelRig {
    // Members are initialized in declared order, so the clock stands before the timer that is
    // built on it. A caller that passes a timer should pass its clock too, or the model would get
    // a different one.
    explicit ModelRig(double chunksPerSecond = 0, std::shared_ptr<PumpedMainQueue> sharedQueue = nullptr,
                      std::shared_ptr<ManualMainTimer> sharedTimer = nullptr,
                      std::shared_ptr<ManualClock> sharedClock = nullptr)
        : queue(sharedQueue ? sharedQueue : std::make_shared<PumpedMainQueue>()),
          clock(sharedClock ? sharedClock : std::make_shared<ManualClock>()),
          timer(sharedTimer ? sharedTimer : std::make_shared<ManualMainTimer>(clock)) {
        // The callbacks hold this rig's address, so it must stay where it was built while the
        // model can call them.
        FileTransfersEnvironment environment{queue, timer, clock, [this] { return downloadFolder(); },
                                             chunksPerSecond};
        model = std::make_shared<FileTransfers>(environment);
        model->send = [this](Packet packet) {
            sent.push_back(packet);
            if (auto* other = peer) {
                // Posting keeps the other model from running inside this one's send. The other rig
                // must outlive the posted work.
                queue->post([other, packet] { other->model->receive(packet); });
            }
        };
        model->attention = [this] { ++attentions; };
        model->connect(true);
    }

    // Packets go to the other rig, through the main queue.
    void connectTo(ModelRig& other) {
        peer = &other;
        other.peer = this;
    }

    std::optional<std::string> downloadFolder() const {
        if (!downloadsAvailable) return std::nullopt;
        return downloads.path();
    }

    bool pumpUntil(const std::function<bool()>& done, double seconds = 20) { return queue->runUntil(done, seconds); }
    void pump() { queue->runPending(); }
    void advance(double seconds) {
        timer->advance(seconds);
        pump();
    }

    void deliver(PacketKind kind, ByteView body, std::function<void()> done = {}) {
        model->receive(Packet(kind, 0, SharedBytes(body)), std::move(done));
    }
    void deliver(PacketKind kind, const TransferMark& mark) { deliver(kind, mark.encoded()); }

    std::size_t count(PacketKind kind) const {
        return static_cast<std::size_t>(
            std::count_if(sent.begin(), sent.end(), [kind](const Packet& p) { return p.kind == kind; }));
    }
    // Searches from the newest packet backwards. Nothing comes back when no packet has that kind
    // or the newest one's body does not decode.
    std::optional<TransferMark> lastMark(PacketKind kind) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->kind == kind) return TransferMark::decode(it->payload.view());
        return std::nullopt;
    }
    std::string message() const { return model->message().toStdString(); }

    std::shared_ptr<PumpedMainQueue> queue;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ManualMainTimer> timer;
    TempFolder downloads;
    TempFolder files;  // what this side sends from
    bool downloadsAvailable = true;
    std::shared_ptr<FileTransfers> model;
    std::vector<Packet> sent;
    int attentions = 0;
    ModelRig* peer = nullptr;
};

}  // namespace tessam::test
