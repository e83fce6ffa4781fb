#pragma once
// Draws Dear ImGui's draw lists with the engine's own machinery: "PrepareGui" copies each list
// into the vertex data store, and "RenderGui" draws each command as one scissored indirect draw.

#include "Framework/Logger.h"
#include "Framework/Types.h"

struct ImDrawData;
struct ImDrawList;

namespace Framework::Rendering
{
class Program;
}

namespace Framework::Internal
{
class GuiRenderer
{
public:
    // The room one draw-list position of a frame holds in the vertex data store (0 = none).
    struct DrawListAllocation
    {
        UInt32 m_firstIndex;
        UInt32 m_indexCapacity;
        UInt32 m_baseVertex;
        UInt32 m_vertexCapacity;
    };

    // The record uploaded per GUI vertex and read by "PrepareGui".
    struct GuiVertex
    {
        float m_position[4]; // x, y, 0, 1
        UInt32 m_color[4];   // packed colour, 0, 0, 0
        float m_uv[4];       // u, v, 0, 0
    };
    static_assert(sizeof(GuiVertex) == 48);

    struct ScissorBox
    {
        Int32 m_x, m_y, m_width, m_height;
    };

    // `font` is a file in Media/Fonts (null: the library's default font).
    static ErrorCode Initialize(const char* font, float fontSize);
    // Rebuilds the drawing state for the current window size; 5 before Initialize.
    static ErrorCode CreateRenderDrawListsPSO();
    // Draws the frame's GUI; called right after ImGui::Render().
    static void RenderDrawLists(ImDrawData* drawData);
    // Uploads one list and runs "PrepareGui" for it; false when the store has no room.
    static bool PrepareDrawList(DrawListAllocation& allocation, Rendering::Program& program, const ImDrawList& list);
    static void Terminate();
    static bool IsInitialized();

    // The GL scissor box of a clip rectangle (x1, y1, x2, y2) already in framebuffer pixels.
    static ScissorBox GetScissorBox(const float clip[4], float framebufferHeight);
    // Column-major orthographic projection of the display area (0, 0)-(width, height).
    static void GetProjectionMatrix(float width, float height, float matrix[16]);
};
} // namespace Framework::Internal
