// Material data store upload.
//
// UpdateMaterials: one thread per changed material; thread i copies the 64-byte record
// MaterialSrcBuffer[i] into MaterialDstBuffer at the material id MaterialIdBuffer[i].

layout(std430) writeonly buffer MaterialDstBuffer
{
    uvec4 dstRecords[]; // four per material
};

layout(std430) readonly buffer MaterialSrcBuffer
{
    uvec4 srcRecords[];
};

layout(std430) readonly buffer MaterialIdBuffer
{
    uint materialIds[];
};

uniform uint MaterialCount;

_kernel void UpdateMaterials()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= MaterialCount || i >= uint(materialIds.length()) || i >= uint(srcRecords.length()) / 4u)
        return;
    uint id = materialIds[i];
    if (id >= uint(dstRecords.length()) / 4u)
        return;
    for (uint k = 0u; k < 4u; ++k)
        dstRecords[4u * id + k] = srcRecords[4u * i + k];
}
