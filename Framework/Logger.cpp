/*
 * Formats failure and warning reports into one record and hands it to a single installed sink;
 * with no sink, reports vanish but failure codes still return. Both entry points pass their
 * arguments to one emitter, and a mutex keeps the sink, its user data and its calls consistent
 * across threads.
 */
#include "Framework/Logger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace Framework
{
namespace
{
const char* const kErrorStrings[] = {
    "No error",        "Fatal error",         "Invalid argument",   "Invalid operation", "Invalid data",
    "Not initialized", "Already initialized", "Out of memory",      "Cannot acquire",    "Cannot release",
    "Timed out",       "File not found",      "Format unsupported",
};

std::mutex g_sinkMutex;
std::atomic<Internal::LogSink> g_sink{nullptr};
void* g_sinkUserData = nullptr;

// Text beyond 2047 characters is cut off. The sink runs with the mutex held, and the mutex is not
// recursive, so a sink must not report or call Logger itself.
void Emit(bool isFailure, ErrorCode code, const char* file, UInt32 line, const char* format, va_list args)
{
    // Skips formatting when nobody listens; the sink is read again under the lock because it may
    // change meanwhile.
    if (g_sink.load(std::memory_order_acquire) == nullptr)
        return;
    char message[2048];
    std::vsnprintf(message, sizeof(message), format, args);
    const std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (const Internal::LogSink sink = g_sink.load(std::memory_order_relaxed))
        sink(Internal::LogRecord{isFailure, code, file, line, message}, g_sinkUserData);
}
} // namespace

const char* GetErrorString(ErrorCode code)
{
    // Negative codes wrap to huge indices, so -1 becomes 4294967295 and fails the bounds check.
    const auto index = static_cast<UInt32>(code);
    return index < sizeof(kErrorStrings) / sizeof(kErrorStrings[0]) ? kErrorStrings[index] : "Unknown error";
}

ErrorCode ReportFailure(ErrorCode code, const char* file, UInt32 line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(true, code, file, line, format, args);
    va_end(args);
    return code;
}

void LogWarning(const char* file, UInt32 line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(false, 0, file, line, format, args);
    va_end(args);
}

namespace Internal
{
void Logger::SetSink(LogSink sink, void* userData)
{
    const std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sinkUserData = userData;
    g_sink.store(sink, std::memory_order_release);
}

LogSink Logger::GetSink(void** userData)
{
    const std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (userData)
        *userData = g_sinkUserData;
    return g_sink.load(std::memory_order_relaxed);
}
} // namespace Internal
} // namespace Framework
