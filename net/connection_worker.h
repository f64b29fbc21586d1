// The connection worker: connection cycles, reconnect requests, status and camera list.
#pragma once

#include <atomic>

#include <boost/thread/condition_variable.hpp>

#include "app/ovisto_app.h"

// The worker's wait for a reconnect request, under workerMutex (net/worker_shared.h);
// process-wide and never destroyed.
extern boost::condition_variable& reconnectWake;
extern std::atomic<bool>& reconnectRequested;

void startConnectionWorker();
void requestReconnect();
void connectionWorker();
// One connection cycle, steps 1 to 9 (the worker runs it, then waits for a reconnect).
void runConnectionCycle();
void replaceCameras(CameraList list);
