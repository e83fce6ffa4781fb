// Temporal anti-aliasing over the main colour image, in two passes.
//
// Reproject: resolves ColorBuffer (this frame) against HistoryBuffer (the resolved image of the
// frames before) into RWColorBuffer. The history is fetched where the surface was last frame
// (velocity of the nearest surface in the 3x3 neighbourhood, so edges move with the foreground)
// with a Catmull-Rom filter that keeps it from blurring over time, clipped towards the
// neighbourhood's colour distribution to reject what moved or changed, and blended in with a
// weight of 0.9. Without a history, or where it lies off screen or is not finite, the current
// colour stands alone.
//
// Sharpen: writes an unsharp-masked copy of the resolved colour into RWColorBuffer, kept within
// the range of the pixel and its four neighbours: on linear HDR colour a dark pixel beside bright
// ones would otherwise overshoot below zero and turn black, a bright one ring. The resolved
// image itself becomes the next frame's history: the host trades it with the history's image
// after both passes. Reproject cannot write the history, which it reads at other pixels than its
// own, and a store of a copy here would cost a full-screen pass of its own.
//
// The colour images and the history are read as images: on a software rasteriser an image load
// costs a fraction of a texture fetch (which goes through the whole sampler), so the history's
// filter takes its twelve texels one by one rather than in five bilinear taps. Depth and velocity
// have formats that images cannot hold and stay textures.

uniform sampler2D DepthBuffer;
layout(rgba16f) uniform readonly image2D ColorBuffer;
layout(rgba16f) uniform writeonly image2D RWColorBuffer;
layout(rgba16f) uniform readonly image2D HistoryBuffer;
layout(rgba16f) uniform writeonly image2D RWHistoryBuffer; // bound, written by no kernel (see Sharpen)
uniform sampler2D VelocityBuffer;
uniform int HasHistory;
uniform float SharpenAmount;
uniform vec4 BufferDimensions; // width, height, 1 / width, 1 / height

const float kHistoryWeight = 0.9;
const float kClipExtent = 1.25; // standard deviations of the neighbourhood the history may keep

vec3 RGBToYCoCg(vec3 c)
{
    return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}

vec3 YCoCgToRGB(vec3 c)
{
    return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z);
}

// The history texel at `texel`, edge-clamped.
vec3 HistoryTexel(ivec2 texel, ivec2 size)
{
    return imageLoad(HistoryBuffer, clamp(texel, ivec2(0), size - 1)).rgb;
}

// The sample of the history at uv through a Catmull-Rom filter over its 4x4 texels, the corner
// texels left out (their weights are small).
vec3 SampleHistory(vec2 uv, ivec2 size)
{
    vec2 position = uv * BufferDimensions.xy - 0.5;
    vec2 base = floor(position);
    vec2 f = position - base;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    ivec2 t = ivec2(base);
    vec3 result = (HistoryTexel(t + ivec2(0, -1), size) * w1.x + HistoryTexel(t + ivec2(1, -1), size) * w2.x) * w0.y +
                  (HistoryTexel(t + ivec2(-1, 0), size) * w0.x + HistoryTexel(t, size) * w1.x +
                   HistoryTexel(t + ivec2(1, 0), size) * w2.x + HistoryTexel(t + ivec2(2, 0), size) * w3.x) * w1.y +
                  (HistoryTexel(t + ivec2(-1, 1), size) * w0.x + HistoryTexel(t + ivec2(0, 1), size) * w1.x +
                   HistoryTexel(t + ivec2(1, 1), size) * w2.x + HistoryTexel(t + ivec2(2, 1), size) * w3.x) * w2.y +
                  (HistoryTexel(t + ivec2(0, 2), size) * w1.x + HistoryTexel(t + ivec2(1, 2), size) * w2.x) * w3.y;
    vec2 w12 = w1 + w2;
    float weight = w12.x * (w0.y + w3.y) + (w0.x + w12.x + w3.x) * w12.y;
    return max(result / weight, vec3(0.0));
}

// Moves `history` along the line to the neighbourhood's mean until it lies inside [low, high],
// a box that holds the mean.
vec3 ClipTowardsMean(vec3 history, vec3 mean, vec3 low, vec3 high)
{
    vec3 offset = history - mean;
    vec3 room = abs(mix(low, high, step(0.0, offset)) - mean);
    vec3 ratio = abs(offset) / max(room, vec3(1e-6));
    float t = max(ratio.x, max(ratio.y, ratio.z));
    return t > 1.0 ? mean + offset / t : history;
}

bool IsFinite(vec3 c)
{
    return !any(isnan(c)) && !any(isinf(c));
}

_kernel void Reproject()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = ivec2(BufferDimensions.xy);
    if (pixel.x >= size.x || pixel.y >= size.y)
        return;
    // The 3x3 neighbourhood's depths from four gathers of 2x2 texels, each taken at the corner
    // its texels share (edge-clamped by the sampler as the colour reads are by hand). A gather's
    // components are (x0, y1), (x1, y1), (x1, y0), (x0, y0).
    vec2 corner = vec2(pixel) * BufferDimensions.zw;
    vec4 low0 = textureGather(DepthBuffer, corner);                                    // x -1..0, y -1..0
    vec4 low1 = textureGather(DepthBuffer, corner + vec2(BufferDimensions.z, 0.0));    // x 0..1, y -1..0
    vec4 high0 = textureGather(DepthBuffer, corner + vec2(0.0, BufferDimensions.w));   // x -1..0, y 0..1
    vec4 high1 = textureGather(DepthBuffer, corner + BufferDimensions.zw);             // x 0..1, y 0..1
    float depths[9] = float[9](low0.w, low0.z, low1.z, low0.x, low0.y, low1.y, high0.x, high0.y, high1.y);

    // The nearest surface of the 3x3 neighbourhood and its velocity come before the colour reads:
    // the velocity read goes through the sampler, and llvmpipe runs it a little cheaper while the
    // colour moments and the current colour are not yet live.
    float nearest = 2.0;
    ivec2 nearestPixel = pixel;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            float depth = depths[(y + 1) * 3 + x + 1];
            if (depth < nearest)
            {
                nearest = depth;
                nearestPixel = clamp(pixel + ivec2(x, y), ivec2(0), size - 1);
            }
        }
    vec2 previousUv = (vec2(pixel) + 0.5) * BufferDimensions.zw - texelFetch(VelocityBuffer, nearestPixel, 0).xy;

    // Colour moments and range of the 3x3 neighbourhood.
    vec4 current = imageLoad(ColorBuffer, pixel);
    vec3 m1 = vec3(0.0), m2 = vec3(0.0);
    vec3 low = vec3(1e30), high = vec3(-1e30);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            ivec2 p = clamp(pixel + ivec2(x, y), ivec2(0), size - 1);
            vec3 c = RGBToYCoCg(x == 0 && y == 0 ? current.rgb : imageLoad(ColorBuffer, p).rgb);
            m1 += c;
            m2 += c * c;
            low = min(low, c);
            high = max(high, c);
        }

    vec3 resolved = current.rgb;
    bool onScreen = all(greaterThanEqual(previousUv, vec2(0.0))) && all(lessThanEqual(previousUv, vec2(1.0)));
    if (HasHistory != 0 && onScreen)
    {
        vec3 history = SampleHistory(previousUv, size);
        if (IsFinite(history))
        {
            vec3 mean = m1 / 9.0;
            vec3 deviation = sqrt(max(m2 / 9.0 - mean * mean, vec3(0.0)));
            vec3 boxLow = max(low, mean - kClipExtent * deviation);
            vec3 boxHigh = min(high, mean + kClipExtent * deviation);
            vec3 clipped = YCoCgToRGB(ClipTowardsMean(RGBToYCoCg(history), mean, boxLow, boxHigh));
            // Weights by inverse luminance keep single bright samples from flickering.
            float currentWeight = (1.0 - kHistoryWeight) / (1.0 + RGBToYCoCg(current.rgb).x);
            float historyWeight = kHistoryWeight / (1.0 + RGBToYCoCg(clipped).x);
            resolved = (current.rgb * currentWeight + clipped * historyWeight) / (currentWeight + historyWeight);
        }
    }
    imageStore(RWColorBuffer, pixel, vec4(max(resolved, vec3(0.0)), current.a));
}

_kernel void Sharpen()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = ivec2(BufferDimensions.xy);
    if (pixel.x >= size.x || pixel.y >= size.y)
        return;
    vec4 center = imageLoad(ColorBuffer, pixel);

    vec3 right = imageLoad(ColorBuffer, clamp(pixel + ivec2(1, 0), ivec2(0), size - 1)).rgb;
    vec3 left = imageLoad(ColorBuffer, clamp(pixel - ivec2(1, 0), ivec2(0), size - 1)).rgb;
    vec3 up = imageLoad(ColorBuffer, clamp(pixel + ivec2(0, 1), ivec2(0), size - 1)).rgb;
    vec3 down = imageLoad(ColorBuffer, clamp(pixel - ivec2(0, 1), ivec2(0), size - 1)).rgb;
    vec3 low = min(center.rgb, min(min(right, left), min(up, down)));
    vec3 high = max(center.rgb, max(max(right, left), max(up, down)));
    vec3 sharpened = center.rgb + SharpenAmount * (center.rgb - 0.25 * (right + left + up + down));
    imageStore(RWColorBuffer, pixel, vec4(max(clamp(sharpened, low, high), vec3(0.0)), center.a));
}
