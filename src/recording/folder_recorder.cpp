/*
 * Records a session into a new folder as one movie and three WAV tracks with a common start and
 * length. Callers hand packets to ingest, which notes their arrival and posts them to queue_;
 * there process maps the sender's timestamp to seconds since the start, then writes audio to its
 * lane's track and video to numbered frame slots. While no video comes, tick repeats the last
 * image. finish closes the intake, evens out the lengths, writes the summary and waits for the
 * movie writer before it reports. mutex_ guards the intake flags and byte counts, which callers
 * share with the queue.
 */
#include "recording/folder_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/clock.h"
#include "media/pcm_normalizer.h"

namespace tessam {
namespace {

constexpr double earliest = -0.1;      // seconds before the start still taken
constexpr double arrivalSlack = 5.0;   // how far a packet may sit from its arrival
constexpr double tickLag = 0.3;        // the tick stays this far behind real time
constexpr double audioBytesPerSecond = 384'000;  // stereo float at 48 kHz
// Samples per movie frame: 1920 at 48 kHz and 25 fps.
constexpr std::int64_t audioPerFrame = WAVTrack::sampleRate / FolderRecorder::fps;

// The constructor calls the clock to set began_, so an empty one must be replaced before that.
FolderRecorder::Settings withClock(FolderRecorder::Settings settings) {
    if (!settings.clock) settings.clock = recordingHostTime;
    return settings;
}

// Shortest text that reads back as the same double, with a decimal point.
std::string seconds(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    // A whole number such as 10 comes out of to_chars as "10" and becomes "10.0".
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// Written beside the final name, then renamed over it.
void writeAtomically(const std::string& path, const std::string& contents) {
    const std::string temporary = path + ".tmp";
    // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link, and 0600 keeps
    // the file to its owner.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* data = contents.data();
    std::size_t left = contents.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        // A write may take just part of the data; the loop goes on from where it stopped.
        data += written;
        left -= std::size_t(written);
    }
    // close comes first in the condition so that the descriptor is released even after a failed
    // write. Its own error counts too, and keeps an incomplete file from replacing the old one.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace

std::shared_ptr<FolderRecorder> FolderRecorder::create(Settings settings) {
    std::shared_ptr<FolderRecorder> recorder(new FolderRecorder(std::move(settings)));
    // The disk is touched on the recorder's queue only; packets queue up behind.
    std::weak_ptr<FolderRecorder> weak = recorder;
    // The job holds a weak pointer, so a recorder dropped before its turn makes no folder.
    recorder->queue_.post([weak] {
        if (auto self = weak.lock()) self->open();
    });
    return recorder;
}

FolderRecorder::FolderRecorder(Settings settings)
    : settings_(withClock(std::move(settings))), began_(settings_.clock()) {
    // An offset that is not finite is ignored, and place() then falls back to anchoring on the
    // first remote packet.
    if (settings_.remoteClockOffset && std::isfinite(*settings_.remoteClockOffset))
        remoteOffset_ = settings_.remoteClockOffset;
}

FolderRecorder::~FolderRecorder() {
    if (timer_) timer_->cancel();
}

// Until created_ is set, finishOnQueue leaves the folder alone. A failure here is reported through
// onCreateFailure; since failed_ is already set, fail() will not report it again.
void FolderRecorder::open() {
    if (settings_.beforeCreate) settings_.beforeCreate();
    try {
        makeFolder();
    } catch (const std::exception&) {
        // Files already made stay; the lanes close theirs as they go.
        audio_.clear();
        failed_ = true;
        {
            std::lock_guard lock(mutex_);
            accepting_ = false;
        }
        if (settings_.onCreateFailure) settings_.onCreateFailure();
        return;
    }
    created_ = true;
    if (settings_.tickInterval > 0) startTick();
}

void FolderRecorder::makeFolder() {
    const std::string& folder = settings_.folder;
    // mkdir also fails when the folder exists, so a recording never mixes with files that were
    // there before.
    if (::mkdir(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), "mkdir " + folder);
    const std::pair<Lane, std::pair<const char*, int>> lanes[] = {
        {Lane::screen, {"audio-edicion", 2}},
        {Lane::localVoice, {"voz-local", 1}},
        {Lane::remoteVoice, {"voz-remota", 1}},
    };
    for (const auto& [lane, track] : lanes) {
        auto wav = std::make_unique<WAVTrack>(folder, track.first, track.second, settings_.partFrames);
        // Opened now, not at the first packet, so a lane that stays silent still gets its file.
        wav->openPart();
        audio_.push_back({lane, std::move(wav)});
    }
}

void FolderRecorder::startTick() {
    if (timer_) timer_->cancel();
    auto scheduler = settings_.scheduler ? settings_.scheduler : QueueTimerScheduler::shared();
    std::weak_ptr<FolderRecorder> weak = weak_from_this();
    timer_ = scheduler->every(queue_, settings_.tickInterval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void FolderRecorder::ingest(const Packet& packet, Lane lane) {
    if (!std::isfinite(packet.pts)) return;
    if (packet.kind != PacketKind::video && packet.kind != PacketKind::program && packet.kind != PacketKind::voice)
        return;
    // Taken before queueing, so time spent waiting in the queue does not make a packet look late
    // in place().
    const double arrival = settings_.clock() - began_;
    const std::size_t size = packet.payload.size();
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return;
        if (queued_ + size > queueLimit) {
            // Counted in the summary; the recording itself goes on.
            rejectedBytes_ += size;
            return;
        }
        // Reserved here and given back at the end of process(), so queued_ bounds the payload
        // bytes waiting for the queue.
        queued_ += size;
    }
    std::weak_ptr<FolderRecorder> weak = weak_from_this();
    queue_.post([weak, packet, lane, arrival] {
        if (auto self = weak.lock()) self->process(packet, lane, arrival);
    });
}

void FolderRecorder::process(const Packet& packet, Lane lane, double arrival) {
    if (!failed_) {
        if (const auto time = place(packet.pts, lane, arrival)) {
            if (packet.kind == PacketKind::video) {
                timelineEnd_ = std::max(timelineEnd_, *time + 1.0 / fps);
                try {
                    // A packet up to a tenth of a second early is accepted, but its image goes to
                    // time 0, as there are no negative slots.
                    videoStep(packet.payload.view(), std::max(*time, 0.0));
                } catch (...) {
                    fail();
                }
            } else {
                placeAudio(packet, lane, *time);
            }
        }
    }
    // Reached for failed and unplaceable packets as well; otherwise their bytes would use up
    // queueLimit for good.
    std::lock_guard lock(mutex_);
    queued_ -= packet.payload.size();
}

// Gives seconds since the start, or nothing when the packet cannot be placed. With began_ 100, a
// local pts of 105.2 gives 5.2; a remote pts of 135.2 with offset 30 gives the same. With no
// offset, a first remote packet of pts 500 arriving at 2.0 sets the anchor, and pts 500.5 then
// lands at 2.5 whenever it arrives within the slack.
std::optional<double> FolderRecorder::place(double pts, Lane lane, double arrival) {
    const bool local = lane == Lane::localVoice || (lane == Lane::screen && settings_.screenIsLocal);
    double time = 0;
    if (local) {
        time = pts - began_;
    } else if (remoteOffset_) {
        time = pts - *remoteOffset_ - began_;
    } else {
        // One anchor for every remote lane keeps their spacing.
        if (!remoteAnchor_) remoteAnchor_ = std::make_pair(pts, arrival);
        time = pts + remoteAnchor_->second - remoteAnchor_->first;
    }
    if (!std::isfinite(time) || time < earliest || std::fabs(time - arrival) > arrivalSlack) return std::nullopt;
    return time;
}

void FolderRecorder::placeAudio(const Packet& packet, Lane lane, double time) {
    timelineEnd_ = std::max(timelineEnd_, time + double(packet.payload.size()) / audioBytesPerSecond);
    const auto buffer = PCMNormalizer::decode(packet.payload.view());
    // Audio that cannot be decoded ends the whole recording, unlike a video packet that yields no
    // image, which is skipped.
    if (!buffer) return fail();
    auto track = std::find_if(audio_.begin(), audio_.end(), [&](const Track& t) { return t.lane == lane; });
    if (track == audio_.end()) return;
    try {
        // The position comes from the timestamp, not from what was written before: at 48 kHz, 0.5
        // s is sample 24000.
        track->wav->write(*buffer, std::llround(time * WAVTrack::sampleRate));
    } catch (...) {
        fail();
    }
}

void FolderRecorder::videoStep(ByteView payload, double time) {
    auto image = decoder_.decode(payload);
    if (!image) return;  // waiting for a keyframe
    if (!movie_) openMovie(*image);

    // The small addition absorbs rounding: a product of 2.999999 still counts as slot 3.
    const auto target = std::int64_t(std::floor(time * fps + 0.00001));
    if (target < frame_ - 1) {
        // Its slot is long written: it only becomes what later gaps show.
        latestImage_ = std::move(image);
        ++receivedVideo_;
        return;
    }
    // The first image also fills the slots before it, so the movie starts at time 0 like the
    // sound.
    if (!latestImage_) latestImage_ = image;
    // frame_ is the next slot to write. With frame_ 10 and target 13, the previous image fills 10,
    // 11 and 12, and the new one takes 13.
    while (frame_ < target) {
        appendFrame();
        ++repeatedFrames_;
    }
    latestImage_ = std::move(image);
    ++receivedVideo_;
    // False when the target is the slot just written: the image is then kept for later gaps
    // without adding a frame.
    if (target == frame_) appendFrame();
}

void FolderRecorder::openMovie(const VideoFrame& image) {
    // The limit of 1.0 means images are never enlarged: 2560×1440 is scaled by 0.75 to 1920×1080.
    // Clearing the lowest bit makes each side even, so 1023 becomes 1022. The first decoded image
    // settles the size of the movie.
    const double scale = std::min({1920.0 / image.width, 1080.0 / image.height, 1.0});
    auto side = [&](int length) { return std::max(2, int(length * scale) & ~1); };
    movie_ = std::make_unique<MovieWriter>(settings_.folder + "/pantalla.mov", side(image.width), side(image.height),
                                           settings_.movie);
}

void FolderRecorder::appendFrame() {
    if (!movie_ || !latestImage_) return;
    movie_->append(*latestImage_);
    // Counted after append returns, so a throwing append leaves frame_ on the slot that was not
    // written.
    framesWritten_.store(++frame_);
}

void FolderRecorder::tick() {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return;
    }
    if (failed_ || !latestImage_) return;
    const double now = settings_.clock() - began_;
    // At 10.0 s the target is floor(9.7 × 25) = 242, so slots up to 241 get filled. The lag leaves
    // the newest slots open for images still on their way.
    const auto target = std::int64_t(std::floor(std::max(now - tickLag, 0.0) * fps));
    while (frame_ < target) {
        try {
            appendFrame();
        } catch (...) {
            return fail();
        }
        ++repeatedFrames_;
    }
}

void FolderRecorder::fail() {
    // Later errors stop here, so onFailure is called at most once.
    if (failed_) return;
    failed_ = true;
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
    }
    if (settings_.onFailure) settings_.onFailure(failureText);
}

void FolderRecorder::finish(Finished done) {
    {
        std::lock_guard lock(mutex_);
        // A second call is dropped and its callback is not called.
        if (finishing_) return;
        finishing_ = true;
        accepting_ = false;
    }
    // A strong reference, unlike the packet jobs: the caller may let go of the recorder at once
    // and the ending still runs.
    auto self = shared_from_this();
    queue_.post([self, done = std::move(done)]() mutable { self->finishOnQueue(std::move(done)); });
}

void FolderRecorder::finishOnQueue(Finished done) {
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    if (!created_) {
        // Not our folder, or none at all: nothing to finish or to sum up there.
        done(settings_.folder, false);
        return;
    }
    timelineEnd_ = std::max(timelineEnd_, settings_.clock() - began_);
    // Rounds up to whole frames: 10.01 s gives 251. The small subtraction keeps 10 s from becoming
    // 251 through rounding error.
    const auto frames = std::max<std::int64_t>(0, std::int64_t(std::ceil(timelineEnd_ * fps - 0.000001)));

    bool ok = true;
    if (movie_) {
        try {
            // Ends because an open movie has a latest image too: videoStep sets both, so
            // appendFrame advances frame_ or throws.
            while (frame_ < frames) {
                appendFrame();
                ++repeatedFrames_;
            }
        } catch (...) {
            fail();
            ok = false;
        }
    }
    if (ok) {
        for (auto& track : audio_) {
            try {
                // The same sample count for all tracks, taken from the frame count: 251 frames are
                // 481920 samples at 48 kHz, exactly the movie's length.
                track.wav->pad(frames * audioPerFrame);
                track.wav->closePart();
            } catch (...) {
                fail();
                break;
            }
        }
    }
    // A track that was not reached closes itself, with its header right.
    audio_.clear();
    std::size_t rejected = 0;
    {
        std::lock_guard lock(mutex_);
        rejected = rejectedBytes_;
    }
    // Written before the movie is finished, so its error flag does not cover the movie writer's
    // final result.
    writeSummary(frames, rejected);

    // With no image decoded there is no movie, and the result is false even if the sound was
    // saved.
    if (!movie_) {
        done(settings_.folder, false);
        return;
    }
    done_ = std::move(done);
    // The recorder holds itself until delivered() runs. The callbacks have just weak pointers, so
    // without this it could be gone before the writer answers, and done would not be called.
    keepAlive_ = shared_from_this();
    std::weak_ptr<FolderRecorder> weak = keepAlive_;
    // The writer calls back on its own thread; the rest happens here.
    movie_->finish([weak, queue = queue_](bool completed) {
        queue.post([weak, completed] {
            if (auto self = weak.lock()) self->delivered(completed);
        });
    });
}

void FolderRecorder::delivered(bool movieCompleted) {
    auto done = std::move(done_);
    // Moved to a local, this ends the self-reference on return, yet keeps the recorder alive while
    // done runs.
    auto keep = std::move(keepAlive_);
    if (done) done(settings_.folder, movieCompleted && !failed_);
}

void FolderRecorder::writeSummary(std::int64_t frames, std::size_t rejected) {
    auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string text;
    text += "Nimbrel Remote Tessam 0.8.3\n";
    text += "MOV H.264 hasta 1920×1080, 25 fps, objetivo 4 Mb/s (aprox. 1,8 GB/h solo vídeo; variable).\n";
    text += "WAV PCM 24 bits, 48 kHz: audio-edicion.wav estéreo (canales 1–2), voz-local.wav mono (3), "
            "voz-remota.wav mono (4).\n";
    text += "Importa MOV y los tres WAV en el mismo inicio: igual duración y silencios alineados. "
            "No hay audio mezclado dentro del MOV.\n";
    text += "Más de una hora: WAV divididos en partes horarias -002, -003... para evitar el límite RIFF; "
            "colocar las partes en orden.\n";
    // The length comes from the frame count, so 251 frames read as 10.04 s.
    text += "Tiempo total: " + seconds(double(frames) / fps) + " s. Reloj remoto medido: " +
            flag(remoteOffset_.has_value()) + ".\n";
    text += "Grabación antes del búfer de reproducción; no imprime el desfase manual del visor. "
            "Sin interpolación: si falta imagen se conserva el último fotograma.\n";
    text += "Imágenes recibidas: " + std::to_string(receivedVideo_) + ". Cuadros sostenidos por huecos: " +
            std::to_string(repeatedFrames_) + ". Bytes descartados por carga: " + std::to_string(rejected) + ".\n";
    text += std::string("Finalización con error: ") + flag(failed_) +
            ". Audio recibido por Internet ya comprimido con Opus; WAV no recupera lo perdido.\n";
    writeAtomically(settings_.folder + "/LEEME.txt", text);
}

}  // namespace tessam
