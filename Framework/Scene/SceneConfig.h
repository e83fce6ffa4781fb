/*
 * Fixes how many objects of each kind one scene can hold and how many can exist across all scenes
 * together. The combined values are computed from the per-scene ones, so a limit is changed in one
 * place.
 */
#pragma once

#include "Framework/Types.h"

namespace Framework
{
// Pool sizes of one scene (_COUNT) and the number of object ids of a kind shared by all
// scenes (_COMBINED, always four times as many). Per-id side tables are sized with the
// combined values.
struct SceneConfig
{
    // Reaching one of these makes Scene::createObject warn and return the null reference; pools
    // don't grow.
    static constexpr UInt32 MAX_ANIMATION_COUNT = 8192;
    static constexpr UInt32 MAX_CAMERA_COUNT = 512;
    static constexpr UInt32 MAX_CURVE_COUNT = 2048;
    static constexpr UInt32 MAX_EMITTER_COUNT = 512;
    static constexpr UInt32 MAX_INSTANCE_COUNT = 32768;
    static constexpr UInt32 MAX_LIGHT_COUNT = 32768;
    static constexpr UInt32 MAX_LUT_COUNT = 512;
    static constexpr UInt32 MAX_MATERIAL_COUNT = 8192;
    static constexpr UInt32 MAX_MESH_COUNT = 8192;
    static constexpr UInt32 MAX_PROCEDURAL_COUNT = 8192;
    // By far the smallest limit: a fifth sky in the same scene is refused.
    static constexpr UInt32 MAX_SKY_COUNT = 4;
    static constexpr UInt32 MAX_SOUND_COUNT = 512;
    static constexpr UInt32 MAX_TEXTURE_COUNT = 32768;
    static constexpr UInt32 MAX_TRANSFORM_COUNT = 32768;
    static constexpr UInt32 MAX_VIDEO_COUNT = 512;

    // These bound the ids, not the slots. Four full scenes use up a kind's ids, and a fifth then
    // gets none although its own pool is empty.
    static constexpr UInt32 MAX_ANIMATION_COUNT_COMBINED = 4 * MAX_ANIMATION_COUNT;
    static constexpr UInt32 MAX_CAMERA_COUNT_COMBINED = 4 * MAX_CAMERA_COUNT;
    static constexpr UInt32 MAX_CURVE_COUNT_COMBINED = 4 * MAX_CURVE_COUNT;
    static constexpr UInt32 MAX_EMITTER_COUNT_COMBINED = 4 * MAX_EMITTER_COUNT;
    // The largest id range, shared with lights, textures and transforms: 4 * 32768 = 131072, well
    // within the Int32 links of ObjectIdPool.
    static constexpr UInt32 MAX_INSTANCE_COUNT_COMBINED = 4 * MAX_INSTANCE_COUNT;
    static constexpr UInt32 MAX_LIGHT_COUNT_COMBINED = 4 * MAX_LIGHT_COUNT;
    static constexpr UInt32 MAX_LUT_COUNT_COMBINED = 4 * MAX_LUT_COUNT;
    static constexpr UInt32 MAX_MATERIAL_COUNT_COMBINED = 4 * MAX_MATERIAL_COUNT;
    static constexpr UInt32 MAX_MESH_COUNT_COMBINED = 4 * MAX_MESH_COUNT;
    static constexpr UInt32 MAX_PROCEDURAL_COUNT_COMBINED = 4 * MAX_PROCEDURAL_COUNT;
    // 4 * 4 = 16 sky ids for the whole process.
    static constexpr UInt32 MAX_SKY_COUNT_COMBINED = 4 * MAX_SKY_COUNT;
    static constexpr UInt32 MAX_SOUND_COUNT_COMBINED = 4 * MAX_SOUND_COUNT;
    static constexpr UInt32 MAX_TEXTURE_COUNT_COMBINED = 4 * MAX_TEXTURE_COUNT;
    static constexpr UInt32 MAX_TRANSFORM_COUNT_COMBINED = 4 * MAX_TRANSFORM_COUNT;
    static constexpr UInt32 MAX_VIDEO_COUNT_COMBINED = 4 * MAX_VIDEO_COUNT;
};
} // namespace Framework
