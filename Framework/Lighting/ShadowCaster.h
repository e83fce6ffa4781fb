#pragma once

// The per-light component that writes its light's screen-space shadow term once per frame into
// the light's channel of the geometry buffer's shadow buffer (GeometryBuffer::s_shadowBuffer:
// four RGBA8 layers, channel = shadow index, layer index / 4, component index % 4; 1 lit,
// 0 shadowed). The deferred shading reads the channel through the light record's shadow index.
//
//   PCF        the light's shadow map (its slot in the atlas), filtered by depth comparisons;
//   MSM        the map turned into four blurred moments by two compute passes, then reconstructed;
//   Raytraced  one shadow ray per spawn tile through the lighting system's acceleration
//              structure, resolved to full resolution by a depth-aware filter of the tile grid.
//
// update() asks for a shadow-map slot (PCF, MSM) or the acceleration structure (Raytraced) for
// each of its lights (the component's light, or its clones); preDraw() writes their channels.
// A light whose slot was lost, or whose map is missing, gets its channel cleared (lit). Main thread.

#include "Framework/Lighting/GpuLight.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Raytracing/Ray.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Vector.h"

#include <glm/vec3.hpp>

namespace Framework::Lighting
{
// The ray grid of the raytraced mode at a buffer size: one ray per spawn tile.
struct RaytracedShadowGrid
{
    UInt32 m_tile[2];      // pixels per ray, x and y
    UInt32 m_rays[2];      // rayW, rayH
    UInt32 m_maxRayCount;  // rayW x rayH
    UInt32 m_mask[2];      // the one-bit-per-ray mask: 8 x 4 rays per texel
    UInt32 m_spawnGroups[2];
    UInt32 m_testGroups[2];
};
// Sampling modes 0 to 4 give tiles 1x1, 2x1, 2x2, 4x2 and 4x4, their long side along the
// buffer's long side; any other mode 1x1.
RaytracedShadowGrid ComputeRaytracedShadowGrid(UInt32 samplingMode, UInt32 width, UInt32 height);

// The size of the moment textures for a shadow map of width x height x layers: the map's own,
// halved per side until one RGBA32F array of it holds no more than kMaxMomentBytes. Moments
// average linearly, so a smaller texture keeps the filtered shadow and costs a little detail.
inline constexpr UInt64 kMaxMomentBytes = UInt64(128) << 20;
glm::uvec3 ComputeMomentTextureSize(UInt32 width, UInt32 height, UInt32 layers);

// A rectangle of pixels from the bottom left (GL window coordinates); empty when a side is 0.
struct PixelRect
{
    Int32 m_x = 0;
    Int32 m_y = 0;
    Int32 m_width = 0;
    Int32 m_height = 0;
};
// The pixels of a width x height view whose surfaces the light can reach: inside its range and,
// for a spot light, its cone, with the margins the filter's own reach test allows. The whole view
// for a directional light or when the light's volume reaches behind the camera; empty when it
// lies off the view. The filters draw only here: every pixel outside is one the filter discards.
PixelRect ComputeLightPixelRect(const Internal::GpuLight& light, const glm::mat4& viewProjection, UInt32 width, UInt32 height);
// A narrow spot light's bounding pyramid as six triangles (18 corners, each triangle wound to
// face out), else 0: drawn with front faces culled and depth clamped it shades each pixel whose
// view ray meets it once, wherever the camera stands, and the filters draw it instead of the
// full-screen triangle.
UInt32 GetSpotHullTriangles(const Internal::GpuLight& light, glm::vec4 corners[18]);

class ShadowCaster : public LightComponentBase
{
public:
    enum ShadowMode : UInt32
    {
        SHADOW_MODE_PCF = 0,
        SHADOW_MODE_MSM = 1,
        SHADOW_MODE_RAYTRACED = 2,
    };
    using SamplingMode = UInt32;

    ShadowCaster(const ObjectRef<Light>& light, LightingSystem* lightingSystem);
    ~ShadowCaster() override;

    ErrorCode update(Scene& scene) override;
    ErrorCode preDraw(Scene& scene) override;

    ErrorCode performShadowMapping(const ObjectRef<Light>& light);
    ErrorCode performRaytracedShadows(const ObjectRef<Light>& light);

    // "ShadowBias": 10^(4 bias - 9), in depth-buffer units.
    static float GetShadowBias(float shadowBias);

    float m_shadowBias = 1.0f;       // at least 0 (the light node clamps it)
    ShadowMode m_shadowMode = SHADOW_MODE_PCF;
    SamplingMode m_samplingMode = 0;
    float m_shadowSoftness = 0.0f;   // at least 0; the cone of the raytraced rays, in hundredths
    Rendering::StorageBuffer<Raytracing::Ray> m_rayBuffer;
    Rendering::StorageBuffer<UInt32> m_rayHitBuffer;
    Rendering::StorageBuffer<UInt32> m_rayCountBuffer;
    Vector<ObjectRef<Light>> m_lights; // this frame's: the component's light or its clones
};
} // namespace Framework::Lighting

namespace Framework
{
FW_TYPE_RECORD(Lighting::ShadowCaster);
FW_ENUM_TYPE_RECORD(Lighting::ShadowCaster::ShadowMode);
} // namespace Framework
