/*
 * Builds JPEG test files from computed pixels and damages or edits finished files at the byte
 * level. The makers fill a packed pixel buffer and hand it to compress(), whose setup callback
 * adjusts the library's defaults before compression starts. The editing functions find their place
 * by walking the marker segments with findSegment(), and throw when the segment they need is
 * absent. decodePlain() goes the other way, from a file to packed rows.
 */
#include "support/jpeg_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace jpegfix {

namespace {

struct LibraryError {};

// The library requires that error_exit does not return. Throwing leaves the library call and lands
// in the catch block of compress() or decodePlain().
[[noreturn]] void throwOnError(j_common_ptr) {
    throw LibraryError();
}
void ignoreMessage(j_common_ptr) {}

std::uint8_t clampByte(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Same noise for the same pixel on every run.
int noiseAt(int x, int y) {
    // Unsigned arithmetic wraps by definition, so the mixing is repeatable. The remainder is 0 to
    // 24, which makes the result -12 to 12.
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<int>(h % 25) - 12;
}

// Compresses `rows` (top first, `components` samples per pixel) into a JPEG file.
template <typename Setup>
std::string compress(int width, int height, int components, J_COLOR_SPACE space,
                     const std::vector<std::uint8_t>& pixels, Setup setup) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = throwOnError;
    err.output_message = ignoreMessage;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    try {
        jpeg_create_compress(&cinfo);
        jpeg_mem_dest(&cinfo, &out, &outSize);
        cinfo.image_width = static_cast<JDIMENSION>(width);
        cinfo.image_height = static_cast<JDIMENSION>(height);
        cinfo.input_components = components;
        cinfo.in_color_space = space;
        jpeg_set_defaults(&cinfo);
        // Runs after jpeg_set_defaults(), which would overwrite its settings, and before
        // jpeg_start_compress(), which fixes them.
        setup(cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        const std::size_t rowBytes = static_cast<std::size_t>(width) * components;
        while (cinfo.next_scanline < cinfo.image_height) {
            // The library takes a non-const row pointer but only reads from it here. next_scanline
            // advances with each written row and so selects the next one.
            JSAMPROW row = const_cast<JSAMPLE*>(pixels.data() + cinfo.next_scanline * rowBytes);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
    } catch (const LibraryError&) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        throw std::runtime_error("JPEG fixture could not be compressed");
    }
    std::string file(reinterpret_cast<const char*>(out), outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return file;
}

// The length is big-endian and counts its own two bytes but not the two marker bytes: 00 10 means
// 16, and the next segment starts at `at` + 18. The caller must make sure that four bytes are
// there.
std::size_t segmentLength(const std::string& jpeg, std::size_t at) {
    return (static_cast<std::uint8_t>(jpeg[at + 2]) << 8) | static_cast<std::uint8_t>(jpeg[at + 3]);
}

// Offset of the first marker segment of one of the given types, or npos.
template <typename Match>
std::size_t findSegment(const std::string& jpeg, Match match) {
    std::size_t at = 2;  // after SOI
    while (at + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<std::uint8_t>(jpeg[at + 1]);
        if (match(marker)) {
            return at;
        }
        // Entropy-coded data follows the start-of-scan segment and has no length to step over, so
        // the walk ends here. The match comes first, so this segment itself can still be found.
        if (marker == 0xDA) {
            break;
        }
        at += 2 + segmentLength(jpeg, at);
    }
    return std::string::npos;
}

// The range C0 to CF holds the frame headers except for C4 (Huffman tables), C8 (reserved) and CC
// (arithmetic coding conditioning).
bool isFrameHeader(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

Rgb patternPixel(const ColourOptions& o, int x, int y) {
    switch (o.pattern) {
        case Pattern::Solid:
            return o.colour;
        case Pattern::Gradient:
            // Dividing by width - 1 makes the last column reach 255: at width 320, x = 160 gives
            // 127 and x = 319 gives 255. A picture one pixel wide or high divides by 1 instead of
            // 0.
            return {clampByte(x * 255 / (o.width > 1 ? o.width - 1 : 1)),
                    clampByte(y * 255 / (o.height > 1 ? o.height - 1 : 1)), 96};
        case Pattern::Camera: {
            // Sky-to-ground gradient, a dark building with lit windows, a diagonal road edge,
            // a bright caption bar, all under sensor noise.
            int r = 90 + y * 100 / o.height;
            int g = 120 + x * 60 / o.width;
            int b = 200 - y * 120 / o.height;
            // Later shapes paint over earlier ones, so the order counts. At 320x240 the building
            // covers x 65 to 159 from y = 61 down.
            if (x > o.width / 5 && x < o.width / 2 && y > o.height / 4) {
                r = g = b = 40;
                // Windows are 7 pixels wide in every 21 and 9 high in every 18, aligned to the
                // picture's origin rather than to the building.
                if ((x / 7) % 3 == 0 && (y / 9) % 2 == 0) {
                    r = 230;
                    g = 210;
                    b = 120;
                }
            }
            // The road's edge moves left as y grows: at 320x240, row 200 is road from x = 81 on,
            // row 220 from x = 41.
            if (y > o.height * 3 / 4 && x > (o.height - y) * 2) {
                r = g = b = 70;
            }
            // Cells of 4 by 3 pixels alternate between 250 and 10, giving hard edges inside the
            // 8x8 blocks.
            if (y < 14 && x < o.width * 2 / 3) {
                r = g = b = ((x / 4 + y / 3) % 2) ? 250 : 10;
            }
            const int n = noiseAt(x, y);
            // Blue moves against red and green, so the noise changes the colour as well as the
            // brightness. Clamping matters in the caption, where 250 + 12 and 10 - 12 leave the
            // byte range.
            return {clampByte(r + n), clampByte(g + n), clampByte(b - n)};
        }
    }
    return {};
}

std::string makeColourJpeg(const ColourOptions& options) {
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(options.width) * options.height * 3);
    for (int y = 0; y < options.height; ++y) {
        for (int x = 0; x < options.width; ++x) {
            const Rgb p = patternPixel(options, x, y);
            pixels.insert(pixels.end(), {p.r, p.g, p.b});
        }
    }
    return compress(options.width, options.height, 3, JCS_RGB, pixels,
                    [&](jpeg_compress_struct& c) {
                        // The colour space comes before the progression, because
                        // jpeg_simple_progression() picks its scan script by the colour space and
                        // component count in force.
                        if (options.storeRgb) {
                            jpeg_set_colorspace(&c, JCS_RGB);
                        }
                        jpeg_set_quality(&c, options.quality, TRUE);
                        if (options.progressive) {
                            jpeg_simple_progression(&c);
                        }
                    });
}

std::string makeSolidJpeg(int width, int height, Rgb colour, bool storeRgb) {
    ColourOptions options;
    options.width = width;
    options.height = height;
    options.pattern = Pattern::Solid;
    options.colour = colour;
    options.quality = 100;
    options.storeRgb = storeRgb;
    return makeColourJpeg(options);
}

std::string makeProgressiveJpeg(int width, int height) {
    ColourOptions options;
    options.width = width;
    options.height = height;
    options.progressive = true;
    return makeColourJpeg(options);
}

// Grey takes the green channel of the default gradient, so its level rises from top to bottom,
// unlike makeGrayJpeg().
std::string makeScanPerCoefficientJpeg(int width, int height, bool grey) {
    const int components = grey ? 1 : 3;
    std::vector<std::uint8_t> pixels;
    ColourOptions options;
    options.width = width;
    options.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb p = patternPixel(options, x, y);
            if (grey) {
                pixels.push_back(p.g);
            } else {
                pixels.insert(pixels.end(), {p.r, p.g, p.b});
            }
        }
    }
    // The library keeps only a pointer to the scan list, which must therefore outlive the setup
    // callback. A static also lets that callback use it without a capture. Clearing drops the
    // scans of an earlier call.
    static thread_local std::vector<jpeg_scan_info> scans;
    scans.clear();
    // Zero initialisation leaves Ss and Se at 0, which selects the DC coefficient alone, and Ah
    // and Al at 0, which sends full precision in one pass.
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c) {
        dc.component_index[c] = c;
    }
    scans.push_back(dc);
    for (int c = 0; c < components; ++c) {
        for (int k = 1; k < 64; ++k) {
            jpeg_scan_info ac{};
            // A progressive AC scan may hold only one component, hence a separate run of 63 scans
            // for each.
            ac.comps_in_scan = 1;
            ac.component_index[0] = c;
            ac.Ss = k;
            ac.Se = k;
            scans.push_back(ac);
        }
    }
    return compress(width, height, components, grey ? JCS_GRAYSCALE : JCS_RGB, pixels,
                    [](jpeg_compress_struct& c) {
                        jpeg_set_quality(&c, 90, TRUE);
                        c.scan_info = scans.data();
                        c.num_scans = static_cast<int>(scans.size());
                    });
}

// Keeps everything up to the scan data and ends the file with a new end-of-image marker. Each
// count adds two bytes to the file, FF and its stuffed 00, so `bytes` = 3 writes six before the
// marker.
std::string withOnesForScanData(const std::string& jpeg, int bytes) {
    const std::size_t begin = scanDataOffset(jpeg);
    if (begin == std::string::npos) {
        throw std::runtime_error("no scan data");
    }
    std::string out = jpeg.substr(0, begin);
    for (int i = 0; i < bytes; ++i) {
        // The explicit length keeps the zero byte, which would otherwise end the literal.
        out += std::string("\xFF\x00", 2);
    }
    return out + "\xFF\xD9";
}

std::string makeGrayJpeg(int width, int height) {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(clampByte(x * 255 / (width > 1 ? width - 1 : 1)));
        }
    }
    return compress(width, height, 1, JCS_GRAYSCALE, pixels,
                    [](jpeg_compress_struct& c) { jpeg_set_quality(&c, 95, TRUE); });
}

std::string makeCmykJpeg(int width, int height, std::uint8_t c, std::uint8_t m, std::uint8_t y,
                         std::uint8_t k, bool ycck) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) {
        // Inverted storage: full ink, 255, is written as 0 and no ink as 255.
        pixels.insert(pixels.end(),
                      {static_cast<std::uint8_t>(255 - c), static_cast<std::uint8_t>(255 - m),
                       static_cast<std::uint8_t>(255 - y), static_cast<std::uint8_t>(255 - k)});
    }
    return compress(width, height, 4, JCS_CMYK, pixels, [&](jpeg_compress_struct& cinfo) {
        // For both of these colour spaces the library also turns on the Adobe marker, whose
        // transform flag tells a decoder which of the two it has. YCCK transforms the first three
        // components and passes the fourth through.
        jpeg_set_colorspace(&cinfo, ycck ? JCS_YCCK : JCS_CMYK);
        jpeg_set_quality(&cinfo, 100, TRUE);
    });
}

std::size_t scanDataOffset(const std::string& jpeg) {
    const std::size_t sos = findSegment(jpeg, [](std::uint8_t m) { return m == 0xDA; });
    // Skips the marker's two bytes and the segment's length: a three-component scan header has
    // length 12, so its data starts 14 bytes after the marker.
    return sos == std::string::npos ? sos : sos + 2 + segmentLength(jpeg, sos);
}

std::string truncateInScan(const std::string& jpeg, double fraction) {
    const std::size_t begin = scanDataOffset(jpeg);
    if (begin == std::string::npos || jpeg.size() < begin + 2) {
        throw std::runtime_error("no scan data");
    }
    // Relies on the file ending in its two-byte end-of-image marker, which no fraction keeps. With
    // data from 600 to 10600, a fraction of 0.5 cuts at 5600; 0 leaves the headers alone.
    const std::size_t end = jpeg.size() - 2;  // the end-of-image marker
    return jpeg.substr(
        0, begin + static_cast<std::size_t>(static_cast<double>(end - begin) * fraction));
}

std::string withFrameSize(const std::string& jpeg, std::uint16_t width, std::uint16_t height) {
    const std::size_t sof = findSegment(jpeg, isFrameHeader);
    if (sof == std::string::npos) {
        throw std::runtime_error("no frame header");
    }
    std::string out = jpeg;
    // Marker, length and precision take the first five bytes. Height then comes before width, each
    // high byte first: a width of 640 is written as 02 80.
    out[sof + 5] = static_cast<char>(height >> 8);
    out[sof + 6] = static_cast<char>(height & 0xFF);
    out[sof + 7] = static_cast<char>(width >> 8);
    out[sof + 8] = static_cast<char>(width & 0xFF);
    return out;
}

std::string withTrailingFrameHeader(const std::string& jpeg) {
    const std::size_t sof = findSegment(jpeg, isFrameHeader);
    if (sof == std::string::npos) {
        throw std::runtime_error("no frame header");
    }
    // The two added bytes are the marker, which the segment's length leaves out. The copy goes
    // where the old end-of-image marker stood, and a new marker closes the file.
    const std::string frameHeader = jpeg.substr(sof, 2 + segmentLength(jpeg, sof));
    return jpeg.substr(0, jpeg.size() - 2) + frameHeader + "\xFF\xD9";
}

// Only fatal errors reach the catch block. The library's warnings, such as those for corrupt or
// cut scan data, are silenced and still give true. On false, `pixels` may already have been
// resized or partly filled.
bool decodePlain(const std::string& jpeg, std::vector<std::uint8_t>& pixels, int* width,
                 int* height, int* components, unsigned scaleDenominator) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = throwOnError;
    err.output_message = ignoreMessage;
    try {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.scale_num = 1;
        cinfo.scale_denom = scaleDenominator;
        jpeg_start_decompress(&cinfo);
        // The output size is settled by jpeg_start_decompress() and reflects the scale: 320x240 at
        // a denominator of 2 gives 160x120, in rows of 480 bytes for colour.
        const std::size_t rowBytes =
            static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
        pixels.resize(rowBytes * cinfo.output_height);
        // All rows offered at once: the library then writes paired rows of subsampled
        // pictures straight into place instead of through a spare row.
        static thread_local std::vector<JSAMPROW> rows;
        // The row pointers are rebuilt on each call, after the resize that may have moved the
        // pixels.
        rows.resize(cinfo.output_height);
        for (JDIMENSION y = 0; y < cinfo.output_height; ++y) {
            rows[y] = pixels.data() + y * rowBytes;
        }
        // A call may deliver fewer rows than offered, so each round continues from
        // output_scanline.
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                                cinfo.output_height - cinfo.output_scanline);
        }
        *width = static_cast<int>(cinfo.output_width);
        *height = static_cast<int>(cinfo.output_height);
        *components = cinfo.output_components;
        jpeg_finish_decompress(&cinfo);
    } catch (const LibraryError&) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace jpegfix
