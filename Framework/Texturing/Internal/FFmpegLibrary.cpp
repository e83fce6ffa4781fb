/*
 * Opens four FFmpeg shared libraries at run time and fills a table of function pointers from them.
 * GetFFmpegLibrary runs load once with the built-in names and keeps the outcome, success or
 * failure, for later callers. Inside load, all the libraries are opened before the first symbol is
 * looked up, and a failure at either stage goes through one clean-up path.
 */
#include "Framework/Texturing/Internal/FFmpegLibrary.h"

#include <dlfcn.h>

namespace Framework::Texturing::Internal
{
namespace
{
#define ZORVA_FFMPEG_TEXT(x) #x
// Goes through a second macro so that the version macro is expanded before # turns it into text: a
// major of 59 gives "libavutil.so.59".
#define ZORVA_FFMPEG_SONAME(library, major) library ".so." ZORVA_FFMPEG_TEXT(major)

// Order must follow FFmpegModule, since load indexes names and handles by the same module number.
constexpr FFmpegLibraryNames kLibraryNames = {{
    ZORVA_FFMPEG_SONAME("libavutil", LIBAVUTIL_VERSION_MAJOR),
    ZORVA_FFMPEG_SONAME("libavcodec", LIBAVCODEC_VERSION_MAJOR),
    ZORVA_FFMPEG_SONAME("libavformat", LIBAVFORMAT_VERSION_MAJOR),
    ZORVA_FFMPEG_SONAME("libswscale", LIBSWSCALE_VERSION_MAJOR),
}};

#undef ZORVA_FFMPEG_SONAME
#undef ZORVA_FFMPEG_TEXT

std::string LoaderMessage()
{
    const char* message = dlerror();
    return message != nullptr ? message : "no message";
}
} // namespace

const FFmpegLibraryNames& GetFFmpegLibraryNames() { return kLibraryNames; }

ErrorCode FFmpegLibrary::load(const FFmpegLibraryNames& names, std::string& reason)
{
    // Starts as nulls so that a failure part-way closes just the libraries already opened.
    void* handles[FFMPEG_MODULE_COUNT] = {};
    // Callers build `what`, loader message included, before this runs, so the dlclose calls cannot
    // replace the message being reported.
    const auto fail = [&](std::string what) {
        for (void* handle : handles)
            if (handle != nullptr)
                dlclose(handle);
        *this = FFmpegLibrary();
        reason = std::move(what);
        return ERROR_CODE_FORMAT_UNSUPPORTED;
    };
    for (UInt32 module = 0; module < FFMPEG_MODULE_COUNT; ++module)
    {
        const char* name = names.m_names[module] != nullptr ? names.m_names[module] : "";
        // RTLD_NOW makes a library with unresolved symbols fail here, not at a later call into it.
        handles[module] = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handles[module] == nullptr)
            return fail(std::string("cannot load ") + name + ": " + LoaderMessage());
    }
    // A stale loader message is cleared first, so the one reported is dlsym's own.
#define ZORVA_FFMPEG_RESOLVE(module, function)                                                                         \
    dlerror();                                                                                                         \
    function = reinterpret_cast<decltype(function)>(dlsym(handles[module], #function));                               \
    if (function == nullptr)                                                                                           \
        return fail(std::string("no function " #function " in ") + names.m_names[module] + ": " + LoaderMessage());
    ZORVA_FFMPEG_FUNCTIONS(ZORVA_FFMPEG_RESOLVE)
#undef ZORVA_FFMPEG_RESOLVE
    return ERROR_CODE_NONE;
}

const FFmpegLibrary* GetFFmpegLibrary(std::string& reason)
{
    struct Loaded
    {
        FFmpegLibrary library;
        std::string reason;
        bool loaded = false;
    };
    // A function-local static is initialised once even when threads race, and the later callers
    // wait for it.
    static const Loaded s_loaded = [] {
        Loaded result;
        result.loaded = result.library.load(kLibraryNames, result.reason) == ERROR_CODE_NONE;
        return result;
    }();
    if (!s_loaded.loaded)
    {
        reason = s_loaded.reason;
        return nullptr;
    }
    return &s_loaded.library;
}
} // namespace Framework::Texturing::Internal
