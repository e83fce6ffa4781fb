#pragma once

// The blue-noise sampler's published tables (the 2019 paper "A Low-Discrepancy Sampler that
// Distributes Monte Carlo Errors as a Blue Noise in Screen Space"), one byte per entry, compiled
// into the program from Framework/Rendering/SamplingTables. Their licence notice is compiled in
// beside them and must go wherever they go.

#include "Framework/Types.h"

#include <cstddef>

namespace Framework::Rendering
{
struct SamplingTables
{
    // 256 samples x 256 dimensions, entry (sample x 256 + dimension).
    static constexpr UInt32 kSobolEntryCount = 256 * 256;
    // 128 x 128 pixels x 8 dimensions; the ranking tile has the same shape and is all zeros.
    static constexpr UInt32 kTileEntryCount = 128 * 128 * 8;

    static const UInt8* GetSobol();
    static const UInt8* GetScramblingTile();
    // The tables' provenance and licence text.
    static const char* GetNotice();
};
} // namespace Framework::Rendering
