// Cubic Bezier segments of a curve buffer: element 0 holds the segment count as uint bits,
// elements 3k + 1, 3k + 2 and 3k + 3 the x, y and z rows (P0, P1, P2, P3) of segment k.

#ifndef LIBRARY_SPLINE_GLSL
#define LIBRARY_SPLINE_GLSL

vec3 SplinePosition0(in vec4 xRow, in vec4 yRow, in vec4 zRow) { return vec3(xRow.x, yRow.x, zRow.x); }
vec3 SplinePosition1(in vec4 xRow, in vec4 yRow, in vec4 zRow) { return vec3(xRow.w, yRow.w, zRow.w); }

vec3 SplineEvaluate(in vec4 xRow, in vec4 yRow, in vec4 zRow, in float u)
{
    float v = 1.0f - u;
    vec4 w = vec4(v * v * v, 3.0f * v * v * u, 3.0f * v * u * u, u * u * u);
    return vec3(dot(w, xRow), dot(w, yRow), dot(w, zRow));
}

// Start parameter for the closest point to p: its projection onto the chord p0-p1.
float SplineClosestPoint(in vec3 p, in vec3 p0, in vec3 p1)
{
    vec3 chord = p1 - p0;
    return clamp(dot(p - p0, chord) / max(dot(chord, chord), 1e-12f), 0.0f, 1.0f);
}

// Refines the parameter of the segment's point closest to p by Newton-Raphson steps on
// f(u) = (B(u) - p) . B'(u), kept inside [0, 1]; writes it to t and returns the distance.
float SplineClosestPointNewtonRaphson(in vec4 xRow, in vec4 yRow, in vec4 zRow, in vec3 p, in float start,
                                      in uint iterations, out float t)
{
    float u = clamp(start, 0.0f, 1.0f);
    for (uint i = 0u; i < iterations; ++i)
    {
        vec4 d1 = vec4(6.0f * u - 3.0f - 3.0f * u * u, 3.0f - 12.0f * u + 9.0f * u * u, 6.0f * u - 9.0f * u * u, 3.0f * u * u);
        vec4 d2 = vec4(6.0f - 6.0f * u, 18.0f * u - 12.0f, 6.0f - 18.0f * u, 6.0f * u);
        vec3 offset = SplineEvaluate(xRow, yRow, zRow, u) - p;
        vec3 tangent = vec3(dot(d1, xRow), dot(d1, yRow), dot(d1, zRow));
        vec3 curvature = vec3(dot(d2, xRow), dot(d2, yRow), dot(d2, zRow));
        float f = dot(offset, tangent);
        float df = dot(tangent, tangent) + dot(offset, curvature);
        // A flat or concave spot gives no usable step: the current parameter stays.
        if (abs(df) < 1e-12f)
            break;
        u = clamp(u - f / df, 0.0f, 1.0f);
    }
    t = u;
    return length(SplineEvaluate(xRow, yRow, zRow, u) - p);
}

float SplineClosestPointNewtonRaphson(in vec4 xRow, in vec4 yRow, in vec4 zRow, in vec3 p, in float start, in uint iterations)
{
    float t;
    return SplineClosestPointNewtonRaphson(xRow, yRow, zRow, p, start, iterations, t);
}

#endif
