#pragma once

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

// Where tests write images for a person to look at: <build>/TestImages/<name>.png
std::string TestImagePath(const std::string& name);
bool SavePNG(const std::string& path, int width, int height, int channels, const void* pixels, bool flipY);
} // namespace ZorvaTest
