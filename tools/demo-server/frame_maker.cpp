/*
 * Draws a synthetic camera picture and compresses it to JPEG with libjpeg. FrameMaker::makeFrame
 * first lets render paint the scene into rgb_, three bytes a pixel, then lets encode feed those
 * rows to libjpeg, whose destination callbacks grow and finally trim jpeg_. Both buffers and the
 * encoder are reused from frame to frame, so one maker serves one thread at a time. Apart from the
 * clock in the corner, a picture depends only on its FrameScene. truncatedJpegLength stands apart
 * and tells where to cut a finished JPEG.
 */
#include "frame_maker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <jpeglib.h>

#include "bitmap_font.h"

namespace {

struct LabelledSize {
    const char* label;
    FrameDimensions size;
};

const LabelledSize frameSizeTable[] = {
    {"220x180", {220, 180}}, {"320x240", {320, 240}}, {"352x288", {352, 288}},
    {"640x480", {640, 480}}, {"0", {100, 100}},       {"1", {128, 128}},
    {"2", {176, 182}},       {"3", {200, 200}},
};

// Each camera gets its own tint so switching cameras is visible at a glance.
const float cameraTints[][3] = {
    {1.00f, 0.95f, 0.85f}, {0.85f, 1.00f, 0.90f}, {0.85f, 0.90f, 1.05f}, {1.05f, 0.90f, 0.90f},
    {0.95f, 1.00f, 1.05f}, {1.05f, 1.00f, 0.80f}, {0.90f, 0.85f, 1.05f}, {1.00f, 1.00f, 1.00f},
};

std::uint8_t clampByte(float v) {
    return v <= 0.0f ? 0 : v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}

// Cheap per-pixel hash for sensor grain.
std::uint32_t grain(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

void fillRect(std::vector<std::uint8_t>& rgb, int width, int height, int x0, int y0, int x1, int y1,
              std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

// Destination manager writing into a std::vector that keeps its capacity between frames.
struct VectorDestination {
    // Has to stay the first member: libjpeg passes back only the pointer to mgr, and the callbacks
    // cast it to the whole struct.
    jpeg_destination_mgr mgr;
    std::vector<std::uint8_t>* out;
};

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(std::max<std::size_t>(dest->out->capacity(), 16384));
    dest->mgr.next_output_byte = dest->out->data();
    dest->mgr.free_in_buffer = dest->out->size();
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // libjpeg asks for more only when the whole buffer is full.
    std::size_t used = dest->out->size();
    // Growing may move the storage, so the write position is worked out again: from 16384 to 32768
    // bytes, writing goes on at offset 16384.
    dest->out->resize(used * 2);
    dest->mgr.next_output_byte = dest->out->data() + used;
    dest->mgr.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->mgr.free_in_buffer);
}

}  // namespace

FrameDimensions frameSizeForLabel(std::string_view label) {
    for (const LabelledSize& row : frameSizeTable) {
        if (label == row.label) {
            return row.size;
        }
    }
    // An unknown or missing size gets this default, so the caller has no failure to handle and
    // render gets dimensions above zero.
    return {320, 240};
}

struct FrameMaker::Encoder {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    VectorDestination dest;
};

FrameMaker::FrameMaker() : encoder_(new Encoder{}) {
    // The error handler must be in place before jpeg_create_compress, which may already report
    // errors; dest is set after it, because that call clears the other fields of cinfo.
    encoder_->cinfo.err = jpeg_std_error(&encoder_->err);
    jpeg_create_compress(&encoder_->cinfo);
    encoder_->dest.mgr.init_destination = initDestination;
    encoder_->dest.mgr.empty_output_buffer = emptyOutputBuffer;
    encoder_->dest.mgr.term_destination = termDestination;
    encoder_->dest.out = &jpeg_;
    encoder_->cinfo.dest = &encoder_->dest.mgr;
}

FrameMaker::~FrameMaker() {
    jpeg_destroy_compress(&encoder_->cinfo);
    delete encoder_;
}

const std::vector<std::uint8_t>& FrameMaker::makeFrame(const FrameScene& scene) {
    render(scene);
    encode(scene.width, scene.height);
    return jpeg_;
}

void FrameMaker::render(const FrameScene& scene) {
    const int w = scene.width;
    const int h = scene.height;
    rgb_.resize(static_cast<std::size_t>(w) * h * 3);
    // Starting over each hour keeps t small enough for a float to hold fine fractions of a second.
    const float t = static_cast<float>(scene.timeMs % 3600000u) / 1000.0f;
    // Cameras 1 to 8 take rows 0 to 7 and 9 starts again at row 0; adding 800, a multiple of 8,
    // keeps the index from going negative for id 0.
    const float* tint = cameraTints[(scene.cameraId - 1 + 800) % 8];
    const float horizon = h * 0.45f;

    // Someone walking to and fro across the yard.
    const float walkerX = w * (0.5f + 0.35f * std::sin(t * 0.7f + scene.cameraId));
    const float walkerW = std::max(4.0f, w * 0.06f);
    const float walkerTop = h * 0.50f;
    const float walkerBottom = h * 0.88f;

    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = &rgb_[static_cast<std::size_t>(y) * w * 3];
        const float fy = static_cast<float>(y);
        for (int x = 0; x < w; ++x) {
            const float fx = static_cast<float>(x);
            float r, g, b;
            if (fy < horizon) {
                // Sky: darker at the top, with slow drifting cloud bands.
                float v = fy / horizon;
                float cloud = 0.5f + 0.5f * std::sin(fx * 0.035f + t * 0.4f + v * 3.0f) *
                                         std::sin(fx * 0.011f - t * 0.25f);
                r = 50 + 90 * v + 40 * cloud;
                g = 70 + 95 * v + 40 * cloud;
                b = 130 + 90 * v + 30 * cloud;
            } else {
                // Ground: perspective tiles that scroll towards the camera.
                float dy = fy - horizon + 1.0f;
                // dy is at least 1 here, which rules out a division by zero at the horizon. At
                // height 240 depth falls from 144 on the first ground row to about 1.1 on the
                // last, which makes far tiles look small.
                float depth = h * 0.6f / dy;
                float across = (fx - w * 0.5f) / dy * 2.0f;
                // floor and not a plain cast, which would turn -0.5 and 0.5 both into 0 and make a
                // double-width tile in the middle.
                int tile = static_cast<int>(std::floor(across)) +
                           static_cast<int>(std::floor(depth * 2.0f + t * 1.5f));
                float shade = (tile & 1) ? 1.0f : 0.78f;
                float fade = std::min(1.0f, dy / (h - horizon));
                r = (70 + 80 * fade) * shade;
                g = (75 + 70 * fade) * shade;
                b = (60 + 50 * fade) * shade;
            }
            if (fy >= walkerTop && fy < walkerBottom && std::fabs(fx - walkerX) < walkerW * 0.5f) {
                // Lit from the left: a horizontal gradient across the figure.
                float side = (fx - walkerX) / walkerW + 0.5f;
                r = 150 - 80 * side;
                g = 40 - 20 * side;
                b = 40 - 20 * side;
            }
            // Vignette and grain make it look like a cheap sensor.
            float cx = fx / w - 0.5f;
            float cy = fy / h - 0.5f;
            // The factor is 1.0 at the centre and 0.7 in the corners, where cx and cy reach 0.5.
            float vignette = 1.0f - 0.6f * (cx * cx + cy * cy);
            // The low four bits give 0 to 15, so noise runs from -7.5 to 7.5 and hardly shifts the
            // average brightness. Seeding with the frame number changes the grain from picture to
            // picture.
            float noise = static_cast<float>(
                              grain(x, y, static_cast<std::uint32_t>(scene.frameNumber)) & 15) -
                          7.5f;
            row[x * 3 + 0] = clampByte(r * tint[0] * vignette + noise);
            row[x * 3 + 1] = clampByte(g * tint[1] * vignette + noise);
            row[x * 3 + 2] = clampByte(b * tint[2] * vignette + noise);
        }
    }

    // Captions on dark boxes, as camera overlays have them.
    const int scale = w >= 300 ? 2 : 1;
    const int lineHeight = (glyphHeight + 3) * scale;
    char counter[32];
    std::snprintf(counter, sizeof counter, "#%06llu",
                  static_cast<unsigned long long>(scene.frameNumber));
    const int boxWidth =
        std::max(textWidth(scene.caption, scale), textWidth(counter, scale)) + 4 * scale;
    fillRect(rgb_, w, h, 0, 0, boxWidth, 2 * lineHeight + scale, 16, 16, 16);
    drawText(rgb_.data(), w, h, 2 * scale, 2 * scale, scale, scene.caption, 255, 255, 255);
    drawText(rgb_.data(), w, h, 2 * scale, 2 * scale + lineHeight, scale, counter, 255, 230, 80);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, so makers on different threads do not share a
    // result.
    localtime_r(&now, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    const int clockWidth = textWidth(clock, scale) + 4 * scale;
    fillRect(rgb_, w, h, w - clockWidth, h - lineHeight, w, h, 16, 16, 16);
    drawText(rgb_.data(), w, h, w - clockWidth + 2 * scale, h - lineHeight + 2 * scale, scale,
             clock, 220, 220, 220);

    // Blinking recording mark.
    if ((scene.timeMs / 500) % 2 == 0) {
        int d = 4 * scale;
        fillRect(rgb_, w, h, w - 3 * d, d, w - 2 * d, 2 * d, 230, 20, 20);
    }
}

void FrameMaker::encode(int width, int height) {
    jpeg_compress_struct& cinfo = encoder_->cinfo;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and resets the quality tables, so jpeg_set_quality
    // must come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &rgb_[static_cast<std::size_t>(cinfo.next_scanline) * width * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
}

std::size_t truncatedJpegLength(const std::vector<std::uint8_t>& jpeg) {
    // Walk the marker segments up to start-of-scan rather than searching for its bytes.
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        // length counts its own two bytes but not the marker's two: a segment at 2 with length 16
        // leads to 20.
        std::size_t length = (static_cast<std::size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3];
        if (jpeg[i + 1] == 0xDA) {
            // Keeps the headers whole and half of what follows them, so a decoder can start but
            // runs out of data: with 5000 bytes and the scan data at 600, the cut is at 2800.
            std::size_t scan = std::min(jpeg.size(), i + 2 + length);
            return scan + (jpeg.size() - scan) / 2;
        }
        i += 2 + length;
    }
    return jpeg.size() / 2;
}
