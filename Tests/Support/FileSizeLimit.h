#pragma once
// Writes past a size fail while alive, as on a full disk: the process's file size limit is
// lowered (a write beyond it fails with EFBIG, after writing what fits) and the signal that
// would end the process is ignored. Restores both afterwards.

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace ZorvaTest
{
class FileSizeLimit
{
public:
    explicit FileSizeLimit(size_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    sighandler_t m_savedHandler = SIG_DFL;
};
} // namespace ZorvaTest
