// What the two floors (frame_floor_linux.cpp over libcurl and MIT-SHM, frame_floor_windows.cpp
// over WinHTTP and GDI) share: their command line, the decode at the case's DCT scale and the
// measuring loop with its two lines of output. Each system's floor brings the fetch, the room
// a picture is decoded into, the put and the wait for the display, and its process's CPU.
//
//   floor URL [denominator 1|2|4|8] [seconds] [period ms] [client WxH]
//
// Prints "ready" once the first frame is shown, then measures from there and prints one line
// of JSON (the floor's own CPU only; the servers' are measured from outside, between the two
// lines):
//   {"frames": N, "seconds": S, "cpu_ms_per_frame": C, "width": W, "height": H, "shown": B}
#pragma once

#include <string>

namespace frame_floor {

struct Options {
    std::string url;
    unsigned denominator = 1;
    double seconds = 5.0;
    int periodMs = 0;  // 0: flat out
    int clientW = 0;   // 0: nothing shown, decoded only
    int clientH = 0;
    bool shown() const { return clientW > 0; }
};

// False, with the reason on standard error, when the command line is not the floor's.
bool parseOptions(int argc, char** argv, Options& options);

// One system's side of the loop.
class Platform {
  public:
    virtual ~Platform() = default;
    // The body of one GET of the URL, over the connection kept alive.
    virtual bool fetch(std::string& body) = 0;
    // Room for a picture of width x height in 32-bit rows (blue, green, red, pad).
    virtual unsigned char* room(int width, int height) = 0;
    // Puts the picture just decoded into the room on the screen (called only when shown).
    virtual bool put(int width, int height) = 0;
    // Waits until what was put has reached the display, so that its cost falls within the run.
    virtual bool finish() = 0;
    // The process's CPU time so far.
    virtual double cpuMs() = 0;
};

// Decodes into the rows platform.room(width, height) gives; false on a bad frame or no room.
bool decode(const std::string& jpeg, unsigned denominator, Platform& platform, int& width,
            int& height);

// The measured run: the first frame, "ready", the frames of the given seconds at the given
// period, the line of JSON. The process's exit code.
int run(const Options& options, Platform& platform);

}  // namespace frame_floor
