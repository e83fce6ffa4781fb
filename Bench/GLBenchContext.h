#pragma once

// A hidden window with an OpenGL 4.5 core context for the whole run of a GPU benchmark.

#include "Framework/Application.h"
#include "Framework/Rendering/Rendering.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace ZorvaBench
{
// The frame boundary as the main loop makes it: the render interface reads the frame index from
// the running application.
inline void NextFrame(Framework::Application& application)
{
    Framework::Rendering::RenderInterface::EndFrame();
    ++application.m_frameIndex;
    Framework::Rendering::RenderInterface::BeginFrame();
}

inline bool CreateGLContext(const char* title)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window = SDL_CreateWindow(title, 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window == nullptr || SDL_GL_CreateContext(window) == nullptr)
        return false;
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    return status == GLEW_OK || status == 4; // 4: no GLX display, entry points loaded anyway
}

// The whole main() of a GPU benchmark that needs nothing but the context.
inline int RunGLBenchmarks(int argc, char** argv, const char* title)
{
    if (!CreateGLContext(title))
    {
        std::fprintf(stderr, "no OpenGL 4.5 core context\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
// The whole main() of a GPU benchmark that works through the render interface: the context, the
// interface with `scratchBytes` of GPU scratch and its first frame, the benchmarks, the shut-down.
inline int RunRenderingBenchmarks(int argc, char** argv, const char* title, Framework::UInt32 scratchBytes)
{
    if (!CreateGLContext(title) || Framework::Rendering::Initialize(256, 256, scratchBytes) != 0)
    {
        std::fprintf(stderr, "no OpenGL 4.5 core context\n");
        return 1;
    }
    Framework::Rendering::RenderInterface::BeginFrame();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Framework::Rendering::Terminate();
    return 0;
}
} // namespace ZorvaBench
