// Vertex stage of "DrawSky", shared by the "Sky" and "HDRI" programs: the full-screen triangle on
// the far plane, so that the sky pipeline state's equal depth test keeps it exactly where nothing
// was drawn (depth 1). The probe faces draw it without a depth target.

layout(location = 0) in vec3 Position;

out vec2 TexCoord;

_kernel void DrawSky()
{
    TexCoord = Position.xy * 0.5 + 0.5;
#ifdef FLIP_TEXCOORDS
    TexCoord.y = 1.0 - TexCoord.y;
#endif
    gl_Position = vec4(Position.xy, 1.0, 1.0);
}
