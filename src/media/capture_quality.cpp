/*
 * Keeps the settings of every capture preset in one table, from which the accessors read by enum
 * value. Parsing goes the other way: it compares the text with the raw values and, only if that
 * fails, compares its normalised form.
 */
#include "media/capture_quality.h"

#include <string>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "base/text.h"

namespace tessam {
namespace {

struct Preset {
    std::string_view raw;
    int width;
    std::int32_t fps;
    int bitrate;
    double jpeg;
    std::string_view detail;
};

// Indexed by the enum's numeric value, so the rows must keep the order of CaptureQuality.
constexpr std::array<Preset, 4> presets = {{
    {"Fluida", 1280, 25, 3'000'000, 0.6, "Movimiento ágil · hasta 25 fps · 1280 px"},
    {"Equilibrada", 1600, 25, 5'000'000, 0.75, "Movimiento y detalle · hasta 25 fps · 1600 px"},
    {"Precisión", 1920, 25, 8'000'000, 0.9, "Textos y detalles · hasta 25 fps · 1920 px"},
    {"Turbo", 1920, 25, 2'000'000, 0.35,
     "Texto definido · blanco y negro · contraste ajustable · mínimo consumo. No usar para valorar color."},
}};

const Preset& preset(CaptureQuality quality) { return presets[static_cast<std::size_t>(quality)]; }

std::optional<CaptureQuality> exactRaw(std::string_view text) {
    for (auto quality : allCaptureQualities)
        if (preset(quality).raw == text) return quality;
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(CaptureQuality quality) { return preset(quality).raw; }

std::optional<CaptureQuality> captureQualityFromRaw(std::string_view text) {
    if (auto quality = exactRaw(text)) return quality;
    // Only non-ASCII text can be a different form of a raw value.
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    // Normalisation leaves ASCII unchanged, so a second comparison could not succeed. The limit of
    // 64 bytes bounds the work; the longest raw value has 11. Invalid UTF-8 is refused before the
    // conversion, which would put replacement characters in its place.
    if (ascii || text.size() > 64 || !Text::isValidUtf8(text)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString normalized =
        nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int(text.size()))), status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string utf8;
    normalized.toUTF8String(utf8);
    // NFC joins an "o" and a combining acute accent into "ó", so an 11-byte "Precisión" becomes
    // the 10-byte form in the table.
    return exactRaw(utf8);
}

int captureWidth(CaptureQuality quality) { return preset(quality).width; }
std::int32_t captureFps(CaptureQuality quality) { return preset(quality).fps; }
int captureBitrate(CaptureQuality quality) { return preset(quality).bitrate; }
double captureJpegQuality(CaptureQuality quality) { return preset(quality).jpeg; }
std::string_view captureDetail(CaptureQuality quality) { return preset(quality).detail; }

}  // namespace tessam
