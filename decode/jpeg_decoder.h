// JPEG decoding from memory into the frame bitmap.
#pragma once

#include <cstdio>
#include <string>

#include <jpeglib.h>

class JpegException {};

// Gives the decompressor a source that reads exactly `length` bytes at `buffer`.
void jpeg_memory_src(j_decompress_ptr cinfo, const JOCTET* buffer, unsigned long length);

// Decodes `body` into theApp->frameBitmap (caller holds frameLock). A frame that cannot be
// decoded leaves the previous picture and its size.
void decodeFrame(const std::string& body);
