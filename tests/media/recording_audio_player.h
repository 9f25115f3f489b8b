/*
 * Keeps in memory the calls an AudioPlayer receives, so that a test can check them afterwards
 * through accessors that return copies. start() stores the queue and error handler that
 * endByItself() later uses to report a failure. One mutex guards all private state, so a test may
 * read while another thread plays.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/devices/audio_player.h"
#include "media/devices/platform_error.h"

namespace tessam::test {

// An AudioPlayer that only writes down what it is asked to do.
class RecordingAudioPlayer final : public AudioPlayer {
public:
    struct Scheduled {
        Node node;
        double hostTime;
        std::vector<float> samples;
    };

    // Makes the next start() throw PlatformError with this text.
    std::optional<std::string> failStart;

    void start(SerialQueue queue, ErrorHandler onError) override {
        std::lock_guard guard(mutex_);
        // Thrown before anything changes, so starts() counts successful starts only.
        if (failStart) throw PlatformError(*failStart);
        ++starts_;
        running_ = true;
        queue_ = queue;
        onError_ = std::move(onError);
    }
    void stop() override {
        std::lock_guard guard(mutex_);
        running_ = false;
        ++stops_;
    }
    void schedule(Node node, double hostTime, std::vector<float> samples) override {
        std::lock_guard guard(mutex_);
        // Sound scheduled before start() or after stop() is dropped; flush() and setVolume() are
        // recorded in either state.
        if (running_) scheduled_.push_back({node, hostTime, std::move(samples)});
    }
    void flush(Node node) override {
        std::lock_guard guard(mutex_);
        flushes_.push_back(node);
    }
    void setVolume(Node node, float volume) override {
        std::lock_guard guard(mutex_);
        volumes_[node] = volume;
    }

    // The output ends by itself, as a lost sound server would end it.
    void endByItself(const std::string& text) {
        // stops_ stays as it is, so a test can tell this end from a stop(). The handler is posted
        // as a copy, not called here: with mutex_ held, a handler that called the player would
        // deadlock. Before a first start() there is no queue and nothing is reported.
        std::lock_guard guard(mutex_);
        running_ = false;
        if (queue_) queue_->post([handler = onError_, text] { handler(text); });
    }

    std::vector<Scheduled> scheduled(std::optional<Node> node = std::nullopt) const {
        std::lock_guard guard(mutex_);
        std::vector<Scheduled> out;
        for (const auto& s : scheduled_)
            if (!node || s.node == *node) out.push_back(s);
        return out;
    }
    std::vector<Node> flushes() const {
        std::lock_guard guard(mutex_);
        return flushes_;
    }
    std::optional<float> volume(Node node) const {
        std::lock_guard guard(mutex_);
        auto it = volumes_.find(node);
        // Empty means that no volume was ever set for the node, which is not the same as a volume
        // of 0.
        return it == volumes_.end() ? std::nullopt : std::optional<float>(it->second);
    }
    bool running() const {
        std::lock_guard guard(mutex_);
        return running_;
    }
    int starts() const {
        std::lock_guard guard(mutex_);
        return starts_;
    }
    int stops() const {
        std::lock_guard guard(mutex_);
        return stops_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<SerialQueue> queue_;
    ErrorHandler onError_;
    bool running_ = false;
    int starts_ = 0;
    int stops_ = 0;
    std::vector<Scheduled> scheduled_;
    std::vector<Node> flushes_;
    std::map<Node, float> volumes_;
};

}  // namespace tessam::test
