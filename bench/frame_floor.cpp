// The floor the viewer's frame path is measured against: a bare libcurl keep-alive loop that
// fetches one URL over and over and decodes each body with libjpeg-turbo at a DCT scale of
// 1/denominator into one reused buffer, nothing else. With a period it asks for one frame per
// period, as the viewer does at a given rate, and sleeps in between; without, it runs flat
// out. Prints one line of JSON:
//   {"frames": N, "seconds": S, "cpu_ms_per_frame": C, "width": W, "height": H}
//
//   build/bench/frame_floor URL [denominator 1|2|4|8] [seconds] [period ms]
#include <curl/curl.h>
#include <jpeglib.h>
#include <sys/resource.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void onError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Decodes into `pixels` (32-bit rows, as a display image holds them); false on a bad frame.
bool decode(const std::string& jpeg, unsigned denominator, std::vector<unsigned char>& pixels,
            int& width, int& height) {
    ErrorExit error;
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onError;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = denominator;
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    pixels.resize(stride * static_cast<std::size_t>(height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [denominator] [seconds]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const unsigned denominator = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 5.0;
    const int periodMs = argc > 4 ? std::atoi(argv[4]) : 0;

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);

    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    long frames = 0;
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    const double cpuStart = cpuMs();
    double elapsed = 0;
    while (elapsed < seconds) {
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK ||
            !decode(body, denominator, pixels, width, height)) {
            std::fprintf(stderr, "fetch or decode failed\n");
            return 1;
        }
        ++frames;
        if (periodMs > 0) {
            // The next period's start; periods that have passed already are not made up for.
            const auto period = std::chrono::milliseconds(periodMs);
            const auto now = std::chrono::steady_clock::now();
            due += period * (1 + (now - due) / period);
            std::this_thread::sleep_until(due);
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double cpu = cpuMs() - cpuStart;
    curl_easy_cleanup(easy);
    std::printf(
        "{\"frames\": %ld, \"seconds\": %.3f, \"cpu_ms_per_frame\": %.4f, \"width\": %d, "
        "\"height\": %d}\n",
        frames, elapsed, cpu / static_cast<double>(frames), width, height);
    return 0;
}
