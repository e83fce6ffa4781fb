/*
 * Draws the selected widget parts as lines whose vertices the shader works out from vertex
 * numbers. A draw sizes one block of indices and vertices for the largest selected part, fills the
 * indices with 0, 1, 2 and so on, then issues one indirect draw per part over that same block.
 * What tells the parts apart is the BaseVertex value set before each draw. Parameters such as
 * Transform and the record buffers are not set here, so the caller sets them before draw().
 */
#include "Framework/Editing/Widgets.h"

#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"

#include <algorithm>
#include <bit>

namespace Framework::Editing
{
namespace
{
Widgets s_widgets;

// Vertex numbers of the parts as Widgets.vert reads them: the three small widgets from 0, the
// boxes and the lines each in a range of their own, far enough apart for 2^24 records.
constexpr UInt32 kBoundsBase = 0;
constexpr UInt32 kCrossBase = 24;
constexpr UInt32 kArrowBase = 30;
// With 2^24 boxes of 24 vertices the box numbers end below 0x28000000, short of kLineBase, so the
// ranges cannot overlap.
constexpr UInt32 kBoxBase = 0x10000000u;
constexpr UInt32 kLineBase = 0x40000000u;
constexpr UInt32 kMaxRecords = 1u << 24;

struct PartRange
{
    UInt32 m_part;
    UInt32 m_base;
    UInt32 m_count;
};
} // namespace

FW_DECLARE_KERNEL(DrawWidgets, 1, 1, 1)

float PackWidgetColor(UInt8 red, UInt8 green, UInt8 blue, UInt8 alpha)
{
    // Red is the lowest byte: opaque red gives the bits 0xFF0000FF. Some colours, such as opaque
    // white, are NaN when read as a float, so the value may only be carried as bits, never
    // calculated with or compared.
    return std::bit_cast<float>(UInt32(red) | UInt32(green) << 8 | UInt32(blue) << 16 | UInt32(alpha) << 24);
}

Widgets& Widgets::Get() { return s_widgets; }

ErrorCode Widgets::draw(Rendering::GraphicsPipelineState* state, UInt32 parts, UInt32 boxCount, UInt32 lineVertexCount)
{
    using namespace Rendering;
    // Checked before the multiplication by 24 below, which these limits keep within 32 bits.
    if (boxCount > kMaxRecords || lineVertexCount > kMaxRecords)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Too many widget records (%u boxes, %u line vertices)", boxCount,
                       lineVertexCount);
    // An unpaired last line end is dropped: 5 line vertices draw as 4.
    const PartRange ranges[] = {
        {WIDGET_PART_BOUNDS, kBoundsBase, 24},
        {WIDGET_PART_CROSS, kCrossBase, 6},
        {WIDGET_PART_ARROW, kArrowBase, 10},
        {WIDGET_PART_BOXES, kBoxBase, boxCount * 24},
        {WIDGET_PART_LINES, kLineBase, lineVertexCount & ~1u},
    };
    UInt32 vertexCount = 0;
    // The maximum, not the sum, because the parts share the block: bounds with 2 boxes need
    // max(24, 48) = 48 vertices.
    for (const PartRange& range : ranges)
        if (parts & range.m_part)
            vertexCount = std::max(vertexCount, range.m_count);
    if (vertexCount == 0)
        return ERROR_CODE_NONE;

    // Indices 0, 1, 2, ... over a vertex block of their own: gl_VertexID runs through the block,
    // and the vertex stage subtracts BaseVertex to get the vertex number.
    VertexDataStore* store = VertexDataStore::s_instance;
    if (store == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "Widgets need the vertex data store");
    UInt32 firstIndex = 0;
    UInt32 baseVertex = 0;
    if (!store->allocateIndices(vertexCount, firstIndex))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate %u widget indices", vertexCount);
    if (!store->allocateVertices(vertexCount, baseVertex))
    {
        store->freeIndices(firstIndex);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate %u widget vertices", vertexCount);
    }

    // Taken before the first state change; from here on failures go through `code` instead of
    // returning, so that the restore and both frees below still run.
    const RenderStateSnapshot snapshot;
    ErrorCode code = ERROR_CODE_NONE;
    const BufferRange numbers = RenderInterface::AllocateConstantBuffer<UInt32>(vertexCount);
    auto* indices = static_cast<UInt32*>(numbers.getMappedData());
    if (indices == nullptr)
        code = FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate %u widget indices", vertexCount);
    else
    {
        for (UInt32 i = 0; i < vertexCount; ++i)
            indices[i] = i;
        code = RenderInterface::Copy(*store->m_indexBuffer, firstIndex, *numbers.getBuffer(), numbers.m_start, vertexCount);
    }

    RenderInterface::s_program = this;
    RenderInterface::s_graphicsPipelineState = state;
    for (const PartRange& range : ranges)
    {
        if (code != ERROR_CODE_NONE)
            break;
        if (!(parts & range.m_part) || range.m_count == 0)
            continue;
        const BufferRange command = RenderInterface::AllocateDrawCommands(1);
        auto* drawCommand = static_cast<DrawCommand*>(command.getMappedData());
        if (drawCommand == nullptr)
        {
            code = FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate a widget draw command");
            break;
        }
        *drawCommand = DrawCommand{range.m_count, 1, firstIndex, baseVertex, 0};
        // For boxes at baseVertex 100 this is 0xF0000064; index 5 arrives as gl_VertexID 105, and
        // subtracting gives 0x10000005, vertex 5 of the box range.
        const UInt32 subtrahend = baseVertex - range.m_base; // wraps: the shader's uint arithmetic undoes it
        setValue(BaseVertex, &subtrahend, sizeof(subtrahend));
        code = RenderInterface::DrawLines(command.m_start, 1);
        if (code != ERROR_CODE_NONE)
            FW_CALL_FAILED(code, "RenderInterface::DrawLines(command.m_start, 1)");
    }
    snapshot.restore();
    // Later copies into these blocks are ordered after the draws by GL.
    store->freeIndices(firstIndex);
    store->freeVertices(baseVertex);
    return code;
}
} // namespace Framework::Editing
