// What the connection worker and the frame worker share: the mutex their waits use, reconnect
// requests, the status line, repaint requests and the report of a body that cannot be read. It uses
// neither worker, so both can use it.
#pragma once

#include <cstdint>
#include <string>

#include <atomic>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

// The mutex of both workers' condition waits (reconnectWake, frameTick); never destroyed.
extern boost::mutex& workerMutex;

// The connection worker's wait for a reconnect request, under workerMutex; process-wide and
// never destroyed.
extern boost::condition_variable& reconnectWake;
extern std::atomic<bool>& reconnectRequested;

// Any thread: the UI's reconnect, or the frame worker that met a refused certificate. Withdraws
// the connection, asks the connection worker for a new cycle, and ends the requests in flight
// on the withdrawn connection (the camera list and a frame), so a stalled cycle or frame never
// holds up the new one.
void requestReconnect();

// Replaces the status line's text (under frameLock); any thread.
void setStatus(std::wstring text);
// Repaint the main window's whole client area without erasing; any thread.
void requestRepaint();
// A response body whose available size cannot be asked for: the message with the library's
// error code, "Сервер не доступен" and a repaint. Shared by the camera list and the frames.
void reportBodyQueryFailure(std::uint32_t error);
