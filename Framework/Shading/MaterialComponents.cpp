/*
 * Produces the GLSL snippet of each kind of material layer and fills the parameters the snippet
 * reads. Layers whose text does not change build their shader once in the constructor; layers
 * derived from GeneratedMaterialComponent build theirs in compile, through rebuild, when a key
 * over everything written into the text changes. Ordinary settings travel as bindings, so changing
 * them costs no new shader. The code layer differs: it takes the user's text and drops the common
 * bindings. Own bindings are addressed by their position in the list given to the constructor, so
 * that list, the compile method and the names used in the GLSL body have to change together.
 */
#include "Framework/Shading/MaterialComponents.h"

#include "Framework/Scene/Scene.h"
#include "Framework/Splines/CurveBuffer.h"
#include "Framework/StringFormat.h"

#include <algorithm>
#include <bit>

namespace Framework::Shading
{
namespace
{
using Procedurals::Internal::Binding;
using Procedurals::Internal::BINDING_BUFFER;
using Procedurals::Internal::BINDING_NUMBER;
using Procedurals::Internal::BINDING_VECTOR;

// Stands for "no texture" or "no material" in a binding. As a float this bit pattern is a NaN, so
// it must travel as raw bits and not go through arithmetic.
constexpr UInt32 kNoReference = 0xFFFFFFFFu;

// Reinterprets the bits and does not convert the number: Bits(1u) is about 1.4e-45, not 1.0. The
// GLSL bodies undo it with floatBitsToUint, which lets an integer share a vector with real floats.
float Bits(UInt32 value) { return std::bit_cast<float>(value); }

// A null binding is ignored, so a layer whose bindings could not be made can still go through
// compile; HasAllBindings has already kept it without a shader.
void SetVector(Binding* binding, float x, float y, float z, float w)
{
    if (binding == nullptr)
        return;
    binding->m_value.m_vector[0] = x;
    binding->m_value.m_vector[1] = y;
    binding->m_value.m_vector[2] = z;
    binding->m_value.m_vector[3] = w;
}

void SetNumber(Binding* binding, float value)
{
    if (binding != nullptr)
        binding->m_value.m_number = value;
}

// An empty reference gives kNoReference, so the binding is rewritten even when the texture has
// been taken away.
UInt32 GetTextureIndex(const ObjectRef<Texture>& texture)
{
    const Texture* record = texture.get();
    return record != nullptr ? record->m_cacheIndex : kNoReference;
}

// A snippet names all of its parameters: it is made only when every one of them has a place,
// else the layer stays without a snippet and takes no part.
bool HasAllBindings(const MaterialComponentBase& component, UInt32 ownCount)
{
    // The total has to match exactly, so `ownCount` must equal the number of entries passed to
    // addOwnBindings. A wrong count raises no error; the layer just stays without a shader.
    return component.m_ownBindings == MaterialComponentBase::kCommonBindingCount &&
           component.m_bindings.m_count == MaterialComponentBase::kCommonBindingCount + ownCount;
}

// Optional header, common prologue (with its switches as literals when given), body, generator
// calls (when given), the six channel blends and the closing brace.
void WriteLayerSnippet(std::string& text, const char* header, const char* body, const MaterialComponentBase* generators,
                       const Internal::SnippetSwitches* switches = nullptr)
{
    // The header goes ahead of the prologue because it holds preprocessor lines and function
    // definitions, and GLSL does not allow a function inside another.
    if (header != nullptr)
        text.append(header);
    Internal::WriteSnippetPrologue(text, switches);
    // The bodies in this file end by assigning color.xyz, the value the channel blends after it
    // work on.
    text.append(body);
    if (generators != nullptr)
        generators->writeGeneratorCalls(text);
    for (UInt32 channel = 0; channel < MaterialComponentBase::OUTPUT_CHANNEL_COUNT; ++channel)
        Internal::WriteChannelBlend(text, channel);
    text.append("}\r\n");
}

// Fixed snippets never change after construction; a failed creation is reported by the snippet
// and leaves the layer out.
void CreateFixedSnippet(MaterialComponentBase& component, UInt32 ownCount, const char* header, const char* body)
{
    // No switches are passed, so the prologue holds no literals for them and the one text serves
    // whatever mode, blend mode and output channels the layer is given later.
    if (!HasAllBindings(component, ownCount))
        return;
    std::string text;
    WriteLayerSnippet(text, header, body, nullptr);
    component.m_shader.create(text.c_str(), "main");
}

// `Color` here and `Constant` below are the binding names the constructors register; renaming one
// side alone breaks the snippet.
constexpr const char kColorBody[] = "    color.xyz = Color.xyz;\r\n";
constexpr const char kConstantBody[] = "    color.xyz = vec3(Constant);\r\n";
// The header points FBM3 at the layer's octave count for this body only; the #undef after it
// gives the library's FBM3 back to the layers that follow in the same material.
constexpr const char kFractalNoiseHeader[] = "#undef FBM3\r\n#define FBM3(p) FBM3Octaves(p, %u)\r\n";
// Three nested FBM3 calls, each fed by the result of the one inside it. At the upper limit of 6
// octaves that makes 18 octaves per evaluation.
constexpr const char kFractalNoiseBody[] = "    uvw = vec3(FBM3(uvw + FBM3(uvw + FBM3(uvw))));\r\n"
                                           "    color.xyz = uvw;\r\n"
                                           "#undef FBM3\r\n";
// No header accompanies this body, so FBM3 is the library's own and not the version with a chosen
// octave count. The coordinate itself is part of the sum, so the result grows with uvw and is not
// confined to the range of the noise.
constexpr const char kDomainWarpingBody[] = "    color.xyz = uvw + FBM3(uvw + FBM3(uvw) + FBM3(uvw));\r\n";
constexpr const char kImageBody[] =
    "    color.xyz = Sample(floatBitsToUint(ImageParams.w), uvw.xy).xyz;\r\n"
    "    color.xyz = ImageParams.y * pow(color.xyz, vec3(ImageParams.x)) + ImageParams.z;\r\n";

// The order is wrap, average to grey, invert, then power, multiplier and offset, so inversion acts
// on the wrapped value and not on the final one. GLSL mod rounds down, so repeat turns -0.25 into
// 0.75. Mirror maps 0.25 to 0.75 and 1.25 to 0.25: it starts at 1, falls to 0 at 1 and climbs back
// to 1 at 2.
constexpr const char kGradientBody[] =
    "    uint gradientMode = floatBitsToUint(GradientParams.w);\r\n"
    "    switch(gradientMode >> 2)\r\n"
    "    {\r\n"
    "    case 0u: // GRADIENT_MODE_CLAMP\r\n"
    "        uvw = clamp(uvw, 0.0f, 1.0f);\r\n"
    "        break;\r\n"
    "    case 1u: // GRADIENT_MODE_REPEAT\r\n"
    "        uvw = mod(uvw, 1.0f);\r\n"
    "        break;\r\n"
    "    case 2u: // GRADIENT_MODE_MIRROR\r\n"
    "        uvw = abs(mod(uvw, 2.0f) - 1.0f);\r\n"
    "        break;\r\n"
    "    default:\r\n"
    "        uvw = vec3(0.0f);\r\n"
    "        break;\r\n"
    "    }\r\n"
    "    if((gradientMode & 2u) != 0u)\r\n"
    "        uvw = vec3(dot(uvw, vec3(1.0f / 3.0f)));\r\n"
    "    if((gradientMode & 1u) != 0u)\r\n"
    "        uvw = 1.0f - uvw;\r\n"
    "    uvw = GradientParams.y * pow(uvw, vec3(GradientParams.x)) + GradientParams.z;\r\n"
    "    color.xyz = uvw;\r\n";

// CurveParams holds the iteration bits, strength, falloff and the shift along the normal. Buffer
// element 0 carries the segment count and each segment takes three more elements, so the count is
// also capped by size: 7 elements allow (7 - 1) / 3 = 2 segments. The distance starts at 1, which
// is therefore the farthest it reports. Curve positions are measured as i + t; those up to
// CurveOffset count fully and the effect fades out over the next unit. With an offset of 1.5,
// position 0.5 counts and position 2.75 does not.
constexpr const char kSplineBody[] =
    "    float d = 1.0f;\r\n"
    "    uvw -= CurveParams.w * surface.m_normal;\r\n"
    "    uint iterations = min(floatBitsToUint(CurveParams.x), 16u);\r\n"
    "    uint segmentCount = BufferCacheSize(CurveBuffer) > 0 ? floatBitsToUint(FetchBufferCache(CurveBuffer, 0).x) : 0u;\r\n"
    "    segmentCount = min(segmentCount, uint(max(BufferCacheSize(CurveBuffer) - 1, 0)) / 3u);\r\n"
    "    for(uint i = 0u; i < segmentCount; ++i)\r\n"
    "    {\r\n"
    "        vec4 xb = FetchBufferCache(CurveBuffer, int(3u * i + 1u));\r\n"
    "        vec4 yb = FetchBufferCache(CurveBuffer, int(3u * i + 2u));\r\n"
    "        vec4 zb = FetchBufferCache(CurveBuffer, int(3u * i + 3u));\r\n"
    "        float s = SplineClosestPoint(uvw, SplinePosition0(xb, yb, zb), SplinePosition1(xb, yb, zb));\r\n"
    "        float t;\r\n"
    "        float dd = SplineClosestPointNewtonRaphson(xb, yb, zb, uvw, s, iterations, t);\r\n"
    "        d = mix(min(d, dd), d, clamp(float(i) + t - CurveOffset, 0.0f, 1.0f));\r\n"
    "    }\r\n"
    "    uvw = vec3(pow(d * CurveParams.y, CurveParams.z));\r\n"
    "    color.xyz = uvw;\r\n";

// The guard lets several such layers share one material without defining the functions twice.
// TriangleGrid skews the plane into cells, splits each into two triangles and returns the corners
// with weights that add up to 1. A fraction of (0.25, 0.25) lies in the first triangle with
// weights 0.5, 0.25 and 0.25; (0.75, 0.5) lies in the second with 0.25, 0.5 and 0.25. The order of
// corners and weights has to stay paired.
constexpr const char kStochasticTilingHeader[] =
    "#ifndef STOCHASTING_TILING_H\r\n"
    "#define STOCHASTING_TILING_H\r\n"
    "void TriangleGrid(in vec2 uv, out float w1, out float w2, out float w3, out ivec2 vertex1, out ivec2 vertex2, out ivec2 vertex3)\r\n"
    "{\r\n"
    "    uv *= 3.46410162f; // 2 sqrt(3)\r\n"
    "    vec2 s = mat2(1.0f, 0.0f, -0.57735027f, 1.15470054f) * uv;\r\n"
    "    ivec2 base = ivec2(floor(s));\r\n"
    "    vec2 f = fract(s);\r\n"
    "    float fz = 1.0f - f.x - f.y;\r\n"
    "    if(fz > 0.0f)\r\n"
    "    {\r\n"
    "        w1 = fz;\r\n"
    "        w2 = f.y;\r\n"
    "        w3 = f.x;\r\n"
    "        vertex1 = base;\r\n"
    "        vertex2 = base + ivec2(0, 1);\r\n"
    "        vertex3 = base + ivec2(1, 0);\r\n"
    "    }\r\n"
    "    else\r\n"
    "    {\r\n"
    "        w1 = -fz;\r\n"
    "        w2 = 1.0f - f.y;\r\n"
    "        w3 = 1.0f - f.x;\r\n"
    "        vertex1 = base + ivec2(1, 1);\r\n"
    "        vertex2 = base + ivec2(1, 0);\r\n"
    "        vertex3 = base + ivec2(0, 1);\r\n"
    "    }\r\n"
    "}\r\n"
    "\r\n"
    "vec2 Hash(in vec2 p)\r\n"
    "{\r\n"
    "    return fract(sin(p * mat2(127.1f, 311.7f, 269.5f, 183.3f)) * 43758.5453f);\r\n"
    "}\r\n"
    "#endif //! STOCHASTING_TILING_H\r\n"
    "\r\n";

// The texture is sampled three times, shifted by an offset hashed from each triangle corner, so
// that the repeat pattern breaks up. The derivatives come from the unshifted uv: the offsets jump
// from one triangle to the next, and derivatives across such a jump would pick a far too coarse
// mip level along the edges. After smootherstep the weights need not add up to 1, hence the
// division. The sum is not zero, since the weights came in adding up to 1 and at least one was a
// third or more.
constexpr const char kStochasticTilingBody[] =
    "    uint textureIndex = floatBitsToUint(Texture);\r\n"
    "    vec2 uv = uvw.xy;\r\n"
    "    float w1, w2, w3;\r\n"
    "    ivec2 vertex1, vertex2, vertex3;\r\n"
    "    TriangleGrid(uv, w1, w2, w3, vertex1, vertex2, vertex3);\r\n"
    "    vec2 dPdx = dFdx(uv);\r\n"
    "    vec2 dPdy = dFdy(uv);\r\n"
    "    vec3 s1 = SampleLevel(textureIndex, uv + Hash(vec2(vertex1)), dPdx, dPdy).xyz;\r\n"
    "    vec3 s2 = SampleLevel(textureIndex, uv + Hash(vec2(vertex2)), dPdx, dPdy).xyz;\r\n"
    "    vec3 s3 = SampleLevel(textureIndex, uv + Hash(vec2(vertex3)), dPdx, dPdy).xyz;\r\n"
    "    w1 = smootherstep(0.0f, 1.0f, w1);\r\n"
    "    w2 = smootherstep(0.0f, 1.0f, w2);\r\n"
    "    w3 = smootherstep(0.0f, 1.0f, w3);\r\n"
    "    color.xyz = (w1 * s1 + w2 * s2 + w3 * s3) / (w1 + w2 + w3);\r\n";

// Projects the texture along the three axes and weights each projection by how far the normal
// points along that axis. For a normal of (0.6, 0, 0.8), a Sharpness of 2 gives weights 0.36, 0
// and 0.64; a Sharpness of 4 lowers the share of x to about 0.24, so larger values narrow the
// blend zone. The division makes up for weights that do not add up to 1.
constexpr const char kTriplanarBody[] = "    uint textureIndex = floatBitsToUint(Texture);\r\n"
                                        "    vec3 x = Sample(textureIndex, uvw.yz).xyz;\r\n"
                                        "    vec3 y = Sample(textureIndex, uvw.zx).xyz;\r\n"
                                        "    vec3 z = Sample(textureIndex, uvw.xy).xyz;\r\n"
                                        "    vec3 w = pow(abs(surface.m_normal), vec3(Sharpness));\r\n"
                                        "    color.xyz = (x * w.x + y * w.y + z * w.z) / (w.x + w.y + w.z);\r\n";

// The nearest cell's value is hashed once, after the search, from the cell the search kept: the
// same value as hashing every new nearest cell on the way, for a twenty-seventh of the sines (a
// software rasteriser runs every branch).
// The search visits the 2 x 2 x 2 block of cells nearest the point first (its own and those across
// its nearer faces), then the other nineteen, each a farther face away along some axis, in groups
// by the least distance any point of theirs can have. A lane leaves the search once its F2 is below
// that distance for every cell left: those cannot change F1, F2 or the nearest cell. The software
// rasteriser runs a loop while any lane of a group is in it, so a group that is done skips the
// rest. Every cell visited is hashed and measured as in the search over all 27, so the values are
// the same. The noise modes that read only the nearest cell or F1 leave once F1 is below that
// distance (`nearestOnly`, a literal in the body): F2, which only the other modes read, may then
// be left too large, and most lanes are done after the first eight cells. The one-argument form
// (every value exact) stays for code layers that call it.
constexpr const char kVoronoiHeader[] =
    "#ifndef VORONOI_CELLS_H\r\n"
    "#define VORONOI_CELLS_H\r\n"
    "void VoronoiVisit(in vec4 P, in vec3 Pi, in vec3 Pf, in vec3 p, inout float F1, inout float F2, inout vec3 nearest)\r\n"
    "{\r\n"
    "    vec3 c = Pi + p;\r\n"
    "    vec3 r = fract(sin(vec3(dot(c, vec3(127.1f, 311.7f, 251.3f)), dot(c, vec3(269.5f, 183.3f, 478.5f)), "
    "dot(c, vec3(307.3f, 284.9f, 154.1f)))) * 43758.5453f);\r\n"
    "    r = 0.5f * sin(P.w + 6.2831f * r) + 0.5f;\r\n"
    "    float d = length(p + r - Pf);\r\n"
    "    if(d < F1)\r\n"
    "    {\r\n"
    "        F2 = F1;\r\n"
    "        F1 = d;\r\n"
    "        nearest = c;\r\n"
    "    }\r\n"
    "    else if(d < F2)\r\n"
    "    {\r\n"
    "        F2 = d;\r\n"
    "    }\r\n"
    "}\r\n"
    "\r\n"
    "// The cells off the nearest block, per axis: 1 the nearer side, -1 the farther, 0 the point's own.\r\n"
    "// Far cell k is bit k of these masks, in the order (-1, 0, 0), (0, -1, 0), (0, 0, -1), (-1, 1, 0),\r\n"
    "// (-1, 0, 1), (1, -1, 0), (0, -1, 1), (1, 0, -1), (0, 1, -1), (-1, 1, 1), (1, -1, 1), (1, 1, -1),\r\n"
    "// (-1, -1, 0), (-1, 0, -1), (0, -1, -1), (-1, -1, 1), (-1, 1, -1), (1, -1, -1), (-1, -1, -1). Bits,\r\n"
    "// not a table: after a lane leaves the loop its counter counts as differing per lane, and the\r\n"
    "// software rasteriser reads a table at such an index one lane at a time.\r\n"
    "const uvec3 kVoronoiNearerCells = uvec3(134304u, 68360u, 34384u);\r\n"
    "const uvec3 kVoronoiFartherCells = uvec3(373273u, 447586u, 485764u);\r\n"
    "\r\n"
    "vec3 VoronoiCells(in vec4 P, in bool nearestOnly)\r\n"
    "{\r\n"
    "    vec3 Pi = floor(P.xyz);\r\n"
    "    vec3 Pf = fract(P.xyz);\r\n"
    "    float F1 = 1.0f;\r\n"
    "    float F2 = 1.0f;\r\n"
    "    vec3 nearest = vec3(0.0f);\r\n"
    "    vec3 side = mix(vec3(1.0f), vec3(-1.0f), lessThan(Pf, vec3(0.5f)));\r\n"
    "    for(int k = 0; k < 8; ++k)\r\n"
    "        VoronoiVisit(P, Pi, Pf, vec3(k & 1, (k >> 1) & 1, (k >> 2) & 1) * side, F1, F2, nearest);\r\n"
    "    // Squared gaps to the nearer and farther faces of the point's cell; the least squared\r\n"
    "    // distance of the far cells: across one farther face, one farther and a nearer, two, three.\r\n"
    "    vec3 g = min(Pf, 1.0f - Pf);\r\n"
    "    vec3 G = 1.0f - g;\r\n"
    "    g *= g;\r\n"
    "    G *= G;\r\n"
    "    float oneFar = min(G.x, min(G.y, G.z));\r\n"
    "    float oneFarOneNear = min(min(min(G.x + g.y, G.x + g.z), min(G.y + g.x, G.y + g.z)), min(G.z + g.x, G.z + g.y));\r\n"
    "    float twoFar = min(G.x + G.y, min(G.x + G.z, G.y + G.z));\r\n"
    "    float threeFar = G.x + G.y + G.z;\r\n"
    "    vec4 reach = sqrt(vec4(oneFar, min(oneFarOneNear, twoFar), twoFar, threeFar)) - 1e-5f;\r\n"
    "    for(int k = 0; k < 19; ++k)\r\n"
    "    {\r\n"
    "        float least = k < 3 ? reach.x : k < 12 ? reach.y : k < 18 ? reach.z : reach.w;\r\n"
    "        if((nearestOnly ? F1 : F2) < least)\r\n"
    "            break;\r\n"
    "        vec3 cell = vec3((kVoronoiNearerCells >> uint(k)) & 1u) - vec3((kVoronoiFartherCells >> uint(k)) & 1u);\r\n"
    "        VoronoiVisit(P, Pi, Pf, cell * side, F1, F2, nearest);\r\n"
    "    }\r\n"
    "    float F = F1 < 1.0f ? fract(sin(dot(nearest, vec3(12.9898f, 78.233f, 31.756f))) * 43758.5453123f) : 0.0f;\r\n"
    "    return vec3(F, F1 * (9.0f / 12.0f), F2 * (9.0f / 12.0f));\r\n"
    "}\r\n"
    "\r\n"
    "vec3 VoronoiCells(in vec4 P)\r\n"
    "{\r\n"
    "    return VoronoiCells(P, false);\r\n"
    "}\r\n"
    "#endif //! VORONOI_CELLS_H\r\n"
    "\r\n";

// The noise mode is written into the body, as the common switches are: the compiler keeps the
// one mode taken, and the search knows whether F2 is read.
constexpr const char kVoronoiBody[] = "    uvw = VoronoiCells(vec4(uvw, NoiseParams.y), %s);\r\n"
                                      "    switch(%uu)\r\n"
                                      "    {\r\n"
                                      "    case 0u: // NOISE_MODE_CELLS\r\n"
                                      "        uvw = vec3(uvw.x);\r\n"
                                      "        break;\r\n"
                                      "    case 1u: // NOISE_MODE_F1\r\n"
                                      "        uvw = vec3(uvw.y);\r\n"
                                      "        break;\r\n"
                                      "    case 2u: // NOISE_MODE_F2_MINUS_F1\r\n"
                                      "        uvw = vec3(pow((uvw.z - uvw.y) / 0.75f, 0.6f));\r\n"
                                      "        break;\r\n"
                                      "    case 3u: // NOISE_MODE_F1_PLUS_F2\r\n"
                                      "        uvw = vec3(0.5f * (uvw.y + uvw.z));\r\n"
                                      "        break;\r\n"
                                      "    default:\r\n"
                                      "        break;\r\n"
                                      "    }\r\n"
                                      "    uvw = clamp(pow(uvw, vec3(NoiseParams.w)), 0.0f, 1.0f);\r\n"
                                      "    if(uvw.x < NoiseParams.z)\r\n"
                                      "        uvw = vec3(0.0f);\r\n"
                                      "    color.xyz = uvw;\r\n";

// The slice combiner's body is interleaved with the channel blends: each channel blends the
// other material's value of that channel.
constexpr const char* kSliceParts[MaterialComponentBase::OUTPUT_CHANNEL_COUNT] = {
    "    Material otherMaterial = GetMaterialNoShade(floatBitsToUint(MaterialId), surface.m_texcoords);\r\n"
    "    blendAmount = step(1.0f - blendAmount, mod(uvw.x + uvw.y + uvw.z, 1.0f));\r\n"
    "    color.xyz = otherMaterial.m_albedo;\r\n",
    "    color.xyz = otherMaterial.m_emissivity;\r\n",
    "    color.xyz = vec3(otherMaterial.m_metallicity);\r\n",
    "    color.xyz = vec3(otherMaterial.m_roughness);\r\n",
    "    color.xyz = vec3(otherMaterial.m_ao);\r\n",
    "    color.xyz = vec3(blendAmount);\r\n",
};
} // namespace

// ---------------------------------------------------------------------------------------------

GeneratedMaterialComponent::GeneratedMaterialComponent(
    const ObjectRef<Material>& entity, ShadingSystem* system, const TypeRecord* typeRecord, const char* header,
    const char* body, std::initializer_list<std::pair<const char*, UInt32>> ownBindings)
    : MaterialComponentBase(entity, system, typeRecord), m_header(header), m_body(body),
      m_ownBindingCount(static_cast<UInt32>(ownBindings.size()))
{
    // No shader is made here; the first compile does that. The count was taken from the list and
    // not from the bindings that exist, so HasAllBindings notices one that could not be added.
    // m_header and m_body are kept as bare pointers, so their text has to outlive the component or
    // be pointed at anew before rebuild.
    addOwnBindings(ownBindings);
}

// Makes the shader again only when its text would differ. `key` must cover whatever the caller
// wrote into the header or body; the three switches are mixed in here because the prologue holds
// them as literals. A caller that leaves something out keeps running the old shader after that
// setting changes.
ErrorCode GeneratedMaterialComponent::rebuild(UInt64 key)
{
    const Internal::SnippetSwitches switches{m_mode, m_blendMode, m_outputChannels};
    key = HashCombine(HashCombine(HashCombine(key, switches.m_mode), switches.m_blendMode), switches.m_outputChannels);
    // An empty shader is built whatever the key says, so the first call does not depend on the
    // initial m_key. With bindings missing this returns without an error, and the layer takes no
    // part.
    if ((!m_shader.isEmpty() && key == m_key) || !HasAllBindings(*this, m_ownBindingCount))
        return ERROR_CODE_NONE;
    m_shaderSource.clear();
    WriteLayerSnippet(m_shaderSource, m_header, m_body, this, &switches);
    if (const ErrorCode code = m_shader.create(m_shaderSource.c_str(), "main"); code != 0)
        return FW_CALL_FAILED(code, "m_shader.create(m_shaderSource.c_str())");
    // Stored after success alone, so a build that failed is tried again at the next compile.
    m_key = key;
    return ERROR_CODE_NONE;
}

// ---------------------------------------------------------------------------------------------

ColorMaterialComponent::ColorMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system)
    : MaterialComponentBase(entity, system, &GetTypeRecord<ColorMaterialComponent>())
{
    addOwnBindings({{"Color", BINDING_VECTOR}});
    // The 1 is the number of own bindings registered on the line above. The steps cannot be
    // swapped, because the snippet is refused while a binding is missing.
    CreateFixedSnippet(*this, 1, nullptr, kColorBody);
}

ErrorCode ColorMaterialComponent::compile(Scene&)
{
    // The shader was finished in the constructor, so compile just refreshes values and a colour
    // change costs no shader build.
    writeBaseUniforms();
    SetVector(getOwnBinding(0), m_color.x, m_color.y, m_color.z, m_color.w);
    return ERROR_CODE_NONE;
}

ConstantMaterialComponent::ConstantMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system)
    : MaterialComponentBase(entity, system, &GetTypeRecord<ConstantMaterialComponent>())
{
    addOwnBindings({{"Constant", BINDING_NUMBER}});
    CreateFixedSnippet(*this, 1, nullptr, kConstantBody);
}

ErrorCode ConstantMaterialComponent::compile(Scene&)
{
    writeBaseUniforms();
    // One number; the body spreads it over the three components.
    SetNumber(getOwnBinding(0), m_constant);
    return ERROR_CODE_NONE;
}

// Passes no header, because the header depends on the octave count. compile has to set m_header
// before it calls rebuild, or the body would use the library's FBM3.
FractalNoiseMaterialComponent::FractalNoiseMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system)
    : GeneratedMaterialComponent(entity, system, &GetTypeRecord<FractalNoiseMaterialComponent>(), nullptr,
                                 kFractalNoiseBody, {})
{
}

ErrorCode FractalNoiseMaterialComponent::compile(Scene&)
{
    writeBaseUniforms();
    // The limits turn 0 into 1 and 9 into 6. The clamped value goes into the key, so moving from 7
    // to 9 does not rebuild an identical shader.
    const UInt32 octaves = std::clamp(m_numOctaves, 1u, 6u);
    m_octaveHeader.clear();
    AppendFormat(m_octaveHeader, kFractalNoiseHeader, octaves);
    // m_header points into m_octaveHeader, whose buffer may move when it is refilled, so the
    // pointer is taken again each time.
    m_header = m_octaveHeader.c_str();
    return rebuild(HashCombine(hashGenerators(), octaves));
}

GradientMaterialComponent::GradientMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system)
    : GeneratedMaterialComponent(entity, system, &GetTypeRecord<GradientMaterialComponent>(), nullptr, kGradientBody,
                                 {{"GradientParams", BINDING_VECTOR}})
{
}

ErrorCode GradientMaterialComponent::compile(Scene&)
{
    writeBaseUniforms();
    // Bit 0 inverts, bit 1 averages to grey and the bits above hold the wrap mode, matching the
    // shifts and masks in kGradientBody. Wrap mode 2 with grey and no inversion gives 2 << 2 | 1
    // << 1 | 0 = 10. These options travel in a binding, so switching them does not rebuild the
    // shader.
    const UInt32 mode = m_gradientMode << 2 | UInt32(m_grayscaleGradient) << 1 | UInt32(m_invertGradient);
    SetVector(getOwnBinding(0), m_power, m_multiply, m_offset, Bits(mode));
    return rebuild(hashGenerators());
}

// The base constructor has already added the common bindings, so they are taken out again, from
// the back, until none is left. m_ownBindings then becomes 0, because the user's parameters start
// at the front. m_parameters points at this component's own binding list, so it is valid as long
// as the component is.
CodeMaterialComponent::CodeMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system)
    : MaterialComponentBase(entity, system, &GetTypeRecord<CodeMaterialComponent>()), m_parameters(&m_bindings)
{
    // The user's snippet sees only the code node's own parameters.
    while (m_bindings.m_count != 0)
        m_bindings.remove(m_bindings.m_count - 1);
    m_ownBindings = 0;
}

// writeBaseUniforms is not called, since the constructor removed the bindings it would fill. There
// is no key either: the text goes to m_shader.create on every compile.
ErrorCode CodeMaterialComponent::compile(Scene&)
{
    // Without text (a shader asset that is not loaded, which its node reports) the layer waits;
    // broken code drops it out of its material until it compiles again.
    if (m_shaderSource.empty())
        return m_shader.destroy();
    // Names the layer in shader error reports, falling back to "Code" for a node without a name.
    const std::string owner = "code layer `" + (m_nodeName.empty() ? std::string("Code") : m_nodeName) + "'";
    if (m_shader.create(m_shaderSource.c_str(), "main", owner.c_str()) != 0)
        FW_TRY(m_shader.destroy());
    return ERROR_CODE_NONE;
}

DomainWarpingMaterialComponent::DomainWarpingMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system)
    : MaterialComponentBase(entity, system, &GetTypeRecord<DomainWarpingMaterialComponent>())
{
    // This layer registers no bindings of its own, hence the count of 0; the common ones still
    // have to be complete.
    CreateFixedSnippet(*this, 0, nullptr, kDomainWarpingBody);
}

ErrorCode DomainWarpingMaterialComponent::compile(Scene&)
{
    writeBaseUniforms();
    return ERROR_CODE_NONE;
}

ImageMaterialComponent::ImageMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system)
    : GeneratedMaterialComponent(entity, system, &GetTypeRecord<ImageMaterialComponent>(), nullptr, kImageBody,
                                 {{"ImageParams", BINDING_VECTOR}})
{
}

ErrorCode ImageMaterialComponent::compile(Scene&)
{
    writeBaseUniforms();
    // The texture is passed by index, so swapping it changes a binding and leaves the shader
    // alone. The first three values are in the order kImageBody reads them: power, multiplier,
    // offset.
    SetVector(getOwnBinding(0), m_power, m_multiply, m_offset, Bits(GetTextureIndex(m_texture)));
    return rebuild(hashGenerators());
}

// Writes its snippet by hand because WriteLayerSnippet puts one body ahead of all the channel
// blends, while this layer needs a new color before each blend.
SliceCombinerMaterialComponent::SliceCombinerMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system)
    : MaterialComponentBase(entity, system, &GetTypeRecord<SliceCombinerMaterialComponent>())
{
    m_blendAmount = 0.5f;
    m_outputChannels = 31;
    addOwnBindings({{"MaterialId", BINDING_NUMBER}});
    if (!HasAllBindings(*this, 1))
        return;
    std::string text;
    Internal::WriteSnippetPrologue(text);
    // The channels have to go in order: the first part declares otherMaterial and turns
    // blendAmount into 0 or 1, and the later parts use both. With a blend amount of 0.3 the
    // threshold is 0.7, so a coordinate sum with fraction 0.75 shows the other material and one
    // with 0.5 does not; about three tenths of each unit goes to the other material.
    for (UInt32 channel = 0; channel < OUTPUT_CHANNEL_COUNT; ++channel)
    {
        text.append(kSliceParts[channel]);
        Internal::WriteChannelBlend(text, channel);
    }
    text.append("}\r\n");
    m_shader.create(text.c_str(), "main");
}

ErrorCode SliceCombinerMaterialComponent::compile(Scene&)
{
    writeBaseUniforms();
    const Material* other = m_material.get();
    // The other material is passed by id as raw bits, so choosing another one needs no new
    // snippet. Without one the shader gets kNoReference.
    SetNumber(getOwnBinding(0), Bits(other != nullptr ? other->m_id : kNoReference));
    return ERROR_CODE_NONE;
}

// The list fixes the positions compile uses: 0 is the buffer, 1 the offset and 2 the vector of
// parameters.
SplineShaderMaterialComponent::SplineShaderMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system)
    : GeneratedMaterialComponent(
          entity, system, &GetTypeRecord<SplineShaderMaterialComponent>(), nullptr, kSplineBody,
          {{"CurveBuffer", BINDING_BUFFER}, {"CurveOffset", BINDING_NUMBER}, {"CurveParams", BINDING_VECTOR}})
{
}

ErrorCode SplineShaderMaterialComponent::compile(Scene&)
{
    writeBaseUniforms();
    // The last own binding stands for all three: if it exists, the two registered before it are
    // taken to exist as well, and binding 0 is used below without its own check.
    if (getOwnBinding(2) != nullptr)
    {
        const Curve* curve = m_curve.get();
        FW_TRY(Splines::UploadCurveBuffer(curve, m_curveBuffer));
        // The cast to BufferBase comes before the cast to an integer because the base part of an
        // object may have a different address from the object itself. The handle is the address of
        // a member, so it is valid no longer than this component.
        getOwnBinding(0)->m_value.m_handle =
            reinterpret_cast<uintptr_t>(static_cast<Rendering::BufferBase*>(&m_curveBuffer));
        const UInt32 segmentCount = curve != nullptr ? curve->m_segments.size() : 0;
        const float length = curve != nullptr ? std::max(curve->m_splineLength, 0.0f) : 0.0f;
        // Converts the offset from curve length to segments, the unit of i + t in the shader: an
        // offset of 2.5 on a curve of length 10 with 4 segments becomes 1.0. Without segments or
        // length the result is 0, which also avoids dividing by zero.
        SetNumber(getOwnBinding(1),
                  segmentCount != 0 && length > 0.0f ? m_splineOffset / length * float(segmentCount) : 0.0f);
        // The iteration limit of 16 is the same one the shader applies. Strength is kept from
        // going negative because the shader raises distance times strength to a power, and GLSL
        // leaves pow undefined for a negative base.
        SetVector(getOwnBinding(2), Bits(std::clamp(m_maxIterations, 1u, 16u)), std::max(m_strength, 0.0f),
                  std::max(m_falloff, 0.0f), m_offset);
    }
    return rebuild(hashGenerators());
}

StochasticTilingMaterialComponent::StochasticTilingMaterialComponent(const ObjectRef<Material>& entity,
                                                                     ShadingSystem* system)
    : MaterialComponentBase(entity, system, &GetTypeRecord<StochasticTilingMaterialComponent>())
{
    addOwnBindings({{"Texture", BINDING_NUMBER}});
    // The helper functions go in as the header, so they end up ahead of the snippet's own
    // function.
    CreateFixedSnippet(*this, 1, kStochasticTilingHeader, kStochasticTilingBody);
}

ErrorCode StochasticTilingMaterialComponent::compile(Scene&)
{
    writeBaseUniforms();
    // Only the index of the texture is sent, so this layer keeps the shader made in its
    // constructor when another texture is chosen.
    SetNumber(getOwnBinding(0), Bits(GetTextureIndex(m_texture)));
    return ERROR_CODE_NONE;
}

TriplanarMappingMaterialComponent::TriplanarMappingMaterialComponent(const ObjectRef<Material>& entity,
                                                                     ShadingSystem* system)
    : MaterialComponentBase(entity, system, &GetTypeRecord<TriplanarMappingMaterialComponent>())
{
    addOwnBindings({{"Texture", BINDING_NUMBER}, {"Sharpness", BINDING_NUMBER}});
    // The 2 counts Texture and Sharpness, which compile addresses as 0 and 1 in that order.
    CreateFixedSnippet(*this, 2, nullptr, kTriplanarBody);
}

ErrorCode TriplanarMappingMaterialComponent::compile(Scene&)
{
    writeBaseUniforms();
    SetNumber(getOwnBinding(0), Bits(GetTextureIndex(m_texture)));
    SetNumber(getOwnBinding(1), m_sharpness);
    return ERROR_CODE_NONE;
}

// kVoronoiBody is a format string and not yet GLSL. compile replaces m_body with the formatted
// text before its first rebuild, which is certain to happen because m_modeBody starts out empty.
VoronoiCellsMaterialComponent::VoronoiCellsMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system)
    : GeneratedMaterialComponent(entity, system, &GetTypeRecord<VoronoiCellsMaterialComponent>(), kVoronoiHeader,
                                 kVoronoiBody, {{"NoiseParams", BINDING_VECTOR}})
{
}

ErrorCode VoronoiCellsMaterialComponent::compile(Scene&)
{
    writeBaseUniforms();
    SetVector(getOwnBinding(0), Bits(m_noiseMode), m_noiseOffset, m_noiseThreshold, m_noisePower);
    // The body is formatted again only when the mode differs from the one it was written for.
    // m_body points into m_modeBody, so the pointer is renewed together with the text.
    if (m_modeBody.empty() || m_bodyMode != m_noiseMode)
    {
        // The cells and F1 modes do not read F2, so the search may stop early for them. Other
        // modes need the exact F2 and pass false.
        const bool nearestOnly = m_noiseMode == NOISE_MODE_CELLS || m_noiseMode == NOISE_MODE_F1;
        m_modeBody.clear();
        // The %uu in the body prints the number followed by a literal u, so mode 3 becomes
        // switch(3u).
        AppendFormat(m_modeBody, kVoronoiBody, nearestOnly ? "true" : "false", m_noiseMode);
        m_body = m_modeBody.c_str();
        m_bodyMode = m_noiseMode;
    }
    // The mode is part of the text, so it has to be part of the key; otherwise a new mode would
    // keep the old shader. Offset, threshold and power stay out of it because they are read from
    // NoiseParams.
    return rebuild(HashCombine(hashGenerators(), m_noiseMode));
}

} // namespace Framework::Shading
