/*
 * Turns the properties of generator nodes into a GLSL function, held in m_generatorShader, and a
 * list of uniform values, held in m_generatorBindings. Constructors or the first update lay out
 * the bindings, the four common ones first and a node's own from m_baseBindingCount on; update
 * then writes their values by index. The function text is rebuilt only when something that shapes
 * it changes, such as an octave count, a ramp size or the user's code. FillGeneratorSlots hands
 * consumers pointers to both parts. User code passes through a small scanner first, which finds
 * the names to rename so that several functions can share one program.
 */
#include "Framework/Runtime/GeneratorNodes.h"

#include "Framework/Editing/Editing.h"
#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Runtime/TexturingNodes.h"
#include "Framework/StringFormat.h"

#include <glm/mat4x4.hpp>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Framework::Runtime
{
namespace
{
using Procedurals::Internal::Binding;
using Procedurals::Internal::BINDING_NUMBER;
using Procedurals::Internal::BINDING_VECTOR;

// Every function chooses its coordinates first and blends its `result` into the running colour
// last; the consuming program declares Blend and the uniforms.
constexpr const char kHead[] = "void main(in vec3 uvw, inout vec4 color)\r\n"
                               "{\r\n"
                               "    vec4 result = color;\r\n"
                               "    switch(floatBitsToUint(Mode))\r\n"
                               "    {\r\n"
                               "    case 0:     /* MODE_UVW */\r\n"
                               "        break;\r\n"
                               "    case 1:     /* MODE_COLOR */\r\n"
                               "        uvw = color.xyz;\r\n"
                               "        break;\r\n"
                               "    default:    /* MODE_COUNT */\r\n"
                               "        uvw = vec3(0.5f);\r\n"
                               "        break;\r\n"
                               "    }\r\n";
// Closes the brace that kHead opened. A body placed in between works by assigning `result`, and
// must not declare blendMode or blendChannels at its outer level, since these lines declare them
// in the same scope.
constexpr const char kTail[] = "    const uint blendMode = floatBitsToUint(BlendMode),\r\n"
                               "               blendChannels = floatBitsToUint(BlendChannels);\r\n"
                               "    color = Blend(color, result, blendMode, BlendAmount, blendChannels);\r\n"
                               "}\r\n";

constexpr const char kGradientBody[] = "    uint mode = floatBitsToUint(Params.x);\r\n"
                                       "    bool transpose = (((mode >> 29) & 1) != 0);\r\n"
                                       "    bool invert = (((mode >> 30) & 1) != 0);\r\n"
                                       "    bool center = ((mode >> 31) != 0);\r\n"
                                       "    mode &= 0x1FFFFFFFu;\r\n"
                                       "    vec2 p = clamp(transpose ? uvw.yx : uvw.xy, 0.0f, 1.0f);\r\n"
                                       "    if(center)\r\n"
                                       "        p = abs(2.0f * p - 1.0f);\r\n"
                                       "    switch(mode)\r\n"
                                       "    {\r\n"
                                       "    case 0:     /* GRADIENT_MODE_LINEAR */\r\n"
                                       "        result = vec4(p.x);\r\n"
                                       "        break;\r\n"
                                       "    case 1:     /* GRADIENT_MODE_RADIAL */\r\n"
                                       "        result = vec4(length(p));\r\n"
                                       "        break;\r\n"
                                       "    default:    /* GRADIENT_MODE_COUNT */\r\n"
                                       "        result = vec4(0.0f);\r\n"
                                       "        break;\r\n"
                                       "    }\r\n"
                                       "    float range = max(Params.z - Params.y, 1e-6f);\r\n"
                                       "    result = max(result - Params.y, 0.0f);\r\n"
                                       "    result = min(result / range, 1.0f);\r\n"
                                       "    result = pow(result, vec4(Params.w));\r\n"
                                       "    if(center)\r\n"
                                       "        result = 1.0f - result;\r\n"
                                       "    if(invert)\r\n"
                                       "        result = 1.0f - result;\r\n";

// Mirror negates the fractional part on odd tiles; the texture cache's repeat addressing makes
// that a reflection. Frames are read row by row from the top of the sheet, where texture
// coordinate v = 0 lies; the last frame's neighbour repeats into the first.
constexpr const char kImageBody[] =
    "    vec2 uv = vec2(0.0f);\r\n"
    "    vec3 p = (mat4(vec4(Transform1.xyz, 0.0f), vec4(Transform2.xyz, 0.0f), vec4(Transform3.xyz, 0.0f),\r\n"
    "                   vec4(Transform1.w, Transform2.w, Transform3.w, 1.0f)) * vec4(uvw, 1.0f)).xyz;\r\n"
    "    switch(floatBitsToUint(Image.w))\r\n"
    "    {\r\n"
    "    case 0:     /* MODE_XY */\r\n"
    "        uv = p.xy;\r\n"
    "        break;\r\n"
    "    case 1:     /* MODE_XZ */\r\n"
    "        uv = p.xz;\r\n"
    "        break;\r\n"
    "    case 2:     /* MODE_YZ */\r\n"
    "        uv = p.yz;\r\n"
    "        break;\r\n"
    "    }\r\n"
    "    switch(floatBitsToUint(Image.y))\r\n"
    "    {\r\n"
    "    case 0:     /* WRAP_MODE_CLAMP */\r\n"
    "        uv.x = clamp(uv.x, 0.0f, 1.0f);\r\n"
    "        break;\r\n"
    "    case 1:     /* WRAP_MODE_REPEAT */\r\n"
    "        break;\r\n"
    "    case 2:     /* WRAP_MODE_MIRROR */\r\n"
    "        {\r\n"
    "            const uint r = (uint(abs(floor(uv.x))) & 0x1u);\r\n"
    "            uv.x = fract(uv.x) * (r != 0 ? -1.0f : 1.0f);\r\n"
    "        }\r\n"
    "        break;\r\n"
    "    }\r\n"
    "    switch(floatBitsToUint(Image.z))\r\n"
    "    {\r\n"
    "    case 0:     /* WRAP_MODE_CLAMP */\r\n"
    "        uv.y = clamp(uv.y, 0.0f, 1.0f);\r\n"
    "        break;\r\n"
    "    case 1:     /* WRAP_MODE_REPEAT */\r\n"
    "        break;\r\n"
    "    case 2:     /* WRAP_MODE_MIRROR */\r\n"
    "        {\r\n"
    "            const uint r = (uint(abs(floor(uv.y))) & 0x1u);\r\n"
    "            uv.y = fract(uv.y) * (r != 0 ? -1.0f : 1.0f);\r\n"
    "        }\r\n"
    "        break;\r\n"
    "    }\r\n"
    "    const float spriteIndex = SpriteSheet.x;\r\n"
    "    const uvec2 spriteSheet = floatBitsToUint(SpriteSheet.yz);\r\n"
    "    const uint spriteIndexLo = uint(floor(spriteIndex));\r\n"
    "    const uint spriteIndexHi = uint(ceil(spriteIndex));\r\n"
    "    const uvec2 spriteLo = uvec2(spriteIndexLo % spriteSheet.x, spriteIndexLo / spriteSheet.x);\r\n"
    "    const uvec2 spriteHi = uvec2(spriteIndexHi % spriteSheet.x, spriteIndexHi / spriteSheet.x);\r\n"
    "    const vec2 uvLo = (uv + spriteLo) / spriteSheet;\r\n"
    "    const vec2 uvHi = (uv + spriteHi) / spriteSheet;\r\n"
    "    result = mix(Sample(floatBitsToUint(Image.x), uvLo), Sample(floatBitsToUint(Image.x), uvHi), "
    "fract(spriteIndex));\r\n";

// Stands in when the octave count is 0. The noise result would otherwise divide by a weight sum of
// 0.
constexpr const char kZeroBody[] = "    result = vec4(0.0f);\r\n";

// tmp.x sums the weighted noise and tmp.y the weights, so the result is a weighted mean whatever
// the octave count. With a gain of 0.5, three octaves weigh 1, 0.5 and 0.25 and are divided by
// 1.75.
constexpr const char kNoiseSetUp[] = "    vec2 tmp = vec2(0.0f);\r\n"
                                     "    float amplitude = 1.0f;\r\n"
                                     "    float frequency = NoiseParams.x;\r\n";
// Pasted once per octave into the same scope, so it must not declare a variable: the second copy
// would redeclare it. Amplitude and frequency change after use, which leaves the first octave at
// weight 1 and the base frequency.
constexpr const char kNoiseOctave[] = "    tmp += amplitude * vec2(Perlin4D(vec4(frequency * uvw, NoiseParams.y)), 1.0f);\r\n"
                                      "    amplitude *= NoiseParams.z;\r\n"
                                      "    frequency *= NoiseParams.w;\r\n";
constexpr const char kNoiseResult[] = "    result = vec4(tmp.x / tmp.y);\r\n";

// Sharpened sine waves moved by value noise, summed over octaves that turn, speed up and flatten.
constexpr const char kOceanHelpers[] = "#ifndef OCEAN_GENERATOR_H\r\n"
                                       "#define OCEAN_GENERATOR_H\r\n"
                                       "\r\n"
                                       "float sea_hash(vec2 p)\r\n"
                                       "{\r\n"
                                       "    return fract(sin(dot(p, vec2(127.1f, 311.7f))) * 43758.5453123f);\r\n"
                                       "}\r\n"
                                       "\r\n"
                                       "float sea_noise(vec2 p)\r\n"
                                       "{\r\n"
                                       "    vec2 i = floor(p);\r\n"
                                       "    vec2 f = fract(p);\r\n"
                                       "    vec2 u = f * f * (3.0f - 2.0f * f);\r\n"
                                       "    return -1.0f + 2.0f * mix(mix(sea_hash(i + vec2(0.0f, 0.0f)), sea_hash(i + vec2(1.0f, 0.0f)), u.x),\r\n"
                                       "                              mix(sea_hash(i + vec2(0.0f, 1.0f)), sea_hash(i + vec2(1.0f, 1.0f)), u.x), u.y);\r\n"
                                       "}\r\n"
                                       "\r\n"
                                       "float sea_octave(vec2 uv, float choppy)\r\n"
                                       "{\r\n"
                                       "    uv += sea_noise(uv);\r\n"
                                       "    vec2 wv = 1.0f - abs(sin(uv));\r\n"
                                       "    vec2 swv = abs(cos(uv));\r\n"
                                       "    wv = mix(wv, swv, wv);\r\n"
                                       "    return pow(1.0f - pow(wv.x * wv.y, 0.65f), choppy);\r\n"
                                       "}\r\n"
                                       "\r\n"
                                       "const mat2 sea_octave_m = mat2(1.6f, 1.2f, -1.2f, 1.6f);\r\n"
                                       "\r\n"
                                       "#endif /* OCEAN_GENERATOR_H */\r\n"
                                       "\r\n";
// OceanParams holds frequency, choppiness, time and scale in that order, as
// OceanGeneratorNode::update writes them.
constexpr const char kOceanSetUp[] = "    vec2 uv = uvw.xy;\r\n"
                                     "    float d;\r\n"
                                     "    float h = 0.0f;\r\n"
                                     "    float amp = 1.0f;\r\n"
                                     "    float freq = OceanParams.x;\r\n"
                                     "    float choppy = OceanParams.y;\r\n"
                                     "    float time = OceanParams.z;\r\n"
                                     "    uv *= OceanParams.w;\r\n"
                                     "    uv.x *= 0.75f;\r\n";
// The block is the body of the `for` line that OceanGeneratorNode::update writes before it; the
// last line lies outside the loop. Each octave is sampled once moving with time and once against
// it. Amplitudes run 1, 0.22, 0.0484, and choppiness moves a fifth of the way to 1 each time: 4,
// 3.4, 2.92. The sum is not normalized, so more octaves raise the result.
constexpr const char kOceanLoopBody[] = "    {\r\n"
                                        "        d = sea_octave((uv + time) * freq, choppy);\r\n"
                                        "        d += sea_octave((uv - time) * freq, choppy);\r\n"
                                        "        h += d * amp;\r\n"
                                        "        uv *= sea_octave_m;\r\n"
                                        "        freq *= 1.9f;\r\n"
                                        "        amp *= 0.22f;\r\n"
                                        "        choppy = mix(choppy, 1.0f, 0.2f);\r\n"
                                        "    }\r\n"
                                        "    result = vec4(h);\r\n";

// The entry point is named main like the generated function around it; CodeGeneratorNode::update
// renames this one before the two stand in one text.
constexpr const char kCodeGeneratorDefaultSource[] = "vec4 main(vec3 uvw)\r\n"
                                                     "{\r\n"
                                                     "\tvec3 col = vec3(1.0);\r\n"
                                                     "\tcol *= distance(uvw, vec3(0.5));\r\n"
                                                     "\tcol = clamp(1.0 - col * 1.5, 0.0, 1.0);\r\n"
                                                     "\tcol *= 0.5 * sin(col * 15.0) + 0.5;\r\n"
                                                     "\treturn vec4(col, 1.0);\r\n"
                                                     "}\r\n";

// Octave counts and ramp sizes shape the function's text; the editor keeps them in [1, 8], a
// project file may hold anything. Zero is a valid count that yields a constant function.
constexpr UInt32 kMaxOctaveCount = 8;

// Values are stored by their bits: the function reads them back with floatBitsToUint.
void WriteBits(Binding& binding, UInt32 bits) { std::memcpy(&binding.m_value.m_number, &bits, sizeof(bits)); }
// The bits are copied, not converted: an enum value of 1 stored as 1.0f would come back from
// floatBitsToUint as 0x3F800000 and match no case. The component must be 0 to 3.
void WriteBits(Binding& binding, UInt32 component, UInt32 bits)
{
    std::memcpy(&binding.m_value.m_vector[component], &bits, sizeof(bits));
}

void WriteVector(Binding& binding, const glm::vec4& value)
{
    for (int i = 0; i < 4; ++i)
        binding.m_value.m_vector[i] = value[i];
}

// NaN becomes the upper bound, as min-then-max with fminf semantics gives.
float ClampUnit(float value) { return std::fmax(std::fmin(value, 1.0f), 0.0f); }

bool EditOctaveCount(APIBase*, void* value, void*)
{
    UInt32& stored = *static_cast<UInt32*>(value);
    // A stored count beyond the int range is shown as the largest int; a plain cast would show a
    // negative number.
    int count = static_cast<int>(std::min<UInt32>(stored, 0x7FFFFFFF));
    if (!ImGui::InputInt("", &count, 1, 100))
        return false;
    const UInt32 clamped = static_cast<UInt32>(std::clamp(count, 1, static_cast<int>(kMaxOctaveCount)));
    // Compares with the stored value, so typing 12 over an 8 clamps back to 8 and reports no
    // change.
    if (clamped == stored)
        return false;
    stored = clamped;
    return true;
}

bool EditColorRampCount(APIBase*, void*, void* userData)
{
    // The constructor registers this editor with `this` as user data. The node is needed because
    // the colour list goes along with the count, and the value pointer alone reaches only the
    // count.
    auto& node = *static_cast<ColorRampGeneratorNode*>(userData);
    return EditRampColorCount(node, node.m_colorCount, node.m_colors);
}

// The colour-ramp body of n colours: n - 1 equal segments, chained in one conditional.
void AppendRampBody(std::string& text, UInt32 n)
{
    // A count of 0 or above kMaxRampColors matches no branch and appends nothing, so `result`
    // keeps the incoming colour that kHead gave it.
    if (n == 1)
        text += "    result = Color0;\r\n";
    else if (n == 2)
        text += "    result = mix(Color0, Color1, uvw.x);\r\n";
    else if (n >= 3 && n <= kMaxRampColors)
    {
        // Four colours give k = 3 and two conditions: below 1/3 mixes Color0 and Color1, below 2/3
        // mixes Color1 and Color2, and the closing line mixes Color2 and Color3. At x = 0.5 the
        // middle segment's weight is 3 * (0.5 - 1/3) = 0.5. The numbers are printed with \".0f\"
        // so that the shader divides floats; as integers 1 / 3 would be 0.
        const UInt32 k = n - 1;
        text += "    result = (";
        for (UInt32 i = 0; i + 1 < k; ++i)
            AppendFormat(text, "uvw.x < %u.0f / %u.0f ? mix(Color%u, Color%u, %u.0f * (uvw.x - %u.0f / %u.0f)) : ", i + 1, k,
                         i, i + 1, k, i, k);
        // The last segment needs no condition and takes everything from (k - 1) / k up. mix does
        // not clamp, so coordinates outside 0 to 1 extrapolate the end segments.
        AppendFormat(text, "mix(Color%u, Color%u, %u.0f * (uvw.x - %u.0f / %u.0f)));\r\n", k - 1, k, k, k - 1, k);
    }
}

void AppendNoiseBody(std::string& text, UInt32 octaves)
{
    if (octaves == 0)
    {
        text += kZeroBody;
        return;
    }
    text += kNoiseSetUp;
    for (UInt32 i = 0; i < octaves; ++i)
        text += kNoiseOctave;
    text += kNoiseResult;
}

// --- Code generators -------------------------------------------------------------------------
//
// A user function is merged under "_codegen_<node id>" inside a guard of that id, so the same
// node gathered twice into one program defines it once. Whatever else the user text declares at
// file scope (helper functions, constants, structs, macros) is renamed per node as well: two
// code generators with helpers of the same name would otherwise break the whole program that
// merges them.

struct Occurrence
{
    // Offsets into the scanned text, not copies, so they are meaningful only together with that
    // exact string.
    UInt32 m_start;
    UInt32 m_length;
    bool m_isMember; // after '.', or a member declared inside a struct: never renamed
};

bool IsIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsIdentifierCharacter(char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); }

// The identifiers of a GLSL text and the names it declares at file scope. A small scanner: it
// skips comments and tracks nesting, which is all file-scope declarations need.
class DeclarationScanner
{
public:
    // All members are constructed before the body runs, so scan may fill the vectors although
    // m_text is declared after them.
    explicit DeclarationScanner(const std::string& text) : m_text(text) { scan(); }

    // In ascending text order, which RenameUserFunction needs to copy the stretches between them
    // in one pass.
    std::vector<Occurrence> m_occurrences;
    std::vector<std::string> m_declared;

private:
    // A prototype and its definition, or two overloads, declare the same name; it is listed once,
    // at its first declaration.
    void declare(const Occurrence& name)
    {
        std::string text = m_text.substr(name.m_start, name.m_length);
        if (std::find(m_declared.begin(), m_declared.end(), text) == m_declared.end())
            m_declared.push_back(std::move(text));
    }

    bool is(const Occurrence& o, const char* word) const
    {
        return o.m_length == std::strlen(word) && m_text.compare(o.m_start, o.m_length, word) == 0;
    }

    // One pass over the characters; a name at file scope is only a candidate until the character
    // after it decides. In \"float a = f(b), c;\" float is replaced by a, '=' declares a and opens
    // an initializer, f and b are merely recorded, ',' ends the initializer, and ';' declares c.
    // Every identifier outside comments is recorded as an occurrence, declared or not, since its
    // uses have to be renamed too.
    void scan()
    {
        const size_t size = m_text.size();
        int depth = 0;              // (), [] and {} together
        int structDepth = -1;       // depth outside the struct body being read, -1 outside one
        bool inInitializer = false; // after '=' of a file-scope declaration
        bool afterStruct = false;   // the next name is a struct's
        bool statementStart = true;
        bool skipStatement = false; // a precision statement names a type, not a declaration
        bool lineStart = true;
        bool haveCandidate = false; // the last file-scope name, declared by what follows it
        Occurrence candidate{};
        for (size_t i = 0; i < size;)
        {
            const char c = m_text[i];
            if (c == '/' && i + 1 < size && m_text[i + 1] == '/')
            {
                // Stops on the newline without consuming it, so that the blank handling below
                // marks the start of a line and a directive there is recognized.
                while (i < size && m_text[i] != '\n')
                    ++i;
                continue;
            }
            if (c == '/' && i + 1 < size && m_text[i + 1] == '*')
            {
                const size_t end = m_text.find("*/", i + 2);
                // An unterminated comment swallows the rest of the text. lineStart is left as it
                // was, so a '#' that follows a comment at the start of a line still counts as a
                // directive.
                i = end == std::string::npos ? size : end + 2;
                continue;
            }
            if (c == '\n' || c == ' ' || c == '\t' || c == '\r')
            {
                // Blanks keep lineStart as it is, which lets an indented '#' open a directive;
                // only a newline sets it.
                lineStart = lineStart || c == '\n';
                ++i;
                continue;
            }
            if (c == '#' && lineStart)
            {
                i = scanDirective(i + 1);
                continue;
            }
            lineStart = false;
            if (IsIdentifierStart(c))
            {
                const size_t start = i;
                while (i < size && IsIdentifierCharacter(m_text[i]))
                    ++i;
                // Skipping blanks backwards finds the '.' of a swizzle or member access even when
                // spaces stand between. Inside a struct body only the first level counts as
                // members: an array size in brackets lies one level deeper and can still be
                // renamed.
                const bool member = previousSignificant(start) == '.' || (structDepth >= 0 && depth == structDepth + 1);
                const Occurrence occurrence{UInt32(start), UInt32(i - start), member};
                m_occurrences.push_back(occurrence);
                // Parameters, locals and names in initializers end here: recorded above as uses,
                // but not considered as file-scope declarations.
                if (depth != 0 || inInitializer || skipStatement)
                    continue;
                // Without the skip, the ';' of \"precision highp float;\" would declare float, and
                // every float in the text would be renamed. The flag holds until that ';'.
                if (statementStart && is(occurrence, "precision"))
                    skipStatement = true;
                statementStart = false;
                haveCandidate = false;
                if (afterStruct)
                {
                    // A struct's name is declared at once, since the '{' that follows it is not
                    // among the characters that confirm a candidate.
                    declare(occurrence);
                    afterStruct = false;
                }
                else if (is(occurrence, "struct"))
                    afterStruct = true;
                else
                {
                    // Each further name replaces the one before, so of \"const float x\" only x is
                    // left when the deciding character arrives.
                    candidate = occurrence;
                    haveCandidate = true;
                }
                continue;
            }
            if (c >= '0' && c <= '9')
            {
                // Takes letters and dots along with the digits, so the suffix of 1.0f or the
                // digits of 0x1Fu are not mistaken for identifiers.
                while (i < size && (IsIdentifierCharacter(m_text[i]) || m_text[i] == '.'))
                    ++i;
                haveCandidate = false;
                continue;
            }
            if (depth == 0)
            {
                // A name before '(' is a function's (layout qualifiers aside); before '=', ',',
                // ';' or '[' a variable's.
                const bool declares = c == '(' ? !is(candidate, "layout") : std::strchr("=,;[", c) != nullptr;
                if (haveCandidate && declares && !inInitializer && !skipStatement)
                    declare(candidate);
                // Only characters at depth 0 get here, so the comma inside \"a = f(x, y)\" does
                // not end the initializer, while the one in \"a = 1, b\" does.
                if (c == '=')
                    inInitializer = true;
                else if (c == ',' || c == ';')
                    inInitializer = false;
                if (c == ';')
                    statementStart = true, skipStatement = false;
                if (c == '{')
                {
                    // afterStruct is still set only for a struct without a name. For a named one
                    // the name has already cleared it, and isStructBody looks back for the
                    // keyword.
                    if (afterStruct || isStructBody(i))
                        structDepth = 0;
                    afterStruct = false;
                }
            }
            // The depth changes after the file-scope tests above, so an opening bracket is still
            // judged at the level outside it. Counted earlier, the '(' after a function's name
            // would be at depth 1 and the function would go undeclared.
            if (c == '(' || c == '[' || c == '{')
                ++depth;
            else if ((c == ')' || c == ']' || c == '}') && depth > 0)
            {
                // The test for depth > 0 ignores surplus closing brackets, which user text may
                // hold, so the depth cannot turn negative.
                --depth;
                if (c == '}' && depth == structDepth)
                    structDepth = -1;
                // A function body ends without ';', so its '}' has to open the next statement.
                if (c == '}' && depth == 0)
                    statementStart = true;
            }
            // A candidate counts only for the character right after it, blanks and comments aside;
            // any other punctuation drops it.
            haveCandidate = false;
            ++i;
        }
    }

    // After '#': "define NAME" declares NAME; the directive runs to the end of its line, lines
    // ending in a backslash continuing it.
    size_t scanDirective(size_t i)
    {
        const size_t size = m_text.size();
        while (i < size && (m_text[i] == ' ' || m_text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < size && IsIdentifierCharacter(m_text[i]))
            ++i;
        const bool isDefine = m_text.compare(start, i - start, "define") == 0 && i - start == 6;
        // Names on directive lines are recorded as well, so macro bodies and #ifdef tests follow a
        // renamed macro. `first` limits the declaration to the name after the keyword: \"#define
        // ADD(a, b) a + b\" declares ADD but not a or b.
        for (bool first = true; i < size && m_text[i] != '\n';)
        {
            if (m_text[i] == '\\' && i + 1 < size && (m_text[i + 1] == '\n' || m_text[i + 1] == '\r'))
            {
                // Steps over the backslash and its line end, three characters for \\\\r\\\\n and
                // two otherwise, so the loop does not stop at a continued line.
                i += m_text[i + 1] == '\r' && i + 2 < size && m_text[i + 2] == '\n' ? 3 : 2;
                continue;
            }
            // The look back at the previous character keeps the f in 1.0f from starting an
            // identifier, as this loop has no number handling of its own.
            if (IsIdentifierStart(m_text[i]) && (i == 0 || !IsIdentifierCharacter(m_text[i - 1])))
            {
                start = i;
                while (i < size && IsIdentifierCharacter(m_text[i]))
                    ++i;
                m_occurrences.push_back({UInt32(start), UInt32(i - start), false});
                if (isDefine && first)
                    declare(m_occurrences.back());
                first = false;
                continue;
            }
            ++i;
        }
        // The index rests on the newline, or at the end of the text; scan then reads the newline
        // and sets lineStart for the next directive.
        return i;
    }

    char previousSignificant(size_t i) const
    {
        while (i > 0)
        {
            const char c = m_text[--i];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                return c;
        }
        // Zero means that nothing but blanks stands before i; it compares unequal to '.', so the
        // first name of a text is no member.
        return 0;
    }

    // Whether the '{' at i opens a struct body: "struct Name {" or "struct {".
    bool isStructBody(size_t i) const
    {
        // Reads backwards from the brace: first the word next to it, then the one before. For
        // \"struct Light {\" these are Light and struct. For \"void f() {\" the ')' ends both
        // searches with empty words, and the answer is false.
        size_t end = i;
        while (end > 0 && std::strchr(" \t\r\n", m_text[end - 1]) != nullptr)
            --end;
        size_t start = end;
        while (start > 0 && IsIdentifierCharacter(m_text[start - 1]))
            --start;
        if (m_text.compare(start, end - start, "struct") == 0 && end - start == 6)
            return true;
        size_t before = start;
        while (before > 0 && std::strchr(" \t\r\n", m_text[before - 1]) != nullptr)
            --before;
        size_t wordStart = before;
        while (wordStart > 0 && IsIdentifierCharacter(m_text[wordStart - 1]))
            --wordStart;
        // The length test keeps a longer word that merely begins or ends with struct from
        // matching.
        return before - wordStart == 6 && m_text.compare(wordStart, 6, "struct") == 0;
    }

    // A reference, not a copy: the scanned string must outlive the scanner, as the local in
    // RenameUserFunction does.
    const std::string& m_text;
};

// Uniforms are declared by the consuming program under their binding names, so user code that
// mentions one has to keep the name. The length limit keeps the comparison inside the m_name
// array.
bool IsBindingName(const Procedurals::Internal::Bindings& bindings, const std::string& name)
{
    for (UInt32 i = 0; i < bindings.m_count; ++i)
        if (std::strncmp(bindings.m_data[i].m_name, name.c_str(), sizeof(bindings.m_data[i].m_name)) == 0)
            return true;
    return false;
}

// The user text with its entry point renamed "_codegen_<id>" and every other name it declares
// at file scope "_codegen_<id><name>" (no "__" can appear that was not in the name already).
std::string RenameUserFunction(const Rendering::Shader& shader, UInt32 nodeId,
                               const Procedurals::Internal::Bindings& bindings)
{
    // The longest prefix has 9 characters plus 10 digits and the terminator, so 32 bytes hold any
    // id.
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "_codegen_%u", nodeId);
    const std::string prefixText = shader.m_sourcePrefix != nullptr ? shader.m_sourcePrefix : "";
    const std::string suffixText = shader.m_sourceSuffix != nullptr ? shader.m_sourceSuffix : "";
    // The entry point stands between the two parts; the scanner sees the whole text.
    const std::string text = prefixText + shader.m_entryPoint + suffixText;
    // The entry point is recognized by its position, not its name, so exactly this one occurrence
    // is replaced.
    const UInt32 entryStart = static_cast<UInt32>(prefixText.size());
    const DeclarationScanner scanner(text);

    std::vector<std::string> renamed;
    for (const std::string& name : scanner.m_declared)
        if (name != shader.m_entryPoint && !IsBindingName(bindings, name))
            renamed.push_back(name);

    // For node 7, \"float k; vec4 main(vec3 uvw) { return vec4(k); }\" becomes \"float
    // _codegen_7k; vec4 _codegen_7(vec3 uvw) { return vec4(_codegen_7k); }\". Parameters and
    // built-in names were not declared at file scope and are copied unchanged.
    std::string result;
    result.reserve(text.size() + 64);
    size_t copied = 0;
    for (const Occurrence& occurrence : scanner.m_occurrences)
    {
        const bool isEntry = occurrence.m_start == entryStart;
        const bool rename =
            !isEntry && !occurrence.m_isMember &&
            std::any_of(renamed.begin(), renamed.end(), [&](const std::string& name) {
                return name.size() == occurrence.m_length && text.compare(occurrence.m_start, occurrence.m_length, name) == 0;
            });
        if (!isEntry && !rename)
            continue;
        // Copies what lies between the last replaced name and this one. `copied` only moves
        // forward, which relies on the occurrences being in text order.
        result.append(text, copied, occurrence.m_start - copied);
        result += prefix;
        // The entry point's own name is dropped, leaving the bare prefix for the call that
        // CodeGeneratorNode::update writes; other names follow the prefix.
        if (rename)
            result.append(text, occurrence.m_start, occurrence.m_length);
        copied = occurrence.m_start + occurrence.m_length;
    }
    // Copies the tail after the last replaced name, or the whole text if nothing was replaced.
    result.append(text, copied, std::string::npos);
    return result;
}
} // namespace

// --- Base ------------------------------------------------------------------------------------

GeneratorNodeBase::GeneratorNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_GENERATORS, m_connector)
{
    // m_connector is constructed after the base, which only stored its address.
    FW_NODE_PROPERTY(m_mode).help("The selected input mode for this generator.").combo(Enumerations::GeneratorNodeBaseMode);
    FW_NODE_PROPERTY(m_blendMode)
        .help("The selected blend mode for this generator.")
        .combo(Enumerations::TexturingBlendMode);
    FW_NODE_PROPERTY(m_blendAmount, 0.0f, 1.0f).help("The amount of blending for this generator.");
    FW_NODE_PROPERTY(m_blendChannels).help("The selected set of channels to blend into.").editor(&EditChannelsRGBA);

    // This order is fixed: writeBaseBindings addresses the four entries by index, and the shader
    // text in kHead and kTail uses these exact names.
    constexpr const char* kBaseNames[] = {"Mode", "BlendMode", "BlendAmount", "BlendChannels"};
    if (m_generatorBindings.grow(4))
        for (UInt32 i = 0; i < 4; ++i)
        {
            m_generatorBindings.m_data[i].m_type = BINDING_NUMBER;
            std::snprintf(m_generatorBindings.m_data[i].m_name, sizeof(Binding::m_name), "%s", kBaseNames[i]);
        }
}

void GeneratorNodeBase::writeBaseBindings()
{
    // Fewer than four entries means that the constructor could not get room for them, so there is
    // nothing to write to.
    if (m_generatorBindings.m_count < 4)
        return;
    Binding* entries = m_generatorBindings.m_data;
    // Mode, blend mode and channels are integers kept as raw bits, while the blend amount is a
    // true float that the shader reads directly.
    WriteBits(entries[0], static_cast<UInt32>(m_mode));
    WriteBits(entries[1], static_cast<UInt32>(m_blendMode));
    entries[2].m_value.m_number = ClampUnit(m_blendAmount);
    WriteBits(entries[3], m_blendChannels);
}

// Each slot points into its node, so the nodes must stay alive and in place while the slots are in
// use. The cast is unchecked: the list may hold generator nodes only. A non-null name in the third
// member marks user code.
void FillGeneratorSlots(const Vector<NodeBase*>& generators, Vector<Procedurals::Internal::GeneratorSlot>& slots)
{
    slots.clear();
    for (NodeBase* node : generators)
    {
        auto& generator = static_cast<GeneratorNodeBase&>(*node);
        // A code generator's text is its user's: its consumers check that it compiles.
        const bool userCode = generator.m_typeRecord->isSameType(GetTypeRecord<CodeGeneratorNode>());
        // A code generator without an owner still gets an empty string rather than null, so it
        // stays marked as user code.
        const char* name = generator.m_ownerNode != nullptr ? generator.m_ownerNode->m_name : "";
        slots.pushBack({&generator.m_generatorShader, &generator.m_generatorBindings, userCode ? name : nullptr});
    }
}

// The text goes into a string of the caller's, which nodes that rebuild keep in m_generatedSource.
// A failure is only logged and not returned, so callers record the build either way; the ramp,
// noise and ocean nodes also test for an empty shader and then build again.
void GeneratorNodeBase::buildFunction(std::string& text, const char* prelude, const char* body)
{
    text.clear();
    if (prelude != nullptr)
        text += prelude;
    text += kHead;
    text += body;
    text += kTail;
    if (const ErrorCode code = m_generatorShader.create(text.c_str(), "main"); code != ERROR_CODE_NONE)
        FW_WARN("Failed to create shader object (0x%x: %s)", static_cast<UInt32>(code), GetErrorString(code));
}

// Appends after the bindings already there, so the position of a name in the list fixes the index
// at which update writes its value. If there is no room it returns false before writing any entry,
// and the count checks in the update methods then skip the values.
bool GeneratorNodeBase::addBindings(std::initializer_list<const char*> names, UInt32 kind)
{
    const UInt32 first = m_generatorBindings.m_count;
    if (!m_generatorBindings.grow(static_cast<UInt32>(names.size())))
        return false;
    UInt32 i = first;
    for (const char* name : names)
    {
        m_generatorBindings.m_data[i].m_type = kind;
        std::snprintf(m_generatorBindings.m_data[i++].m_name, sizeof(Binding::m_name), "%s", name);
    }
    return true;
}

// --- Colour and constant ---------------------------------------------------------------------

namespace
{
// The colour and constant generators: one vector, read as it is.
void UpdateVectorGenerator(GeneratorNodeBase& node, const glm::vec4& value)
{
    node.writeBaseBindings();
    // The check fails if addBindings found no room; the entry must not be written then.
    if (node.m_generatorBindings.m_count > node.m_baseBindingCount)
        WriteVector(node.m_generatorBindings.m_data[node.m_baseBindingCount], value);
}
} // namespace

ColorGeneratorNode::ColorGeneratorNode() : GeneratorNodeBase(GetTypeRecord<ColorGeneratorNode>())
{
    m_title = "Color generator";
    // Adds bit 3 to the base's default channels. The gradient, noise and ocean generators leave
    // the default as it is.
    m_blendChannels |= 8;
    FW_NODE_PROPERTY(m_color).editor(&EditColorPickerRGBA);
    addBindings({"Color"}, BINDING_VECTOR);
    // A local string is enough here, as only the uniform's value changes later and the function is
    // not rebuilt.
    std::string text;
    buildFunction(text, nullptr, "    result = Color;\r\n");
}

void ColorGeneratorNode::update(APIBase&) { UpdateVectorGenerator(*this, m_color); }

ConstantGeneratorNode::ConstantGeneratorNode() : GeneratorNodeBase(GetTypeRecord<ConstantGeneratorNode>())
{
    m_title = "Constant generator";
    m_blendChannels |= 8;
    FW_NODE_PROPERTY(m_constant);
    addBindings({"Constant"}, BINDING_VECTOR);
    std::string text;
    buildFunction(text, nullptr, "    result = Constant;\r\n");
}

void ConstantGeneratorNode::update(APIBase&) { UpdateVectorGenerator(*this, m_constant); }

// --- Colour ramp -----------------------------------------------------------------------------

ColorRampGeneratorNode::ColorRampGeneratorNode() : GeneratorNodeBase(GetTypeRecord<ColorRampGeneratorNode>())
{
    m_title = "Color ramp";
    m_blendChannels |= 8;
    FW_NODE_PROPERTY(m_colorCount)
        .help("The number of colors making up the ramp.")
        .editor(&EditColorRampCount, this);
    // No bindings are added and no function is built here: both depend on the colour count, which
    // may still change, so the first update makes them.
    DeclareRampColors(*this, m_colors, m_colorCount);
}

void ColorRampGeneratorNode::setColorCount(UInt32 count) { SetRampColorCount(*this, m_colorCount, count); }

void ColorRampGeneratorNode::update(APIBase&)
{
    writeBaseBindings();
    // The count names uniforms and sizes the list: a file's count beyond the ramp is clamped.
    const UInt32 count = CheckCount(m_colorCount, 0, kMaxRampColors, "Runtime::ColorRampGeneratorNode::m_colorCount");
    // Changing a colour only changes uniforms; a new count changes the text as well. The test for
    // an empty shader covers the first run and a build that left none.
    if (count != m_builtColorCount || m_generatorShader.isEmpty())
    {
        // Only the difference is added or removed. Going from 3 to 5 adds two entries; going from
        // 5 to 2 removes the last entry three times, so the base bindings in front keep their
        // indices.
        if (count > m_builtColorCount)
            m_generatorBindings.grow(count - m_builtColorCount);
        for (UInt32 i = count; i < m_builtColorCount; ++i)
            m_generatorBindings.remove(m_generatorBindings.m_count - 1);
        // Reached with a wrong count when the list could not grow. m_builtColorCount is not
        // updated, so the next update tries again.
        if (m_generatorBindings.m_count != m_baseBindingCount + count)
            return;
        for (UInt32 j = 0; j < count; ++j)
        {
            Binding& entry = m_generatorBindings.m_data[m_baseBindingCount + j];
            entry.m_type = BINDING_VECTOR;
            // The names must match those that AppendRampBody writes into the text.
            std::snprintf(entry.m_name, sizeof(entry.m_name), "Color%u", j);
        }
        std::string body;
        AppendRampBody(body, count);
        buildFunction(m_generatedSource, nullptr, body.c_str());
        m_builtColorCount = count;
    }
    for (UInt32 j = 0; m_baseBindingCount + j < m_generatorBindings.m_count; ++j)
        WriteVector(m_generatorBindings.m_data[m_baseBindingCount + j], m_colors[j < kMaxRampColors ? j : 0]);
}

// --- Code ------------------------------------------------------------------------------------

CodeGeneratorNode::CodeGeneratorNode()
    : GeneratorNodeBase(GetTypeRecord<CodeGeneratorNode>()), m_code(kCodeGeneratorDefaultSource)
{
    m_title = "Code generator";
    m_usageNotes =
        "The shader for a code generator node must have the following kernel signature:\r\n\r\n"
        "vec4 main(vec3 uvw);\r\n\r\n"
        "Where `uvw' are the normalized coordinates varying from 0 to 1 over the generated domain (either 1D, i.e., "
        "color gradient, 2D, i.e., image, or 3D, i.e., volume).\r\n\r\n"
        "These coordinates are typically used as input to some noise function, which is then returned as the generated "
        "color value.\r\n\r\n"
        "Alternatively, it is possible to select `RGB' as the input mode; the input 3-wide vector will then be the color "
        "generated by the stack of generators so far, so it can be tweaked.";
    m_blendChannels |= 8;
    FW_NODE_PROPERTY(m_shader).help("The shader to be used for this node.");
    m_code.registerProperties(*this);
}

void CodeGeneratorNode::update(APIBase& runtime)
{
    // The order in this method matters. The source is brought up to date first, the user's
    // bindings are applied before the renaming because their names are exempt from it, and the
    // base values are written last, into the list as it then stands.
    m_code.updateShader(runtime, m_shader);

    const std::string* text = nullptr;
    // Without an asset the node's own source counts. With one, only text that has been read
    // counts; until then `text` stays null and the node has no function.
    if (m_code.m_asset == nullptr)
        text = &m_code.m_source;
    else if (m_code.m_sourceState & Internal::CodeNodeCommon::SOURCE_STATE_READ)
        text = &m_code.m_readSource;
    if (text == nullptr || text->empty())
        m_userShader.destroy();
    else if (const ErrorCode code = m_userShader.create(text->c_str(), "main"); code != ERROR_CODE_NONE)
    {
        // After a failure the shader is emptied, which also removes the generated function below,
        // so no function of an earlier text stays in use.
        FW_WARN("Failed to create shader object (0x%x: %s)", static_cast<UInt32>(code), GetErrorString(code));
        m_userShader.destroy();
    }

    m_code.m_bindings.apply(m_generatorBindings, m_baseBindingCount);

    // The user shader's identifier decides whether to rebuild, so values can change every frame
    // without touching the function.
    if (m_userShader.m_identifier != m_builtShaderHash)
    {
        if (m_userShader.isEmpty())
            m_generatorShader.destroy();
        else
        {
            // The id makes the guard, the function and its helpers distinct per node; a node
            // without an owner uses 0. For id 7 the guard is _CODEGEN_7 and the body calls
            // _codegen_7(uvw); the two differ in case, so the guard macro does not replace the
            // function's name.
            const UInt32 id = m_ownerNode != nullptr ? m_ownerNode->m_id : 0;
            std::string prelude;
            AppendFormat(prelude, "#ifndef _CODEGEN_%u\r\n#define _CODEGEN_%u\r\n\r\n", id, id);
            prelude += RenameUserFunction(m_userShader, id, m_generatorBindings);
            prelude += "\r\n#endif\r\n\r\n";
            std::string body;
            AppendFormat(body, "    result = _codegen_%u(uvw);\r\n", id);
            buildFunction(m_generatedSource, prelude.c_str(), body.c_str());
        }
        // Recorded even if the build failed, so a text that does not build is not tried and logged
        // again every frame, but only once it changes.
        m_builtShaderHash = m_userShader.m_identifier;
    }

    writeBaseBindings();
}

// --- Gradient --------------------------------------------------------------------------------

GradientGeneratorNode::GradientGeneratorNode() : GeneratorNodeBase(GetTypeRecord<GradientGeneratorNode>())
{
    m_title = "Gradient generator";
    constexpr const char* kGroup = "Gradient properties";
    FW_NODE_PROPERTY(m_gradientMode).group(kGroup).combo(Enumerations::GradientGeneratorNodeGradientMode);
    FW_NODE_PROPERTY(m_transpose).group(kGroup);
    FW_NODE_PROPERTY(m_invert).group(kGroup);
    FW_NODE_PROPERTY(m_center).group(kGroup);
    FW_NODE_PROPERTY(m_innerRange, 0.0f, 1.0f).group(kGroup);
    FW_NODE_PROPERTY(m_outerRange, 0.0f, 1.0f).group(kGroup);
    FW_NODE_PROPERTY(m_falloffPower).group(kGroup);
    // All settings, mode and flags included, travel in this one vector, so the function is built
    // once and no property change rebuilds it.
    addBindings({"Params"}, BINDING_VECTOR);
    std::string text;
    buildFunction(text, nullptr, kGradientBody);
}

void GradientGeneratorNode::update(APIBase&)
{
    writeBaseBindings();
    if (m_generatorBindings.m_count <= m_baseBindingCount)
        return;
    Binding& params = m_generatorBindings.m_data[m_baseBindingCount];
    // A centered, transposed radial gradient packs to 0x80000000 | 0x20000000 | 1 = 0xA0000001.
    // The positions must match the shifts and the mask in kGradientBody, and the mode must stay
    // below bit 29.
    const UInt32 bits = (UInt32(m_center) << 31) | (UInt32(m_invert) << 30) | (UInt32(m_transpose) << 29) |
                        static_cast<UInt32>(m_gradientMode);
    WriteBits(params, 0, bits);
    params.m_value.m_vector[1] = ClampUnit(m_innerRange);
    params.m_value.m_vector[2] = ClampUnit(m_outerRange);
    // A negative power would make the curve grow without bound towards 0; it is taken as 0, as is
    // NaN.
    params.m_value.m_vector[3] = std::fmax(m_falloffPower, 0.0f);
}

// --- Image -----------------------------------------------------------------------------------

ImageBasedGeneratorNode::ImageBasedGeneratorNode() : GeneratorNodeBase(GetTypeRecord<ImageBasedGeneratorNode>())
{
    m_title = "Image generator";
    m_blendChannels |= 8;
    constexpr const char* kImageGroup = "Image generator";
    constexpr const char* kTransformGroup = "Transform properties";
    FW_NODE_PROPERTY(m_texture).help("The texture to be used as image.");
    FW_NODE_PROPERTY(m_imageMode).group(kImageGroup).combo(Enumerations::ImageBasedGeneratorNodeImageMode);
    FW_NODE_PROPERTY(m_wrapModeX).group(kImageGroup).combo(Enumerations::ImageBasedGeneratorNodeWrapMode);
    FW_NODE_PROPERTY(m_wrapModeY).group(kImageGroup).combo(Enumerations::ImageBasedGeneratorNodeWrapMode);
    FW_NODE_PROPERTY(m_spriteSheetIndex).group(kImageGroup);
    FW_NODE_PROPERTY(m_spriteSheetDims).group(kImageGroup);
    FW_NODE_PROPERTY(m_translate).group(kTransformGroup).help("The amount of translation for this generator node.");
    FW_NODE_PROPERTY(m_rotate).group(kTransformGroup).help("The amount of rotation (in degrees) to be applied.");
    FW_NODE_PROPERTY(m_scale).group(kTransformGroup).help("The amount of scaling for this generator node.");
    // update writes these by position: 0 is the image, 1 the sprite sheet and 2 to 4 the
    // transform.
    addBindings({"Image", "SpriteSheet", "Transform1", "Transform2", "Transform3"}, BINDING_VECTOR);
    std::string text;
    buildFunction(text, nullptr, kImageBody);
}

// Touches only the first component of the image entry, so it can run on its own without disturbing
// the wrap and projection modes beside it. Without a linked texture it writes NO_CACHE_INDEX, so
// an index from before does not linger.
void ImageBasedGeneratorNode::writeImageSlot(const APIBase& runtime)
{
    if (m_generatorBindings.m_count <= m_baseBindingCount)
        return;
    const Texture* texture = GetLinkedTexture(runtime, m_texture).get();
    WriteBits(m_generatorBindings.m_data[m_baseBindingCount], 0,
              texture != nullptr ? texture->m_cacheIndex : Texture::NO_CACHE_INDEX);
}

void ImageBasedGeneratorNode::update(APIBase& runtime)
{
    writeBaseBindings();
    if (m_generatorBindings.m_count <= m_baseBindingCount)
        return;

    // The frame position within the sheet, from the fractional part of the index. Sizes from a
    // project are taken with saturation, and the frame count in double so it cannot wrap.
    float fraction = std::fmod(m_spriteSheetIndex, 1.0f);
    // fmod keeps the sign, so an index of -0.25 becomes 0.75 and counts back from the end of the
    // sheet.
    if (fraction < 0.0f)
        fraction += 1.0f;
    // At least one column and row, also for NaN, since the shader divides by the sheet size and
    // takes a remainder by its columns. Fractions are cut: 4.7 gives 4.
    const UInt32 columns = TruncateToUInt32(std::fmax(1.0f, m_spriteSheetDims.x));
    const UInt32 rows = TruncateToUInt32(std::fmax(1.0f, m_spriteSheetDims.y));
    const double frameCount = double(columns) * double(rows);
    // On a sheet of 4 by 2, a fraction of 0.3 gives frame 2.4, which the shader draws as frame 2
    // blended by 0.4 into frame 3. 0.95 would give 7.6 and is capped at 7, so rounding up cannot
    // lead past the last frame.
    const float frame = std::fmin(float(double(columns) * fraction * double(rows)), float(frameCount - 1.0));

    // The inverse placement: coordinates move against the node's transform.
    glm::vec3 scale;
    for (int i = 0; i < 3; ++i)
    {
        const float s = m_scale[i];
        // A scale of 2 becomes 0.5 and -4 becomes -0.25. A scale of 0 is held at 1e-6, which gives
        // a large but finite factor instead of a division by zero; the sign is put back so
        // mirroring survives.
        scale[i] = 1.0f / (std::fmax(std::fabs(s), 1e-6f) * (s < 0.0f ? -1.0f : 1.0f));
    }
    glm::mat4 matrix;
    RecomposeMatrixFromComponents(-m_translate, -m_rotate, scale, matrix);

    Binding* entries = m_generatorBindings.m_data + m_baseBindingCount;
    // Counts the node's own entries, so every index below is checked against what was really
    // allotted; the early return guarantees at least one.
    const UInt32 available = m_generatorBindings.m_count - m_baseBindingCount;
    writeImageSlot(runtime);
    // Components 1 to 3 match Image.y, Image.z and Image.w in kImageBody; writeImageSlot has
    // filled component 0.
    WriteBits(entries[0], 1, static_cast<UInt32>(m_wrapModeX));
    WriteBits(entries[0], 2, static_cast<UInt32>(m_wrapModeY));
    WriteBits(entries[0], 3, static_cast<UInt32>(m_imageMode));
    if (available > 1)
    {
        entries[1].m_value.m_vector[0] = frame;
        // The sheet size is stored as bits and read back with floatBitsToUint, while the frame
        // beside it is an ordinary float because its fraction drives the blend.
        WriteBits(entries[1], 1, columns);
        WriteBits(entries[1], 2, rows);
    }
    // Each vector holds one column of the 3x3 part, with one component of the translation in w.
    // For a translation of (5, 6, 7) the w values are 5, 6 and 7, and kImageBody gathers them into
    // the fourth column again.
    for (UInt32 column = 0; column < 3 && column + 2 < available; ++column)
        WriteVector(entries[column + 2], glm::vec4(glm::vec3(matrix[column]), matrix[3][column]));
}

// --- Noise -----------------------------------------------------------------------------------

NoiseGeneratorNode::NoiseGeneratorNode() : GeneratorNodeBase(GetTypeRecord<NoiseGeneratorNode>())
{
    m_title = "Noise generator";
    constexpr const char* kGroup = "Noise properties";
    FW_NODE_PROPERTY(m_noiseType).group(kGroup).combo(Enumerations::NoiseGeneratorNodeNoiseType);
    FW_NODE_PROPERTY(m_noiseFrequency).group(kGroup);
    FW_NODE_PROPERTY(m_noiseGain).group(kGroup);
    FW_NODE_PROPERTY(m_noiseLacunarity).group(kGroup);
    FW_NODE_PROPERTY(m_noiseSpeed).group(kGroup);
    FW_NODE_PROPERTY(m_numOctaves).group(kGroup).editor(&EditOctaveCount);
    // Only the binding is made here; the function depends on the octave count and is built by the
    // first update, which finds the shader empty.
    addBindings({"NoiseParams"}, BINDING_VECTOR);
}

void NoiseGeneratorNode::update(APIBase& runtime)
{
    writeBaseBindings();
    // The octaves are written out one by one: a file's count is bounded before it sizes the text.
    const UInt32 octaves = CheckCount(m_numOctaves, 0, kMaxOctaveCount, "Runtime::NoiseGeneratorNode::m_numOctaves");
    const UInt32 noiseType = static_cast<UInt32>(m_noiseType);
    // Frequency, gain, lacunarity and speed are uniforms and do not lead to a rebuild; the octave
    // count does, since the text repeats one block per octave.
    if (noiseType != m_builtNoiseType || octaves != m_builtOctaveCount || m_generatorShader.isEmpty())
    {
        std::string body;
        AppendNoiseBody(body, octaves);
        buildFunction(m_generatedSource, nullptr, body.c_str());
        m_builtNoiseType = noiseType;
        m_builtOctaveCount = octaves;
    }
    if (m_generatorBindings.m_count <= m_baseBindingCount)
        return;
    // Time comes from the runtime's current frame, so the same frame gives the same noise. At
    // frame 48 with speed 1 the fourth noise coordinate is 48 * 0.5 / 24 = 1.
    const float t = static_cast<float>(runtime.m_currentFrame);
    // The order is that of NoiseParams.x to w in the function's text: frequency, time, gain,
    // lacunarity.
    WriteVector(m_generatorBindings.m_data[m_baseBindingCount],
                glm::vec4(m_noiseFrequency, t * (m_noiseSpeed * 0.5f) / 24.0f, m_noiseGain, m_noiseLacunarity));
}

// --- Ocean -----------------------------------------------------------------------------------

OceanGeneratorNode::OceanGeneratorNode() : GeneratorNodeBase(GetTypeRecord<OceanGeneratorNode>())
{
    m_title = "Ocean generator";
    constexpr const char* kGroup = "Ocean properties";
    FW_NODE_PROPERTY(m_seaFrequency).group(kGroup);
    FW_NODE_PROPERTY(m_seaChoppiness).group(kGroup);
    FW_NODE_PROPERTY(m_seaOffset).group(kGroup);
    FW_NODE_PROPERTY(m_seaScale).group(kGroup);
    FW_NODE_PROPERTY(m_seaSpeed).group(kGroup);
    FW_NODE_PROPERTY(m_seaOctaves).group(kGroup).editor(&EditOctaveCount);
    addBindings({"OceanParams"}, BINDING_VECTOR);
}

void OceanGeneratorNode::update(APIBase& runtime)
{
    writeBaseBindings();
    // The count bounds a loop that every texel runs: a file's count is bounded first.
    const UInt32 octaves = CheckCount(m_seaOctaves, 0, kMaxOctaveCount, "Runtime::OceanGeneratorNode::m_seaOctaves");
    if (octaves != m_builtOctaveCount || m_generatorShader.isEmpty())
    {
        // With no octaves the loop would add nothing anyway; the constant body gives the same 0
        // and needs no helpers.
        if (octaves == 0)
            buildFunction(m_generatedSource, nullptr, kZeroBody);
        else
        {
            std::string body = kOceanSetUp;
            // The count is written into the text as a literal, which is why a change of it needs a
            // new function.
            AppendFormat(body, "    for(uint i = 0; i < %u; ++i)\r\n", octaves);
            body += kOceanLoopBody;
            // The helpers go in as the prelude, before main. They carry their own include guard,
            // so two ocean generators merged into one program define them once.
            buildFunction(m_generatedSource, kOceanHelpers, body.c_str());
        }
        m_builtOctaveCount = octaves;
    }
    if (m_generatorBindings.m_count <= m_baseBindingCount)
        return;
    // At frame 48 with speed 1 and offset 0.5, the time passed on is 48 / 24 + 0.5 = 2.5. The
    // offset is added after the speed is applied, so it shifts the waves by the same amount at any
    // speed.
    const float t = static_cast<float>(runtime.m_currentFrame);
    // With frequency and scale both 1, the factors 0.1 and 10 cancel for the first octave, since
    // the shader multiplies the coordinates by both.
    WriteVector(m_generatorBindings.m_data[m_baseBindingCount],
                glm::vec4(m_seaFrequency * 0.1f, m_seaChoppiness, t * m_seaSpeed / 24.0f + m_seaOffset, m_seaScale * 10.0f));
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::CodeGeneratorNode);
FW_REGISTER_NODE_FACTORY(Runtime::ColorGeneratorNode);
FW_REGISTER_NODE_FACTORY(Runtime::NoiseGeneratorNode);
FW_REGISTER_NODE_FACTORY(Runtime::OceanGeneratorNode);
FW_REGISTER_NODE_FACTORY(Runtime::ConstantGeneratorNode);
FW_REGISTER_NODE_FACTORY(Runtime::GradientGeneratorNode);
FW_REGISTER_NODE_FACTORY(Runtime::ColorRampGeneratorNode);
FW_REGISTER_NODE_FACTORY(Runtime::ImageBasedGeneratorNode);
} // namespace Framework
