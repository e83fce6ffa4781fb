/*
 * Builds the engine's fixed meshes at start-up, generates cube, plane and sphere meshes on
 * request, and tears the shared tables down at exit. Geometry takes one path in both cases:
 * reserve a vertex and an index block in the vertex data store, push the data through the streams
 * of g_vertexUploader, flush, and record the offsets in a Mesh. Scene::CreateDefaultMeshes must
 * run before the shape functions, because it initializes the uploader they write through. Blocks
 * of the built-in meshes are freed by Scene::DestroyDefaultMeshes, while those of generated shapes
 * belong to their scene object. Failures on either path give reserved blocks back.
 */
#include "Framework/Scene/DefaultMeshes.h"

#include "Framework/Application.h"
#include "Framework/Audio/SoundImport.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Scene/ColorLUT.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/MaterialDataStore.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/Scene/TextureCacheUpload.h"

#include <GL/glew.h>
#include <glm/common.hpp>

#include <cmath>

namespace Framework
{
namespace Internal
{
VertexUploader g_vertexUploader;
Rendering::SamplerState g_defaultSamplerState;

// Blocks the calling thread until the GL commands issued so far have completed, so it is costly to
// call often.
void VertexUploader::WaitForGpu() { glFinish(); }

ErrorCode VertexUploader::initialize()
{
    FW_TRY(m_indexStreamBuffer.create(s_streamBufferCount, Rendering::CPU_ACCESS_MODE_WRITE));
    FW_TRY(m_vertexStreamBuffer.create(s_streamBufferCount, Rendering::CPU_ACCESS_MODE_WRITE));
    return ERROR_CODE_NONE;
}

ErrorCode VertexUploader::terminate()
{
    FW_TRY(m_indexStreamBuffer.destroy());
    FW_TRY(m_vertexStreamBuffer.destroy());
    return ERROR_CODE_NONE;
}

// Opens a stream that passes vertices through the staging buffer into the store's vertex buffer,
// starting at baseVertex. The store must exist, since its instance is dereferenced here; both mesh
// builders check for it before they get this far.
VertexUploader::Stream<Rendering::Vertex> VertexUploader::vertices(UInt32 baseVertex)
{
    return {m_vertexStreamBuffer, *Rendering::VertexDataStore::s_instance->m_vertexBuffer, baseVertex};
}

// The index counterpart of vertices(), with its own staging buffer, so a vertex stream and an
// index stream can be open at the same time.
VertexUploader::Stream<UInt32> VertexUploader::indices(UInt32 firstIndex)
{
    return {m_indexStreamBuffer, *Rendering::VertexDataStore::s_instance->m_indexBuffer, firstIndex};
}
} // namespace Internal

Mesh Scene::s_fullscreenMesh;
Mesh Scene::s_defaultLineMesh;
Mesh Scene::s_defaultQuadMesh;
Mesh Scene::s_defaultCubeMesh;
Rendering::StorageBuffer<UInt32> Scene::s_proceduralMeshBuffer;

namespace
{
using Rendering::Vertex;
using Rendering::VertexDataStore;
using Internal::g_vertexUploader;

// Pads to four components: w is 1 for the position and 0 for the normal, so that a translation in
// a 4x4 matrix moves the point but leaves the direction alone.
Vertex MakeVertex(glm::vec3 position, glm::vec3 normal, glm::vec2 uv, glm::vec2 uv2)
{
    return {{position.x, position.y, position.z, 1.0f}, {normal.x, normal.y, normal.z, 0.0f}, {uv.x, uv.y}, {uv2.x, uv2.y}};
}

// ---------------------------------------------------------------------------------------
// Built-in meshes

struct BuiltInMesh
{
    Mesh* mesh;
    const char* name;
    const Vertex* vertices;
    UInt32 vertexCount;
    const UInt32* indices;
    UInt32 indexCount;
    glm::vec3 boundsMin;
    glm::vec3 boundsMax;
};

constexpr glm::vec3 kFront{0.0f, 0.0f, 1.0f};
// Stands in for the normal where a mesh has no meaningful one: the line, and the cube whose
// corners are shared by three faces.
constexpr glm::vec3 kNone{0.0f};

// One oversized triangle instead of two, so no diagonal edge crosses the screen. Coordinates
// follow (position + 1) / 2: the corner at x = 3 gets u = 2, and at the screen edge x = 1 u is
// exactly 1, so the visible square still spans 0 to 1.
const Vertex kFullscreenVertices[] = {
    MakeVertex({-1, -1, 0}, kFront, {0, 0}, {0, 0}),
    MakeVertex({3, -1, 0}, kFront, {2, 0}, {2, 0}),
    MakeVertex({-1, 3, 0}, kFront, {0, 2}, {0, 2}),
};
const UInt32 kFullscreenIndices[] = {0, 1, 2};

const Vertex kLineVertices[] = {
    MakeVertex({-1, 0, 0}, kNone, {0, 0}, {0, 0}),
    MakeVertex({1, 0, 0}, kNone, {1, 0}, {0, 0}),
};
const UInt32 kLineIndices[] = {0, 1};

const Vertex kQuadVertices[] = {
    MakeVertex({-1, -1, 0}, kFront, {0, 0}, {0, 0}),
    MakeVertex({1, -1, 0}, kFront, {1, 0}, {1, 0}),
    MakeVertex({1, 1, 0}, kFront, {1, 1}, {1, 1}),
    MakeVertex({-1, 1, 0}, kFront, {0, 1}, {0, 1}),
};
// Both triangles run counter-clockwise seen from +z, matching the kFront normal.
const UInt32 kQuadIndices[] = {0, 1, 2, 2, 3, 0};

// Corners with their position mapped to [0, 1] in the coordinates; wound to be seen from inside.
const Vertex kCubeVertices[] = {
    MakeVertex({-1, -1, 1}, kNone, {0, 0}, {1, 0}),  MakeVertex({-1, -1, -1}, kNone, {0, 0}, {0, 0}),
    MakeVertex({-1, 1, -1}, kNone, {0, 1}, {0, 0}),  MakeVertex({-1, 1, 1}, kNone, {0, 1}, {1, 0}),
    MakeVertex({1, -1, 1}, kNone, {1, 0}, {1, 0}),   MakeVertex({1, -1, -1}, kNone, {1, 0}, {0, 0}),
    MakeVertex({1, 1, -1}, kNone, {1, 1}, {0, 0}),   MakeVertex({1, 1, 1}, kNone, {1, 1}, {1, 0}),
};
// Twelve triangles over the eight shared corners. The first, 0, 1, 2, lies in the plane x = -1 and
// its winding gives a normal along +x, toward the centre; new triangles have to keep that
// direction.
const UInt32 kCubeIndices[] = {0, 1, 2, 0, 2, 3, 3, 2, 6, 3, 6, 7, 7, 6, 5, 7, 5, 4,
                               4, 5, 1, 4, 1, 0, 5, 6, 2, 5, 2, 1, 7, 4, 0, 7, 0, 3};

// Uploads one built-in mesh and fills its Mesh record. The record is written last, after both
// flushes succeed, so a failed mesh never holds offsets of blocks that were already given back.
ErrorCode CreateBuiltInMesh(const BuiltInMesh& builtIn)
{
    VertexDataStore* store = VertexDataStore::s_instance;
    if (store == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created");
    UInt32 baseVertex = 0, firstIndex = 0;
    if (!store->allocateVertices(builtIn.vertexCount, baseVertex))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate vertex block for the %s mesh", builtIn.name);
    if (!store->allocateIndices(builtIn.indexCount, firstIndex))
    {
        // The vertex block was already reserved and no record refers to it yet, so it has to be
        // returned here.
        store->freeVertices(baseVertex);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate index block for the %s mesh", builtIn.name);
    }
    auto vertices = g_vertexUploader.vertices(baseVertex);
    for (UInt32 i = 0; i < builtIn.vertexCount; ++i)
        vertices.push(builtIn.vertices[i]);
    auto indices = g_vertexUploader.indices(firstIndex);
    for (UInt32 i = 0; i < builtIn.indexCount; ++i)
        indices.push(builtIn.indices[i]);
    // Both streams are flushed before either result is looked at. If both fail, the index error is
    // the one reported.
    const ErrorCode indexCode = indices.flush();
    const ErrorCode vertexCode = vertices.flush();
    if (indexCode != ERROR_CODE_NONE || vertexCode != ERROR_CODE_NONE)
    {
        store->freeIndices(firstIndex);
        store->freeVertices(baseVertex);
        return FW_FAIL(indexCode != ERROR_CODE_NONE ? indexCode : vertexCode, "Failed to upload the %s mesh",
                       builtIn.name);
    }

    Mesh& mesh = *builtIn.mesh;
    mesh.m_firstIndex = firstIndex;
    mesh.m_baseVertex = baseVertex;
    mesh.m_indexCount = builtIn.indexCount;
    mesh.m_vertexCount = builtIn.vertexCount;
    mesh.m_renderPass = Rendering::RenderPass::GetDefaultRenderPassIndex();
    mesh.m_boundsMin = builtIn.boundsMin;
    mesh.m_boundsMax = builtIn.boundsMax;
    return ERROR_CODE_NONE;
}

// The meshes whose blocks DestroyDefaultMeshes frees. It has to name the same meshes as the
// builtIns table in CreateDefaultMeshes: one added only there would keep its blocks at shut-down.
Mesh* const kBuiltInMeshes[] = {&Scene::s_fullscreenMesh, &Scene::s_defaultLineMesh, &Scene::s_defaultQuadMesh,
                                &Scene::s_defaultCubeMesh};

// ---------------------------------------------------------------------------------------
// Shape generators

// Four corners per face (positions and coordinates below), wound counter-clockwise from outside.
const glm::vec3 kShapeCubePositions[24] = {
    {-1, 1, 1},  {1, 1, 1},  {-1, -1, 1},  {1, -1, 1},  {-1, 1, -1}, {1, 1, -1},  {-1, -1, -1}, {1, -1, -1},
    {-1, 1, 1},  {1, 1, 1},  {-1, 1, -1},  {1, 1, -1},  {-1, -1, 1}, {1, -1, 1},  {-1, -1, -1}, {1, -1, -1},
    {1, -1, 1},  {1, 1, 1},  {1, -1, -1},  {1, 1, -1},  {-1, -1, 1}, {-1, 1, 1},  {-1, -1, -1}, {-1, 1, -1}};
const glm::vec2 kShapeCubeUVs[24] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 0},
                                   {0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 1},
                                   {1, 0}, {1, 1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}};
// One normal per face, looked up with vertex index / 4, so the order must follow the groups of
// four in the positions. Vertices 8 to 11 have y = 1, and 8 / 4 = 2 selects (0, 1, 0).
const glm::vec3 kShapeCubeNormals[6] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
// Six indices per face, which stay within that face's own four vertices. Corners are not shared
// between faces, because each face needs its own normal and coordinates there.
const UInt32 kShapeCubeIndices[36] = {0,  2,  1,  1,  2,  3,  4,  5,  6,  5,  7,  6,  9,  10, 8,  11, 10, 9,
                                    14, 13, 12, 14, 15, 13, 16, 18, 17, 17, 18, 19, 20, 21, 22, 21, 23, 22};

// Stages the geometry written by `writeVertices` and `writeIndices` into new blocks and makes a
// Mesh of the scene that frees them when it is destroyed.
template <typename WriteVertices, typename WriteIndices>
ObjectRef<Mesh> CreateShapeMesh(Scene& scene, const char* name, UInt32 vertexCount, UInt32 indexCount,
                                const WriteVertices& writeVertices, const WriteIndices& writeIndices)
{
    const ErrorCode outOfMemory = ERROR_CODE_OUT_OF_MEMORY;
    // From here to the creation of the object the two blocks have no owner, so each early return
    // has to free what was reserved so far.
    VertexDataStore* store = VertexDataStore::s_instance;
    UInt32 baseVertex = 0, firstIndex = 0;
    if (store == nullptr || !store->allocateVertices(vertexCount, baseVertex))
    {
        FW_WARN("Failed to allocate vertex block for %s mesh (0x%x: %s)", name, outOfMemory, GetErrorString(outOfMemory));
        return {};
    }
    if (!store->allocateIndices(indexCount, firstIndex))
    {
        FW_WARN("Failed to allocate index block for %s mesh (0x%x: %s)", name, outOfMemory, GetErrorString(outOfMemory));
        store->freeVertices(baseVertex);
        return {};
    }

    auto vertices = g_vertexUploader.vertices(baseVertex);
    // The bounds are only placeholders; writeVertices has to set both. The two callbacks must also
    // push exactly vertexCount and indexCount elements, as the blocks were reserved for those
    // sizes.
    glm::vec3 boundsMin{0.0f}, boundsMax{0.0f};
    writeVertices(vertices, boundsMin, boundsMax);
    auto indices = g_vertexUploader.indices(firstIndex);
    writeIndices(indices);

    ObjectRef<Mesh> mesh = scene.createObject<Mesh>(nullptr, &Scene::ReleaseMeshStorage);
    if (!mesh.isValid())
    {
        FW_WARN("Failed to allocate object for %s mesh (0x%x: %s)", name, outOfMemory, GetErrorString(outOfMemory));
        // There is no object whose destruction could release the blocks, so they are freed by
        // hand.
        store->freeVertices(baseVertex);
        store->freeIndices(firstIndex);
        return mesh;
    }
    // The record is filled before the flushes are checked: on a failed upload the blocks are
    // released through destroyObject, which needs their offsets to be in the mesh already.
    Mesh& record = *mesh.get();
    record.m_firstIndex = firstIndex;
    record.m_baseVertex = baseVertex;
    record.m_indexCount = indexCount;
    record.m_vertexCount = vertexCount;
    record.m_renderPass = Rendering::RenderPass::GetDefaultRenderPassIndex();
    record.m_boundsMin = boundsMin;
    record.m_boundsMax = boundsMax;
    const ErrorCode indexCode = indices.flush();
    const ErrorCode vertexCode = vertices.flush();
    if (indexCode != ERROR_CODE_NONE || vertexCode != ERROR_CODE_NONE)
    {
        // A mesh whose geometry never arrived would draw garbage: it goes, with its blocks.
        const ErrorCode code = indexCode != ERROR_CODE_NONE ? indexCode : vertexCode;
        FW_WARN("Failed to upload %s mesh (0x%x: %s)", name, code, GetErrorString(code));
        scene.destroyObject(mesh);
        return {};
    }
    return mesh;
}
} // namespace

// ---------------------------------------------------------------------------------------
// Start-up and shut-down

ErrorCode Scene::CreateDefaultMeshes()
{
    // The uploader comes first because CreateBuiltInMesh writes through its streams. A failing
    // step ends the function and leaves the earlier ones in place for DestroyDefaultMeshes to
    // undo.
    FW_TRY(Internal::g_vertexUploader.initialize());
    FW_TRY(Internal::MaterialDataStore::Create(SceneConfig::MAX_MATERIAL_COUNT_COMBINED));
    if (const ErrorCode code = Internal::CreateShaderRegistries())
        return code;

    const Application* application = Application::GetInstancePointer();
    const float maxAnisotropy = application != nullptr ? static_cast<float>(application->getMaxAnisotropy()) : 0.0f;
    // Named as start-up means the call, also where no application exists (tests) and 0 stands in.
    if (const ErrorCode code = Internal::g_defaultSamplerState.create(
            Rendering::SamplerState::TEXTURE_FILTER_LINEAR, Rendering::SamplerState::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR,
            Rendering::SamplerState::TEXTURE_WRAP_REPEAT, Rendering::SamplerState::TEXTURE_WRAP_REPEAT,
            Rendering::SamplerState::TEXTURE_WRAP_REPEAT, maxAnisotropy))
        return FW_CALL_FAILED(code, "Internal::g_defaultSamplerState.create( Rendering::SamplerState::TEXTURE_FILTER_LINEAR, "
                                    "Rendering::SamplerState::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR, "
                                    "Rendering::SamplerState::TEXTURE_WRAP_REPEAT, Rendering::SamplerState::TEXTURE_WRAP_REPEAT, "
                                    "Rendering::SamplerState::TEXTURE_WRAP_REPEAT, "
                                    "static_cast<float>(Application::GetInstance().getMaxAnisotropy()))");
    FW_TRY(s_proceduralMeshBuffer.create(SceneConfig::MAX_MESH_COUNT_COMBINED));

    // The bounds are typed in by hand and must enclose the vertices above. For the fullscreen mesh
    // they reach 3, covering the whole triangle and not just the part on screen.
    const BuiltInMesh builtIns[] = {
        {&s_fullscreenMesh, "fullscreen", kFullscreenVertices, 3, kFullscreenIndices, 3, {-1, -1, 0}, {3, 3, 0}},
        {&s_defaultLineMesh, "default line", kLineVertices, 2, kLineIndices, 2, {-1, 0, 0}, {1, 0, 0}},
        {&s_defaultQuadMesh, "default quad", kQuadVertices, 4, kQuadIndices, 6, {-1, -1, 0}, {1, 1, 0}},
        {&s_defaultCubeMesh, "default cube", kCubeVertices, 8, kCubeIndices, 36, {-1, -1, -1}, {1, 1, 1}},
    };
    for (const BuiltInMesh& builtIn : builtIns)
        if (const ErrorCode code = CreateBuiltInMesh(builtIn))
            return code;
    return ERROR_CODE_NONE;
}

// Every step runs even when an earlier one failed: stopping at the first failure would leave
// the GPU objects and tables of the later steps behind. Each failure is reported; the first
// code is returned.
ErrorCode Scene::DestroyDefaultMeshes()
{
    ErrorCode result = ERROR_CODE_NONE;
    // Keeps the first error and drops later ones, which have been reported by then through
    // FW_CALL_FAILED.
    auto keep = [&result](ErrorCode code) {
        if (result == ERROR_CODE_NONE)
            result = code;
    };

    VertexDataStore* store = VertexDataStore::s_instance;
    for (Mesh* mesh : kBuiltInMeshes)
    {
        // An index count of zero marks a mesh that was never uploaded and owns no blocks. The
        // record is reset in either case, so no stale offsets survive the shut-down.
        if (mesh->m_indexCount != 0 && store != nullptr)
        {
            store->freeVertices(mesh->m_baseVertex);
            store->freeIndices(mesh->m_firstIndex);
        }
        *mesh = Mesh();
    }
    // Each record releases what it holds before the table is cleared.
    for (DynamicMesh& record : g_dynamicMeshes)
        record.release();
    g_dynamicMeshes.clear();
    g_generatedMeshes.clear();
    Internal::DestroyTextureCache();

    if (const ErrorCode code = Internal::g_defaultSamplerState.destroy())
        keep(FW_CALL_FAILED(code, "Internal::g_defaultSamplerState.destroy()"));
    if (const ErrorCode code = Internal::MaterialDataStore::Destroy())
        keep(FW_CALL_FAILED(code, "Internal::MaterialDataStore::Destroy()"));
    if (const ErrorCode code = Internal::g_vertexUploader.terminate())
        keep(FW_CALL_FAILED(code, "Internal::g_vertexUploader.terminate()"));
    if (const ErrorCode code = s_proceduralMeshBuffer.destroy())
        keep(FW_CALL_FAILED(code, "s_proceduralMeshBuffer.destroy()"));
    // Returns no code, so nothing from this step can reach the result.
    Internal::DestroyShaderRegistries();
    // The per-id side tables live as long as the process; what they hold goes now, while the
    // GL context still exists.
    for (UInt32 id = 0; id < SceneConfig::MAX_LUT_COUNT_COMBINED; ++id)
        Internal::DestroyLutTexture(id);
    for (UInt32 id = 0; id < SceneConfig::MAX_EMITTER_COUNT_COMBINED; ++id)
        Internal::DestroyParticleBuffers(id);
    Internal::ReleaseAllSoundData();
    return result;
}

// ---------------------------------------------------------------------------------------
// Shapes

ObjectRef<Mesh> Scene::createCubeMesh()
{
    // The corners come straight from the tables above, and the second coordinate set repeats the
    // first.
    return CreateShapeMesh(
        *this, "cube", 24, 36,
        [](auto& vertices, glm::vec3& boundsMin, glm::vec3& boundsMax) {
            for (UInt32 i = 0; i < 24; ++i)
                vertices.push(MakeVertex(kShapeCubePositions[i], kShapeCubeNormals[i / 4], kShapeCubeUVs[i], kShapeCubeUVs[i]));
            boundsMin = glm::vec3(-1.0f);
            boundsMax = glm::vec3(1.0f);
        },
        [](auto& indices) {
            for (UInt32 index : kShapeCubeIndices)
                indices.push(index);
        });
}

// Makes a flat grid in the plane y = 0, from -1 to 1 in x and z, facing +y. Vertices are written
// row by row, s + 1 to a row, and the index writer depends on that order.
ObjectRef<Mesh> Scene::createPlaneMesh(UInt32 subdivisions)
{
    // Zero subdivisions are treated as one, which gives a single quad and keeps the division below
    // valid.
    const UInt32 s = subdivisions < 1 ? 1 : subdivisions;
    // (s + 1)^2 vertices must fit 32 bits, and so must 6 s^2 indices.
    if (UInt64(s) * s * 6 > 0xFFFFFFFFull)
    {
        FW_WARN("Failed to allocate vertex block for plane mesh (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return {};
    }
    const float step = 1.0f / float(s);
    return CreateShapeMesh(
        *this, "plane", (s + 1) * (s + 1), 6 * s * s,
        [s, step](auto& vertices, glm::vec3& boundsMin, glm::vec3& boundsMax) {
            for (UInt32 j = 0; j <= s; ++j)
                for (UInt32 i = 0; i <= s; ++i)
                {
                    // With s = 2 the step is 0.5, so i = 1 gives u = 0.5 and x = 0, the middle of
                    // the plane.
                    const glm::vec2 uv{float(i) * step, float(j) * step};
                    vertices.push(MakeVertex({2.0f * uv.x - 1.0f, 0.0f, 2.0f * uv.y - 1.0f}, {0, 1, 0}, uv, uv));
                }
            boundsMin = {-1.0f, 0.0f, -1.0f};
            boundsMax = {1.0f, 0.0f, 1.0f};
        },
        [s](auto& indices) {
            for (UInt32 r = 0; r < s; ++r)
                for (UInt32 k = 0; k < s; ++k)
                {
                    // a is the cell's corner in row r and b the one below it in row r + 1. With s
                    // = 2, r = 1 and k = 0 they are 3 and 6, giving the triangles 4, 3, 6 and 6,
                    // 7, 4, both wound to face +y.
                    const UInt32 a = (s + 1) * r + k, b = a + s + 1;
                    for (UInt32 index : {a + 1, a, b, b, b + 1, a + 1})
                        indices.push(index);
                }
        });
}

// Makes a unit sphere as a grid of R rings from the bottom pole to the top, each with S vertices.
// Both counts are numbers of vertices, so there are R - 1 bands of S - 1 quads.
ObjectRef<Mesh> Scene::createSphereMesh(UInt32 rings, UInt32 segments)
{
    // Three rings are the least that give two poles and an equator. Four segments leave three
    // distinct directions, since the last column falls on the first.
    const UInt32 R = rings < 3 ? 3 : rings, S = segments < 4 ? 4 : segments;
    if (UInt64(R - 1) * (S - 1) * 6 > 0xFFFFFFFFull || UInt64(R) * S > 0xFFFFFFFFull)
    {
        FW_WARN("Failed to allocate vertex block for sphere mesh (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return {};
    }
    constexpr float kPi = 3.1415927f, kHalfPi = 1.5707964f, kTwoPi = 6.2831855f;
    // Dividing by the count minus one puts the last ring on the pole and the last column at a full
    // turn. The minimums above keep both divisors above zero.
    const float ringStep = 1.0f / float(R - 1), segmentStep = 1.0f / float(S - 1);
    return CreateShapeMesh(
        *this, "sphere", R * S, 6 * (R - 1) * (S - 1),
        [=](auto& vertices, glm::vec3& boundsMin, glm::vec3& boundsMax) {
            for (UInt32 i = 0; i < R; ++i)
            {
                const float theta = float(i) * kPi * ringStep;
                // For R = 3 theta is 0, pi / 2 and pi, so y runs -1, 0, 1 while the ring's radius
                // r runs 0, 1, 0.
                const float y = std::sin(theta - kHalfPi), r = std::sin(theta);
                for (UInt32 k = 0; k < S; ++k)
                {
                    // The last column repeats the first one's positions but has u = 1 instead of
                    // 0. Without the duplicate, the closing quads would run the texture backwards
                    // across its whole width.
                    const float phi = float(k) * kTwoPi * segmentStep;
                    const glm::vec3 position{std::cos(phi) * r, y, std::sin(phi) * r};
                    const glm::vec2 uv{float(k) * segmentStep, float(i) * ringStep};
                    // On a unit sphere around the origin the position is also the outward normal.
                    vertices.push(MakeVertex(position, position, uv, uv));
                    // The bounds enclose the actual vertices, not the ideal sphere: with 3 rings
                    // and 4 segments the smallest x is about -0.5, not -1. The first vertex seeds
                    // them, so the zero placeholders do not take part.
                    boundsMin = i == 0 && k == 0 ? position : glm::min(boundsMin, position);
                    boundsMax = i == 0 && k == 0 ? position : glm::max(boundsMax, position);
                }
            }
        },
        [R, S](auto& indices) {
            for (UInt32 i = 0; i + 1 < R; ++i)
                for (UInt32 c = 0; c + 1 < S; ++c)
                {
                    // b is the right-hand vertex of the quad on ring i, and adding S moves up one
                    // ring. With S = 4, i = 1 and c = 0, b is 5 and the triangles are 5, 4, 8 and
                    // 5, 8, 9, counter-clockwise from outside. In the first and last band one
                    // triangle of each quad collapses at the pole; they are kept so that the index
                    // count stays 6 (R - 1)(S - 1).
                    const UInt32 b = i * S + c + 1;
                    for (UInt32 index : {b, b - 1, b + S - 1, b, b + S - 1, b + S})
                        indices.push(index);
                }
        });
}
} // namespace Framework
