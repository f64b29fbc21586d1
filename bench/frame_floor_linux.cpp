// The Linux floor the viewer's frame path is measured against: a bare libcurl keep-alive loop
// that fetches one URL over and over, decodes each body with libjpeg-turbo at a DCT scale of
// 1/denominator and, given a client size, puts each picture on the screen with one MIT-SHM
// put, nothing else: the viewer's whole job at its minimum. The window is its own, of the
// client size, on the display DISPLAY names; the picture is decoded straight into one memfd
// segment the X server maps, used again once the server's completion event says it was
// drawn. A picture of another size than the window is put at its own size, not stretched:
// one larger than the window is cut to it, one smaller fills the top-left corner. With a
// period it asks for one frame per period, as the viewer does at a given rate, and sleeps in
// between; without, it runs flat out. Command line and output as frame_floor.h says.
//
//   build/bench/frame_floor URL [denominator 1|2|4|8] [seconds] [period ms] [client WxH]
#include "frame_floor.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// A window of our own and one shared segment the pictures are decoded into.
class Screen {
  public:
    ~Screen() {
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
        }
        if (data_ != nullptr) {
            munmap(data_, bytes_);
        }
    }

    bool open(int width, int height) {
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection_) != 0) {
            return fail("cannot open the display");
        }
        const xcb_query_extension_reply_t* extension =
            xcb_get_extension_data(connection_, &xcb_shm_id);
        if (extension == nullptr || extension->present == 0) {
            return fail("no MIT-SHM");
        }
        xcb_shm_query_version_reply_t* version =
            xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr);
        // Segments are handed over as file descriptors (version 1.2), as the viewer does.
        const bool passesFiles =
            version != nullptr && (version->major_version > 1 ||
                                   (version->major_version == 1 && version->minor_version >= 2));
        std::free(version);
        if (!passesFiles) {
            return fail("MIT-SHM older than 1.2");
        }
        completionEvent_ = static_cast<std::uint8_t>(extension->first_event + XCB_SHM_COMPLETION);

        const xcb_setup_t* setup = xcb_get_setup(connection_);
        auto roots = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && roots.rem != 0; ++i) {
            xcb_screen_next(&roots);
        }
        const xcb_screen_t* screen = roots.data;
        depth_ = screen->root_depth;
        // The decoder's rows (blue, green, red, pad) go to the server as they are.
        bool pixels32 = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
            if (f.data->depth == depth_) {
                pixels32 = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
            }
        }
        if (!pixels32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
            return fail("the screen's pixels are not 32-bit little-endian");
        }

        width_ = width;
        height_ = height;
        window_ = xcb_generate_id(connection_);
        // Override-redirect: placed where asked, no frame, nothing of a window manager's.
        const std::uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        gc_ = xcb_generate_id(connection_);
        const std::uint32_t noExposures = 0;
        xcb_create_gc(connection_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
        // Puts into a window not yet viewable would cost the server nothing.
        for (;;) {
            xcb_generic_event_t* event = xcb_wait_for_event(connection_);
            if (event == nullptr) {
                return fail("the display went away");
            }
            const std::uint8_t type = event->response_type & 0x7f;
            std::free(event);
            if (type == 0) {
                return fail("the server refused the window");
            }
            if (type == XCB_EXPOSE) {
                return true;
            }
        }
    }

    // Room for a picture of width x height, once the server has drawn the last one from it.
    unsigned char* room(int width, int height) {
        while (inFlight_) {
            xcb_generic_event_t* event = xcb_wait_for_event(connection_);
            if (event == nullptr || !take(event)) {
                return nullptr;
            }
        }
        const std::size_t bytes =
            static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
        if (bytes != bytes_ && !attach(bytes)) {
            return nullptr;
        }
        return data_;
    }

    bool put(int width, int height) {
        const auto w = static_cast<std::uint16_t>(width);
        const auto h = static_cast<std::uint16_t>(height);
        const auto shownW = static_cast<std::uint16_t>(std::min(width, width_));
        const auto shownH = static_cast<std::uint16_t>(std::min(height, height_));
        xcb_shm_put_image(connection_, window_, gc_, w, h, 0, 0, shownW, shownH, 0, 0, depth_,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 1, segment_, 0);
        inFlight_ = true;
        return xcb_flush(connection_) > 0 || fail("the display went away");
    }

    // Waits for the last picture to be drawn, so that its cost falls within the run.
    bool finish() {
        while (inFlight_) {
            xcb_generic_event_t* event = xcb_wait_for_event(connection_);
            if (event == nullptr || !take(event)) {
                return false;
            }
        }
        return true;
    }

  private:
    static bool fail(const char* what) {
        std::fprintf(stderr, "frame_floor: %s\n", what);
        return false;
    }

    // False on an error from the server.
    bool take(xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == completionEvent_ &&
            reinterpret_cast<const xcb_shm_completion_event_t*>(event)->shmseg == segment_) {
            inFlight_ = false;
        }
        std::free(event);
        return type != 0 || fail("the server refused a request");
    }

    bool attach(std::size_t bytes) {
        if (data_ != nullptr) {
            xcb_shm_detach(connection_, segment_);
            munmap(data_, bytes_);
            data_ = nullptr;
            bytes_ = 0;
        }
        const int fd = memfd_create("frame-floor", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return fail("no shared memory");
        }
        void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            close(fd);
            return fail("no shared memory");
        }
        segment_ = xcb_generate_id(connection_);
        // libxcb closes the descriptor once it is sent.
        xcb_generic_error_t* error =
            xcb_request_check(connection_, xcb_shm_attach_fd_checked(connection_, segment_, fd, 1));
        if (error != nullptr || xcb_connection_has_error(connection_) != 0) {
            std::free(error);
            munmap(data, bytes);
            return fail("the server took no segment");
        }
        data_ = static_cast<unsigned char*>(data);
        bytes_ = bytes;
        return true;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_gcontext_t gc_ = XCB_NONE;
    std::uint8_t depth_ = 0;
    std::uint8_t completionEvent_ = 0;
    int width_ = 0;
    int height_ = 0;
    xcb_shm_seg_t segment_ = 0;
    unsigned char* data_ = nullptr;
    std::size_t bytes_ = 0;
    bool inFlight_ = false;
};

// libcurl's handle and, when shown, the screen.
class LinuxFloor final : public frame_floor::Platform {
  public:
    LinuxFloor(const std::string& url, Screen* screen) : screen_(screen) {
        easy_ = curl_easy_init();
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_PROXY, "");
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    }
    ~LinuxFloor() override { curl_easy_cleanup(easy_); }
    LinuxFloor(const LinuxFloor&) = delete;
    LinuxFloor& operator=(const LinuxFloor&) = delete;

    bool fetch(std::string& body) override {
        body_.clear();
        const bool ok = curl_easy_perform(easy_) == CURLE_OK;
        body.swap(body_);
        return ok;
    }

    unsigned char* room(int width, int height) override {
        if (screen_ != nullptr) {
            return screen_->room(width, height);
        }
        pixels_.resize(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
        return pixels_.data();
    }

    bool put(int width, int height) override { return screen_->put(width, height); }
    bool finish() override { return screen_->finish(); }
    double cpuMs() override { return processCpuMs(); }

  private:
    CURL* easy_ = nullptr;
    std::string body_;
    Screen* screen_;
    std::vector<unsigned char> pixels_;
};

}  // namespace

int main(int argc, char** argv) {
    frame_floor::Options options;
    if (!frame_floor::parseOptions(argc, argv, options)) {
        return 2;
    }
    Screen screen;
    if (options.shown() && !screen.open(options.clientW, options.clientH)) {
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    LinuxFloor floor(options.url, options.shown() ? &screen : nullptr);
    return frame_floor::run(options, floor);
}
