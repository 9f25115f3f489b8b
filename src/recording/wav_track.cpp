/*
 * Turns timed buffers of float samples into 24-bit PCM on disk. A write first pads up to the
 * buffer's start, then converts the frames that are new and hands them to append. Silence takes
 * the same way, so splitting into parts and refreshing the header during writing happen in one
 * place. The position counts frames over all parts, while the byte count covers the current part
 * alone. The caller has to open the first part before anything is written.
 */
#include "recording/wav_track.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>


namespace tessam {
namespace {

constexpr std::int32_t fullScale = 8'388'607;
constexpr std::int64_t silenceChunkFrames = 8'192;

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throwErrno("write " + path);
        }
        // The kernel may take fewer bytes than asked; the rest goes out in the next pass.
        data += written;
        size -= std::size_t(written);
    }
}

void putU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = std::uint8_t(value >> (8 * i));
}
void putU16(std::uint8_t* at, std::uint16_t value) {
    at[0] = std::uint8_t(value);
    at[1] = std::uint8_t(value >> 8);
}

}  // namespace

WAVTrack::WAVTrack(std::string root, std::string name, int channels, std::int64_t partFrames)
    : root_(std::move(root)), name_(std::move(name)), channels_(channels), partFrames_(partFrames) {}

WAVTrack::~WAVTrack() {
    try {
        closePart();
    } catch (...) {
    }
    // Still open only when the last header write failed: closePart sets fd_ to -1 even if close
    // itself fails.
    if (fd_ >= 0) ::close(fd_);
}

std::string WAVTrack::partPath(int part) const {
    if (part == 0) return root_ + "/" + name_ + ".wav";
    char number[16];
    std::snprintf(number, sizeof number, "-%03d", part + 1);
    return root_ + "/" + name_ + number + ".wav";
}

std::array<std::uint8_t, WAVTrack::headerSize> WAVTrack::header(std::uint32_t dataBytes, int channels) {
    std::array<std::uint8_t, headerSize> h{};
    auto text = [&](std::size_t at, const char* four) { std::copy(four, four + 4, h.begin() + at); };
    text(0, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    putU32(&h[4], dataBytes + 36);
    text(8, "WAVE");
    text(12, "fmt ");
    putU32(&h[16], 16);
    putU16(&h[20], 1);
    putU16(&h[22], std::uint16_t(channels));
    putU32(&h[24], sampleRate);
    putU32(&h[28], std::uint32_t(channels) * sampleRate * 3);
    putU16(&h[32], std::uint16_t(channels * 3));
    putU16(&h[34], 24);
    text(36, "data");
    putU32(&h[40], dataBytes);
    return h;
}

std::int32_t WAVTrack::sampleValue(float sample) {
    if (sample >= 1.0f) return fullScale;
    // Clamping at -1 keeps the range symmetric, so -8,388,608 never comes out; 0.5 scales to
    // 4,194,303.5 and rounds to 4,194,304.
    const double scaled = double(std::max(sample, -1.0f)) * fullScale;
    return std::int32_t(std::round(scaled));
}

void WAVTrack::openPart() {
    const std::string path = partPath(part_);
    // O_EXCL makes an existing file an error, so an earlier recording is not overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throwErrno("create " + path);
    const auto empty = header(0, channels_);
    try {
        writeAll(fd, empty.data(), empty.size(), path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Taken over only once the header is written, so a failed start leaves fd_ as it was.
    fd_ = fd;
    bytes_ = 0;
    headerPosition_ = position_;
}

void WAVTrack::writeHeader() {
    const auto h = header(bytes_, channels_);
    // pwrite leaves the append position at the end of the samples.
    if (::pwrite(fd_, h.data(), h.size(), 0) != ssize_t(h.size())) throwErrno("write " + partPath(part_));
    headerPosition_ = position_;
}

void WAVTrack::closePart() {
    if (fd_ < 0) return;
    writeHeader();
    if (::close(fd_) != 0) {
        fd_ = -1;
        throwErrno("close " + partPath(part_));
    }
    fd_ = -1;
}

void WAVTrack::write(const PCMBuffer& buffer, std::int64_t start) {
    pad(std::max<std::int64_t>(start, 0));
    const auto frames = std::int64_t(buffer.frames);
    // With position_ at 1,000, start 900 and 480 frames, the first 100 are skipped and 380
    // written. A negative start drops the frames before zero in the same way.
    const std::int64_t skip = std::clamp<std::int64_t>(position_ - start, 0, frames);
    if (skip >= frames) return;

    const std::int64_t count = frames - skip;
    scratch_.resize(std::size_t(count) * std::size_t(channels_) * 3);
    std::uint8_t* out = scratch_.data();
    for (std::int64_t i = skip; i < frames; ++i) {
        for (int c = 0; c < channels_; ++c) {
            const float left = buffer.sample(0, std::size_t(i));
            const float s = channels_ == 1 ? (left + buffer.sample(1, std::size_t(i))) * 0.5f
                                           : buffer.sample(c, std::size_t(i));
            // The low three bytes go out lowest first, as WAVE wants: -2 becomes FE FF FF.
            const std::int32_t v = sampleValue(s);
            *out++ = std::uint8_t(v);
            *out++ = std::uint8_t(v >> 8);
            *out++ = std::uint8_t(v >> 16);
        }
    }
    append(scratch_.data(), count);
}

void WAVTrack::pad(std::int64_t target) {
    // Sized for stereo, so a mono track reads half of it. Going through append in chunks lets the
    // header be refreshed during a long gap.
    static const std::vector<std::uint8_t> silence(std::size_t(silenceChunkFrames) * 2 * 3, 0);
    while (position_ < target) append(silence.data(), std::min(target - position_, silenceChunkFrames));
}

void WAVTrack::append(const std::uint8_t* bytes, std::int64_t frames) {
    const std::size_t frameBytes = std::size_t(channels_) * 3;
    std::int64_t done = 0;
    while (done < frames) {
        // A full part is closed only when a frame beyond it comes: a lane that
        // ends on the boundary gets no empty extra file.
        if (position_ > 0 && position_ % partFrames_ == 0 && bytes_ != 0) {
            // openPart sets bytes_ back to 0, so the next pass does not change parts again at the
            // same boundary.
            closePart();
            ++part_;
            openPart();
        }
        if (fd_ < 0) throw std::system_error(EBADF, std::generic_category(), "write " + partPath(part_));
        // Stops at the part's end: with 1,000 frames left in it and 8,192 to write, 1,000 go here
        // and 7,192 into the next part.
        const std::int64_t take = std::min(partFrames_ - position_ % partFrames_, frames - done);
        const std::size_t size = std::size_t(take) * frameBytes;
        writeAll(fd_, bytes + std::size_t(done) * frameBytes, size, partPath(part_));
        bytes_ += std::uint32_t(size);
        position_ += take;
        done += take;
    }
    if (position_ - headerPosition_ >= headerRefreshFrames) writeHeader();
}

}  // namespace tessam
