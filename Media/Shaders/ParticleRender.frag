// Fragment stage of the renderers' draws (Framework/Particles/ParticleRenderers.cpp): the
// particle's colour into the colour image, soft against the scene's depth.

uniform sampler2D DepthBuffer;

in vec4 DrawColor;
layout(location = 0) out vec4 FragColor;

// STAND-IN: the render kernels' fragment stage, passing the vertex colour; replaced when the particle renderers land.
_kernel void RenderLine() { FragColor = DrawColor; }

_kernel void RenderPoint() { FragColor = DrawColor; }
