/*
 * Stores a property's keyframes in four tracks and keeps its float values finite. Each track is
 * ordered by frame; its first key lives in the record and the others in a heap array that the
 * record owns, so a key is reached by its index through keyframe(), within m_keyframeCount.
 * Insertion and evaluation both find their place by binary search. Separately, the last finite
 * components are remembered so that keepFinite can put them back.
 */
#include "Framework/Runtime/NodeProperty.h"

#include "Framework/Logger.h"
#include "Framework/Runtime/Resources.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Framework::Runtime
{
namespace
{
Keyframe EmptyKeyframe(Int32 frame)
{
    return Keyframe{&GetTypeRecord<Keyframe>(), frame, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}};
}
} // namespace

NodeProperty::NodeProperty()
{
    for (Keyframe& keyframe : m_firstKeyframe)
        keyframe = EmptyKeyframe(0);
    std::strcpy(m_name, "<untitled>");
    std::strcpy(m_undoLabel, "Edit property");
    m_modifierConnector = NodeConnector::Create(NODE_SYSTEM_MODIFIERS, CONNECTOR_MODE_MULTIPLE);
}

NodeProperty::~NodeProperty()
{
    // Releases the heap arrays with std::free, which matches the realloc in insertKeyframe.
    clearKeyframes(this);
    if (m_modifierConnector)
    {
        NodeConnector::Destroy(m_modifierConnector);
        m_modifierConnector = nullptr;
    }
}

void NodeProperty::emptyModifierConnector(NodeProperty* record)
{
    if (record->m_modifierConnector)
        record->m_modifierConnector->clear();
}

// Halves the range [first, first + count): keys before it are below the frame, keys after it are
// not. For keys at 0, 10 and 20, frame 10 gives 1 and frame 21 gives 3.
UInt32 NodeProperty::lowerBound(const NodeProperty* record, UInt32 track, float frame)
{
    UInt32 first = 0;
    UInt32 count = record->m_keyframeCount[track];
    while (count > 0)
    {
        const UInt32 half = count / 2;
        if (static_cast<float>(record->keyframe(track, first + half).m_frameIndex) < frame)
        {
            first += half + 1;
            count -= half + 1;
        }
        else
        {
            count = half;
        }
    }
    return first;
}

UInt32 NodeProperty::lowerBoundFrame(const NodeProperty* record, UInt32 track, Int32 frame)
{
    // Integer compare: converting to float would merge neighbouring frames beyond 2^24.
    UInt32 first = 0;
    for (UInt32 count = record->m_keyframeCount[track]; count > 0;)
    {
        const UInt32 half = count / 2;
        if (record->keyframe(track, first + half).m_frameIndex < frame)
        {
            first += half + 1;
            count -= half + 1;
        }
        else
        {
            count = half;
        }
    }
    return first;
}

// Several keys may share a frame, and the new one goes in front: inserting 20 into 10, 20, 30
// reports position 1 and gives 10, new 20, old 20, 30.
bool NodeProperty::insertKeyframe(NodeProperty* record, UInt32 track, Int32 frame, UInt32* position)
{
    if (track >= NODE_PROPERTY_TRACK_COUNT || record->m_keyframeCount[track] >= NODE_PROPERTY_MAX_KEYFRAMES)
        return false;
    const UInt32 n = record->m_keyframeCount[track];
    if (n == 0)
    {
        record->m_firstKeyframe[track] = EmptyKeyframe(frame);
        record->m_keyframeCount[track] = 1;
        if (position)
            *position = 0;
        return true;
    }

    const UInt32 p = lowerBoundFrame(record, track, frame);

    // The heap array holds keyframes 1 to n of the result; keyframe 0 stays in the record.
    // realloc usually grows in place, so a track read in frame order costs no copying.
    Keyframe* more = static_cast<Keyframe*>(std::realloc(record->m_moreKeyframes[track], sizeof(Keyframe) * n));
    // A failed realloc leaves the old block valid and still held by the record, so the track is
    // intact on this return.
    if (!more)
        return false;
    Keyframe& first = record->m_firstKeyframe[track];
    if (p == 0)
    {
        std::memmove(more + 1, more, sizeof(Keyframe) * (n - 1));
        more[0] = first;
        first = EmptyKeyframe(frame);
    }
    else
    {
        // Key p sits at more[p - 1], so the n - p keys from there on move up by one: with n = 3
        // and p = 1, two keys move and more[0] is free.
        std::memmove(more + p, more + p - 1, sizeof(Keyframe) * (n - p));
        more[p - 1] = EmptyKeyframe(frame);
    }
    // realloc may have moved the block, so the new pointer must be stored before keyframe() is
    // used on this track again.
    record->m_moreKeyframes[track] = more;
    record->m_keyframeCount[track] = n + 1;
    if (position)
        *position = p;
    return true;
}

float NodeProperty::evaluateKeyframes(const NodeProperty* record, UInt32 track, float frame)
{
    const UInt32 n = track < NODE_PROPERTY_TRACK_COUNT ? record->m_keyframeCount[track] : 0;
    if (n == 0)
        return 0.0f;
    const UInt32 k = lowerBound(record, track, frame);
    if (k == 0)
        return record->keyframe(track, 0).m_value;
    if (k == n)
        return record->keyframe(track, n - 1).m_value;
    const Keyframe& a = record->keyframe(track, k - 1);
    const Keyframe& b = record->keyframe(track, k);
    // Frames differ here (a.frame < x <= b.frame); the difference is taken in 64 bits so that
    // extreme frames read from a file cannot overflow.
    const double span = static_cast<double>(static_cast<Int64>(b.m_frameIndex) - a.m_frameIndex);
    const float t = static_cast<float>((static_cast<double>(frame) - a.m_frameIndex) / span);
    // With value 2 at frame 0 and value 6 at frame 10, frame 5 gives t = 0.5 and the result 4.
    return (1.0f - t) * a.m_value + t * b.m_value;
}

void NodeProperty::clearKeyframes(NodeProperty* record)
{
    for (UInt32 track = 0; track < NODE_PROPERTY_TRACK_COUNT; ++track)
    {
        record->m_firstKeyframe[track] = EmptyKeyframe(0);
        std::free(record->m_moreKeyframes[track]);
        record->m_moreKeyframes[track] = nullptr;
        record->m_keyframeCount[track] = 0;
    }
}

// Components are treated one by one: with (1, 2, 3) kept, an incoming (4, NaN, 5) becomes (4, 2,
// 5). count must not exceed the floats behind m_data or the four in m_finiteValue.
void NodeProperty::keepFinite(NodeProperty* record, UInt32 count, const NodeBase& node, bool tell)
{
    float* value = static_cast<float*>(record->m_data);
    if (!value)
        return;
    float refused = 0.0f;
    bool isFinite = true;
    for (UInt32 c = 0; c < count; ++c)
    {
        if (std::isfinite(value[c]))
        {
            record->m_finiteValue[c] = value[c];
            continue;
        }
        // Such a value would reach the shaders and black out what it touches, or size work by it.
        if (isFinite)
            refused = value[c];
        isFinite = false;
        value[c] = record->m_finiteValue[c];
    }
    // The flag is reset only when all the components checked are finite. A refusal with tell false
    // leaves it as it was, so a later one with tell true can still be logged.
    if (isFinite)
        record->m_toldNonFinite = false;
    else if (tell && !record->m_toldNonFinite)
    {
        record->m_toldNonFinite = true;
        char kept[80] = ""; // four "%g" forms and their separators fit
        int length = 0;
        for (UInt32 c = 0; c < count; ++c)
            length += std::snprintf(kept + length, sizeof(kept) - size_t(length), c ? ", %g" : "%g",
                                    double(record->m_finiteValue[c]));
        FW_WARN("Value %g of `%s' of node `%s' is not finite; keeping %s%s%s", double(refused), record->m_name,
                node.m_ownerNode ? node.m_ownerNode->m_name : node.m_title, count > 1 ? "(" : "", kept,
                count > 1 ? ")" : "");
    }
}

void NodeProperty::keepCurrentValue(NodeProperty* record)
{
    // For a type without float components the count is 0 and nothing is copied.
    if (record->m_data)
        std::memcpy(record->m_finiteValue, record->m_data, sizeof(float) * GetNumericComponentCount(record->m_type));
}

UInt32 GetNumericComponentCount(const TypeRecord* type)
{
    // The order matters, since the index plus one is the result: glm::vec3 at index 2 gives 3.
    static const UInt64 kHashes[4] = {HashName("float"), HashName("glm::vec2"), HashName("glm::vec3"),
                                      HashName("glm::vec4")};
    if (type)
        for (UInt32 i = 0; i < 4; ++i)
            if (type->m_hash == kHashes[i])
                return i + 1;
    return 0;
}
} // namespace Framework::Runtime
