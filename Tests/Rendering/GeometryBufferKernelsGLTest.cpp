/*
 * Builds the geometry buffer kernels, in tables of kernel getters and switches, and fails for each
 * one that does not compile. A compute kernel passes when its compiled program is non-zero, a
 * graphics kernel when it links together with a fragment stage. The dissolve test also sets a
 * shader and a switch on shared state, so it has to put the program's records back before its
 * local shader goes away.
 */
#include "Framework/MediaPaths.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/Shader.h"

#include "Rendering/ProgramTestSupport.h"
#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using namespace Framework::Rendering::GeometryBufferKernels;

namespace
{
using Switches = GeometryBufferSwitches;


// One row is built once plain and once per listed switch, so a row with two switches means three
// builds and none with both on.
struct KernelCase
{
    Kernel* (*kernel)();
    std::vector<ContextSwitch*> variants; // each compiled on its own as well
};

bool Compiles(Kernel* kernel, bool compute)
{
    // A program of 0 stands for a failed build on the compute path.
    if (compute)
        return g_geometryBufferProgram.getCompiledComputeProgram(kernel).m_program != 0;
    return ZorvaTest::LinksWithFragmentStage(g_geometryBufferProgram, kernel);
}

void ExpectCompiles(const std::vector<KernelCase>& cases, bool compute)
{
    for (const KernelCase& c : cases)
    {
        Kernel* kernel = c.kernel();
        // One capture spans the plain build and the variants of this kernel, so a variant's
        // failure text may include lines logged by its earlier builds.
        ZorvaTest::LogCapture log;
        // EXPECT rather than ASSERT, so one broken kernel does not hide the ones after it.
        EXPECT_TRUE(Compiles(kernel, compute)) << kernel->m_name << "\n" << ::testing::PrintToString(log.messages());
        for (ContextSwitch* variant : c.variants)
        {
            // The guard lives for one iteration, which keeps the variants from being combined.
            const ScopedContextSwitch on(*variant, true);
            EXPECT_TRUE(Compiles(kernel, compute))
                << kernel->m_name << " with " << variant->m_name << "\n" << ::testing::PrintToString(log.messages());
        }
    }
}
} // namespace

// Every kernel of the program builds on this driver, in the variants its passes use, within the
// per-stage limits (sixteen storage blocks per compute stage among them).
TEST(GeometryBufferKernels, ComputeKernelsCompileInEveryVariant)
{
    ExpectCompiles({{&GetKernelClearTiles, {}},
                    {&GetKernelClearZBins, {}},
                    {&GetKernelEncodeZBins, {}},
                    {&GetKernelWriteZBins, {}},
                    {&GetKernelComputeDepthBounds, {}},
                    {&GetKernelWriteCullingWork, {&Switches::HAS_DEPTH_BOUNDS}},
                    {&GetKernelUpdateCullingWork, {&Switches::HAS_DEPTH_BOUNDS}},
                    {&GetKernelWriteTiles, {&Switches::HAS_DEPTH_BOUNDS, &Switches::USE_Z_BINS}},
                    {&GetKernelCleanTiles, {&Switches::HAS_DEPTH_BOUNDS}},
                    {&GetKernelWriteShadowMatrix, {}}},
                   true);
}

TEST(GeometryBufferKernels, GraphicsKernelsCompileInEveryVariant)
{
    ExpectCompiles({{&GetKernelDrawDepth, {}},
                    {&GetKernelDrawDepthNormal, {&Switches::USE_ALPHA_RESOLVE, &Switches::OPAQUE_DEPTH}},
                    {&GetKernelDrawDepthNormalVelocity, {&Switches::USE_ALPHA_RESOLVE, &Switches::OPAQUE_DEPTH}},
                    {&GetKernelDrawHistory, {&Switches::HAS_DIFFUSE_BUFFER}},
                    {&GetKernelDrawReflections, {&Switches::HAS_DIFFUSE_BUFFER, &Switches::HAS_OCCLUSION_BUFFER}},
                    {&GetKernelDrawBrdf, {}},
                    {&GetKernelDrawEnvironment, {&Switches::FLIP_TEXCOORDS}},
                    {&GetKernelDrawIrradiance, {&Switches::FLIP_TEXCOORDS}},
                    {&GetKernelDrawGBuffers, {&Switches::HAS_VELOCITY_BUFFER}},
                    {&GetKernelDrawLightCount, {&Switches::USE_Z_BINS}},
                    {&GetKernelDrawDepthBounds, {&Switches::HAS_DEPTH_BOUNDS}},
                    {&GetKernelDrawViewFrustum, {}},
                    {&GetKernelDrawShadowBuffer, {}}},
                   false);
}

// The dissolve hook calls the snippet with the shared Surface record, so its variants build once
// that library file is in the tree.
TEST(GeometryBufferKernels, DepthKernelsCompileWithADissolveShader)
{
    const std::filesystem::path library =
        std::filesystem::path(GetMediaPaths().m_mediaRoot) / "Media/Shaders/Library/Surface.glsl";
    if (!std::filesystem::exists(library))
        GTEST_SKIP() << "no " << library.string() << " yet";
    Shader dissolve;
    // The assertion leaves the test before anything is set on the shared program, so a failed
    // create needs no clean-up there.
    ASSERT_EQ(dissolve.create("void main(in Surface surface, inout float opacity)\r\n"
                              "{ opacity *= dissolveConstantBuffer[0].x; }\r\n"),
              0);
    g_geometryBufferProgram.setShader(g_geometryBufferProgram.DissolveShader, &dissolve);
    // Stays on to the end of the test, so the USE_ALPHA_RESOLVE build below has both switches on.
    const ScopedContextSwitch on(RenderPassSwitches::USE_DISSOLVE_SHADER, true);
    ExpectCompiles({{&GetKernelDrawDepth, {}}, {&GetKernelDrawDepthNormalVelocity, {&Switches::USE_ALPHA_RESOLVE}}}, false);
    // Clears the DissolveShader record while the shader still exists; destroying it first would
    // leave the shared program set to a dead shader.
    g_geometryBufferProgram.reflect();
    dissolve.destroy();
}
