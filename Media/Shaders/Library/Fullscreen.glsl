// The vertex stage of a full-screen pass: the full-screen mesh's triangle covers clip space at
// the given depth (-1 near, 1 far), so the fragment stage works from gl_FragCoord alone. The
// position is invariant: a pass that tests for equal depth meets exactly what was cleared or drawn.

#ifndef LIBRARY_FULLSCREEN_GLSL
#define LIBRARY_FULLSCREEN_GLSL

layout(location = 0) in vec3 Position;

invariant gl_Position;

void FullscreenVertex(in float depth)
{
    gl_Position = vec4(Position.xy, depth, 1.0);
}

#endif
