// The recorder against the files it writes: WAV lanes read back sample by
// sample, the movie decoded with libavcodec and read by ffprobe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "recording/folder_recorder.h"
#include "recording/recording_clock_message.h"
#include "recording/recording_media.h"
#include "support/child_process.h"

namespace tessam {
namespace {

namespace fs = std::filesystem;
using Lane = SessionRecorder::Lane;
using test::DecodedMovie;
using test::WavFile;

// Clock reading, in seconds, at which each recording begins. Being far from zero, it exposes any
// mix-up between absolute timestamps and offsets into the recording.
constexpr double start = 1000.0;

// Splits on newlines and drops them; a newline at the very end adds no empty last element, so the
// size is the number of text lines.
std::vector<std::string> lines(const fs::path& path) {
    const Bytes bytes = test::fileBytes(path);
    std::istringstream in{std::string(asText(bytes))};
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Returns key=value lines for the first video stream. The -count_frames option makes ffprobe
// decode the stream, so nb_read_frames counts real frames and not what the container claims.
std::string ffprobe(const fs::path& file, const std::string& entries) {
    return test::commandOutput("ffprobe -v error -select_streams 0 -count_frames -show_entries stream=" + entries +
                               " -of default=noprint_wrappers=1 '" + file.string() + "'");
}

// The first frame of a lane whose sample is clearly audible.
std::optional<std::size_t> firstLoud(const WavFile& wav) {
    // Samples are on the signed 24-bit scale, where 1.0 is 8,388,608. A level of 0.5 gives
    // 4,194,304 and passes the threshold; 0.25 gives 2,097,152 and does not, so tests using this
    // helper need 0.5 or more.
    for (std::size_t i = 0; i < wav.frames(); ++i)
        if (std::abs(wav.at(i)) > 4'000'000) return i;
    return std::nullopt;
}

// Gives each test its own directory, a clock that moves only when the test says so, and a
// thread-safe list of reported failures.
class FolderRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart.
        // KilledMidRecordingLeavesReadableWavFiles rebuilds this same name to clear up after its
        // child, so the two must change together.
        root = fs::temp_directory_path() /
               ("tessam-recorder-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        // Only the parent is created here: the recorder makes this folder itself and refuses one
        // that already exists.
        folder = root / "Nimbrel-2025-03-14T09-26-53Z-3F2A9C";
        clock->store(start);
    }
    void TearDown() override { fs::remove_all(root); }

    FolderRecorder::Settings settings() {
        FolderRecorder::Settings s;
        s.folder = folder.string();
        // The lambda holds its own reference to the clock, so the recorder can still read it
        // whatever happens to the fixture's pointer.
        s.clock = [clock = clock] { return clock->load(); };
        s.tickInterval = 0;
        s.onFailure = [this](const std::string& text) {
            std::lock_guard lock(mutex);
            failures.push_back(text);
        };
        return s;
    }
    // Takes seconds into the recording, not an absolute time. Finishing pads the files up to this
    // clock, so set it before calling finish.
    void at(double seconds) { clock->store(start + seconds); }
    // The failures so far; the recorder reports them from its own thread.
    std::vector<std::string> failed() {
        std::lock_guard lock(mutex);
        return failures;
    }

    // Finishes and waits for the completion.
    bool finish(FolderRecorder& recorder) {
        // Turns the asynchronous completion into a return value. The flag is false after a
        // failure, and also when no picture ever arrived and there is thus no movie.
        std::promise<bool> clean;
        recorder.finish([&](const std::string& written, bool ok) {
            EXPECT_EQ(written, folder.string());
            clean.set_value(ok);
        });
        auto result = clean.get_future();
        EXPECT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return result.get();
    }

    static Packet video(double pts, const Bytes& jpeg) { return Packet(PacketKind::video, pts, SharedBytes(jpeg)); }
    // Constant-level sound with the same value for both channels. Lanes run at 48 kHz, so 1920
    // frames last 40 ms, exactly one movie frame at 25 per second.
    static Packet audio(PacketKind kind, double pts, std::size_t frames, float value) {
        return Packet(kind, pts, test::pcm(frames, value, value));
    }

    fs::path root;
    fs::path folder;
    // Atomic because the test thread moves it while the recorder may be reading it from its own
    // thread.
    std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(start);
    // Guards failures, which the recorder's thread appends to and the test thread reads.
    std::mutex mutex;
    std::vector<std::string> failures;
};

// Length is counted in movie frames, rounded up: 12.5 s × 25 = 312.5 becomes 313, or 12.52 s. Each
// lane must then hold 313 × 1920 = 600,960 sample frames, even the remote voice, which receives
// nothing, and the local voice, which stops after five seconds.
TEST_F(FolderRecorderTest, TwelveAndAHalfSecondsMakeThreeHundredThirteenFramesEverywhere) {
    auto recorder = FolderRecorder::create(settings());
    // The folder and its lanes are created on the recorder's queue, so checking the disk without
    // this wait would race with it.
    recorder->waitIdle();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const char* name : {"audio-edicion.wav", "voz-local.wav", "voz-remota.wav"}) {
        ASSERT_EQ(::stat((folder / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }

    const Bytes picture = test::flatJpeg(320, 240, 200, 40, 40);
    for (int k = 0; k < 250; ++k) {  // ten seconds of pictures
        at(k * 0.04);
        recorder->ingest(video(start + k * 0.04, picture), Lane::screen);
        recorder->ingest(audio(PacketKind::program, start + k * 0.04, 1920, 0.25f), Lane::screen);
        if (k < 125) recorder->ingest(audio(PacketKind::voice, start + k * 0.04, 1920, 0.5f), Lane::localVoice);
    }
    at(12.5);
    EXPECT_TRUE(finish(*recorder));

    for (const char* name : {"audio-edicion.wav", "voz-local.wav", "voz-remota.wav"}) {
        const auto wav = WavFile::read(folder / name);
        EXPECT_EQ(wav.frames(), 313u * 1920) << name;
        // Three bytes for each 24-bit sample, times the lane's channel count.
        EXPECT_EQ(wav.dataSize, 313u * 1920 * 3 * unsigned(wav.channels)) << name;
    }
    const auto probe = ffprobe(folder / "pantalla.mov",
                               "codec_name,profile,width,height,r_frame_rate,has_b_frames,nb_read_frames,duration");
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    // The newline in the pattern pins the whole value: without it "High 10" would match too, and
    // so would a width of 3200 below.
    EXPECT_NE(probe.find("profile=High\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=320\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=240\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=25/1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("has_b_frames=0"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=313"), std::string::npos) << probe;
    const auto duration = probe.find("duration=");
    ASSERT_NE(duration, std::string::npos) << probe;
    // The 9 skips "duration=", and stod stops at the line's end. The tolerance is one movie frame.
    EXPECT_NEAR(std::stod(probe.substr(duration + 9)), 12.52, 0.04) << probe;

    for (const char* name : {"pantalla.mov", "LEEME.txt"}) {
        ASSERT_EQ(::stat((folder / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    const auto summary = lines(folder / "LEEME.txt");
    ASSERT_EQ(summary.size(), 9u);
    EXPECT_EQ(summary[0], "Nimbrel Remote Tessam 0.8.3");
    EXPECT_EQ(summary[5], "Tiempo total: 12.52 s. Reloj remoto medido: false.");
    // Pictures fill slots 0 to 249; the other 313 - 250 = 63 slots repeat the last one.
    EXPECT_EQ(summary[7], "Imágenes recibidas: 250. Cuadros sostenidos por huecos: 63. Bytes descartados por carga: 0.");
    EXPECT_EQ(summary[8], "Finalización con error: false. Audio recibido por Internet ya comprimido con Opus; "
                          "WAV no recupera lo perdido.");
    EXPECT_TRUE(failed().empty());
}

// Movies are at most 1080 high and have even sides. 1920x1200 is scaled by 1080 / 1200 = 0.9 to
// 1728x1080, while 1000x701 and 641x481 just lose their odd pixels.
TEST_F(FolderRecorderTest, TheFirstPictureFixesTheMovieSize) {
    struct Case {
        int width, height, movieWidth, movieHeight;
    };
    for (const Case c : {Case{1920, 1200, 1728, 1080}, Case{1000, 701, 1000, 700}, Case{1920, 1080, 1920, 1080},
                         Case{641, 481, 640, 480}}) {
        // The previous case left its files here, and creation refuses an existing folder.
        fs::remove_all(folder);
        auto recorder = FolderRecorder::create(settings());
        recorder->ingest(video(start, test::flatJpeg(c.width, c.height, 90, 90, 90)), Lane::screen);
        at(0.2);
        EXPECT_TRUE(finish(*recorder));
        const auto movie = DecodedMovie::read((folder / "pantalla.mov").string());
        ASSERT_TRUE(movie);
        EXPECT_EQ(movie->width, c.movieWidth) << c.width << "x" << c.height;
        EXPECT_EQ(movie->height, c.movieHeight) << c.width << "x" << c.height;
        // Rewinds the clock so that the next recorder also begins at start.
        at(0);
    }
}

// At 25 frames a second the pictures land in slots 0 and 0.4 × 25 = 10, and the end at 0.8 s makes
// 20 frames. Two are received and the other 18 repeat the picture before them.
TEST_F(FolderRecorderTest, APictureOfAnotherSizeIsLetterboxedAndGapsRepeatTheLastPicture) {
    auto recorder = FolderRecorder::create(settings());
    recorder->ingest(video(start, test::flatJpeg(320, 240, 235, 235, 235)), Lane::screen);  // slot 0
    at(0.4);
    recorder->ingest(video(start + 0.4, test::flatJpeg(160, 240, 128, 128, 128)), Lane::screen);  // slot 10
    at(0.8);
    EXPECT_TRUE(finish(*recorder));

    const auto movie = DecodedMovie::read((folder / "pantalla.mov").string());
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->luma.size(), 20u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_GT(movie->mean(i), 200) << "frame " << i;
    for (std::size_t i = 10; i < 20; ++i) {
        // A 160-wide picture centred in 320 leaves 80-pixel bars. The measured areas stay 10
        // pixels clear of each edge, where scaling and compression blur the border. Video-range
        // black is luma 16, and grey 128 becomes 16 + 128 × 219 / 255, about 126.
        EXPECT_NEAR(movie->mean(i, 0, 0, 70, 240), 16, 4) << "left bar, frame " << i;
        EXPECT_NEAR(movie->mean(i, 250, 0, 70, 240), 16, 4) << "right bar, frame " << i;
        EXPECT_NEAR(movie->mean(i, 90, 0, 140, 240), 126, 8) << "picture, frame " << i;
    }
    EXPECT_EQ(lines(folder / "LEEME.txt")[7],
              "Imágenes recibidas: 2. Cuadros sostenidos por huecos: 18. Bytes descartados por carga: 0.");
}

TEST_F(FolderRecorderTest, WhilePicturesStopTheTickKeepsTheMovieGoingBehindRealTime) {
    auto s = settings();
    // The other tests leave the interval at 0 and get their held frames from later pictures or
    // from finishing; here the tick itself must write them.
    s.tickInterval = 0.04;
    auto recorder = FolderRecorder::create(s);
    recorder->ingest(video(start, test::flatJpeg(320, 240, 235, 235, 235)), Lane::screen);
    at(2.0);
    // The tick fills the slots up to 0.3 s behind the clock: floor(1.7 × 25).
    for (int i = 0; i < 500 && recorder->framesWritten() < 42; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Stopping exactly at 42 shows that the tick leaves the newest 0.3 s open for pictures still
    // on their way.
    ASSERT_EQ(recorder->framesWritten(), 42);
    // A late picture for a slot already written shows only from the next free one.
    recorder->ingest(video(start + 1.0, test::flatJpeg(320, 240, 20, 20, 20)), Lane::screen);
    EXPECT_TRUE(finish(*recorder));
    const auto movie = DecodedMovie::read((folder / "pantalla.mov").string());
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->luma.size(), 50u);
    // The late picture belongs to slot 1.0 × 25 = 25, but slots 0 to 41 are already written, so it
    // first shows in frame 42 and holds to the end at 50.
    EXPECT_GT(movie->mean(41), 200);
    EXPECT_LT(movie->mean(42), 60);
}

TEST_F(FolderRecorderTest, WithoutAPictureThereIsNoMovieButTheLanesArePadded) {
    auto recorder = FolderRecorder::create(settings());
    recorder->ingest(audio(PacketKind::voice, start + 0.5, 480, 0.5f), Lane::localVoice);
    at(1.0);
    EXPECT_FALSE(finish(*recorder));
    EXPECT_FALSE(fs::exists(folder / "pantalla.mov"));
    for (const char* name : {"audio-edicion.wav", "voz-local.wav", "voz-remota.wav"})
        EXPECT_EQ(WavFile::read(folder / name).frames(), 25u * 1920) << name;
    const auto voice = WavFile::read(folder / "voz-local.wav");
    // The voice starts at 0.5 s, which is sample 24,000: silence must fill the lane up to the
    // sample before it, and 0.5 of full scale reads back as 4,194,304.
    EXPECT_EQ(voice.at(23'999), 0);
    EXPECT_EQ(voice.at(24'000), 4'194'304);
    EXPECT_EQ(lines(folder / "LEEME.txt")[5], "Tiempo total: 1.0 s. Reloj remoto medido: false.");
}

TEST_F(FolderRecorderTest, PacketsOutOfPlaceAreDroppedAndBadSoundFailsTheRecording) {
    auto s = settings();
    s.screenIsLocal = false;
    // Subtracted from remote timestamps to bring them onto this clock: start + 107 becomes 7 s
    // into the recording, six seconds from its arrival at 1 s.
    s.remoteClockOffset = 100.0;
    auto recorder = FolderRecorder::create(s);
    at(1.0);
    // Six seconds away from its arrival (a wrong offset): dropped, not counted.
    recorder->ingest(audio(PacketKind::voice, start + 100.0 + 7.0, 480, 0.5f), Lane::remoteVoice);
    // Before the start by more than 0.1 s, and a kind that is not media.
    recorder->ingest(audio(PacketKind::voice, start - 0.2, 480, 0.5f), Lane::localVoice);
    recorder->ingest(Packet(PacketKind::input, start + 0.5, SharedBytes(Bytes(8, 0))), Lane::localVoice);
    // NaN makes every ordered comparison false, so a range check phrased as "reject if too early
    // or too late" would let it through.
    recorder->ingest(audio(PacketKind::voice, std::numeric_limits<double>::quiet_NaN(), 480, 0.5f), Lane::localVoice);
    recorder->waitIdle();
    EXPECT_TRUE(failed().empty());
    // A payload the normalizer refuses ends the recording once.
    recorder->ingest(Packet(PacketKind::program, start + 100.5, SharedBytes(Bytes(7, 1))), Lane::screen);
    recorder->ingest(Packet(PacketKind::program, start + 100.5, SharedBytes(Bytes(7, 1))), Lane::screen);
    recorder->waitIdle();
    at(2.0);
    EXPECT_FALSE(finish(*recorder));
    ASSERT_EQ(failed().size(), 1u);
    EXPECT_EQ(failed()[0], FolderRecorder::failureText);
    const auto summary = lines(folder / "LEEME.txt");
    EXPECT_EQ(summary[5], "Tiempo total: 2.0 s. Reloj remoto medido: true.");
    EXPECT_EQ(summary[7], "Imágenes recibidas: 0. Cuadros sostenidos por huecos: 0. Bytes descartados por carga: 0.");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(summary[8].rfind("Finalización con error: true.", 0), 0u);
    for (const char* name : {"audio-edicion.wav", "voz-local.wav", "voz-remota.wav"}) {
        const auto wav = WavFile::read(folder / name);
        EXPECT_EQ(wav.frames(), 50u * 1920) << name;
        // The dropped voice packets had a level of 0.5, so any that slipped through would be found
        // here.
        EXPECT_EQ(firstLoud(wav), std::nullopt) << name;
    }
}

// Holds the encoder inside its hook until the recorder gives up, then lets it go and checks that
// finishing still yields a readable movie and full-length lanes.
TEST_F(FolderRecorderTest, AStalledEncoderFailsOnceAndTheFilesAreStillFinished) {
    std::mutex gate;
    std::condition_variable opened;
    bool stalled = false, release = false;
    auto s = settings();
    s.movie.beforeEncode = [&] {
        std::unique_lock lock(gate);
        stalled = true;
        opened.notify_all();
        // Waiting releases the gate, so the test thread can take it. Once release is true it stays
        // true, and later frames pass straight through.
        opened.wait(lock, [&] { return release; });
    };
    auto recorder = FolderRecorder::create(s);
    const Bytes picture = test::flatJpeg(320, 240, 90, 90, 90);
    for (int k = 0; k < 10; ++k) {
        at(k * 0.04);
        recorder->ingest(video(start + k * 0.04, picture), Lane::screen);
    }
    {
        // Piling up packets makes sense only once the encoder is known to be stuck; before that,
        // the writer could still be draining.
        std::unique_lock lock(gate);
        opened.wait(lock, [&] { return stalled; });
    }
    // The recorder's queue now waits for room in the writer: packets pile up
    // until the limit, and those beyond it are counted, not buffered.
    const Bytes large(1024 * 1024, 0);
    for (int i = 0; i < 14; ++i) recorder->ingest(video(start + 0.4, large), Lane::screen);
    // Allows up to six seconds for the failure. It must arrive while the gate is still closed, or
    // the stall would not be what caused it.
    for (int i = 0; i < 300 && failed().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        // Set under the lock so the change cannot fall between the hook's check of release and its
        // going to sleep, which would lose the wake-up.
        std::lock_guard lock(gate);
        release = true;
    }
    opened.notify_all();
    at(1.0);
    EXPECT_FALSE(finish(*recorder));
    ASSERT_EQ(failed().size(), 1u);
    EXPECT_EQ(failed()[0], FolderRecorder::failureText);
    const auto summary = lines(folder / "LEEME.txt");
    EXPECT_EQ(summary[8].rfind("Finalización con error: true.", 0), 0u) << summary[8];
    // 3,145,728 is three of the 1 MiB packets, so 11 of the 14 were taken in and the last three
    // counted as dropped.
    EXPECT_NE(summary[7].find("Bytes descartados por carga: 3145728."), std::string::npos) << summary[7];
    const auto movie = DecodedMovie::read((folder / "pantalla.mov").string());
    ASSERT_TRUE(movie);
    EXPECT_GE(movie->luma.size(), 5u);
    for (const char* name : {"audio-edicion.wav", "voz-local.wav", "voz-remota.wav"})
        EXPECT_EQ(WavFile::read(folder / name).frames(), 25u * 1920) << name;
}

TEST_F(FolderRecorderTest, AClickLandsAtTheSameMomentInEveryLaneDespiteTheClockSkew) {
    // The peer's host clock runs 1,234.5 s ahead. The offset is measured as the
    // controllers do, over a path of 12 ms out and 8 ms back: 2 ms off.
    const double skew = 1234.5;
    const double probeSent = start - 1.0;
    // Sent at 999.000, answered after 1 ms, back at 999.021. Half the difference between 12 ms out
    // and 8 ms back goes into the offset, which comes to 1234.502 instead of 1234.5.
    RecordingClockMessage reply{Uuid::random(), probeSent, probeSent + 0.012 + skew, probeSent + 0.013 + skew};
    const auto estimate = reply.estimate(probeSent + 0.021);
    ASSERT_TRUE(estimate);

    auto s = settings();
    s.screenIsLocal = false;  // this side watches the peer's screen
    s.remoteClockOffset = estimate->offset;
    auto recorder = FolderRecorder::create(s);

    const double click = 1.0;  // seconds into the recording, on this computer's clock
    const Bytes dark = test::flatJpeg(320, 240, 16, 16, 16);
    const Bytes bright = test::flatJpeg(320, 240, 240, 240, 240);
    for (int k = 0; k < 100; ++k) {  // 20 ms steps over two seconds
        const double local = k * 0.02;
        at(local + 0.03);  // the peer's media arrive 30 ms later; this computer's own at once
        const float value = std::abs(local - click) < 1e-9 ? 0.9f : 0.0f;
        const double remotePts = start + local + skew;
        // Pictures come every 40 ms, so every second step. The small margin keeps rounding in k ×
        // 0.02 from making the picture at the click a dark one.
        if (k % 2 == 0) recorder->ingest(video(remotePts, local + 1e-9 >= click ? bright : dark), Lane::screen);
        recorder->ingest(audio(PacketKind::program, remotePts, 960, value), Lane::screen);
        recorder->ingest(audio(PacketKind::voice, remotePts, 960, value), Lane::remoteVoice);
        // The one lane stamped with this computer's clock, so it takes no skew.
        recorder->ingest(audio(PacketKind::voice, start + local, 960, value), Lane::localVoice);
    }
    at(2.0);
    EXPECT_TRUE(finish(*recorder));

    for (const char* name : {"audio-edicion.wav", "voz-local.wav", "voz-remota.wav"}) {
        const auto loud = firstLoud(WavFile::read(folder / name));
        ASSERT_TRUE(loud) << name;
        // Remote sound lands about 2 ms early because of the offset error, at 0.998 s. The 10 ms
        // limit allows that but would catch a shift of one 20 ms packet.
        EXPECT_NEAR(double(*loud) / 48'000, click, 0.010) << name;
    }
    const auto movie = DecodedMovie::read((folder / "pantalla.mov").string());
    ASSERT_TRUE(movie);
    std::size_t firstBright = 0;
    while (firstBright < movie->luma.size() && movie->mean(firstBright) < 128) ++firstBright;
    // The same 2 ms can move the bright picture from slot 25 into slot 24, hence one frame of
    // tolerance.
    EXPECT_NEAR(double(firstBright), click * 25, 1.0);
    EXPECT_EQ(lines(folder / "LEEME.txt")[5], "Tiempo total: 2.0 s. Reloj remoto medido: true.");
}

TEST_F(FolderRecorderTest, CreationRefusesAnExistingFolderAndAMissingParentOnTheRecordersQueue) {
    fs::create_directories(folder);
    // A file the recorder did not write; it must be the folder's sole entry at the end.
    std::ofstream(folder / "notas.txt") << "de otra persona";
    for (const fs::path& target : {folder, root / "missing" / "inner"}) {
        std::promise<std::thread::id> refused;
        auto s = settings();
        s.folder = target.string();
        // A promise can be set just once, so a second report would throw instead of passing
        // unnoticed.
        s.onCreateFailure = [&] { refused.set_value(std::this_thread::get_id()); };
        auto recorder = FolderRecorder::create(s);
        auto where = refused.get_future();
        ASSERT_EQ(where.wait_for(std::chrono::seconds(10)), std::future_status::ready) << target;
        EXPECT_NE(where.get(), std::this_thread::get_id()) << target;
        // Packets are refused, and finishing writes nothing into a folder that is not the recording's.
        recorder->ingest(audio(PacketKind::voice, start + 0.1, 480, 0.5f), Lane::localVoice);
        std::promise<bool> finished;
        recorder->finish([&](const std::string&, bool clean) { finished.set_value(clean); });
        EXPECT_FALSE(finished.get_future().get()) << target;
        // A refused creation is reported through onCreateFailure alone, never as a recording
        // failure as well.
        EXPECT_TRUE(failed().empty()) << target;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
    EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(FolderRecorderTest, TheFolderIsMadeOnTheRecordersQueueAheadOfThePackets) {
    std::promise<void> release;
    // Shared, because the hook is stored as a copyable callable and a plain future can only be
    // moved.
    auto held = release.get_future().share();
    std::thread::id madeOn;
    auto s = settings();
    s.beforeCreate = [&, held] {
        madeOn = std::this_thread::get_id();
        held.wait();
    };
    auto recorder = FolderRecorder::create(s);
    // The caller goes on while the queue holds: nothing is on the disk yet.
    recorder->ingest(audio(PacketKind::voice, start, 4800, 0.5f), Lane::localVoice);
    EXPECT_FALSE(fs::exists(folder));
    release.set_value();
    recorder->waitIdle();
    // Safe to read without a lock: the hook wrote it on the queue, and waitIdle returned after
    // that.
    EXPECT_NE(madeOn, std::this_thread::get_id());
    EXPECT_TRUE(fs::is_directory(folder));
    at(0.2);
    EXPECT_FALSE(finish(*recorder));  // no picture: no movie
    // Sound sent before the folder existed is still there from the first sample.
    EXPECT_EQ(firstLoud(WavFile::read(folder / "voz-local.wav")), std::optional<std::size_t>(0));
}

TEST_F(FolderRecorderTest, FinishTwiceAndPacketsAfterFinishingChangeNothing) {
    auto recorder = FolderRecorder::create(settings());
    at(0.4);
    std::promise<void> first;
    int calls = 0;
    recorder->finish([&](const std::string&, bool) {
        ++calls;
        first.set_value();
    });
    // The second call's completion must not run. The waitIdle below lets the queue empty first, so
    // a late call would be counted.
    recorder->finish([&](const std::string&, bool) { ++calls; });
    recorder->ingest(audio(PacketKind::voice, start + 0.1, 480, 0.5f), Lane::localVoice);
    first.get_future().wait();
    recorder->waitIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(firstLoud(WavFile::read(folder / "voz-local.wav")), std::nullopt);
    // Finishing at 0.4 s gives 0.4 × 25 = 10 movie frames of silence.
    EXPECT_EQ(WavFile::read(folder / "voz-local.wav").frames(), 10u * 1920);
}

TEST_F(FolderRecorderTest, ShortenedPartsSplitABufferAcrossTheSecondPartAndEndOnTheBoundaryWithoutAnEmptyOne) {
    auto s = settings();
    s.partFrames = 48'000;  // one second stands for an hour
    auto recorder = FolderRecorder::create(s);
    // 40 ms of sound astride the first boundary, at 0.98 s.
    at(0.98);
    recorder->ingest(audio(PacketKind::voice, start + 0.98, 1920, 0.5f), Lane::localVoice);
    at(2.0);  // finishing pads every lane to exactly two parts
    EXPECT_FALSE(finish(*recorder));  // no picture: no movie

    for (const char* name : {"audio-edicion", "voz-local", "voz-remota"}) {
        const auto first = WavFile::read(folder / (std::string(name) + ".wav"));
        const auto second = WavFile::read(folder / (std::string(name) + "-002.wav"));
        EXPECT_EQ(first.frames(), 48'000u) << name;
        EXPECT_EQ(second.frames(), 48'000u) << name;
        EXPECT_EQ(first.dataSize, 48'000u * 3 * unsigned(first.channels)) << name;
        EXPECT_EQ(second.dataSize, 48'000u * 3 * unsigned(second.channels)) << name;
        // Two seconds are exactly 96,000 frames, so the second part ends full; a new part may be
        // opened only when there is more to write.
        EXPECT_FALSE(fs::exists(folder / (std::string(name) + "-003.wav"))) << name;
    }
    const auto first = WavFile::read(folder / "voz-local.wav");
    const auto second = WavFile::read(folder / "voz-local-002.wav");
    // 0.98 s is sample 47,040. Of the 1920 frames, 960 fill the first part up to 47,999 and the
    // other 960 open the second part at 0, with no sample lost or repeated at the seam.
    EXPECT_EQ(first.at(47'039), 0);
    EXPECT_EQ(first.at(47'040), 4'194'304);
    EXPECT_EQ(first.at(47'999), 4'194'304);
    EXPECT_EQ(second.at(0), 4'194'304);
    EXPECT_EQ(second.at(959), 4'194'304);
    EXPECT_EQ(second.at(960), 0);
    for (const char* part : {"voz-local.wav", "voz-local-002.wav"}) {
        const auto sox = test::commandOutput("sox --i -D '" + (folder / part).string() + "' 2>&1");
        EXPECT_NEAR(std::atof(sox.c_str()), 1.0, 1e-6) << part << ": " << sox;
    }
}

// The child half of the next test: records ten seconds of sound and
// pictures, says so, and waits to be killed.
TEST_F(FolderRecorderTest, KilledChildRecording) {
    // An ordinary run of the whole suite has no such variable and skips this; otherwise it would
    // sit in the sleep below.
    const char* target = std::getenv("TESSAM_KILLED_RECORDING");
    if (!target) GTEST_SKIP() << "run by KilledMidRecordingLeavesReadableWavFiles";
    auto s = settings();
    // The parent's folder, since the fixture's own path carries this child's process id.
    s.folder = target;
    auto recorder = FolderRecorder::create(s);
    const Bytes picture = test::flatJpeg(320, 240, 90, 90, 90);
    for (int k = 0; k < 500; ++k) {
        at(k * 0.02);
        if (k % 2 == 0) recorder->ingest(video(start + k * 0.02, picture), Lane::screen);
        recorder->ingest(audio(PacketKind::program, start + k * 0.02, 960, 0.5f), Lane::screen);
        recorder->ingest(audio(PacketKind::voice, start + k * 0.02, 960, 0.5f), Lane::localVoice);
    }
    // The parent kills as soon as it reads the line below, so all packets must have been handled
    // before it is printed. The endl flushes it, as output to a pipe is buffered.
    recorder->waitIdle();
    std::cout << "recorded" << std::endl;
    // Stays alive without finishing the recording, yet ends by itself if the kill never comes.
    std::this_thread::sleep_for(std::chrono::minutes(2));
}

TEST_F(FolderRecorderTest, KilledMidRecordingLeavesReadableWavFiles) {
    // Starts this same test program again, limited to the child half; the variable tells it where
    // to record.
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=FolderRecorderTest.KilledChildRecording"},
                             {{"TESSAM_KILLED_RECORDING", folder.string()}});
    ASSERT_TRUE(child.waitForLine("recorded", 60)) << child.output();
    // SIGKILL cannot be caught, so no destructor or finishing step gets to repair the headers.
    child.signal(SIGKILL);
    ASSERT_TRUE(child.waitForExit(15));
    // The child's TearDown never ran, so the directory its SetUp made is removed here.
    fs::remove_all(fs::temp_directory_path() /
                   ("tessam-recorder-" + std::to_string(child.pid()) + "-KilledChildRecording"));

    // Ten seconds were written; the headers were brought up to date every two.
    for (const char* name : {"audio-edicion.wav", "voz-local.wav"}) {
        const auto path = (folder / name).string();
        const auto sox = test::commandOutput("sox --i -D '" + path + "' 2>&1");
        EXPECT_NEAR(std::atof(sox.c_str()), 10.0, 2.0) << name << ": " << sox;
        // sox reads every sample the header declares.
        const auto stat = test::commandOutput("sox '" + path + "' -n stat 2>&1");
        EXPECT_NE(stat.find("Maximum amplitude"), std::string::npos) << stat;
        const auto probe = test::commandOutput("ffprobe -v error -show_entries stream=duration,bits_per_sample "
                                               "-of default=noprint_wrappers=1 '" + path + "' 2>&1");
        const auto duration = probe.find("duration=");
        ASSERT_NE(duration, std::string::npos) << probe;
        EXPECT_NEAR(std::stod(probe.substr(duration + 9)), 10.0, 2.0) << name << ": " << probe;
        EXPECT_NE(probe.find("bits_per_sample=24"), std::string::npos) << probe;
        const auto wav = WavFile::read(path);
        // The two-second tolerance above is for the length in the header. The samples get none:
        // all 480,000 were written before the child reported.
        EXPECT_EQ(wav.frames(), 10u * 48'000) << name;
        EXPECT_GT(wav.dataSize, 0u) << name;
    }
}

}  // namespace
}  // namespace tessam
