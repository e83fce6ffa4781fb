#pragma once

#include "Framework/Logger.h"
#include "Framework/TypeRecord.h"
#include "Framework/Vector.h"

#include <glm/vec4.hpp>

struct SDL_RWops;

namespace Framework::Internal
{
// Reads the 3D table of a ".cube" colour lookup file: n x n x n entries (r, g, b, 1) in file
// order, the red index running fastest. A 1D shaper section is skipped, and it and a domain
// other than 0 to 1 are reported as not applied.
class CubeLoader
{
public:
    static constexpr UInt32 kMaxSize = 128;

    CubeLoader();

    // Replaces any table held. 2 for a null stream, 4 for a corrupt file (a data line that is not
    // three finite numbers is named by its number), 7 when the table cannot be allocated; the
    // loader then holds no table.
    ErrorCode loadCubeStream(SDL_RWops* stream);
    // Same over text already in memory.
    ErrorCode loadCubeText(const char* text, UInt64 length);

    const TypeRecord* m_typeRecord;
    UInt32 m_size = 0;
    Vector<glm::vec4> m_table;
};
} // namespace Framework::Internal

namespace Framework
{
FW_TYPE_RECORD(Internal::CubeLoader);
}
