/*
 * Fits components into a constant block one after another: each is placed tentatively by the
 * placer the whole block shares, and the placer's counters are put back if the end is passed.
 */
#include "Framework/Procedurals/Internal/ConstantBlock.h"

#include "Framework/Logger.h"

namespace Framework::Procedurals::Internal
{
namespace
{
// Four slots share an element, rounded up: 5 slots give (5 + 3) / 4 = 2. The 64-bit sum keeps the
// + 3 from wrapping.
UInt32 ElementCount(UInt32 slots) { return static_cast<UInt32>((static_cast<UInt64>(slots) + 3) / 4); }
} // namespace

bool ConstantBlock::take(const Rendering::Shader* const* sources, const Bindings* const* bindings, UInt32 count,
                         ConstantBlockPlace& place, const char* kind, const char* name)
{
    if (place.m_frame != m_frame)
    {
        // A component fixed and then brought back over its block is news again.
        if (!place.m_leftOutInFrame)
            place.m_toldNeed = place.m_toldRoom = 0;
        place.m_frame = m_frame;
        place.m_leftOutInFrame = false;
    }
    // Saved before placing, since placeAll advances these counters even for a component that turns
    // out too large.
    const UInt32 slots = m_placer.m_nextSlot, buffers = m_placer.m_bufferCount, volumes = m_placer.m_volumeCount;
    m_placer.placeAll(sources, bindings, count);
    // A count that wrapped round does not fit either.
    const bool fits = m_placer.m_nextSlot >= slots && ElementCount(m_placer.m_nextSlot) <= m_capacity;
    if (!fits)
    {
        // With the counters back, a smaller component offered later can still take the room.
        m_placer.m_nextSlot = slots;
        m_placer.m_bufferCount = buffers;
        m_placer.m_volumeCount = volumes;
        const UInt32 need = ShaderMerger::CountBindings(sources, bindings, count, nullptr, nullptr);
        const UInt32 room = m_capacity - ElementCount(slots);
        if (need != place.m_toldNeed || room != place.m_toldRoom)
            FW_FAIL(ERROR_CODE_INVALID_DATA,
                    "%s `%s' is left out: its snippets need %u constants, and %u of the %u that its shader's "
                    "constant block holds are left",
                    kind, name != nullptr ? name : "", need, room, m_capacity);
        place.m_toldNeed = need;
        place.m_toldRoom = room;
        place.m_leftOutInFrame = true;
    }
    place.m_leftOut = !fits;
    return fits;
}
} // namespace Framework::Procedurals::Internal
