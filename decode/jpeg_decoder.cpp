#include "decode/jpeg_decoder.h"

#include <jerror.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/ovisto_app.h"

namespace {

// The library's source manager followed by room for the substitute end-of-image marker.
struct MemorySource {
    jpeg_source_mgr pub;
    JOCTET spare[4];
};

void doNothing(j_decompress_ptr) {}

// The body is exhausted: warn (the library shows only the first warning of an image) and
// hand out an end-of-image marker so that the library finishes with what it has.
void supplyEndOfImage(j_decompress_ptr cinfo) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    src->spare[0] = 0xFF;
    src->spare[1] = JPEG_EOI;
    src->pub.next_input_byte = src->spare;
    src->pub.bytes_in_buffer = 2;
}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    supplyEndOfImage(cinfo);
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr* src = cinfo->src;
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        supplyEndOfImage(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

// Codes of the viewer's own messages, after the library's.
enum AddonMessage {
    kMsgOverBudget = 1000,
    kMsgWorkingMemory,
    kMsgTooManyScans,
    kMsgCorruptFlood,
};
const char* const addonMessages[] = {
    "Picture of %dx%d pixels is too large to decode even at 1/8 scale",
    "Picture needs %d KiB of coefficients for its scans, more than %d KiB",
    "Progressive JPEG image has more than %d scans",
    "More than %d corrupt-data warnings in one picture",
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    logAlways((std::string("jpeg_fatal_error: ") + message).c_str());
    throw JpegException();
}

void outputMessage(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    logAlways((std::string("jpeg_message: ") + message).c_str());
}

[[noreturn]] void failWith(j_common_ptr cinfo, int code, int first, int second = 0) {
    cinfo->err->msg_code = code;
    cinfo->err->msg_parm.i[0] = first;
    cinfo->err->msg_parm.i[1] = second;
    (*cinfo->err->error_exit)(cinfo);
    throw JpegException();  // error_exit never returns; this keeps the compiler sure of it
}

// The library's own policy for what reaches output_message (the first warning of a picture,
// trace messages up to trace_level), plus the count of corrupt-data warnings.
void emitMessage(j_common_ptr cinfo, int level) {
    jpeg_error_mgr* err = cinfo->err;
    if (level >= 0) {
        if (err->trace_level >= level) {
            (*err->output_message)(cinfo);
        }
        return;
    }
    if (err->num_warnings == 0 || err->trace_level >= 3) {
        (*err->output_message)(cinfo);
    }
    ++err->num_warnings;
    auto* manager = reinterpret_cast<JpegErrorManager*>(err);
    if (err->msg_code == JWRN_JPEG_EOF) {
        manager->endedEarly = true;
        return;
    }
    if (++manager->corruptWarnings > kMaxCorruptWarnings) {
        failWith(cinfo, kMsgCorruptFlood, static_cast<int>(kMaxCorruptWarnings));
    }
}

// Called before each chunk of input is absorbed; a progressive picture absorbs all of its
// scans in jpeg_start_decompress.
void limitScans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        failWith(cinfo, kMsgTooManyScans, kMaxScans);
    }
}

// Owns the decompressor for one frame, so that every way out of decodeFrame destroys it.
struct Decompressor {
    JpegErrorManager err;
    jpeg_progress_mgr progress{};
    jpeg_decompress_struct cinfo;
    Decompressor() {
        cinfo.mem = nullptr;
        cinfo.err = jpegErrorManager(&err);
        progress.progress_monitor = limitScans;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

// Four-component output into the bitmap's blue, green, red, 0xFF. Files with an Adobe marker
// (nearly all CMYK JPEGs) store the inks inverted, so there a channel is ink * black / 255.
void cmykRowToBgrx(const JSAMPLE* in, std::uint8_t* out, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 4) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
        out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        out[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
        out[3] = 0xFF;
    }
}

std::uint64_t scaledSide(std::uint32_t side, unsigned denominator) {
    // As the library rounds: up.
    return (std::uint64_t{side} + denominator - 1) / denominator;
}

// What the library keeps for a picture whose scans it absorbs before the first row comes
// out: one 128-byte block of coefficients per 8 x 8 samples of every component.
std::uint64_t coefficientBytes(const jpeg_decompress_struct& cinfo) {
    std::uint64_t total = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        const std::uint64_t h = static_cast<std::uint64_t>(c.h_samp_factor);
        const std::uint64_t v = static_cast<std::uint64_t>(c.v_samp_factor);
        const std::uint64_t across = (c.width_in_blocks + h - 1) / h * h;
        const std::uint64_t down = (c.height_in_blocks + v - 1) / v * v;
        total += across * down * sizeof(JBLOCK);
    }
    return total;
}

}  // namespace

void jpeg_memory_src(j_decompress_ptr cinfo, const JOCTET* buffer, unsigned long length) {
    // A source manager attached by someone else may be too small for the spare area, so
    // only our own is reused.
    if (cinfo->src == nullptr || cinfo->src->init_source != doNothing) {
        cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemorySource)));
    }
    jpeg_source_mgr* src = cinfo->src;
    src->init_source = doNothing;
    src->fill_input_buffer = fillInputBuffer;
    src->skip_input_data = skipInputData;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = doNothing;
    src->next_input_byte = buffer;
    src->bytes_in_buffer = length;
}

jpeg_error_mgr* jpegErrorManager(JpegErrorManager* manager) {
    jpeg_error_mgr* err = jpeg_std_error(&manager->pub);
    manager->corruptWarnings = 0;
    manager->endedEarly = false;
    err->error_exit = errorExit;
    err->output_message = outputMessage;
    err->emit_message = emitMessage;
    err->addon_message_table = addonMessages;
    err->first_addon_message = kMsgOverBudget;
    err->last_addon_message = kMsgCorruptFlood;
    return err;
}

unsigned chooseScaleDenominator(std::uint32_t imageWidth, std::uint32_t imageHeight,
                                std::int32_t coverWidth, std::int32_t coverHeight) {
    const auto shortfall = [](std::int32_t side) {
        return std::min(kCoverShortfall, side / kCoverShortfallFraction);
    };
    const auto covers = [&](unsigned d) {
        return static_cast<std::int64_t>(scaledSide(imageWidth, d)) + shortfall(coverWidth) >=
                   coverWidth &&
               static_cast<std::int64_t>(scaledSide(imageHeight, d)) + shortfall(coverHeight) >=
                   coverHeight;
    };
    const auto fits = [&](unsigned d) {
        return scaledSide(imageWidth, d) * scaledSide(imageHeight, d) <= kPixelBudget;
    };
    unsigned chosen = 1;
    for (unsigned d : {8u, 4u, 2u}) {
        if (covers(d)) {
            chosen = d;
            break;
        }
    }
    for (; chosen <= 8; chosen *= 2) {
        if (fits(chosen)) {
            return chosen;
        }
    }
    return 0;
}

std::unique_ptr<platform::Bitmap> decodeFrame(const std::string& body, std::int32_t coverWidth,
                                              std::int32_t coverHeight, bool* endedEarly) {
    if (endedEarly != nullptr) {
        *endedEarly = false;
    }
    if (body.empty()) {
        logLine(1, "No avaible character to read form stream");
        return nullptr;
    }
    try {
        Decompressor d;
        // Told on every way out, the thrown ones included.
        struct TellEnd {
            const JpegErrorManager& err;
            bool* out;
            ~TellEnd() {
                if (out != nullptr) {
                    *out = err.endedEarly;
                }
            }
        } tell{d.err, endedEarly};
        jpeg_decompress_struct& cinfo = d.cinfo;
        jpeg_create_decompress(&cinfo);
        cinfo.progress = &d.progress;
        // Also the library's own bound on what it keeps between scans; it has no backing
        // store, so beyond this it fails instead of allocating.
        cinfo.mem->max_memory_to_use = static_cast<long>(kWorkingMemoryBudget + (16 << 20));
        jpeg_memory_src(&cinfo, reinterpret_cast<const JOCTET*>(body.data()), body.size());
        jpeg_read_header(&cinfo, TRUE);

        // Colour and grey pictures come out of the library in the bitmap's own blue, green,
        // red, 0xFF; four-component pictures are converted here; anything else is refused.
        const bool fourComponents =
            cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB ||
            cinfo.jpeg_color_space == JCS_GRAYSCALE) {
            cinfo.out_color_space = JCS_EXT_BGRX;
        } else if (fourComponents) {
            cinfo.out_color_space = JCS_CMYK;
        } else {
            ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
        }

        // Everything below is sized from the header, so it is checked before the library
        // or we allocate any of it.
        const unsigned denominator =
            chooseScaleDenominator(cinfo.image_width, cinfo.image_height, coverWidth, coverHeight);
        if (denominator == 0) {
            failWith(reinterpret_cast<j_common_ptr>(&cinfo), kMsgOverBudget,
                     static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height));
        }
        if (jpeg_has_multiple_scans(&cinfo) && coefficientBytes(cinfo) > kWorkingMemoryBudget) {
            failWith(reinterpret_cast<j_common_ptr>(&cinfo), kMsgWorkingMemory,
                     static_cast<int>(coefficientBytes(cinfo) >> 10),
                     static_cast<int>(kWorkingMemoryBudget >> 10));
        }
        cinfo.scale_num = 1;
        cinfo.scale_denom = denominator;
        jpeg_calc_output_dimensions(&cinfo);
        const JDIMENSION w = cinfo.output_width;
        const JDIMENSION h = cinfo.output_height;
        if (std::uint64_t{w} * h > kPixelBudget) {
            failWith(reinterpret_cast<j_common_ptr>(&cinfo), kMsgOverBudget, static_cast<int>(w),
                     static_cast<int>(h));
        }
        jpeg_start_decompress(&cinfo);

        std::unique_ptr<platform::Bitmap> bitmap =
            platform::createFrameBitmap(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
        if (!bitmap) {
            return nullptr;
        }
        // All rows offered at once, top first: the library then writes paired rows of
        // subsampled pictures straight into place instead of through a spare row.
        std::vector<JSAMPROW> rows(h);
        for (JDIMENSION k = 0; k < h; ++k) {
            rows[k] = bitmap->row(static_cast<std::int32_t>(k));
        }

        if (fourComponents) {
            JSAMPARRAY sample =
                (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                           w * static_cast<JDIMENSION>(cinfo.output_components), 1);
            const bool inverted = cinfo.saw_Adobe_marker;
            while (cinfo.output_scanline < h) {
                const JDIMENSION k = cinfo.output_scanline;
                if (jpeg_read_scanlines(&cinfo, sample, 1) != 1 || d.err.endedEarly) {
                    return nullptr;
                }
                cmykRowToBgrx(sample[0], rows[k], w, inverted);
            }
        } else {
            while (cinfo.output_scanline < h) {
                const JDIMENSION k = cinfo.output_scanline;
                // Our source never suspends, so no rows means the decoder is stuck.
                if (jpeg_read_scanlines(&cinfo, rows.data() + k, h - k) == 0 || d.err.endedEarly) {
                    return nullptr;
                }
            }
        }
        jpeg_finish_decompress(&cinfo);
        if (d.err.endedEarly) {
            return nullptr;  // the rows were all there, the end of the file was not
        }
        return bitmap;
    } catch (const JpegException&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        // A picture too large for the memory at hand is a frame that cannot be shown, not
        // the end of the frame worker.
        return nullptr;
    }
}
