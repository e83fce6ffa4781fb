// The reduction body for one element type, included once per type by Reduce.comp with
// REDUCE_TYPE, REDUCE_NAME(name) and the type's extremes REDUCE_LOWEST and REDUCE_HIGHEST.

layout(std430) readonly buffer REDUCE_NAME(SourceBuffer)
{
    REDUCE_TYPE REDUCE_NAME(sourceElements)[];
};

layout(std430) writeonly buffer REDUCE_NAME(DestinationBuffer)
{
    REDUCE_TYPE REDUCE_NAME(destinationElements)[];
};

shared REDUCE_TYPE REDUCE_NAME(s_values)[128];

void REDUCE_NAME(Reduce)(bool isMax)
{
    const uint thread = gl_LocalInvocationID.x;
    const uint count = GetInputCount();
    const uint first = gl_WorkGroupID.x * 1024u + thread;
    REDUCE_TYPE value = isMax ? REDUCE_LOWEST : REDUCE_HIGHEST;
    for (uint k = 0u; k < 8u; ++k)
    {
        const uint i = first + k * 128u;
        if (i < count)
            value = isMax ? max(value, REDUCE_NAME(sourceElements)[i]) : min(value, REDUCE_NAME(sourceElements)[i]);
    }
    REDUCE_NAME(s_values)[thread] = value;
    barrier();
    for (uint stride = 64u; stride > 0u; stride >>= 1u)
    {
        if (thread < stride)
        {
            const REDUCE_TYPE other = REDUCE_NAME(s_values)[thread + stride];
            REDUCE_NAME(s_values)[thread] = isMax ? max(REDUCE_NAME(s_values)[thread], other)
                                                  : min(REDUCE_NAME(s_values)[thread], other);
        }
        barrier();
    }
    if (thread == 0u)
        REDUCE_NAME(destinationElements)[gl_WorkGroupID.x] = REDUCE_NAME(s_values)[0];
}
