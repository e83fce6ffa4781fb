/*
 * Copies the current camera, program and pipeline states when a pass begins and writes the copies
 * back when it ends, with the scoped pass resetting its own program through reflect() before the
 * earlier program becomes current again.
 */
#include "Framework/Rendering/RenderStateSnapshot.h"

#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"

namespace Framework::Rendering
{
RenderStateSnapshot::RenderStateSnapshot()
    : m_camera(s_currentCamera), m_program(RenderInterface::s_program),
      m_computePipelineState(RenderInterface::s_computePipelineState),
      m_graphicsPipelineState(RenderInterface::s_graphicsPipelineState)
{
    m_camera.m_id = ObjectBase::INVALID_ID;
}

void RenderStateSnapshot::restore() const
{
    // The two identity fields are set aside because the whole-camera assignment below would
    // overwrite them, giving the live camera the snapshot's invalid id.
    const TypeRecord* typeRecord = s_currentCamera.m_typeRecord;
    const UInt32 id = s_currentCamera.m_id;
    s_currentCamera = m_camera;
    s_currentCamera.m_typeRecord = typeRecord;
    s_currentCamera.m_id = id;
    RenderInterface::s_program = m_program;
    RenderInterface::s_computePipelineState = m_computePipelineState;
    RenderInterface::s_graphicsPipelineState = m_graphicsPipelineState;
}

ScopedProgramPass::ScopedProgramPass(Program& program) : m_program(program) { RenderInterface::s_program = &program; }

ScopedProgramPass::~ScopedProgramPass()
{
    m_program.reflect();
    m_snapshot.restore();
}
} // namespace Framework::Rendering
