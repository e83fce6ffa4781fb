// Declared for the denoising module with its parameters; no pass runs a kernel of it.

uniform sampler2D ColorBuffer;
layout(rgba16f) uniform writeonly image2D OutputBuffer;
layout(std430) readonly buffer KernelWeightsBuffer { float kernelWeights[]; };
uniform uvec2 BufferDimensions;
uniform uint ChannelCount;
uniform int KernelRadius;
