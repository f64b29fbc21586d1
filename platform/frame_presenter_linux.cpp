// Frames straight to the screen: shared-memory segments the decoder writes into, put into the
// window by an X connection of our own (platform/frame_presenter.h).
#include "platform/frame_presenter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bitmap_impl.h"
#include "platform/window_impl.h"
#include "platform/x11.h"

namespace platform {

namespace {

// Two pictures alive (the one shown, the one being decoded), one the server may still be
// reading, and one for a size that is changing.
constexpr std::size_t kMaxSegments = 4;

struct Segment {
    xcb_shm_seg_t id = 0;
    std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
    // An image still holds the rows; its clean-up clears this on whichever thread drops it.
    std::atomic<bool> inImage{false};
    // Sent and not yet drawn by the server.
    bool inFlight = false;
};

struct Target {
    xcb_window_t window = XCB_NONE;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool covered = true;

    bool open() const { return window != XCB_NONE && !covered; }
    bool samePlace(const Target& other) const {
        return window == other.window && x == other.x && y == other.y && width == other.width &&
               height == other.height;
    }
};

struct Presenter {
    std::mutex mutex;  // everything below, and every use of the connection
    xcb_connection_t* connection = nullptr;
    bool tried = false;
    // Not on X11, no shared memory, other pixels, or the server refused a request: frames
    // are painted from then on.
    bool unusable = false;
    std::uint8_t completionEvent = 0;
    xcb_gcontext_t gc = XCB_NONE;
    xcb_window_t gcWindow = XCB_NONE;
    std::uint8_t depth = 0;
    Target target;
    std::vector<std::unique_ptr<Segment>> segments;
    // The UI thread has painted the target window, and the X server may not yet have drawn
    // what Qt sent for it: a frame put now could land first and be drawn over by the paint's
    // older picture. Frames are painted meanwhile.
    bool uiPainting = false;
    bool paintDoneQueued = false;
};

// Never deleted: the frame worker may be in it while the process ends.
Presenter& presenter() {
    static Presenter& instance = *new Presenter;
    return instance;
}

bool usable(const Presenter& p) {
    return p.connection != nullptr && !p.unusable;
}

void releaseSegment(void* info) {
    static_cast<Segment*>(info)->inImage = false;
}

// The server's answers so far: drawn segments become free; any error ends direct frames.
void takeEvents(Presenter& p) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(p.connection)) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == 0) {
            p.unusable = true;
        } else if (type == p.completionEvent) {
            const auto* done = reinterpret_cast<const xcb_shm_completion_event_t*>(event);
            for (const auto& segment : p.segments) {
                if (segment->id == done->shmseg) {
                    segment->inFlight = false;
                }
            }
        }
        std::free(event);
    }
    if (xcb_connection_has_error(p.connection) != 0) {
        p.unusable = true;
    }
}

// Returns once the server has handled everything sent before on `connection`.
void roundTrip(xcb_connection_t* connection) {
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void waitForServer(Presenter& p) {
    roundTrip(p.connection);
    takeEvents(p);
}

// UI thread, queued behind the event that painted: Qt has sent the paint's picture by then,
// and once the server has answered on Qt's own connection it has drawn it, so frames put from
// now on land over it.
void paintDone() {
    if (xcb_connection_t* qt = x11Connection()) {
        roundTrip(qt);
    }
    Presenter& p = presenter();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.uiPainting = false;
    p.paintDoneQueued = false;
}

// Holds frames back until what the UI thread has sent so far is on the screen. Under the
// mutex; the UI thread only.
void holdFramesForPaint(Presenter& p) {
    p.uiPainting = true;
    if (p.paintDoneQueued) {
        return;
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        p.paintDoneQueued = true;
        QMetaObject::invokeMethod(app, paintDone, Qt::QueuedConnection);
    }
}

void paintStarts(Window* window) {
    Presenter& p = presenter();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (usable(p) && p.target.open() &&
        p.target.window == static_cast<xcb_window_t>(window->internalWinId())) {
        holdFramesForPaint(p);
    }
}

QImage sharedFrameImage(std::int32_t width, std::int32_t height);

bool connect(Presenter& p) {
    if (p.tried) {
        return usable(p);
    }
    p.tried = true;
    p.unusable = true;
    const char* paintOnly = std::getenv("OVISTO_PAINT_FRAMES");
    if (x11Connection() == nullptr || (paintOnly != nullptr && *paintOnly != '\0')) {
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    xcb_shm_query_version_reply_t* version = nullptr;
    if (extension != nullptr && extension->present != 0) {
        version =
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
    }
    // Segments are handed over as file descriptors (version 1.2).
    const bool passesFiles =
        version != nullptr && (version->major_version > 1 ||
                               (version->major_version == 1 && version->minor_version >= 2));
    std::free(version);
    if (!passesFiles || xcb_get_setup(connection)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        xcb_disconnect(connection);
        return false;
    }
    p.connection = connection;
    frameImageSource = sharedFrameImage;
    paintStartHook = paintStarts;
    p.completionEvent = static_cast<std::uint8_t>(extension->first_event + XCB_SHM_COMPLETION);
    p.unusable = false;
    return true;
}

// A window whose pixels are blue, green, red and a pad byte, as the painter's images hold
// them; then a graphics context for it.
bool prepareWindow(Presenter& p, xcb_window_t window) {
    xcb_connection_t* c = p.connection;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    bool suitable = false;
    if (geometry != nullptr && attributes != nullptr) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        bool pixels32 = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
            if (f.data->depth == geometry->depth) {
                pixels32 = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
            }
        }
        bool rgb = false;
        for (auto s = xcb_setup_roots_iterator(setup); s.rem != 0; xcb_screen_next(&s)) {
            for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem != 0;
                 xcb_depth_next(&d)) {
                for (auto v = xcb_depth_visuals_iterator(d.data); v.rem != 0;
                     xcb_visualtype_next(&v)) {
                    if (v.data->visual_id == attributes->visual) {
                        rgb = v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
                              v.data->blue_mask == 0xFF;
                    }
                }
            }
        }
        suitable = pixels32 && rgb && (geometry->depth == 24 || geometry->depth == 32);
        p.depth = geometry->depth;
    }
    std::free(geometry);
    std::free(attributes);
    if (!suitable) {
        return false;
    }
    if (p.gc != XCB_NONE) {
        xcb_free_gc(c, p.gc);
    }
    p.gc = xcb_generate_id(c);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(c, p.gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    p.gcWindow = window;
    return true;
}

void dropSegment(Presenter& p, std::size_t index) {
    Segment& segment = *p.segments[index];
    xcb_shm_detach(p.connection, segment.id);
    munmap(segment.data, segment.bytes);
    p.segments.erase(p.segments.begin() + static_cast<std::ptrdiff_t>(index));
}

Segment* newSegment(Presenter& p, std::size_t bytes) {
    const int fd = memfd_create("ovisto-frame", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    void* data = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
        data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (data == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto segment = std::make_unique<Segment>();
    segment->id = xcb_generate_id(p.connection);
    segment->data = static_cast<std::uint8_t*>(data);
    segment->bytes = bytes;
    // The descriptor goes to the server and is closed here once sent.
    xcb_generic_error_t* error = xcb_request_check(
        p.connection, xcb_shm_attach_fd_checked(p.connection, segment->id, fd, 1));
    // A server that cannot take descriptors (one reached over TCP) closes the connection
    // instead of answering with an error.
    if (error != nullptr || xcb_connection_has_error(p.connection) != 0) {
        std::free(error);
        munmap(data, bytes);
        p.unusable = true;
        return nullptr;
    }
    p.segments.push_back(std::move(segment));
    return p.segments.back().get();
}

Segment* freeSegment(Presenter& p, std::size_t bytes) {
    takeEvents(p);
    for (std::size_t i = p.segments.size(); i-- > 0;) {
        Segment& segment = *p.segments[i];
        if (segment.inImage || segment.inFlight) {
            continue;
        }
        if (segment.bytes == bytes) {
            segment.inImage = true;
            return &segment;
        }
        dropSegment(p, i);
    }
    if (p.unusable || p.segments.size() >= kMaxSegments) {
        return nullptr;
    }
    Segment* segment = newSegment(p, bytes);
    if (segment != nullptr) {
        segment->inImage = true;
    }
    return segment;
}

Segment* segmentHolding(const Presenter& p, const QImage& image) {
    for (const auto& segment : p.segments) {
        if (segment->data == image.constBits()) {
            return segment.get();
        }
    }
    return nullptr;
}

// An image of width x height in a free segment when the target's client area has that size.
QImage sharedFrameImage(std::int32_t width, std::int32_t height) {
    Presenter& p = presenter();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!usable(p) || p.target.window == XCB_NONE || width != p.target.width ||
        height != p.target.height) {
        return {};
    }
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    Segment* segment = freeSegment(p, stride * static_cast<std::size_t>(height));
    if (segment == nullptr) {
        return {};
    }
    QImage image(segment->data, width, height, static_cast<qsizetype>(stride), QImage::Format_RGB32,
                 releaseSegment, segment);
    if (image.isNull()) {
        segment->inImage = false;
    }
    return image;
}

}  // namespace

void setFrameTarget(Window* window, bool covered) {
    if (window == nullptr) {
        clearFrameTarget();
        return;
    }
    Presenter& p = presenter();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!connect(p)) {
        return;
    }
    Target next;
    next.window = static_cast<xcb_window_t>(window->winId());
    const qreal ratio = window->pixelRatio();
    const QRect client = window->clientArea();
    next.x = toDevice(client.left(), ratio);
    next.y = toDevice(client.top(), ratio);
    next.width = toDevice(client.width(), ratio);
    next.height = toDevice(client.height(), ratio);
    next.covered = covered || next.width <= 0 || next.height <= 0;
    if (next.window != p.gcWindow && !prepareWindow(p, next.window)) {
        p.unusable = true;
    }
    const bool narrowed = p.target.open() && !(next.open() && next.samePlace(p.target));
    const bool opened = next.open() && !p.target.open();
    p.target = next;
    if (narrowed && usable(p)) {
        waitForServer(p);
    }
    // What was painted while frames could not go here (the strip) may still be on its way.
    if (opened && usable(p)) {
        holdFramesForPaint(p);
    }
}

void clearFrameTarget() {
    Presenter& p = presenter();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (usable(p) && p.target.open()) {
        waitForServer(p);
    }
    p.target = Target{};
}

void prepareFrame(Bitmap& picture) {
    if (!picture.impl || picture.impl->image.isNull()) {
        return;
    }
    Presenter& p = presenter();
    Target target;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!usable(p)) {
            return;
        }
        target = p.target;
    }
    Bitmap::Impl& impl = *picture.impl;
    if (!target.open() ||
        (impl.image.width() == target.width && impl.image.height() == target.height) ||
        (impl.stretched.width() == target.width && impl.stretched.height() == target.height)) {
        return;
    }
    QImage room = sharedFrameImage(target.width, target.height);
    if (room.isNull()) {
        return;
    }
    smoothScaleImage(impl.image, room);
    impl.stretched = std::move(room);
}

bool presentFrame(Bitmap& picture) {
    if (!picture.impl || picture.impl->image.isNull()) {
        return false;
    }
    Presenter& p = presenter();
    std::lock_guard<std::mutex> lock(p.mutex);
    // The server's answers were taken when the picture's room was handed out.
    if (!usable(p) || !p.target.open() || p.uiPainting) {
        return false;
    }
    const Target& target = p.target;
    const Bitmap::Impl& impl = *picture.impl;
    const QImage* shown = &impl.image;
    if (shown->width() != target.width || shown->height() != target.height) {
        shown = &impl.stretched;
    }
    // Not stretched for this size (it changed since prepareFrame): a paint shows the picture.
    if (shown->width() != target.width || shown->height() != target.height) {
        return false;
    }
    Segment* segment = segmentHolding(p, *shown);
    if (segment == nullptr) {
        return false;
    }
    const auto w = static_cast<std::uint16_t>(target.width);
    const auto h = static_cast<std::uint16_t>(target.height);
    xcb_shm_put_image(p.connection, target.window, p.gc, w, h, 0, 0, w, h,
                      static_cast<std::int16_t>(target.x), static_cast<std::int16_t>(target.y),
                      p.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 1, segment->id, 0);
    segment->inFlight = true;
    if (xcb_flush(p.connection) <= 0) {
        p.unusable = true;
        return false;
    }
    return true;
}

}  // namespace platform
