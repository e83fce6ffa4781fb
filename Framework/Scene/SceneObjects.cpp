#include "Framework/Scene/SceneObjects.h"

namespace Framework
{
namespace
{
template <typename T>
void CopyList(Vector<T>& target, const Vector<T>& source)
{
    target.clear();
    target.reserve(source.m_count);
    for (const T& value : source)
        target.pushBack(value);
}
} // namespace

Curve::Curve(const Curve& other) : ObjectBase(other), m_splineLength(other.m_splineLength)
{
    CopyList(m_segments, other.m_segments);
    CopyList(m_segmentParameters, other.m_segmentParameters);
}

Curve& Curve::operator=(const Curve& other)
{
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
