// Full-screen passes of the present step: the full-screen mesh covers clip space, and the
// texture coordinate follows the position so no mesh attribute other than it matters.

layout(location = 0) in vec3 Position;

out vec2 TexCoord;

void main()
{
    TexCoord = Position.xy * 0.5 + 0.5;
    gl_Position = vec4(Position.xy, 0.0, 1.0);
}
