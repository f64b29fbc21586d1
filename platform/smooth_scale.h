// A smoothed (bilinear) stretch of 32-bit pixels, done on the calling thread alone, with the
// widest vector instructions the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Which instructions do the work: the best the processor has, or one set (to compare them).
// Every set gives the same pixels.
enum class ScaleKernels { Best, Sse2, Avx2 };

// False for a set this processor lacks.
bool scaleKernelsAvailable(ScaleKernels which);

// Stretches the srcWidth x srcHeight picture at `src` over dstWidth x dstHeight at `dst`;
// strides are in pixels. Each of the four bytes of a pixel is interpolated on its own between
// the source pixels nearest to the target pixel's centre; beyond the outermost source pixel
// centres the edge pixel is repeated. An axis of the same length, or of a single source
// pixel, is copied without blending. Nothing is done for an empty size on either side, or
// with a set of instructions the processor lacks.
void smoothScale(const std::uint32_t* src, std::int32_t srcWidth, std::int32_t srcHeight,
                 std::ptrdiff_t srcStride, std::uint32_t* dst, std::int32_t dstWidth,
                 std::int32_t dstHeight, std::ptrdiff_t dstStride,
                 ScaleKernels which = ScaleKernels::Best);

}  // namespace platform
