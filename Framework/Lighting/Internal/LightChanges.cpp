/*
 * Compares each light and each material's emission with what was last told of it, and records
 * differences as spheres, material ids or one change everywhere, stamped with the frame. update
 * drives it all: it drops old records, matches the lights by id, handles those that came, changed
 * or went, then walks the material pool. Both record lists have a fixed size and collapse into a
 * change everywhere when they overflow.
 */
#include "Framework/Lighting/Internal/LightChanges.h"

#include "Framework/Lighting/GpuLight.h"
#include "Framework/Scene/Scene.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace Framework::Lighting::Internal
{
namespace
{
// The Rec. 709 luminance weights for linear colour; they add up to 1, so a grey keeps its value.
float Luminance(const glm::vec3& color) { return glm::dot(color, glm::vec3(0.2126f, 0.7152f, 0.0722f)); }

// Non-finite or negative values count as none, as the shaders clamp them.
float Output(const glm::vec3& color)
{
    const float luminance = Luminance(color);
    return std::isfinite(luminance) && luminance > LightChanges::kDark ? luminance : 0.0f;
}

// Output returns exactly 0 for anything dark, so starting and stopping can be tested with
// equality, where a ratio would mean nothing. Otherwise the test is the same both ways: from 1.0,
// a value above 1.5 or below about 0.67 counts. A fade from 1.0 through 1.4 to 1.6 is told at 1.6,
// because the 1.4 did not replace the 1.0.
bool OutputChanged(float told, float now)
{
    if (told == 0.0f || now == 0.0f)
        return told != now;
    return now > told * LightChanges::kFactor || now * LightChanges::kFactor < told;
}
} // namespace

void LightChanges::reset()
{
    m_lights.clear();
    m_emission.clear();
    // Makes the next update take its values in silently, as a new starting point.
    m_primed = false;
    m_regionCount = 0;
    m_materialCount = 0;
    m_everywhere = false;
}

void LightChanges::setEverywhere(UInt32 frame)
{
    // Everywhere at the latest frame covers every older change as well.
    m_everywhere = true;
    m_everywhereFrame = frame;
    m_regionCount = 0;
    m_materialCount = 0;
}

void LightChanges::addRegion(const glm::vec3& centre, float radius, UInt32 frame)
{
    // Set before the early return, so update reports a change even when one everywhere already
    // covers it.
    m_found = true;
    if (m_everywhere && m_everywhereFrame == frame)
        return;
    // Directional lights arrive with a radius of 0 and so become a change everywhere. The negated
    // comparison also catches a NaN radius, and a NaN or infinity in any coordinate makes the sum
    // non-finite. A fifth region takes the same path.
    if (m_regionCount == kMaxRegions || !(radius > 0.0f) || !std::isfinite(radius) || !std::isfinite(centre.x + centre.y + centre.z))
    {
        setEverywhere(frame);
        return;
    }
    m_regions[m_regionCount++] = {glm::vec4(centre, radius), frame};
}

void LightChanges::addMaterial(UInt32 id, UInt32 frame)
{
    m_found = true;
    if (m_everywhere && m_everywhereFrame == frame)
        return;
    if (m_materialCount == kMaxMaterials)
    {
        setEverywhere(frame);
        return;
    }
    m_materials[m_materialCount++] = {id, frame};
}

void LightChanges::forgetBefore(UInt32 frame)
{
    // The unsigned difference stays right when the frame counter wraps. A change told at frame 100
    // is kept through frame 140 and dropped at 141.
    const auto old = [frame](UInt32 told) { return frame - told > kRemember; };
    if (m_everywhere && old(m_everywhereFrame))
        m_everywhere = false;
    // Compacts in place: kept never passes i, so no record is overwritten before it is read.
    UInt32 kept = 0;
    for (UInt32 i = 0; i < m_regionCount; ++i)
        if (!old(m_regions[i].m_frame))
            m_regions[kept++] = m_regions[i];
    m_regionCount = kept;
    kept = 0;
    for (UInt32 i = 0; i < m_materialCount; ++i)
        if (!old(m_materials[i].m_frame))
            m_materials[kept++] = m_materials[i];
    m_materialCount = kept;
}

bool LightChanges::update(const Vector<ObjectRef<Light>>& lights, const Scene& scene, UInt32 frame)
{
    // Done first, so that expired records make room for this frame's changes instead of pushing
    // them to everywhere.
    forgetBefore(frame);
    m_found = false;
    // What is seen first after a reset is the start, not a change.
    const bool tell = m_primed;
    m_primed = true;

    for (Tracked& tracked : m_lights)
        tracked.m_seen = false;
    for (const ObjectRef<Light>& reference : lights)
    {
        const Light* light = reference.get();
        if (light == nullptr)
            continue;
        const glm::mat4 world = light->getWorldMatrix();
        Tracked now{light->m_id,
                    light->m_type,
                    Output(light->m_color),
                    glm::vec3(world[3]),
                    LightDirection(world),
                    light->m_type == Light::LIGHT_TYPE_DIRECTIONAL ? 0.0f : std::max(light->m_outerRadius, 0.0f),
                    light->m_spotOuterAngle,
                    true};
        auto found = std::find_if(m_lights.begin(), m_lights.end(), [&](const Tracked& t) { return t.m_id == now.m_id; });
        if (found == m_lights.end())
        {
            // A light that came: changed where it reaches, unless it is part of the first look.
            if (tell && now.m_output > 0.0f)
                addRegion(now.m_position, now.m_reach, frame);
            // Dark lights are tracked too, so that switching one on later is seen as a change from
            // 0.
            m_lights.pushBack(now);
            continue;
        }
        Tracked& told = *found;
        told.m_seen = true;
        // The larger reach sets the scale of a move: with a reach of 8, a light must shift by more
        // than 2 units.
        const float reach = std::max(told.m_reach, now.m_reach);
        const bool moved = glm::distance(told.m_position, now.m_position) > kMoveShare * reach ||
                           glm::dot(told.m_direction, now.m_direction) < kTurnCosine ||
                           told.m_type != now.m_type || OutputChanged(told.m_cone, now.m_cone);
        // A light that is dark both before and now may move without being told, since it lights
        // nothing in either place.
        if (!OutputChanged(told.m_output, now.m_output) && !(moved && (told.m_output > 0.0f || now.m_output > 0.0f)))
            continue;
        if (tell)
        {
            // A moved light changes two places: the one it left and the one it now reaches.
            addRegion(told.m_position, told.m_reach, frame);
            if (moved)
                addRegion(now.m_position, now.m_reach, frame);
        }
        // now carries m_seen as true, so the light survives the removal pass below.
        told = now;
    }
    // Lights that went: changed where they reached.
    for (UInt32 i = 0; i < m_lights.size();)
    {
        if (m_lights[i].m_seen)
        {
            ++i;
            continue;
        }
        if (tell && m_lights[i].m_output > 0.0f)
            addRegion(m_lights[i].m_position, m_lights[i].m_reach, frame);
        // The last entry takes this slot, so i stays put to examine it next.
        m_lights.removeSwap(i);
    }

    const SlotMap<Material>& materials = scene.getPool<Material>();
    for (UInt32 i = 0; i < materials.m_count; ++i)
    {
        const Material& material = materials.m_objects[i];
        const UInt32 id = material.m_id;
        if (id == ObjectBase::INVALID_ID)
            continue;
        if (id >= m_emission.size())
        {
            const UInt32 first = m_emission.size();
            if (!m_emission.resize(id + 1))
                continue;
            // Only the new entries are filled. -1 cannot be mistaken for a told value, as Output
            // never returns less than 0.
            std::fill(m_emission.begin() + first, m_emission.end(), -1.0f);
        }
        const float now = Output(material.m_emissivity);
        float& told = m_emission[id];
        if (told < 0.0f)
            told = now; // a material seen first: its surfaces are new to the cache as well
        else if (OutputChanged(told, now))
        {
            // An emissive surface lights all it faces, however far, so a glow that starts, stops or
            // changes by more than kEverywhereFactor is a change everywhere; a smaller one is told
            // on the material's own surfaces and spreads from there.
            const bool large = told == 0.0f || now == 0.0f || std::max(told, now) > kEverywhereFactor * std::min(told, now);
            // From 1, an emission of 3 is told on the material alone, while 5 passes the factor of
            // 4 and is told everywhere.
            if (tell && large)
            {
                // setEverywhere does not raise this flag itself, unlike addRegion and addMaterial.
                m_found = true;
                setEverywhere(frame);
            }
            else if (tell)
                addMaterial(id, frame);
            told = now;
        }
    }
    return m_found;
}
} // namespace Framework::Lighting::Internal
