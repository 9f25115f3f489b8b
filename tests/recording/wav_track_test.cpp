/*
 * Checks the WAV writer at two levels: the header bytes and sample conversion as pure functions,
 * then whole files written to a temporary folder and read back with WavFile. Writes carry an
 * absolute frame position, and the tests follow how that position decides what is padded, skipped
 * or moved into the next part. Expected numbers rest on 48,000 frames per second and 3 bytes per
 * sample.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "recording/recording_media.h"
#include "recording/wav_track.h"

namespace tessam {
namespace {

namespace fs = std::filesystem;
using test::buffer;
using test::WavFile;

// Each test gets its own folder, named after the process and the test, so parallel runs do not
// share files.
class WavTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tessam-wav-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id might have left, since an old
        // part would upset the checks on which files exist.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

TEST(WavHeader, IsByteExactForMonoAndStereo) {
    struct Case {
        int channels;
        std::uint32_t dataBytes;
        std::uint32_t byteRate;
        std::uint16_t blockAlign;
    };
    // The large cases are one hour of audio: 48,000 * 3,600 = 172,800,000 frames. In stereo that
    // is 1,036,800,000 data bytes, which still fits the 32-bit size fields. The byte rate is
    // 48,000 times the block size of 3 or 6.
    for (const Case c : {Case{1, 0, 144'000, 3}, Case{2, 0, 288'000, 6}, Case{2, 172'800'000u * 6, 288'000, 6},
                         Case{1, 172'800'000u * 3, 144'000, 3}}) {
        const auto h = WAVTrack::header(c.dataBytes, c.channels);
        Bytes expected;
        auto text = [&](const char* four) { expected.insert(expected.end(), four, four + 4); };
        auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) expected.push_back(std::uint8_t(v >> (8 * i)));
        };
        auto u16 = [&](std::uint16_t v) {
            expected.push_back(std::uint8_t(v));
            expected.push_back(std::uint8_t(v >> 8));
        };
        text("RIFF");
        // The RIFF size leaves out its own first 8 bytes, so a 44-byte header adds 36 to the data.
        u32(c.dataBytes + 36);
        text("WAVE");
        text("fmt ");
        u32(16);
        u16(1);
        u16(std::uint16_t(c.channels));
        u32(48'000);
        u32(c.byteRate);
        u16(c.blockAlign);
        u16(24);
        text("data");
        u32(c.dataBytes);
        EXPECT_EQ(Bytes(h.begin(), h.end()), expected) << c.channels << " channels, " << c.dataBytes;
    }
}

TEST(WavHeader, SampleValues) {
    struct Case {
        float sample;
        std::int32_t value;
    };
    // Samples are clamped to ±1, scaled by 8,388,607 and rounded to the nearest integer. 0.5 gives
    // 4,194,303.5 and so 4,194,304, while 1e-7 gives about 0.84 and so 1, where truncation would
    // give 0. The lowest value is -8,388,607, which keeps the range symmetric.
    for (const Case c : {Case{1.0f, 8'388'607}, Case{-1.0f, -8'388'607}, Case{0.5f, 4'194'304},
                         Case{-0.5f, -4'194'304}, Case{0.0f, 0}, Case{-1.5f, -8'388'607}, Case{1e-7f, 1}}) {
        EXPECT_EQ(WAVTrack::sampleValue(c.sample), c.value) << c.sample;
    }
}

TEST_F(WavTrackTest, WritesTwentyFourBitSamplesMonoAsTheMeanOfBothChannels) {
    {
        WAVTrack stereo(dir.string(), "audio-edicion", 2);
        WAVTrack mono(dir.string(), "voz-local", 1);
        stereo.openPart();
        mono.openPart();
        stereo.write(buffer(4, 0.5f, -1.0f), 0);
        // Opposite channels cancel: (1 + -1) / 2 = 0. The next write averages 1 and 0 to 0.5,
        // which is stored as 4,194,304.
        mono.write(buffer(2, 1.0f, -1.0f), 0);
        mono.write(buffer(2, 1.0f, 0.0f), 2);
        stereo.closePart();
        mono.closePart();
    }
    const auto stereo = WavFile::read(dir / "audio-edicion.wav");
    ASSERT_EQ(stereo.channels, 2);
    EXPECT_EQ(stereo.dataSize, 4u * 6);
    EXPECT_EQ(stereo.riffSize, 4u * 6 + 36);
    ASSERT_EQ(stereo.frames(), 4u);
    EXPECT_EQ(stereo.at(3, 0), 4'194'304);
    EXPECT_EQ(stereo.at(3, 1), -8'388'607);

    const auto mono = WavFile::read(dir / "voz-local.wav");
    ASSERT_EQ(mono.channels, 1);
    ASSERT_EQ(mono.frames(), 4u);
    EXPECT_EQ(mono.at(0), 0);
    EXPECT_EQ(mono.at(3), 4'194'304);

    // The recording must be readable and writable by its owner alone, so the permission bits have
    // to be exactly 0600.
    struct stat info {};
    ASSERT_EQ(::stat((dir / "voz-local.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The position only moves forward, and what is written first wins. The writes take it from 0 to 6,
// then to 30 and 35, and the last one, ending at frame 13, leaves it there.
TEST_F(WavTrackTest, GapsBecomeSilenceAndOverlapsAreSkipped) {
    WAVTrack track(dir.string(), "voz-remota", 1);
    track.openPart();
    track.write(buffer(10, -0.5f, -0.5f), -4);   // before the start: only the last 6 frames
    track.write(buffer(10, 0.25f, 0.25f), 20);   // a gap of 14 frames of silence first
    track.write(buffer(10, 1.0f, 1.0f), 25);     // overlaps the last 5
    track.write(buffer(10, -1.0f, -1.0f), 3);    // wholly written already: nothing
    EXPECT_EQ(track.position(), 35);
    track.closePart();

    const auto wav = WavFile::read(dir / "voz-remota.wav");
    ASSERT_EQ(wav.frames(), 35u);
    EXPECT_EQ(wav.dataSize, 35u * 3);
    for (std::size_t i = 0; i < 35; ++i) {
        // Frames 25 to 29 were offered twice and keep the earlier 0.25, so the full-scale value
        // starts at frame 30 and not at 25.
        const std::int32_t expected = i < 6 ? -4'194'304 : i < 20 ? 0 : i < 30 ? 2'097'152 : 8'388'607;
        EXPECT_EQ(wav.at(i), expected) << "frame " << i;
    }
}

TEST_F(WavTrackTest, PartsSplitABufferAndNeverLeaveAnEmptyPart) {
    // Parts of 1,000 frames stand for the hour.
    WAVTrack track(dir.string(), "voz-local", 1, 1000);
    track.openPart();
    track.write(buffer(600, 0.5f, 0.5f), 0);
    // Covers frames 600 to 1,399: 400 go into the first part and 400 open the second.
    track.write(buffer(800, -0.5f, -0.5f), 600);   // crosses into "-002" at 1,000
    // The argument is an absolute position, not a length, so this adds 600 frames of silence after
    // frame 1,399. A third file must not appear, because a new part is due only when a frame needs
    // it.
    track.pad(2000);                                // ends exactly on the next boundary
    track.closePart();

    const auto first = WavFile::read(dir / "voz-local.wav");
    const auto second = WavFile::read(dir / "voz-local-002.wav");
    ASSERT_EQ(first.frames(), 1000u);
    EXPECT_EQ(first.dataSize, 3000u);
    EXPECT_EQ(first.at(599), 4'194'304);
    EXPECT_EQ(first.at(999), -4'194'304);
    ASSERT_EQ(second.frames(), 1000u);
    EXPECT_EQ(second.dataSize, 3000u);
    EXPECT_EQ(second.at(0), -4'194'304);
    EXPECT_EQ(second.at(399), -4'194'304);
    EXPECT_EQ(second.at(400), 0);
    EXPECT_FALSE(fs::exists(dir / "voz-local-003.wav"));
    // The index counts from zero and the name from one. The first part has no suffix, and three
    // digits are a minimum width, not a limit.
    EXPECT_EQ(track.partPath(999), (dir / "voz-local-1000.wav").string());
}

TEST_F(WavTrackTest, HeaderFollowsTheSamplesWhileThePartIsOpen) {
    WAVTrack track(dir.string(), "audio-edicion", 2);
    track.openPart();
    track.write(buffer(8'000, 0.1f, 0.1f), 0);
    EXPECT_EQ(WavFile::read(dir / "audio-edicion.wav").dataSize, 0u);  // not yet two seconds
    // Eleven more writes bring the total to 96,000 frames, which is two seconds, and the header
    // must then be brought up to date. The part is still open here, so its sizes are right even if
    // closePart is not reached.
    for (int i = 1; i < 12; ++i) track.write(buffer(8'000, 0.1f, 0.1f), i * 8'000);
    auto open = WavFile::read(dir / "audio-edicion.wav");
    EXPECT_EQ(open.dataSize, 96'000u * 6);
    EXPECT_EQ(open.riffSize, 96'000u * 6 + 36);
    EXPECT_EQ(open.frames(), 96'000u);
}

TEST_F(WavTrackTest, AFolderThatCannotBeWrittenThrows) {
    // The track does not create its folder. A write after the failed open must throw too, and not
    // drop the samples silently.
    WAVTrack track((dir / "missing").string(), "voz-local", 1);
    EXPECT_THROW(track.openPart(), std::system_error);
    EXPECT_THROW(track.write(buffer(10, 0.1f, 0.1f), 0), std::system_error);
}

}  // namespace
}  // namespace tessam
