#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/queue_timer_scheduler.h"
#include "base/serial_queue.h"
#include "media/live_video_decoder.h"
#include "recording/movie_writer.h"
#include "recording/session_recorder.h"
#include "recording/wav_track.h"

namespace tessam {


// Records a session into a new folder: "pantalla.mov" (the shared screen),
// "audio-edicion.wav" (the shared programme sound, stereo), "voz-local.wav"
// and "voz-remota.wav" (each voice, mono), and at the end "LEEME.txt".
// Every packet is placed on one timeline that starts at creation: this
// computer's media by their own time stamps, the peer's moved onto this
// computer's clock by the measured offset (or, without one, anchored on the
// arrival of the first of them). Gaps in the picture repeat the last one,
// gaps in the sound are silence, and at the end every file has the same
// length. `ingest` may be called on any thread and never waits for the disk;
// everything else runs on the serial queue "tessam.recording", and the
// movie's encoding on the movie writer's own thread.
class FolderRecorder final : public SessionRecorder, public std::enable_shared_from_this<FolderRecorder> {
public:
    static constexpr const char* failureText =
        "Grabación detenida: el disco o el codificador no pudo mantener el ritmo. La conexión sigue activa.";
    static constexpr int fps = 25;
    static constexpr std::size_t queueLimit = 12 * 1024 * 1024;

    struct Settings {
        // The folder to create; its parent must exist.
        std::string folder;
        // The screen lane is this computer's own capture (this side shares).
        bool screenIsLocal = true;
        // The peer's host clock minus this one, seconds; kept only when finite.
        std::optional<double> remoteClockOffset;
        // The host clock; recordingHostTime() when empty.
        std::function<double()> clock;
        // Called once, on the recorder's queue, when the recording fails.
        std::function<void(const std::string&)> onFailure;
        // Called instead, on the recorder's queue, when the folder or the
        // first part of a WAV lane cannot be made; nothing is recorded then.
        std::function<void()> onCreateFailure;
        // Runs on the recorder's queue just before the folder is made; tests
        // hold the queue here.
        std::function<void()> beforeCreate;
        std::int64_t partFrames = WAVTrack::hourFrames;
        // The frame tick that keeps the movie going while no picture comes;
        // 0 leaves it out (tests that place every picture themselves).
        double tickInterval = 0.04;
        // Its tick; QueueTimerScheduler when empty.
        std::shared_ptr<QueueScheduler> scheduler;
        MovieWriter::Options movie;
    };

    // Returns at once; the folder (0700) and the first part of each WAV lane
    // are made on the recorder's queue, ahead of every packet. When that
    // fails, onCreateFailure is called and nothing else is written.
    static std::shared_ptr<FolderRecorder> create(Settings settings);
    ~FolderRecorder() override;

    void ingest(const Packet& packet, Lane lane) override;
    // Writes the queued packets, brings every file to the same length, writes
    // the summary and closes the files; `done` runs once, on the recorder's
    // queue. The recorder keeps itself alive until then.
    void finish(Finished done) override;

    const std::string& folder() const { return settings_.folder; }
    // Returns once everything handed in so far has been processed. Not on the recorder's queue.
    void waitIdle() const { queue_.drain(); }
    // Movie frames handed to the writer so far; any thread.
    std::int64_t framesWritten() const { return framesWritten_.load(); }

private:
    struct Track {
        Lane lane;
        std::unique_ptr<WAVTrack> wav;
    };

    explicit FolderRecorder(Settings settings);
    void open();
    void makeFolder();
    void startTick();
    void process(const Packet& packet, Lane lane, double arrival);
    std::optional<double> place(double pts, Lane lane, double arrival);
    void placeAudio(const Packet& packet, Lane lane, double time);
    void videoStep(ByteView payload, double time);
    void openMovie(const VideoFrame& image);
    void appendFrame();
    void tick();
    void fail();
    void finishOnQueue(Finished done);
    void writeSummary(std::int64_t frames, std::size_t rejected);
    void delivered(bool movieCompleted);

    Settings settings_;
    SerialQueue queue_{"tessam.recording"};

    // Guarded by mutex_.
    std::mutex mutex_;
    std::size_t queued_ = 0;
    bool accepting_ = true;
    bool finishing_ = false;
    std::size_t rejectedBytes_ = 0;

    // The recorder's queue only.
    const double began_;
    std::optional<double> remoteOffset_;
    std::optional<std::pair<double, double>> remoteAnchor_;  // pts, arrival
    std::vector<Track> audio_;
    std::unique_ptr<MovieWriter> movie_;
    LiveVideoDecoder decoder_;
    std::optional<VideoFrame> latestImage_;
    std::int64_t frame_ = 0;
    std::atomic<std::int64_t> framesWritten_ = 0;
    double timelineEnd_ = 0;
    int receivedVideo_ = 0;
    int repeatedFrames_ = 0;
    bool failed_ = false;
    // The folder and the lanes were made: the folder is ours to write in.
    bool created_ = false;
    std::shared_ptr<ScheduledWork> timer_;
    Finished done_;
    std::shared_ptr<FolderRecorder> keepAlive_;
};

}  // namespace tessam
