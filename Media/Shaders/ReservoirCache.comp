// Compute kernels of the "ReservoirCache" program: the per-frame life of the path tracer's
// reservoir cache (layout in Library/ReservoirCache.glsl). InitReservoirCache empties this
// frame's table before the temporal passes insert into it; after each temporal pass
// PlaceReservoirEntries and UpdateReservoirCache group the inserted reservoirs by entry, and the
// update reports a frame in which a cell had no room; ClearReservoirCache empties a reservoir image, so that no history is taken from it.

#include "Library/Brickmap.glsl"
#include "Library/ReservoirCache.glsl"

layout(std430) buffer HashBuffer { uint hashWords[]; };
layout(std430) buffer HashListBuffer { uint listWords[]; };
layout(std430) buffer HashCountBuffer { uint entryCounts[]; };
layout(std430) buffer HashIndexBuffer { uint entrySlots[]; };
layout(std430) writeonly buffer AsyncReadbackBuffer { uint readback[]; };
// Texel views (R32F, one word per texel) of the list, the counts and the slots, through which
// the kernels that do not write them read them at per-item addresses: llvmpipe loads a storage
// element lane by lane, a texel fetch all lanes at once.
uniform samplerBuffer HashListTexelBuffer;
uniform samplerBuffer HashCountTexelBuffer;
uniform samplerBuffer HashIndexTexelBuffer;
layout(r32f) uniform writeonly image2D ReservoirBuffer;

uniform uint CellCount;
uniform uint NumEntries;
uniform uint DispatchIndex;
uniform uvec2 TargetDimensions;
uniform uint MaxReservoirCount;

// The entries the buffers hold, however the settings read.
uint GetEntryCount()
{
    uint entries = CellCount * NumEntries;
    if (NumEntries != 0u && entries / NumEntries != CellCount)
        entries = 0xFFFFFFFFu;
    uint room = uint(hashWords.length()) - min(uint(hashWords.length()), RESERVOIR_HEADER_WORDS);
    return min(entries, min(room, uint(entryCounts.length())));
}

void WriteHash(uint word, uint value)
{
    if (word < uint(hashWords.length()))
        hashWords[word] = value;
}

// Each invocation empties kInitEntries entries (the host dispatches for as many): the kernel is
// little but its stores, and fewer invocations pay less of the work around them.
const uint kInitEntries = 16u;

_kernel void InitReservoirCache()
{
    uint first = gl_GlobalInvocationID.x * kInitEntries;
    if (first == 0u)
    {
        WriteHash(RESERVOIR_HEADER_NO_ROOM, 0u);
        WriteHash(RESERVOIR_HEADER_CLAIMED, 0u);
        WriteHash(RESERVOIR_HEADER_PLACED, 0u);
        if (listWords.length() > 0)
            listWords[0] = 0u;
    }
    uint entryCount = GetEntryCount();
    for (uint k = 0u; k < kInitEntries; ++k)
    {
        uint entry = first + k;
        if (entry < entryCount)
        {
            hashWords[GetReservoirKeyWord(entry)] = 0u;
            entryCounts[entry] = 0u;
        }
    }
}

// The list items this frame holds, as far as the list and the slots reach.
uint GetListedCount()
{
    uint length = uint(textureSize(HashListTexelBuffer));
    uint listed = length > 0u ? ReadWord(HashListTexelBuffer, 0u) : 0u;
    uint listCapacity = (length - min(length, 1u)) / RESERVOIR_LIST_WORDS;
    return min(min(listed, MaxReservoirCount), listCapacity);
}

// The first-placed reservoir of each entry takes a run of slots as long as the entry's count.
// Runs are handed out by an atomic counter rather than by a scan over all entries: a scan reads
// every entry of the table, most of them empty, where this reads only what was inserted.
_kernel void PlaceReservoirEntries()
{
    uint item = DispatchIndex + gl_GlobalInvocationID.x;
    if (item >= GetListedCount() || hashWords.length() <= RESERVOIR_HEADER_PLACED)
        return;
    uint entry = ReadWord(HashListTexelBuffer, 1u + item * RESERVOIR_LIST_WORDS);
    uint place = ReadWord(HashListTexelBuffer, 2u + item * RESERVOIR_LIST_WORDS);
    if (place != 0u || entry >= min(GetEntryCount(), uint(entrySlots.length())))
        return;
    // Counts stay below 2^32 in total: each reservoir is listed once a frame.
    entrySlots[entry] = atomicAdd(hashWords[RESERVOIR_HEADER_PLACED], ReadWord(HashCountTexelBuffer, entry));
}

_kernel void UpdateReservoirCache()
{
    uint item = DispatchIndex + gl_GlobalInvocationID.x;
    if (item == 0u)
    {
        if (readback.length() > 0)
        {
            // Both updates of a frame write the slot; the second sees the whole frame's count.
            uint noRoom = hashWords.length() > 0 ? hashWords[RESERVOIR_HEADER_NO_ROOM] : 0u;
            readback[0] = noRoom != 0u ? 1u : 0u;
        }
        // The runs are placed: the next update (after the next temporal pass) places anew.
        WriteHash(RESERVOIR_HEADER_PLACED, 0u);
    }
    if (item >= GetListedCount())
        return;
    uint entry = ReadWord(HashListTexelBuffer, 1u + item * RESERVOIR_LIST_WORDS);
    uint place = ReadWord(HashListTexelBuffer, 2u + item * RESERVOIR_LIST_WORDS);
    uint reservoir = ReadWord(HashListTexelBuffer, 3u + item * RESERVOIR_LIST_WORDS);
    uint entryCount = GetEntryCount();
    if (entry >= min(entryCount, uint(textureSize(HashIndexTexelBuffer))))
        return;
    uint slot = ReadWord(HashIndexTexelBuffer, entry) + place;
    if (slot < MaxReservoirCount)
        WriteHash(GetReservoirSlotWord(entryCount, MaxReservoirCount, slot), reservoir);
}

_kernel void ClearReservoirCache()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (all(lessThan(uvec2(p), TargetDimensions)) && all(lessThan(p, imageSize(ReservoirBuffer))))
        imageStore(ReservoirBuffer, p, vec4(0.0));
}
