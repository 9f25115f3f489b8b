/*
 * Packs one encoded H.264 frame with its parameter sets into a payload and takes such a payload
 * apart again. make() writes the fields in the order parse() reads them, and both use the limits
 * declared in the struct. isH264() and isKeyframe() only peek at the first bytes, while parse()
 * checks the whole layout before it copies anything out.
 */
#include "media/h264_video_packet.h"

#include <algorithm>

#include "base/byte_order.h"

namespace tessam {

bool H264VideoPacket::isH264(ByteView payload) {
    return payload.size() >= 4 && std::equal(payload.begin(), payload.begin() + 4, magic);
}

// Tests the lowest flag bit alone, so a true result does not mean that parse() will accept the
// payload.
bool H264VideoPacket::isKeyframe(ByteView payload) {
    return isH264(payload) && payload.size() >= 5 && (payload[4] & 1) != 0;
}

H264VideoPacket H264VideoPacket::parse(ByteView payload) {
    auto invalid = [] { return WireError(WireError::invalidPacket); };
    if (!isH264(payload)) throw invalid();
    if (payload.size() < headerSize || payload.size() > maximumSize) throw invalid();
    const std::uint8_t flag = payload[4];
    if (flag > 1) throw invalid();
    const int width = be::readU16(&payload[5]);
    const int height = be::readU16(&payload[7]);
    const std::size_t s = be::readU16(&payload[9]);
    const std::size_t p = be::readU16(&payload[11]);
    if (width < 1 || width > maximumWidth || height < 1 || height > maximumHeight) throw invalid();
    if (s < 1 || s > maximumParameterSet || p < 1 || p > maximumParameterSet) throw invalid();
    // The 13 fixed bytes are the magic, the flag and four 16-bit fields. With parameter sets of 10
    // and 4 bytes the sample starts at 27; at least one byte must follow.
    const std::size_t sampleStart = headerSize + s + p;
    if (sampleStart >= payload.size()) throw invalid();

    std::size_t at = sampleStart;
    int units = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 4) throw invalid();
        const std::size_t length = be::readU32(&payload[at]);
        // At least 4 bytes remain here, so the subtraction cannot wrap, and a huge length is
        // refused before it is added to the position. The walk therefore ends exactly at the
        // payload's end.
        if (length < 1 || length > payload.size() - at - 4) throw invalid();
        at += 4 + length;
        if (++units > maximumNalUnits) throw invalid();
    }

    H264VideoPacket packet;
    packet.keyframe = flag == 1;
    packet.width = width;
    packet.height = height;
    packet.sps.assign(payload.begin() + headerSize, payload.begin() + headerSize + s);
    packet.pps.assign(payload.begin() + headerSize + s, payload.begin() + sampleStart);
    packet.sample.assign(payload.begin() + sampleStart, payload.end());
    return packet;
}

std::optional<Bytes> H264VideoPacket::make(ByteView sample, ByteView sps, ByteView pps, bool keyframe, int width,
                                           int height) {
    // The upper limit also keeps both sizes within their 16-bit header fields.
    if (sps.empty() || sps.size() > maximumParameterSet || pps.empty() || pps.size() > maximumParameterSet)
        return std::nullopt;
    const std::size_t header = headerSize + sps.size() + pps.size();
    if (sample.empty() || header + sample.size() > maximumSize) return std::nullopt;
    Bytes out;
    out.reserve(header + sample.size());
    out.insert(out.end(), magic, magic + 4);
    out.push_back(keyframe ? 1 : 0);
    be::appendU16(out, std::uint16_t(width));
    be::appendU16(out, std::uint16_t(height));
    be::appendU16(out, std::uint16_t(sps.size()));
    be::appendU16(out, std::uint16_t(pps.size()));
    out.insert(out.end(), sps.begin(), sps.end());
    out.insert(out.end(), pps.begin(), pps.end());
    out.insert(out.end(), sample.begin(), sample.end());
    return out;
}

}  // namespace tessam
