// JPEG decoding from memory into the frame bitmap.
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

// The library's standard error manager with the viewer's two hooks: fatal errors are written
// as "jpeg_fatal_error: ..." and raise JpegException, warnings are written as
// "jpeg_message: ...". Returns `err`.
jpeg_error_mgr* jpegErrorManager(jpeg_error_mgr* err);

// A decoded picture in the layout of a 24-bit bottom-up device-independent bitmap: blue,
// green, red; the last row of `bits` is the top of the picture; rows padded with zeros to a
// multiple of 4 bytes.
struct DibFrame {
    platform::BitmapInfoHeader header;
    std::unique_ptr<std::uint8_t[]> bits;
    std::size_t stride = 0;
    std::size_t size = 0;
};

// Largest width or height accepted; larger headers are refused before anything is allocated.
inline constexpr unsigned kMaxFrameDimension = 8192;

// Decodes `body` into `frame`. Returns false (and leaves `frame` alone) when nothing could be
// decoded; the library's messages are written as they come.
bool decodeJpegToDib(const std::string& body, DibFrame& frame);

// Decodes `body` into theApp->frameBitmap (caller holds frameLock). A frame that cannot be
// decoded leaves the previous picture and its size.
void decodeFrame(const std::string& body);
