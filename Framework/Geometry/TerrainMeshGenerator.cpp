#include "Framework/Geometry/TerrainMeshGenerator.h"

#include "Framework/Geometry/Internal/GeometryProgram.h"
#include "Framework/Geometry/Internal/MeshStreams.h"
#include "Framework/MatrixComponents.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/StringFormat.h"

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Framework::Geometry
{
namespace
{
using namespace Rendering;
using Procedurals::Internal::Binding;
using Rendering::Internal::ToResourceAccess;

struct GenerateTerrainProgram : Internal::GeometryProgram<GenerateTerrainProgram>
{
    static constexpr const char* kProgramName = "GenerateTerrain";
    ShaderParameterIndex PatchLodBuffer{this, "PatchLodBuffer"};
    ShaderParameterIndex PatchFlagsBuffer{this, "PatchFlagsBuffer"};
    ShaderParameterIndex PatchMinBoundsBuffer{this, "PatchMinBoundsBuffer"};
    ShaderParameterIndex PatchMaxBoundsBuffer{this, "PatchMaxBoundsBuffer"};
    ShaderParameterIndex TerrainConstantBuffer{this, "TerrainConstantBuffer"};
    ShaderParameterIndex ProceduralMeshBuffer{this, "ProceduralMeshBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ProceduralMeshIndex{this, "ProceduralMeshIndex"};
    ShaderParameterIndex TerrainShader{this, "TerrainShader"};
    ShaderParameterIndex FirstIndex{this, "FirstIndex"};
    ShaderParameterIndex BaseVertex{this, "BaseVertex"};
    ShaderParameterIndex PatchCount{this, "PatchCount"};
    ShaderParameterIndex PatchSize{this, "PatchSize"};
    ShaderParameterIndex MinBounds{this, "MinBounds"};
    ShaderParameterIndex MaxBounds{this, "MaxBounds"};
};
GenerateTerrainProgram s_generateTerrainProgram;
FW_DECLARE_KERNEL(GeneratePatchIndices, 64, 1, 1)
FW_DECLARE_KERNEL(GeneratePatchVertices, 64, 1, 1)
FW_DECLARE_KERNEL(GenerateTerrainIndices, 1, 1, 1)

// "USE_DETAILED_NORMALS": on while the patches of a terrain that keeps its height function for
// the shading pass are written; their vertices then take the up normal, which that pass bends
// by the height's slope at every pixel.
ContextSwitch g_useDetailedNormalsSwitch("USE_DETAILED_NORMALS");

constexpr const char kDefaultTerrainSource[] = "float main(in vec2 uv)\r\n{\r\n    return 0.0f;\r\n}\r\n";
// Heights of 0 everywhere, for a terrain without a height function.
Shader s_defaultTerrainShader;

constexpr const char kHeightSnippet[] = "float GetHeightScale()\r\n{\r\n    return Scale;\r\n}\r\n\r\n"
                                        "void main(inout vec3 uvw, inout vec4 color)\r\n{\r\n"
                                        "    color = Sample(floatBitsToUint(Image), uvw.xy);\r\n}\r\n";
// In place of a texture sample the merger could not make: the height function still compiles.
constexpr const char kHeightStub[] = "float GetHeightScale()\r\n{\r\n    return 0.0f;\r\n}\r\n\r\n"
                                     "void _tgen_%u(inout vec3 uvw, inout vec4 color)\r\n{\r\n}\r\n";

// Whether child `c` lies across one side of `leaf` and spans the leaf's whole extent along it.
// Edge values are midpoints made once and copied into every node that shares them, so exact
// comparison finds the shared edges.
bool SpansSide(const TerrainPatchNode& leaf, const TerrainPatchNode& c)
{
    const bool touchesX = leaf.m_minX == c.m_maxX || leaf.m_maxX == c.m_minX;
    const bool touchesZ = leaf.m_minZ == c.m_maxZ || leaf.m_maxZ == c.m_minZ;
    if (!touchesX)
        return touchesZ && c.m_minX <= leaf.m_minX && leaf.m_maxX <= c.m_maxX;
    return c.m_minZ <= leaf.m_minZ && leaf.m_maxZ <= c.m_maxZ;
}

// The level of the finest node across one side of `leaf` that still spans the whole side: from
// the neighbour given, down through the children that do. The leaf's own level on the border.
Int32 NeighbourLevel(const TerrainPatchNode& leaf, const TerrainPatchNode* neighbour)
{
    if (neighbour == nullptr)
        return leaf.m_level;
    const TerrainPatchNode* node = neighbour;
    while (node->m_children[0] != nullptr)
    {
        const TerrainPatchNode* next = nullptr;
        for (const TerrainPatchNode* child : node->m_children)
            if (SpansSide(leaf, *child))
            {
                next = child;
                break;
            }
        if (next == nullptr)
            break;
        node = next;
    }
    return node->m_level;
}

// One frame's quadtree: refined pass after pass until a pass splits nothing. A pass first finds
// the leaves that should split and then splits them, nearest the camera first, so that when the
// patch budget cannot take them all it goes where the detail shows.
struct Refinement
{
    struct Candidate
    {
        TerrainPatchNode* m_node;
        double m_distance;
    };

    UInt32 m_maxLodCount;
    float m_lodThreshold;
    glm::dvec3 m_eye;
    double m_yMin;
    double m_yMax;
    UInt32 m_leafCount = 1;
    Vector<Candidate> m_candidates;
    bool m_budgetStopped = false; // a leaf that should have split did not fit the budget

    // Distance from the eye to the node's level-of-detail box.
    double distanceTo(const TerrainPatchNode& node) const
    {
        const auto outside = [](double value, double low, double high) {
            return value < low ? low - value : (value > high ? value - high : 0.0);
        };
        const double dx = outside(m_eye.x, node.m_minX, node.m_maxX);
        const double dy = outside(m_eye.y, m_yMin, m_yMax);
        const double dz = outside(m_eye.z, node.m_minZ, node.m_maxZ);
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    bool split(TerrainPatchNode& leaf)
    {
        const float cx = (leaf.m_minX + leaf.m_maxX) * 0.5f;
        const float cz = (leaf.m_minZ + leaf.m_maxZ) * 0.5f;
        const float bounds[4][4] = {{leaf.m_minX, leaf.m_minZ, cx, cz},
                                    {cx, leaf.m_minZ, leaf.m_maxX, cz},
                                    {leaf.m_minX, cz, cx, leaf.m_maxZ},
                                    {cx, cz, leaf.m_maxX, leaf.m_maxZ}};
        TerrainPatchNode* children[4];
        for (UInt32 i = 0; i < 4; ++i)
        {
            children[i] = static_cast<TerrainPatchNode*>(BlockPool<TerrainPatchNode>::Allocate());
            if (children[i] == nullptr)
            {
                for (UInt32 k = 0; k < i; ++k)
                    BlockPool<TerrainPatchNode>::Release(children[k]);
                return false;
            }
            *children[i] = {leaf.m_level + 1, 0, true, bounds[i][0], bounds[i][1], bounds[i][2], bounds[i][3],
                            {nullptr, nullptr, nullptr, nullptr}};
        }
        std::copy(children, children + 4, leaf.m_children);
        m_leafCount += 3;
        return true;
    }

    // One pass: the leaves' flags, then the splits. Returns whether a node split.
    bool refinePass(TerrainPatchNode& root)
    {
        m_candidates.clear();
        visit(root, nullptr, nullptr, nullptr, nullptr);
        if (m_leafCount + 3 * UInt64(m_candidates.size()) > TerrainMeshGenerator::kMaxPatchCount)
            std::stable_sort(m_candidates.begin(), m_candidates.end(),
                             [](const Candidate& a, const Candidate& b) { return a.m_distance < b.m_distance; });
        bool splitAny = false;
        for (const Candidate& candidate : m_candidates)
        {
            // The budget counts leaves: a split turns one into four.
            if (m_leafCount + 3 > TerrainMeshGenerator::kMaxPatchCount)
            {
                m_budgetStopped = true;
                break;
            }
            splitAny = split(*candidate.m_node) || splitAny;
        }
        return splitAny;
    }

    // Sets the leaves' flags and lists those that should split. South is across -Z, west -X,
    // east +X, north +Z.
    void visit(TerrainPatchNode& node, const TerrainPatchNode* south, const TerrainPatchNode* west,
               const TerrainPatchNode* east, const TerrainPatchNode* north)
    {
        if (node.m_children[0] != nullptr)
        {
            node.m_flags = 0;
            TerrainPatchNode* const* c = node.m_children;
            visit(*c[0], south, west, c[1], c[2]);
            visit(*c[1], south, c[0], east, c[3]);
            visit(*c[2], c[0], west, c[3], north);
            visit(*c[3], c[1], c[2], east, north);
            return;
        }

        const Int32 level = node.m_level;
        const UInt32 differences[4] = {UInt32(level - NeighbourLevel(node, south)), UInt32(level - NeighbourLevel(node, west)),
                                       UInt32(level - NeighbourLevel(node, east)), UInt32(level - NeighbourLevel(node, north))};
        node.m_flags = differences[0] << 24 | differences[1] << 16 | differences[2] << 8 | differences[3];
        if (!node.m_splittable)
            return;
        if (UInt32(level) >= m_maxLodCount)
        {
            node.m_splittable = false;
            return;
        }
        // Kept splittable: once the coarse neighbour splits, a later pass may split this one.
        for (UInt32 difference : differences)
            if (difference >= TerrainMeshGenerator::kMaxLevelDifference)
                return;

        const double distance = distanceTo(node);
        const float d = static_cast<float>(distance);
        const float halfSize = std::max((node.m_maxX - node.m_minX) * 0.5f, (node.m_maxZ - node.m_minZ) * 0.5f);
        const float metric = halfSize / std::max(d, 0.001f) * 100.0f * 0.03125f;
        // A metric equal to the threshold splits (and a threshold that is not a number always).
        // A candidate the budget turns away is not asked again: the budget only fills up.
        node.m_splittable = false;
        if (m_lodThreshold > metric)
            return;
        m_candidates.pushBack({&node, distance});
    }
};

void CollectLeaves(const TerrainPatchNode& node, Vector<TerrainPatch>& patches)
{
    if (node.m_children[0] == nullptr)
    {
        patches.pushBack({UInt32(node.m_level), node.m_flags, node.m_minX, node.m_minZ, node.m_maxX, node.m_maxZ});
        return;
    }
    for (const TerrainPatchNode* child : node.m_children)
        CollectLeaves(*child, patches);
}

// Gives every node below `node` back to the pool, children before their parent.
void FreeChildren(TerrainPatchNode& node)
{
    if (node.m_children[0] == nullptr)
        return;
    for (TerrainPatchNode*& child : node.m_children)
    {
        FreeChildren(*child);
        BlockPool<TerrainPatchNode>::Release(child);
        child = nullptr;
    }
}

// A per-frame range of `count` records holding `values`; empty (reported by the ring) when the
// ring cannot grow.
template <typename Stride, typename T>
BufferRange Upload(const T* values, UInt32 count)
{
    const BufferRange range = RenderInterface::AllocateConstantBuffer<Stride>(count);
    if (void* destination = range.getMappedData())
        std::memcpy(destination, values, sizeof(Stride) * count);
    return range;
}
} // namespace

TerrainMeshGenerator::TerrainMeshGenerator(const ObjectRef<Mesh>& mesh, GeometrySystem* system)
    : MeshGeneratorBase(mesh, system, &GetTypeRecord<TerrainMeshGenerator>())
{
    m_shader.create(kHeightSnippet);
    if (!m_bindings.grow(2))
        return;
    Internal::NameBinding(m_bindings.m_data[0], "Image", Procedurals::Internal::BINDING_NUMBER);
    Internal::NameBinding(m_bindings.m_data[1], "Scale", Procedurals::Internal::BINDING_NUMBER);
}

bool TerrainMeshGenerator::BuildPatches(UInt32 maxLodCount, float lodThreshold, const glm::dvec3& eye, float yMin,
                                        float yMax, Vector<TerrainPatch>& patches)
{
    TerrainPatchNode root{0, 0, true, kMinBound, kMinBound, kMaxBound, kMaxBound, {nullptr, nullptr, nullptr, nullptr}};
    Refinement refinement{std::min(maxLodCount, kMaxLodLimit), lodThreshold, eye, yMin, yMax};
    while (refinement.refinePass(root))
    {
    }
    patches.clear();
    CollectLeaves(root, patches);
    FreeChildren(root);
    return refinement.m_budgetStopped;
}

ErrorCode TerrainMeshGenerator::generate(Scene&)
{
    m_triangleCount = 0;
    Mesh* mesh = m_object.get();
    if (mesh == nullptr)
        return ERROR_CODE_NONE;

    // The terrain's frame without its vertical scale: the level of detail follows the camera in
    // the plane the patches lie in, over heights scaled as drawn.
    glm::vec3 translation, rotation, scale;
    DecomposeMatrixToComponents(mesh->m_matrix, translation, rotation, scale);
    glm::mat4 frame;
    RecomposeMatrixFromComponents(translation, rotation, glm::vec3(scale.x, 1.0f, scale.z), frame);

    mesh->m_boundsMin = glm::vec3(kMinBound, std::min(m_heightScale, 0.0f), kMinBound);
    mesh->m_boundsMax = glm::vec3(kMaxBound, std::max(m_heightScale, 0.0f), kMaxBound);
    mesh->m_indexCount = 1;

    const float yMin = scale.y * std::min(m_heightScale, 0.0f);
    const float yMax = scale.y * std::max(m_heightScale, 0.0f);
    const glm::dvec4 eye = glm::inverse(glm::dmat4(frame)) * glm::dvec4(glm::dvec3(s_currentCamera.m_eye), 1.0);
    if (BuildPatches(m_maxLodCount, m_lodThreshold, glm::dvec3(eye), yMin, yMax, m_patches) && !m_reportedBudget)
    {
        m_reportedBudget = true;
        FW_WARN("A terrain asks for more than %u patches; the ones farthest from the camera stay coarser (0x%x: %s)",
                kMaxPatchCount, ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    }

    // Sizes in 64 bits: the budget keeps them far below 32, whatever the limits become.
    const UInt64 patchCount = std::max(m_patches.size(), 1u);
    const UInt64 indexCount = patchCount * kPatchIndexCount;
    const UInt64 vertexCount = patchCount * kPatchVertexCount;
    const DynamicMeshRange stream = indexCount <= 0xFFFFFFFFu
                                        ? Scene::AllocateDynamicMesh(mesh->m_id, UInt32(indexCount), UInt32(vertexCount))
                                        : DynamicMeshRange{};
    if (stream.m_indexCount == 0)
    {
        FW_WARN("Failed to allocate dynamic mesh for terrain of %llu triangles (0x%x: %s)",
                static_cast<unsigned long long>(indexCount / 3), ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return ERROR_CODE_NONE;
    }
    m_triangleCount = UInt32(indexCount / 3);

    FW_TRY(compileHeightFunction(*mesh));
    if (s_defaultTerrainShader.isEmpty())
        if (const ErrorCode code = s_defaultTerrainShader.create(kDefaultTerrainSource); code != 0)
            return FW_CALL_FAILED(code, "s_defaultTerrainShader.create(\"float main(in vec2 uv)\\r\\n{\\r\\n    "
                                        "return 0.0f;\\r\\n}\\r\\n\")");
    FW_TRY(dispatch(*mesh, stream));
    // Without detailed normals the height function served the vertices only.
    if (!m_useDetailedNormals)
        Scene::DetachTerrainShader(mesh->m_id);
    return ERROR_CODE_NONE;
}

ErrorCode TerrainMeshGenerator::compileHeightFunction(const Mesh& mesh)
{
    const Texture* texture = m_texture.get();
    const bool textured = texture != nullptr && texture->m_cacheIndex != Texture::NO_CACHE_INDEX;
    UInt32 generatorCount = 0;
    for (const Procedurals::Internal::GeneratorSlot& slot : m_generators)
        generatorCount += slot.isLive() ? 1 : 0;
    if (!textured && generatorCount == 0)
    {
        Scene::DetachTerrainShader(mesh.m_id);
        return ERROR_CODE_NONE;
    }
    // Made or emptied every frame: the snippet is rebuilt from this frame's generators.
    if (!Scene::AttachTerrainShader(mesh.m_id))
    {
        FW_WARN("Failed to attach terrain shader for mesh %u; it is drawn flat (0x%x: %s)", mesh.m_id,
                ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return ERROR_CODE_NONE;
    }

    m_shaderSource.clear();
    if (m_bindings.m_count >= 2)
    {
        m_bindings.m_data[0].m_value.m_number = std::bit_cast<float>(textured ? texture->m_cacheIndex : 0xFFFFFFFFu);
        m_bindings.m_data[1].m_value.m_number = m_heightScale;
    }
    Internal::SnippetList snippets;
    if (!snippets.reserve(generatorCount + 1))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the merge lists of %u generators", generatorCount);
    snippets.addGenerators(m_generators);
    snippets.add(m_slot.m_shader, m_slot.m_bindings, kHeightStub);
    const UInt32 constantCount = snippets.countConstants();
    if (!Scene::ResizeTerrainShaderConstants(mesh.m_id, constantCount))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to size the terrain constants of mesh %u (%u constants)",
                       mesh.m_id, constantCount);
    snippets.merge("terrainConstantBuffer", Scene::GetTerrainShaderConstants(mesh.m_id));

    for (UInt32 i = 0; i <= generatorCount; ++i)
        snippets.appendFunction(m_shaderSource, i);
    m_shaderSource.append("float main(in vec2 uv)\r\n{\r\n    vec3 uvw = vec3(uv, 0.5f);\r\n"
                          "    float scale = GetHeightScale();\r\n    vec4 color = vec4(vec3(0.0f), 1.0f);\r\n");
    // Without a texture the sample would give the opaque black the colour starts as: it is left
    // out, as the software rasterizer reads all twenty texture arrays for every sample.
    if (textured)
        Internal::AppendCalls(m_shaderSource, generatorCount, 1, "uvw, color");
    Internal::AppendCalls(m_shaderSource, 0, generatorCount, "uvw, color");
    m_shaderSource.append("    return scale * dot(color.xyz, vec3(1.0f / 3.0f));\r\n}\r\n");
    Shader* shader = Scene::GetTerrainShader(mesh.m_id);
    if (shader == nullptr)
        return ERROR_CODE_NONE;
    if (const ErrorCode code = shader->create(m_shaderSource.c_str()); code != 0)
        return FW_CALL_FAILED(code, "Scene::GetTerrainShader(mesh.m_id)->create(m_shaderSource.c_str())");
    std::string codeNames;
    Procedurals::Internal::AppendCodeGeneratorNames(codeNames, m_generators);
    if (!heightFunctionCompiles(*shader, codeNames))
        Scene::DetachTerrainShader(mesh.m_id); // drawn flat
    else if (MaterialShaderEntry* entry = Framework::Internal::g_terrainShaders.own(mesh.m_id))
    {
        // Named where a draw takes the text beside the material's and the two clash (the shading
        // pass, with detailed normals).
        entry->m_userCode.clear();
        if (!codeNames.empty())
            AppendFormat(entry->m_userCode, "terrain `%s' with %s", m_nodeName.c_str(), codeNames.c_str());
    }
    return ERROR_CODE_NONE;
}

bool TerrainMeshGenerator::heightFunctionCompiles(const Shader& shader, const std::string& codeNames)
{
    if (codeNames.empty())
        return true;
    GenerateTerrainProgram& program = s_generateTerrainProgram;
    program.setShader(program.TerrainShader, &shader);
    LeftOutReport report{"Terrain", m_nodeName.c_str(), "is drawn flat", codeNames.c_str(), program.m_name};
    bool compiles = m_snippetCheck.passes(shader.m_identifier, program, GetKernelGeneratePatchIndices(), true, report);
    program.resetParameter(program.TerrainShader);
    // With detailed normals the shading pass reads the heights too. A text refused there alone
    // is kept from that pass only: with the switch off it draws its heights.
    report.m_program = "Default";
    if (compiles && m_useDetailedNormals)
        compiles = m_snippetCheck.passes(
            SnippetCheck::Key(shader.m_identifier, report.m_program),
            [&shader](std::string& log) { return RenderPass::CheckTerrainShader(shader, log); }, report);
    return compiles;
}

ErrorCode TerrainMeshGenerator::dispatch(const Mesh& mesh, const DynamicMeshRange& stream)
{
    VertexDataStore* store = VertexDataStore::s_instance;
    if (store == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created");
    const UInt32 patchCount = std::max(m_patches.size(), 1u);
    const Rendering::Internal::ScopedRenderState renderState;

    // Four parallel arrays of the patches: level, flags, low corner, high corner.
    Vector<UInt32> words;
    Vector<glm::vec2> corners;
    words.resize(2 * patchCount);
    corners.resize(2 * patchCount);
    for (UInt32 i = 0; i < m_patches.size(); ++i)
    {
        const TerrainPatch& patch = m_patches[i];
        words[i] = patch.m_level;
        words[patchCount + i] = patch.m_flags;
        corners[i] = {patch.m_minX, patch.m_minZ};
        corners[patchCount + i] = {patch.m_maxX, patch.m_maxZ};
    }
    const BufferRange levels = Upload<Stride4>(words.data(), patchCount);
    const BufferRange flags = Upload<Stride4>(words.data() + patchCount, patchCount);
    const BufferRange lows = Upload<Stride8>(corners.data(), patchCount);
    const BufferRange highs = Upload<Stride8>(corners.data() + patchCount, patchCount);

    // One record at least, so the program's constant block is always bound to something.
    const MaterialShaderEntry* entry = Framework::Internal::g_terrainShaders.own(mesh.m_id);
    const bool hasHeightFunction = entry != nullptr && !entry->m_shader.isEmpty();
    const UInt32 constantCount = hasHeightFunction ? entry->m_constants.size() : 0;
    const BufferRange constants = RenderInterface::AllocateConstantBuffer<Stride16>(std::max(constantCount, 1u));
    if (void* destination = constants.getMappedData(); destination != nullptr && constantCount != 0)
        std::memcpy(destination, entry->m_constants.data(), sizeof(glm::vec4) * constantCount);
    // The rings reported what they could not give.
    if (levels.getMappedData() == nullptr || flags.getMappedData() == nullptr || lows.getMappedData() == nullptr ||
        highs.getMappedData() == nullptr || constants.getMappedData() == nullptr)
        return ERROR_CODE_OUT_OF_MEMORY;

    GenerateTerrainProgram& program = s_generateTerrainProgram;
    const Rendering::ScopedParameterReset reset(program);
    RenderInterface::s_program = &program;
    program.setResource(program.PatchLodBuffer, ToResourceAccess(levels));
    program.setResource(program.PatchFlagsBuffer, ToResourceAccess(flags));
    program.setResource(program.PatchMinBoundsBuffer, ToResourceAccess(lows));
    program.setResource(program.PatchMaxBoundsBuffer, ToResourceAccess(highs));
    program.setResource(program.TerrainConstantBuffer, ToResourceAccess(constants));
    program.setShader(program.TerrainShader, hasHeightFunction ? &entry->m_shader : &s_defaultTerrainShader);
    program.setBuffer(program.IndexBuffer, *store->m_indexBuffer);
    program.setBuffer(program.VertexBuffer, *store->m_vertexBuffer);
    program.set(program.FirstIndex, stream.m_indexStart);
    program.set(program.BaseVertex, stream.m_vertexStart);
    program.set(program.PatchCount, patchCount);
    program.set(program.PatchSize, kPatchSize);
    program.set(program.MinBounds, glm::vec2(kMinBound));
    program.set(program.MaxBounds, glm::vec2(kMaxBound));

    const UInt32 indexCount = patchCount * kPatchIndexCount;
    const UInt32 vertexCount = patchCount * kPatchVertexCount;
    Kernel* indices = GetKernelGeneratePatchIndices();
    if (const ErrorCode code = Rendering::Internal::DispatchKernel(indices, indices->calculateNumGroupsX(indexCount / 6),
                                                                   "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
        code != 0)
        return code;
    Kernel* vertices = GetKernelGeneratePatchVertices();
    const ScopedContextSwitch detailedNormals(g_useDetailedNormalsSwitch, hasHeightFunction && m_useDetailedNormals);
    if (const ErrorCode code = Rendering::Internal::DispatchKernel(vertices, vertices->calculateNumGroupsX(vertexCount),
                                                                   "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
        code != 0)
        return code;

    const UInt32 proceduralMeshIndex = Scene::GetProceduralMeshIndex(mesh.m_id);
    if (proceduralMeshIndex == Internal::kNoIndex)
        return ERROR_CODE_NONE;
    program.setBuffer(program.ProceduralMeshBuffer, Scene::s_proceduralMeshBuffer);
    program.set(program.ProceduralMeshIndex, proceduralMeshIndex);
    return Rendering::Internal::DispatchKernel(GetKernelGenerateTerrainIndices(), 1,
                                               "Rendering::RenderInterface::Dispatch(1, 1, 1)");
}
} // namespace Framework::Geometry
