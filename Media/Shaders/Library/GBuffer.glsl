// What the geometry buffer's images hold, for the passes that write and read them
// (C++: Rendering::GBuffer in Framework/Rendering/GeometryBuffer.h).
//
//   COLOR        RGBA16F  lit colour
//   DIFFUSE      RGBA16F  diffuse global illumination (denoised), read by the main pass
//   SPECULAR     RGBA16F  rgb: the view-dependent (specular) radiance the main pass added to COLOR;
//                         a: N.V of the shaded point
//   OCCLUSION    R16F     ambient occlusion, 1 unoccluded
//   REFLECTIONS  RGBA16F  rgb: radiance reflected toward the eye before the BRDF weight; a: confidence
//   NORMAL       RGBA8    rgb: world-space normal x 0.5 + 0.5, (0, 0, 0) where nothing was drawn; a: 1
//   DETAILS      RGBA8    rgb: specular reflectance at normal incidence (F0); a: perceptual roughness
//   VELOCITY     RGB16F   xy: texture-coordinate motion since the previous frame (current - previous),
//                         without jitter; z: 0
//   DEPTH        DEPTH32F depth, 1 where nothing was drawn
//   HISTORY      RGBA16F  radiance without the view-dependent part, what other viewpoints may reuse
// and the previous-frame copies of NORMAL, DETAILS, VELOCITY and DEPTH.

#ifndef LIBRARY_GBUFFER_GLSL
#define LIBRARY_GBUFFER_GLSL

vec4 EncodeNormal(vec3 normal) { return vec4(normalize(normal) * 0.5 + 0.5, 1.0); }

vec3 DecodeNormal(vec4 encoded) { return normalize(encoded.xyz * 2.0 - 1.0); }

vec4 EncodeDetails(vec3 f0, float roughness) { return vec4(clamp(f0, 0.0, 1.0), clamp(roughness, 0.0, 1.0)); }

// NaN and infinity never enter an image that later passes feed back.
vec3 FiniteOrZero(vec3 value) { return any(isnan(value)) || any(isinf(value)) ? vec3(0.0) : value; }

#endif
