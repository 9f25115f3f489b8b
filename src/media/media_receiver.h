#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/serial_queue.h"
#include "media/devices/audio_player.h"
#include "media/live_video_decoder.h"
#include "media/playout_scheduler.h"
#include "media/timing_policy.h"
#include "media/video_frame.h"
#include "media/video_payload_check.h"
#include "wire/packet.h"

namespace tessam {

struct MediaReceiverEnvironment {
    // Play-out time: `hostTime` is both the local time of the rules and the
    // host time the sound output schedules on.
    std::shared_ptr<const Clock> clock = SystemClock::shared();
    // Makes the sound output when the first sound buffer arrives (the real
    // one is PulseAudioPlayer). Without it sound cannot start.
    std::function<std::shared_ptr<AudioPlayer>()> makePlayer;
    // Delayed presentation of frames; none means steady timers on the queue.
    std::shared_ptr<PlayoutScheduler> scheduler;
};

// Plays out what the peer sends: video frames at their planned time, program
// sound on the same play-out clock, voice as soon as possible behind a short
// lead. The clock is anchored on the first media packet and delayed by the
// timing policy; frames and buffers that come too late, too early or into a
// full queue are dropped, and the clock anchors itself again after a lasting
// shift. Everything runs on the serial queue "tessam.playout", where the
// callbacks are called, but for decoding the pictures: that runs on a queue
// of its own, "tessam.playout.video", from which `onImage` is called, so that
// sound is never held up behind a slow picture. Set the callbacks before the
// first packet.
class MediaReceiver : public std::enable_shared_from_this<MediaReceiver> {
public:
    static constexpr int maximumInFlight = 40;
    static constexpr double videoLateLimit = 0.1;
    static constexpr double earlyWindow = 0.5;
    static constexpr double recoveryHoldOff = 1.0;
    static constexpr double videoQueueRate = 30;
    static constexpr std::size_t minimumVideoQueue = 12;
    static constexpr std::size_t maximumVideoQueue = 128;
    static constexpr std::size_t maximumVideoQueueBytes = 32'000'000;
    static constexpr double programQueueWindow = 0.35;
    static constexpr double voiceLead = 0.03;
    static constexpr double voiceQueueWindow = 0.12;
    static constexpr double statisticsInterval = 0.5;
    // Program sound that has not fitted its window for this long re-anchors
    // the clock, so that a lasting shift of delay or clock drift cannot keep
    // it silent.
    static constexpr double programResyncAfter = 0.5;
    // A keyframe asked for and not yet received is asked for again after this.
    static constexpr double keyframeRequestInterval = 1.0;
    // Unplayable sound is reported at most this often.
    static constexpr double soundStatusInterval = 1.0;
    static constexpr double initialJitterMS = 150;
    // Pictures handed to the decoder and not yet decoded: a picture due while
    // this many wait is lost, so that a decoder slower than the pictures
    // cannot fall ever further behind.
    static constexpr int maximumDecodesWaiting = 8;

    static constexpr const char* errorPrefix = "Error al reproducir: ";
    static constexpr const char* invalidPacketText = "paquete recibido no válido.";
    static constexpr const char* decodeFailedText = "No se pudo decodificar una imagen recibida.";
    static constexpr const char* badSoundText =
        "Se descartó sonido recibido que no se puede reproducir; la sesión sigue.";
    static constexpr const char* noSoundOutputText = "No hay salida de sonido.";

    static std::shared_ptr<MediaReceiver> create(MediaReceiverEnvironment environment = {});
    ~MediaReceiver();
    MediaReceiver(const MediaReceiver&) = delete;
    MediaReceiver& operator=(const MediaReceiver&) = delete;

    // A decoded frame is due: BGRX, as QImage::Format_RGB32 reads it.
    std::function<void(const VideoFrame& frame)> onImage;
    // A packet could not be played or a frame could not be decoded.
    std::function<void(const std::string& message)> onError;
    // Video, program and voice packets accepted so far.
    std::function<void(std::uint64_t video, std::uint64_t program, std::uint64_t voice)> onStats;
    // Something went wrong that does not stop play-out (unplayable sound, a
    // lost sound output that the next buffer opens again).
    std::function<void(const std::string& message)> onStatus;
    // H.264 frames were lost or the decoder waits for a keyframe: the sender
    // should send one.
    std::function<void()> onKeyframeNeeded;

    // Any thread; returns at once. Beyond 40 packets in flight the packet is
    // dropped here.
    void receive(const Packet& packet);
    // Jitter and audio/video offset in ms (positive delays the program
    // sound), volumes 0…1. Timing takes effect for the next packet.
    void configure(double jitter, double offset, float programVolume, float voiceVolume);
    // Starts the play-out clock over: queued frames are dropped, the decoder
    // waits for a keyframe and program sound restarts. Voice is left alone.
    void resetTiming();
    // Ends play-out for good; later packets are ignored.
    void stop();

    const SerialQueue& queue() const { return queue_; }
    const SerialQueue& videoQueue() const { return videoQueue_; }
    // Returns once the work posted so far, the pictures it hands to the
    // decoder included, is done. Not on either of its queues.
    void drain() const;

private:
    struct QueuedFrame {
        SharedBytes payload;
        std::uint64_t generation = 0;
        bool show = true;
        bool h264 = false;
        bool keyframe = false;
        // An H.264 frame before this one was lost: the decoder starts over.
        bool resetBefore = false;
    };

    explicit MediaReceiver(MediaReceiverEnvironment environment);

    void run(const Packet& packet, std::uint64_t sequence);
    void consume(const Packet& packet, std::uint64_t sequence);
    void consumeVideo(const Packet& packet, double now);
    void consumeProgram(const Packet& packet, double now);
    void consumeVoice(const Packet& packet, double now);
    std::optional<std::vector<float>> soundOf(const Packet& packet, double now);
    void present(std::uint64_t key);
    // On the picture queue.
    void decodeAndShow(const QueuedFrame& frame, bool show);
    // Back on the play-out queue: what became of a picture handed over.
    void decoded(bool shown, bool waitingForKeyframe);
    void statistics(double now);

    void anchor(double pts, double now);
    // Re-anchors the clock on this packet: queued frames of the old clock go,
    // program sound starts over.
    void reanchor(double pts, double now);
    void dropQueuedVideo();
    void videoLost(double now);
    void requestKeyframe(double now);
    bool keyframeQueued() const;
    void ensurePlayer();
    void playerEnded(const std::shared_ptr<AudioPlayer>& player, const std::string& message);
    void report(const std::function<void(const std::string&)>& callback, const std::string& message);

    double videoDelay() const { return policy_.videoDelayMS() / 1000; }
    double audioDelay() const { return policy_.programAudioDelayMS() / 1000; }
    std::size_t videoQueueLimit() const;

    std::shared_ptr<const Clock> clock_;
    std::function<std::shared_ptr<AudioPlayer>()> makePlayer_;
    std::shared_ptr<PlayoutScheduler> scheduler_;
    SerialQueue queue_{"tessam.playout"};
    SerialQueue videoQueue_{"tessam.playout.video"};
    std::atomic<bool> videoStopped_{false};

    // Under the lock.
    std::mutex lock_;
    int pending_ = 0;
    std::uint64_t sequence_ = 0;
    // Sequence numbers after which an H.264 frame was dropped at the door.
    std::deque<std::uint64_t> doorLosses_;

    // On the queue.
    std::shared_ptr<AudioPlayer> player_;
    std::optional<double> anchorPTS_;
    double anchorLocal_ = 0;
    double lastVideoRecovery_ = -std::numeric_limits<double>::infinity();
    double lastVideoPresentation_ = -std::numeric_limits<double>::infinity();
    double programEnd_ = 0;
    double voiceEnd_ = 0;
    std::optional<double> programMisfitSince_;
    TimingPolicy policy_{initialJitterMS, 0};
    float programVolume_ = 1.0f;
    float voiceVolume_ = 1.0f;
    std::uint64_t generation_ = 0;
    bool stopped_ = false;
    std::uint64_t videoCount_ = 0;
    std::uint64_t programCount_ = 0;
    std::uint64_t voiceCount_ = 0;
    std::map<std::uint64_t, QueuedFrame> queuedVideo_;
    std::uint64_t nextFrameKey_ = 0;
    std::size_t queuedVideoBytes_ = 0;
    std::optional<double> lastStats_;
    int decodesWaiting_ = 0;
    // A picture was lost on its way to the decoder: the next one starts it over.
    bool resetDecoder_ = false;
    VideoPayloadCheck payloadCheck_;
    bool h264Lost_ = false;
    bool keyframeAsked_ = false;
    double lastKeyframeRequest_ = 0;
    std::optional<double> lastSoundStatus_;

    // On the picture queue.
    LiveVideoDecoder decoder_;
};

}  // namespace tessam
