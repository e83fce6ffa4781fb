#include "Framework/Rendering/ProgramSourceCache.h"

#include "Framework/Rendering/ShaderSource.h"
#include "Framework/Standins/HashStandins.h"
#include "Framework/Standins/OSStandins.h"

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

struct ProgramSourceCacheBase::Cache::Node
{
    UInt64 m_key;
    Entry m_entry;
    Node* m_next;
};

ProgramSourceCacheBase::Cache::~Cache()
{
    // The texts go with the process: a program may still be compiled from them during exit.
    while (Node* node = m_head)
    {
        m_head = node->m_next;
        std::free(node);
    }
}

ProgramSourceCacheBase::Entry* ProgramSourceCacheBase::Cache::get(const char* name, const char* directory, Loader loader)
{
    const UInt64 key = HashName(directory);
    for (Node* node = m_head; node != nullptr; node = node->m_next)
        if (node->m_key == key)
            return &node->m_entry;
    auto* node = static_cast<Node*>(std::malloc(sizeof(Node)));
    if (node == nullptr)
        return nullptr;
    *node = {key, {nullptr}, m_head};
    m_head = node;
    loader(name, directory, &node->m_entry);
    return &node->m_entry;
}
} // namespace Framework::Rendering
