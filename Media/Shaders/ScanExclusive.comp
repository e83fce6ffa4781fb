// Exclusive prefix sums of 32-bit unsigned integers or floats, in blocks of 1024 elements: 128
// threads of 8 consecutive elements each. The host chains the kernels into one, two or three
// levels. Every kernel reads all of its elements before it writes any, and each element is read
// and written by the same thread, so destination and source may be the same range.

uniform uint Count;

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
