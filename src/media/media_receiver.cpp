/*
 * Places received video, program sound and voice on the local clock and passes them to the decoder
 * or the sound output. receive() numbers packets under lock_ and posts them to queue_, where the
 * timing, frame queue and player state is kept. Video waits in queuedVideo_ until its timer calls
 * present(), which hands it to videoQueue_ for decoding; the outcome returns to queue_ through
 * decoded(). Video and program sound share one anchor between time stamps and local time, while
 * voice is played in order of arrival. A lost H.264 frame leads to a decoder reset and a request
 * for a keyframe.
 */
#include "media/media_receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/devices/audio_buffer.h"
#include "media/devices/platform_error.h"
#include "media/h264_video_packet.h"
#include "media/pcm_normalizer.h"

namespace tessam {

// The object has to be owned by a shared_ptr: the posted tasks hold weak_from_this(), which would
// be empty otherwise, and they would do nothing.
std::shared_ptr<MediaReceiver> MediaReceiver::create(MediaReceiverEnvironment environment) {
    return std::shared_ptr<MediaReceiver>(new MediaReceiver(std::move(environment)));
}

// A missing clock or scheduler gets a default here, but a missing makePlayer is accepted and fails
// in ensurePlayer(), when the first sound arrives.
MediaReceiver::MediaReceiver(MediaReceiverEnvironment environment)
    : clock_(environment.clock ? std::move(environment.clock) : SystemClock::shared()),
      makePlayer_(std::move(environment.makePlayer)),
      scheduler_(environment.scheduler ? std::move(environment.scheduler)
                                       : std::shared_ptr<PlayoutScheduler>(TimerPlayoutScheduler::create())) {}

MediaReceiver::~MediaReceiver() {
    // A receiver dropped without stop() still closes its sound output.
    if (player_) player_->stop();
}

void MediaReceiver::receive(const Packet& packet) {
    std::weak_ptr<MediaReceiver> weak = weak_from_this();
    std::lock_guard guard(lock_);
    // pending_ counts packets from here until run() has finished with them. Refused ones get no
    // number, so a loss is filed under the last accepted packet, and several refused in a row
    // share one entry.
    if (pending_ >= maximumInFlight) {
        // The decoder must not build on the missing frame: remember where it was.
        if (packet.kind == PacketKind::video && H264VideoPacket::isH264(packet.payload.view()) &&
            (doorLosses_.empty() || doorLosses_.back() != sequence_))
            doorLosses_.push_back(sequence_);
        return;
    }
    ++pending_;
    const std::uint64_t sequence = ++sequence_;
    // Posted with lock_ still held, so packets from several threads enter queue_ in the order of
    // their numbers. consume() relies on that to place the losses.
    queue_.post([weak, packet, sequence] {
        if (auto self = weak.lock()) self->run(packet, sequence);
    });
}

void MediaReceiver::configure(double jitter, double offset, float programVolume, float voiceVolume) {
    std::weak_ptr<MediaReceiver> weak = weak_from_this();
    queue_.post([weak, jitter, offset, programVolume, voiceVolume] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        // Applies to packets consumed from now on; frames already queued keep the timers they
        // have.
        self->policy_ = TimingPolicy(jitter, offset);
        // Kept even without a player, because ensurePlayer() applies both volumes to the next one
        // it opens.
        self->programVolume_ = programVolume;
        self->voiceVolume_ = voiceVolume;
        if (self->player_) {
            self->player_->setVolume(AudioPlayer::Node::program, programVolume);
            self->player_->setVolume(AudioPlayer::Node::voice, voiceVolume);
        }
    });
}

void MediaReceiver::resetTiming() {
    std::weak_ptr<MediaReceiver> weak = weak_from_this();
    queue_.post([weak] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        ++self->generation_;
        self->anchorPTS_.reset();
        // Minus infinity makes both hold-offs count as long past, so a frame outside the window
        // may start the clock over at once.
        self->lastVideoRecovery_ = -std::numeric_limits<double>::infinity();
        self->lastVideoPresentation_ = -std::numeric_limits<double>::infinity();
        // The timers of these frames may still fire; present() finds their keys gone and returns.
        self->queuedVideo_.clear();
        self->queuedVideoBytes_ = 0;
        // The decoder waits for a keyframe anyway; no earlier loss matters now.
        self->videoQueue_.post([weak] {
            if (auto receiver = weak.lock()) receiver->decoder_.reset();
        });
        // The reset posted just above runs before any frame handed over later, so neither pending
        // reset is needed any more.
        self->resetDecoder_ = false;
        self->h264Lost_ = false;
        if (self->player_) self->player_->flush(AudioPlayer::Node::program);
        self->programEnd_ = 0;
        self->programMisfitSince_.reset();
    });
}

void MediaReceiver::stop() {
    // Set at once, not through queue_, so that decodes already waiting in videoQueue_ are skipped
    // without waiting for the task below.
    videoStopped_ = true;
    std::weak_ptr<MediaReceiver> weak = weak_from_this();
    queue_.post([weak] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        self->stopped_ = true;
        ++self->generation_;
        self->queuedVideo_.clear();
        self->queuedVideoBytes_ = 0;
        self->scheduler_->cancelAll();
        // Moving the pointer out leaves player_ empty, so the destructor does not stop the same
        // player again.
        if (auto player = std::move(self->player_)) player->stop();
        self->videoQueue_.post([weak] {
            if (auto receiver = weak.lock()) receiver->decoder_.reset();
        });
    });
}

void MediaReceiver::drain() const {
    // The order follows a frame: queue_ hands it to videoQueue_, which posts its outcome back to
    // queue_.
    queue_.drain();
    videoQueue_.drain();
    // What the decoder reported back.
    queue_.drain();
}

void MediaReceiver::run(const Packet& packet, std::uint64_t sequence) {
    if (!stopped_) {
        try {
            consume(packet, sequence);
        } catch (const PlatformError& error) {
            // A platform failure, such as a missing sound output, keeps its own text; the other
            // exceptions share one fixed message.
            report(onError, std::string(errorPrefix) + error.what());
        } catch (const WireError&) {
            report(onError, std::string(errorPrefix) + invalidPacketText);
        } catch (const std::exception&) {
            report(onError, std::string(errorPrefix) + invalidPacketText);
        }
    }
    // The place taken in receive() is given back for refused packets and after stop() too.
    // Otherwise the door would stay shut after maximumInFlight of them.
    std::lock_guard guard(lock_);
    --pending_;
}

void MediaReceiver::consume(const Packet& packet, std::uint64_t sequence) {
    const double now = clock_->hostTime();
    bool lostAtDoor = false;
    {
        std::lock_guard guard(lock_);
        // Say packet 5 was accepted and the next two H.264 frames were refused: the list holds one
        // 5. Packet 5 itself sees 5 < 5 and goes on untouched; packet 6 sees 5 < 6 and learns of
        // the loss.
        while (!doorLosses_.empty() && doorLosses_.front() < sequence) {
            doorLosses_.pop_front();
            lostAtDoor = true;
        }
    }
    // Comes before the switch so that an H.264 frame in this very packet already carries the
    // decoder reset. lock_ is free again by now, as videoLost() may call out to onKeyframeNeeded.
    if (lostAtDoor) videoLost(now);

    switch (packet.kind) {
        case PacketKind::video: consumeVideo(packet, now); break;
        case PacketKind::program: consumeProgram(packet, now); break;
        case PacketKind::voice: consumeVoice(packet, now); break;
        default: statistics(now); break;
    }
}

void MediaReceiver::consumeVideo(const Packet& packet, double now) {
    const ByteView payload = packet.payload.view();
    const bool h264 = H264VideoPacket::isH264(payload);
    // A time stamp that is no number would anchor the clock nowhere.
    if (!std::isfinite(packet.pts)) throw WireError(WireError::invalidPacket);
    if (!anchorPTS_) anchor(packet.pts, now);

    const double delay = videoDelay();
    // With an anchor of time stamp 10.0 at local time 500.0 and a delay of 0.1 s, a frame stamped
    // 10.5 is due at 500.6.
    double due = anchorLocal_ + (packet.pts - *anchorPTS_) + delay;
    const double lateLimit = now - videoLateLimit;
    const double earlyLimit = now + delay + earlyWindow;
    const bool outside = due < lateLimit || due > earlyLimit;
    // One stray time stamp must not move the clock while pictures flow, so this needs an empty
    // queue and no picture shown or clock restart within recoveryHoldOff.
    if (outside && queuedVideo_.empty() && now - lastVideoPresentation_ > recoveryHoldOff &&
        now - lastVideoRecovery_ > recoveryHoldOff) {
        reanchor(packet.pts, now);
        due = now + delay;
    }

    // Late H.264 frames are still decoded (not shown): later frames build on them.
    if (due < lateLimit && !h264) return;
    // A JPEG can be dropped quietly because it stands alone; a dropped H.264 frame breaks the ones
    // that build on it and counts as lost.
    if (due > earlyLimit || queuedVideo_.size() >= videoQueueLimit() ||
        queuedVideoBytes_ + payload.size() > maximumVideoQueueBytes) {
        if (h264) videoLost(now);
        return;
    }

    // Checked before the frame is queued, so an exception here leaves the queue, its byte count
    // and h264Lost_ as they were.
    payloadCheck_.validate(payload);

    QueuedFrame frame;
    frame.payload = packet.payload;
    frame.generation = generation_;
    frame.show = due >= lateLimit;
    frame.h264 = h264;
    frame.keyframe = h264 && H264VideoPacket::isKeyframe(payload);
    if (h264) {
        // The first H.264 frame queued after a loss takes the flag over, so the reset happens at
        // the right place in the stream and once per flag.
        frame.resetBefore = h264Lost_;
        h264Lost_ = false;
    }
    // The keyframe asked for (or the next regular one) is here.
    if (frame.keyframe) keyframeAsked_ = false;
    // Keys only grow, so the order of the keys is the order of arrival, which present() uses to
    // decode frames in sequence.
    const std::uint64_t key = nextFrameKey_++;
    queuedVideo_.emplace(key, std::move(frame));
    queuedVideoBytes_ += payload.size();

    std::weak_ptr<MediaReceiver> weak = weak_from_this();
    // A late H.264 frame has a due time in the past and is presented without further wait.
    scheduler_->after(queue_, std::max(0.0, due - now), [weak, key] {
        if (auto self = weak.lock()) self->present(key);
    });

    ++videoCount_;
    statistics(now);
}

void MediaReceiver::consumeProgram(const Packet& packet, double now) {
    auto samples = soundOf(packet, now);
    if (!samples) return;
    ensurePlayer();
    if (!anchorPTS_) anchor(packet.pts, now);

    const double delay = audioDelay();
    double due = anchorLocal_ + (packet.pts - *anchorPTS_) + delay;
    // The samples are interleaved stereo, so two of them make one frame.
    const double duration = double(samples->size() / 2) / AudioBuffer::sampleRate;

    // Sound that keeps missing its window means the delay or the sender's
    // clock has shifted for good: start the clock over on this buffer.
    const bool fits = now <= due && due <= now + delay + programQueueWindow;
    if (fits) {
        programMisfitSince_.reset();
    } else {
        if (!programMisfitSince_) programMisfitSince_ = now;
        // The misfit must last programResyncAfter without a single fitting buffer between. The
        // hold-off is shared with video, so the two cannot restart the clock in quick turns.
        if (now - *programMisfitSince_ >= programResyncAfter && now - lastVideoRecovery_ > recoveryHoldOff) {
            reanchor(packet.pts, now);
            due = now + delay;
        }
    }

    // Drops a buffer that is already late, too far ahead, or behind too much scheduled sound.
    // After a restart above, due is now + delay and programEnd_ is 0, so the buffer passes.
    if (now > due || due > now + delay + earlyWindow || programEnd_ > now + delay + programQueueWindow) return;
    player_->schedule(AudioPlayer::Node::program, due, std::move(*samples));
    programEnd_ = due + duration;
    ++programCount_;
    statistics(now);
}

void MediaReceiver::consumeVoice(const Packet& packet, double now) {
    auto samples = soundOf(packet, now);
    if (!samples) return;
    ensurePlayer();

    // Voice ignores time stamps: a buffer starts where the previous one ends, or voiceLead from
    // now after a pause. If earlier voice lasts until 20.3 and now + voiceLead is 20.1, it starts
    // at 20.3.
    const double start = std::max(now + voiceLead, voiceEnd_);
    const double duration = double(samples->size() / 2) / AudioBuffer::sampleRate;
    // Limits how far voice can fall behind: once the backlog exceeds the window, new buffers are
    // dropped until it has played down.
    if (start > now + voiceQueueWindow) return;
    player_->schedule(AudioPlayer::Node::voice, start, std::move(*samples));
    voiceEnd_ = start + duration;
    ++voiceCount_;
    statistics(now);
}

std::optional<std::vector<float>> MediaReceiver::soundOf(const Packet& packet, double now) {
    std::optional<PCMBuffer> buffer = PCMNormalizer::decode(packet.payload.view());
    // Program sound is placed by its time stamp; one that is no number cannot be.
    if (!buffer || (packet.kind == PacketKind::program && !std::isfinite(packet.pts))) {
        // One bad buffer is lost, not the session; the status says so now and then.
        if (!lastSoundStatus_ || now - *lastSoundStatus_ >= soundStatusInterval) {
            lastSoundStatus_ = now;
            report(onStatus, badSoundText);
        }
        return std::nullopt;
    }
    // Planar channels to the interleaved layout the output takes.
    const std::size_t frames = buffer->frames;
    // The data is bytes, all left samples and then all right ones; memcpy reads them as floats
    // whatever their alignment. Three frames stored L0 L1 L2 R0 R1 R2 come out as L0 R0 L1 R1 L2
    // R2.
    std::vector<float> left(frames), right(frames);
    std::memcpy(left.data(), buffer->data.data(), frames * sizeof(float));
    std::memcpy(right.data(), buffer->data.data() + frames * sizeof(float), frames * sizeof(float));
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = left[i];
        samples[2 * i + 1] = right[i];
    }
    return samples;
}

void MediaReceiver::present(std::uint64_t key) {
    // The frame is gone when the queue was cleared or the timer of a later frame already took it
    // along.
    if (queuedVideo_.find(key) == queuedVideo_.end()) return;
    // Frames queued before this one go first, decoded in order so that H.264
    // keeps its references; only this one may be shown.
    while (!queuedVideo_.empty() && queuedVideo_.begin()->first <= key) {
        // If the timer of frame 6 fires while 4 and 5 still wait, all three leave the queue here:
        // 4 and 5 are decoded unseen if they are H.264 and skipped if JPEG, and 6 may be shown.
        auto node = queuedVideo_.extract(queuedVideo_.begin());
        const QueuedFrame& frame = node.mapped();
        queuedVideoBytes_ -= frame.payload.size();
        if (stopped_ || frame.generation != generation_) continue;
        const bool last = node.key() == key;
        if (!last && !frame.h264) continue;
        if (decodesWaiting_ >= maximumDecodesWaiting) {
            if (frame.h264) {
                // Two flags are needed: resetDecoder_ reaches the next frame handed over, which
                // may already be queued, while h264Lost_ in videoLost() marks only frames still to
                // arrive.
                resetDecoder_ = true;
                videoLost(clock_->hostTime());
            }
            continue;
        }
        QueuedFrame handed = frame;
        if (handed.h264) {
            handed.resetBefore = handed.resetBefore || resetDecoder_;
            resetDecoder_ = false;
        }
        ++decodesWaiting_;
        std::weak_ptr<MediaReceiver> weak = weak_from_this();
        videoQueue_.post([weak, handed = std::move(handed), show = last && frame.show] {
            if (auto self = weak.lock()) self->decodeAndShow(handed, show);
        });
    }
}

// Runs on videoQueue_, and so does onImage; the other callbacks are called from queue_.
void MediaReceiver::decodeAndShow(const QueuedFrame& frame, bool show) {
    bool shown = false;
    bool waitingForKeyframe = false;
    if (!videoStopped_) {
        if (frame.resetBefore) decoder_.reset();
        std::optional<VideoFrame> image;
        try {
            image = decoder_.decode(frame.payload.view());
            waitingForKeyframe = !image && frame.h264 && decoder_.needsKeyframe();
        } catch (const std::exception&) {
            // Goes through queue_ because stopped_ is kept there.
            queue_.post([weak = weak_from_this()] {
                if (auto self = weak.lock(); self && !self->stopped_) self->report(self->onError, decodeFailedText);
            });
        }
        shown = image && show;
        if (shown && onImage) onImage(*image);
    }
    // Posted even after stop() or a failed decode, since decoded() must take this frame off
    // decodesWaiting_; otherwise present() would in time drop all video.
    queue_.post([weak = weak_from_this(), shown, waitingForKeyframe] {
        if (auto self = weak.lock()) self->decoded(shown, waitingForKeyframe);
    });
}

void MediaReceiver::decoded(bool shown, bool waitingForKeyframe) {
    --decodesWaiting_;
    if (stopped_) return;
    const double now = clock_->hostTime();
    if (shown) lastVideoPresentation_ = now;
    // Waiting for a keyframe: ask for one unless one is already queued.
    if (waitingForKeyframe && !keyframeQueued()) requestKeyframe(now);
}

void MediaReceiver::statistics(double now) {
    // The first call reports at once, later ones when more than statisticsInterval has passed.
    if (lastStats_ && now - *lastStats_ <= statisticsInterval) return;
    lastStats_ = now;
    if (onStats) onStats(videoCount_, programCount_, voiceCount_);
}

void MediaReceiver::anchor(double pts, double now) {
    anchorPTS_ = pts;
    anchorLocal_ = now;
}

void MediaReceiver::reanchor(double pts, double now) {
    ++generation_;
    // Must precede the h264Lost_ test at the end: dropping queued H.264 frames sets that flag, and
    // a keyframe is then asked for.
    dropQueuedVideo();
    anchor(pts, now);
    lastVideoRecovery_ = now;
    programEnd_ = 0;
    programMisfitSince_.reset();
    if (player_) player_->flush(AudioPlayer::Node::program);
    if (h264Lost_) requestKeyframe(now);
}

void MediaReceiver::dropQueuedVideo() {
    for (const auto& [key, frame] : queuedVideo_)
        if (frame.h264) h264Lost_ = true;
    queuedVideo_.clear();
    queuedVideoBytes_ = 0;
}

void MediaReceiver::videoLost(double now) {
    h264Lost_ = true;
    requestKeyframe(now);
}

void MediaReceiver::requestKeyframe(double now) {
    // Losses in quick succession lead to one request. It is repeated after the interval if no
    // keyframe came; once one is queued, consumeVideo() clears the flag and the next loss asks at
    // once.
    if (keyframeAsked_ && now - lastKeyframeRequest_ < keyframeRequestInterval) return;
    keyframeAsked_ = true;
    lastKeyframeRequest_ = now;
    if (onKeyframeNeeded) onKeyframeNeeded();
}

bool MediaReceiver::keyframeQueued() const {
    return std::any_of(queuedVideo_.begin(), queuedVideo_.end(), [&](const auto& entry) {
        return entry.second.keyframe && entry.second.generation == generation_;
    });
}

void MediaReceiver::ensurePlayer() {
    if (player_) return;
    std::shared_ptr<AudioPlayer> player = makePlayer_ ? makePlayer_() : nullptr;
    if (!player) throw PlatformError(noSoundOutputText);
    std::weak_ptr<MediaReceiver> weak = weak_from_this();
    std::weak_ptr<AudioPlayer> weakPlayer = player;
    // The callback holds the player weakly, because a player that owned a strong pointer to itself
    // would not be freed.
    player->start(queue_, [weak, weakPlayer](const std::string& message) {
        auto self = weak.lock();
        auto ended = weakPlayer.lock();
        if (self && ended) self->playerEnded(ended, message);
    });
    player->setVolume(AudioPlayer::Node::program, programVolume_);
    player->setVolume(AudioPlayer::Node::voice, voiceVolume_);
    // Stored last, so an exception while starting leaves player_ empty and the next sound buffer
    // tries again.
    player_ = std::move(player);
    programEnd_ = 0;
    voiceEnd_ = 0;
}

void MediaReceiver::playerEnded(const std::shared_ptr<AudioPlayer>& player, const std::string& message) {
    // A late message from a player that has since been replaced must not close the current one.
    if (stopped_ || player != player_) return;
    // The next sound buffer opens the output again.
    player_.reset();
    player->stop();
    programEnd_ = 0;
    voiceEnd_ = 0;
    report(onStatus, message);
}

void MediaReceiver::report(const std::function<void(const std::string&)>& callback, const std::string& message) {
    if (callback) callback(message);
}

std::size_t MediaReceiver::videoQueueLimit() const {
    // In milliseconds, so that 100 ms gives exactly 18 and not 19.
    const double entries = std::ceil((policy_.videoDelayMS() + earlyWindow * 1000) * videoQueueRate / 1000 - 1e-9);
    return std::clamp(std::size_t(entries), minimumVideoQueue, maximumVideoQueue);
}

}  // namespace tessam
