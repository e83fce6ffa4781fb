/*
 * Sets up and drives a small rendered scene through the engine's global state. StartEngine leaves
 * a frame open, NewFrame closes it and opens the next, and StopEngine ends the run. LookAtTheFloor
 * writes the current camera and AddGeometry fills a scene; DrawDepth then needs both, because it
 * collects the instances that this camera sees and draws them into the geometry buffer. Its draw
 * commands and constants are allocated from the engine, so it has to run inside an open frame.
 */
#pragma once

// What the GPU benchmarks of the frame's light work share: the engine started at a render size
// with a thread pool, the frame boundary with the frame's light tables emptied, a camera over a
// floor with boxes, and the depth pre-pass of a scene. Include once per benchmark program.

#include "Framework/Application.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/InstanceCapture.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShadowSlots.h"
#include "Framework/ThreadPool.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <thread>

namespace ZorvaBench
{
using namespace Framework;
using namespace Framework::Rendering;

// The object is made on the first call, and as the function is inline, all users share the one
// instance.
inline Application& BenchApplication()
{
    static Application s_application;
    return s_application;
}


// The steps run left to right and stop at the first one that fails, giving false. On success a
// frame is open and the flagged image groups have been made.
inline bool StartEngine(UInt32 width, UInt32 height)
{
    BenchApplication().m_windowWidth = width;
    BenchApplication().m_windowHeight = height;
    if (Initialize(0x8000, 256, 1 << 22) != 0 || VertexDataStore::Create(1 << 16, 1 << 16, 16, 0x8000) != 0 ||
        SamplerState::CreateDefaultSamplerStates() != 0 || GeometryBuffer::CreateBuffers(width, height) != 0 ||
        Scene::CreateDefaultMeshes() != 0)
        return false;
    RenderInterface::BeginFrame();
    // hardware_concurrency may return 0 when the count is unknown, so 0 and 1 both become 2, while
    // 8 stays 8.
    ThreadPool::Create(std::max(2u, std::thread::hardware_concurrency()));
    return GeometryBuffer::FlushAllocFlags() == 0;
}

// The thread pool goes first, so no worker is running when the resources are freed.
inline void StopEngine()
{
    ThreadPool::Destroy();
    // The shadow faces' states hold framebuffers of the atlas.
    GraphicsPipelineState::ClearCachedPipelineStateObjects();
    GeometryBuffer::FreeScratchArrays();
    Scene::DestroyDefaultMeshes();
    GeometryBuffer::DestroyBuffers();
    SamplerState::DestroyDefaultSamplerStates();
    VertexDataStore::Destroy();
    Terminate();
    // DestroyBuffers leaves the lazily made groups unflagged: the next start makes them again.
    GeometryBuffer::s_allocFlags = 0xF;
}

// Needs an open frame, which StartEngine or the previous call provides. Without the clears, the
// lights gathered for the last frame would stay in the tables and add to the next one's work.
inline void NewFrame()
{
    RenderInterface::EndFrame();
    ++BenchApplication().m_frameIndex;
    RenderInterface::BeginFrame();
    GeometryBuffer::RewindScratchArrays();
    g_frameShadowLights.clear();
    g_frameDirectionalLights.clear();
    g_frameAreaLights.clear();
}

// The eye is 6 units above the floor and the view falls 6 units over 20, about 17 degrees
// downward, meeting the floor at z = -6. The update comes last so that it sees all the fields.
inline void LookAtTheFloor(float aspect)
{
    s_currentCamera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
    s_currentCamera.m_flags = 0;
    s_currentCamera.m_eye = glm::vec3(0.0f, 6.0f, 14.0f);
    s_currentCamera.m_target = glm::vec3(0.0f, 0.0f, -6.0f);
    s_currentCamera.m_up = glm::vec3(0.0f, 1.0f, 0.0f);
    s_currentCamera.m_aspectRatio = aspect;
    s_currentCamera.m_fieldOfView = 0.9f;
    s_currentCamera.m_near = 0.1f;
    s_currentCamera.m_far = 100.0f;
    Rendering::Internal::ViewConstants::GetInstance().update();
}

// A floor 40 units square and `boxes` unit boxes standing on it in a grid.
inline void AddGeometry(Scene& scene, UInt32 boxes)
{
    const auto add = [&](ObjectRef<Mesh> mesh, const glm::mat4& matrix) {
        ObjectRef<Transform> transform = scene.createObject<Transform>();
        transform->m_matrix = matrix;
        ObjectRef<Instance> instance = scene.createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
    };
    // The plane mesh spans -1 to 1, so a scale of 20 gives 40 units.
    add(scene.createPlaneMesh(1), glm::scale(glm::mat4(1.0f), glm::vec3(20.0f, 1.0f, 20.0f)));
    // All boxes share this mesh and have a transform each. Scaled by 0.5 and raised by 0.5, a box
    // rests on y = 0. Rows hold 16 boxes, 2.4 apart from -18 to 18: box 17 is in column 1, row 1,
    // at x = z = -15.6. With 256 boxes the grid is full, and row 16 would lie at z = 20.4, beyond
    // the floor's edge at 20.
    const ObjectRef<Mesh> cube = scene.createCubeMesh();
    for (UInt32 i = 0; i < boxes; ++i)
        add(cube, glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(float(i % 16) * 2.4f - 18.0f, 0.5f,
                                                                        float(i / 16) * 2.4f - 18.0f)),
                             glm::vec3(0.5f)));
}

// The depth pre-pass (depth and normals) of the scene's visible instances, until the GPU is done.
inline void DrawDepth(Scene& scene)
{
    RenderInstance* instances = nullptr;
    UInt32 count = 0;
    CaptureVisibleInstances(scene, s_currentCamera, instances, count);
    UInt32 segmentCount = 0;
    const RenderSegment* segments = BuildRenderSegments(instances, count, segmentCount);
    // Taken before the first state change, so that restore at the end gives the caller back its
    // own state.
    const RenderStateSnapshot snapshot;
    RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_depthNormalPipelineState;
    RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT | RenderInterface::CLEAR_MASK_DEPTH_BUFFER_BIT);
    GeometryBufferProgram& program = g_geometryBufferProgram;
    RenderInterface::s_doubleSided = true;
    for (UInt32 s = 0; s < segmentCount; ++s)
    {
        // Commands and mesh data are allocated with the same count, one entry for each instance of
        // the segment.
        const BufferRange drawCommands = RenderInterface::AllocateDrawCommands(segments[s].getCount());
        const BufferRange meshData = RenderInterface::AllocateConstantBuffer<MeshData>(segments[s].getCount());
        PreviousMeshDataContext previous{instances, segments[s].getStart(), nullptr, false};
        GeometryBuffer::WriteDepthPassCommands(drawCommands, meshData, previous);
        RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_depthNormalPipelineState;
        RenderInterface::s_program = &program;
        // Binds just this segment's range of the constant buffer, through its start and count.
        program.setResource(program.MeshDataBuffer,
                            ShaderResourceAccess{meshData.m_texture, nullptr, 0, meshData.m_start, meshData.m_count});
        RenderInterface::Submit(drawCommands);
    }
    RenderInterface::s_doubleSided = false;
    program.reflect();
    snapshot.restore();
    glFinish();
}
} // namespace ZorvaBench
