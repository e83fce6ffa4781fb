#pragma once

#include "Framework/Rendering/Program.h"

#include <glm/vec4.hpp>

#include <cstddef>

namespace Framework::Rendering
{
class GraphicsPipelineState;
}

namespace Framework::Editing
{
// One record of AABBBuffer: the box's minimum and maximum corners; the w of m_minimum holds
// the outline's colour (PackWidgetColor). Widgets.vert reads the same layout.
struct WidgetBox
{
    glm::vec4 m_minimum;
    glm::vec4 m_maximum;
};
static_assert(sizeof(WidgetBox) == 32 && offsetof(WidgetBox, m_maximum) == 16);

// One record of LineBuffer: a line end; records pair up into lines. w holds the colour.
struct WidgetLineVertex
{
    glm::vec4 m_position;
};
static_assert(sizeof(WidgetLineVertex) == 16);

// An RGBA8 colour in the bits of a float, as the w of the records above carries it.
float PackWidgetColor(UInt8 red, UInt8 green, UInt8 blue, UInt8 alpha = 255);

enum WidgetPart : UInt32
{
    WIDGET_PART_BOUNDS = 1u << 0, // MinBounds to MaxBounds
    WIDGET_PART_CROSS = 1u << 1,  // the three axes at WidgetPosition, WidgetSize long each way
    WIDGET_PART_ARROW = 1u << 2,  // WidgetPosition along WidgetDirection, WidgetSize long
    WIDGET_PART_BOXES = 1u << 3,  // the boxes of AABBBuffer
    WIDGET_PART_LINES = 1u << 4,  // the lines of LineBuffer
};

// The outlines that debug views of nodes draw: boxes, lines, an axis cross and an arrow in world
// space, mapped by Transform (world to clip). The vertex stage makes every vertex from its
// number and the parameters, so nothing is stored per widget.
class Widgets : public Rendering::ProgramDeclaration<Widgets>
{
public:
    static constexpr const char* kProgramName = "Widgets";
    Rendering::ShaderParameterIndex AABBBuffer{this, "AABBBuffer"};
    Rendering::ShaderParameterIndex LineBuffer{this, "LineBuffer"};
    Rendering::ShaderParameterIndex WidgetPosition{this, "WidgetPosition"};
    Rendering::ShaderParameterIndex WidgetDirection{this, "WidgetDirection"};
    Rendering::ShaderParameterIndex WidgetSize{this, "WidgetSize"};
    Rendering::ShaderParameterIndex CrossTangent{this, "CrossTangent"};
    Rendering::ShaderParameterIndex CrossBitangent{this, "CrossBitangent"};
    Rendering::ShaderParameterIndex CrossNormal{this, "CrossNormal"};
    Rendering::ShaderParameterIndex BaseVertex{this, "BaseVertex"};
    Rendering::ShaderParameterIndex MinBounds{this, "MinBounds"};
    Rendering::ShaderParameterIndex MaxBounds{this, "MaxBounds"};
    Rendering::ShaderParameterIndex Transform{this, "Transform"};

    // The declaration, built before main.
    static Widgets& Get();

    // Draws `parts` (WidgetPart bits) of what the parameters describe as lines through `state`,
    // a state of GetKernelDrawWidgets(): `boxCount` records of AABBBuffer and `lineVertexCount`
    // records of LineBuffer. Takes a few vertex numbers from the vertex data store for the
    // draw. 7 when the store cannot supply them; 2 for counts above 2^24.
    ErrorCode draw(Rendering::GraphicsPipelineState* state, UInt32 parts, UInt32 boxCount, UInt32 lineVertexCount);
};

Rendering::Kernel* GetKernelDrawWidgets();
} // namespace Framework::Editing
