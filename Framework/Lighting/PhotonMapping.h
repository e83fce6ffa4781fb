#pragma once

// Photon mapping: dynamic diffuse global illumination from photon-casting lights.
//
// Per light and frame (preDraw): the light's reflective shadow map (RSMRenderer) of the instances
// marked as photon casters; one photon ray per lit texel, leaving the surface in a cosine
// direction with the texel's share of the light's power times its albedo (SpawnPhotons); then for
// each bounce one closest-hit trace through the lighting system's acceleration structure and a
// deposit of one photon per hit into the lighting system's photon buffer, continuing the ray
// from the hit (ResolvePhotons, MULTI_BOUNCE). Only light that bounced at least once is stored.
//
// Once per frame (Resolve): the geometry buffer's normals and depths split into 16 quarter-size
// slices; each photon listed in the 8 x 8 tiles of the slices its footprint reaches, within their
// depth bounds; every slice pixel estimates the photon density over its tile's list with normal
// and plane-distance rejection; the slices reinterleaved into s_diffuseBuffer, which the GI
// denoiser writes into the diffuse image. The culling list grows from a count read back five
// frames late. Main thread, except the instance capture on the thread pool.

#include "Framework/Denoising/GIDenoiser.h"
#include "Framework/Lighting/Internal/RSMRenderer.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Raytracing/Ray.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Texture.h"

#include <atomic>

namespace Framework::Lighting
{
// The sizes the photon passes run at for one light and one geometry buffer.
struct PhotonPassSizes
{
    UInt32 m_photonCount;     // as used: raised to the face count, capped by the ray buffers
    UInt32 m_faceCount;
    UInt32 m_faceSize;
    UInt32 m_maxRayCount;     // faces x size x size
    UInt32 m_spawnGroups[2];  // per face
    UInt32 m_resolveGroups;   // ResolvePhotons per bounce
    UInt32 m_quarterSize[2];
    UInt32 m_photonTileCount;
    UInt32 m_maxPhotonsPerTile; // 512, fewer where the tile lists would pass one storage block
    UInt32 m_clearTileGroups;
    UInt32 m_densityGroups[3];
};
PhotonPassSizes ComputePhotonPassSizes(Light::Type type, UInt32 photonCount, UInt32 width, UInt32 height,
                                       UInt64 maxStorageBlockSize);
// Photons a tile lists: 512, or as many as keep the lists of `tileCount` tiles within one storage
// block (`capped` then; at least 1).
UInt32 GetMaxPhotonsPerTile(UInt32 tileCount, UInt64 maxStorageBlockSize, bool& capped);
// The culling list's capacity after reading back `wanted` entries: unchanged while they fit,
// else wanted + (wanted + 1) / 2, in 64 bits and never past one storage block of 8-byte entries.
UInt32 GrowPhotonCullingCapacity(UInt32 capacity, UInt32 wanted, UInt64 maxStorageBlockSize, bool& capped);

class PhotonMapping : public LightComponentBase
{
public:
    static constexpr UInt32 PHOTON_TILE_SIZE = 8;
    static constexpr UInt32 kMaxPhotonsPerTile = 512;
    static constexpr UInt32 kInitialCullingCount = 0x800000;

    PhotonMapping(const ObjectRef<Light>& light, LightingSystem* system);
    ~PhotonMapping() override;

    ErrorCode update(Scene& scene) override;
    ErrorCode preDraw(Scene& scene) override;
    ErrorCode postProcess(Scene& scene) override;

    // Turns the frame's photons into diffuse light in the geometry buffer.
    static ErrorCode Resolve(Rendering::BufferBase& photonBuffer, Rendering::BufferBase& photonCountBuffer);
    // Releases the statics shared by every photon-casting light, at shut-down.
    static ErrorCode Clear();

    ErrorCode ensureResourcesAreAllocated();
    // Compiles every kernel of "PhotonMapping" (ResolvePhotons with and without MULTI_BOUNCE);
    // the number that failed (reported).
    static UInt32 CompileKernels();
    // The photon count the map is made for: at least the light's face count (a point or area
    // light under six photons would otherwise fail every frame), at most what one ray buffer
    // holds.
    UInt32 getEffectivePhotonCount() const;

    // Photons evaluated per pixel by the resolve; the layer's root node writes it every frame.
    static UInt32 s_maxPhotonCountPerPixel;

    UInt32 m_debugMode = 2; // 0: the map, 1: the slices, else none
    float m_photonSize = 0.5f;
    UInt32 m_photonCount = 100000;
    UInt32 m_bounceCount = 1;
    float m_photonIntensity = 1.0f;
    float m_bounceMultiplier = 1.0f;
    Internal::RSMRenderer m_rsmRenderer;

    // Shared by every photon-casting light.
    static Denoising::GIDenoiser s_giDenoiser;
    static Rendering::Texture2D s_diffuseBuffer;
    static Rendering::StorageBuffer<Raytracing::Ray> s_rayBuffers[2];
    static Rendering::StorageBuffer<Raytracing::RayHit> s_rayHitBuffer;
    static Rendering::StorageBuffer<UInt32> s_rayCountBuffers[2];
    static Rendering::StorageBuffer<Rendering::Stride16> s_rayThroughputBuffers[2];
    static Rendering::StorageBuffer<UInt32> s_photonTileBuffer;
    static Rendering::StorageBuffer<UInt32> s_photonTileCountBuffer;
    static Rendering::StorageBuffer<Rendering::Stride8> s_photonCullingBuffer;
    static Rendering::StorageBuffer<UInt32> s_photonCullingCountBuffer;
    static Rendering::StorageBuffer<UInt32> s_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount];
    static Rendering::AsyncReadbackState s_asyncReadbackState;
};
} // namespace Framework::Lighting

namespace Framework
{
FW_TYPE_RECORD(Lighting::PhotonMapping);
} // namespace Framework
