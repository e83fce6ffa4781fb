/*
 * Builds the readable list of user-written generators, skipping empty snippets and slots without a
 * code name.
 */
#include "Framework/Procedurals/Internal/GeneratorSlot.h"

namespace Framework::Procedurals::Internal
{
UInt32 AppendCodeGeneratorNames(std::string& names, const Vector<GeneratorSlot>& generators)
{
    UInt32 count = 0;
    for (const GeneratorSlot& slot : generators)
    {
        if (!slot.isLive() || slot.m_codeName == nullptr)
            continue;
        // The compared text includes the trailing space, so once the "s" stands at offset 14 the
        // match fails and it is not inserted again.
        if (names.empty())
            names = "code generator ";
        else
        {
            // A second name makes the list plural.
            if (names.compare(0, 15, "code generator ") == 0)
                names.insert(14, "s");
            names += ", ";
        }
        names.append("`").append(slot.m_codeName).append("'");
        ++count;
    }
    return count;
}
} // namespace Framework::Procedurals::Internal
