#pragma once

#include "Framework/Logger.h"
#include "Framework/Rendering/Buffer.h"

#include <atomic>

namespace Framework
{
class Scene;
struct Material;

// A material as shaders read it from "MaterialBuffer", 64 bytes per material id. The GLSL
// side is MaterialRecord in Media/Shaders/MaterialRecord.glsl.
struct PackedMaterial
{
    float m_albedo[3];
    float m_metallicity; // clamped to [0, 1]
    float m_emissivity[3];
    float m_roughness; // clamped to [0, 1]
    // Texture-cache indices (array << 16 | slice), 0xFFFFFFFF without a live texture:
    // albedo, emissivity, metallicity, roughness, normal, ambient occlusion.
    UInt32 m_textures[6];
    float m_packedMetallicRoughness; // 1.0: the roughness map holds metallicity and roughness
    UInt32 m_reserved;
};
static_assert(sizeof(PackedMaterial) == 64);
static_assert(offsetof(PackedMaterial, m_emissivity) == 16 && offsetof(PackedMaterial, m_textures) == 32 &&
              offsetof(PackedMaterial, m_packedMetallicRoughness) == 56);

namespace Internal
{
// The GPU copy of every material, by material id, and a CPU mirror of what was last uploaded;
// Scene::FlushDataUpdates sends only the records that differ from the mirror.
class MaterialDataStore
{
public:
    static ErrorCode Create(UInt32 count);
    static ErrorCode Destroy();

    // Pure: safe on any thread while nobody writes the material and its textures.
    static void PackMaterial(PackedMaterial& packed, const Material& material);
    // Whether the record last sent for the material reads any map, which decides whether the
    // draws of its instances need the variant of the shading that samples maps. The default
    // material (an id past the store, 0xFFFFFFFF included) has none; without a store, or for a
    // record a failed flush forgot, the answer is yes, which is never wrong, only slower.
    // Main thread, after the frame's flush.
    static bool SamplesMaps(UInt32 materialId);

    struct UpdateContext
    {
        Scene* m_scene;
        MaterialDataStore* m_store;
        std::atomic<UInt32>* m_changedCount;
    };
    // The parallel-for body of the flush: packs dense material i of the scene and, when it
    // differs from the mirror, takes a slot of the changed-id list for it.
    static void UpdateMaterial(UpdateContext* context, UInt32 i);

    static MaterialDataStore* s_instance;

    PackedMaterial* m_materials = nullptr; // the mirror, one record per id
    UInt32* m_changedIds = nullptr;        // filled anew by every flush
    UInt32 m_count = 0;
    Rendering::StorageBuffer<PackedMaterial> m_materialBuffer;
};
} // namespace Internal
} // namespace Framework
