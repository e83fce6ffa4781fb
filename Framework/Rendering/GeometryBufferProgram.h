#pragma once

// The "GeometryBuffer" program: the parameters, kernels and compile-time switches of the geometry
// buffer's own passes (depth pre-pass, shadow maps, history and reflections, light culling,
// shadow matrices, light probes, BRDF table, debug views). Sources: Media/Shaders/GeometryBuffer.*
// with the records of Media/Shaders/Library.
//
// Parameters are process-wide records: a pass writes every parameter it reads right before its
// draw or dispatch, and puts what it bound for writing back into the declared state afterwards
// (reflect(), or ResetRWTileBuffer() for the one record the light culling resets on its own).
// A switch set for a pass is restored when the pass ends (ScopedContextSwitch).

#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"

namespace Framework::Rendering
{
struct GeometryBufferProgram : ProgramDeclaration<GeometryBufferProgram>
{
    static constexpr const char* kProgramName = "GeometryBuffer";
    static constexpr UInt32 kParameterCount = 48;

    ShaderParameterIndex ColorBuffer{this, "ColorBuffer"}; // DrawHistory's read as an image
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer"};
    ShaderParameterIndex DetailsBuffer{this, "DetailsBuffer"};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer"};
    ShaderParameterIndex SpecularBuffer{this, "SpecularBuffer"};
    ShaderParameterIndex ReflectionsImage{this, "ReflectionsImage"}; // DrawReflections' reads as images (SpecularImage also DrawHistory's)
    ShaderParameterIndex SpecularImage{this, "SpecularImage"};
    ShaderParameterIndex DetailsImage{this, "DetailsImage"};
    ShaderParameterIndex OcclusionImage{this, "OcclusionImage"};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer"};
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer"};
    ShaderParameterIndex PreviousMeshDataBuffer{this, "PreviousMeshDataBuffer"};
    ShaderParameterIndex DebugViewProjectionInverse{this, "DebugViewProjectionInverse"};
    ShaderParameterIndex RWTileBuffer{this, "RWTileBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex CullingBuffer{this, "CullingBuffer"};
    ShaderParameterIndex RWCullingBuffer{this, "RWCullingBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex CullingCountBuffer{this, "CullingCountBuffer"};
    ShaderParameterIndex RWCullingCountBuffer{this, "RWCullingCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex AlphaSampleBuffer{this, "AlphaSampleBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex AlphaSampleCountBuffer{this, "AlphaSampleCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex DepthBoundsBuffer{this, "DepthBoundsBuffer"};
    ShaderParameterIndex DissolveConstantBuffer{this, "DissolveConstantBuffer"};
    ShaderParameterIndex RWDepthBoundsBuffer{this, "RWDepthBoundsBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex IndirectArgsBuffer{this, "IndirectArgsBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex LightCullBuffer{this, "LightCullBuffer"};
    ShaderParameterIndex LightProbeBuffer{this, "LightProbeBuffer"};
    ShaderParameterIndex LightProbeRoughness{this, "LightProbeRoughness"};
    ShaderParameterIndex ShadowCasterCount{this, "ShadowCasterCount"};
    ShaderParameterIndex ViewMatrix{this, "ViewMatrix"};
    ShaderParameterIndex ViewProjectionMatrix{this, "ViewProjectionMatrix"};
    ShaderParameterIndex RWShadowMatrixBuffer{this, "RWShadowMatrixBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ShadowMatrixSourceBuffer{this, "ShadowMatrixSourceBuffer"}; // a constant range's texel view
    ShaderParameterIndex ShadowMatrixSourceStart{this, "ShadowMatrixSourceStart"};
    ShaderParameterIndex ShadowMatrixCount{this, "ShadowMatrixCount"};
    ShaderParameterIndex RWLightListBuffer{this, "RWLightListBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWZBinBuffer{this, "RWZBinBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ZBinStarts{this, "ZBinStarts"};
    ShaderParameterIndex RWZBinStarts{this, "RWZBinStarts", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ZBinEnds{this, "ZBinEnds"};
    ShaderParameterIndex RWZBinEnds{this, "RWZBinEnds", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex DissolveShader{this, "DissolveShader"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    ShaderParameterIndex MaxCullingCount{this, "MaxCullingCount"};
    ShaderParameterIndex LoTileBitShift{this, "LoTileBitShift"};
    ShaderParameterIndex LoTileSize{this, "LoTileSize"};
    ShaderParameterIndex LightCount{this, "LightCount"};
    ShaderParameterIndex WorkCount{this, "WorkCount"};

    // Puts only RWTileBuffer back into its declared state.
    void ResetRWTileBuffer() { resetParameter(RWTileBuffer); }
};

extern GeometryBufferProgram g_geometryBufferProgram;

// The alpha resolve's program (AlphaResolve.h): the queue built into a per-pixel mask and
// resolved into the colour image. Sources: Media/Shaders/AlphaResolve.comp.
struct AlphaResolveProgram : ProgramDeclaration<AlphaResolveProgram>
{
    static constexpr const char* kProgramName = "AlphaResolve";
    static constexpr UInt32 kParameterCount = 11;

    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex InputBuffer{this, "InputBuffer"};
    ShaderParameterIndex AlphaSampleBuffer{this, "AlphaSampleBuffer"};
    ShaderParameterIndex AlphaSampleCountBuffer{this, "AlphaSampleCountBuffer"};
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex AlphaMaskBuffer{this, "AlphaMaskBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex OutputBuffer{this, "OutputBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    ShaderParameterIndex MaxAlphaSampleCount{this, "MaxAlphaSampleCount"};
};

// The sky from an equirectangular map (SkyRenderer.h): HDRIBuffer is the map's texture-cache
// location. Sources: Media/Shaders/HDRI.*.
struct HDRIProgram : ProgramDeclaration<HDRIProgram>
{
    static constexpr const char* kProgramName = "HDRI";
    static constexpr UInt32 kParameterCount = 1;

    ShaderParameterIndex HDRIBuffer{this, "HDRIBuffer"};
};

// The procedural daylight sky (SkyRenderer.h). Sources: Media/Shaders/Sky.*.
struct SkyProgram : ProgramDeclaration<SkyProgram>
{
    static constexpr const char* kProgramName = "Sky";
    static constexpr UInt32 kParameterCount = 5;

    ShaderParameterIndex Rayleigh{this, "Rayleigh"};
    ShaderParameterIndex MieCoefficient{this, "MieCoefficient"};
    ShaderParameterIndex MieDirectional{this, "MieDirectional"};
    ShaderParameterIndex SkyTurbidity{this, "SkyTurbidity"};
    ShaderParameterIndex SunPosition{this, "SunPosition"};
};

extern AlphaResolveProgram g_alphaResolveProgram;
extern HDRIProgram g_hdriProgram;
extern SkyProgram g_skyProgram;

// One getter per kernel, each building its kernel (id, name, local size, default pipeline
// states) on the first call.
namespace GeometryBufferKernels
{
// Graphics kernels (local size 1, 1, 1).
Kernel* GetKernelDrawDepth();              // shadow maps: casters that may discard (dissolve)
Kernel* GetKernelDrawOpaqueDepth();        // shadow maps: casters drawn whole
Kernel* GetKernelDrawDepthNormal();        // depth pre-pass
Kernel* GetKernelDrawDepthNormalVelocity(); // depth pre-pass with velocity
Kernel* GetKernelDrawHistory();
Kernel* GetKernelDrawReflections();
Kernel* GetKernelDrawBrdf();
Kernel* GetKernelDrawEnvironment();
Kernel* GetKernelDrawIrradiance();
Kernel* GetKernelDrawGBuffers();           // debug views from here to DrawShadowBuffer
Kernel* GetKernelDrawLightCount();
Kernel* GetKernelDrawDepthBounds();
Kernel* GetKernelDrawViewFrustum();
Kernel* GetKernelDrawShadowBuffer();
// Compute kernels of the light culling and the shadow matrices.
Kernel* GetKernelComputeDepthBounds(); // 8 x 8, a 16 x 16 tile in quads
Kernel* GetKernelClearZBins();         // 64
Kernel* GetKernelEncodeZBins();        // 64
Kernel* GetKernelWriteZBins();         // 64
Kernel* GetKernelUpdateCullingWork();  // 1
Kernel* GetKernelWriteCullingWork();   // 64
Kernel* GetKernelCleanTiles();         // 64
Kernel* GetKernelClearTiles();         // 64
Kernel* GetKernelWriteTiles();         // 64
Kernel* GetKernelWriteShadowMatrix();  // 64
// The sky kernel the sky pipeline state draws with; its sources are those of the "HDRI" and
// "Sky" programs.
Kernel* GetKernelDrawSky();
// The alpha resolve's compute kernels.
Kernel* GetKernelClearAlphaMask();   // 8 x 8
Kernel* GetKernelBuildAlphaMask();   // 64
Kernel* GetKernelResolveAlphaMask(); // 8 x 8
} // namespace GeometryBufferKernels

// The geometry buffer's compile-time switches, each emitting the define of its name while on.
// Built before main in this order, right after the program.
struct GeometryBufferSwitches
{
    static ContextSwitch USE_IBL;              // the scene has a sky (light probes)
    static ContextSwitch USE_LTC;              // area lights were gathered and their tables exist
    static ContextSwitch USE_Z_BINS;           // lighting reads the z-bins
    static ContextSwitch DRAW_SKYBOX;          // the sky draw, from USE_IBL
    static ContextSwitch FLIP_TEXCOORDS;       // while cube faces are rendered
    static ContextSwitch HAS_DEPTH_BOUNDS;     // light culling with per-tile depth bounds
    static ContextSwitch HAS_SHADOWS;          // main segment pass: a shadow caster exists
    static ContextSwitch HAS_DIFFUSE_BUFFER;   // the diffuse image is in use
    static ContextSwitch HAS_OCCLUSION_BUFFER; // the occlusion image is in use
    static ContextSwitch HAS_VELOCITY_BUFFER;  // the debug view shows velocity
    static ContextSwitch USE_DIFFUSE_IBL;      // on at start
    static ContextSwitch USE_SPECULAR_IBL;     // on at start
    static ContextSwitch USE_ALPHA_RESOLVE;    // depth pre-pass queues stochastic samples
    static ContextSwitch OPAQUE_DEPTH;         // depth pre-pass segment without a cut-out instance
};
} // namespace Framework::Rendering
