#pragma once

#include "Framework/Logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace ZorvaTest
{
struct CapturedReport
{
    bool isFailure;
    Framework::ErrorCode code;
    std::string file;
    Framework::UInt32 line;
    std::string message;
};

// Records every report while alive and restores the previous sink afterwards.
// Set ZORVA_TEST_LOG=1 to also echo reports to stderr.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedReport> reports() const;
    std::vector<std::string> messages() const;
    bool contains(const std::string& fragment) const;
    // How many reports hold `fragment`.
    size_t count(const std::string& fragment) const;
    size_t failureCount() const;
    void clear();

private:
    static void Record(const Framework::Internal::LogRecord& record, void* userData);

    mutable std::mutex m_mutex;
    std::vector<CapturedReport> m_reports;
    Framework::Internal::LogSink m_previousSink = nullptr;
    void* m_previousUserData = nullptr;
};

// The sink the test mains install: echoes to stderr when ZORVA_TEST_LOG is set.
void InstallDefaultTestSink();
} // namespace ZorvaTest
