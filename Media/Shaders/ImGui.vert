// RenderGui: GUI vertices written by PrepareGui, in display pixels with y down.

layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;    // colour rgb
layout(location = 2) in vec2 TexCoord0;
layout(location = 3) in vec2 TexCoord1; // colour alpha in x

uniform mat4 ProjectionMatrix;

out vec2 GuiTexCoord;
out vec4 GuiColor;

void main()
{
    GuiTexCoord = TexCoord0;
    GuiColor = vec4(Normal, TexCoord1.x);
    gl_Position = ProjectionMatrix * vec4(Position.xy, 0.0, 1.0);
}
