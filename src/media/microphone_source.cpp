/*
 * Passes captured sound buffers through the PCM normalizer and cuts the result into timed voice
 * packets. The capturer calls back with queue_, where handleBuffer converts, slices and hands each
 * piece to onPacket. Starting and stopping run on the caller's thread under mutex_, which guards
 * installed_.
 */
#include "media/microphone_source.h"

#include <algorithm>

#include "media/devices/platform_error.h"

namespace tessam {

std::shared_ptr<MicrophoneSource> MicrophoneSource::create(std::shared_ptr<MicrophoneCapturer> capturer) {
    return std::shared_ptr<MicrophoneSource>(new MicrophoneSource(std::move(capturer)));
}

MicrophoneSource::MicrophoneSource(std::shared_ptr<MicrophoneCapturer> capturer) : capturer_(std::move(capturer)) {}

MicrophoneSource::~MicrophoneSource() {
    // An exception leaving a destructor would end the program, so a failing stop is swallowed.
    try {
        stop();
    } catch (...) {
    }
}

MicrophoneAvailability MicrophoneSource::availability() {
    return capturer_ ? capturer_->availability() : MicrophoneAvailability::noSoundServer;
}

void MicrophoneSource::start() {
    std::lock_guard lock(mutex_);
    if (!capturer_) throw PlatformError("No hay servicio de sonido.");
    if (installed_) return;
    // The capturer keeps these callbacks, so they hold the source weakly and cannot keep it alive.
    std::weak_ptr<MicrophoneSource> weak = weak_from_this();
    capturer_->start(
        queue_,
        [weak](const AudioBuffer& buffer) {
            if (auto self = weak.lock()) self->handleBuffer(buffer);
        },
        [weak](const std::string& text) {
            auto self = weak.lock();
            if (self && self->onError) self->onError(text);
        });
    // Set only after the capturer has started: if it throws, a later stop has nothing to undo.
    installed_ = true;
}

void MicrophoneSource::stop() {
    std::lock_guard lock(mutex_);
    if (!installed_) return;
    installed_ = false;
    capturer_->stop();
}

void MicrophoneSource::handleBuffer(const AudioBuffer& buffer) {
    const ByteView samples(reinterpret_cast<const std::uint8_t*>(buffer.samples.data()),
                           buffer.samples.size() * sizeof(float));
    constexpr AudioFormat captured{SampleType::float32, AudioBuffer::sampleRate, AudioBuffer::channels, true};
    // A buffer that cannot be converted is dropped.
    auto payload = normalizer_.encode(samples, captured);
    if (!payload || payload->empty()) return;
    const double start = buffer.hostTime;
    for (std::size_t offset = 0; offset < payload->size(); offset += packetBytes) {
        const std::size_t length = std::min(packetBytes, payload->size() - offset);
        Bytes chunk(payload->begin() + static_cast<std::ptrdiff_t>(offset),
                    payload->begin() + static_cast<std::ptrdiff_t>(offset + length));
        // Time advances by bytes already sent: a 9,600-byte payload gives pieces of 3,840, 3,840
        // and 1,920 bytes at 0, 10 and 20 ms after the buffer's start.
        if (onPacket) onPacket(Packet(PacketKind::voice, start + double(offset) / bytesPerSecond, SharedBytes(std::move(chunk))));
    }
}

}  // namespace tessam
