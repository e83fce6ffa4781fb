// Digital faults over the input image, each scaled by its strength (0 leaves the image as it is,
// negative strengths push the other way) and jumping to a new random state twelve times a second:
//   displace   bands of rows slide sideways for a moment;
//   RGB        red and blue are read from either side of green;
//   interlace  every other row is shifted and darkened, flickering;
//   dropout    blocks drop out to black or to static.
// The result replaces the input by BlendAmount in the channels of BlendChannels.

#include "Library/Blend.glsl"
#include "Library/Noise.glsl"

layout(location = 0) out vec4 FragColor;

// An image rather than a texture: a point read through the sampler costs several times more here.
layout(rgba16f) uniform readonly image2D InputBuffer;
uniform float Time;
uniform float RGBIntensity;
uniform float DisplaceIntensity;
uniform float InterlaceIntensity;
uniform float DropoutIntensity;
uniform float BlendAmount;
uniform uint BlendChannels;

const float kStatesPerSecond = 12.0f;
const float kBandCount = 16.0f;
const float kBlockSize = 12.0f;

// The input at a pixel position, clamped to the image.
vec4 Fetch(in vec2 pixel, in ivec2 size)
{
    return imageLoad(InputBuffer, clamp(ivec2(floor(pixel)), ivec2(0), size - 1));
}

_kernel void Glitch()
{
    ivec2 size = imageSize(InputBuffer);
    vec2 pixel = gl_FragCoord.xy;
    // Wrapped so that a long-running time stays an exact, bounded state number.
    int state = int(mod(floor(Time * kStatesPerSecond), 65536.0f));

    int band = int(floor(pixel.y * kBandCount / float(size.y)));
    if (NoiseHash(ivec3(band, state, 1)) < clamp(0.3f * DisplaceIntensity, 0.0f, 1.0f))
        pixel.x += (NoiseHash(ivec3(band, state, 2)) - 0.5f) * 0.15f * float(size.x) * DisplaceIntensity;

    bool oddRow = (int(gl_FragCoord.y) & 1) != 0;
    float flicker = 0.5f + 0.5f * NoiseHash(ivec3(0, state, 3));
    if (oddRow)
        pixel.x += 2.0f * InterlaceIntensity * flicker;

    float split = RGBIntensity * float(size.x) * 0.006f * (1.0f + 2.0f * NoiseHash(ivec3(0, state, 4)));
    vec4 center = Fetch(pixel, size);
    vec4 glitched = vec4(Fetch(pixel + vec2(split, 0.0f), size).r, center.g, Fetch(pixel - vec2(split, 0.0f), size).b,
                         center.a);

    if (oddRow)
        glitched.rgb *= 1.0f - clamp(0.3f * InterlaceIntensity * flicker, -1.0f, 1.0f);

    ivec2 block = ivec2(floor(gl_FragCoord.xy / kBlockSize));
    if (NoiseHash(ivec3(block, state * 4 + 1)) < clamp(0.05f * DropoutIntensity, 0.0f, 1.0f))
        glitched.rgb = NoiseHash(ivec3(block, state * 4 + 2)) < 0.5f
                           ? vec3(0.0f)
                           : vec3(NoiseHash(ivec3(ivec2(gl_FragCoord.xy), state * 4 + 3)));

    vec4 color = imageLoad(InputBuffer, ivec2(gl_FragCoord.xy));
    FragColor = Blend(color, glitched, 4u, BlendAmount, BlendChannels);
}
