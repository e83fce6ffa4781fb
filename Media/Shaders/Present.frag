// The present step: Resolve (tone mapping; dithering and sharpening when it is the last pass),
// Reproject (temporal reprojection against the history) and Present (anti-aliasing, sharpening,
// dithering, history write, output to the window). Each pass is one full-screen draw.

in vec2 TexCoord;

layout(location = 0) out vec4 FragColor;

uniform sampler2D ColorBuffer;

#ifndef USE_SHARPENING
// The Resolve pass's point read of the same image: an image load costs a fraction of a fetch
// through the sampler on a software rasteriser.
layout(rgba16f) uniform readonly image2D ColorImage;
#endif

#ifdef TEMPORAL_REPROJECTION
layout(rgba16f) uniform writeonly image2D RWHistoryBuffer;
#endif

// Read by the Reproject pass only (unused uniforms take no units in the other passes).
uniform sampler2D DepthBuffer;
uniform sampler2D HistoryBuffer;
uniform sampler2D VelocityBuffer;

float Luminance(vec3 color) { return dot(color, vec3(0.2126, 0.7152, 0.0722)); }

// Fitted filmic curve (ACES approximation), clamped to the displayable range.
vec3 ToneMap(vec3 color)
{
    color = max(color, vec3(0.0));
    return clamp((color * (2.51 * color + 0.03)) / (color * (2.43 * color + 0.59) + 0.14), 0.0, 1.0);
}

// Triangular noise of +-1 quantisation step on the 8-bit output, from an integer hash of the pixel.
vec3 Dither(vec3 color, vec2 pixel)
{
    uvec2 p = uvec2(pixel);
    uint h = p.x * 1973u + p.y * 9277u;
    h = (h << 13u) ^ h;
    h = h * (h * h * 15731u + 789221u) + 1376312589u;
    float a = float(h & 0xFFFFu) / 65535.0;
    float b = float(h >> 16u) / 65535.0;
    return color + (a + b - 1.0) / 255.0;
}

// Unsharp mask over the four direct neighbours.
vec3 Sharpen(sampler2D source, vec2 uv, vec3 center)
{
    vec2 texel = 1.0 / vec2(textureSize(source, 0));
    vec3 neighbours = texture(source, uv + vec2(texel.x, 0.0)).rgb + texture(source, uv - vec2(texel.x, 0.0)).rgb +
                      texture(source, uv + vec2(0.0, texel.y)).rgb + texture(source, uv - vec2(0.0, texel.y)).rgb;
    return max(center + 0.25 * (4.0 * center - neighbours), vec3(0.0));
}

// Luminance-edge anti-aliasing: blend along the direction across the strongest edge.
vec3 AntiAlias(sampler2D source, vec2 uv)
{
    vec2 texel = 1.0 / vec2(textureSize(source, 0));
    vec3 center = texture(source, uv).rgb;
    float lumaN = Luminance(texture(source, uv + vec2(0.0, texel.y)).rgb);
    float lumaS = Luminance(texture(source, uv - vec2(0.0, texel.y)).rgb);
    float lumaE = Luminance(texture(source, uv + vec2(texel.x, 0.0)).rgb);
    float lumaW = Luminance(texture(source, uv - vec2(texel.x, 0.0)).rgb);
    float lumaC = Luminance(center);
    float range = max(max(max(lumaN, lumaS), max(lumaE, lumaW)), lumaC) - min(min(min(lumaN, lumaS), min(lumaE, lumaW)), lumaC);
    if (range < max(0.0312, 0.125 * lumaC))
        return center;
    vec2 direction = vec2(-((lumaN + lumaS) - 2.0 * lumaC), (lumaE + lumaW) - 2.0 * lumaC);
    direction = abs(direction.x) > abs(direction.y) ? vec2(0.0, sign(direction.x)) : vec2(sign(direction.y), 0.0);
    vec3 a = texture(source, uv + direction * texel * 0.5).rgb;
    vec3 b = texture(source, uv - direction * texel * 0.5).rgb;
    return (center + 0.5 * (a + b)) * 0.5;
}

_kernel void Resolve()
{
#ifdef USE_SHARPENING
    vec3 color = texture(ColorBuffer, TexCoord).rgb;
    color = Sharpen(ColorBuffer, TexCoord, color);
#else
    // The texel a nearest sampler picks, for any size of the render area.
    ivec2 size = imageSize(ColorImage);
    vec3 color = imageLoad(ColorImage, clamp(ivec2(TexCoord * vec2(size)), ivec2(0), size - 1)).rgb;
#endif
#ifdef TONE_MAPPING
    color = ToneMap(color);
#endif
#ifdef COLOR_DITHERING
    color = Dither(color, gl_FragCoord.xy);
#endif
    FragColor = vec4(color, 1.0);
}

_kernel void Reproject()
{
    vec2 size = vec2(textureSize(ColorBuffer, 0));
    vec3 color = texture(ColorBuffer, TexCoord).rgb;

    // The history sample where this surface was last frame; outside the image, or on a cleared
    // (first) history, the current colour stands alone.
    vec2 velocity = texture(VelocityBuffer, TexCoord).xy;
    vec2 previousUv = TexCoord - velocity;
    float depth = texture(DepthBuffer, TexCoord).r;
    if (any(lessThan(previousUv, vec2(0.0))) || any(greaterThan(previousUv, vec2(1.0))) || depth >= 1.0)
    {
        FragColor = vec4(color, 1.0);
        return;
    }
    vec4 history = texture(HistoryBuffer, previousUv);

    // Clamp the history to the colour range of the 3x3 neighbourhood to reject stale samples.
    vec3 low = color, high = color;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            vec3 c = texture(ColorBuffer, TexCoord + vec2(x, y) / size).rgb;
            low = min(low, c);
            high = max(high, c);
        }
    vec3 clamped = clamp(history.rgb, low, high);
    // The history's alpha is 1 once written; a cleared history (alpha 0) contributes nothing.
    float weight = 0.9 * clamp(history.a, 0.0, 1.0);
    FragColor = vec4(mix(color, clamped, weight), 1.0);
}

_kernel void Present()
{
#ifdef ANTI_ALIASING
    vec3 color = AntiAlias(ColorBuffer, TexCoord);
#else
    vec3 color = texture(ColorBuffer, TexCoord).rgb;
#endif
#ifdef TEMPORAL_REPROJECTION
    imageStore(RWHistoryBuffer, ivec2(TexCoord * vec2(imageSize(RWHistoryBuffer))), vec4(color, 1.0));
#endif
#ifdef USE_SHARPENING
    color = Sharpen(ColorBuffer, TexCoord, color);
#endif
#ifdef COLOR_DITHERING
    color = Dither(color, gl_FragCoord.xy);
#endif
    FragColor = vec4(color, 1.0);
}
