#pragma once

#include "Framework/Map.h"
#include "Framework/Types.h"

namespace Framework::Rendering
{
// Stage texts of the GPU programs, read once per program and directory when the program is
// declared (before main), and re-read in place by the compile path when a file changed.
class ProgramSourceCacheBase
{
public:
    // The stage's text (heap, NUL-terminated), or null while the stage has no file.
    struct Entry
    {
        char* m_text;
    };

    using Loader = void (*)(const char* name, const char* directory, Entry* entry);

    // Read "<search folder>/<directory>/<name>.<stage>", else "<media root>/Media/Shaders/<name>.<stage>".
    static void LoadComputeSource(const char* name, const char* directory, Entry* entry);
    static void LoadFragmentSource(const char* name, const char* directory, Entry* entry);
    static void LoadGeometrySource(const char* name, const char* directory, Entry* entry);
    static void LoadVertexSource(const char* name, const char* directory, Entry* entry);

protected:
    // One stage's cache: directory hash -> entry, nodes from their own block pool (static first
    // chunk, so caches fill during static initialisation). Entries never move or go away before
    // exit, because programs keep their addresses; their texts go with the process.
    class Cache
    {
    public:
        Entry* get(const char* name, const char* directory, Loader loader);

    private:
        Map<UInt64, Entry> m_entries;
    };
};

// The four caches of one declared program P (P::kProgramName names its files). Two programs
// that share a name still get caches of their own.
template <typename P>
class ProgramSourceCache : public ProgramSourceCacheBase
{
public:
    static Entry* GetComputeSource(const char* directory) { return Get<&LoadComputeSource>(directory); }
    static Entry* GetFragmentSource(const char* directory) { return Get<&LoadFragmentSource>(directory); }
    static Entry* GetGeometrySource(const char* directory) { return Get<&LoadGeometrySource>(directory); }
    static Entry* GetVertexSource(const char* directory) { return Get<&LoadVertexSource>(directory); }

private:
    // One cache per program and stage: the loader tells the stages apart.
    template <Loader L>
    static Entry* Get(const char* directory)
    {
        static Cache s_cache;
        return s_cache.get(P::kProgramName, directory, L);
    }
};
} // namespace Framework::Rendering
