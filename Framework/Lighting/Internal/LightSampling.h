#pragma once

// The direct light at the points the surface cache gathers it for: one shadow ray per point
// (written by the cache), lit by the lights of m_lights. Shadowed directional lights are traced:
// one any-hit ray per point, toward one of them chosen in proportion to what it brings (weighted
// by the choice's probability), compacted into one batch no larger than the points. Every other
// light is a raster light, all of them adding to every point, each shadowed by its shadow map
// when it has one this frame (the cache asks for them). The result is one radiance per shadow
// ray (Media/Shaders/Library/SurfaceCache.glsl).
//
// The component that uses the surface cache refills m_lights every frame before the cache's
// update; the cache calls sampleLights once per resolve. Main thread only.

#include "Framework/Raytracing/Ray.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/TypeRecord.h"
#include "Framework/Vector.h"

namespace Framework
{
class Scene;
}

namespace Framework::Lighting
{
class LightingSystem;
}

namespace Framework::Lighting::Internal
{
class LightSampling
{
public:
    // The surface cache's buffers for one call.
    struct Descriptor
    {
        const Rendering::BufferBase& m_rayBuffer;      // the caller's rays, whose hits are lit
        const Rendering::BufferBase& m_rayCountBuffer; // the caller's ray count
        const Rendering::BufferBase& m_rayNormalBuffer;
        const Rendering::BufferBase& m_rayMaterialBuffer;
        const Rendering::BufferBase& m_shadowRayBuffer; // its element count is the batch capacity
        const Rendering::BufferBase& m_shadowRayCountBuffer;
        Rendering::BufferBase& m_shadowRayRadianceBuffer;
    };

    explicit LightSampling(LightingSystem* lightingSystem);
    ~LightSampling();
    LightSampling(const LightSampling&) = delete;
    LightSampling& operator=(const LightSampling&) = delete;

    // Writes every shadow ray's direct light (zero first). Lights that no longer resolve are
    // skipped. The first failure's code (reported).
    ErrorCode sampleLights(Scene& scene, const Descriptor& descriptor);
    // Frees the four buffers (the light list is the caller's to empty).
    ErrorCode clear();
    // Bytes held by the four buffers.
    UInt64 getMemoryFootprint() const;

    // Whether a light is traced rather than shadowed by a map: a directional shadow caster.
    static bool IsRaytraced(const Light& light);

    const TypeRecord* m_typeRecord;
    LightingSystem* m_lightingSystem;
    Vector<ObjectRef<Light>> m_lights;
    Rendering::StorageBuffer<Raytracing::Ray> m_compactedShadowRayBuffer;
    Rendering::StorageBuffer<UInt32> m_compactedShadowRayHitBuffer;
    Rendering::StorageBuffer<UInt32> m_compactedShadowRayCountBuffer;
    Rendering::StorageBuffer<UInt32> m_compactedShadowRayIndexBuffer;
    // The last call's light counts, for statistics and tests.
    UInt32 m_raytracedLightCount = 0;
    UInt32 m_rasterLightCount = 0;
};
} // namespace Framework::Lighting::Internal

namespace Framework
{
FW_TYPE_RECORD(Lighting::Internal::LightSampling);
} // namespace Framework
