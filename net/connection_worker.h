// The connection worker: connection cycles, reconnect requests, status and camera list.
#pragma once

#include <atomic>

#include <boost/thread/condition_variable.hpp>

#include "app/ovisto_app.h"
#include "net/worker_shared.h"

// The tray's refresh, waiting for the worker (set and taken under workerMutex).
extern std::atomic<bool>& cameraRefreshRequested;

// Status texts of a cycle whose server showed a certificate that is not trusted.
inline constexpr const wchar_t* kUntrustedStatus = L"Сертификат сервера не проверен";
inline constexpr const wchar_t* kKeyChangedStatus = L"Ключ сервера изменился!";
// Windows: a server whose key is not remembered yet (its certificate passed the system's CAs),
// and one no CA of the system vouches for, which the Windows build does not take.
inline constexpr const wchar_t* kNewKeyStatus = L"Ключ сервера ещё не известен";
inline constexpr const wchar_t* kCaRequiredStatus =
    L"Сертификат сервера не подтверждён центром сертификации";

// Who asked for a connection cycle. Only a cycle the user asked for (the start, a reconnect,
// applied connection settings) opens the settings dialog when it fails; the worker's own
// retries never do, and they never refuse the user's commands.
enum class CycleOrigin { User, Retry };

// How a cycle ended.
enum class CycleEnd {
    Frames,      // cameras: frames were started
    NoCameras,   // the server answered without cameras; nothing is retried
    NoResponse,  // no answer came; retried after a pause
    Refused,     // the server's certificate was refused; nothing is retried
};

// Pauses between retries of a cycle that got no answer: the first, doubling up to the last.
inline constexpr int kFirstRetryDelayMs = 5000;
inline constexpr int kLastRetryDelayMs = 60000;

void startConnectionWorker();
// The tray's refresh: the camera list asked for again on the connection worker, so a server
// that stalls never holds up the window.
void requestCameraRefresh();
void connectionWorker();
// One connection cycle, steps 1 to 9 (the worker runs it, then waits for a reconnect).
CycleEnd runConnectionCycle(CycleOrigin origin = CycleOrigin::User);
// The pause before retry number `retry` (0 for the first).
int retryDelayMs(int retry);
// Tests only: shorter pauses between retries.
void setRetryDelaysForTesting(int firstMs, int lastMs);
void replaceCameras(CameraList list);
