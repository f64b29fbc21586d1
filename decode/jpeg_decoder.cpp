#include "decode/jpeg_decoder.h"

#include <jerror.h>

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

// Owns the decompressor for one frame, so that every way out of decodeJpegToDib destroys it.
struct Decompressor {
    jpeg_error_mgr err;
    jpeg_decompress_struct cinfo;
    Decompressor() {
        cinfo.mem = nullptr;
        cinfo.err = jpegErrorManager(&err);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

// Four-component output into blue-green-red. Files with an Adobe marker (nearly all CMYK
// JPEGs) store the inks inverted, so there a channel is simply ink * black / 255.
void cmykRowToBgr(const JSAMPLE* in, std::uint8_t* out, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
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
    }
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

jpeg_error_mgr* jpegErrorManager(jpeg_error_mgr* err) {
    jpeg_std_error(err);
    err->error_exit = errorExit;
    err->output_message = outputMessage;
    return err;
}

bool decodeJpegToDib(const std::string& body, DibFrame& frame) {
    if (body.empty()) {
        logLine(1, "No avaible character to read form stream");
        return false;
    }
    try {
        Decompressor d;
        jpeg_decompress_struct& cinfo = d.cinfo;
        jpeg_create_decompress(&cinfo);
        jpeg_memory_src(&cinfo, reinterpret_cast<const JOCTET*>(body.data()), body.size());
        jpeg_read_header(&cinfo, TRUE);

        // Colour and grey pictures come out of the library in the bitmap's own blue-green-red
        // order; four-component pictures are converted here; anything else is refused.
        const bool fourComponents =
            cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB ||
            cinfo.jpeg_color_space == JCS_GRAYSCALE) {
            cinfo.out_color_space = JCS_EXT_BGR;
        } else if (fourComponents) {
            cinfo.out_color_space = JCS_CMYK;
        } else {
            ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
        }
        jpeg_calc_output_dimensions(&cinfo);
        const JDIMENSION w = cinfo.output_width;
        const JDIMENSION h = cinfo.output_height;
        // Refused before the library or we allocate anything of that size; within the limit
        // the buffer size also fits the header's 32-bit field.
        if (w > kMaxFrameDimension || h > kMaxFrameDimension) {
            ERREXIT1(&cinfo, JERR_IMAGE_TOO_BIG, kMaxFrameDimension);
        }
        jpeg_start_decompress(&cinfo);

        const std::size_t stride = (std::size_t{w} * 3 + 3) & ~std::size_t{3};
        const std::size_t size = stride * h;
        std::unique_ptr<std::uint8_t[]> bits(new std::uint8_t[size]);
        const std::size_t pixelBytes = std::size_t{w} * 3;
        // Row pointers in picture order, top first, into the bottom-up buffer; every byte of
        // a row is either written by the decoder or padding set to zero here.
        std::vector<JSAMPROW> rows(h);
        for (JDIMENSION k = 0; k < h; ++k) {
            std::uint8_t* row = bits.get() + (h - 1 - k) * stride;
            for (std::size_t i = pixelBytes; i < stride; ++i) {
                row[i] = 0;
            }
            rows[k] = row;
        }

        if (fourComponents) {
            JSAMPARRAY sample =
                (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                           w * static_cast<JDIMENSION>(cinfo.output_components), 1);
            const bool inverted = cinfo.saw_Adobe_marker;
            while (cinfo.output_scanline < h) {
                const JDIMENSION k = cinfo.output_scanline;
                if (jpeg_read_scanlines(&cinfo, sample, 1) != 1) {
                    return false;
                }
                cmykRowToBgr(sample[0], rows[k], w, inverted);
            }
        } else {
            while (cinfo.output_scanline < h) {
                const JDIMENSION k = cinfo.output_scanline;
                // Our source never suspends, so no rows means the decoder is stuck.
                if (jpeg_read_scanlines(&cinfo, rows.data() + k, h - k) == 0) {
                    return false;
                }
            }
        }
        jpeg_finish_decompress(&cinfo);

        platform::BitmapInfoHeader header;
        header.biWidth = static_cast<std::int32_t>(w);
        header.biHeight = static_cast<std::int32_t>(h);
        header.biSizeImage = static_cast<std::uint32_t>(size);
        frame.header = header;
        frame.bits = std::move(bits);
        frame.stride = stride;
        frame.size = size;
        return true;
    } catch (const JpegException&) {
        return false;
    } catch (const std::bad_alloc&) {
        // A picture too large for the memory at hand is a frame that cannot be shown, not
        // the end of the frame worker.
        return false;
    }
}

void decodeFrame(const std::string& body) {
    DibFrame frame;
    if (!decodeJpegToDib(body, frame)) {
        return;
    }
    std::unique_ptr<platform::Bitmap> bitmap =
        platform::createDisplayBitmap(frame.header, frame.bits.get());
    if (!bitmap) {
        return;
    }
    theApp->frameBitmap = std::move(bitmap);
    theApp->frameWidth = frame.header.biWidth;
    theApp->frameHeight = frame.header.biHeight;
}
