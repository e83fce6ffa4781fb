#pragma once

// Fits linearly transformed cosines to the GGX specular lobe for the area-light tables
// "LTCMat64x64.dds" and "LTCAmp64x64.dds" (the generator and its tests share this code).
//
// The lobe, which the shading must evaluate the same way:
//   f(v, l) cos(theta_l) = D(h) G2(v, l) / (4 cos(theta_v)),  h = normalize(v + l), Fresnel = 1
//   D(h)     = alpha^2 / (pi ((n.h)^2 (alpha^2 - 1) + 1)^2)                  (GGX distribution)
//   G2(v, l) = 1 / (1 + Lambda(v) + Lambda(l))     (Smith, height-correlated masking-shadowing)
//   Lambda(w) = (sqrt(1 + alpha^2 tan^2(theta_w)) - 1) / 2
//   alpha    = roughness^2, at least kMinAlpha.
//
// A linearly transformed cosine is the clamped cosine max(0, z) / pi carried through a 3 x 3
// matrix M: D(w) = Do(normalize(Minv w)) |det Minv| / |Minv w|^3 with Minv = M^-1. Its integral
// over a polygon is the clamped cosine's over the polygon's corners transformed by Minv, which
// has a closed form; that is what makes area lights cheap.
//
// Tables: 64 x 64 texels, row y = 0 first in the file; texel (x, y) holds the cell
//   roughness              = x / 63,
//   sqrt(1 - cos(theta_v)) = y / 63 (cos(theta_v) at least kMinCosTheta),
// so a lookup at uv = (roughness, sqrt(1 - n.v)) * 63/64 + 0.5/64 lands on texel centres.
// The fit works in the frame with the normal on +z and the view in the xz-plane with x >= 0.
//   LTCMat (RGBA16F): Minv / Minv[1][1], whose only other non-zero entries are stored as
//     (r, g, b, a) = (Minv[0][0], Minv[0][2], Minv[2][0], Minv[2][2])   ([row][column]), i.e.
//     Minv = | r 0 g |
//            | 0 1 0 |
//            | b 0 a |
//   LTCAmp (RGBA16F): (r, g) = (integral of f cos over the hemisphere, the same weighted by
//     (1 - v.h)^5); b and a are 0. With Schlick's Fresnel the specular integral over a polygon
//     is the normalised cosine's integral times F0 r + (1 - F0) g.
// The scale of Minv does not change D, so dividing by the middle entry loses nothing.

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

namespace ZorvaTools::Ltc
{
constexpr int kTableSize = 64;
// Below this the lobe is sharper than anything a 16-bit table or a pixel resolves.
constexpr double kMinAlpha = 1e-3;
// The last row would be a view in the surface's plane, where the lobe is undefined.
constexpr double kMinCosTheta = 1e-3;

struct Cell
{
    double alpha;
    double cosTheta;
};
Cell CellAt(int roughnessIndex, int angleIndex);
glm::dvec3 ViewDirection(double cosTheta);

// The GGX lobe for one view. `Evaluate` returns f cos for light direction `l` and gives the
// density with which SampleVisibleNormals produces `l` and the Schlick weight (1 - v.h)^5.
struct Lobe
{
    double alpha;
    glm::dvec3 view;

    double evaluate(const glm::dvec3& l, double* pdf, double* schlickWeight) const;
    // Light direction from the visible-normal distribution; u1, u2 in [0, 1).
    glm::dvec3 sampleVisibleNormals(double u1, double u2) const;
};

// Integrals over the hemisphere of f cos (the norm), of f cos (1 - v.h)^5, and the mean light
// direction under f cos / norm, by stratified visible-normal sampling on a grid of
// gridSize x gridSize points.
struct LobeIntegrals
{
    double norm;
    double fresnel;
    glm::dvec3 meanDirection;
};
LobeIntegrals IntegrateLobe(const Lobe& lobe, int gridSize);
// The light falling below the horizon makes the integrand discontinuous; from 256 points a side
// the norm is within 3e-4 of its value, finer than a half float resolves.
constexpr int kIntegrationGrid = 256;

// M = R(angle) * | m00  0   m02 |
//                | 0    m11 0   |
//                | 0    0   1   |
// where R rotates +z toward +x by `angle` about y. Every matrix of the lobe's symmetry (up to
// scale, with positive determinant) has this form.
struct Transform
{
    double angle;
    double m00;
    double m11;
    double m02;

    glm::dmat3 matrix() const;
};

struct Cosine
{
    explicit Cosine(const Transform& transform);

    double evaluate(const glm::dvec3& w) const;
    glm::dvec3 sample(double u1, double u2) const;

    glm::dmat3 m;
    glm::dmat3 inverse;
    double inverseDeterminant;
};

// The distance between the normalised lobe and the cosine: the integral of |D - f cos / norm|^power
// over the sphere, estimated from both distributions' samples (balance heuristic). The fit uses
// power 3, which weighs the peak, where a fit matters most for highlights; power 1 gives the
// share of the distribution that is misplaced (0 to 2), comparable between cells.
double FitError(const Cosine& cosine, const Lobe& lobe, double norm, int gridSize, int power);

struct FitResult
{
    Transform transform;
    double error;
    int evaluations;
};
// Nelder-Mead over (angle, log m00, log m11, m02) from `start`; a null start begins with the
// cosine turned to the lobe's mean direction and scaled by its width.
FitResult FitCell(const Cell& cell, const LobeIntegrals& integrals, const Transform* start);

struct Texel
{
    float mat[4]; // r, g, b, a of LTCMat
    float amp[4]; // r, g, b, a of LTCAmp
};
Texel MakeTexel(const Transform& transform, const LobeIntegrals& integrals);

// Fits cells (x, angleIndex) from x = 63 down to x = lowestRoughnessIndex, each starting from the
// rougher neighbour's result; rougher lobes are closer to a cosine, so the chain starts easy.
// texels[x] receives cell x; distances, when given, the fits' misplaced shares (FitError, power 1).
void FitRow(int angleIndex, int lowestRoughnessIndex, Texel* texels, double* distances = nullptr);

// IEEE half precision, rounded to nearest even.
std::uint16_t FloatToHalf(float value);

// A classic DDS file (FourCC 113: four 16-bit float channels) of width x height texels given as
// width x height x 4 floats, row y = 0 first.
std::vector<std::uint8_t> EncodeDDS(int width, int height, const std::vector<float>& rgba);
} // namespace ZorvaTools::Ltc
