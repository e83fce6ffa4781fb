#pragma once

#include "Framework/Logger.h"
#include "Framework/Memory.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/SparseSet.h"
#include "Framework/Vector.h"

#include <glm/vec4.hpp>

#include <string>

namespace Framework
{
namespace Rendering
{
class BufferBase;
class Texture3D;
} // namespace Rendering

// A user shader snippet kept for an object id, with its packed constants and the GPU
// resources it samples (not owned).
struct MaterialShaderEntry
{
    Rendering::Shader m_shader;
    Vector<glm::vec4> m_constants;
    Vector<Rendering::BufferBase*> m_buffers;
    Vector<Rendering::Texture3D*> m_volumes;
    // The nodes whose user code the snippet holds, named for reports ("code layer `Pulse'");
    // empty when it holds the engine's text alone.
    std::string m_userCode;

    // Destroys the snippet and drops the constants and the names; the resource lists stay.
    void reset();
};

namespace Internal
{
// Snippets by object id: entry i belongs to id i. The id set (absent for procedural shaders)
// says which ids have a snippet: a value with bit 31 clear is the id's own entry, one with
// bit 31 set names the material whose snippet the id borrows.
struct ShaderRegistry
{
    static constexpr UInt32 kBorrowBit = 0x80000000u;

    HeapArray<MaterialShaderEntry> m_entries;
    SparseSet<UInt32> m_ids;

    // Follows borrowing; null for the id -1, absent ids and ids beyond the set.
    MaterialShaderEntry* resolve(UInt32 id);
    // No borrowing: the id's own entry or null.
    MaterialShaderEntry* own(UInt32 id);
    bool attach(UInt32 id);
    bool detach(UInt32 id);

    enum BorrowResult
    {
        BORROWED,
        BORROW_REFUSED_INVALID_ID,
        BORROW_REFUSED_OWNER, // `id` has an entry of its own
        BORROW_REFUSED_CYCLE, // `sourceId` borrows, through others, from `id`
        BORROW_REFUSED_NO_ROOM,
    };
    // Makes `id` use the entry of `sourceId`, replacing what it borrowed before.
    BorrowResult borrow(UInt32 id, UInt32 sourceId);
};

extern ShaderRegistry g_materialShaders;  // by Material id, with borrowing
extern ShaderRegistry g_dissolveShaders;  // by Mesh id
extern ShaderRegistry g_terrainShaders;   // by Mesh id
extern ShaderRegistry g_proceduralShaders; // by Procedural id, entries only

// The slots of the "BufferCache[0]" and "VolumeCache[0]" built-ins, filled right before the
// work that samples an entry's resources. Not owned; main thread only.
constexpr UInt32 BUFFER_CACHE_SIZE = 4;
constexpr UInt32 VOLUME_CACHE_SIZE = 16;
extern Rendering::BufferBase* g_bufferCache[BUFFER_CACHE_SIZE];
extern Rendering::Texture3D* g_volumeCache[VOLUME_CACHE_SIZE];

// Made with the default meshes; destroying them destroys every entry's snippet.
ErrorCode CreateShaderRegistries();
void DestroyShaderRegistries();
} // namespace Internal
} // namespace Framework
