// One pass of a stable least-significant-digit radix sort over 4-bit digits. A block is one group
// of 64 threads with 32 consecutive keys each (2048 keys). BitHistogram counts each block's
// digits into a digit-major histogram (every block's count of digit 0, then of digit 1, ...), so
// that its exclusive scan is, for every block and digit, where that block's first key with the
// digit goes. ScatterKeys then ranks every key among the equal digits before it in its block, in
// key order, which keeps equal digits in order within and across blocks.

uniform uint GroupSize;
uniform uint Bitshift;
uniform uint Count;

#define BLOCK_KEYS 2048u
#define KEYS_PER_THREAD 32u

#ifdef HAS_COUNT
layout(std430) readonly buffer CountBuffer
{
    uint countElements[];
};
#endif

// The number of keys to sort: the count buffer's, but never more than the host's Count, so a
// stray count cannot take a kernel past the ends of the key and value ranges.
uint GetKeyCount()
{
#ifdef HAS_COUNT
    return min(countElements[0], Count);
#else
    return Count;
#endif
}

// The histogram's stride between digits: the number of blocks that hold keys. Under HAS_COUNT
// this can be less than the blocks the histogram was sized for; the entries past 16 strides are
// then never written, and since they come last they do not move any offset of the scan.
uint GetBlockCount() { return (GetKeyCount() + BLOCK_KEYS - 1u) / BLOCK_KEYS; }

layout(std430) readonly buffer KeyBuffer
{
    uint keys[];
};

layout(std430) buffer HistogramBuffer
{
    uint histogram[];
};

shared uint s_offsets[16 * 64];

uint GetDigit(uint key) { return (key >> Bitshift) & 15u; }

_kernel void BitHistogram()
{
    const uint thread = gl_LocalInvocationID.x;
    if (thread < 16u)
        s_offsets[thread] = 0u;
    barrier();
    const uint keyCount = GetKeyCount();
    const uint first = gl_WorkGroupID.x * BLOCK_KEYS + thread;
    for (uint k = 0u; k < KEYS_PER_THREAD; ++k)
    {
        const uint i = first + k * 64u;
        if (i < keyCount)
            atomicAdd(s_offsets[GetDigit(keys[i])], 1u);
    }
    barrier();
    if (thread < 16u)
        histogram[thread * GetBlockCount() + gl_WorkGroupID.x] = s_offsets[thread];
}

#ifdef WRITE_VALUES
layout(std430) readonly buffer ValueBuffer
{
    uint values[];
};
#endif

layout(std430) writeonly buffer RWKeyBuffer
{
    uint rwKeys[];
};

#ifdef WRITE_VALUES
layout(std430) writeonly buffer RWValueBuffer
{
    uint rwValues[];
};
#endif

_kernel void ScatterKeys()
{
    const uint thread = gl_LocalInvocationID.x;
    const uint keyCount = GetKeyCount();
    const uint first = gl_WorkGroupID.x * BLOCK_KEYS + thread * KEYS_PER_THREAD;
    const uint last = min(first + KEYS_PER_THREAD, max(keyCount, first));

    // s_offsets[digit * 64 + thread]: this thread's count of the digit, then (after the scan)
    // where its first key of that digit goes.
    for (uint digit = 0u; digit < 16u; ++digit)
        s_offsets[digit * 64u + thread] = 0u;
    for (uint i = first; i < last; ++i)
        s_offsets[GetDigit(keys[i]) * 64u + thread] += 1u;
    barrier();
    if (thread < 16u)
    {
        const uint digit = thread;
        uint offset = histogram[digit * GetBlockCount() + gl_WorkGroupID.x];
        for (uint t = 0u; t < 64u; ++t)
        {
            const uint threadCount = s_offsets[digit * 64u + t];
            s_offsets[digit * 64u + t] = offset;
            offset += threadCount;
        }
    }
    barrier();
    for (uint i = first; i < last; ++i)
    {
        const uint key = keys[i];
        const uint slot = GetDigit(key) * 64u + thread;
        const uint position = s_offsets[slot];
        s_offsets[slot] = position + 1u;
        // The position comes from a buffer: a bad histogram must not write out of range.
        if (position >= keyCount)
            continue;
        rwKeys[position] = key;
#ifdef WRITE_VALUES
        rwValues[position] = values[i];
#endif
    }
}

// The identity permutation, so that sorting it along gives the sorting permutation.
_kernel void WriteValues()
{
#ifdef WRITE_VALUES
    const uint i = gl_GlobalInvocationID.x;
    if (i < Count)
        rwValues[i] = i;
#endif
}

layout(std430) writeonly buffer IndirectArgsBuffer
{
    uint indirectArgs[];
};

_kernel void WriteNumGroups()
{
    const uint keysPerGroup = max(GroupSize, 1u) * KEYS_PER_THREAD;
    indirectArgs[0] = (GetKeyCount() + keysPerGroup - 1u) / keysPerGroup;
    indirectArgs[1] = 1u;
    indirectArgs[2] = 1u;
}
