// The camera-list request and the parsing of the server's camera page.
#pragma once

#include <string>

#include "app/ovisto_app.h"

// "/?username=" + user + "&password=" + password, both percent-encoded as query values.
std::wstring buildCameraListPath(const Settings& settings);
// UTF-8, then every byte other than A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::wstring percentEncodeQueryValue(const std::wstring& value);
// Decodes the page body with the ANSI code page (windows-1251).
std::wstring decodeCameraPage(const std::string& body);
// The anchors of the page, in page order.
CameraList parseCameraPage(const std::wstring& page);
// How a camera-list request ended.
enum class ListOutcome {
    Cameras,     // the page listed at least one camera
    NoCameras,   // the server answered without any (a wrong login, say)
    NoResponse,  // no whole answer came: refused, unreachable, a deadline, a reset, a
                 // certificate refused, a body cut short, or the server's own error (5xx)
};

// Requests the page on theApp->httpConnection and replaces `destination` with its cameras
// (under frameLock when `destination` is theApp->cameras).
ListOutcome fetchCameraList(const Settings& settings, CameraList& destination);
