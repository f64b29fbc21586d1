// A small 5x7 pixel font (upper-case Latin letters, digits and a few signs) for frame captions.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int glyphWidth = 5;
constexpr int glyphHeight = 7;
constexpr int glyphAdvance = glyphWidth + 1;

// Seven rows of the glyph, bit 4 the leftmost pixel. Lower case is drawn as upper case;
// characters the font lacks are drawn as a hollow box.
const std::uint8_t* glyphRows(char c);

// Draws text into an RGB buffer (3 bytes a pixel, rows of width pixels), each font pixel a
// scale x scale square, clipped to the buffer.
void drawText(std::uint8_t* rgb, int width, int height, int x, int y, int scale,
              std::string_view text, std::uint8_t r, std::uint8_t g, std::uint8_t b);

inline int textWidth(std::string_view text, int scale) {
    return static_cast<int>(text.size()) * glyphAdvance * scale - scale;
}
