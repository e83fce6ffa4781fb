// Procedural distance functions inside a program that evaluates them the way field samplers do:
// the shared library, the packed constants and the buffer and volume caches, the object's
// registry shader spliced in and the field read back at given points, against the geometry
// and against a CPU reference of the library's formulas.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"

#include "Support/LogCapture.h"
#include "../Rendering/ProgramTestSupport.h"
#include "ProceduralTestSupport.h"
#include "../Particles/ParticleGLFixture.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace Framework;
using namespace Framework::Procedurals;
using namespace Framework::Rendering;

namespace
{
using Object = ObjectRef<Procedural>;

struct DistanceFieldProgram : ProgramDeclaration<DistanceFieldProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestDistanceField";
    ShaderParameterIndex SDFShader{this, "SDFShader"};
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer"};
    ShaderParameterIndex PointBuffer{this, "PointBuffer"};
    ShaderParameterIndex DistanceBuffer{this, "DistanceBuffer", SHADER_PARAMETER_ACCESS_WRITE};
};
DistanceFieldProgram s_fieldProgram;
FW_DECLARE_KERNEL(EvaluateField, 64, 1, 1)

// The resources a field sampler declares: 4 + 16 texture units, the library, the constants.
constexpr const char kSource[] = R"(
#define FW_USE_BUFFER_CACHE
#define FW_USE_VOLUME_CACHE
#include "BuiltIns.glsl"
#include "Library/DistanceShader.glsl"

layout(std430) readonly buffer PointBuffer { vec4 points[]; };
layout(std430) writeonly buffer DistanceBuffer { float distances[]; };
uniform shader SDFShader; // float SDFShader(in vec3 p)

_kernel void EvaluateField()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(points.length()) || i >= uint(distances.length()))
        return;
    distances[i] = SDFShader(points[i].xyz);
}
)";

// The library's formulas, for the reference.
float Sphere(const glm::vec3& p, float r) { return glm::length(p) - r; }
float Box(const glm::vec3& p, const glm::vec3& b)
{
    const glm::vec3 q = glm::abs(p) - b;
    return glm::length(glm::max(q, 0.0f)) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
}

class DistanceFieldGL : public ZorvaTest::ProceduralFixture
{
protected:
    static void SetUpTestSuite() { ZorvaTest::LoadStageSource(s_fieldProgram.m_computeSource, kSource); }

    void SetUp() override
    {
        ZorvaTest::ProceduralFixture::SetUp();
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Initialize(16, 16, 1 << 16), 0);
        RenderInterface::BeginFrame();
    }

    void TearDown() override
    {
        s_fieldProgram.reflect();
        RenderInterface::s_program = nullptr;
        RenderInterface::s_computePipelineState = nullptr;
        ZorvaTest::ProceduralFixture::TearDown(); // the splines' buffers go while the context is current
        EXPECT_EQ(Terminate(), 0);
    }

    // The object's field at the points, evaluated by its registry shader on the GPU.
    std::vector<float> evaluate(const Object& object, const std::vector<glm::vec3>& points)
    {
        std::vector<glm::vec4> data;
        for (const glm::vec3& p : points)
            data.emplace_back(p, 1.0f);
        StorageBuffer<glm::vec4> pointBuffer;
        StorageBuffer<float> distanceBuffer;
        EXPECT_EQ(pointBuffer.create(UInt32(data.size()), CPU_ACCESS_MODE_NONE, data.data()), 0);
        EXPECT_EQ(distanceBuffer.create(UInt32(data.size()), CPU_ACCESS_MODE_READ), 0);

        const MaterialShaderEntry& entry = entryOf(object);
        Scene::InstallProceduralShaderCaches(object);
        const UInt32 constantCount = std::max(entry.m_constants.size(), 1u);
        const BufferRange constants = RenderInterface::AllocateConstantBuffer<Stride16>(constantCount);
        EXPECT_NE(constants.getMappedData(), nullptr);
        if (!entry.m_constants.isEmpty())
            std::memcpy(constants.getMappedData(), entry.m_constants.data(),
                        sizeof(glm::vec4) * entry.m_constants.size());
        DistanceFieldProgram& program = s_fieldProgram;
        program.setShader(program.SDFShader, &entry.m_shader);
        const ShaderResourceAccess constantAccess{constants.m_texture, nullptr, 0, constants.m_start,
                                                  constants.m_count};
        program.setResource(program.ConstantBuffer, constantAccess);
        program.setResource(program.PointBuffer, ShaderResourceAccess{&pointBuffer, nullptr, 0, 0, 0});
        program.setResource(program.DistanceBuffer, ShaderResourceAccess{&distanceBuffer, nullptr, 0, 0, 0});
        Kernel* kernel = GetKernelEvaluateField();
        const UInt32 groups = kernel->calculateNumGroupsX(UInt32(points.size()));
        EXPECT_EQ(ZorvaTest::DispatchAndWait(program, kernel, groups), 0) << entry.m_shader.m_sourceText;
        const auto* distances = static_cast<const float*>(distanceBuffer.m_mappedData);
        return distances != nullptr ? std::vector<float>(distances, distances + points.size()) : std::vector<float>();
    }

    // Points along the three axes and off them, around `centre`.
    static std::vector<glm::vec3> around(const glm::vec3& centre, float reach)
    {
        std::vector<glm::vec3> points;
        for (int i = -4; i <= 4; ++i)
        {
            const float t = reach * float(i) / 4.0f;
            points.push_back(centre + glm::vec3(t, 0.0f, 0.0f));
            points.push_back(centre + glm::vec3(0.3f * t, t, 0.0f));
            points.push_back(centre + glm::vec3(-0.2f * t, 0.4f * t, t));
        }
        return points;
    }
};
} // namespace

// Known distances of each solid: surfaces, corners, insides.
TEST_F(DistanceFieldGL, EverySolidHasItsDistance)
{
    using Shape = ShapeProceduralComponent;
    struct Case
    {
        const char* name;
        std::function<void(Shape&)> setUp;
        std::vector<std::pair<glm::vec3, float>> samples;
    };
    const float root2 = std::sqrt(2.0f), root3 = std::sqrt(3.0f);
    const std::vector<Case> cases = {
        {"sphere of radius 1", [](Shape&) {}, {{{2, 0, 0}, 1.0f}, {{0, 0, 0}, -1.0f}, {{0, 0.6f, 0.8f}, 0.0f}}},
        {"box of half extent 1", [](Shape& s) { s.m_shape = Shape::SHAPE_BOX; },
         {{{2, 0, 0}, 1.0f}, {{2, 2, 0}, root2}, {{0, 0, 0}, -1.0f}, {{0.5f, 0, 0}, -0.5f}}},
        {"plane (0, 2, 0, 3): the half-space below y = 3",
         [](Shape& s) { s.m_shape = Shape::SHAPE_PLANE, s.m_plane = glm::vec4(0, 2, 0, 3); },
         {{{0, 5, 0}, 2.0f}, {{7, 0, -2}, -3.0f}}},
        {"cylinder of radius 1 and half height 1", [](Shape& s) { s.m_shape = Shape::SHAPE_CYLINDER; },
         {{{0, 3, 0}, 2.0f}, {{3, 0, 0}, 2.0f}, {{0, 0, 0}, -1.0f}, {{2, 2, 0}, root2}}},
        {"octahedron of size 1", [](Shape& s) { s.m_shape = Shape::SHAPE_OCTAHEDRON; },
         {{{1, 1, 1}, 2.0f / root3}, {{0, 0, 0}, -1.0f / root3}, {{2, 0, 0}, 1.0f}}},
        {"torus (0.25, 1): a ring of radius 0.75, a tube of 0.25", [](Shape& s) { s.m_shape = Shape::SHAPE_TORUS; },
         {{{0, 0, 0}, 0.5f}, {{1, 0, 0}, 0.0f}, {{0, 0, 0.75f}, -0.25f}, {{0.75f, 0.5f, 0}, 0.25f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        const Object object = createObject();
        c.setUp(*add<Shape>(object));
        ASSERT_EQ(update(), 0);
        std::vector<glm::vec3> points;
        for (const auto& sample : c.samples)
            points.push_back(sample.first);
        const std::vector<float> field = evaluate(object, points);
        ASSERT_EQ(field.size(), points.size());
        for (size_t i = 0; i < points.size(); ++i)
            EXPECT_NEAR(field[i], c.samples[i].second, 1e-3f) << "at sample " << i;
    }
}

// The transform takes the point into the component's frame: a moved sphere has its zero where it
// moved, a box turned by 45 degrees about z reaches out to its corner along x.
TEST_F(DistanceFieldGL, APlacedComponentMovesItsZero)
{
    const Object object = createObject();
    auto* sphere = add<ShapeProceduralComponent>(object);
    sphere->m_translate = glm::vec3(0.5f, 2.0f, 0.0f);
    auto* box = add<ShapeProceduralComponent>(object);
    box->m_shape = ShapeProceduralComponent::SHAPE_BOX;
    box->m_boxSize = 0.5f;
    box->m_rotate = glm::vec3(0.0f, 0.0f, 45.0f);
    box->m_translate = glm::vec3(-3.0f, 0.0f, 0.0f);
    ASSERT_EQ(update(), 0);
    const float corner = 0.5f * std::sqrt(2.0f);
    const std::vector<float> field =
        evaluate(object, {{1.5f, 2, 0}, {-0.5f, 2, 0}, {0.5f, 3, 0}, {-3.0f + corner, 0, 0}, {-3.0f, corner, 0},
                          {-3.0f + corner + 1.0f, 0, 0}, {0.5f, 2, 0}});
    ASSERT_EQ(field.size(), 7u);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(field[i], 0.0f, 1e-3f) << "on the surface, sample " << i;
    EXPECT_NEAR(field[5], 1.0f, 1e-3f) << "one beyond the turned corner";
    EXPECT_NEAR(field[6], -1.0f, 1e-3f) << "the moved sphere's centre";
}

// Each operation blends a sphere B (d1) into a sphere A before it (d2).
TEST_F(DistanceFieldGL, OperationsMatchTheirFormulas)
{
    using Base = ProceduralComponentBase;
    struct Case
    {
        const char* name;
        Int32 csg;
        std::function<float(float d1, float d2)> reference;
    };
    const float k = 0.3f; // smoothing 3
    const auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
    const std::vector<Case> cases = {
        {"union", Base::CSG_UNION, [](float d1, float d2) { return std::min(d1, d2); }},
        {"subtraction: B carved out of A", Base::CSG_SUBTRACTION, [](float d1, float d2) { return std::max(-d1, d2); }},
        {"intersection", Base::CSG_INTERSECTION, [](float d1, float d2) { return std::max(d1, d2); }},
        {"smooth union", Base::CSG_SMOOTH_UNION,
         [&](float d1, float d2) {
             const float h = std::clamp(0.5f + 0.5f * (d2 - d1) / k, 0.0f, 1.0f);
             return mix(d2, d1, h) - k * h * (1.0f - h);
         }},
        {"smooth subtraction", Base::CSG_SMOOTH_SUBTRACTION,
         [&](float d1, float d2) {
             const float h = std::clamp(0.5f - 0.5f * (d2 + d1) / k, 0.0f, 1.0f);
             return mix(d2, -d1, h) + k * h * (1.0f - h);
         }},
        {"smooth intersection", Base::CSG_SMOOTH_INTERSECTION,
         [&](float d1, float d2) {
             const float h = std::clamp(0.5f - 0.5f * (d2 - d1) / k, 0.0f, 1.0f);
             return mix(d2, d1, h) + k * h * (1.0f - h);
         }},
        {"morph 0.25: three quarters of the way to A", Base::CSG_MORPH,
         [&](float d1, float d2) { return mix(d1, d2, 0.75f); }},
        {"custom code", Base::CSG_CUSTOM_CODE, [](float d1, float d2) { return 0.5f * (d1 + d2) - 0.2f * d1 * d2; }},
        {"an unknown operation keeps A", 12, [](float, float d2) { return d2; }},
    };
    const glm::vec3 offset(0.8f, 0.1f, 0.0f);
    const std::vector<glm::vec3> points = around(glm::vec3(0.4f, 0.0f, 0.0f), 1.6f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        const ZorvaTest::LogCapture log; // the unknown operation's warning
        const Object object = createObject();
        add<ShapeProceduralComponent>(object);
        auto* b = add<ShapeProceduralComponent>(object);
        b->m_sphereSize = 0.6f;
        b->m_translate = offset;
        b->m_csg = c.csg;
        b->m_smoothingAmount = 3.0f;
        b->m_morphAmount = 0.25f;
        b->m_csgCustomCode = "return 0.5f * (d1 + d2) - 0.2f * d1 * d2;";
        ASSERT_EQ(update(), 0);
        const std::vector<float> field = evaluate(object, points);
        ASSERT_EQ(field.size(), points.size());
        for (size_t i = 0; i < points.size(); ++i)
        {
            const float expected = c.reference(Sphere(points[i] - offset, 0.6f), Sphere(points[i], 1.0f));
            EXPECT_NEAR(field[i], expected, 1e-4f)
                << "at (" << points[i].x << ", " << points[i].y << ", " << points[i].z << ")";
        }
    }
}

// A deformer's change of the point reaches the components nested in it, and its own blend, but
// not the components after it in the list.
TEST_F(DistanceFieldGL, DeformersChangeTheirChildrenAndNotLaterSiblings)
{
    const Object object = createObject(), twisted = createObject(), curled = createObject();
    auto* twist = add<TwistProceduralComponent>(object, twisted);
    twist->m_twistAmount = 2.0f;
    auto* box = add<ShapeProceduralComponent>(twisted);
    box->m_shape = ShapeProceduralComponent::SHAPE_BOX;
    box->m_boxSize = 0.5f;
    auto* curl = add<CurlProceduralComponent>(object, curled);
    curl->m_curlAmount = 0.5f;
    curl->m_translate = glm::vec3(0.0f, -4.0f, 0.0f);
    add<ShapeProceduralComponent>(curled)->m_sphereSize = 0.8f;
    auto* sibling = add<ShapeProceduralComponent>(object);
    sibling->m_sphereSize = 0.5f;
    sibling->m_translate = glm::vec3(3.0f, 1.0f, 0.0f);
    ASSERT_EQ(update(), 0);

    // The twisted box, by the snippet's turn of the point about y.
    const auto twistedBox = [](glm::vec3 p) {
        const float c = std::cos(2.0f * p.y), s = std::sin(2.0f * p.y);
        return Box(glm::vec3(c * p.x + s * p.z, p.y, -s * p.x + c * p.z), glm::vec3(0.5f));
    };
    const std::vector<glm::vec3> nearBox = around(glm::vec3(0.0f, 0.3f, 0.0f), 0.9f);
    const std::vector<glm::vec3> nearSibling = around(glm::vec3(3.0f, 1.0f, 0.0f), 0.7f);
    const std::vector<glm::vec3> nearCurl = around(glm::vec3(0.0f, -4.0f, 0.0f), 1.2f);
    std::vector<glm::vec3> points = nearBox;
    points.insert(points.end(), nearSibling.begin(), nearSibling.end());
    points.insert(points.end(), nearCurl.begin(), nearCurl.end());
    const std::vector<float> field = evaluate(object, points);
    ASSERT_EQ(field.size(), points.size());

    size_t i = 0;
    for (const glm::vec3& p : nearBox)
        EXPECT_NEAR(field[i++], twistedBox(p), 1e-4f) << "twisted box at (" << p.x << ", " << p.y << ", " << p.z << ")";
    for (const glm::vec3& p : nearSibling)
        EXPECT_NEAR(field[i++], Sphere(p - glm::vec3(3.0f, 1.0f, 0.0f), 0.5f), 1e-4f)
            << "sibling at (" << p.x << ", " << p.y << ", " << p.z << ")";
    // The curled sphere: moved by the noise (not the plain sphere), but not torn apart.
    float largestChange = 0.0f;
    for (const glm::vec3& p : nearCurl)
    {
        const float plain = Sphere(p - glm::vec3(0.0f, -4.0f, 0.0f), 0.8f);
        ASSERT_TRUE(std::isfinite(field[i]));
        largestChange = std::max(largestChange, std::abs(field[i++] - plain));
    }
    EXPECT_GT(largestChange, 0.05f);
    EXPECT_LT(largestChange, 2.0f);
}

TEST_F(DistanceFieldGL, CustomCodeAndCodeComponentsRunAsWritten)
{
    const Object object = createObject();
    auto* code = add<CodeProceduralComponent>(object);
    code->m_shaderSource = "float main(vec3 p)\r\n{\r\n\treturn length(p) - 0.7;\r\n}\r\n";
    auto* box = add<ShapeProceduralComponent>(object);
    box->m_shape = ShapeProceduralComponent::SHAPE_BOX;
    box->m_boxSize = 0.4f;
    box->m_translate = glm::vec3(0.6f, 0.0f, 0.0f);
    box->m_csg = ProceduralComponentBase::CSG_CUSTOM_CODE;
    box->m_csgCustomCode = "return d2 < 0.0f ? max(d2, -d1) : d2;";
    ASSERT_EQ(update(), 0);
    const std::vector<glm::vec3> points = around(glm::vec3(0.2f, 0.0f, 0.0f), 1.2f);
    const std::vector<float> field = evaluate(object, points);
    ASSERT_EQ(field.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i)
    {
        const float d1 = Box(points[i] - glm::vec3(0.6f, 0.0f, 0.0f), glm::vec3(0.4f));
        const float d2 = glm::length(points[i]) - 0.7f;
        EXPECT_NEAR(field[i], d2 < 0.0f ? std::max(d2, -d1) : d2, 1e-4f) << i;
    }
}

TEST_F(DistanceFieldGL, SplinesAreTubesAlongTheirCurve)
{
    const Object object = createObject();
    auto* spline = add<SplineProceduralComponent>(object);
    spline->m_curveThickness = 0.1f;
    spline->m_maxIterations = 0;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(std::bit_cast<UInt32>(spline->m_shaderBindings.m_data[2].m_value.m_number), 1u) << "0 iterations run 1";
    // No curve: one element holding no segment, the field 1e9 - thickness everywhere.
    ASSERT_EQ(spline->m_curveBuffer.getCapacity(), 1u);
    const std::vector<float> empty = evaluate(object, {{0, 0, 0}, {5, -3, 2}});
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0], 1e9f - 0.1f);
    EXPECT_EQ(empty[1], 1e9f - 0.1f);

    // A straight curve of two segments from (-1, 0, 0) to (1, 0, 0) along x.
    ObjectRef<Curve> curve = m_scene->createObject<Curve>();
    ASSERT_TRUE(curve->m_segments.resize(2));
    for (UInt32 k = 0; k < 2; ++k)
        for (UInt32 p = 0; p < 4; ++p)
            curve->m_segments[k].m_points[p] = glm::vec3(-1.0f + float(k) + float(p) / 3.0f, 0.0f, 0.0f);
    spline->m_curve = curve;
    spline->m_maxIterations = 40;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(std::bit_cast<UInt32>(spline->m_shaderBindings.m_data[2].m_value.m_number), 16u) << "40 run 16";
    EXPECT_EQ(spline->m_curveBuffer.getCapacity(), 7u);
    const std::vector<float> field = evaluate(object, {{0, 0.5f, 0}, {0.3f, 0, 0.3f}, {2, 0, 0}, {-0.5f, 0, 0}});
    ASSERT_EQ(field.size(), 4u);
    EXPECT_NEAR(field[0], 0.4f, 1e-3f);
    EXPECT_NEAR(field[1], 0.2f, 1e-3f);
    EXPECT_NEAR(field[2], 0.9f, 1e-3f) << "beyond the end";
    EXPECT_NEAR(field[3], -0.1f, 1e-3f) << "on the curve";
}

namespace
{
// The seeding helpers of the particle tests, reached from here.
struct ParticleSeeder : ZorvaTest::ParticleGLFixture
{
    using ParticleGLFixture::Seed;
};

// An emitter object whose buffers hold `capacity` particles, `points` alive in slot 0, point i
// at index i; listed alive in that order, or the other way round.
ObjectRef<Emitter> SeededEmitter(Scene& scene, const std::vector<glm::vec3>& points, UInt32 capacity,
                                 bool reversed = false)
{
    const ObjectRef<Emitter> emitter = scene.createObject<Emitter>();
    Particles::ParticleBuffers& buffers = *emitter->getParticleBuffers();
    EXPECT_EQ(buffers.create(capacity), 0);
    buffers.m_emitterIndexDispenser.allocate();
    std::vector<ZorvaTest::SeedParticle> particles;
    std::vector<UInt32> indices;
    for (size_t k = 0; k < points.size(); ++k)
    {
        const size_t i = reversed ? points.size() - 1 - k : k;
        indices.push_back(UInt32(i));
        particles.push_back({0, 0.0f, 100.0f, points[i]});
    }
    ParticleSeeder::Seed(buffers, particles, indices);
    EXPECT_EQ(buffers.compactBuffers(0.0f), 0);
    return emitter;
}
} // namespace

// The particle field: nothing without emitters (one element kept from frame to frame, the count
// 0, the field 1e9); the gathered buffer sized by the emitters' capacities and kept while they
// keep them; one particle at the origin is a sphere of the radius; two within two radii blend
// into one with a neck between them.
TEST_F(DistanceFieldGL, ParticlesAreSmoothlyUnitedSpheres)
{
    // The field is gathered only in a runtime that draws.
    ASSERT_EQ(VertexDataStore::Create(64, 64, 64, 16), 0);
    struct StoreScope
    {
        ~StoreScope() { EXPECT_EQ(VertexDataStore::Destroy(), 0); }
    } storeScope;
    const Object object = createObject();
    auto* particles = add<ParticlesProceduralComponent>(object);
    particles->m_metaballRadius = -1.0f;
    particles->m_metaballSmoothness = 2.0f;
    ASSERT_EQ(update(), 0);
    ASSERT_TRUE(particles->isValid());
    EXPECT_EQ(particles->m_shaderBindings.m_data[1].m_value.m_number, 0.0f) << "radius -1 is written as 0";
    EXPECT_FLOAT_EQ(particles->m_shaderBindings.m_data[2].m_value.m_number, 0.2f) << "smoothness 2 is written as 0.2";
    ASSERT_EQ(particles->m_particleBuffer.getCapacity(), 1u);
    const GLuint firstBuffer = particles->m_particleBuffer.m_buffer;
    RenderInterface::EndFrame();
    RenderInterface::BeginFrame();
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(particles->m_particleBuffer.m_buffer, firstBuffer) << "kept from frame to frame";
    const std::vector<float> none = evaluate(object, {{0, 0, 0}, {3, -2, 1}});
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none[0], 1e9f);
    EXPECT_EQ(none[1], 1e9f);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(particles->m_particleCountBuffer).at(0), 0u);

    // Emitters of 1000 and 500 particles: 1500 elements, not made again while both keep them.
    const ObjectRef<Emitter> one = SeededEmitter(*m_scene, {glm::vec3(0.0f)}, 1000);
    const ObjectRef<Emitter> pair = SeededEmitter(*m_scene, {glm::vec3(2.0f, 0, 0), glm::vec3(2.3f, 0, 0)}, 500);
    Particles::ParticleEmitter entry;
    entry.m_emitterRef = one;
    entry.m_emitterMask = 0xFFFFFFFF;
    particles->m_emitters.pushBack(entry);
    entry.m_emitterRef = pair;
    particles->m_emitters.pushBack(entry);
    particles->m_metaballRadius = 0.1f;
    particles->m_metaballSmoothness = 1.0f;
    const ZorvaTest::LogCapture log; // room for more than 256: reported once
    ASSERT_EQ(update(), 0);
    ASSERT_EQ(particles->m_particleBuffer.getCapacity(), 1500u);
    const GLuint gathered = particles->m_particleBuffer.m_buffer;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(particles->m_particleBuffer.m_buffer, gathered);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(particles->m_particleCountBuffer).at(0), 3u);

    // The lone particle's sphere (the blend applies from the second particle on), far from the
    // pair; between the pair, 0.3 apart with radius 0.1 and smoothness 0.1, the blend dips
    // below both spheres: a neck.
    const std::vector<glm::vec3> points = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.35f, 0}, {-0.2f, 0.1f, 0.05f}, {2.15f, 0, 0}};
    const std::vector<float> field = evaluate(object, points);
    ASSERT_EQ(field.size(), points.size());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(field[i], glm::length(points[i]) - 0.1f, 1e-4f) << i;
    EXPECT_LT(field[4], 0.15f - 0.1f - 1e-3f) << "the pair's union dips between them";

    // A mask without the emitters' slot gathers nothing from it.
    particles->m_emitters[0].m_emitterMask = 0x2;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(particles->m_particleCountBuffer).at(0), 2u);

    // The snippet visits every gathered particle at every point: past 256 the rest are left out.
    // The ones kept are those of the lowest indices, the first emitter's before the second's,
    // whatever order the alive lists (here the reverse of the indices) and the GPU's appends give.
    std::vector<glm::vec3> first, second, kept;
    for (int i = 0; i < 200; ++i)
        first.push_back(glm::vec3(50.0f + 0.01f * float(i), 0.0f, 0.0f));
    for (int i = 0; i < 150; ++i)
        second.push_back(glm::vec3(0.0f, 80.0f + 0.01f * float(i), 0.0f));
    kept = first;
    kept.insert(kept.end(), second.begin(), second.begin() + 56);
    particles->m_emitters.clear();
    entry.m_emitterRef = SeededEmitter(*m_scene, first, 200, true);
    particles->m_emitters.pushBack(entry);
    entry.m_emitterRef = SeededEmitter(*m_scene, second, 150, true);
    particles->m_emitters.pushBack(entry);
    for (int frame = 0; frame < 2; ++frame)
    {
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(particles->m_particleCountBuffer).at(0), 350u) << "all gathered";
        const std::vector<glm::vec4> gathered = ZorvaTest::ReadBackBuffer<glm::vec4>(particles->m_particleBuffer);
        ASSERT_EQ(gathered.size(), 350u);
        EXPECT_EQ(std::bit_cast<Int32>(gathered[0].w), 256) << "256 used";
        UInt32 misplaced = 0;
        for (size_t i = 0; i < kept.size(); ++i)
            misplaced += glm::vec3(gathered[i]) != kept[i] ? 1 : 0;
        EXPECT_EQ(misplaced, 0u) << "of 256, in frame " << frame;
    }
    EXPECT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.contains("keeps the 256 lowest-indexed of up to 1500 particles"));
}
