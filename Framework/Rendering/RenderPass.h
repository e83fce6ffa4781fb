#pragma once

#include "Framework/Rendering/Buffer.h"

namespace Framework::Rendering
{
struct RenderInstance;

// Per-instance constants of a scene draw (64 bytes, read by the shaders from the constant range
// at record gl_BaseInstance): the first three columns of the world matrix, each with one
// component of the translation as w, so a shader rebuilds the matrix with columns (A.xyz, 0),
// (B.xyz, 0), (C.xyz, 0), (A.w, B.w, C.w, 1); then the material words.
struct InstanceConstants
{
    float m_world[3][4];
    Int32 m_materialId;     // -1 for none
    float m_opacity;        // negated for stochastic dissolve
    Int32 m_alphaTexture;   // -1 for none
    float m_raytraced;      // 1.0 or 0.0
};
static_assert(sizeof(InstanceConstants) == 64);

// An instance whose mesh the GPU generates this frame: its draw command is completed on the GPU.
struct ProceduralInstance
{
    UInt32 m_instanceIndex; // within the run
    UInt32 m_proceduralIndex;
};
static_assert(sizeof(ProceduralInstance) == 8);

class RenderPass
{
public:
    // Fills one indexed draw command and one InstanceConstants record per instance straight into
    // this frame's rings (`drawCommandBuffer.m_count` instances, on the thread pool), then has
    // the GPU complete the commands of procedural meshes. The caller binds the constants and
    // submits the commands. Fails (reported) when a range it needs is missing or too short: the
    // ring slot then still holds an old frame's commands, so the caller must skip the draw.
    static ErrorCode WriteDrawCommands(const BufferRange& drawCommandBuffer, const BufferRange& constantBuffer,
                                       const RenderInstance* instances);
};

// STAND-IN: the render-pass table and the GPU completion of procedural draws; replaced when render passes land.
void EncodeDrawCommands(const BufferRange& drawCommandBuffer, const BufferRange& proceduralInstances, UInt32 count);

namespace Internal
{
// The flags word of the render pass at `renderPassIndex` in the render-pass table (bit 1:
// ray-traced capture, bit 2: photon casting).
UInt32 GetRenderPassFlags(UInt32 renderPassIndex);
// The id of the default render pass, the pass of built-in, generated and imported meshes.
UInt32 GetDefaultRenderPassId();
// RenderPass::CreateRenderPasses, DestroyRenderPasses and s_renderPassesCreated, which the
// geometry buffer calls on every (re)creation: no pass exists yet, so only the flag is kept.
ErrorCode CreateRenderPasses(UInt32 bufferWidth, UInt32 bufferHeight);
ErrorCode DestroyRenderPasses();
bool AreRenderPassesCreated();

// The CPU part of WriteDrawCommands: returns how many instances it listed in `proceduralList`
// (room for one entry per instance), in no particular order.
UInt32 WriteDrawCommandRecords(const BufferRange& drawCommandBuffer, const BufferRange& constantBuffer,
                               const RenderInstance* instances, ProceduralInstance* proceduralList);
} // namespace Internal
} // namespace Framework::Rendering
