// Indirect dispatches of more than 65535 groups run as a 2D grid of groups: the one-thread
// kernels that write a dispatch command size it with GetDispatchGroups, and the kernels that run
// from it number their threads with GetDispatchThreadIndex.

#ifndef LIBRARY_DISPATCH_GLSL
#define LIBRARY_DISPATCH_GLSL

uint GetDispatchThreadIndex()
{
    return (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
}

uvec3 GetDispatchGroups(uint groupCount)
{
    if (groupCount == 0u)
        return uvec3(0u, 1u, 1u);
    uint rows = groupCount / 65535u + (groupCount % 65535u != 0u ? 1u : 0u);
    return uvec3(min(groupCount, 65535u), min(rows, 65535u), 1u);
}

// The command that covers `threadCount` threads in groups of `groupSize` (at least 1).
uvec3 GetDispatchGroupsForThreads(uint threadCount, uint groupSize)
{
    groupSize = max(groupSize, 1u);
    return GetDispatchGroups(threadCount / groupSize + (threadCount % groupSize != 0u ? 1u : 0u));
}

#ifdef DISPATCH_COMMANDS
// A range of the frame's dispatch commands, three words each, which the program's kernels fill
// for the passes after them.
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };

// Command `command` of the range covers `threadCount` threads in groups of `groupSize`; nothing
// past the range's end.
void WriteDispatchCommand(uint command, uint threadCount, uint groupSize)
{
    uvec3 groups = GetDispatchGroupsForThreads(threadCount, groupSize);
    uint word = 3u * command;
    if (word + 2u < uint(dispatchCommand.length()))
    {
        dispatchCommand[word] = groups.x;
        dispatchCommand[word + 1u] = groups.y;
        dispatchCommand[word + 2u] = groups.z;
    }
}
#endif

#endif
