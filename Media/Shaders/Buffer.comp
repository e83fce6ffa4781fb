// Built-in buffer operations.
//
// ClearBuffer: zeroes the words [DestinationStart, DestinationStart + Count) of DestinationBuffer.
// The host runs max(1, Count / 4) threads in dispatches of at most 65535 groups; each thread
// clears 4 words, and the last thread also clears the up to 3 words left over at the end.

layout(std430) buffer DestinationBuffer
{
    uint destinationWords[];
};

uniform uint DestinationStart;
uniform uint DispatchIndex;
uniform uint Count;

_kernel void ClearBuffer()
{
    uint threadCount = max(1u, Count / 4u);
    uint thread = DispatchIndex + gl_GlobalInvocationID.x;
    if (thread >= threadCount)
        return;
    uint first = thread * 4u;
    uint last = thread + 1u == threadCount ? Count : min(first + 4u, Count);
    for (uint word = first; word < last; ++word)
        destinationWords[DestinationStart + word] = 0u;
}
