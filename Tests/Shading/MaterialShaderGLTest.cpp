// Generated material shaders inside a program that calls them the way the default pass does:
// every layer compiles against the shared library, and a few texels are shaded and read back.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/GraphicsStateCache.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Scene/MaterialDataStore.h"
#include "Framework/Shading/MaterialComponents.h"

#include "Support/LogCapture.h"
#include "../Rendering/ProgramTestSupport.h"
#include "ShadingTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using namespace Framework::Shading;
using ZorvaTest::AddLayer;

namespace
{
// The material hook as the default pass declares it: the library first, then the slot.
struct MaterialHookProgram : ProgramDeclaration<MaterialHookProgram>
{
    // The strings are the names by which the GLSL side knows the parameters, so a renamed uniform
    // or buffer must be renamed here too. ResultBuffer is marked as written because the fragment
    // shader stores its output there.
    static constexpr const char* kProgramName = "ZorvaTestMaterialHook";
    ShaderParameterIndex MaterialShader{this, "MaterialShader"};
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer"};
    ShaderParameterIndex SurfaceBuffer{this, "SurfaceBuffer"};
    ShaderParameterIndex ResultBuffer{this, "ResultBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex MaterialId{this, "MaterialId"};
};
// One static object serves all tests of the suite, so it outlives each test's Initialize and
// Terminate, and it keeps whichever shader and buffers the last shade() set.
MaterialHookProgram s_hookProgram;
FW_DECLARE_KERNEL(ShadeMaterial, 1, 1, 1)

constexpr const char kVertexSource[] = "_kernel void ShadeMaterial()\n"
                                       "{\n"
                                       "    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
                                       "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                                       "}\n";

// Pixel i handles point i: gl_FragCoord.x is i + 0.5 and is cut down to i. It reads vec4s 4i to 4i
// + 3 and writes 3i to 3i + 2, so pixel 2 reads 8 to 11 and writes 6 to 8; shade() must pack and
// unpack in the same layout. Pixels beyond either buffer are discarded. The material starts from
// its stored values, so whatever the layers leave alone shows up unchanged in the results.
constexpr const char kFragmentSource[] = R"(
#define FW_USE_VIEW
#define FW_USE_TEXTURE_CACHE
#define FW_USE_MATERIAL_BUFFER
#define FW_USE_BUFFER_CACHE
#include "BuiltIns.glsl"
#include "Library/Surface.glsl"

// Per pixel: normal, texture coordinates, object position, world position.
layout(std430) readonly buffer SurfaceBuffer { vec4 surfaces[]; };
// Per pixel: (albedo, metallicity), (emissivity, roughness), (ao, 0, 0, 1).
layout(std430) writeonly buffer ResultBuffer { vec4 results[]; };
uniform uint MaterialId;
uniform shader MaterialShader;
out vec4 outputColor;

_kernel void ShadeMaterial()
{
    uint i = uint(gl_FragCoord.x);
    if (4u * i + 3u >= uint(surfaces.length()) || 3u * i + 2u >= uint(results.length()))
        discard;
    Surface surface;
    surface.m_normal = surfaces[4u * i].xyz;
    surface.m_texcoords = surfaces[4u * i + 1u].xy;
    surface.m_objectPosition = surfaces[4u * i + 2u].xyz;
    surface.m_worldPosition = surfaces[4u * i + 3u].xyz;
    surface.m_shadingLayer = vec3(0.0f);
    Material material = GetMaterialNoShade(MaterialId, surface.m_texcoords);
    MaterialShader(surface, material);
    results[3u * i] = vec4(material.m_albedo, material.m_metallicity);
    results[3u * i + 1u] = vec4(material.m_emissivity, material.m_roughness);
    results[3u * i + 2u] = vec4(material.m_ao, 0.0f, 0.0f, 1.0f);
    outputColor = vec4(material.m_albedo, 1.0f);
}
)";

// A test usually gives just the position. The texture coordinates default to two different values,
// which the texture coordinate case below relies on to tell x from y.
struct SurfacePoint
{
    glm::vec3 m_position; // object and world position alike
    glm::vec3 m_normal{0.0f, 1.0f, 0.0f};
    glm::vec2 m_texcoords{0.25f, 0.75f};
};

// The order of the fields matters: shade() fills this struct by position from the three result
// vectors.
struct Shaded
{
    glm::vec3 m_albedo;
    float m_metallicity;
    glm::vec3 m_emissivity;
    float m_roughness;
    float m_ao;
};

// glCreateProgram behind the compiled-program cache: every variant compiled or loaded makes one.
UInt32 s_programsCreated = 0;
// The entry point that GLEW had loaded, saved by SetUp and put back by TearDown.
PFNGLCREATEPROGRAMPROC s_realCreateProgram = nullptr;
// GLEW turns glCreateProgram into a call through a function pointer, so swapping that pointer
// counts the calls without touching the calling code. The count runs on from test to test; compare
// two readings rather than expecting a fixed number.
GLuint GLAPIENTRY CountingCreateProgram()
{
    ++s_programsCreated;
    return s_realCreateProgram();
}

class MaterialShaderGL : public ZorvaTest::ShadingFixture
{
protected:
    // Once is enough, since the hook program is static and its sources are the same for each test.
    static void SetUpTestSuite()
    {
        ZorvaTest::LoadStageSource(s_hookProgram.m_vertexSource, kVertexSource);
        ZorvaTest::LoadStageSource(s_hookProgram.m_fragmentSource, kFragmentSource);
    }

    void SetUp() override
    {
        ZorvaTest::ShadingFixture::SetUp();
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Initialize(16, 16, 1 << 16), 0);
        RenderInterface::BeginFrame();
        // One pixel for each point, in a single row.
        ASSERT_EQ(m_target.create(kMaxPoints, 1, TEXEL_FORMAT_RGBA8), 0);
        // Four vec4 go in for each point and three come out, so with eight points these hold 32
        // and 24 elements.
        ASSERT_EQ(m_surfaces.create(4 * kMaxPoints, CPU_ACCESS_MODE_WRITE), 0);
        ASSERT_EQ(m_results.create(3 * kMaxPoints, CPU_ACCESS_MODE_READ), 0);
        m_triangle = std::make_unique<ZorvaTest::IndexedTriangleArray>();
        // Done after Initialize, when the pointer can be expected to hold the driver's function.
        // TearDown must restore it: if the counter itself were saved here as the real function, it
        // would call itself without end.
        s_realCreateProgram = __glewCreateProgram;
        __glewCreateProgram = CountingCreateProgram;
    }

    void TearDown() override
    {
        __glewCreateProgram = s_realCreateProgram;
        m_triangle.reset();
        s_hookProgram.reflect();
        // The global pointers to the program and pipeline state are dropped before the cached
        // pipeline states are cleared, so nothing is left pointing at a destroyed state.
        RenderInterface::s_program = nullptr;
        RenderInterface::s_graphicsPipelineState = nullptr;
        Rendering::Internal::ResetInstalledState();
        EXPECT_EQ(GraphicsPipelineState::ClearCachedPipelineStateObjects(), 0);
        ZorvaTest::ShadingFixture::TearDown(); // the layers' GPU buffers go while the context is current
        EXPECT_EQ(Terminate(), 0);
    }

    // Shades the points with the material's shader (or none), as the default pass binds it.
    std::vector<Shaded> shade(const ObjectRef<Material>& material, const std::vector<SurfacePoint>& points)
    {
        // The buffers and the target are sized for kMaxPoints; callers with more points must split
        // them into batches, as the Voronoi test does.
        EXPECT_LE(points.size(), size_t(kMaxPoints));
        auto* surfaces = static_cast<glm::vec4*>(m_surfaces.m_mappedData);
        for (size_t i = 0; i < points.size(); ++i)
        {
            // The order must match the fragment shader: normal, texture coordinates, object
            // position, world position. Both positions are the same, so local and world
            // coordinates agree unless a layer places itself elsewhere.
            surfaces[4 * i] = glm::vec4(points[i].m_normal, 0.0f);
            surfaces[4 * i + 1] = glm::vec4(points[i].m_texcoords, 0.0f, 0.0f);
            surfaces[4 * i + 2] = glm::vec4(points[i].m_position, 1.0f);
            surfaces[4 * i + 3] = glm::vec4(points[i].m_position, 1.0f);
        }
        const UInt32 id = material->m_id;
        EXPECT_TRUE(Scene::HasMaterialShader(id));
        Scene::InstallMaterialShaderCaches(id);
        // At least one element is allocated, so there is a range to bind even for a material
        // without constants; the copy below is then skipped.
        const UInt32 constantCount = std::max(Scene::GetMaterialShaderConstantCount(id), 1u);
        const BufferRange constants = RenderInterface::AllocateConstantBuffer<Stride16>(constantCount);
        EXPECT_NE(constants.getMappedData(), nullptr);
        if (Scene::GetMaterialShaderConstantCount(id) != 0)
            std::memcpy(constants.getMappedData(), Scene::GetMaterialShaderConstants(id),
                        sizeof(glm::vec4) * Scene::GetMaterialShaderConstantCount(id));
        // Set anew on each call, as the one hook program is shared by all materials of a test.
        s_hookProgram.setShader(s_hookProgram.MaterialShader, Scene::GetMaterialShader(id));
        s_hookProgram.setResource(
            s_hookProgram.ConstantBuffer,
            ShaderResourceAccess{constants.m_texture, nullptr, 0, constants.m_start, constants.m_count});
        s_hookProgram.setResource(s_hookProgram.SurfaceBuffer, ShaderResourceAccess{&m_surfaces, nullptr, 0, 0, 0});
        s_hookProgram.setResource(s_hookProgram.ResultBuffer, ShaderResourceAccess{&m_results, nullptr, 0, 0, 0});
        s_hookProgram.setValue(s_hookProgram.MaterialId, &id, sizeof(id));

        GraphicsPipelineStateDesc desc(GetKernelShadeMaterial());
        desc.m_colorTargets[0] = RenderTarget(&m_target);
        desc.m_cullMode = CULL_MODE_NONE;
        // The viewport is as wide as there are points, so 3 points shade pixels 0 to 2 and leave
        // the rest of the target alone.
        desc.m_viewport.m_width = static_cast<float>(points.size());
        desc.m_viewport.m_height = 1;
        // Three vertices and one instance. Vertex ids 0, 1 and 2 give the clip positions (-1, -1),
        // (3, -1) and (-1, 3), a single triangle that covers the whole viewport, so no pixel is
        // shaded twice along a diagonal.
        const BufferRange commands = RenderInterface::AllocateDrawCommands(1);
        *static_cast<DrawCommand*>(commands.getMappedData()) = {3, 1, 0, 0, 0};
        RenderInterface::s_program = &s_hookProgram;
        RenderInterface::s_graphicsPipelineState = GraphicsPipelineState::GetCached(desc);
        EXPECT_EQ(RenderInterface::Submit(commands), 0);

        // Writes to a storage buffer from a shader are not coherent with later reads through the
        // API: finishing the draw is not enough by itself, and the barrier is what makes the
        // results visible to the read below.
        glFinish();
        Program::FlushMemoryBarrier();
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        // Three vectors for each point, with the scalars packed in w: point 1 has its albedo and
        // metallicity in word 3, its emissivity and roughness in word 4 and its ambient occlusion
        // in the x of word 5.
        std::vector<glm::vec4> words(3 * points.size());
        glGetNamedBufferSubData(m_results.m_buffer, 0, GLsizeiptr(words.size() * sizeof(glm::vec4)), words.data());
        std::vector<Shaded> shaded(points.size());
        for (size_t i = 0; i < points.size(); ++i)
            shaded[i] = {glm::vec3(words[3 * i]), words[3 * i].w, glm::vec3(words[3 * i + 1]), words[3 * i + 1].w,
                         words[3 * i + 2].x};
        return shaded;
    }

    // Call it after shade(): the hook program then still has that material's shader set, so the
    // answer is about that last material and not about those shaded before it.
    bool linked() { return s_hookProgram.getCompiledGraphicsProgram(GetKernelShadeMaterial()).m_program != 0; }

    // Sizes the target and both buffers. The Voronoi test cuts its 40 points into batches of this
    // size, so a new value should divide 40.
    static constexpr UInt32 kMaxPoints = 8;
    Texture2D m_target;
    StorageBuffer<glm::vec4> m_surfaces;
    StorageBuffer<glm::vec4> m_results;
    std::unique_ptr<ZorvaTest::IndexedTriangleArray> m_triangle;
};

// The code node's default snippet.
constexpr const char kDefaultCode[] = "void main(Surface surface, inout Material material)\r\n{\r\n"
                                      "\tvec3 p = surface.m_objectPosition;\r\n\tfloat t = (p.x + p.y + p.z);\r\n"
                                      "\tt = mod(1.5 * t + 0.25, 1.0);\r\n\tt = step(0.5, t);\r\n"
                                      "\tmaterial.m_albedo *= t;\r\n}\r\n";

using LayerFactory = std::function<void(ShadingSystem&, const ObjectRef<Material>&)>;
// The name labels failures; the function adds the layer with whatever it needs, and is called
// twice for each case, on two different materials.
struct LayerCase
{
    const char* name;
    LayerFactory add;
};

// For layers that can be compiled just as they are created, with no generator, curve or source to
// set.
template <typename T>
LayerFactory Plain()
{
    return [](ShadingSystem& system, const ObjectRef<Material>& material) { AddLayer<T>(system, material); };
}
} // namespace

TEST_F(MaterialShaderGL, EveryLayerCompilesWithTheLibraryAloneAndAllTogether)
{
    // The generator and the curve are captured by reference in the cases below, so they must be
    // declared before them and live as long.
    ZorvaTest::TestGenerator ramp("Gain", 0.25f);
    ObjectRef<Curve> curve = m_scene->createObject<Curve>();
    const LayerCase cases[] = {
        {"Color", Plain<ColorMaterialComponent>()},
        {"Constant", Plain<ConstantMaterialComponent>()},
        {"FractalNoise",
         [&](ShadingSystem& s, const ObjectRef<Material>& m) {
             AddLayer<FractalNoiseMaterialComponent>(s, m)->m_generators.pushBack(ramp.slot());
         }},
        {"Gradient",
         [&](ShadingSystem& s, const ObjectRef<Material>& m) {
             AddLayer<GradientMaterialComponent>(s, m)->m_generators.pushBack(ramp.slot());
         }},
        {"Code",
         [](ShadingSystem& s, const ObjectRef<Material>& m) {
             AddLayer<CodeMaterialComponent>(s, m)->m_shaderSource = kDefaultCode;
         }},
        {"DomainWarping", Plain<DomainWarpingMaterialComponent>()},
        {"Image",
         [&](ShadingSystem& s, const ObjectRef<Material>& m) {
             AddLayer<ImageMaterialComponent>(s, m)->m_generators.pushBack(ramp.slot());
         }},
        {"SliceCombiner", Plain<SliceCombinerMaterialComponent>()},
        {"SplineShader",
         [&](ShadingSystem& s, const ObjectRef<Material>& m) {
             SplineShaderMaterialComponent* layer = AddLayer<SplineShaderMaterialComponent>(s, m);
             layer->m_curve = curve;
             layer->m_generators.pushBack(ramp.slot());
         }},
        {"StochasticTiling", Plain<StochasticTilingMaterialComponent>()},
        {"TriplanarMapping", Plain<TriplanarMappingMaterialComponent>()},
        {"VoronoiCells",
         [&](ShadingSystem& s, const ObjectRef<Material>& m) {
             AddLayer<VoronoiCellsMaterialComponent>(s, m)->m_generators.pushBack(ramp.slot());
         }},
    };
    const std::vector<SurfacePoint> points = {{{0.3f, -0.2f, 0.7f}}, {{4.5f, 1.25f, -2.0f}}};
    // Gains one layer in each round of the loop but is shaded just once at the end, when it holds
    // all twelve.
    const ObjectRef<Material> everything = createMaterial();
    for (const LayerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh capture in each round ties a failure to the layer named by the trace.
        ZorvaTest::LogCapture log;
        const ObjectRef<Material> material = createMaterial();
        c.add(*m_system, material);
        c.add(*m_system, everything);
        ASSERT_EQ(update(), 0);
        ASSERT_TRUE(Scene::HasMaterialShader(material->m_id));
        // The values themselves do not matter here; a NaN or an infinity would show a helper fed
        // with input it cannot handle.
        for (const Shaded& shaded : shade(material, points))
            for (float value : {shaded.m_albedo.x, shaded.m_albedo.y, shaded.m_albedo.z, shaded.m_metallicity,
                                shaded.m_roughness, shaded.m_ao})
                EXPECT_TRUE(std::isfinite(value));
        EXPECT_TRUE(linked());
        // The last message is added to explain a failure. The check for an empty list comes first
        // because back() on an empty vector is undefined.
        EXPECT_EQ(log.failureCount(), 0u) << (log.messages().empty() ? "" : log.messages().back());
    }
    // Twelve layers in one material: helpers and guards merge without clashes.
    ZorvaTest::LogCapture log;
    ASSERT_EQ(update(), 0);
    shade(everything, points);
    EXPECT_TRUE(linked());
    EXPECT_EQ(log.failureCount(), 0u) << (log.messages().empty() ? "" : log.messages().back());
}

TEST_F(MaterialShaderGL, GradientModesAtOneTexel)
{
    const ObjectRef<Material> material = createMaterial();
    GradientMaterialComponent* gradient = AddLayer<GradientMaterialComponent>(*m_system, material);
    gradient->m_gradientMode = GradientMaterialComponent::GRADIENT_MODE_REPEAT;
    gradient->m_invertGradient = true;
    ASSERT_EQ(update(), 0);
    // Repeat keeps the fraction and inverting takes it from 1: 1.25 gives 0.25 and then 0.75, and
    // -0.25 gives 0.75 and then 0.25. The negative point shows that the fraction is taken from the
    // floor, not by cutting towards zero.
    const std::vector<Shaded> shaded =
        shade(material, {{{1.25f, 0.0f, 0.0f}}, {{0.5f, 0.0f, 0.0f}}, {{-0.25f, 0.0f, 0.0f}}});
    EXPECT_NEAR(shaded[0].m_albedo.x, 0.75f, 1e-5f) << "repeat: 0.25, inverted";
    EXPECT_NEAR(shaded[1].m_albedo.x, 0.5f, 1e-5f);
    EXPECT_NEAR(shaded[2].m_albedo.x, 0.25f, 1e-5f);
    EXPECT_NEAR(shaded[0].m_albedo.y, 1.0f, 1e-5f) << "y = 0 repeats to 0 and inverts to 1";
    EXPECT_NEAR(shaded[0].m_roughness, 0.3f, 1e-6f) << "only the albedo is an output channel";
}

// Two fractal-noise layers of one material sum their own octave counts, and the domain warping
// after them still reads the library's five-octave FBM3: each matches its layer shaded alone.
TEST_F(MaterialShaderGL, FractalNoiseLayersSumTheirOwnOctaveCounts)
{
    // The channels are bits of a mask, while kReplace is a value of the blend mode and has nothing
    // to do with them.
    constexpr UInt32 kAlbedo = 1, kEmissivity = 2, kRoughness = 8, kReplace = 4;
    // Replacing at the default amount leaves the noise itself in the channel, so it can be
    // compared without undoing a blend.
    const auto addNoise = [&](const ObjectRef<Material>& material, UInt32 octaves, UInt32 channels) {
        FractalNoiseMaterialComponent* noise = AddLayer<FractalNoiseMaterialComponent>(*m_system, material);
        noise->m_numOctaves = octaves;
        noise->m_blendMode = kReplace;
        noise->m_outputChannels = channels;
    };
    const auto addWarping = [&](const ObjectRef<Material>& material) {
        DomainWarpingMaterialComponent* warping = AddLayer<DomainWarpingMaterialComponent>(*m_system, material);
        warping->m_blendMode = kReplace;
        warping->m_outputChannels = kRoughness;
    };
    // Each layer writes a channel of its own, so one draw shows all three results and none covers
    // another.
    const ObjectRef<Material> together = createMaterial();
    addNoise(together, 1, kAlbedo);
    addNoise(together, 6, kEmissivity);
    addWarping(together);
    // The six-octave layer writes the emissivity above but the albedo here, so the comparison
    // below crosses from one channel to the other.
    const ObjectRef<Material> one = createMaterial(), six = createMaterial(), five = createMaterial(),
                              warped = createMaterial();
    addNoise(one, 1, kAlbedo);
    addNoise(six, 6, kAlbedo);
    addNoise(five, 5, kAlbedo);
    addWarping(warped);
    ASSERT_EQ(update(), 0);

    const std::vector<SurfacePoint> points = {{{0.3f, 1.7f, -2.2f}}, {{4.1f, 0.2f, 0.9f}}, {{-1.6f, -3.3f, 2.5f}},
                                              {{7.7f, 2.9f, -5.1f}}};
    const std::vector<Shaded> all = shade(together, points);
    const std::vector<Shaded> alone1 = shade(one, points), alone6 = shade(six, points), alone5 = shade(five, points);
    const std::vector<Shaded> warpedAlone = shade(warped, points);
    ASSERT_TRUE(linked());
    float octaveChange = 0.0f, sixToFive = 0.0f;
    for (size_t i = 0; i < points.size(); ++i)
    {
        SCOPED_TRACE(i);
        for (int k = 0; k < 3; ++k)
        {
            // Compared for exact equality: another layer in the same material must not change a
            // layer's arithmetic at all.
            EXPECT_EQ(all[i].m_albedo[k], alone1[i].m_albedo[k]);
            EXPECT_EQ(all[i].m_emissivity[k], alone6[i].m_albedo[k]);
            octaveChange = std::max(octaveChange, std::abs(alone1[i].m_albedo[k] - alone6[i].m_albedo[k]));
            sixToFive = std::max(sixToFive, std::abs(alone6[i].m_albedo[k] - alone5[i].m_albedo[k]));
        }
        EXPECT_EQ(all[i].m_roughness, warpedAlone[i].m_roughness);
        EXPECT_GE(alone1[i].m_albedo.x, 0.0f);
        EXPECT_LE(alone1[i].m_albedo.x, 1.0f) << "normalised whatever the count";
    }
    // These three keep the equalities above from being empty: if the octave count were ignored,
    // the shared and the lone layers would still agree.
    EXPECT_GT(octaveChange, 0.05f) << "one octave is not six";
    EXPECT_GT(sixToFive, 0.0f) << "the sixth octave adds detail";
    EXPECT_LT(sixToFive, octaveChange) << "each octave adds less than the ones before";
}

// The Voronoi layer's search stops early where the cells left cannot hold the point's two nearest
// feature points: the cell value, F1 and F1 + F2 equal those of a search over all 27 cells (a code
// layer with the same hash), at points near the cells' faces, edges and corners and between them,
// eight to a draw so that neighbouring lanes leave the search at different cells.
TEST_F(MaterialShaderGL, VoronoiCellsMatchASearchOfAllTwentySevenCells)
{
    // The brute-force reference. It starts F1 and F2 at 1, so a feature point at a distance of 1
    // or more does not count, and the cell value is 0 when none is nearer. Albedo x holds the
    // nearest cell's value, y and z hold F1 and F2 times 0.75. With F1 = 0.4 and F2 = 0.8 that
    // gives y = 0.3 and z = 0.6, so F1 + F2 is expected as 0.45 and F2 - F1 as 0.4 to the power
    // 0.6, about 0.577.
    constexpr char kFullSearch[] =
        "void main(Surface surface, inout Material material)\r\n{\r\n"
        "    vec4 P = vec4(surface.m_objectPosition, 0.7f);\r\n"
        "    vec3 Pi = floor(P.xyz);\r\n    vec3 Pf = fract(P.xyz);\r\n"
        "    float F1 = 1.0f;\r\n    float F2 = 1.0f;\r\n    vec3 nearest = vec3(0.0f);\r\n"
        "    for(int z = -1; z <= 1; ++z)\r\n    for(int y = -1; y <= 1; ++y)\r\n    for(int x = -1; x <= 1; ++x)\r\n"
        "    {\r\n"
        "        vec3 p = vec3(x, y, z);\r\n        vec3 c = Pi + p;\r\n"
        "        vec3 r = fract(sin(vec3(dot(c, vec3(127.1f, 311.7f, 251.3f)), dot(c, vec3(269.5f, 183.3f, 478.5f)), "
        "dot(c, vec3(307.3f, 284.9f, 154.1f)))) * 43758.5453f);\r\n"
        "        r = 0.5f * sin(P.w + 6.2831f * r) + 0.5f;\r\n"
        "        float d = length(p + r - Pf);\r\n"
        "        if(d < F1) { F2 = F1; F1 = d; nearest = c; } else if(d < F2) { F2 = d; }\r\n"
        "    }\r\n"
        "    float F = F1 < 1.0f ? fract(sin(dot(nearest, vec3(12.9898f, 78.233f, 31.756f))) * 43758.5453123f) : 0.0f;\r\n"
        "    material.m_albedo = vec3(F, F1 * 0.75f, F2 * 0.75f);\r\n}\r\n";
    constexpr UInt32 kAlbedo = 1, kReplace = 4;
    const ObjectRef<Material> reference = createMaterial();
    // The reference is itself a code layer, so it runs on the same GPU. The hash multiplies a sine
    // by about 43758, so a difference of 0.00001 in the sine already shifts the product by 0.44; a
    // search on the CPU could not be expected to match.
    AddLayer<CodeMaterialComponent>(*m_system, reference)->m_shaderSource = kFullSearch;
    // The order is relied on below, where layers 0, 1 and 2 are read as the cell value, F1 and F1
    // + F2.
    const VoronoiCellsMaterialComponent::NoiseMode modes[] = {VoronoiCellsMaterialComponent::NOISE_MODE_CELLS,
                                                              VoronoiCellsMaterialComponent::NOISE_MODE_F1,
                                                              VoronoiCellsMaterialComponent::NOISE_MODE_F1_PLUS_F2};
    std::vector<ObjectRef<Material>> layers;
    VoronoiCellsMaterialComponent* cellsLayer = nullptr;
    for (VoronoiCellsMaterialComponent::NoiseMode mode : modes)
    {
        layers.push_back(createMaterial());
        VoronoiCellsMaterialComponent* voronoi = AddLayer<VoronoiCellsMaterialComponent>(*m_system, layers.back());
        // The first layer is remembered because its mode is changed at the end of the test.
        if (cellsLayer == nullptr)
            cellsLayer = voronoi;
        voronoi->m_noiseMode = mode;
        // Must equal the 0.7 in the fourth component of P in the reference, or the feature points
        // lie elsewhere.
        voronoi->m_noiseOffset = 0.7f;
        voronoi->m_blendMode = kReplace;
        voronoi->m_outputChannels = kAlbedo;
    }
    ASSERT_EQ(update(), 0);

    // Fractions of a cell from its faces inward, on each axis in turn, and points between cells.
    const float kAt[] = {0.01f, 0.2f, 0.5f, 0.8f, 0.99f};
    std::vector<SurfacePoint> points;
    // The whole part picks the cell and kAt the place within it. For i = 7 the point is (0 + 0.5,
    // 0 + 0.2, 0 + 0.2). The x and y cells can be negative, so flooring below zero is tried too.
    for (int i = 0; i < 40; ++i)
        points.push_back({{float(i % 3) - 1.0f + kAt[i % 5], float((i / 3) % 3) - 2.0f + kAt[(i / 5) % 5],
                           float((i / 9) % 2) + kAt[(i * 3) % 5]}});
    float spread = 0.0f;
    for (size_t first = 0; first < points.size(); first += kMaxPoints)
    {
        // The 40 points make five full batches, so the end of a batch does not run past the last
        // point.
        const std::vector<SurfacePoint> batch(points.begin() + first, points.begin() + first + kMaxPoints);
        const std::vector<Shaded> full = shade(reference, batch);
        const std::vector<Shaded> cells = shade(layers[0], batch), f1 = shade(layers[1], batch),
                                  sum = shade(layers[2], batch);
        ASSERT_TRUE(linked());
        for (size_t i = 0; i < batch.size(); ++i)
        {
            SCOPED_TRACE(first + i);
            EXPECT_NEAR(cells[i].m_albedo.x, full[i].m_albedo.x, 1e-5f) << "the nearest cell's value";
            EXPECT_NEAR(f1[i].m_albedo.x, full[i].m_albedo.y, 1e-5f) << "F1";
            EXPECT_NEAR(sum[i].m_albedo.x, 0.5f * (full[i].m_albedo.y + full[i].m_albedo.z), 1e-5f) << "F1 + F2";
            // Tracks how far the cell values differ within a batch; were they all alike, matching
            // them would prove little.
            spread = std::max(spread, std::abs(full[i].m_albedo.x - full[0].m_albedo.x));
        }
    }
    EXPECT_GT(spread, 0.1f) << "the points lie in different cells";

    // The mode is part of the layer's text: the cells layer turned to F2 - F1 searches for F2 again.
    cellsLayer->m_noiseMode = VoronoiCellsMaterialComponent::NOISE_MODE_F2_MINUS_F1;
    ASSERT_EQ(update(), 0);
    // The first eight points are enough here, as the search itself was compared at all 40 above.
    const std::vector<SurfacePoint> batch(points.begin(), points.begin() + kMaxPoints);
    const std::vector<Shaded> full = shade(reference, batch), gap = shade(layers[0], batch);
    ASSERT_TRUE(linked());
    // The tolerance is wider than above because the power 0.6 is steep near zero, where a tiny
    // error in F2 - F1 grows.
    for (size_t i = 0; i < batch.size(); ++i)
        EXPECT_NEAR(gap[i].m_albedo.x, std::pow((full[i].m_albedo.z - full[i].m_albedo.y) / 0.75f, 0.6f), 1e-4f) << i;
}

TEST_F(MaterialShaderGL, CommonSettingsPickTheCoordinateAndTheBlend)
{
    // A clamped gradient shows the coordinate it was given: albedo x = clamp(x). The base
    // material is the default one (albedo 0.7, no emission). The coordinate, blend mode and
    // output channels are written into the snippet: a case that changes one rebuilds it.
    const ObjectRef<Material> material = createMaterial();
    GradientMaterialComponent* gradient = AddLayer<GradientMaterialComponent>(*m_system, material);
    // The function changes the settings after the loop has reset them; the other two fields are
    // what the point (0.25, 0, 0) must then give.
    struct Case
    {
        const char* name;
        std::function<void(GradientMaterialComponent&)> set;
        glm::vec3 albedo;
        float emissivity;
    };
    // The gradient gives (0.25, 0, 0) over a base of 0.7. At half amount x is 0.7 + 0.5 * (0.25 -
    // 0.7) = 0.475 and y is 0.35; multiplying gives 0.7 * 0.25 = 0.175. The translation is
    // subtracted: x is 0.25 + 0.5 = 0.75, and y is -0.25, clamped to 0.
    const Case cases[] = {
        {"defaults", [](GradientMaterialComponent&) {}, {0.25f, 0.0f, 0.0f}, 0.0f},
        {"mode past the table returns", [](GradientMaterialComponent& g) { g.m_mode = 6; }, glm::vec3(0.7f), 0.0f},
        {"texture coordinates",
         [](GradientMaterialComponent& g) { g.m_mode = MaterialComponentBase::MODE_TEXCOORDS; },
         {0.25f, 0.75f, 0.0f},
         0.0f},
        {"no output channel", [](GradientMaterialComponent& g) { g.m_outputChannels = 0; }, glm::vec3(0.7f), 0.0f},
        {"emissivity only", [](GradientMaterialComponent& g) { g.m_outputChannels = 2; }, glm::vec3(0.7f), 0.25f},
        {"half amount", [](GradientMaterialComponent& g) { g.m_blendAmount = 0.5f; }, {0.475f, 0.35f, 0.35f}, 0.0f},
        {"multiply", [](GradientMaterialComponent& g) { g.m_blendMode = 0; }, {0.175f, 0.0f, 0.0f}, 0.0f},
        {"empty shading layer as mask", [](GradientMaterialComponent& g) { g.m_useShadingLayerAsBlendMask = true; },
         glm::vec3(0.7f), 0.0f},
        {"translated by the inverse placement",
         [](GradientMaterialComponent& g) { g.m_translate = glm::vec3(-0.5f, 0.25f, 0.0f); },
         {0.75f, 0.0f, 0.0f},
         0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Puts back each setting that the cases touch, so they do not depend on their order. A new
        // case that changes another setting needs its reset here.
        gradient->m_mode = MaterialComponentBase::MODE_LOCAL;
        gradient->m_blendMode = 4;
        gradient->m_blendAmount = 1.0f;
        gradient->m_outputChannels = 1;
        gradient->m_useShadingLayerAsBlendMask = false;
        gradient->m_translate = glm::vec3(0.0f);
        c.set(*gradient);
        ASSERT_EQ(update(), 0);
        const Shaded shaded = shade(material, {{{0.25f, 0.0f, 0.0f}}})[0];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(shaded.m_albedo[k], c.albedo[k], 1e-5f) << k;
        EXPECT_NEAR(shaded.m_emissivity.x, c.emissivity, 1e-5f);
    }
}

TEST_F(MaterialShaderGL, SplineShaderDrawsTheCurveUpToItsOffset)
{
    // Four straight segments along x, 5 units each, a curve length of 20: an offset of 10 is
    // curve parameter 2, so segments 0 and 1 darken and segments 2 (from its start) and 3 not.
    ObjectRef<Curve> curve = m_scene->createObject<Curve>();
    // The three dimensions stay simple: y and z are zero, so the distance from a test point to the
    // line is its own y.
    ASSERT_TRUE(curve->m_segments.resize(4));
    for (UInt32 k = 0; k < 4; ++k)
        for (UInt32 p = 0; p < 4; ++p)
            curve->m_segments[k].m_points[p] = glm::vec3(5.0f * k + 5.0f * p / 3.0f, 0.0f, 0.0f);
    // Set by hand, as it turns the offset into a curve parameter: 10 of 20 units over 4 segments
    // is 2.
    curve->m_splineLength = 20.0f;
    const ObjectRef<Material> material = createMaterial();
    SplineShaderMaterialComponent* spline = AddLayer<SplineShaderMaterialComponent>(*m_system, material);
    spline->m_curve = curve;
    spline->m_mode = MaterialComponentBase::MODE_WORLD;
    spline->m_splineOffset = 10.0f;
    ASSERT_EQ(update(), 0);

    // The index is the binding's place in the layer's list, so a binding added before it moves it.
    EXPECT_FLOAT_EQ(spline->m_bindings.m_data[10].m_value.m_number, 2.0f) << "CurveOffset";
    // One header vector and three for each segment: 1 + 3 * 4 = 13. Each of the three holds one
    // coordinate of the four control points, so the x row of segment 3 is at 1 + 3 * 3 = 10.
    ASSERT_EQ(spline->m_curveBuffer.getCapacity(), 13u);
    glFinish();
    std::vector<glm::vec4> packed(13);
    glGetNamedBufferSubData(spline->m_curveBuffer.m_buffer, 0, GLsizeiptr(13 * sizeof(glm::vec4)), packed.data());
    // The segment count is stored as the raw bits of an integer in a float vector, so it is read
    // back by its bits and not converted.
    EXPECT_EQ(std::bit_cast<UInt32>(packed[0].x), 4u);
    EXPECT_EQ(packed[10], glm::vec4(15.0f, 15.0f + 5.0f / 3.0f, 15.0f + 10.0f / 3.0f, 20.0f)) << "segment 3, x row";

    // The third point lies 0.5 from segment 3 but 7.5 along x from the end of the drawn part, so a
    // result of 0.5 would mean the offset was ignored.
    const std::vector<Shaded> shaded =
        shade(material, {{{2.5f, 0.5f, 0.0f}}, {{10.0f, 0.25f, 0.0f}}, {{17.5f, 0.5f, 0.0f}}});
    EXPECT_NEAR(shaded[0].m_albedo.x, 0.5f, 1e-3f) << "on segment 0: the distance";
    EXPECT_NEAR(shaded[1].m_albedo.x, 0.25f, 1e-3f) << "at curve parameter 2";
    EXPECT_NEAR(shaded[2].m_albedo.x, 1.0f, 1e-3f) << "beyond the offset: not drawn";

    // Only the segment count re-creates the buffer.
    const UInt32 buffer = spline->m_curveBuffer.m_buffer;
    // Moving a control point keeps the count at four, so the same buffer name must still be in use
    // after the update.
    curve->m_segments[0].m_points[0].y = 1.0f;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(spline->m_curveBuffer.m_buffer, buffer);
    // Two segments need 1 + 3 * 2 = 7 vectors, so the buffer follows the count down as well as up.
    curve->m_segments.resize(2);
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(spline->m_curveBuffer.getCapacity(), 7u);
}

TEST_F(MaterialShaderGL, SliceCombinerBlendsTheOtherMaterialsOwnValuesBySlice)
{
    // The layer blends in values that belong to another material, so this test creates the data
    // store that holds them and destroys it at the end.
    ASSERT_EQ(Framework::Internal::MaterialDataStore::Create(SceneConfig::MAX_MATERIAL_COUNT_COMBINED), 0);
    const ObjectRef<Material> other = createMaterial();
    other->m_albedo = glm::vec3(0.2f, 0.4f, 0.6f);
    other->m_roughness = 0.9f;
    const ObjectRef<Material> material = createMaterial();
    // Comes after the values of the other material are set, so that they are in the store before
    // anything is drawn.
    ASSERT_EQ(Scene::FlushDataUpdates(), 0);
    SliceCombinerMaterialComponent* slice = AddLayer<SliceCombinerMaterialComponent>(*m_system, material);
    slice->m_material = other;
    // The coordinates add up to 0.6 and 0.85. A fraction is at least 0 and below 1, so amount 0 (a
    // step at 1) selects no point and amount 1 (a step at 0) selects each of them.
    const std::vector<SurfacePoint> points = {{{0.1f, 0.2f, 0.3f}}, {{0.7f, 0.1f, 0.05f}}};
    struct Case
    {
        float amount;
        glm::vec3 albedo;
        float roughness;
    };
    // The mask is step(1 - amount, fract(x + y + z)): none at 0, everywhere at 1.
    for (const Case& c : {Case{0.0f, glm::vec3(0.7f), 0.3f}, Case{1.0f, glm::vec3(0.2f, 0.4f, 0.6f), 0.9f}})
    {
        slice->m_blendAmount = c.amount;
        ASSERT_EQ(update(), 0);
        for (const Shaded& shaded : shade(material, points))
        {
            EXPECT_NEAR(shaded.m_albedo.x, c.albedo.x, 1e-5f) << c.amount;
            EXPECT_NEAR(shaded.m_albedo.z, c.albedo.z, 1e-5f) << c.amount;
            EXPECT_NEAR(shaded.m_roughness, c.roughness, 1e-5f) << c.amount;
        }
    }
    EXPECT_EQ(Framework::Internal::MaterialDataStore::Destroy(), 0);
}

TEST_F(MaterialShaderGL, AnUnchangedMaterialIsNotRecompiledInTheNextFrame)
{
    ZorvaTest::TestGenerator ramp("Gain", 0.25f);
    const ObjectRef<Material> material = createMaterial();
    GradientMaterialComponent* gradient = AddLayer<GradientMaterialComponent>(*m_system, material);
    AddLayer<VoronoiCellsMaterialComponent>(*m_system, material);
    const std::vector<SurfacePoint> points = {{{0.5f, 0.5f, 0.5f}}};
    ASSERT_EQ(update(), 0);
    // Shading is part of the measurement, since the variant for the hook program is needed when
    // the material is drawn.
    shade(material, points);
    const UInt32 compiled = s_programsCreated;
    EXPECT_GT(compiled, 0u);

    for (int frame = 0; frame < 2; ++frame)
    {
        // The power becomes 2 and then 3; both reach the shader as constants and leave its text as
        // it was.
        gradient->m_power = 2.0f + frame; // new values, same text
        ASSERT_EQ(update(), 0);
        shade(material, points);
    }
    EXPECT_EQ(s_programsCreated, compiled);

    // A generator on the layer changes the text itself, which shows that the counter would have
    // noticed a new variant in the frames above.
    gradient->m_generators.pushBack(ramp.slot());
    ASSERT_EQ(update(), 0);
    shade(material, points);
    EXPECT_GT(s_programsCreated, compiled) << "a new text is a new variant";
}
