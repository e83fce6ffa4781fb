#pragma once
// Frames of a project's text played by the scene runner (SCENE_RUNNER) in a folder of its own;
// nothing may fail, so nothing may be printed. Also what the runner's tests count in its output.

#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ZorvaTest
{
// Put before a runner's command. llvmpipe draws on the calling thread: the suite runs a test a
// core, so handing each of a frame's hundred-odd dispatches to worker threads costs more than they
// win (a changing-light table takes a seventh less processor time), and work that follows the order
// of the GPU's atomics runs in the order it was issued, a frame the same as on one worker. And the
// runner takes its memory in huge pages where the system gives them on request: llvmpipe zeroes
// every buffer it makes, about 400 MB at a play's start (the surface cache, the scratch pool, the
// brickmap...), and faulting that in a page at a time made a play of the room at 160x90 start in
// 2.3 s rather than 1.0 s. Only the runner: the tests' own processes keep the allocator that the
// player has, whose limits some of them test.
constexpr const char* kRunnerEnvironment = "LP_NUM_THREADS=0 GLIBC_TUNABLES=glibc.malloc.hugetlb=1 ";

inline std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// `text` with the first `from` replaced by `to` (none: unchanged).
inline std::string ReplaceOnce(std::string text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return text;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// How many times `fragment` stands in `text` (overlaps counted).
inline size_t Occurrences(const std::string& text, const std::string& fragment)
{
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

// Frames `frames` (ascending) of one run, in that order.
inline std::vector<Image> RenderProjectFrames(const std::string& text, const char* folderName, const std::vector<int>& frames,
                                              const char* size = "320x180")
{
    const auto quote = [](const std::string& s) { return "'" + s + "'"; };
    TempFolder folder(folderName);
    const std::filesystem::path project = folder.path() / "Project.zorva";
    std::ofstream(project) << text;
    std::string list;
    for (const int frame : frames)
        list += (list.empty() ? "" : ",") + std::to_string(frame);
    const ChildResult result =
        RunCommand(std::string(kRunnerEnvironment) + "timeout 600 " + quote(SCENE_RUNNER) + " " + quote(project.string()) +
                   " --size " + size + " --frames " + list + " --output " + quote(folder.path().string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    std::vector<Image> images;
    for (const int frame : frames)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "frame%04d.png", frame);
        images.push_back(LoadPNG((folder.path() / name).string()));
    }
    return images;
}

inline Image RenderProjectText(const std::string& text, const char* folderName, int frame, const char* size = "320x180")
{
    return RenderProjectFrames(text, folderName, {frame}, size).front();
}

// One run of frames 1 to `frames` of a project in which something may fail: how it ended, what
// it printed and its last frame; with `countCompiles`, the shader texts each frame compiled too.
struct PlayedProject
{
    int m_exitCode;
    std::string m_output;
    Image m_image;
    std::vector<unsigned> m_compiles; // frames 1 to `frames`
};

inline PlayedProject PlayProjectText(const std::string& text, const std::string& folderName, int frames,
                                     const char* size = "160x90", bool countCompiles = false)
{
    TempFolder folder(folderName.c_str());
    const std::filesystem::path project = folder.path() / "Project.zorva";
    const std::filesystem::path timings = folder.path() / "timings.csv";
    std::ofstream(project) << text;
    const ChildResult result =
        RunCommand(std::string(kRunnerEnvironment) + "timeout 600 '" + SCENE_RUNNER + "' '" + project.string() + "' --size " + size +
                   " --frames " + std::to_string(frames) + " --output '" + folder.path().string() + "'" +
                   (countCompiles ? " --timings '" + timings.string() + "'" : std::string()) + " 2>&1");
    char name[32];
    std::snprintf(name, sizeof(name), "frame%04d.png", frames);
    PlayedProject played{result.exitCode, result.output, LoadPNG((folder.path() / name).string()), {}};
    std::ifstream file(timings);
    std::string line;
    std::getline(file, line); // the header; the count is the last field
    while (std::getline(file, line))
        played.m_compiles.push_back(unsigned(std::stoul(line.substr(line.rfind(',') + 1))));
    return played;
}
} // namespace ZorvaTest
