/*
 * Sets up the hidden SDL window and OpenGL 4.5 core context that GL tests draw into, and keeps
 * both in file-level pointers shared by the static methods. Create fills the pointers and returns
 * at once when a window is already held; Destroy releases and nulls them, so Create can run again.
 * Starting the render interface is a separate call, and the remaining functions turn pixels in
 * memory into PNG files under the build folder.
 */
#include "GLTestContext.h"

#include "Framework/Application.h"
#include "Framework/Rendering/Rendering.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace ZorvaTest
{
namespace
{
SDL_Window* g_window = nullptr;
SDL_GLContext g_context = nullptr;
} // namespace

bool GLTestContext::Create(int width, int height)
{
    if (g_window)
        return true;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // SDL reads these attributes while it makes the window and the context, so they have to be set
    // before both calls.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    g_window = SDL_CreateWindow("ZorvaTest", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!g_window)
    {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    g_context = SDL_GL_CreateContext(g_window);
    if (!g_context)
    {
        std::fprintf(stderr, "SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        return false;
    }
    // Without this flag GLEW can leave entry points unloaded in a core profile context.
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    // 4 is "no GLX display" under the offscreen driver: the entry points are loaded anyway.
    if (status != GLEW_OK && status != 4)
    {
        std::fprintf(stderr, "glewInit failed: %u\n", status);
        return false;
    }
    // glewInit can itself raise a GL error in a core profile; draining the queue keeps it from
    // surfacing in a test's first glGetError.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    return true;
}

void GLTestContext::Destroy()
{
    // The context goes before the window it was made for, and SDL_Quit comes last.
    if (g_context)
        SDL_GL_DeleteContext(g_context);
    if (g_window)
        SDL_DestroyWindow(g_window);
    g_context = nullptr;
    g_window = nullptr;
    SDL_Quit();
}

SDL_Window* GLTestContext::GetWindow() { return g_window; }
void* GLTestContext::GetContext() { return g_context; }

int InitializeRendering(std::uint32_t maxDrawCount, std::uint32_t maxDispatchCount, std::uint32_t scratchBufferSize)
{
    if (Framework::Application::GetInstancePointer() == nullptr)
        new Framework::Application(); // registers itself as the instance
    return Framework::Rendering::Initialize(maxDrawCount, maxDispatchCount, scratchBufferSize);
}

std::string TestImagePath(const std::string& name)
{
    const std::filesystem::path folder = std::filesystem::path(ZORVA_BINARY_DIR) / "TestImages";
    std::filesystem::create_directories(folder);
    return (folder / (name + ".png")).string();
}

bool SavePNG(const std::string& path, int width, int height, int channels, const void* pixels, bool flipY)
{
    stbi_flip_vertically_on_write(flipY ? 1 : 0);
    // The last argument is the row stride: rows must be tightly packed, without padding.
    const int ok = stbi_write_png(path.c_str(), width, height, channels, pixels, width * channels);
    // The flip flag is global to stb, so it is put back for later writers.
    stbi_flip_vertically_on_write(0);
    return ok != 0;
}
} // namespace ZorvaTest
