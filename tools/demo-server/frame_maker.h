// Live test-pattern frames of the demo cameras, encoded as JPEG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct FrameDimensions {
    int width;
    int height;
};

// Size of the frame the viewer asks for with a "&size=" label; empty or unknown labels give
// 320 x 240.
FrameDimensions frameSizeForLabel(std::string_view label);

// What one frame shows.
struct FrameScene {
    int width = 320;
    int height = 240;
    int cameraId = 1;
    std::string caption;  // camera name, drawn with the built-in font
    std::uint64_t frameNumber = 0;
    std::uint32_t timeMs = 0;  // drives the motion
};

// Renders and encodes frames. Keeps its pixel and output buffers between frames, so one maker
// per thread makes frames without allocating once it has seen the largest size.
class FrameMaker {
  public:
    FrameMaker();
    ~FrameMaker();
    FrameMaker(const FrameMaker&) = delete;
    FrameMaker& operator=(const FrameMaker&) = delete;

    // The JPEG file of the scene; valid until the next call.
    const std::vector<std::uint8_t>& makeFrame(const FrameScene& scene);

    int quality = 75;

  private:
    void render(const FrameScene& scene);
    void encode(int width, int height);

    std::vector<std::uint8_t> rgb_;
    std::vector<std::uint8_t> jpeg_;
    struct Encoder;
    Encoder* encoder_;
};

// Length of a JPEG file cut in the middle of its scan data (after the start-of-scan marker);
// half the file when it has no such marker.
std::size_t truncatedJpegLength(const std::vector<std::uint8_t>& jpeg);
