/*
 * Decides whether a sky's lighting must be rendered again, and copies curves so that each owns its
 * own lists. Both curve copies go through one list helper and leave the object id to ObjectBase.
 */
#include "Framework/Scene/SceneObjects.h"

namespace Framework
{
namespace
{
template <typename T>
void CopyList(Vector<T>& target, const Vector<T>& source)
{
    // Clearing comes first, so a target that already holds elements ends up with exactly the
    // source's, in order.
    target.clear();
    target.reserve(source.m_count);
    for (const T& value : source)
        target.pushBack(value);
}
} // namespace

bool Sky::differs(const Sky& sky, const Sky& other)
{
    // Dead references compare equal to each other; only `sky`'s is resolved.
    if (!(sky.m_hdriMap == other.m_hdriMap))
        return true;
    const Texture* map = sky.m_hdriMap.get();
    // Equal references mean both skies use this map. Once it is in the texture cache the
    // procedural settings no longer matter.
    if (map != nullptr && map->m_cacheIndex != Texture::NO_CACHE_INDEX)
        return false;
    // As floats, so a NaN never equals anything.
    return !(sky.m_rayleigh == other.m_rayleigh && sky.m_mieCoefficient == other.m_mieCoefficient &&
             sky.m_mieDirectional == other.m_mieDirectional && sky.m_turbidity == other.m_turbidity &&
             sky.m_sunAzimuth == other.m_sunAzimuth && sky.m_sunElevation == other.m_sunElevation);
}

Curve::Curve(const Curve& other) : ObjectBase(other), m_splineLength(other.m_splineLength)
{
    CopyList(m_segments, other.m_segments);
    CopyList(m_segmentParameters, other.m_segmentParameters);
}

Curve& Curve::operator=(const Curve& other)
{
    // Without this test a self-assignment would clear both lists before reading them.
    if (this != &other)
    {
        ObjectBase::operator=(other);
        CopyList(m_segments, other.m_segments);
        CopyList(m_segmentParameters, other.m_segmentParameters);
        m_splineLength = other.m_splineLength;
    }
    return *this;
}
} // namespace Framework
