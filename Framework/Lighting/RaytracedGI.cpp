#include "Framework/Lighting/RaytracedGI.h"

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Scene/Scene.h"

#include <algorithm>
#include <cmath>

namespace Framework::Lighting
{
RaytracedGI::RaytracedGI(LightingSystem* system) : LightingComponentBase(&GetTypeRecord<RaytracedGI>(), system) {}

RaytracedGI::~RaytracedGI() = default;

ErrorCode RaytracedGI::update(Scene& scene)
{
    m_lightingSystem->m_requirements |=
        LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE | LightingSystem::REQUIREMENT_SURFACE_CACHE;
    Internal::SurfaceCache& surfaceCache = m_lightingSystem->m_surfaceCache;
    Scene::GatherVisibleLights(scene, m_lightingSystem, m_ignoredLights, surfaceCache.m_lightSampling.m_lights);
    surfaceCache.m_rayPushoff = std::pow(10.0f, m_rayPushoff - 4.0f);
    surfaceCache.m_debugEnabled = m_debugHashCells;
    FW_TRY(surfaceCache.update(scene));

    // The frame pipeline sets both flags again after every frame, so a component that stops
    // running hands the image-based lighting back.
    if (m_mode == MODE_DIFFUSE_ONLY || m_mode == MODE_DIFFUSE_AND_SPECULAR)
        Rendering::GeometryBuffer::s_useDiffuseIBL = 0;
    if (m_mode == MODE_SPECULAR_ONLY || m_mode == MODE_DIFFUSE_AND_SPECULAR)
        Rendering::GeometryBuffer::s_useSpecularIBL = 0;
    return ERROR_CODE_NONE;
}

glm::uvec2 RaytracedGI::getProbeSpacing() const
{
    const Rendering::Texture2D& color = Rendering::GeometryBuffer::s_buffers[Rendering::GBUFFER_COLOR];
    return getProbeLayout(color.m_width, color.m_height, Rendering::GetMaxStorageBlockSize()).m_probeSpacing;
}

RaytracedGI::ProbeLayout RaytracedGI::getProbeLayout(UInt32 width, UInt32 height, UInt64 maxBlockBytes) const
{
    // A project file may hold any value; spacing 0 would divide by zero below.
    const auto samplingMode =
        SamplingMode(Runtime::CheckEnumerationValue(m_samplingMode, Runtime::Enumerations::RaytracedGISamplingMode));
    const ProbeLayout layout = GetProbeLayout(width, height, samplingMode, maxBlockBytes);
    if (layout.m_samplingMode != samplingMode && !m_warnedCoarserMode)
    {
        m_warnedCoarserMode = true;
        FW_WARN("Ray-traced GI: the rays of sampling mode %d at %ux%u pass one storage block; mode %d is used",
                Int32(samplingMode), width, height, Int32(layout.m_samplingMode));
    }
    return layout;
}

glm::uvec2 RaytracedGI::GetProbeSpacing(UInt32 width, UInt32 height, Int32 samplingMode)
{
    const bool landscape = width > height;
    switch (samplingMode)
    {
    case SAMPLING_MODE_1_SPP: return {8, 8};
    case SAMPLING_MODE_1_2_SPP: return landscape ? glm::uvec2(16, 8) : glm::uvec2(8, 16);
    case SAMPLING_MODE_1_4_SPP: return {16, 16};
    case SAMPLING_MODE_1_8_SPP: return landscape ? glm::uvec2(32, 16) : glm::uvec2(16, 32);
    case SAMPLING_MODE_1_16_SPP: return {32, 32};
    default: return {0, 0};
    }
}

RaytracedGI::ProbeLayout RaytracedGI::GetProbeLayout(UInt32 width, UInt32 height, SamplingMode samplingMode,
                                                     UInt64 maxBlockBytes)
{
    ProbeLayout layout;
    const glm::uvec2 probeCount((UInt64(width) + 7) >> 3, (UInt64(height) + 7) >> 3);
    layout.m_probeCount = probeCount;
    layout.m_probeSlotCount = probeCount.x * probeCount.y;
    layout.m_probeBufferSize = probeCount * kProbeSize;
    for (UInt32 size = std::max(probeCount.x, probeCount.y); size != 0; size >>= 1)
        ++layout.m_probeMaskMipCount;

    Int32 mode = GetProbeSpacing(width, height, samplingMode).x != 0 ? samplingMode : SAMPLING_MODE_1_4_SPP;
    for (;; ++mode)
    {
        const glm::uvec2 spacing = GetProbeSpacing(width, height, mode);
        const glm::uvec2 spawnGrid((UInt64(width) + spacing.x - 1) / spacing.x, (UInt64(height) + spacing.y - 1) / spacing.y);
        const UInt64 spawnCount = UInt64(spawnGrid.x) * spawnGrid.y;
        const UInt64 rayBytes = 2 * kRaysPerProbe * spawnCount * sizeof(Raytracing::Ray);
        layout.m_samplingMode = SamplingMode(mode);
        layout.m_probeSpacing = spacing;
        layout.m_spawnGrid = spawnGrid;
        layout.m_spawnCount = UInt32(spawnCount);
        layout.m_maxRayCount = UInt32(std::min<UInt64>(kRaysPerProbe * spawnCount, 0xFFFFFFFFu));
        layout.m_fits = spawnCount != 0 && rayBytes <= maxBlockBytes;
        if (layout.m_fits || mode == SAMPLING_MODE_1_16_SPP)
            return layout;
    }
}

float RaytracedGI::GetCellSize(UInt32 width, UInt32 height, float fovY)
{
    return Internal::SurfaceCache::GetCellSize(width, height, kCellSizePixels, fovY);
}
} // namespace Framework::Lighting
