/*
 * Connects Dear ImGui to the engine's renderer. Initialize creates the library context, uploads
 * the font atlas and builds the drawing state; after that, RenderDrawLists takes a frame's draw
 * data through two stages. First every list is copied by a compute dispatch into ranges of the
 * shared vertex data store, then each command becomes an indirect draw that reads those ranges.
 * The ranges stay with a list's position from frame to frame and are replaced only when a list
 * outgrows them. All state hangs off g_guiRenderer, which is null outside the span from Initialize
 * to Terminate.
 */
#include "Framework/Rendering/GuiRenderer.h"

#include "Framework/Application.h"
#include "Framework/Internal/AssetPath.h"
#include "Framework/MediaPaths.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/TypeRecord.h"

#include <GL/glew.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Framework::Internal
{
namespace
{
// Both kernels' parameters live in this one program and are set at different rates: FontBuffer
// once in Initialize, ProjectionMatrix once per RenderDrawLists call, and the others for each list
// in PrepareDrawList.
struct ImGuiProgram : Rendering::ProgramDeclaration<ImGuiProgram>
{
    static constexpr const char* kProgramName = "ImGui";
    Rendering::ShaderParameterIndex Indices{this, "Indices", Rendering::SHADER_PARAMETER_ACCESS_READ};
    Rendering::ShaderParameterIndex Vertices{this, "Vertices", Rendering::SHADER_PARAMETER_ACCESS_READ};
    Rendering::ShaderParameterIndex FontBuffer{this, "FontBuffer", Rendering::SHADER_PARAMETER_ACCESS_READ};
    Rendering::ShaderParameterIndex IndexBuffer{this, "IndexBuffer", Rendering::SHADER_PARAMETER_ACCESS_WRITE};
    Rendering::ShaderParameterIndex VertexBuffer{this, "VertexBuffer", Rendering::SHADER_PARAMETER_ACCESS_WRITE};
    Rendering::ShaderParameterIndex FirstIndex{this, "FirstIndex"};
    Rendering::ShaderParameterIndex BaseVertex{this, "BaseVertex"};
    Rendering::ShaderParameterIndex IndexCount{this, "IndexCount"};
    Rendering::ShaderParameterIndex VertexCount{this, "VertexCount"};
    Rendering::ShaderParameterIndex ProjectionMatrix{this, "ProjectionMatrix"};
};

FW_DECLARE_KERNEL(PrepareGui, 64, 1, 1)
FW_DECLARE_KERNEL(RenderGui, 1, 1, 1)

struct GuiRendererState
{
    Rendering::Texture2D m_fontBuffer;
    std::string m_iniFilename;
    std::vector<GuiRenderer::DrawListAllocation> m_drawListAllocations;
    ImGuiProgram m_guiProgram;
    ImGuiContext* m_guiContext = nullptr;
    Rendering::GraphicsPipelineState* m_pipelineState = nullptr;
};

// Points at the static object inside Initialize while the renderer is up; the null test on it is
// what the entry points use to detect that it is not.
GuiRendererState* g_guiRenderer = nullptr;

// Reports without stopping, for calls whose failure must not end the frame's drawing. The
// application and its type record may both be absent, in which case a fixed name is printed.
void LogFailure(const char* call, ErrorCode code)
{
    const Application* application = Application::GetInstancePointer();
    FW_WARN("%s::%s failed (0x%x: %s)",
            application != nullptr && application->m_typeRecord != nullptr ? application->m_typeRecord->m_name : "Application",
            call, static_cast<unsigned>(code), GetErrorString(code));
}

void SetValue(Rendering::Program& program, UInt32 index, UInt32 value) { program.setValue(index, &value, sizeof(value)); }

void SetResource(Rendering::Program& program, UInt32 index, const void* resource, UInt32 first = 0, UInt32 count = 0)
{
    program.setResource(index, Rendering::ShaderResourceAccess{resource, nullptr, 0, first, count});
}

// Grows one store range to at least `needed` elements (by half again), freeing the old one.
template <bool (Rendering::VertexDataStore::*Allocate)(UInt32, UInt32&), void (Rendering::VertexDataStore::*Free)(UInt32)>
bool Reserve(Rendering::VertexDataStore& store, UInt32 needed, UInt32& start, UInt32& capacity)
{
    // An empty list needs 0 elements and passes here even when nothing was ever reserved, so its
    // capacity stays 0 and there is no range to free later.
    if (needed <= capacity)
        return true;
    // Room for 100 elements becomes 100 + 50 = 150, and 5 becomes 5 + 3 = 8, so a list that grows
    // a little each frame does not reallocate each time. The sum is taken in 64 bits so that it
    // cannot wrap before the limit is tested.
    const UInt64 grown = UInt64(needed) + (UInt64(needed) + 1) / 2;
    UInt32 newStart = 0;
    if (grown > 0x7FFFFFFFu || !(store.*Allocate)(static_cast<UInt32>(grown), newStart))
        return false;
    // The old range is freed only after the new one exists, so a failed allocation leaves start
    // and capacity describing a range that is still held. The old contents are not copied, because
    // PrepareDrawList writes the whole list again.
    if (capacity != 0)
        (store.*Free)(start);
    start = newStart;
    capacity = static_cast<UInt32>(grown);
    return true;
}
} // namespace

bool GuiRenderer::IsInitialized() { return g_guiRenderer != nullptr; }

// GL measures the scissor box from the bottom left while the clip rectangle counts down from the
// top, so the box starts at the height minus the lower edge. With a height of 720, the clip (10,
// 20, 110, 70) gives x 10, y 650, width 100, height 50. An inverted clip gives a negative size,
// which the caller clamps.
GuiRenderer::ScissorBox GuiRenderer::GetScissorBox(const float clip[4], float framebufferHeight)
{
    return ScissorBox{static_cast<Int32>(clip[0]), static_cast<Int32>(framebufferHeight - clip[3]),
                      static_cast<Int32>(clip[2] - clip[0]), static_cast<Int32>(clip[3] - clip[1])};
}

// The negative y scale turns the library's downward y axis into GL's upward one: (0, 0) maps to
// (-1, 1) and (width, height) to (1, -1). The last four numbers are the translation column. Both
// sizes are divisors and must not be zero.
void GuiRenderer::GetProjectionMatrix(float width, float height, float matrix[16])
{
    const float projection[16] = {
        2.0f / width, 0.0f, 0.0f, 0.0f, 0.0f, -2.0f / height, 0.0f, 0.0f,
        0.0f, 0.0f, -1.0f, 0.0f, -1.0f, 1.0f, 0.0f, 1.0f,
    };
    std::memcpy(matrix, projection, sizeof(projection));
}

ErrorCode GuiRenderer::Initialize(const char* font, float fontSize)
{
    // Static, because the library context keeps a pointer to the ini file name and the program
    // keeps the address of the font texture; both must stay in place after this call returns.
    static GuiRendererState guiRenderer;
    if (g_guiRenderer != nullptr)
        return FW_FAIL(ERROR_CODE_ALREADY_INITIALIZED, "The GUI renderer was already initialized");

    const MediaPaths& paths = GetMediaPaths();
    guiRenderer.m_iniFilename = std::string(paths.m_executableFolder) + "/imgui.ini";
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    if (const Application* application = Application::GetInstancePointer())
        io.DisplaySize = ImVec2(static_cast<float>(application->getWindowWidth()),
                                static_cast<float>(application->getWindowHeight()));
    io.IniFilename = guiRenderer.m_iniFilename.c_str();

    if (font != nullptr)
    {
        char path[MediaPaths::kCapacity + 64];
        // snprintf returns the length the full path would need, so comparing it with the buffer
        // size rejects a path that was cut short.
        const bool fits = IsContainedRelativePath(font) &&
                          std::snprintf(path, sizeof(path), "%s/Media/Fonts/%s", paths.m_mediaRoot, font) <
                              static_cast<int>(sizeof(path));
        // Opened only to find out whether the file is readable. The library loads it again by
        // path, and a missing file would trip an assertion there instead of leading to the warning
        // below.
        FILE* file = fits ? std::fopen(path, "rb") : nullptr;
        if (file != nullptr)
        {
            std::fclose(file);
            io.Fonts->AddFontFromFileTTF(path, fontSize);
        }
        else
        {
            FW_WARN("Warning: unable to load font `%s'", font);
        }
    }

    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Builds the atlas from the fonts added so far, or from the default font if there are none, so
    // fonts have to be added above this call. The pixels belong to the library.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (const ErrorCode code = guiRenderer.m_fontBuffer.create(
            static_cast<UInt32>(width), static_cast<UInt32>(height), Rendering::TEXEL_FORMAT_RGBA8, 1, pixels,
            UInt64(width) * UInt64(height) * 4);
        code != 0)
        return FW_CALL_FAILED(code, "guiRenderer.m_fontBuffer.create(width, height, textureFormat, 1, pixels)");
    // The GL texture name itself serves as the library's texture id.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(guiRenderer.m_fontBuffer.m_handle)));
    // The CPU copies can go only now that the texture has been created from them; pixels is
    // dangling after the next two calls.
    io.Fonts->ClearInputData();
    io.Fonts->ClearTexData();

    // The input mapper reports keys by the library's own key numbers.
    for (int key = 0; key < ImGuiKey_COUNT; ++key)
        io.KeyMap[key] = key;

    // Has to be set before CreateRenderDrawListsPSO, which refuses to run while the pointer is
    // null.
    g_guiRenderer = &guiRenderer;
    SetResource(guiRenderer.m_guiProgram, guiRenderer.m_guiProgram.FontBuffer, &guiRenderer.m_fontBuffer);
    guiRenderer.m_guiContext = context;
    return CreateRenderDrawListsPSO();
}

// The window size is baked into the state's viewport, so a resize needs a new call. Without an
// application the viewport is 0 by 0.
ErrorCode GuiRenderer::CreateRenderDrawListsPSO()
{
    if (g_guiRenderer == nullptr)
        return ERROR_CODE_NOT_INITIALIZED;
    const Application* application = Application::GetInstancePointer();
    Rendering::GraphicsPipelineStateDesc desc(GetKernelRenderGui());
    desc.m_blendMode = Rendering::BLENDING_MODE_COMBINED;
    desc.m_srcColorFactor = Rendering::BLEND_FACTOR_SRC_ALPHA;
    desc.m_dstColorFactor = Rendering::BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    // Culling is off so that the winding of the GUI triangles does not matter.
    desc.m_cullMode = Rendering::CULL_MODE_NONE;
    desc.m_viewport = Rendering::Viewport{0, 0, application != nullptr ? application->getWindowWidth() : 0u,
                                          application != nullptr ? application->getWindowHeight() : 0u};
    Rendering::GraphicsPipelineState* state = desc.create();
    if (state == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create the GUI drawing state");
    // The old state is released only once its replacement exists, so after a failure the GUI can
    // still draw with the previous one.
    Rendering::GraphicsPipelineState::Release(g_guiRenderer->m_pipelineState);
    g_guiRenderer->m_pipelineState = state;
    return 0;
}

bool GuiRenderer::PrepareDrawList(DrawListAllocation& allocation, Rendering::Program& program, const ImDrawList& list)
{
    using namespace Rendering;
    VertexDataStore* store = VertexDataStore::s_instance;
    if (store == nullptr)
        return false;
    auto& gui = static_cast<ImGuiProgram&>(program);
    const UInt32 indexCount = static_cast<UInt32>(list.IdxBuffer.Size);
    const UInt32 vertexCount = static_cast<UInt32>(list.VtxBuffer.Size);
    // Taken before the store is touched; every return below this line restores it, so the caller's
    // program and pipeline choice survive the dispatch. A new early return has to do the same.
    const RenderStateSnapshot snapshot;
    // If the indices fit and the vertices do not, the index range already obtained stays recorded
    // in the allocation and is used again in the next attempt.
    if (!Reserve<&VertexDataStore::allocateIndices, &VertexDataStore::freeIndices>(
            *store, indexCount, allocation.m_firstIndex, allocation.m_indexCapacity) ||
        !Reserve<&VertexDataStore::allocateVertices, &VertexDataStore::freeVertices>(
            *store, vertexCount, allocation.m_baseVertex, allocation.m_vertexCapacity))
    {
        snapshot.restore();
        return false;
    }

    // Per-call upload memory that the CPU fills and the kernel reads. The null test below lets an
    // empty half through, since zero elements need no mapping.
    const BufferRange indices = RenderInterface::AllocateConstantBuffer<UInt32>(indexCount);
    const BufferRange vertices = RenderInterface::AllocateConstantBuffer<GuiVertex>(vertexCount);
    auto* indexData = static_cast<UInt32*>(indices.getMappedData());
    auto* vertexData = static_cast<GuiVertex*>(vertices.getMappedData());
    if ((indexCount != 0 && indexData == nullptr) || (vertexCount != 0 && vertexData == nullptr))
    {
        snapshot.restore();
        return false;
    }
    // Indices are widened to 32 bits but stay relative to the list's own vertices; the base vertex
    // is added later, in the draw command.
    for (UInt32 i = 0; i < indexCount; ++i)
        indexData[i] = list.IdxBuffer[static_cast<int>(i)];
    for (UInt32 i = 0; i < vertexCount; ++i)
    {
        const ImDrawVert& vertex = list.VtxBuffer[static_cast<int>(i)];
        vertexData[i] = GuiVertex{{vertex.pos.x, vertex.pos.y, 0.0f, 1.0f}, {vertex.col, 0, 0, 0}, {vertex.uv.x, vertex.uv.y, 0.0f, 0.0f}};
    }

    SetResource(gui, gui.Indices, indices.m_texture, indices.m_start, indices.m_count);
    SetResource(gui, gui.Vertices, vertices.m_texture, vertices.m_start, vertices.m_count);
    SetValue(gui, gui.IndexCount, indexCount);
    SetValue(gui, gui.VertexCount, vertexCount);
    SetValue(gui, gui.FirstIndex, allocation.m_firstIndex);
    SetValue(gui, gui.BaseVertex, allocation.m_baseVertex);
    SetResource(gui, gui.IndexBuffer, store->m_indexBuffer);
    SetResource(gui, gui.VertexBuffer, store->m_vertexBuffer);

    Kernel* kernel = GetKernelPrepareGui();
    // Nothing to copy, yet the list counts as prepared, so one empty list does not stop the others
    // from being drawn.
    if (indexCount == 0 && vertexCount == 0)
    {
        snapshot.restore();
        return true;
    }
    RenderInterface::s_program = &gui;
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    // One dispatch covers both arrays, so the longer one sets the thread count: 300 indices and
    // 200 vertices ask for 300 threads.
    if (const ErrorCode code = RenderInterface::Dispatch(kernel->calculateNumGroupsX(std::max(indexCount, vertexCount)), 1, 1);
        code != 0)
        LogFailure("RenderInterface::Dispatch(numGroupsX, 1, 1)", code);
    snapshot.restore();
    return true;
}

void GuiRenderer::RenderDrawLists(ImDrawData* drawData)
{
    using namespace Rendering;
    // The library context is not touched before this test, so a call before Initialize or after
    // Terminate does nothing.
    if (g_guiRenderer == nullptr || drawData == nullptr || drawData->CmdListsCount <= 0 || VertexDataStore::s_instance == nullptr)
        return;
    GuiRendererState& gui = *g_guiRenderer;
    const size_t listCount = static_cast<size_t>(drawData->CmdListsCount);
    // Grows only. When a frame has fewer lists, the spare positions keep their ranges for a later
    // frame, and new positions start at capacity 0, which means nothing is held.
    if (gui.m_drawListAllocations.size() < listCount)
        gui.m_drawListAllocations.resize(listCount, DrawListAllocation{0, 0, 0, 0});
    // All lists are prepared before the first draw. If one fails, the whole GUI is left out of
    // this frame instead of being drawn in part.
    for (size_t i = 0; i < listCount; ++i)
        if (!PrepareDrawList(gui.m_drawListAllocations[i], gui.m_guiProgram, *drawData->CmdLists[i]))
            return;

    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 scale = io.DisplayFramebufferScale;
    for (size_t i = 0; i < listCount; ++i)
        for (ImDrawCmd& command : drawData->CmdLists[i]->CmdBuffer)
        {
            // The library clips in display units while the scissor box needs framebuffer pixels:
            // at a scale of 2 an edge at 50 becomes 100. The rectangles are changed in place, so
            // passing the same draw data again would scale them twice.
            command.ClipRect.x *= scale.x;
            command.ClipRect.y *= scale.y;
            command.ClipRect.z *= scale.x;
            command.ClipRect.w *= scale.y;
        }
    float projection[16];
    // Uses the unscaled display size because the vertices are still in display units; only the
    // clip rectangles were converted.
    GetProjectionMatrix(io.DisplaySize.x, io.DisplaySize.y, projection);
    gui.m_guiProgram.setValue(gui.m_guiProgram.ProjectionMatrix, projection, sizeof(projection));

    const RenderStateSnapshot snapshot;
    // Switched directly in GL, and left off on return whatever it was on entry. The early returns
    // all lie above this line.
    glEnable(GL_SCISSOR_TEST);
    RenderInterface::s_program = &gui.m_guiProgram;
    RenderInterface::s_graphicsPipelineState = gui.m_pipelineState;
    const float framebufferHeight = io.DisplaySize.y * scale.y;
    for (size_t i = 0; i < listCount; ++i)
    {
        ImDrawList* list = drawData->CmdLists[i];
        const DrawListAllocation& allocation = gui.m_drawListAllocations[i];
        // Commands are submitted in list order, because later GUI elements are blended over
        // earlier ones.
        for (const ImDrawCmd& command : list->CmdBuffer)
        {
            if (command.UserCallback != nullptr)
            {
                command.UserCallback(list, &command);
                continue;
            }
            // Each draw gets its own one-record command. Its offsets add the list's place in the
            // store to the command's place in the list: an index offset of 30 in a list stored at
            // 1000 starts at 1030. The vertex offset works the same way. If no memory is mapped,
            // only this command is skipped.
            const BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(1);
            auto* drawCommand = static_cast<DrawCommand*>(drawCommandBuffer.getMappedData());
            if (drawCommand == nullptr)
                continue;
            *drawCommand = DrawCommand{command.ElemCount, 1, command.IdxOffset + allocation.m_firstIndex,
                                       command.VtxOffset + allocation.m_baseVertex, 0};
            const float clip[4] = {command.ClipRect.x, command.ClipRect.y, command.ClipRect.z, command.ClipRect.w};
            const ScissorBox box = GetScissorBox(clip, framebufferHeight);
            // glScissor rejects negative sizes with an error and would keep the previous box;
            // clamping to 0 makes the draw cover nothing instead.
            glScissor(box.m_x, box.m_y, std::max(box.m_width, 0), std::max(box.m_height, 0));
            if (const ErrorCode code = RenderInterface::Submit(drawCommandBuffer); code != 0)
                LogFailure("RenderInterface::Submit(drawCommandBuffer)", code);
        }
    }
    glDisable(GL_SCISSOR_TEST);
    snapshot.restore();
}

void GuiRenderer::Terminate()
{
    if (g_guiRenderer == nullptr)
        return;
    GuiRendererState& gui = *g_guiRenderer;
    // Destroying the context writes the ini file, so the stored file name must still be valid
    // here.
    ImGui::DestroyContext(gui.m_guiContext);
    gui.m_fontBuffer.destroy();
    if (Rendering::VertexDataStore* store = Rendering::VertexDataStore::s_instance)
        for (DrawListAllocation& allocation : gui.m_drawListAllocations)
        {
            // A capacity of 0 means the position never held a range. Its start is then just the
            // initial 0, which could be the start of somebody else's range.
            if (allocation.m_indexCapacity != 0)
                store->freeIndices(allocation.m_firstIndex);
            if (allocation.m_vertexCapacity != 0)
                store->freeVertices(allocation.m_baseVertex);
        }
    Rendering::GraphicsPipelineState::Release(gui.m_pipelineState);
    gui.m_guiContext = nullptr;
    gui.m_drawListAllocations.clear();
    g_guiRenderer = nullptr;
}
} // namespace Framework::Internal
