// Keeping the main window reachable: a rectangle saved for a monitor that is gone, or a screen
// that shrank, must not leave the window where nobody can grab it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

// The strip the window is moved by and its buttons sit on: the client area's top rows.
inline constexpr std::int32_t kReachableStripHeight = 17;

// Where a window with the outer rectangle `outer` (its client area `frame` pixels inside on
// every side) is to go, given the screens' available areas: unchanged while the areas
// together hold its whole title strip (so a window placed across two monitors on purpose
// stays), otherwise moved wholly onto the nearest area, its size cut to that area but kept
// within `minSize`..`maxSize`. No areas at all (no screen known) leave it where it is.
platform::Rect reachablePlace(const platform::Rect& outer, std::int32_t frame,
                              const std::vector<platform::Rect>& areas, platform::Point minSize,
                              platform::Point maxSize);
