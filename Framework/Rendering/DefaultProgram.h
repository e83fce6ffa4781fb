#pragma once

// The "Default" program: the graphics kernel the render passes draw with and the two compute
// kernels that complete commands of generated meshes on the GPU. Sources:
// Media/Shaders/Default.* with the records of Media/Shaders/Library.

#include "Framework/Rendering/Program.h"

namespace Framework::Rendering
{
struct DefaultProgram : ProgramDeclaration<DefaultProgram>
{
    static constexpr const char* kProgramName = "Default";
    static constexpr UInt32 kParameterCount = 12;

    ShaderParameterIndex TerrainShader{this, "TerrainShader"};
    ShaderParameterIndex MaterialShader{this, "MaterialShader"};
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer"};
    ShaderParameterIndex TerrainConstantBuffer{this, "TerrainConstantBuffer"};
    ShaderParameterIndex ShapeBuffer{this, "ShapeBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex DrawCommandBuffer{this, "DrawCommandBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ProceduralMeshBuffer{this, "ProceduralMeshBuffer"};
    ShaderParameterIndex ProceduralMeshInfoBuffer{this, "ProceduralMeshInfoBuffer"};
    ShaderParameterIndex ProceduralMeshInfoCount{this, "ProceduralMeshInfoCount"};
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer"};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
};

extern DefaultProgram g_defaultProgram;

namespace DefaultKernels
{
Kernel* GetKernelDrawDefault();            // graphics: both render passes
Kernel* GetKernelEncodeDrawCommands();     // 64
Kernel* GetKernelEncodeDispatchCommands(); // 64
} // namespace DefaultKernels
} // namespace Framework::Rendering
