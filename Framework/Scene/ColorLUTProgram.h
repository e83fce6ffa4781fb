#pragma once

// The "ColorLUT" program: the colour-table import fills a LUT's 3D texture with it (UploadLUT)
// and the colour-table effect maps a camera's image through that texture (ApplyLUT). One program,
// one source file, two users.

#include "Framework/Rendering/Program.h"

namespace Framework::Internal
{
struct ColorLUTProgram : Rendering::ProgramDeclaration<ColorLUTProgram>
{
    static constexpr const char* kProgramName = "ColorLUT";
    // ApplyLUT: the image mapped in place, the table, and how much of the result goes into
    // which channels.
    Rendering::ShaderParameterIndex ColorBuffer{this, "ColorBuffer", Rendering::SHADER_PARAMETER_ACCESS_READ_WRITE};
    Rendering::ShaderParameterIndex ColorLUTBuffer{this, "ColorLUTBuffer"};
    Rendering::ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    Rendering::ShaderParameterIndex BlendChannels{this, "BlendChannels"};
    // UploadLUT: the table's records and the texture they go into, at 8 bits per channel.
    Rendering::ShaderParameterIndex LutData{this, "LutData"};
    Rendering::ShaderParameterIndex LutBuffer{this, "LutBuffer", Rendering::SHADER_PARAMETER_ACCESS_WRITE};
    Rendering::ShaderParameterIndex LutSize{this, "LutSize"};
};

extern ColorLUTProgram g_colorLUTProgram;
} // namespace Framework::Internal
