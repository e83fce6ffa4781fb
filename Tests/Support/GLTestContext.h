#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

namespace ZorvaTest
{
// One hidden window with an OpenGL 4.5 core context per GL test binary, current on the
// main thread for the whole run (created by the GL test main before any test).
class GLTestContext
{
public:
    static bool Create(int width = 320, int height = 180);
    static void Destroy();
    static SDL_Window* GetWindow();
    static void* GetContext();
};

// The render interface over the test context (Framework::Rendering::Initialize's error code), with
// an application for it to read the frame index from, made once and kept for the run.
int InitializeRendering(std::uint32_t maxDrawCount, std::uint32_t maxDispatchCount, std::uint32_t scratchBufferSize);

// Where tests write images for a person to look at: <build>/TestImages/<name>.png
std::string TestImagePath(const std::string& name);
bool SavePNG(const std::string& path, int width, int height, int channels, const void* pixels, bool flipY);
} // namespace ZorvaTest
