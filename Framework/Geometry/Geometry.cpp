#include "Framework/Geometry/Geometry.h"

#include "Framework/Geometry/MarchingCubesTables.h"
#include "Framework/Geometry/MeshDisplacers.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace Framework::Geometry
{
Map<glm::uvec3, SDFTextureEntry, SDFTextureSizeLess> GeometrySystem::s_sdfTextureCache;
Map<UInt64, UInt32> GeometrySystem::s_dissolveShaderOwners;
Rendering::StorageBuffer<UInt32> GeometrySystem::s_numVerticesBuffer;
Rendering::StorageBuffer<UInt32> GeometrySystem::s_triangleTableBuffer;
bool GeometrySystem::s_reportedDissolvedMesh = false;
Rendering::ContextSwitch g_useFlatNormalsSwitch("USE_FLAT_NORMALS");

namespace
{
constexpr UInt32 kNoId = 0xFFFFFFFFu;
// Seed of the key that names the ordered set of dissolve nodes of a mesh.
constexpr UInt64 kDissolveKeySeed = 0x12345678u;

bool IsLiveMesh(const MeshComponentBase& component)
{
    const Mesh* mesh = component.m_object.get();
    return mesh != nullptr && mesh->m_id != ObjectBase::INVALID_ID;
}

bool IsDissolveDisplacer(const System::ComponentBase& component)
{
    return component.m_typeRecord->isSameType(GetTypeRecord<DissolveMeshDisplacer>());
}

template <typename Base>
Base& ComponentOf(const System::ComponentEntry& entry)
{
    return *static_cast<Base*>(entry.m_component);
}
} // namespace

MeshComponentBase::MeshComponentBase(const ObjectRef<Mesh>& mesh, GeometrySystem* system, const TypeRecord* typeRecord)
    : System::ObserverComponent<Mesh>(typeRecord), m_system(system), m_scene(Scene::FindOwningScene(mesh))
{
    m_object = mesh;
}

GeometrySystem::GeometrySystem() : SystemBase(&GetTypeRecord<GeometrySystem>())
{
    // A set that cannot be allocated stays empty and grows on first use.
    m_meshGenerators.reserve(kCapacity);
    m_meshDisplacers.reserve(kCapacity);
    m_processedMeshes.reserve(kCapacity);
    m_dissolvedMeshes.reserve(kCapacity);
}

GeometrySystem::~GeometrySystem()
{
    release();
    m_meshGenerators.destroy();
    m_meshDisplacers.destroy();
    m_processedMeshes.destroy();
    m_dissolvedMeshes.destroy();
}

void GeometrySystem::release()
{
    m_meshIds.clear();
    m_meshGenerators.clear();
    m_meshDisplacers.clear();
    m_processedMeshes.clear();
    m_dissolvedMeshes.clear();
    for (auto& [size, entry] : s_sdfTextureCache)
        entry.m_texture.destroy();
    s_sdfTextureCache.clear();
    s_dissolveShaderOwners.clear();
    s_numVerticesBuffer.destroy();
    s_triangleTableBuffer.destroy();
}

ErrorCode GeometrySystem::update(Scene& scene, float)
{
    PurgeDeadObservers<Mesh>(m_meshGenerators);
    PurgeDeadObservers<Mesh>(m_meshDisplacers);
    detachOrphanedDissolves();

    // Every mesh runs once per frame however often its nodes listed it, and one mesh's failure
    // (reported where it happened) leaves the others to run: the list is emptied whatever
    // happened, since the nodes list their meshes again next frame.
    for (UInt32 i = 0; i < m_meshIds.size(); ++i)
    {
        const UInt32 meshId = m_meshIds[i];
        if (m_processedMeshes.find(meshId) != nullptr)
            continue;
        m_processedMeshes.emplace(meshId);
        updateMesh(scene, meshId);
    }
    m_meshIds.clear();
    m_processedMeshes.clear();
    s_dissolveShaderOwners.clear();
    return ERROR_CODE_NONE;
}

ErrorCode GeometrySystem::updateMesh(Scene& scene, UInt32 meshId)
{
    const auto byPriority = [](const System::ComponentEntry& a, const System::ComponentEntry& b) {
        return a.m_component->m_priority < b.m_component->m_priority;
    };

    if (ComponentList* generators = m_meshGenerators.find(meshId))
    {
        std::sort(generators->begin(), generators->end(), byPriority);
        for (const System::ComponentEntry& entry : *generators)
        {
            auto& generator = ComponentOf<MeshGeneratorBase>(entry);
            if (!IsLiveMesh(generator))
                continue;
            if (const ErrorCode code = generator.generate(scene); code != 0)
                return FW_CALL_FAILED(code, "(*it2).generate(scene)");
        }
    }

    ComponentList* displacers = m_meshDisplacers.find(meshId);
    if (displacers == nullptr)
        return ERROR_CODE_NONE;
    UInt64 dissolveKey = kDissolveKeySeed;
    UInt32 dissolveShaderCount = 0;
    bool movedVertices = false;
    ObjectRef<Mesh> meshRef;
    std::sort(displacers->begin(), displacers->end(), byPriority);
    for (const System::ComponentEntry& entry : *displacers)
    {
        auto& displacer = ComponentOf<MeshDisplacerBase>(entry);
        if (!IsLiveMesh(displacer))
            continue;
        if (IsDissolveDisplacer(displacer))
        {
            const auto& dissolve = static_cast<const DissolveMeshDisplacer&>(displacer);
            dissolveKey = HashCombine(dissolveKey, dissolve.m_nodeId);
            UInt32 liveGenerators = 0;
            for (const Procedurals::Internal::GeneratorSlot& slot : dissolve.m_generators)
                liveGenerators += slot.isLive() ? 1 : 0;
            dissolveShaderCount += 1 + liveGenerators;
        }
        else
            movedVertices = true;
        if (const ErrorCode code = displacer.displace(scene); code != 0)
            return FW_CALL_FAILED(code, "(*it2).displace(scene)");
        meshRef = displacer.m_object;
    }

    const Mesh* mesh = meshRef.get();
    if (mesh == nullptr)
        return ERROR_CODE_NONE;
    if (movedVertices)
        if (const ErrorCode code = regenerateNormals(*mesh); code != 0)
            return code; // reported by the pass
    if (dissolveShaderCount != 0)
        return shareDissolveShader(*mesh, dissolveKey, dissolveShaderCount, meshRef);
    return ERROR_CODE_NONE;
}

// The first mesh of a dissolve key this frame compiles the shader; every later one draws with it.
ErrorCode GeometrySystem::shareDissolveShader(const Mesh& mesh, UInt64 dissolveKey, UInt32 dissolveShaderCount,
                                              const ObjectRef<Mesh>& meshRef)
{
    const auto owner = s_dissolveShaderOwners.find(dissolveKey);
    if (owner == s_dissolveShaderOwners.end())
    {
        if (const ErrorCode code = compileDissolveShader(meshRef, dissolveShaderCount); code != 0)
            return FW_CALL_FAILED(code, "compileDissolveShader(meshRef, dissolveShaderCount)");
        // A mesh that got no entry of its own (the attach failed, reported) has nothing to lend:
        // the next mesh of the key compiles its own instead of borrowing an empty entry.
        if (Framework::Internal::g_dissolveShaders.own(mesh.m_id) != nullptr)
        {
            s_dissolveShaderOwners.emplace(dissolveKey, mesh.m_id);
            m_dissolvedMeshes.emplace(mesh.m_id);
        }
        return ERROR_CODE_NONE;
    }
    const UInt32 ownerId = owner->second;
    if (mesh.m_id == kNoId || ownerId == kNoId)
        return ERROR_CODE_NONE;
    const Framework::Internal::ShaderRegistry::BorrowResult result = Framework::Internal::g_dissolveShaders.borrow(mesh.m_id, ownerId);
    if (result == Framework::Internal::ShaderRegistry::BORROWED)
        m_dissolvedMeshes.emplace(mesh.m_id);
    if (result == Framework::Internal::ShaderRegistry::BORROW_REFUSED_OWNER && !s_reportedDissolvedMesh)
    {
        s_reportedDissolvedMesh = true;
        FW_WARN("Cannot assign a shader onto a mesh that is already dissolved (0x%x: %s)",
                ERROR_CODE_INVALID_OPERATION, GetErrorString(ERROR_CODE_INVALID_OPERATION));
    }
    return ERROR_CODE_NONE;
}

ErrorCode GeometrySystem::FlushSDFCache()
{
    for (auto it = s_sdfTextureCache.begin(); it != s_sdfTextureCache.end();)
    {
        if (it->second.m_useCount != 0)
        {
            it->second.m_useCount = 0;
            ++it;
            continue;
        }
        it->second.m_texture.destroy();
        it = s_sdfTextureCache.erase(it);
    }
    return ERROR_CODE_NONE;
}

Rendering::Texture3D& GeometrySystem::AcquireSDFTexture(const glm::uvec3& size)
{
    const auto found = s_sdfTextureCache.find(size);
    if (found != s_sdfTextureCache.end())
    {
        // An entry whose creation failed keeps a count of 0 however often it is asked for, so the
        // next flush drops it and a later frame tries again.
        if (found->second.m_texture.m_handle != 0)
            ++found->second.m_useCount;
        return found->second.m_texture;
    }
    SDFTextureEntry& entry =
        s_sdfTextureCache.emplace(std::piecewise_construct, std::forward_as_tuple(size), std::forward_as_tuple())
            .first->second;
    entry.m_texture.m_samplerState = &Rendering::SamplerState::s_linearSamplerState;
    // Reported by the creation; the entry keeps a count of 0 and goes at the next flush.
    if (entry.m_texture.create(size.x, size.y, size.z, Rendering::TEXEL_FORMAT_R16F, 1) == 0)
        entry.m_useCount = 1;
    return entry.m_texture;
}

ErrorCode GeometrySystem::CreateMarchingCubesBuffers()
{
    if (const ErrorCode code = s_numVerticesBuffer.create(UInt32(sizeof(Internal::g_numVertices) >> 2),
                                                          Rendering::CPU_ACCESS_MODE_NONE, Internal::g_numVertices.data());
        code != 0)
        return FW_CALL_FAILED(code, "s_numVerticesBuffer.create(sizeof(Internal::g_numVertices) >> 2, "
                                    "Rendering::CPU_ACCESS_MODE_NONE, Internal::g_numVertices)");
    if (const ErrorCode code = s_triangleTableBuffer.create(sizeof(Internal::g_triTable) >> 2,
                                                            Rendering::CPU_ACCESS_MODE_NONE, Internal::g_triTable);
        code != 0)
    {
        // Callers make the buffers when the first is missing: both exist or neither does.
        s_numVerticesBuffer.destroy();
        return FW_CALL_FAILED(code, "s_triangleTableBuffer.create(sizeof(Internal::g_triTable) >> 2, "
                                    "Rendering::CPU_ACCESS_MODE_NONE, Internal::g_triTable)");
    }
    return ERROR_CODE_NONE;
}

// Nothing refreshes a dissolve whose displacers are gone (unlinked, disabled): its mesh would stay
// cut with the last values it was given until it is remade.
void GeometrySystem::detachOrphanedDissolves()
{
    for (UInt32 i = 0; i < m_dissolvedMeshes.size();)
    {
        const UInt32 meshId = m_dissolvedMeshes.keyAt(i);
        const ComponentList* displacers = m_meshDisplacers.find(meshId);
        const bool dissolved = displacers != nullptr &&
                               std::any_of(displacers->begin(), displacers->end(), [](const System::ComponentEntry& entry) {
                                   return IsDissolveDisplacer(*entry.m_component);
                               });
        if (dissolved)
        {
            ++i;
            continue;
        }
        Scene::DetachDissolveShader(meshId);
        m_dissolvedMeshes.remove(meshId); // the last key moves here
    }
}
} // namespace Framework::Geometry
