// The path tracer's reservoir cache (C++: Framework/Lighting/Pathtracer.h), a world-space hash of
// one frame's reservoirs that the next frame's temporal passes search. It lives in two buffers
// sized by the host: a table of numEntries + 10 x maxReservoirCount + 3 words per frame and a list
// of 3 x maxReservoirCount + 1 words that both frames share.
//
// The table, in words:
//   [0, 3)             the header: reservoirs that found no room in their cell this frame, the
//                      entries claimed, and the slots given out to entries by the update;
//   1 per entry        its key checksum (0: free), CellCount cells of NumEntries entries each;
//   9 per reservoir    the reservoir's record, at its reservoir index (the diffuse reservoir of
//                      target pixel p at p, the specular one at tw x th + p);
//   1 per reservoir    the reservoir indices grouped by entry: entry e's are the HashCountBuffer[e]
//                      words from slot HashIndexBuffer[e] on, in the order of their places. Where
//                      an entry's run lies follows the order of atomics; what it holds does not.
// The list: [0] the reservoirs inserted this frame, then three words per insertion: its entry, its
// place among the entry's reservoirs (from HashCountBuffer) and its reservoir index. A temporal
// pass claims the entry, counts and lists the reservoir; PlaceReservoirEntries gives each listed
// entry its run of slots and UpdateReservoirCache groups the list into them. Both go over the list,
// not over all entries, so their cost follows what the frame inserted.

#ifndef LIBRARY_RESERVOIR_CACHE_GLSL
#define LIBRARY_RESERVOIR_CACHE_GLSL

#define RESERVOIR_HEADER_NO_ROOM 0u
#define RESERVOIR_HEADER_CLAIMED 1u
#define RESERVOIR_HEADER_PLACED 2u
#define RESERVOIR_HEADER_WORDS 3u
#define RESERVOIR_RECORD_WORDS 9u
#define RESERVOIR_LIST_WORDS 3u

uint GetReservoirKeyWord(uint entry) { return RESERVOIR_HEADER_WORDS + entry; }
uint GetReservoirRecordWord(uint entryCount, uint reservoir, uint word)
{
    return RESERVOIR_HEADER_WORDS + entryCount + reservoir * RESERVOIR_RECORD_WORDS + word;
}
uint GetReservoirSlotWord(uint entryCount, uint maxReservoirCount, uint slot)
{
    return RESERVOIR_HEADER_WORDS + entryCount + maxReservoirCount * RESERVOIR_RECORD_WORDS + slot;
}

#endif
