// Minimum and maximum of 32-bit unsigned integers or floats. In pass p, group g reduces the
// elements [1024g, 1024g + 1024) of that pass's input (128 threads of 8) into element g of the
// destination; the host chains up to three passes. The one group of a last pass reads all of its
// input before thread 0 writes, so destination and source may be the same range.

uniform uint Count;
uniform uint Pass;

#ifdef HAS_COUNT
layout(std430) readonly buffer CountBuffer
{
    uint countElements[];
};
#endif

// The input length of this pass: the valid elements for pass 0 (never more than Count, whatever
// the count buffer holds), the group count of the pass before for later passes.
uint GetInputCount()
{
#ifdef HAS_COUNT
    uint count = min(countElements[0], Count);
#else
    uint count = Count;
#endif
    for (uint pass = 0u; pass < Pass; ++pass)
        count = (count + 1023u) / 1024u;
    return count;
}

#define REDUCE_TYPE uint
#define REDUCE_NAME(name) name##_uint
#define REDUCE_LOWEST 0u
#define REDUCE_HIGHEST 0xFFFFFFFFu
#include "ReduceTyped.glsl"
#undef REDUCE_TYPE
#undef REDUCE_NAME
#undef REDUCE_LOWEST
#undef REDUCE_HIGHEST

// Infinities, so an empty input leaves the empty interval [+inf, -inf].
#define REDUCE_TYPE float
#define REDUCE_NAME(name) name##_float
#define REDUCE_LOWEST uintBitsToFloat(0xFF800000u)
#define REDUCE_HIGHEST uintBitsToFloat(0x7F800000u)
#include "ReduceTyped.glsl"
#undef REDUCE_TYPE
#undef REDUCE_NAME
#undef REDUCE_LOWEST
#undef REDUCE_HIGHEST

_kernel void ReduceMax_uint() { Reduce_uint(true); }
_kernel void ReduceMin_uint() { Reduce_uint(false); }
_kernel void ReduceMax_float() { Reduce_float(true); }
_kernel void ReduceMin_float() { Reduce_float(false); }
