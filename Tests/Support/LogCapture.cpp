/*
 * Collects the framework's log reports so that a test can ask what was logged. The constructor
 * puts Record in place of the current sink and the destructor puts the old one back, so nested
 * captures must end in reverse order. Record appends under a mutex that the queries take too,
 * which lets reports arrive from other threads. The previous sink receives nothing meanwhile;
 * echoing depends on the environment variable alone.
 */
#include "LogCapture.h"

#include <cstdio>
#include <cstdlib>

namespace ZorvaTest
{
namespace
{
void EchoToStderr(const Framework::Internal::LogRecord& record, void*)
{
    std::fprintf(stderr, "%s:%u: %s%s\n", record.m_file, record.m_line, record.m_isFailure ? "failure: " : "",
                 record.m_message);
}
} // namespace

LogCapture::LogCapture()
{
    // The sink and its user data belong together, so both are kept for the destructor.
    m_previousSink = Framework::Internal::Logger::GetSink(&m_previousUserData);
    Framework::Internal::Logger::SetSink(&LogCapture::Record, this);
}

LogCapture::~LogCapture()
{
    Framework::Internal::Logger::SetSink(m_previousSink, m_previousUserData);
}

void LogCapture::Record(const Framework::Internal::LogRecord& record, void* userData)
{
    auto* self = static_cast<LogCapture*>(userData);
    {
        const std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_reports.push_back({record.m_isFailure, record.m_code, record.m_file, record.m_line, record.m_message});
    }
    // The lock is released by now, so a slow stderr does not hold up other threads. Any value of
    // the variable turns the echo on, even 0.
    if (std::getenv("ZORVA_TEST_LOG"))
        EchoToStderr(record, nullptr);
}

std::vector<CapturedReport> LogCapture::reports() const
{
    // Returns a copy, which later reports or clear() do not change.
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

std::vector<std::string> LogCapture::messages() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> result;
    for (const CapturedReport& report : m_reports)
        result.push_back(report.message);
    return result;
}

bool LogCapture::contains(const std::string& fragment) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const CapturedReport& report : m_reports)
        if (report.message.find(fragment) != std::string::npos)
            return true;
    return false;
}

size_t LogCapture::count(const std::string& fragment) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    // Counts reports, not occurrences: a message holding the fragment twice adds 1.
    for (const CapturedReport& report : m_reports)
        count += report.message.find(fragment) != std::string::npos ? 1 : 0;
    return count;
}

size_t LogCapture::failureCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const CapturedReport& report : m_reports)
        count += report.isFailure ? 1 : 0;
    return count;
}

void LogCapture::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.clear();
}

void InstallDefaultTestSink()
{
    if (std::getenv("ZORVA_TEST_LOG"))
        Framework::Internal::Logger::SetSink(&EchoToStderr, nullptr);
}
} // namespace ZorvaTest
