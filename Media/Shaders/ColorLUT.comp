// Colour lookup tables.
//
// UploadLUT: writes the LutSize^3 records of LutData (r, g, b, 1 in ".cube" order, red index
// fastest) into the texels of the 3D image LutBuffer, one record per thread.

layout(std430) readonly buffer LutData
{
    vec4 lutRecords[];
};

layout(rgba8) uniform writeonly image3D LutBuffer;

uniform uint LutSize;

_kernel void UploadLUT()
{
    uint index = gl_GlobalInvocationID.x;
    uint count = LutSize * LutSize * LutSize;
    if (index >= count || index >= uint(lutRecords.length()))
        return;
    ivec3 texel = ivec3(index % LutSize, (index / LutSize) % LutSize, index / (LutSize * LutSize));
    imageStore(LutBuffer, texel, clamp(lutRecords[index], 0.0, 1.0));
}
