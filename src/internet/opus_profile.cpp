#include "internet/opus_profile.h"

namespace tessam {
namespace {

// Mono 10 ms frames keep the mouth-to-ear delay low.
constexpr OpusProfile voiceProfile{true, 1, 480, 64'000, PacketKind::opusVoice, PacketKind::voice};
// Stereo 20 ms frames code music better for the same overhead.
constexpr OpusProfile programProfile{false, 2, 960, 256'000, PacketKind::opusProgram, PacketKind::program};

}  // namespace

const OpusProfile& OpusProfile::of(bool voice) { return voice ? voiceProfile : programProfile; }

}  // namespace tessam
