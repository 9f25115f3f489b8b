/*
 * Pins the four capture presets to values written out by hand, then checks how a quality choice is
 * read from bytes and written back. A change to a preset's width, bit rate or text therefore has
 * to be made here as well. The decoding tests feed in either a bare preset name or a JSON object
 * and expect an empty optional for a refused body. Encoding is checked through the same decoder,
 * so the two have to agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "media/capture_quality.h"
#include "media/video_quality_options.h"

namespace tessam {
namespace {

TEST(CaptureQuality, PresetTableInPickerOrder) {
    struct Row {
        CaptureQuality quality;
        const char* raw;
        int width;
        int bitrate;
        double jpeg;
        const char* detail;
    };
    const Row rows[] = {
        {CaptureQuality::fluid, "Fluida", 1280, 3'000'000, 0.6, "Movimiento ágil · hasta 25 fps · 1280 px"},
        {CaptureQuality::balanced, "Equilibrada", 1600, 5'000'000, 0.75,
         "Movimiento y detalle · hasta 25 fps · 1600 px"},
        {CaptureQuality::sharp, "Precisi\xC3\xB3n", 1920, 8'000'000, 0.9,
         "Textos y detalles · hasta 25 fps · 1920 px"},
        {CaptureQuality::turbo, "Turbo", 1920, 2'000'000, 0.35,
         "Texto definido · blanco y negro · contraste ajustable · mínimo consumo. No usar para valorar color."},
    };
    // The loop below indexes both tables up to 4, so a shorter list has to stop the test here.
    ASSERT_EQ(allCaptureQualities.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        // The position counts as well as the values: two presets swapped in the list fail here
        // even if their own settings are right.
        EXPECT_EQ(allCaptureQualities[i], row.quality);
        EXPECT_EQ(rawValue(row.quality), row.raw);
        EXPECT_EQ(captureWidth(row.quality), row.width);
        EXPECT_EQ(captureFps(row.quality), 25);
        EXPECT_EQ(captureBitrate(row.quality), row.bitrate);
        EXPECT_DOUBLE_EQ(captureJpegQuality(row.quality), row.jpeg);
        EXPECT_EQ(captureDetail(row.quality), row.detail);
        EXPECT_EQ(captureQualityFromRaw(row.raw), row.quality);
    }
    // The separator is U+00B7 and "ó" is the precomposed U+00F3.
    EXPECT_NE(captureDetail(CaptureQuality::fluid).find("\xC2\xB7"), std::string_view::npos);
    // Counted in bytes: 7 for "Precisi", 2 for the precomposed "ó" and 1 for "n". The decomposed
    // spelling would take 11.
    EXPECT_EQ(rawValue(CaptureQuality::sharp).size(), 10u);
}

TEST(CaptureQuality, RawValueMustMatchUpToCanonicalEquivalence) {
    EXPECT_EQ(captureQualityFromRaw("Precisio\xCC\x81n"), CaptureQuality::sharp);  // o + U+0301
    using namespace std::string_view_literals;
    // The sv suffix keeps the length, so "Fluida\0x" arrives with its NUL and tail. As a plain C
    // string it would end at "Fluida", which is a valid name. The last entry has a UTF-8 lead byte
    // with no continuation byte after it.
    for (std::string_view text :
         {"turbo"sv, "Turbo\n"sv, " Turbo"sv, "TURBO"sv, "Precision"sv, ""sv, "Fluida\0x"sv, "Precisi\xC3n"sv})
        EXPECT_FALSE(captureQualityFromRaw(text).has_value()) << text;
}

std::optional<VideoQualityOptions> decode(std::string_view body) { return VideoQualityOptions::decode(asBytes(body)); }

TEST(VideoQualityOptions, DecodesBareRawValuesAndJsonBodies) {
    // For a refused body the quality and contrast are only fillers, since the loop moves on before
    // it compares them.
    struct Case {
        std::string body;
        bool accepted;
        CaptureQuality quality;
        double contrast;
    };
    // A bare name gets a contrast of 1.0, while a JSON object must carry both keys. The contrast
    // range includes its ends: 0.8 and 1.5 pass, 0.79 and 1.51 do not. Unknown keys are ignored,
    // but a number given as text, a null or 1e999, which no double can hold, refuses the whole
    // body.
    const Case cases[] = {
        {"Turbo", true, CaptureQuality::turbo, 1.0},
        {"Precisi\xC3\xB3n", true, CaptureQuality::sharp, 1.0},
        {"turbo", false, {}, 0},
        {"Turbo\n", false, {}, 0},
        {R"({"quality":"Equilibrada","contrast":0.8})", true, CaptureQuality::balanced, 0.8},
        {R"({"quality":"Equilibrada","contrast":1.5})", true, CaptureQuality::balanced, 1.5},
        {R"({"quality":"Equilibrada","contrast":0.79})", false, {}, 0},
        {R"({"quality":"Equilibrada","contrast":1.51})", false, {}, 0},
        {R"({"quality":"Precisión"})", false, {}, 0},
        {R"({"contrast":1.0,"quality":"Fluida","extra":true})", true, CaptureQuality::fluid, 1.0},
        {R"({"quality":"Turbo","contrast":1})", true, CaptureQuality::turbo, 1.0},
        {R"({"quality":"Media","contrast":1.0})", false, {}, 0},
        {R"({"quality":"Turbo","contrast":"1.0"})", false, {}, 0},
        {R"({"quality":5,"contrast":1.0})", false, {}, 0},
        {R"({"quality":"Turbo","contrast":null})", false, {}, 0},
        {R"({"quality":"Turbo","contrast":1e999})", false, {}, 0},
        {R"(["Turbo",1.0])", false, {}, 0},
        {R"({"quality":"Turbo","contrast":1.0)", false, {}, 0},
        {"\"Turbo\"", false, {}, 0},
        {"\xFF\xFE", false, {}, 0},
        {R"({"quality":"Precisio\u0301n","contrast":1.2})", true, CaptureQuality::sharp, 1.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto options = decode(c.body);
        // An assertion, because the checks below dereference the optional.
        ASSERT_EQ(options.has_value(), c.accepted);
        if (!c.accepted) continue;
        // The reader hands on the preset's own spelling.
        EXPECT_EQ(options->quality, rawValue(c.quality));
        EXPECT_EQ(options->preset(), c.quality);
        EXPECT_DOUBLE_EQ(options->contrast, c.contrast);
        EXPECT_TRUE(options->isValid());
    }
}

TEST(VideoQualityOptions, JsonBodiesAbove256BytesAreNotParsed) {
    // Fills an ignored "pad" key, so only the length differs between bodies. The fixed text takes
    // 44 bytes, so size must be at least that or the subtraction wraps; for 256 it adds 212
    // letters.
    auto padded = [](std::size_t size) {
        std::string body = R"({"quality":"Turbo","contrast":1.25,"pad":")";
        const std::string end = "\"}";
        body += std::string(size - body.size() - end.size(), 'x') + end;
        EXPECT_EQ(body.size(), size);
        return body;
    };
    // 256 bytes is the last length accepted. One more letter in the ignored key is enough for a
    // refusal.
    EXPECT_TRUE(decode(padded(256)).has_value());
    EXPECT_FALSE(decode(padded(257)).has_value());
}

TEST(VideoQualityOptions, EncodesCompactJsonThatReadsBack) {
    const VideoQualityOptions options(CaptureQuality::turbo, 1.2);
    const Bytes body = options.encoded();
    // The comparison is exact, so key order, the absence of spaces and the short form of 1.2 are
    // all part of what is checked.
    EXPECT_EQ(asText(body), R"({"quality":"Turbo","contrast":1.2})");
    EXPECT_EQ(VideoQualityOptions::decode(body), options);

    const VideoQualityOptions sharp(CaptureQuality::sharp, 1.0);
    EXPECT_EQ(VideoQualityOptions::decode(sharp.encoded()), sharp);
}

// The constructor stores the contrast as given; the range is enforced by isValid and again by
// decode.
TEST(VideoQualityOptions, KeepsOutOfRangeContrastButNeverAcceptsIt) {
    for (double contrast : {3.0, 0.5, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(contrast);
        const VideoQualityOptions options(CaptureQuality::turbo, contrast);
        // NaN is not equal to itself, so it needs a check of its own.
        if (std::isnan(contrast)) EXPECT_TRUE(std::isnan(options.contrast));
        else EXPECT_EQ(options.contrast, contrast);
        EXPECT_FALSE(options.isValid());
        EXPECT_FALSE(VideoQualityOptions::decode(options.encoded()).has_value());
    }
    VideoQualityOptions unknown;
    // The quality is held as text, so it can name something that is no preset.
    unknown.quality = "Media";
    EXPECT_FALSE(unknown.isValid());
}

}  // namespace
}  // namespace tessam
