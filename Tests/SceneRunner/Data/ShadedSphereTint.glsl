// The "Asset code" layer of ShadedSphere.zorva: a red albedo, unlike the node's own source.
void main(Surface surface, inout Material material)
{
    material.m_albedo = vec3(0.8, 0.1, 0.1);
}
