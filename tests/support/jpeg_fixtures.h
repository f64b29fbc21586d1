// Test JPEGs made with the library's compressor, and a plain decode to compare against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jpegfix {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

enum class Pattern {
    Solid,     // every pixel `colour`
    Gradient,  // red rises left to right, green top to bottom, blue constant
    Camera,    // gradients, sensor noise and sharp edges, like a real camera frame
};

struct ColourOptions {
    int width = 320;
    int height = 240;
    Pattern pattern = Pattern::Gradient;
    Rgb colour{255, 0, 0};  // for Pattern::Solid
    int quality = 90;
    bool progressive = false;
    // Stored as red, green, blue components instead of the usual YCbCr: at quality 100 a
    // solid colour then comes back exactly.
    bool storeRgb = false;
};

// The pixel the pattern puts at (x, y).
Rgb patternPixel(const ColourOptions& options, int x, int y);

// A colour (YCbCr) JPEG file.
std::string makeColourJpeg(const ColourOptions& options);
inline std::string makeColourJpeg(int width, int height, Pattern pattern = Pattern::Gradient) {
    ColourOptions options;
    options.width = width;
    options.height = height;
    options.pattern = pattern;
    return makeColourJpeg(options);
}
std::string makeSolidJpeg(int width, int height, Rgb colour, bool storeRgb = false);
std::string makeProgressiveJpeg(int width, int height);

// A progressive JPEG with one scan for the DC coefficients of all components and then one
// scan for each AC coefficient of each component: 64 scans for grey, 190 for colour.
std::string makeScanPerCoefficientJpeg(int width, int height, bool grey);

// The file with its scan data replaced by `bytes` bytes of one-bits (each 0xFF stuffed as the
// format wants): no Huffman table has such a code, so the library warns of corrupt data about
// once for every two of them, and then finds the end of the data.
std::string withOnesForScanData(const std::string& jpeg, int bytes);

// A one-component grey JPEG; the grey level rises left to right.
std::string makeGrayJpeg(int width, int height);

// A four-component JPEG of one ink colour (0 no ink .. 255 full ink), stored the way
// publishing software does: inverted, with an Adobe marker. `ycck` stores it
// colour-transformed.
std::string makeCmykJpeg(int width, int height, std::uint8_t c, std::uint8_t m, std::uint8_t y,
                         std::uint8_t k, bool ycck = false);

// Byte offset of the first byte of entropy-coded data (just after the first SOS segment),
// or std::string::npos.
std::size_t scanDataOffset(const std::string& jpeg);

// The file cut inside its scan data, `fraction` (0..1) of the way through it.
std::string truncateInScan(const std::string& jpeg, double fraction);

// The file with the picture size in its frame header replaced (nothing else changes).
std::string withFrameSize(const std::string& jpeg, std::uint16_t width, std::uint16_t height);

// The file with the end-of-image marker replaced by a second frame header, which the library
// finds only after the picture's last row.
std::string withTrailingFrameHeader(const std::string& jpeg);

// Decodes with the library's defaults (red, green, blue; grey stays one component) into
// `pixels`, top row first, rows packed, at 1/`scaleDenominator` of the picture's size.
// Returns false on any library error. Reuses the vector's storage, so a loop over it
// allocates nothing after the first call.
bool decodePlain(const std::string& jpeg, std::vector<std::uint8_t>& pixels, int* width,
                 int* height, int* components, unsigned scaleDenominator = 1);

}  // namespace jpegfix
