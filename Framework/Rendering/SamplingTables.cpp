/*
 * Hands out the embedded sampler tables as raw bytes, first checking each embedded size against
 * the entry count the header declares; a table of another length comes back as null, so callers
 * must test the pointer before indexing.
 */
#include "Framework/Rendering/SamplingTables.h"

namespace Framework::Rendering
{
namespace Internal
{
// Generated at configure time from the table files (cmake/ZorvaEmbed.cmake).
extern const unsigned char g_sobolTable[];
extern const std::size_t g_sobolTableSize;
extern const char g_sobolTableNotice[];
extern const unsigned char g_scramblingTable[];
extern const std::size_t g_scramblingTableSize;
} // namespace Internal

const UInt8* SamplingTables::GetSobol()
{
    return Internal::g_sobolTableSize == kSobolEntryCount ? Internal::g_sobolTable : nullptr;
}

const UInt8* SamplingTables::GetScramblingTile()
{
    return Internal::g_scramblingTableSize == kTileEntryCount ? Internal::g_scramblingTable : nullptr;
}

const char* SamplingTables::GetNotice() { return Internal::g_sobolTableNotice; }
} // namespace Framework::Rendering
