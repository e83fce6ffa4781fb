// The scan kernels' bodies for one element type, included once per type by ScanExclusive.comp
// with SCAN_TYPE (uint or float) and SCAN_NAME(name) (the name with its type suffix) defined.

layout(std430) readonly buffer SCAN_NAME(SourceBuffer)
{
    SCAN_TYPE SCAN_NAME(sourceElements)[];
};

layout(std430) buffer SCAN_NAME(DestinationBuffer)
{
    SCAN_TYPE SCAN_NAME(destinationElements)[];
};

layout(std430) buffer SCAN_NAME(PartialScanBuffer)
{
    SCAN_TYPE SCAN_NAME(partialElements)[];
};

shared SCAN_TYPE SCAN_NAME(s_threadSums)[128];

// Scans the elements [blockStart, blockStart + 1024) below the count of the source into the
// destination; returns the block's total (to every thread).
SCAN_TYPE SCAN_NAME(ScanBlock)(uint blockStart)
{
    const uint thread = gl_LocalInvocationID.x;
    const uint first = blockStart + thread * 8u;
    SCAN_TYPE prefixes[8];
    SCAN_TYPE sum = SCAN_TYPE(0);
    for (uint k = 0u; k < 8u; ++k)
    {
        prefixes[k] = sum;
        if (first + k < SCAN_COUNT)
            sum += SCAN_NAME(sourceElements)[first + k];
    }

    // Inclusive scan of the 128 thread sums.
    SCAN_NAME(s_threadSums)[thread] = sum;
    barrier();
    for (uint offset = 1u; offset < 128u; offset <<= 1u)
    {
        const SCAN_TYPE add = thread >= offset ? SCAN_NAME(s_threadSums)[thread - offset] : SCAN_TYPE(0);
        barrier();
        SCAN_NAME(s_threadSums)[thread] += add;
        barrier();
    }
    const SCAN_TYPE threadPrefix = thread > 0u ? SCAN_NAME(s_threadSums)[thread - 1u] : SCAN_TYPE(0);
    for (uint k = 0u; k < 8u; ++k)
        if (first + k < SCAN_COUNT)
            SCAN_NAME(destinationElements)[first + k] = threadPrefix + prefixes[k];
    return SCAN_NAME(s_threadSums)[127];
}

void SCAN_NAME(WritePartialSum)(SCAN_TYPE total)
{
    if (gl_LocalInvocationID.x == 0u)
        SCAN_NAME(partialElements)[gl_WorkGroupID.x] = total;
}

// Adds the scanned total of the blocks before each element's block of 1024; a group covers 512
// elements, 4 per thread, strided so neighbouring threads touch neighbouring words.
void SCAN_NAME(Distribute)()
{
    const uint groupStart = gl_WorkGroupID.x * 512u;
    for (uint k = 0u; k < 4u; ++k)
    {
        const uint i = groupStart + k * 128u + gl_LocalInvocationID.x;
        if (i < SCAN_COUNT)
            SCAN_NAME(destinationElements)[i] += SCAN_NAME(partialElements)[i / 1024u];
    }
}
