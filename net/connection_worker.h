// The connection worker: connection cycles, reconnect requests, status and camera list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "app/ovisto_app.h"

// Process-wide objects of the two workers' condition waits; never destroyed.
extern boost::mutex& workerMutex;
extern boost::condition_variable& reconnectWake;
extern std::atomic<bool>& reconnectRequested;

void startConnectionWorker();
void requestReconnect();
void connectionWorker();
// One connection cycle, steps 1 to 9 (the worker runs it, then waits for a reconnect).
void runConnectionCycle();
void replaceCameras(CameraList list);
void setStatus(std::wstring text);
// Repaint the main window's whole client area without erasing; any thread.
void requestRepaint();
// A response body whose available size cannot be asked for: the message with the library's
// error code, "Сервер не доступен" and a repaint. Shared by the camera list and the frames.
void reportBodyQueryFailure(std::uint32_t error);
