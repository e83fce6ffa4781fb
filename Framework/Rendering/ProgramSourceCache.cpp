/*
 * Finds the source text of one shader stage on disk and keeps it in a per-directory entry. The
 * public loaders differ just in the file suffix they pass on, and the cache calls a loader the
 * first time it sees a directory.
 */
#include "Framework/Rendering/ProgramSourceCache.h"

#include "Framework/Rendering/ShaderSource.h"
#include "Framework/Hash.h"
#include "Framework/MediaPaths.h"

#include <cstdlib>

namespace Framework::Rendering
{
namespace
{
void LoadStageSource(const char* name, const char* directory, const char* suffix, ProgramSourceCacheBase::Entry* entry)
{
    const MediaPaths& paths = GetMediaPaths();
    char path[kShaderPathSize];
    // A file next to the search folder overrides the one in the media folder.
    if (!Internal::FormatShaderPath(path, sizeof(path), "%s/%s/%s.%s", paths.m_searchFolder, directory != nullptr ? directory : "", name, suffix) ||
        !Internal::IsShaderFileReadable(path))
    {
        if (!Internal::FormatShaderPath(path, sizeof(path), "%s/Media/Shaders/%s.%s", paths.m_mediaRoot, name, suffix))
        {
            // The entry owns its heap text, so a path that cannot be built frees the old text and
            // leaves null, not a dangling pointer.
            std::free(entry->m_text);
            entry->m_text = nullptr;
            return;
        }
    }
    ReadShaderSource(path, &entry->m_text);
}
} // namespace

void ProgramSourceCacheBase::LoadComputeSource(const char* name, const char* directory, Entry* entry)
{
    LoadStageSource(name, directory, "comp", entry);
}

void ProgramSourceCacheBase::LoadFragmentSource(const char* name, const char* directory, Entry* entry)
{
    LoadStageSource(name, directory, "frag", entry);
}

void ProgramSourceCacheBase::LoadGeometrySource(const char* name, const char* directory, Entry* entry)
{
    LoadStageSource(name, directory, "geom", entry);
}

void ProgramSourceCacheBase::LoadVertexSource(const char* name, const char* directory, Entry* entry)
{
    LoadStageSource(name, directory, "vert", entry);
}

ProgramSourceCacheBase::Entry* ProgramSourceCacheBase::Cache::get(const char* name, const char* directory, Loader loader)
{
    // Programs without a directory share key 0.
    const UInt64 key = directory != nullptr ? HashName(directory) : 0;
    // The node exists before the loader runs, so the loader fills it at its final address. A
    // repeated request returns it without touching the disk, even if its text is null.
    const auto [position, inserted] = m_entries.try_emplace(key, Entry{nullptr});
    if (inserted)
        loader(name, directory, &position->second);
    return &position->second;
}
} // namespace Framework::Rendering
