// Frame scheduling and fetching, and camera auto-switching.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <boost/thread/condition_variable.hpp>

#include "platform/window.h"

struct FrameSize {
    std::int32_t width;
    std::int32_t height;
    const wchar_t* label;
};

extern const std::array<FrameSize, 8> frameSizes;

// The frame worker waits on it; the frame timer notifies one waiter.
extern boost::condition_variable& frameTick;

inline constexpr std::uintptr_t kFrameTimerId = 2;
// Looks for a stale picture between the ticks of a frame timer slower than kStaleCheckMs.
inline constexpr std::uintptr_t kStaleCheckTimerId = 3;
inline constexpr std::int32_t kStaleCheckMs = 250;

inline constexpr const wchar_t* kFirstFrameStatus = L"Получаем первый кадр...";
// Frames run, but no new picture has been shown for staleAfterMs.
inline constexpr const wchar_t* kNoNewFramesStatus = L"Нет новых кадров";

// The size label for a client area of w x h device pixels.
std::wstring chooseSizeLabel(std::int32_t clientWidth, std::int32_t clientHeight, bool maxSize);
// Timer period for a freq value.
std::int32_t framePeriodMs(std::int32_t freq);
// How long frames may run without a new picture before the status line says so: three
// periods, at least 2 s, at most 10 s.
std::uint32_t staleAfterMs(std::int32_t freq);

// The main window's client size in device pixels, published by the UI thread whenever it
// changes (creation, resize, another screen or pixel ratio); what fetchFrame sizes by.
void publishClientSize(std::int32_t width, std::int32_t height);

// Arms the frame timer and asks for a first frame at once; while the window is hidden or
// minimized nobody would see the frames, so nothing is armed until it is shown again.
void startFrames();
void stopFrames();
void onFrameTimer(platform::Window* window, unsigned message, std::uintptr_t id,
                  std::uint32_t time);
void frameWorker();
void fetchFrame();
