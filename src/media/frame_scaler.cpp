/*
 * Resizes pictures of four-byte pixels by bilinear interpolation in integers, with weights out of
 * 256. The taps, which say what each output column and row reads, are rebuilt only when a size
 * changes; scaleRows then fills the output, in row ranges on the worker if there is one. Those
 * ranges share the taps read-only and write different rows. Within a row AVX2 takes four pixels a
 * step, SSE2 two and scalar code the rest; all three round alike, so the picture does not depend
 * on the processor.
 */
#include "media/frame_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Says only that the AVX2 code can be compiled, through per-function target attributes; hasAvx2
// decides at run time whether it is used.
#define TESSAM_SCALER_AVX2 1
#endif

namespace tessam {

FrameScaler::FrameScaler(Threads threads) {
    if (threads == Threads::two) worker_.emplace();
}

// Halving 4 samples to 2 puts output 0 at position 0.5 and output 1 at 2.5, giving the taps {0,
// 128} and {2, 128}.
std::vector<FrameScaler::Tap> FrameScaler::taps(int from, int to) {
    std::vector<Tap> result(static_cast<std::size_t>(to));
    const double ratio = double(from) / double(to);
    for (int i = 0; i < to; ++i) {
        // Pixel centres line up: output i covers source (i + 0.5) · ratio − 0.5.
        const double position = std::clamp((i + 0.5) * ratio - 0.5, 0.0, double(from - 1));
        int first = static_cast<int>(position);
        // Keeps first + 1 inside the source by stepping back and giving the second sample full
        // weight: from 2 to 4, output 3 is clamped to position 1 and becomes {0, 256}. A single
        // source sample gives {0, 0}.
        if (first >= from - 1) first = std::max(0, from - 2);
        const double fraction = std::clamp(position - first, 0.0, 1.0);
        result[std::size_t(i)] = {first, static_cast<std::uint32_t>(std::lround(fraction * 256))};
    }
    return result;
}

VideoFrame FrameScaler::scale(const VideoFrame& source, int width, int height) {
    if (!source.isValid() || width <= 0 || height <= 0) return {};
    if (source.width == width && source.height == height) return source;
    if (source.width != sourceWidth_ || source.height != sourceHeight_ || int(columns_.size()) != width ||
        int(rows_.size()) != height) {
        columns_ = taps(source.width, width);
        columnWeights_.resize(columns_.size());
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            auto& lanes = columnWeights_[i].lanes;
            // The weights need 16 bits because 256 itself occurs. A tap weight of 64 becomes four
            // lanes of 192 for the left pixel, then four of 64 for the right.
            std::fill(lanes, lanes + 4, std::uint16_t(256 - columns_[i].weight));
            std::fill(lanes + 4, lanes + 8, std::uint16_t(columns_[i].weight));
        }
        rows_ = taps(source.height, height);
        sourceWidth_ = source.width;
        sourceHeight_ = source.height;
    }
    // The output may still be held by whoever had the previous picture.
    if (output_.width != width || output_.height != height || output_.pixels.use_count() > 1) {
        output_ = VideoFrame::allocate(width, height);
    }
    if (worker_) {
        worker_->run(0, height, 1, [&](int first, int end) { scaleRows(source, first, end); });
    } else {
        scaleRows(source, 0, height);
    }
    return output_;
}

namespace {

// Blends two pixels of four 8-bit channels with weights out of 256, two
// channels at a time in one 32-bit word, rounded.
inline std::uint32_t blendPixels(std::uint32_t left, std::uint32_t right, std::uint32_t wl, std::uint32_t wr) {
    // The mask gives every channel 16 bits of room. As the weights add up to 256, a sum is at most
    // 255 · 256 + 128 = 65,408 and cannot carry into its neighbour.
    const std::uint32_t evens = (((left & 0x00FF00FFu) * wl + (right & 0x00FF00FFu) * wr + 0x00800080u) >> 8) & 0x00FF00FFu;
    // The odd channels are shifted down before multiplying, so their results already end up in the
    // right bytes and need only the mask.
    const std::uint32_t odds =
        ((((left >> 8) & 0x00FF00FFu) * wl + ((right >> 8) & 0x00FF00FFu) * wr + 0x00800080u)) & 0xFF00FF00u;
    return evens | odds;
}

// One output pixel from the two rows, for sources one pixel wide and the row's tail.
inline std::uint32_t samplePixel(const std::uint8_t* top, const std::uint8_t* bottom, int first, int second,
                                 std::uint32_t columnWeight, std::uint32_t wt, std::uint32_t wy) {
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    std::memcpy(&a, top + std::size_t(first) * 4, 4);
    std::memcpy(&b, top + std::size_t(second) * 4, 4);
    std::memcpy(&c, bottom + std::size_t(first) * 4, 4);
    std::memcpy(&d, bottom + std::size_t(second) * 4, 4);
    // Rows first, then columns: each blend rounds, so the vector code must keep this order to give
    // the same bytes.
    return blendPixels(blendPixels(a, c, wt, wy), blendPixels(b, d, wt, wy), 256 - columnWeight, columnWeight);
}

#if defined(__SSE2__)
// Both taps of a column in one 8-byte load, blended first between the two
// rows and then across, in 16-bit lanes: the same sums and roundings as
// blendPixels, two output pixels per step and no gathers.
inline __m128i blendRows(__m128i top, __m128i bottom, __m128i wt, __m128i wy) {
    const __m128i half = _mm_set1_epi16(128);
    // The shift has to be a logical one, since sums above 32,767 would count as negative in signed
    // lanes.
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(top, wt), _mm_mullo_epi16(bottom, wy)), half), 8);
}

// Folds the right pixel's half onto the left one's. Only the low four lanes hold the result;
// callers discard the rest. Channels 100 and 200 with weights 192 and 64 give (32,000 + 128) >> 8
// = 125.
inline __m128i blendAcross(__m128i pair, __m128i weights) {
    const __m128i weighted = _mm_mullo_epi16(pair, weights);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)), _mm_set1_epi16(128)), 8);
}

// Reads 8 bytes, the pixels first and first + 1, so the row must have both.
inline __m128i loadPair(const std::uint8_t* line, int first) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + std::size_t(first) * 4));
}
#endif

#if defined(TESSAM_SCALER_AVX2)
// The same blends four output pixels per step: pixels x and x + 2 in the
// lanes' left halves, x + 1 and x + 3 in their right halves. Returns how
// many pixels of the row it did.
#define TESSAM_AVX2 __attribute__((target("avx2"))) inline
TESSAM_AVX2 __m256i gatherQuad(const std::uint8_t* line, int a, int b, int c, int d) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(loadPair(line, a), loadPair(line, b))),
                                   _mm_unpacklo_epi64(loadPair(line, c), loadPair(line, d)), 1);
}

TESSAM_AVX2 __m256i blendRows(__m256i top, __m256i bottom, __m256i wt, __m256i wy) {
    const __m256i half = _mm256_set1_epi16(128);
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(top, wt), _mm256_mullo_epi16(bottom, wy)), half), 8);
}

TESSAM_AVX2 __m256i blendAcross(__m256i pairs, __m256i weights) {
    // The byte shift below works inside each 128-bit lane, so both lanes fold their own pair.
    const __m256i weighted = _mm256_mullo_epi16(pairs, weights);
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(weighted, _mm256_srli_si256(weighted, 8)), _mm256_set1_epi16(128)), 8);
}

// These are aligned loads, which the 16-byte alignment of ColumnWeights allows.
TESSAM_AVX2 __m256i loadTwo(const __m128i* low, const __m128i* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(low)), _mm_load_si128(high), 1);
}

// The same blends four output pixels per step: pixels x and x + 2 in the
// lanes' left halves, x + 1 and x + 3 in their right halves. Returns how
// many pixels of the row it did.
__attribute__((target("avx2"))) int blendQuads(std::uint32_t* out, const std::uint8_t* top, const std::uint8_t* bottom,
                                               const int* firsts, std::size_t firstStride, const __m128i* weights,
                                               int width, std::uint32_t wt, std::uint32_t wy) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i topWeight = _mm256_set1_epi16(short(wt)), bottomWeight = _mm256_set1_epi16(short(wy));
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const int* first = firsts + std::size_t(x) * firstStride;
        // The stride counts ints, not taps: a Tap is two ints, so the next column's first is at
        // first[2].
        const int a = first[0], b = first[firstStride], c = first[2 * firstStride], d = first[3 * firstStride];
        const __m256i upper = gatherQuad(top, a, b, c, d), lower = gatherQuad(bottom, a, b, c, d);
        // Unpacking also stays within lanes: the low halves hold the taps of x and x + 2, the high
        // halves those of x + 1 and x + 3.
        const __m256i left = blendRows(_mm256_unpacklo_epi8(upper, zero), _mm256_unpacklo_epi8(lower, zero),
                                       topWeight, bottomWeight);
        const __m256i right = blendRows(_mm256_unpackhi_epi8(upper, zero), _mm256_unpackhi_epi8(lower, zero),
                                        topWeight, bottomWeight);
        const __m256i both = _mm256_unpacklo_epi64(blendAcross(left, loadTwo(weights + x, weights + x + 2)),
                                                   blendAcross(right, loadTwo(weights + x + 1, weights + x + 3)));
        // Packing leaves x and x + 1 in quarter 0 and x + 2 and x + 3 in quarter 2; 0x08 brings
        // these two together in the low half.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(both, both), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
    }
    return x;
}

bool hasAvx2() {
    // A static local is initialised once even when both threads ask first at the same time.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}
#endif

}  // namespace

void FrameScaler::scaleRows(const VideoFrame& source, int firstRow, int endRow) const {
    const int width = output_.width;
    const int lastColumn = source.width - 1;
    for (int y = firstRow; y < endRow; ++y) {
        const Tap row = rows_[std::size_t(y)];
        const std::uint8_t* top = source.row(row.first);
        // The limit matters only for a source one row high, where both pointers name the same row;
        // taps keeps first + 1 inside taller ones.
        const std::uint8_t* bottom = source.row(std::min(row.first + 1, source.height - 1));
        const std::uint32_t wy = row.weight, wt = 256 - wy;
        auto* out = reinterpret_cast<std::uint32_t*>(output_.row(y));
        int x = 0;
#if defined(__SSE2__)
        // Both taps lie inside the row once it has two pixels.
        if (source.width > 1) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i topWeight = _mm_set1_epi16(short(wt)), bottomWeight = _mm_set1_epi16(short(wy));
            const auto* weights = reinterpret_cast<const __m128i*>(columnWeights_.data());
#if defined(TESSAM_SCALER_AVX2)
            if (hasAvx2()) {
                x = blendQuads(out, top, bottom, &columns_[0].first, sizeof(Tap) / sizeof(int), weights, width, wt, wy);
            }
#endif
            // Goes on where the AVX2 loop stopped, or from 0 without it. At width 1,283 that loop
            // does 1,280 pixels, this one 2 and the scalar loop the last.
            for (; x + 2 <= width; x += 2) {
                const int a = columns_[std::size_t(x)].first, b = columns_[std::size_t(x) + 1].first;
                const __m128i upper = _mm_unpacklo_epi64(loadPair(top, a), loadPair(top, b));
                const __m128i lower = _mm_unpacklo_epi64(loadPair(bottom, a), loadPair(bottom, b));
                const __m128i left = blendRows(_mm_unpacklo_epi8(upper, zero), _mm_unpacklo_epi8(lower, zero),
                                               topWeight, bottomWeight);
                const __m128i right = blendRows(_mm_unpackhi_epi8(upper, zero), _mm_unpackhi_epi8(lower, zero),
                                                topWeight, bottomWeight);
                const __m128i both = _mm_unpacklo_epi64(blendAcross(left, _mm_load_si128(weights + x)),
                                                        blendAcross(right, _mm_load_si128(weights + x + 1)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(both, both));
            }
        }
#endif
        for (; x < width; ++x) {
            const Tap column = columns_[std::size_t(x)];
            // Only a source one pixel wide needs the limit; its whole rows come through here.
            out[x] = samplePixel(top, bottom, column.first, std::min(column.first + 1, lastColumn), column.weight,
                                 wt, wy);
        }
    }
}

}  // namespace tessam
