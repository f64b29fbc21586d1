// Keeping the main window reachable (ui/window_placement.h).
#include "ui/window_placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

using platform::Rect;

// A rectangle without width or height is empty, and so is an inverted one, which is what
// intersecting two separate rectangles gives in subtract.
bool empty(const Rect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// What of `r` lies outside `hole`, as up to four rectangles.
void subtract(const Rect& r, const Rect& hole, std::vector<Rect>& out) {
    const Rect cut{std::max(r.left, hole.left), std::max(r.top, hole.top),
                   std::min(r.right, hole.right), std::min(r.bottom, hole.bottom)};
    if (empty(cut)) {
        out.push_back(r);
        return;
    }
    // The top and bottom pieces take the full width and the side pieces only the cut's height, so
    // no two overlap. Taking {4,4,20,20} from {0,0,10,10} leaves {0,0,10,4} and {0,4,4,10}; the
    // other two are empty and dropped.
    const Rect pieces[] = {
        {r.left, r.top, r.right, cut.top},
        {r.left, cut.bottom, r.right, r.bottom},
        {r.left, cut.top, cut.left, cut.bottom},
        {cut.right, cut.top, r.right, cut.bottom},
    };
    for (const Rect& piece : pieces) {
        if (!empty(piece)) {
            out.push_back(piece);
        }
    }
}

// Takes each area away from what is still left of the strip. A strip from x 1900 to 2100 over
// screens 0..1920 and 1920..3840 shrinks to 1920..2100, then to nothing, so the two hold it
// together.
bool covered(const Rect& strip, const std::vector<Rect>& areas) {
    std::vector<Rect> left{strip};
    for (const Rect& area : areas) {
        std::vector<Rect> next;
        for (const Rect& piece : left) {
            subtract(piece, area, next);
        }
        left.swap(next);
        if (left.empty()) {
            return true;
        }
    }
    return left.empty();
}

std::int64_t overlap(const Rect& a, const Rect& b) {
    // Widened to 64 bits before subtracting, so that neither far-apart coordinates nor the product
    // overflow 32 bits.
    const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
    const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
    // Both signs are checked because two negative extents would multiply to a positive area.
    return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between the two rectangles' nearest points (0 when they touch or meet).
std::int64_t gap(const Rect& a, const Rect& b) {
    // On each axis the distance is 0 where the spans meet. An area 30 to the right and 40 below
    // gives 900 + 1600 = 2500.
    const std::int64_t dx =
        std::max<std::int64_t>({0, std::int64_t{b.left} - a.right, std::int64_t{a.left} - b.right});
    const std::int64_t dy =
        std::max<std::int64_t>({0, std::int64_t{b.top} - a.bottom, std::int64_t{a.top} - b.bottom});
    return dx * dx + dy * dy;
}

// Of the areas, the one the window overlaps most, else the closest.
const Rect& nearest(const Rect& outer, const std::vector<Rect>& areas) {
    // Needs at least one area; reachablePlace returns earlier when there is none.
    const Rect* best = &areas.front();
    std::int64_t bestOverlap = -1;
    std::int64_t bestGap = std::numeric_limits<std::int64_t>::max();
    for (const Rect& area : areas) {
        const std::int64_t o = overlap(outer, area);
        const std::int64_t g = gap(outer, area);
        // The gap decides only between equal overlaps, above all when the window touches no area
        // and each overlap is 0. On a full tie the earlier area stays.
        if (o > bestOverlap || (o == bestOverlap && g < bestGap)) {
            best = &area;
            bestOverlap = o;
            bestGap = g;
        }
    }
    return *best;
}

std::int32_t placeAlong(std::int32_t start, std::int32_t extent, std::int32_t lo, std::int32_t hi) {
    // Inside [lo, hi) when it fits; a window larger than the area keeps its top or left edge
    // on it, where the title strip and the buttons are.
    if (extent >= hi - lo) {
        return lo;
    }
    // The check above guarantees lo < hi - extent, as clamp requires. Start 1800 with extent 800
    // in 0..1920 becomes 1120.
    return std::clamp<std::int64_t>(start, lo, std::int64_t{hi} - extent);
}

}  // namespace

platform::Rect reachablePlace(const platform::Rect& outer, std::int32_t frame,
                              const std::vector<platform::Rect>& areas, platform::Point minSize,
                              platform::Point maxSize) {
    std::vector<Rect> usable;
    for (const Rect& area : areas) {
        if (!empty(area)) {
            usable.push_back(area);
        }
    }
    if (usable.empty()) {
        return outer;
    }
    // With frame 4, an outer rectangle {100,50,900,650} has the strip {104,54,896,71}.
    const Rect strip{outer.left + frame, outer.top + frame, outer.right - frame,
                     outer.top + frame + kReachableStripHeight};
    // A window too narrow to have a strip is placed anew even when it lies on a screen.
    if (!empty(strip) && covered(strip, usable)) {
        return outer;
    }
    const Rect& area = nearest(outer, usable);
    // The minimum is applied after the cut to the area and wins over both the area and a smaller
    // maximum; the inner max keeps clamp's bounds in order. The result can thus exceed the area,
    // and placeAlong then aligns it to the left edge.
    const std::int32_t width = std::clamp(std::min(outer.width(), area.width()), minSize.x,
                                          std::max(minSize.x, maxSize.x));
    const std::int32_t height = std::clamp(std::min(outer.height(), area.height()), minSize.y,
                                           std::max(minSize.y, maxSize.y));
    const std::int32_t left = placeAlong(outer.left, width, area.left, area.right);
    const std::int32_t top = placeAlong(outer.top, height, area.top, area.bottom);
    return {left, top, left + width, top + height};
}
