// The particle hash grid (C++: Framework/Particles/Internal/ParticleHash.h, ParticleHashLayout).
// Cells of edge ParticleHashCellSize are grouped in tiles of 8x8x8; a tile is given one of
// ParticleHashMaxTileCount tile blocks through an open-addressed table of twice as many slots,
// keyed by its coordinates (10 bits an axis, so tiles 1024 apart share a block: neighbour
// queries must check distances, which they do anyway). With T tiles and n particles the hash
// buffer holds 1 + 1040 T + n words:
//   [0]                   tiles given out by this build
//   slot s < 2T           4 words at 1 + 4 s: {key, tile + 1 (0 while being made, FULL when the
//                         budget ran out), 0, 0}
//   tile t < T            8 words at 1 + 8 T + 8 t: {origin cell xyz, key, 0, 0, 0, 0}
//   cell c < 512 T        2 words at 1 + 16 T + 2 c: {first sorted entry, particle count}; cell
//                         c is local cell (x + 8 y + 64 z) of tile c / 512
//   sorted i < n          1 word at 1 + 1040 T + i: a particle index, grouped by cell
//
// Define PARTICLE_HASH_USE_BUFFER (and PARTICLE_HASH_WRITABLE for the builder) before including
// this file to declare "ParticleHashBuffer" and the look-up helpers.

#ifndef LIBRARY_PARTICLE_HASH_GLSL
#define LIBRARY_PARTICLE_HASH_GLSL

#define PARTICLE_HASH_TILE_EDGE 8
#define PARTICLE_HASH_TILE_CELLS 512u
#define PARTICLE_HASH_SLOT_WORDS 4u
#define PARTICLE_HASH_TILE_WORDS 8u
#define PARTICLE_HASH_CELL_WORDS 2u
#define PARTICLE_HASH_WORDS_PER_TILE 1040u
#define PARTICLE_HASH_FULL_TILE 0xFFFFFFFFu
#define PARTICLE_HASH_NO_TILE 0xFFFFFFFFu
// Linear probing at a load of at most one half finds a key within a few slots; the bound only
// keeps a corrupted table from looping.
#define PARTICLE_HASH_MAX_PROBES 64u

uint ParticleHashSlotOffset(in uint slot) { return 1u + PARTICLE_HASH_SLOT_WORDS * slot; }
uint ParticleHashTileOffset(in uint maxTileCount, in uint tile) { return 1u + 8u * maxTileCount + PARTICLE_HASH_TILE_WORDS * tile; }
uint ParticleHashCellOffset(in uint maxTileCount, in uint cell) { return 1u + 16u * maxTileCount + PARTICLE_HASH_CELL_WORDS * cell; }
uint ParticleHashSortedOffset(in uint maxTileCount) { return 1u + PARTICLE_HASH_WORDS_PER_TILE * maxTileCount; }

// The cell holding `position`, saturated far outside the integer range; false for NaN or
// infinite positions and cell sizes that are not positive.
bool ParticleHashCellOf(in vec3 position, in float cellSize, out ivec3 cell)
{
    cell = ivec3(0);
    if (!(cellSize > 0.0f))
        return false;
    vec3 c = floor(position / cellSize);
    if (any(isnan(c)) || any(isinf(c)))
        return false;
    cell = ivec3(clamp(c, vec3(-1073741824.0f), vec3(1073741824.0f)));
    return true;
}

ivec3 ParticleHashTileOf(in ivec3 cell) { return cell >> 3; }
uint ParticleHashLocalCell(in ivec3 cell) { ivec3 l = cell & 7; return uint(l.x + 8 * l.y + 64 * l.z); }

// Never 0, which marks an empty slot.
uint ParticleHashTileKey(in ivec3 tile)
{
    uvec3 u = uvec3(tile) & 1023u;
    return (u.x | (u.y << 10) | (u.z << 20)) + 1u;
}

uint ParticleHashFirstSlot(in uint key, in uint slotCount)
{
    uint x = key * 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return x % max(slotCount, 1u);
}

#if defined(PARTICLE_HASH_USE_BUFFER)
#if defined(PARTICLE_HASH_WRITABLE)
layout(std430) buffer ParticleHashBuffer { uint particleHash[]; };
#else
layout(std430) readonly buffer ParticleHashBuffer { uint particleHash[]; };
#endif

uint ParticleHashWord(in uint offset) { return offset < uint(particleHash.length()) ? particleHash[offset] : 0u; }

// The tile block of `tile`, or PARTICLE_HASH_NO_TILE when this build gave it none.
uint ParticleHashFindTile(in ivec3 tile, in uint maxTileCount)
{
    uint key = ParticleHashTileKey(tile), slotCount = 2u * maxTileCount;
    uint slot = ParticleHashFirstSlot(key, slotCount);
    for (uint probe = 0u; probe < PARTICLE_HASH_MAX_PROBES; ++probe)
    {
        uint offset = ParticleHashSlotOffset(slot);
        uint stored = ParticleHashWord(offset);
        if (stored == 0u)
            break;
        if (stored == key)
        {
            uint word = ParticleHashWord(offset + 1u);
            return word == 0u || word == PARTICLE_HASH_FULL_TILE || word > maxTileCount ? PARTICLE_HASH_NO_TILE : word - 1u;
        }
        slot = slot + 1u == slotCount ? 0u : slot + 1u;
    }
    return PARTICLE_HASH_NO_TILE;
}

// The sorted entries of `cell`: `first` is a word offset into particleHash; false for an empty
// cell. Entries past the buffer are cut off.
bool ParticleHashCellRange(in ivec3 cell, in uint maxTileCount, out uint first, out uint count)
{
    first = 0u;
    count = 0u;
    uint tile = ParticleHashFindTile(ParticleHashTileOf(cell), maxTileCount);
    if (tile == PARTICLE_HASH_NO_TILE)
        return false;
    uint offset = ParticleHashCellOffset(maxTileCount, tile * PARTICLE_HASH_TILE_CELLS + ParticleHashLocalCell(cell));
    first = ParticleHashSortedOffset(maxTileCount) + ParticleHashWord(offset);
    count = ParticleHashWord(offset + 1u);
    uint length = uint(particleHash.length());
    count = first >= length ? 0u : min(count, length - first);
    return count != 0u;
}
#endif
#endif
