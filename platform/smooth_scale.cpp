#include "platform/smooth_scale.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Where a target pixel's centre falls among the source pixels: the two it lies between and
// the weight of the second, in 256ths.
struct Tap {
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::uint32_t weight = 0;
};

std::vector<Tap> taps(std::int32_t srcLength, std::int32_t dstLength) {
    std::vector<Tap> out(static_cast<std::size_t>(dstLength));
    for (std::int32_t d = 0; d < dstLength; ++d) {
        Tap& t = out[static_cast<std::size_t>(d)];
        if (srcLength == dstLength || srcLength == 1) {
            t = {srcLength == 1 ? 0 : d, srcLength == 1 ? 0 : d, 0};
            continue;
        }
        // The centre of target pixel d in source pixels, 16.16 fixed point, less half a pixel
        // so that 0 is the centre of the first source pixel.
        const std::int64_t position =
            (std::int64_t{2 * d + 1} * srcLength << 16) / (std::int64_t{2} * dstLength) - 32768;
        const std::int64_t last = std::int64_t{srcLength - 1} << 16;
        if (position <= 0) {
            t = {0, 1, 0};
        } else if (position >= last) {
            // All of the last pixel, as the second of the last pair: away from an unchanged
            // axis every target pixel reads a pair of neighbours.
            t = {srcLength - 2, srcLength - 1, 256};
        } else {
            const auto first = static_cast<std::int32_t>(position >> 16);
            t = {first, first + 1, static_cast<std::uint32_t>((position & 0xFFFF) >> 8)};
        }
    }
    return out;
}

// a and b mixed with b's weight in 256ths, two bytes at a time, rounded.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
    const std::uint32_t keep = 256 - weight;
    const std::uint32_t evenBytes =
        (((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * weight + 0x00800080u) >> 8) & 0x00FF00FFu;
    const std::uint32_t oddBytes =
        (((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * weight + 0x00800080u) &
        0xFF00FF00u;
    return evenBytes | oddBytes;
}

// How a row is stretched across: copied, one pixel spread, or each target pixel from a pair
// of neighbours, the pair read as one 8-byte load and weighed byte by byte in 16-bit lanes
// (keep four times, then take four times), two target pixels at a time.
struct Across {
    enum class Kind { Copy, Spread, Pairs } kind = Kind::Copy;
    std::vector<std::int32_t> first;
    struct alignas(16) Weights {
        std::int16_t lanes[8];
    };
    std::vector<Weights> weights;

    __m128i weight(std::int32_t x) const {
        return _mm_load_si128(
            reinterpret_cast<const __m128i*>(&weights[static_cast<std::size_t>(x)]));
    }
};

Across across(std::int32_t srcWidth, std::int32_t dstWidth) {
    Across a;
    if (srcWidth == dstWidth) {
        return a;
    }
    if (srcWidth == 1) {
        a.kind = Across::Kind::Spread;
        return a;
    }
    a.kind = Across::Kind::Pairs;
    for (const Tap& t : taps(srcWidth, dstWidth)) {
        const auto keep = static_cast<std::int16_t>(256 - t.weight);
        const auto take = static_cast<std::int16_t>(t.weight);
        a.first.push_back(t.first);
        a.weights.push_back({{keep, keep, keep, keep, take, take, take, take}});
    }
    return a;
}

// Target pixels x onwards of a row stretched from pairs.
void stretchRowFrom(const std::uint32_t* src, const Across& a, std::int32_t x, std::int32_t width,
                    std::uint32_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const auto pair = [&](std::int32_t at) {
        return _mm_loadl_epi64(
            reinterpret_cast<const __m128i*>(src + a.first[static_cast<std::size_t>(at)]));
    };
    for (; x + 2 <= width; x += 2) {
        const __m128i both = _mm_unpacklo_epi64(pair(x), pair(x + 1));
        const __m128i p0 = _mm_mullo_epi16(_mm_unpacklo_epi8(both, zero), a.weight(x));
        const __m128i p1 = _mm_mullo_epi16(_mm_unpackhi_epi8(both, zero), a.weight(x + 1));
        const __m128i sum = _mm_add_epi16(
            _mm_add_epi16(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1)), half);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm_srli_epi16(sum, 8), zero));
    }
    if (x < width) {
        const __m128i p = _mm_mullo_epi16(_mm_unpacklo_epi8(pair(x), zero), a.weight(x));
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(p, _mm_srli_si128(p, 8)), half);
        out[x] = static_cast<std::uint32_t>(
            _mm_cvtsi128_si32(_mm_packus_epi16(_mm_srli_epi16(sum, 8), zero)));
    }
}

void stretchRow(const std::uint32_t* src, const Across& a, std::int32_t width, std::uint32_t* out) {
    if (a.kind == Across::Kind::Copy) {
        std::memcpy(out, src, static_cast<std::size_t>(width) * sizeof *out);
        return;
    }
    if (a.kind == Across::Kind::Spread) {
        std::fill(out, out + width, src[0]);
        return;
    }
    stretchRowFrom(src, a, 0, width, out);
}

// Two stretched rows blended with one weight, four pixels at a time.
void blendRows(const std::uint32_t* upper, const std::uint32_t* lower, std::uint32_t weight,
               std::int32_t width, std::uint32_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - weight));
    const __m128i take = _mm_set1_epi16(static_cast<short>(weight));
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + x));
        const auto blend = [&](__m128i a16, __m128i b16) {
            const __m128i sum = _mm_add_epi16(
                _mm_add_epi16(_mm_mullo_epi16(a16, keep), _mm_mullo_epi16(b16, take)), half);
            return _mm_srli_epi16(sum, 8);
        };
        const __m128i low = blend(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i high = blend(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
    for (; x < width; ++x) {
        out[x] = mix(upper[x], lower[x], weight);
    }
}

// The same two steps eight bytes of weights wider: four target pixels across, eight down.
// The same integer sums as above, so the results are the same to the bit.
__attribute__((target("avx2"))) void stretchRowAvx2(const std::uint32_t* src, const Across& a,
                                                    std::int32_t width, std::uint32_t* out) {
    if (a.kind != Across::Kind::Pairs) {
        stretchRow(src, a, width, out);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi16(128);
    const auto pair = [&](std::int32_t x) {
        return _mm_loadl_epi64(
            reinterpret_cast<const __m128i*>(src + a.first[static_cast<std::size_t>(x)]));
    };
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        // Lanes: target pixels x and x+1 below, x+2 and x+3 above.
        const __m256i both = _mm256_setr_m128i(_mm_unpacklo_epi64(pair(x), pair(x + 1)),
                                               _mm_unpacklo_epi64(pair(x + 2), pair(x + 3)));
        const __m256i w0 = _mm256_setr_m128i(a.weight(x), a.weight(x + 2));
        const __m256i w1 = _mm256_setr_m128i(a.weight(x + 1), a.weight(x + 3));
        const __m256i p0 = _mm256_mullo_epi16(_mm256_unpacklo_epi8(both, zero), w0);
        const __m256i p1 = _mm256_mullo_epi16(_mm256_unpackhi_epi8(both, zero), w1);
        const __m256i sum = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_unpacklo_epi64(p0, p1), _mm256_unpackhi_epi64(p0, p1)), half);
        const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(sum, 8), zero);
        // Each lane's low eight bytes hold its two pixels.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)));
    }
    if (x < width) {
        stretchRowFrom(src, a, x, width, out);
    }
}

// 16-bit lanes of two rows mixed, rounded, back to 0..255.
__attribute__((target("avx2"))) inline __m256i blend16(__m256i a16, __m256i b16, __m256i keep,
                                                       __m256i take) {
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(a16, keep), _mm256_mullo_epi16(b16, take)),
        _mm256_set1_epi16(128));
    return _mm256_srli_epi16(sum, 8);
}

__attribute__((target("avx2"))) void blendRowsAvx2(const std::uint32_t* upper,
                                                   const std::uint32_t* lower, std::uint32_t weight,
                                                   std::int32_t width, std::uint32_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i keep = _mm256_set1_epi16(static_cast<short>(256 - weight));
    const __m256i take = _mm256_set1_epi16(static_cast<short>(weight));
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + x));
        const __m256i low =
            blend16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), keep, take);
        const __m256i high =
            blend16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), keep, take);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
    }
    blendRows(upper + x, lower + x, weight, width - x, out + x);
}

struct Kernels {
    void (*stretchRow)(const std::uint32_t*, const Across&, std::int32_t, std::uint32_t*);
    void (*blendRows)(const std::uint32_t*, const std::uint32_t*, std::uint32_t, std::int32_t,
                      std::uint32_t*);
};

Kernels kernels(ScaleKernels which) {
    if (which == ScaleKernels::Avx2 ||
        (which == ScaleKernels::Best && __builtin_cpu_supports("avx2"))) {
        return {stretchRowAvx2, blendRowsAvx2};
    }
    return {stretchRow, blendRows};
}

}  // namespace

bool scaleKernelsAvailable(ScaleKernels which) {
    return which != ScaleKernels::Avx2 || __builtin_cpu_supports("avx2");
}

void smoothScale(const std::uint32_t* src, std::int32_t srcWidth, std::int32_t srcHeight,
                 std::ptrdiff_t srcStride, std::uint32_t* dst, std::int32_t dstWidth,
                 std::int32_t dstHeight, std::ptrdiff_t dstStride, ScaleKernels which) {
    if (!scaleKernelsAvailable(which) || src == nullptr || dst == nullptr || srcWidth <= 0 ||
        srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) {
        return;
    }
    const Kernels use = kernels(which);
    const Across sideways = across(srcWidth, dstWidth);
    const std::vector<Tap> down = taps(srcHeight, dstHeight);
    // Each source row is stretched across once and kept while the target rows after it need
    // it; target rows move down the source, so two are enough.
    std::vector<std::uint32_t> upper(static_cast<std::size_t>(dstWidth));
    std::vector<std::uint32_t> lower(static_cast<std::size_t>(dstWidth));
    std::int32_t upperRow = -1;
    std::int32_t lowerRow = -1;
    const auto stretched = [&](std::int32_t row, std::vector<std::uint32_t>& into,
                               std::int32_t& held) {
        if (held != row) {
            use.stretchRow(src + row * srcStride, sideways, dstWidth, into.data());
            held = row;
        }
    };
    for (std::int32_t y = 0; y < dstHeight; ++y) {
        const Tap& t = down[static_cast<std::size_t>(y)];
        if (lowerRow == t.first) {
            std::swap(upper, lower);
            std::swap(upperRow, lowerRow);
        }
        stretched(t.first, upper, upperRow);
        std::uint32_t* out = dst + y * dstStride;
        if (t.weight == 0) {
            std::copy(upper.begin(), upper.end(), out);
            continue;
        }
        stretched(t.second, lower, lowerRow);
        use.blendRows(upper.data(), lower.data(), t.weight, dstWidth, out);
    }
}

}  // namespace platform
