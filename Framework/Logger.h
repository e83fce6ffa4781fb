#pragma once

#include "Framework/TypeRecord.h"

#ifndef FW_SOURCE_FILE
#define FW_SOURCE_FILE __FILE__
#endif

namespace Framework
{
// 0 is success; any other value is a failure. Platform statuses are passed on unchanged,
// so values outside the table (negative ones too) occur and read "Unknown error".
using ErrorCode = Int32;

enum : ErrorCode
{
    ERROR_CODE_NONE = 0,
    ERROR_CODE_FATAL = 1,
    ERROR_CODE_INVALID_ARGUMENT = 2,
    ERROR_CODE_INVALID_OPERATION = 3,
    ERROR_CODE_INVALID_DATA = 4,
    ERROR_CODE_NOT_INITIALIZED = 5,
    ERROR_CODE_ALREADY_INITIALIZED = 6,
    ERROR_CODE_OUT_OF_MEMORY = 7,
    ERROR_CODE_CANNOT_ACQUIRE = 8,
    ERROR_CODE_CANNOT_RELEASE = 9,
    ERROR_CODE_TIMED_OUT = 10,
    ERROR_CODE_FILE_NOT_FOUND = 11,
    ERROR_CODE_FORMAT_UNSUPPORTED = 12,
};

const char* GetErrorString(ErrorCode code);

#if defined(__GNUC__)
#define FW_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
#else
#define FW_PRINTF_FORMAT(formatIndex, firstArg)
#endif

// Reports a failure at its site and returns `code` unchanged, so the site can return it
// in the same statement.
ErrorCode ReportFailure(ErrorCode code, const char* file, UInt32 line, const char* format, ...) FW_PRINTF_FORMAT(4, 5);

// Warnings the caller survives, and information lines.
void LogWarning(const char* file, UInt32 line, const char* format, ...) FW_PRINTF_FORMAT(3, 4);

namespace Internal
{
struct LogRecord
{
    bool m_isFailure;
    ErrorCode m_code; // 0 for warnings
    const char* m_file;
    UInt32 m_line;
    const char* m_message;
};

// Where reports go. The player installs none (it prints nothing); tests install a sink that
// records what was reported. Sinks may be called from several threads at once, but never
// concurrently with each other: the logger serialises them.
using LogSink = void (*)(const LogRecord& record, void* userData);

class Logger
{
public:
    static void SetSink(LogSink sink, void* userData);
    static LogSink GetSink(void** userData = nullptr);
};
} // namespace Internal

FW_TYPE_RECORD(Internal::Logger);
} // namespace Framework

// The report of a failed call, "`callText' failed" with the call's code, at the reporting site;
// gives back the code. For a call whose report names it otherwise than as written at the site:
// a call made through a table or a variable, or one whose report is known by another text.
#define FW_CALL_FAILED(code, callText) \
    ::Framework::ReportFailure((code), FW_SOURCE_FILE, __LINE__, "`%s' failed", (callText))

// Checks a call that returns an ErrorCode: reports it with the call's own text and returns
// the code, so one failure gives one report per level of the call chain.
#define FW_TRY(call)                                   \
    do                                                 \
    {                                                  \
        const ::Framework::ErrorCode fwCode_ = (call); \
        if (fwCode_ != 0)                              \
            return FW_CALL_FAILED(fwCode_, #call);     \
    } while (0)

#define FW_WARN(...) ::Framework::LogWarning(FW_SOURCE_FILE, __LINE__, __VA_ARGS__)
#define FW_FAIL(code, ...) ::Framework::ReportFailure((code), FW_SOURCE_FILE, __LINE__, __VA_ARGS__)
