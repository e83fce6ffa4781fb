// Exclusive prefix sums of 32-bit unsigned integers or floats, in blocks of 1024 elements: 128
// threads of 8 consecutive elements each. The host chains the kernels into one, two or three
// levels. Every kernel reads all of its elements before it writes any, and each element is read
// and written by the same thread, so destination and source may be the same range.

uniform uint Count;

#if defined(HAS_COUNT)
// A scan of a count the GPU wrote: each level's element count is a word that WriteScanArgs
// derived from it, chosen by CountIndex.
uniform uint CountIndex;
layout(std430) buffer ScanCountBuffer { uint scanCounts[]; };
#define SCAN_COUNT scanCounts[CountIndex]
#else
#define SCAN_COUNT Count
#endif

#if defined(FW_KERNEL_WriteScanArgs)
// From the count in CountBuffer (at most Count): the levels' counts n, n / 1024 and n / 1024^2
// rounded up, and the groups of the bottom and top scans and of the top and bottom distributions.
layout(std430) readonly buffer CountBuffer { uint sourceCount; };
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };
_kernel void WriteScanArgs()
{
    uint n = min(sourceCount, Count), b = (n + 1023u) / 1024u, t = (b + 1023u) / 1024u;
    scanCounts[0] = n;
    scanCounts[1] = b;
    scanCounts[2] = t;
    uint groups[4] = uint[4](b, t, (b + 511u) / 512u, (n + 511u) / 512u);
    for (uint i = 0u; i < 4u; ++i)
    {
        dispatchCommand[3u * i] = groups[i];
        dispatchCommand[3u * i + 1u] = 1u;
        dispatchCommand[3u * i + 2u] = 1u;
    }
}
#endif

#define SCAN_TYPE uint
#define SCAN_NAME(name) name##_uint
#include "ScanExclusiveTyped.glsl"
#undef SCAN_TYPE
#undef SCAN_NAME

#define SCAN_TYPE float
#define SCAN_NAME(name) name##_float
#include "ScanExclusiveTyped.glsl"
#undef SCAN_TYPE
#undef SCAN_NAME

_kernel void ScanExclusiveSum_uint() { ScanBlock_uint(0u); }
_kernel void ScanExclusiveSumPart_uint() { WritePartialSum_uint(ScanBlock_uint(gl_WorkGroupID.x * 1024u)); }
_kernel void DistributePartSums_uint() { Distribute_uint(); }

_kernel void ScanExclusiveSum_float() { ScanBlock_float(0u); }
_kernel void ScanExclusiveSumPart_float() { WritePartialSum_float(ScanBlock_float(gl_WorkGroupID.x * 1024u)); }
_kernel void DistributePartSums_float() { Distribute_float(); }
