#pragma once

// Where the light of a scene changed lately: around each light that came, went, moved, turned or
// changed its output by more than kFactor since it was last told, and on the materials whose
// emission did, each with the frame it came in. A single ray a frame cannot tell a change from
// the noise of a cell, so the surface cache takes these as the start of a change (SurfaceCache.comp):
// an entry last brought up to date before a change that covers it holds the light from before.
// Each light and material is held against what was last told of it, not against the last frame,
// so a slow fade is told a step at a time and a light that holds still is never told. Changes are
// remembered for kRemember frames, longer than the cache keeps an entry nobody uses.

#include "Framework/Types.h"
#include "Framework/Vector.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework
{
class Scene;
struct Light;
template <typename T>
struct ObjectRef;
} // namespace Framework

namespace Framework::Lighting::Internal
{
class LightChanges
{
public:
    static constexpr UInt32 kMaxRegions = 4;
    static constexpr UInt32 kMaxMaterials = 4;
    static constexpr UInt32 kRemember = 40;
    // Output and emission told when they grow or shrink by this much (or start or stop).
    static constexpr float kFactor = 1.5f;
    // An emission that changes by more than this (or starts or stops) is a change everywhere.
    static constexpr float kEverywhereFactor = 4.0f;
    // Below this luminance, output and emission count as none.
    static constexpr float kDark = 1e-3f;
    // A light that moved by this share of its reach, or turned by this much (cosine), is told.
    static constexpr float kMoveShare = 0.25f;
    static constexpr float kTurnCosine = 0.985f; // about 10 degrees

    // Takes the lights and the scene's materials of the frame `frame`, and adds what changed
    // since told; forgets changes older than kRemember frames. The first look after a reset
    // tells nothing. Returns whether it found a change.
    bool update(const Vector<ObjectRef<Light>>& lights, const Scene& scene, UInt32 frame);
    // Forgets everything.
    void reset();

    // The changes remembered, each with its frame. More regions or materials than there is room
    // for become one change everywhere, at the latest frame.
    struct Region
    {
        glm::vec4 m_sphere; // centre and radius
        UInt32 m_frame;
    };
    struct ChangedMaterial
    {
        UInt32 m_id;
        UInt32 m_frame;
    };
    Region m_regions[kMaxRegions]{};
    UInt32 m_regionCount = 0;
    ChangedMaterial m_materials[kMaxMaterials]{};
    UInt32 m_materialCount = 0;
    bool m_everywhere = false;
    UInt32 m_everywhereFrame = 0;

private:
    struct Tracked
    {
        UInt32 m_id;
        UInt32 m_type;
        float m_output; // the colour's luminance, colour times intensity
        glm::vec3 m_position;
        glm::vec3 m_direction;
        float m_reach; // the outer radius; 0 for directional lights, which reach everywhere
        float m_cone;  // the spot's outer angle
        bool m_seen;
    };

    void addRegion(const glm::vec3& centre, float radius, UInt32 frame);
    void addMaterial(UInt32 id, UInt32 frame);
    void setEverywhere(UInt32 frame);
    void forgetBefore(UInt32 frame);

    Vector<Tracked> m_lights;
    Vector<float> m_emission; // by material id: the luminance last told, -1 for none yet
    bool m_primed = false;    // something was seen since the last reset
    bool m_found = false;     // this update found a change
};
} // namespace Framework::Lighting::Internal
