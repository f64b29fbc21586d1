// JPEG decoding from memory into a display bitmap for the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <jpeglib.h>

#include "platform/bitmap.h"

class JpegException {};

// Gives the decompressor a source that reads exactly `length` bytes at `buffer`.
void jpeg_memory_src(j_decompress_ptr cinfo, const JOCTET* buffer, unsigned long length);

// The library's error manager with the viewer's hooks, and what they count for one picture.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    // Warnings other than the premature end of the file, which is one condition however often
    // the source reports it.
    long corruptWarnings = 0;
    // The source ran out before the picture's end: the body was cut short.
    bool endedEarly = false;
};

// The library's standard error manager with the viewer's hooks: fatal errors are written as
// "jpeg_fatal_error: ..." and raise JpegException, warnings are written as
// "jpeg_message: ..." (the first of each picture), and a flood of corrupt-data warnings ends
// the decode as a fatal error. Returns `&err->pub`.
jpeg_error_mgr* jpegErrorManager(JpegErrorManager* err);

// What one frame may cost, whatever its header claims.
//
// A picture may fall short of the area it is stretched over by this many device pixels in
// either dimension (a 320 x 240 picture for a 322 x 242 client), but by no more than a fiftieth
// of the area's side, so a small area is still covered; stretching it that little is not
// visible, and decoding at the next larger scale would cost four times as much.
inline constexpr std::int32_t kCoverShortfall = 4;
inline constexpr std::int32_t kCoverShortfallFraction = 50;
// The decoded picture holds at most this many pixels (8 MiB at four bytes a pixel): enough for
// 3840 x 2160 at 1/2, what the largest client area (640 x 480) asks of it at a device pixel
// ratio of 2. A picture larger than that at the scale its window asks for is decoded at a
// smaller scale; beyond it even at 1/8, it is refused. The library's work grows with the
// picture before scaling, so this also bounds the time a small file claiming a huge picture
// can take: at most 64 times the budget in samples to walk.
inline constexpr std::uint64_t kPixelBudget = std::uint64_t{1} << 21;
// A progressive (or otherwise multi-scan) picture keeps every coefficient of the whole
// picture, at any scale, while its scans arrive (3 bytes a pixel with the usual 4:2:0
// sampling, 6 without): refused when that takes more than this. It admits progressive
// pictures up to about 5.5 megapixels (2560 x 1440 takes 10.5 MiB) and keeps a small file
// claiming a huge one within 20 MiB; a progressive 3840 x 2160 picture (24 MiB) is refused.
inline constexpr std::uint64_t kWorkingMemoryBudget = std::uint64_t{16} << 20;
// More scans than this end the decode: each scan of a progressive picture walks the whole
// picture, so a small file of many near-empty scans would cost as many walks as it has scans.
inline constexpr int kMaxScans = 100;
// More corrupt-data warnings than this end the decode: such a picture is noise, and the
// library goes on decoding garbage after each of them.
inline constexpr long kMaxCorruptWarnings = 100;

// The denominator (1, 2, 4 or 8) of the scale at which a picture of imageWidth x imageHeight
// is decoded for an area of coverWidth x coverHeight device pixels: the smallest picture that
// still covers the area (short by at most kCoverShortfall), the full size when none does, and
// then no larger than kPixelBudget. 0 when the picture is over the budget even at 1/8.
unsigned chooseScaleDenominator(std::uint32_t imageWidth, std::uint32_t imageHeight,
                                std::int32_t coverWidth, std::int32_t coverHeight);

// Decodes `body` into a new display bitmap, at the scale chooseScaleDenominator picks for an
// area of coverWidth x coverHeight device pixels. Null when nothing could be decoded, and
// also when the body ends before the picture does (a body delimited by the connection's
// close has no declared length to tell it was cut): half a picture over grey is no frame.
// The library's messages are written as they come. Touches no shared state, so it runs without
// any lock.
// `endedEarly`, when given, tells the cut body apart from one that is no picture at all.
std::unique_ptr<platform::Bitmap> decodeFrame(const std::string& body, std::int32_t coverWidth,
                                              std::int32_t coverHeight, bool* endedEarly = nullptr);
