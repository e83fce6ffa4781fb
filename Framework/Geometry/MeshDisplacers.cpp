/*
 * Moves a mesh's vertices on the GPU by a scalar field, and builds the shader function that fades
 * a mesh per pixel; both come from merging generator snippets into one text. The noise path
 * rebuilds its text on each call, takes a dynamic mesh range, copies the indices into it and then
 * dispatches the kernel that writes the vertices. The dissolve path writes just a parameter block
 * per displacer, and compileDissolveShader joins the dissolve displacers of one mesh into a single
 * function. The index copy and the vertex pass share one program object, so the order in which its
 * parameters are set matters.
 */
#include "Framework/Geometry/MeshDisplacers.h"

#include "Framework/Geometry/Internal/GeometryProgram.h"

#include "Framework/Application.h"
#include "Framework/Lighting/Internal/RSMRenderer.h"
#include "Framework/MatrixComponents.h"
#include "Framework/Procedurals/Internal/ShaderMerger.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/StringFormat.h"

#include <glm/mat4x4.hpp>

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
using Procedurals::Internal::Bindings;
using Rendering::Internal::ToResourceAccess;

// Holds the parameters of both kernels below. A value set for one kernel is still there when the
// other runs, so each pass has to set whatever it reads that the other pass may have changed.
struct DisplaceMeshProgram : Internal::GeometryProgram<DisplaceMeshProgram>
{
    static constexpr const char* kProgramName = "DisplaceMesh";
    // Read and write, because the source and destination indices are two ranges of this same
    // buffer.
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer"};
    ShaderParameterIndex ProceduralMeshBuffer{this, "ProceduralMeshBuffer"};
    ShaderParameterIndex DisplacementShader{this, "DisplacementShader"};
    // A pair: the first index of the source range in x and of the destination range in y.
    ShaderParameterIndex FirstIndex{this, "FirstIndex"};
    // A pair like FirstIndex, for the vertex ranges.
    ShaderParameterIndex BaseVertex{this, "BaseVertex"};
    ShaderParameterIndex IndexCount{this, "IndexCount"};
    ShaderParameterIndex VertexCount{this, "VertexCount"};
    // Read in two ways: NoiseDisplace takes x as the displacement scale, while CopyIndices takes
    // the bits of x as the destination's procedural mesh index.
    ShaderParameterIndex Params{this, "Params"};
};
DisplaceMeshProgram s_displaceMeshProgram;
FW_DECLARE_KERNEL(CopyIndices, 128, 1, 1)
FW_DECLARE_KERNEL(NoiseDisplace, 128, 1, 1)

constexpr const char kDefaultDisplacementSource[] = "float main(in vec3 uvw) { return 0.0f; }\r\n";
// A mesh's dissolve with every displacer left out.
constexpr const char kUndissolved[] = "void main(in Surface surface, inout float opacity)\r\n{\r\n}\r\n";
// Satisfies the program's snippet parameter while indices are copied.
Shader g_defaultDisplacementShader;

// The program's Params as it stands, kept across the index copy.
struct ParamsValue
{
    // The size of this array is the number of bytes copied out of the program's parameter storage,
    // so it has to stay one four-component vector.
    float m_values[4];
};

// Fills a vector binding in place. Some callers pass integers as bit patterns in a float, so the
// components must be stored as they come, without arithmetic on them.
void SetVector(Binding& binding, float x, float y, float z, float w)
{
    binding.m_value.m_vector[0] = x;
    binding.m_value.m_vector[1] = y;
    binding.m_value.m_vector[2] = z;
    binding.m_value.m_vector[3] = w;
}

// The text of the noise displacer's function: its merged generators, then main running them in
// order on an opaque black colour and returning the mean of red, green and blue.
void WriteDisplacementText(std::string& text, const Internal::SnippetList& snippets)
{
    text.clear();
    // The functions go in ahead of main, because the shading language needs a function declared
    // before its call.
    for (UInt32 i = 0; i < snippets.size(); ++i)
        snippets.appendFunction(text, i);
    text.append("float main(in vec3 uvw)\r\n{\r\n    vec4 color = vec4(vec3(0.0f), 1.0f);\r\n");
    // Each generator receives the colour the one before it left. If the last leaves (0.3, 0.6,
    // 0.9), main returns 0.6; with no generators the colour stays black and the displacement is 0.
    Internal::AppendCalls(text, 0, snippets.size(), "uvw, color");
    text.append("    return dot(color.xyz, vec3(1.0f / 3.0f));\r\n}\r\n");
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Noise displacer

NoiseMeshDisplacer::NoiseMeshDisplacer(const ObjectRef<Mesh>& mesh, GeometrySystem* system)
    : MeshDisplacerBase(mesh, system, &GetTypeRecord<NoiseMeshDisplacer>())
{
}

// Builds the snippet and its constants first, then does the GPU work. A missing mesh or vertex
// store, generator code that does not compile, and a lack of dynamic storage all end in
// ERROR_CODE_NONE with the vertices left where they were; the other failures are returned as
// errors.
ErrorCode NoiseMeshDisplacer::displace(Scene&)
{
    Internal::SnippetList snippets;
    // Slots that are not live take no place in the lists, so the reservation counts the live ones
    // alone.
    UInt32 liveCount = 0;
    for (const Procedurals::Internal::GeneratorSlot& slot : m_generators)
        liveCount += slot.isLive() ? 1 : 0;
    if (!snippets.reserve(liveCount))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the merge lists of %u generators", liveCount);
    snippets.addGenerators(m_generators);

    const UInt32 constantCount = snippets.countConstants();
    // One record at least, so the program's constant block is always bound to something.
    const BufferRange constants = RenderInterface::AllocateConstantBuffer<Stride16>(std::max(constantCount, 1u));
    auto* values = static_cast<glm::vec4*>(constants.getMappedData());
    if (values == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY,
                              "Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(constantCount)");
    // The merge comes before the text is written, since WriteDisplacementText appends the merged
    // functions, and it is handed the mapped constants to fill.
    snippets.merge(Procedurals::Internal::ShaderMerger::kDefaultConstantBufferName, values);
    WriteDisplacementText(m_shaderSource, snippets);
    FW_TRY(m_shader.create(m_shaderSource.c_str()));

    const Mesh* mesh = m_object.get();
    VertexDataStore* store = VertexDataStore::s_instance;
    // Tested after the snippet is built, so m_shader follows the generators even while there is no
    // mesh to displace.
    if (mesh == nullptr || store == nullptr)
        return ERROR_CODE_NONE;
    // Before any storage is taken: a mesh left out keeps drawing its own vertices.
    std::string codeNames;
    if (Procedurals::Internal::AppendCodeGeneratorNames(codeNames, m_generators) != 0)
    {
        DisplaceMeshProgram& program = s_displaceMeshProgram;
        // The snippet sits in the shared program just for the check. The reset comes before the
        // early return, so a displacer left out does not leave its shader behind in the program.
        program.setShader(program.DisplacementShader, &m_shader);
        const bool compiles =
            m_snippetCheck.passes(m_shader.m_identifier, program, GetKernelNoiseDisplace(), true,
                                  {"Noise displacer", m_nodeName.c_str(), "is left out", codeNames.c_str(), program.m_name});
        program.resetParameter(program.DisplacementShader);
        if (!compiles)
            return ERROR_CODE_NONE;
    }
    const Rendering::Internal::ScopedRenderState renderState;
    // Taken before the allocation below gives this mesh id a new range; looked up afterwards, the
    // stream could be the destination itself.
    const Internal::MeshStream source = Internal::CurrentStreamOf(*mesh);
    const UInt32 vertexCount = Internal::VertexBlockLength(source.m_baseVertex);
    const DynamicMeshRange allocated = Scene::AllocateDynamicMesh(mesh->m_id, source.m_indexCount, vertexCount);
    // An index count of 0 marks a failed allocation. It is logged but not returned as an error, so
    // the caller goes on as if the displacer had done nothing.
    if (allocated.m_indexCount == 0)
    {
        FW_WARN("Failed to allocate dynamic mesh storage; cannot displace vertices (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return ERROR_CODE_NONE;
    }
    // The index and vertex starts are those of the new range. The procedural mesh index goes along
    // so that the copy can limit itself to the count a generator wrote.
    const Internal::MeshStream destination{allocated.m_indexStart, allocated.m_vertexStart, allocated.m_indexCount,
                                           Internal::FindProceduralMeshIndex(mesh->m_id)};

    DisplaceMeshProgram& program = s_displaceMeshProgram;
    const Rendering::ScopedParameterReset reset(program);
    RenderInterface::s_program = &program;
    Kernel* displaceKernel = GetKernelNoiseDisplace();
    // Set before the index copy and not again after it: CopyDynamicIndexStreams selects its own
    // pipeline state, and its scoped render state puts this one back before the dispatch at the
    // end.
    RenderInterface::s_computePipelineState = displaceKernel->m_computePipelineState;
    // The scale of the whole displacement: an amount of 2 blended at 0.5 gives 1. The index copy
    // borrows this parameter and restores it, so it can be set this early.
    program.set(program.Params, ParamsValue{{m_displaceAmount * m_blendAmount, 0.0f, 0.0f, 0.0f}});

    if (const ErrorCode code = Internal::CopyDynamicIndexStreams(source, destination); code != 0)
        return FW_CALL_FAILED(code, "Internal::CopyDynamicIndexStreams(originalMesh, displacedMesh)");

    program.setBuffer(program.VertexBuffer, *store->m_vertexBuffer);
    // Source and destination are ranges of one vertex buffer. The kernel reads from the first and
    // writes to the second, so the source vertices stay as they are.
    program.set(program.BaseVertex, glm::uvec2(source.m_baseVertex, destination.m_baseVertex));
    program.set(program.VertexCount, vertexCount);
    program.setResource(program.ConstantBuffer, ToResourceAccess(constants));
    // Has to follow the index copy, which leaves its default snippet in this parameter; set
    // earlier, the mesh would be displaced by a constant 0.
    program.setShader(program.DisplacementShader, &m_shader);
    // A group covers 128 vertices, so 300 vertices take 3 groups with the last one partly filled.
    const UInt32 numGroupsX = displaceKernel->calculateNumGroupsX(vertexCount);
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
    return ERROR_CODE_NONE;
}

// Can run in the middle of a caller's own setup of the same program: the render state and Params
// are put back. The index buffer, FirstIndex, IndexCount, the procedural mesh buffer and the
// default snippet stay set when it returns, and a caller that needs other values must set them
// afterwards.
ErrorCode Internal::CopyDynamicIndexStreams(const MeshStream& originalMesh, const MeshStream& displacedMesh)
{
    // Created on the first call that finds it empty and then shared by later copies.
    if (g_defaultDisplacementShader.isEmpty())
        if (const ErrorCode code = g_defaultDisplacementShader.create(kDefaultDisplacementSource); code != 0)
            return FW_CALL_FAILED(code, "g_defaultDisplacementShader.create(\"float main(in vec3 uvw) { return 0.0f; "
                                        "}\\r\\n\")");
    VertexDataStore* store = VertexDataStore::s_instance;
    if (store == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created");

    const Rendering::Internal::ScopedRenderState renderState;
    DisplaceMeshProgram& program = s_displaceMeshProgram;
    ParamsValue kept{};
    // Saved as raw bytes before Params is overwritten below; displace() has already stored its
    // scale there.
    std::memcpy(&kept, program.m_parameters[program.Params].m_value, sizeof(kept));
    RenderInterface::s_program = &program;
    Kernel* kernel = GetKernelCopyIndices();
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    program.setBuffer(program.IndexBuffer, *store->m_indexBuffer);
    program.set(program.FirstIndex, glm::uvec2(originalMesh.m_firstIndex, displacedMesh.m_firstIndex));
    program.setBuffer(program.ProceduralMeshBuffer, Scene::s_proceduralMeshBuffer);
    // The index travels as a bit pattern, not as a number: index 5 is stored as the integer bits
    // 5, not as 5.0f, and the kernel has to read it back as bits.
    program.set(program.Params, ParamsValue{{std::bit_cast<float>(displacedMesh.m_proceduralMeshIndex), 0.0f, 0.0f, 0.0f}});
    program.setShader(program.DisplacementShader, &g_defaultDisplacementShader);
    // The length comes from the source stream; the destination's own count is not used here.
    program.set(program.IndexCount, originalMesh.m_indexCount);
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(originalMesh.m_indexCount);
    const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1);
    // Restored before the result is looked at, so a failed dispatch leaves the caller's Params
    // intact too.
    program.set(program.Params, kept);
    if (code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
    return ERROR_CODE_NONE;
}

// ---------------------------------------------------------------------------------------------
// Dissolve displacer

DissolveMeshDisplacer::DissolveMeshDisplacer(const ObjectRef<Mesh>& mesh, GeometrySystem* system)
    : MeshDisplacerBase(mesh, system, &GetTypeRecord<DissolveMeshDisplacer>())
{
    // If the bindings cannot be grown, their count stays below kBindingCount, and displace() tests
    // for that before it writes to them.
    if (!m_bindings.grow(kBindingCount))
        return;
    // These names appear literally in the text of WriteFunction, while displace() fills the
    // bindings by position. A change of name or order has to be made in all three places.
    Internal::NameBinding(m_bindings.m_data[0], "Transform1", Procedurals::Internal::BINDING_VECTOR);
    Internal::NameBinding(m_bindings.m_data[1], "Transform2", Procedurals::Internal::BINDING_VECTOR);
    Internal::NameBinding(m_bindings.m_data[2], "Transform3", Procedurals::Internal::BINDING_VECTOR);
    Internal::NameBinding(m_bindings.m_data[3], "Params", Procedurals::Internal::BINDING_VECTOR);
}

// Turns the displacer's settings into the four vectors that its dissolve function reads. Nothing
// is dispatched here; the values reach the shader when compileDissolveShader merges the bindings.
ErrorCode DissolveMeshDisplacer::displace(Scene&)
{
    if (m_bindings.m_count < kBindingCount)
        return ERROR_CODE_NONE;
    // The coordinate moves into the displacer's frame: the inverse placement, composed from the
    // negated translation and rotation.
    glm::mat4 m;
    RecomposeMatrixFromComponents(-m_translate, -m_rotate, m_scale, m);
    Binding* b = m_bindings.m_data;
    // glm indexes columns first, so each vector takes the first three elements of one column in
    // xyz and one component of the translation column m[3] in w. A translation column of (2, 3, 4)
    // puts 2, 3 and 4 in the three w components. The mat4 in WriteFunction's text is put together
    // in the same layout.
    SetVector(b[0], m[0][0], m[0][1], m[0][2], m[3][0]);
    SetVector(b[1], m[1][0], m[1][1], m[1][2], m[3][1]);
    SetVector(b[2], m[2][0], m[2][1], m[2][2], m[3][2]);
    // fmin/fmax order: a NaN amount gives 0.
    const float amount = std::fmin(std::fmax(m_blendAmount, 0.0f), 1.0f);
    // The modes are stored as bits, which the shader takes back with floatBitsToUint: mode 2 is
    // the integer 2 in x, z or w, not 2.0f. Only y is an ordinary float.
    SetVector(b[3], std::bit_cast<float>(m_blendMode), amount, std::bit_cast<float>(static_cast<UInt32>(m_dissolveMode)),
              std::bit_cast<float>(static_cast<UInt32>(m_dissolveWrapMode)));
    return ERROR_CODE_NONE;
}

// Both modes are switched at run time through Params, so changing a mode, an amount or the
// placement leaves this text as it is. The text varies just with the number and position of the
// generators.
void DissolveMeshDisplacer::WriteFunction(std::string& text, UInt32 firstGenerator, UInt32 generatorCount)
{
    text.clear();
    // The coordinate is chosen, transformed and then wrapped. A transformed 1.25 becomes 1 when
    // clamped, 0.25 when repeated and 0.25 when mirrored, while 0.25 mirrors to 0.75. Screen
    // coordinates map -1..1 to 0..1 after the division by w. The colour starts white, so without
    // generators the mean is 1.
    text.append("void main(in Surface surface, inout float opacity)\r\n{\r\n    vec3 uvw;\r\n"
                "    switch (floatBitsToUint(Params.z))\r\n    {\r\n"
                "    case 0u: // DISSOLVE_MODE_LOCAL_POSITION\r\n"
                "        uvw = surface.m_objectPosition;\r\n        break;\r\n"
                "    case 1u: // DISSOLVE_MODE_VIEW_POSITION\r\n"
                "        uvw = (View * vec4(surface.m_worldPosition, 1.0f)).xyz;\r\n        break;\r\n"
                "    case 2u: // DISSOLVE_MODE_WORLD_POSITION\r\n"
                "        uvw = surface.m_worldPosition;\r\n        break;\r\n"
                "    case 3u: // DISSOLVE_MODE_NORMAL\r\n"
                "        uvw = surface.m_normal;\r\n        break;\r\n"
                "    case 4u: // DISSOLVE_MODE_UV\r\n"
                "        uvw = vec3(surface.m_texcoords, 0.5f);\r\n        break;\r\n"
                "    case 5u: // DISSOLVE_MODE_SCREEN\r\n"
                "    {\r\n"
                "        vec4 ndc = ViewProjection * vec4(surface.m_worldPosition, 1.0f);\r\n"
                "        uvw = vec3(0.5f * ndc.xy / ndc.w + 0.5f, 0.5f);\r\n        break;\r\n"
                "    }\r\n"
                "    default: // invalid dissolve mode\r\n"
                "        uvw = vec3(0.0f);\r\n        break;\r\n"
                "    }\r\n"
                "    uvw = (mat4(vec4(Transform1.xyz, 0.0f), vec4(Transform2.xyz, 0.0f), vec4(Transform3.xyz, 0.0f), "
                "vec4(Transform1.w, Transform2.w, Transform3.w, 1.0f)) * vec4(uvw, 1.0f)).xyz;\r\n"
                "    switch (floatBitsToUint(Params.w))\r\n    {\r\n"
                "    case 0u: // DISSOLVE_WRAP_MODE_CLAMP\r\n"
                "        uvw = clamp(uvw, 0.0f, 1.0f);\r\n        break;\r\n"
                "    case 1u: // DISSOLVE_WRAP_MODE_REPEAT\r\n"
                "        uvw = mod(uvw, 1.0f);\r\n        break;\r\n"
                "    case 2u: // DISSOLVE_WRAP_MODE_MIRROR\r\n"
                "        uvw = abs(mod(uvw, 2.0f) - 1.0f);\r\n        break;\r\n"
                "    default: // invalid dissolve wrap mode\r\n"
                "        uvw = vec3(0.0f);\r\n        break;\r\n"
                "    }\r\n"
                "    vec4 color = vec4(1.0f);\r\n");
    // The numbers are places in the merged list of the whole mesh, not of this displacer, so
    // firstGenerator has to be the list's size before its generators were added.
    Internal::AppendCalls(text, firstGenerator, generatorCount, "uvw, color");
    // The generators may leave the colour outside 0..1, so the mean is clamped before it is
    // blended into the opacity that earlier displacers left.
    text.append("    const float tmp = clamp(dot(color.xyz, vec3(1.0f / 3.0f)), 0.0f, 1.0f);\r\n"
                "    opacity = Blend(vec4(opacity), vec4(tmp), floatBitsToUint(Params.x), Params.y, 1).x;\r\n}\r\n");
}

// ---------------------------------------------------------------------------------------------
// The dissolve shader of a mesh

ErrorCode GeometrySystem::compileDissolveShader(const ObjectRef<Mesh>& meshRef, UInt32 dissolveShaderCount)
{
    // Both strings are static, so their storage is reused from call to call; for the same reason
    // two calls must not overlap. This one collects the body of the final main.
    static std::string s_mainSource;
    // Holds each displacer's function in turn inside the loop, then the complete merged text.
    static std::string s_shaderSource;
    const Mesh* mesh = meshRef.get();
    if (mesh == nullptr)
        return ERROR_CODE_NONE;
    if (!Scene::AttachDissolveShader(mesh->m_id))
    {
        FW_WARN("Failed to attach dissolve shader for displacement (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return ERROR_CODE_NONE;
    }

    s_mainSource = "void main(in Surface surface, inout float opacity)\r\n{\r\n";
    // The first displacer kept with a code generator keeps what did not compile, and names the
    // mesh's dissolve in reports.
    DissolveMeshDisplacer* checked = nullptr;
    std::string codeNames;
    // A displacer whose constants the mesh's dissolve block has no room left for is left out:
    // the ones before it still dissolve the mesh.
    Procedurals::Internal::ConstantBlock block(Application::GetFrameIndex());
    Internal::SnippetList snippets;
    if (!snippets.reserve(dissolveShaderCount + 1))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate scratch memory for compiling procedural state");
    // With no displacers the loop does not run, and the final main is empty and leaves the opacity
    // alone.
    ComponentList* displacers = m_meshDisplacers.find(mesh->m_id);
    for (UInt32 i = 0; displacers != nullptr && i < displacers->size(); ++i)
    {
        System::ComponentBase* component = (*displacers)[i].m_component;
        // The list holds displacers of other types as well, such as the noise displacer, so the
        // type is tested before the cast.
        if (component == nullptr || !component->m_typeRecord->isSameType(GetTypeRecord<DissolveMeshDisplacer>()))
            continue;
        auto& dissolve = *static_cast<DissolveMeshDisplacer*>(component);
        // The update counted these snippets; a list that changed since cannot overflow the places.
        UInt32 live = 0;
        for (const Procedurals::Internal::GeneratorSlot& slot : dissolve.m_generators)
            live += slot.isLive() ? 1 : 0;
        // A displacer needs a place for each live generator and one for its own function. With a
        // count of 4 there are 5 places: a first displacer with 2 generators takes 3, a second one
        // like it would bring the total to 6, and the loop stops.
        if (snippets.size() + live + 1 > dissolveShaderCount + 1)
            break;
        // The displacer's generators take the numbers from here on, and its own function the
        // number after them. With first = 3 and two live generators, function 5 calls 3 and 4.
        const UInt32 first = snippets.size();
        snippets.addGenerators(dissolve.m_generators);
        DissolveMeshDisplacer::WriteFunction(s_shaderSource, first, live);
        // A text that does not take keeps the snippet it had; the merged copy of an empty one is
        // the empty stub.
        dissolve.m_shader.create(s_shaderSource.c_str());
        snippets.add(dissolve.m_slot.m_shader, dissolve.m_slot.m_bindings, Internal::SnippetList::kDissolveStub);
        // A displacer that is not kept gets no call in main, and the loop goes on with the next.
        if (!snippets.keepInBlock(block, first, dissolve.m_constantBlock, "Dissolve displacer",
                                  dissolve.m_nodeName.c_str()))
            continue;
        // The calls follow the order of the list, and each one works on the opacity the previous
        // one left.
        AppendFormat(s_mainSource, "    _tgen_%u(surface, opacity);\r\n", first + live);
        // Only the displacers kept hold code that the check can find at fault.
        if (Procedurals::Internal::AppendCodeGeneratorNames(codeNames, dissolve.m_generators) != 0 && checked == nullptr)
            checked = &dissolve;
    }

    const UInt32 constantCount = snippets.countConstants();
    // Sized from the final list before the merge, which is handed this storage to fill.
    if (!Scene::ResizeDissolveShaderConstants(mesh->m_id, constantCount))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to size the dissolve constants of mesh %u (%u constants)",
                       mesh->m_id, constantCount);
    snippets.merge("dissolveConstantBuffer", Scene::GetDissolveShaderConstants(mesh->m_id));

    s_shaderSource.clear();
    for (UInt32 i = 0; i < snippets.size(); ++i)
        snippets.appendFunction(s_shaderSource, i);
    // The main goes last, after the functions it calls, and gets its closing brace here. If no
    // displacer was kept, the result is the same text as kUndissolved.
    s_shaderSource.append(s_mainSource).append("}\r\n");
    Shader* shader = Scene::GetDissolveShader(mesh->m_id);
    if (shader == nullptr)
        return ERROR_CODE_NONE;
    // The text installed already compiled when it was checked. A text that cannot be made at all
    // is not the compiler's to judge: its creation below reports it. The depth passes draw with
    // it, and the reflective shadow maps while a light may draw them (the entry is made anew every
    // frame, so the first frame one does weighs it there, before the maps draw it).
    const UInt64 identifier = Shader::CalculateIdentifier(s_shaderSource.c_str(), "main");
    // The count cuts kHosts short, so the shadow-map host has to stay second in that table.
    const UInt32 hostCount = Lighting::Internal::RSMRenderer::s_rendererCount != 0 ? 2 : 1;
    Shader candidate;
    // The text is tried in a shader of its own, so the installed one is untouched until the
    // outcome is known. Without a code generator among the displacers kept, the check is skipped.
    if (checked != nullptr && identifier != shader->m_identifier &&
        candidate.create(s_shaderSource.c_str()) == ERROR_CODE_NONE)
    {
        // Each host checks the text in one variant, under switches of its own that do not change:
        // the program names it.
        struct Host
        {
            const char* m_program;
            bool (*m_compiles)(const Shader& shader, std::string& failureLog);
        };
        static constexpr Host kHosts[] = {
            {"GeometryBuffer", RenderPass::CheckDissolveShader},
            {"RSMRender", Lighting::Internal::RSMRenderer::CheckDissolveShader}};
        for (UInt32 i = 0; i < hostCount; ++i)
        {
            const Host& host = kHosts[i];
            // The key joins the text with the host's program, so a result found for one host is
            // not taken for the other.
            if (!checked->m_snippetCheck.passes(SnippetCheck::Key(identifier, host.m_program),
                                                [&](std::string& log) { return host.m_compiles(candidate, log); },
                                                {"Dissolve displacer", checked->m_nodeName.c_str(),
                                                 "is left out, and its mesh is drawn undissolved", codeNames.c_str(),
                                                 host.m_program}))
            {
                // One host that fails is enough. The whole mesh falls back, including displacers
                // that hold no generator code, because they share one text.
                s_shaderSource = kUndissolved;
                break;
            }
        }
    }
    if (const ErrorCode code = shader->create(s_shaderSource.c_str()); code != 0)
        return FW_CALL_FAILED(code, "Scene::GetDissolveShader(mesh.m_id)->create(s_shaderSource.c_str())");
    // Named where a draw takes the text beside the material's and the two clash (a light's
    // reflective shadow maps).
    if (MaterialShaderEntry* entry = Framework::Internal::g_dissolveShaders.own(mesh->m_id))
    {
        // Cleared first, so a mesh whose dissolve has no generator code, or has fallen back to the
        // empty function, is not named as the cause of a clash.
        entry->m_userCode.clear();
        if (checked != nullptr && s_shaderSource != kUndissolved)
            AppendFormat(entry->m_userCode, "dissolve displacer `%s' with %s", checked->m_nodeName.c_str(),
                         codeNames.c_str());
    }
    return ERROR_CODE_NONE;
}
} // namespace Framework::Geometry
