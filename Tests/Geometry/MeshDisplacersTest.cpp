// The dissolve displacers without the GPU: the parameter block each writes, the dissolve shader
// the geometry system builds from all of them on a mesh, and what a failed attach leaves.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/MeshDisplacers.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include "TestGenerator.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Geometry;
using Procedurals::Internal::Bindings;

namespace
{
using ZorvaTest::TestGenerator;

// Gives each test fresh shader registries, a scene and a geometry system. Tests attach displacers
// with addDissolve, drive a frame with run, and then inspect the registries through Scene's static
// functions or g_dissolveShaders.
class MeshDisplacersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The registries come first because the scene and the system are built and used on top of
        // them; a failure here ends the setup before either exists.
        ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
        m_scene = std::make_unique<Scene>();
        m_system = std::make_unique<GeometrySystem>();
    }

    void TearDown() override
    {
        // Teardown reverses the setup: the system goes before the scene its components refer to,
        // and the registries go last. Resetting a null pointer is harmless, so this also works
        // after a setup that stopped early.
        m_system.reset();
        m_scene.reset();
        Framework::Internal::DestroyShaderRegistries();
    }

    // The system creates the displacer and the returned pointer is only borrowed. Tests give two
    // meshes the same nodeId to let them share a dissolve shader, and use priority to set the call
    // order on one mesh.
    DissolveMeshDisplacer* addDissolve(const ObjectRef<Mesh>& mesh, UInt32 nodeId, float priority)
    {
        DissolveMeshDisplacer* displacer = m_system->createComponent<DissolveMeshDisplacer>(mesh);
        EXPECT_NE(displacer, nullptr);
        displacer->m_nodeId = nodeId;
        displacer->m_priority = priority;
        return displacer;
    }

    // One frame: queues the given meshes as if their nodes had run, then updates with a zero time
    // step. An empty list still runs the update, which is how a frame without any mesh node is
    // played.
    ErrorCode run(std::initializer_list<ObjectRef<Mesh>> meshes)
    {
        for (const ObjectRef<Mesh>& mesh : meshes)
            m_system->m_meshIds.pushBack(mesh->m_id);
        return m_system->update(*m_scene, 0.0f);
    }

    std::unique_ptr<Scene> m_scene;
    std::unique_ptr<GeometrySystem> m_system;
};

// One dissolve function as every displacer writes it, calling generators `first`...; the mode
// and wrap switches are the same text in all of them.
std::string DissolveFunction(const char* name, const char* params, const char* transform1, const char* transform2,
                             const char* transform3, const std::string& calls)
{
    // A name such as _tgen_2 gives a line of about 55 characters, well inside the buffer; snprintf
    // would cut a longer one short.
    char head[128];
    std::snprintf(head, sizeof(head), "void %s(in Surface surface, inout float opacity)\r\n", name);
    std::string text = head;
    const auto replaceAll = [](std::string text, const char* from, const char* to) {
        // The search resumes behind the inserted text, so a replacement that contains the searched
        // word is not replaced again and the loop ends.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + std::strlen(to)))
            text.replace(at, std::strlen(from), to);
        return text;
    };
    // Params and Transform1 to Transform3 are placeholders, filled in below with constant buffer
    // elements. The generator calls sit between the initial white color and the averaging, so with
    // no calls the average is 1 and the function blends a plain 1 into the opacity.
    std::string body = "{\r\n    vec3 uvw;\r\n"
                       "    switch (floatBitsToUint(Params.z))\r\n    {\r\n"
                       "    case 0u: // DISSOLVE_MODE_LOCAL_POSITION\r\n"
                       "        uvw = surface.m_objectPosition;\r\n        break;\r\n"
                       "    case 1u: // DISSOLVE_MODE_VIEW_POSITION\r\n"
                       "        uvw = (View * vec4(surface.m_worldPosition, 1.0f)).xyz;\r\n        break;\r\n"
                       "    case 2u: // DISSOLVE_MODE_WORLD_POSITION\r\n"
                       "        uvw = surface.m_worldPosition;\r\n        break;\r\n"
                       "    case 3u: // DISSOLVE_MODE_NORMAL\r\n"
                       "        uvw = surface.m_normal;\r\n        break;\r\n"
                       "    case 4u: // DISSOLVE_MODE_UV\r\n"
                       "        uvw = vec3(surface.m_texcoords, 0.5f);\r\n        break;\r\n"
                       "    case 5u: // DISSOLVE_MODE_SCREEN\r\n"
                       "    {\r\n"
                       "        vec4 ndc = ViewProjection * vec4(surface.m_worldPosition, 1.0f);\r\n"
                       "        uvw = vec3(0.5f * ndc.xy / ndc.w + 0.5f, 0.5f);\r\n        break;\r\n"
                       "    }\r\n"
                       "    default: // invalid dissolve mode\r\n"
                       "        uvw = vec3(0.0f);\r\n        break;\r\n"
                       "    }\r\n"
                       "    uvw = (mat4(vec4(Transform1.xyz, 0.0f), vec4(Transform2.xyz, 0.0f), vec4(Transform3.xyz, 0.0f), "
                       "vec4(Transform1.w, Transform2.w, Transform3.w, 1.0f)) * vec4(uvw, 1.0f)).xyz;\r\n"
                       "    switch (floatBitsToUint(Params.w))\r\n    {\r\n"
                       "    case 0u: // DISSOLVE_WRAP_MODE_CLAMP\r\n"
                       "        uvw = clamp(uvw, 0.0f, 1.0f);\r\n        break;\r\n"
                       "    case 1u: // DISSOLVE_WRAP_MODE_REPEAT\r\n"
                       "        uvw = mod(uvw, 1.0f);\r\n        break;\r\n"
                       "    case 2u: // DISSOLVE_WRAP_MODE_MIRROR\r\n"
                       "        uvw = abs(mod(uvw, 2.0f) - 1.0f);\r\n        break;\r\n"
                       "    default: // invalid dissolve wrap mode\r\n"
                       "        uvw = vec3(0.0f);\r\n        break;\r\n"
                       "    }\r\n"
                       "    vec4 color = vec4(1.0f);\r\n" +
                       calls +
                       "    const float tmp = clamp(dot(color.xyz, vec3(1.0f / 3.0f)), 0.0f, 1.0f);\r\n"
                       "    opacity = Blend(vec4(opacity), vec4(tmp), floatBitsToUint(Params.x), Params.y, 1).x;\r\n}\r\n";
    // With "dissolveConstantBuffer[5]" as params, Params.z becomes dissolveConstantBuffer[5].z.
    // The swizzles stay in place because only the placeholder itself is replaced. The calls are
    // part of the body by now, so they must not contain a placeholder word.
    body = replaceAll(body, "Params", params);
    body = replaceAll(body, "Transform1", transform1);
    body = replaceAll(body, "Transform2", transform2);
    body = replaceAll(body, "Transform3", transform3);
    return text + body;
}
} // namespace

TEST_F(MeshDisplacersTest, TheDissolveShaderDefinesEveryFunctionAndCallsTheDisplacersInPriorityOrder)
{
    // A with two generators, B with none; B listed first but later by priority.
    const ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
    // The expected text shows what becomes of a generator: its main is renamed to _tgen_0, and the
    // name Gain turns into the single component dissolveConstantBuffer[0].x. The vector Tint below
    // takes a whole element, so Tint.rgb becomes dissolveConstantBuffer[1].rgb.
    TestGenerator gain("void main(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.rgb *= Gain;\r\n}\r\n", "Gain",
                       Procedurals::Internal::BINDING_NUMBER, glm::vec4(0.5f, 0.0f, 0.0f, 0.0f));
    TestGenerator tint("void main(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.rgb += Tint.rgb;\r\n}\r\n", "Tint",
                       Procedurals::Internal::BINDING_VECTOR, glm::vec4(0.1f, 0.2f, 0.3f, 0.0f));
    // B is created before A but has the higher priority value, so creation order and priority
    // order disagree and only sorting by priority puts A first.
    DissolveMeshDisplacer* b = addDissolve(mesh, 8, 1.0f);
    DissolveMeshDisplacer* a = addDissolve(mesh, 7, 0.0f);
    a->m_generators.pushBack(gain.slot());
    a->m_generators.pushBack(tint.slot());
    a->m_translate = glm::vec3(1.0f, 2.0f, 3.0f);
    b->m_blendAmount = 0.25f;
    ASSERT_EQ(run({mesh}), 0);

    // Constants: Gain [0].x, Tint [1], A's block [2] to [5], B's [6] to [9].
    const std::string expected =
        "void _tgen_0(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.rgb *= dissolveConstantBuffer[0].x;\r\n}\r\n\r\n"
        "void _tgen_1(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.rgb += dissolveConstantBuffer[1].rgb;\r\n}\r\n\r\n" +
        DissolveFunction("_tgen_2", "dissolveConstantBuffer[5]", "dissolveConstantBuffer[2]", "dissolveConstantBuffer[3]",
                         "dissolveConstantBuffer[4]", "    _tgen_0(uvw, color);\r\n    _tgen_1(uvw, color);\r\n") +
        "\r\n" +
        DissolveFunction("_tgen_3", "dissolveConstantBuffer[9]", "dissolveConstantBuffer[6]", "dissolveConstantBuffer[7]",
                         "dissolveConstantBuffer[8]", "") +
        "\r\nvoid main(in Surface surface, inout float opacity)\r\n{\r\n"
        "    _tgen_2(surface, opacity);\r\n    _tgen_3(surface, opacity);\r\n}\r\n";
    const Rendering::Shader* shader = Scene::GetDissolveShader(mesh->m_id);
    ASSERT_NE(shader, nullptr);
    ASSERT_NE(shader->m_sourceText, nullptr);
    // Compares the complete text, so function numbering, blank lines and CRLF line ends all count.
    EXPECT_EQ(std::string(shader->m_sourceText), expected);

    // One element for Gain, one for Tint and four for each of the two displacers: 1 + 1 + 4 + 4 =
    // 10.
    ASSERT_EQ(Scene::GetDissolveShaderConstantCount(mesh->m_id), 10u);
    const glm::vec4* constants = Scene::GetDissolveShaderConstants(mesh->m_id);
    EXPECT_EQ(constants[0].x, 0.5f);
    EXPECT_EQ(constants[1], glm::vec4(0.1f, 0.2f, 0.3f, 0.0f));
    // The w components of a block's first three vectors hold the translation, which is negated
    // because the block stores the inverse transform: (1, 2, 3) becomes (-1, -2, -3).
    EXPECT_EQ(glm::vec3(constants[2].w, constants[3].w, constants[4].w), glm::vec3(-1.0f, -2.0f, -3.0f));
    EXPECT_EQ(constants[9].y, 0.25f) << "B's blend amount";
    // Each displacer's own function, under its place in the mesh's list.
    EXPECT_NE(std::string(a->m_shader.m_sourceText).find("    _tgen_0(uvw, color);\r\n    _tgen_1(uvw, color);\r\n"),
              std::string::npos);
}

TEST_F(MeshDisplacersTest, TheParameterBlockHoldsTheInverseTransformAndTheModeBits)
{
    const ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
    DissolveMeshDisplacer* displacer = addDissolve(mesh, 1, 0.0f);
    displacer->m_rotate = glm::vec3(90.0f, 0.0f, 0.0f);
    displacer->m_translate = glm::vec3(1.0f, 2.0f, 3.0f);
    displacer->m_blendMode = 11;
    displacer->m_dissolveMode = static_cast<DissolveMeshDisplacer::DissolveMode>(7); // out of range: passed as is
    displacer->m_dissolveWrapMode = DissolveMeshDisplacer::DISSOLVE_WRAP_MODE_MIRROR;
    // Pairs of the amount set and the amount expected in the block: values are clamped to 0 to 1,
    // and NaN has to come out as 0 instead of passing through.
    const float amounts[][2] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& [amount, expected] : amounts)
    {
        displacer->m_blendAmount = amount;
        // Calls the displacer directly, without a system update. The same four slots are read
        // after each pass, so a repeated call has to rewrite the block; appending a new one would
        // leave the first amount in place.
        ASSERT_EQ(displacer->displace(*m_scene), 0);
        const auto vector = [&](UInt32 i) {
            const float* v = displacer->m_bindings.m_data[i].m_value.m_vector;
            return glm::vec4(v[0], v[1], v[2], v[3]);
        };
        // Rotation -90 about X maps +Y to -Z: the rows of M, translation (-1, -2, -3) in w.
        const glm::vec4 rows[3] = {vector(0), vector(1), vector(2)};
        // The shader text above uses each xyz as a matrix column, so vector 1 is the image of +Y,
        // (0, 0, -1), and vector 2 that of +Z, (0, 1, 0). The translation is added after the
        // rotation and is not rotated itself. The tolerance is needed because the cosine of 90
        // degrees is not exactly 0 in float.
        EXPECT_NEAR(glm::distance(rows[0], glm::vec4(1.0f, 0.0f, 0.0f, -1.0f)), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::distance(rows[1], glm::vec4(0.0f, 0.0f, -1.0f, -2.0f)), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::distance(rows[2], glm::vec4(0.0f, 1.0f, 0.0f, -3.0f)), 0.0f, 1e-6f);
        const glm::vec4 params = vector(3);
        // The blend mode and the two switches travel as raw integer bits in float components,
        // matching floatBitsToUint in the shader, so they are compared as bits and not as float
        // values. Mode 7 would reach the shader's default case, which sets uvw to 0.
        EXPECT_EQ(std::bit_cast<UInt32>(params.x), 11u);
        EXPECT_EQ(params.y, expected) << amount;
        EXPECT_EQ(std::bit_cast<UInt32>(params.z), 7u);
        EXPECT_EQ(std::bit_cast<UInt32>(params.w), 2u);
    }
}

TEST_F(MeshDisplacersTest, AMeshThatGotNoDissolveEntryLendsNothingToTheMeshesOfItsKey)
{
    const ObjectRef<Mesh> first = m_scene->createObject<Mesh>();
    const ObjectRef<Mesh> second = m_scene->createObject<Mesh>();
    // Both displacers use node id 5, which puts the two meshes under one key; otherwise the second
    // would have no reason to borrow from the first.
    addDissolve(first, 5, 0.0f);
    addDissolve(second, 5, 0.0f);
    // No entry can be attached for these ids any more.
    ASSERT_EQ(Framework::Internal::g_dissolveShaders.m_entries.resize(std::min(first->m_id, second->m_id)), 0);

    // Capture starts after the setup, so the messages counted come from the update. The update
    // still returns 0: a failed attach is logged, not passed on as an error.
    ZorvaTest::LogCapture log;
    ASSERT_EQ(run({first, second}), 0);
    const std::vector<std::string> messages = log.messages();
    // Matches whole messages, error code included. A count of 1 would mean that the second mesh
    // relied on the first one's failed attempt.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Failed to attach dissolve shader for displacement (0x7: Out of memory)"),
              2)
        << "the second mesh tried for itself";
    EXPECT_EQ(Framework::Internal::g_dissolveShaders.m_ids.find(second->m_id), nullptr) << "and borrows nothing";
}

// A dissolve lasts as long as a dissolve displacer of its mesh: a frame in which the meshes' nodes
// do not run keeps it; once the displacer is released (unlinked, disabled) the mesh's entry goes
// at the next update, whether or not its node runs, and the mesh that borrowed it compiles its own.
TEST_F(MeshDisplacersTest, AMeshLosesItsDissolveWithItsLastDissolveDisplacer)
{
    const ObjectRef<Mesh> first = m_scene->createObject<Mesh>();
    const ObjectRef<Mesh> second = m_scene->createObject<Mesh>();
    // The first mesh is queued first, so it compiles and owns the shader; the second, with the
    // same node id, only refers to it. That is why own() is null for the second while
    // HasDissolveShader is true.
    DissolveMeshDisplacer* released = addDissolve(first, 5, 0.0f);
    addDissolve(second, 5, 0.0f);
    ASSERT_EQ(run({first, second}), 0);
    ASSERT_NE(Framework::Internal::g_dissolveShaders.own(first->m_id), nullptr);
    ASSERT_TRUE(Scene::HasDissolveShader(second->m_id));
    ASSERT_EQ(Framework::Internal::g_dissolveShaders.own(second->m_id), nullptr) << "it borrows the first mesh's";

    ASSERT_EQ(run({}), 0);
    EXPECT_TRUE(Scene::HasDissolveShader(first->m_id));
    EXPECT_TRUE(Scene::HasDissolveShader(second->m_id));

    // Clears the displacer's link to its mesh while the component itself stays in the system.
    released->m_object = {};
    // Only the second mesh is queued, so the first must lose its entry without its node running.
    // The second can no longer borrow and has to end up with an entry of its own in this same
    // update.
    ASSERT_EQ(run({second}), 0);
    EXPECT_FALSE(Scene::HasDissolveShader(first->m_id));
    EXPECT_NE(Framework::Internal::g_dissolveShaders.own(second->m_id), nullptr);
}
