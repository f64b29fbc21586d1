// What the connection worker and the frame worker share: the mutex their waits use, the
// status line, repaint requests and the report of a body that cannot be read. It uses
// neither worker, so both can use it.
#pragma once

#include <cstdint>
#include <string>

#include <boost/thread/mutex.hpp>

// The mutex of both workers' condition waits (reconnectWake, frameTick); never destroyed.
extern boost::mutex& workerMutex;

// Replaces the status line's text (under frameLock); any thread.
void setStatus(std::wstring text);
// Repaint the main window's whole client area without erasing; any thread.
void requestRepaint();
// A response body whose available size cannot be asked for: the message with the library's
// error code, "Сервер не доступен" and a repaint. Shared by the camera list and the frames.
void reportBodyQueryFailure(std::uint32_t error);
