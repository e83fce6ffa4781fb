// Feeds arbitrary bytes to the three file readers of the asset importers: the OBJ reader (the
// MTL libraries it names are not reachable from memory), the .cube table reader and the DDS
// reader. The first byte picks the reader. Any crash, hang or sanitizer report is a finding.
#include "Framework/Scene/Import/CubeLoader.h"
#include "Framework/Scene/Import/DDSLoader.h"
#include "Framework/Scene/Import/ObjLoader.h"

#include <SDL2/SDL_rwops.h>

#include <cstdlib>

using namespace Framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    SDL_RWops* stream = SDL_RWFromConstMem(data + 1, static_cast<int>(size - 1));
    switch (data[0] % 3)
    {
    case 0:
    {
        Internal::ObjLoader loader;
        if (loader.parse(stream, "./") == 0)
        {
            // Every index of a group must name a vertex of that group.
            for (const Internal::ObjLoader::NamedGroup* g = loader.m_groups; g != nullptr; g = g->m_next)
                for (UInt32 i = 0; i < g->m_indexCount; ++i)
                    if (loader.m_indices[g->m_firstIndex + i] >= g->m_vertexCount)
                        std::abort();
        }
        break;
    }
    case 1:
    {
        Internal::CubeLoader loader;
        if (loader.loadCubeStream(stream) == 0 && loader.m_table.size() != loader.m_size * loader.m_size * loader.m_size)
            std::abort();
        break;
    }
    default:
    {
        Internal::DDSLoader loader;
        if (loader.parseStream(stream) == 0)
            std::free(loader.m_pixelData);
        break;
    }
    }
    if (stream != nullptr) // an empty input gives no stream; the readers refuse null with code 2
        SDL_RWclose(stream);
    return 0;
}
