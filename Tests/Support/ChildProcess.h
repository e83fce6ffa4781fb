#pragma once
// Whole program runs in child processes, for tests of exit codes and of what a run prints.

#include "Framework/OS.h"

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace ZorvaTest
{
struct ChildResult
{
    int exitCode; // -1 when the child did not exit normally
    std::string output;
};

// Runs a shell command and collects its standard output.
inline ChildResult RunCommand(const std::string& command)
{
    ChildResult result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe))
        result.output += buffer;
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The fatal-message hook of child runs: printed for the parent to read, never a modal box (which
// blocks forever under Xvfb).
inline void PrintFatalMessage(const char* caption, const char* text) { std::printf("FATAL %s: %s\n", caption, text); }

// Installed before any other static initialiser can report or look for the media folder.
struct FatalHookInstaller
{
    FatalHookInstaller() { Framework::OS::SetFatalMessageHook(&PrintFatalMessage); }
};
__attribute__((init_priority(101))) inline FatalHookInstaller g_fatalHookInstaller;
} // namespace ZorvaTest
