// The full-screen draw of the fog: the texture coordinate follows the position.

layout(location = 0) in vec3 Position;

out vec2 TexCoord;

_kernel void DrawFog()
{
    TexCoord = Position.xy * 0.5 + 0.5;
    gl_Position = vec4(Position.xy, 0.0, 1.0);
}
