/*
 * Runs the fetch, decode and optional put of one JPEG URL in a loop and reports the process's CPU
 * time per frame. A run starts from parsed options and a Platform, which supplies the body, the
 * pixel memory, the display and the CPU clock. Each frame passes through them in that order, and
 * the first failure ends the run with exit code 1. The last decoded size is kept for the closing
 * JSON line.
 */
#include "frame_floor.h"

// jpeglib.h wants size_t and FILE declared first.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <chrono>
#include <csetjmp>
#include <thread>

namespace frame_floor {

namespace {

// manager must stay the first member: libjpeg keeps only a pointer to it, and onError casts that
// pointer back to the whole struct to reach jump.
struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process, and a replacement must not return to the library, so
// this jumps back into decode.
void onError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1);
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& options) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [denominator] [seconds] [period ms] [client WxH]\n",
                     argv[0]);
        return false;
    }
    options.url = argv[1];
    options.denominator = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
    options.seconds = argc > 3 ? std::atof(argv[3]) : 5.0;
    options.periodMs = argc > 4 ? std::atoi(argv[4]) : 0;
    int w = 0;
    int h = 0;
    // Without a fifth argument w and h stay 0, which makes shown() false.
    if (argc > 5 && (std::sscanf(argv[5], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 0xFFFF ||
                     h > 0xFFFF)) {
        std::fprintf(stderr, "client size %s is not WxH\n", argv[5]);
        return false;
    }
    options.clientW = w;
    options.clientH = h;
    return true;
}

bool decode(const std::string& jpeg, unsigned denominator, Platform& platform, int& width,
            int& height) {
    ErrorExit error;
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onError;
    // A libjpeg error in the calls below comes back here with a nonzero value, and the frame is
    // given up.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // unsigned long is 32 bits on Windows; a frame is far smaller.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The output size is rounded up: 1920 x 1080 at 1/4 gives 480 x 270, and a width of 322 at 1/4
    // gives 81.
    cinfo.scale_num = 1;
    cinfo.scale_denom = denominator;
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    // Asked for only now, as the scaled size is known once decompression has started.
    unsigned char* pixels = platform.room(width, height);
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // jpeg_read_scanlines advances output_scanline, which both picks the row and ends the loop.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

int run(const Options& options, Platform& platform) {
    const bool shown = options.shown();
    std::string body;
    int width = 0;
    int height = 0;
    auto frame = [&] {
        body.clear();
        if (!platform.fetch(body) || !decode(body, options.denominator, platform, width, height) ||
            (shown && !platform.put(width, height))) {
            std::fprintf(stderr, "fetch, decode or put failed\n");
            return false;
        }
        return true;
    };
    // The first frame connects and makes the window's surfaces (the shared segment mapped and
    // faulted in by the server): left out, as the viewer is measured once it runs. "ready"
    // tells whoever measures the servers too.
    if (!frame() || (shown && !platform.finish())) {
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    long frames = 0;
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    const double cpuStart = platform.cpuMs();
    double elapsed = 0;
    while (elapsed < options.seconds) {
        if (!frame()) {
            return 1;
        }
        ++frames;
        if (options.periodMs > 0) {
            // The next period's start; periods that have passed already are not made up for.
            const auto period = std::chrono::milliseconds(options.periodMs);
            const auto now = std::chrono::steady_clock::now();
            // The division drops the fraction, so due stays on multiples of the period from start:
            // with 100 ms and due at 0, now at 30 gives 100, and now at 250 gives 300.
            due += period * (1 + (now - due) / period);
            std::this_thread::sleep_until(due);
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (shown && !platform.finish()) {
        return 1;
    }
    // Read after finish, so the last put's CPU is counted, while elapsed stops before that wait.
    const double cpu = platform.cpuMs() - cpuStart;
    std::printf(
        "{\"frames\": %ld, \"seconds\": %.3f, \"cpu_ms_per_frame\": %.4f, \"width\": %d, "
        "\"height\": %d, \"shown\": %s}\n",
        frames, elapsed, cpu / static_cast<double>(frames), width, height,
        shown ? "true" : "false");
    std::fflush(stdout);
    return 0;
}

}  // namespace frame_floor
