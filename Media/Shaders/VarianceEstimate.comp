// Declared for the denoising module with its parameters; no pass runs a kernel of it.

uniform sampler2D ColorBuffer;
layout(r16f) uniform writeonly image2D RWVarianceBuffer;
uniform sampler2D VarianceLowResBuffer;
layout(r16f) uniform writeonly image2D RWVarianceLowResBuffer;
uniform uint ChannelCount;
