#pragma once

#include "Framework/Rendering/ViewConstants.h"

namespace Framework::Rendering
{
class Program;
class ComputePipelineState;
class GraphicsPipelineState;

// The current camera, program and pipeline states, taken when a pass starts and written back
// when it ends, so the pass leaves them as it found them. GL state is not saved.
class RenderStateSnapshot
{
public:
    RenderStateSnapshot();
    // The current camera keeps its own type record and object id.
    void restore() const;

    Camera m_camera; // its object id is ObjectBase::INVALID_ID (-1)
    Program* m_program;
    ComputePipelineState* m_computePipelineState;
    GraphicsPipelineState* m_graphicsPipelineState;
};

// One pass of one program: saves the render state and makes the program current; on every way
// out returns the program's parameters to their declared state and restores the render state.
class ScopedProgramPass
{
public:
    explicit ScopedProgramPass(Program& program);
    ~ScopedProgramPass();
    ScopedProgramPass(const ScopedProgramPass&) = delete;
    ScopedProgramPass& operator=(const ScopedProgramPass&) = delete;

private:
    RenderStateSnapshot m_snapshot; // first: taken before the program changes
    Program& m_program;
};

namespace Internal
{
// Puts the current camera, program and pipeline states back when the pass leaves scope, on
// every way out.
class ScopedRenderState
{
public:
    ScopedRenderState() = default;
    ~ScopedRenderState() { m_snapshot.restore(); }
    ScopedRenderState(const ScopedRenderState&) = delete;
    ScopedRenderState& operator=(const ScopedRenderState&) = delete;

private:
    RenderStateSnapshot m_snapshot;
};
} // namespace Internal
} // namespace Framework::Rendering
