// RenderGui: every command samples the font atlas (white texels for untextured shapes).

in vec2 GuiTexCoord;
in vec4 GuiColor;

layout(location = 0) out vec4 FragColor;

uniform sampler2D FontBuffer;

_kernel void RenderGui()
{
    FragColor = GuiColor * texture(FontBuffer, GuiTexCoord);
}
