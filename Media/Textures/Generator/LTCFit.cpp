/*
 * Fits a linearly transformed cosine to the GGX reflection lobe of each roughness and view angle,
 * and packs the results for a lookup texture. FitRow drives one row: it integrates the lobe,
 * searches for the transform with the least error and stores the inverse matrix beside the lobe's
 * integrals. The search compares both shapes as normalised densities, so the lobe's energy travels
 * separately in the amplitudes. EncodeDDS then turns a float image into the bytes of a half-float
 * DDS file. Sampling uses fixed strata instead of random numbers, which makes runs repeatable.
 */
#include "LTCFit.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace ZorvaTools::Ltc
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Smith's masking term for GGX, where 1 / (1 + Lambda) is the visible share. It is 0 for a
// direction along the normal and grows toward the horizon; cosTheta must not be 0, since it
// divides.
double Lambda(double alpha, double cosTheta)
{
    const double cos2 = cosTheta * cosTheta;
    const double tan2 = std::max(0.0, 1.0 - cos2) / cos2;
    return 0.5 * (std::sqrt(1.0 + alpha * alpha * tan2) - 1.0);
}

double Distribution(double alpha, double cosH)
{
    const double a2 = alpha * alpha;
    const double d = cosH * cosH * (a2 - 1.0) + 1.0;
    return a2 / (kPi * d * d);
}

// Centre of stratum k of n.
double Stratum(int k, int n)
{
    // With n = 32 the first centre is 0.015625 and the last 0.984375, so samples stay off the ends
    // 0 and 1.
    return (k + 0.5) / n;
}
} // namespace

// The cosine falls with the square of the index: halfway along, v = 0.5 gives 0.75. A lookup must
// therefore use sqrt(1 - cosTheta) as its coordinate, and the square root of alpha as the other.
// The lower limits keep later divisions by alpha and the view cosine finite.
Cell CellAt(int roughnessIndex, int angleIndex)
{
    const double roughness = double(roughnessIndex) / (kTableSize - 1);
    const double v = double(angleIndex) / (kTableSize - 1);
    return {std::max(roughness * roughness, kMinAlpha), std::max(1.0 - v * v, kMinCosTheta)};
}

glm::dvec3 ViewDirection(double cosTheta)
{
    // The lobe is isotropic, so one azimuth stands for all of them and the view can stay in the xz
    // plane.
    return {std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta)), 0.0, cosTheta};
}

// Returns the reflectance without Fresnel, already multiplied by the light's cosine, which cancels
// against the same cosine in the denominator. The density and the Schlick weight come back through
// the pointers.
double Lobe::evaluate(const glm::dvec3& l, double* pdf, double* schlickWeight) const
{
    *pdf = 0.0;
    *schlickWeight = 0.0;
    const glm::dvec3 sum = view + l;
    const double length = glm::length(sum);
    // A light exactly opposite the view has no half vector, and dividing by the zero length would
    // give NaN.
    if (length <= 0.0)
        return 0.0;
    const glm::dvec3 h = sum / length;
    const double vDotH = glm::dot(view, h);
    if (h.z <= 0.0 || vDotH <= 0.0)
        return 0.0;
    const double d = Distribution(alpha, h.z);
    const double lambdaV = Lambda(alpha, view.z);
    // The visible-normal density carried to the light direction by the reflection's Jacobian.
    *pdf = d / (1.0 + lambdaV) / (4.0 * view.z);
    // The density stays set here although the value is 0: the sampler can produce directions below
    // the horizon, and FitError has to count their density.
    if (l.z <= 0.0)
        return 0.0;
    *schlickWeight = std::pow(1.0 - vDotH, 5.0);
    return d / (1.0 + lambdaV + Lambda(alpha, l.z)) / (4.0 * view.z);
}

glm::dvec3 Lobe::sampleVisibleNormals(double u1, double u2) const
{
    // The view in the stretched space where the distribution is a hemisphere of radius 1; its
    // visible normals are a disk half-warped by the view's tilt, then unstretched.
    const glm::dvec3 vh = glm::normalize(glm::dvec3(alpha * view.x, alpha * view.y, view.z));
    const double lengthSq = vh.x * vh.x + vh.y * vh.y;
    // A view along the normal leaves no horizontal part to build a tangent from, and any tangent
    // then serves.
    const glm::dvec3 t1 = lengthSq > 0.0 ? glm::dvec3(-vh.y, vh.x, 0.0) / std::sqrt(lengthSq) : glm::dvec3(1, 0, 0);
    const glm::dvec3 t2 = glm::cross(vh, t1);
    const double r = std::sqrt(u1);
    const double phi = 2.0 * kPi * u2;
    const double p1 = r * std::cos(phi);
    // For a view along the normal s is 1 and the whole disk is used; toward grazing it nears 0.5,
    // which squeezes the disk to the side the view can see.
    const double s = 0.5 * (1.0 + vh.z);
    const double p2 = (1.0 - s) * std::sqrt(std::max(0.0, 1.0 - p1 * p1)) + s * r * std::sin(phi);
    const glm::dvec3 nh = p1 * t1 + p2 * t2 + std::sqrt(std::max(0.0, 1.0 - p1 * p1 - p2 * p2)) * vh;
    const glm::dvec3 n = glm::normalize(glm::dvec3(alpha * nh.x, alpha * nh.y, std::max(0.0, nh.z)));
    return glm::reflect(-view, n);
}

// The caller can rebuild the reflectance for a base value f0 as f0 * norm + (1 - f0) * fresnel.
// With norm 0.9, fresnel 0.1 and f0 0.04 that is 0.036 + 0.096 = 0.132.
LobeIntegrals IntegrateLobe(const Lobe& lobe, int gridSize)
{
    // Sampling the visible normals leaves the weight G2 / G1(v), at most 1: low variance even
    // for sharp lobes and grazing views.
    double norm = 0.0, fresnel = 0.0;
    glm::dvec3 mean(0.0);
    for (int i = 0; i < gridSize; ++i)
        for (int j = 0; j < gridSize; ++j)
        {
            const glm::dvec3 l = lobe.sampleVisibleNormals(Stratum(i, gridSize), Stratum(j, gridSize));
            double pdf, schlick;
            const double value = lobe.evaluate(l, &pdf, &schlick);
            if (value <= 0.0 || pdf <= 0.0)
                continue;
            const double weight = value / pdf;
            norm += weight;
            fresnel += weight * schlick;
            mean += weight * l;
        }
    // Skipped samples still count in the divisor, because light sent below the horizon is energy
    // the lobe loses.
    const double count = double(gridSize) * gridSize;
    LobeIntegrals result{norm / count, fresnel / count, glm::dvec3(0, 0, 1)};
    // This average is generally shorter than a unit vector. FitCell takes just its angle, so the
    // length does not matter there.
    if (norm > 0.0)
        result.meanDirection = mean / norm;
    return result;
}

glm::dmat3 Transform::matrix() const
{
    // glm is column-major: each vec3 is a column.
    const glm::dmat3 rotation(glm::dvec3(std::cos(angle), 0, -std::sin(angle)), glm::dvec3(0, 1, 0),
                              glm::dvec3(std::sin(angle), 0, std::cos(angle)));
    // The shape acts first and the rotation about y second. With m02 = 0 the z axis ends at (sin
    // angle, 0, cos angle), so a positive angle tilts the lobe toward +x.
    const glm::dmat3 shape(glm::dvec3(m00, 0, 0), glm::dvec3(0, m11, 0), glm::dvec3(m02, 0, 1));
    return rotation * shape;
}

// The inverse reads m and the determinant reads the inverse. Members are initialised in
// declaration order, so the class must declare them in this order.
Cosine::Cosine(const Transform& transform)
    : m(transform.matrix()), inverse(glm::inverse(m)), inverseDeterminant(std::abs(glm::determinant(inverse)))
{
}

double Cosine::evaluate(const glm::dvec3& w) const
{
    // Undoing the transform finds which cosine direction was carried to w, which must have unit
    // length. With the identity transform the result is w.z / pi.
    const glm::dvec3 original = inverse * w;
    const double length = glm::length(original);
    if (original.z <= 0.0)
        return 0.0;
    // The clamped cosine at the original direction times the Jacobian of the transform.
    return original.z / length / kPi * inverseDeterminant / (length * length * length);
}

glm::dvec3 Cosine::sample(double u1, double u2) const
{
    // The square root spreads points evenly over the unit disk, and lifting them onto the
    // hemisphere gives cosine-weighted directions. After the transform their density is the one
    // evaluate returns.
    const double r = std::sqrt(u1);
    const double phi = 2.0 * kPi * u2;
    const glm::dvec3 original(r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(0.0, 1.0 - u1)));
    return glm::normalize(m * original);
}

// Estimates the integral of the difference, or of its cube for any power but 1, between the fitted
// density and the lobe divided by norm, which must not be 0. Drawing from both shapes catches
// error where just one of them is large.
double FitError(const Cosine& cosine, const Lobe& lobe, double norm, int gridSize, int power)
{
    double error = 0.0;
    const auto term = [&](const glm::dvec3& l) {
        double lobePdf, schlick;
        const double target = lobe.evaluate(l, &lobePdf, &schlick) / norm;
        const double fitted = cosine.evaluate(l);
        const double pdfSum = fitted + lobePdf;
        if (pdfSum <= 0.0)
            return 0.0;
        const double difference = std::abs(fitted - target);
        // Dividing by the summed densities is the balance heuristic: the weight p / (p + q) times
        // 1 / p leaves 1 / (p + q), whichever sampler drew the direction.
        return (power == 1 ? difference : difference * difference * difference) / pdfSum;
    };
    for (int i = 0; i < gridSize; ++i)
        for (int j = 0; j < gridSize; ++j)
        {
            const double u1 = Stratum(i, gridSize), u2 = Stratum(j, gridSize);
            error += term(cosine.sample(u1, u2));
            error += term(lobe.sampleVisibleNormals(u1, u2));
        }
    return error / (double(gridSize) * gridSize);
}

namespace
{
constexpr int kFitGrid = 32;
constexpr int kParameterCount = 4;
using Point = std::array<double, kParameterCount>;

Transform ToTransform(const Point& p)
{
    // Searching the two scales as logarithms keeps them positive and makes steps relative: adding
    // 0.1 multiplies a scale by about 1.105.
    return {p[0], std::exp(p[1]), std::exp(p[2]), p[3]};
}

Point ToPoint(const Transform& t)
{
    return {t.angle, std::log(t.m00), std::log(t.m11), t.m02};
}

// Nelder-Mead with the usual coefficients (reflection 1, expansion 2, contraction 1/2, shrink
// 1/2). Deterministic: the same start gives the same result on every machine and thread count.
template <typename Function>
Point Minimise(const Function& function, const Point& start, const Point& steps, int maxEvaluations, double* best,
               int* evaluations)
{
    constexpr int n = kParameterCount;
    std::array<Point, n + 1> simplex;
    std::array<double, n + 1> values;
    simplex[0] = start;
    for (int i = 0; i < n; ++i)
    {
        simplex[i + 1] = start;
        // One extra corner per parameter gives the simplex its extent. A zero step would leave
        // that parameter without any spread to search along.
        simplex[i + 1][i] += steps[i];
    }
    int count = 0;
    for (int i = 0; i <= n; ++i, ++count)
        values[i] = function(simplex[i]);

    // From the centroid toward the highest point, t = -1 mirrors that point, -2 goes twice as far
    // beyond, and 0.5 stops halfway to it.
    const auto along = [&](const Point& from, const Point& to, double t) {
        Point p;
        for (int k = 0; k < n; ++k)
            p[k] = from[k] + t * (to[k] - from[k]);
        return p;
    };
    // The budget is checked between passes. A pass that shrinks costs 1 + 1 + 4 evaluations, so a
    // limit of 1000 can end at 1005.
    while (count < maxEvaluations)
    {
        std::array<int, n + 1> order;
        for (int i = 0; i <= n; ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](int a, int b) { return values[a] < values[b]; });
        const int lowest = order[0], secondHighest = order[n - 1], highest = order[n];

        // Converged when the simplex has collapsed in value and in extent.
        double extent = 0.0;
        for (int i = 0; i <= n; ++i)
            for (int k = 0; k < n; ++k)
                extent = std::max(extent, std::abs(simplex[i][k] - simplex[lowest][k]));
        // Either test alone ends the search. The tiny constant lets a best value of 0 pass, and
        // five equal values, such as 1e300 for points that are all out of range, stop it too.
        if (values[highest] - values[lowest] <= 1e-7 * std::abs(values[lowest]) + 1e-300 || extent < 1e-7)
            break;

        Point centroid{};
        for (int i = 0; i <= n; ++i)
            if (i != highest)
                for (int k = 0; k < n; ++k)
                    centroid[k] += simplex[i][k] / n;

        const Point reflected = along(centroid, simplex[highest], -1.0);
        const double reflectedValue = function(reflected);
        ++count;
        if (reflectedValue < values[lowest])
        {
            const Point expanded = along(centroid, simplex[highest], -2.0);
            const double expandedValue = function(expanded);
            ++count;
            if (expandedValue < reflectedValue)
                simplex[highest] = expanded, values[highest] = expandedValue;
            else
                simplex[highest] = reflected, values[highest] = reflectedValue;
            continue;
        }
        if (reflectedValue < values[secondHighest])
        {
            simplex[highest] = reflected, values[highest] = reflectedValue;
            continue;
        }
        // Contract toward the better of the highest point and its reflection.
        const bool outside = reflectedValue < values[highest];
        const Point contracted = along(centroid, outside ? reflected : simplex[highest], 0.5);
        const double contractedValue = function(contracted);
        ++count;
        if (contractedValue < std::min(reflectedValue, values[highest]))
        {
            simplex[highest] = contracted, values[highest] = contractedValue;
            continue;
        }
        // Neither reflection nor contraction helped, so the other corners move halfway to the best
        // one. The best corner keeps its place and value, so the best result so far cannot be
        // lost.
        for (int i = 0; i <= n; ++i)
            if (i != lowest)
            {
                simplex[i] = along(simplex[lowest], simplex[i], 0.5);
                values[i] = function(simplex[i]);
                ++count;
            }
    }
    // The last pass may have replaced a corner after the sort, so the best one is looked up again.
    const int lowest = int(std::min_element(values.begin(), values.end()) - values.begin());
    *best = values[lowest];
    *evaluations = count;
    return simplex[lowest];
}
} // namespace

FitResult FitCell(const Cell& cell, const LobeIntegrals& integrals, const Transform* start)
{
    const Lobe lobe{cell.alpha, ViewDirection(cell.cosTheta)};
    Transform initial;
    if (start != nullptr)
        initial = *start;
    else
    {
        const glm::dvec3 mean = integrals.meanDirection;
        // Without a neighbour to start from, the guess is a cosine tilted to the lobe's mean
        // direction and narrowed by alpha on both axes.
        initial = {std::atan2(mean.x, mean.z), cell.alpha, cell.alpha, 0.0};
    }
    // The range test is written as a negated condition so that NaN parameters fail it as well. The
    // huge value makes the search turn back without needing explicit bounds.
    const auto error = [&](const Point& p) {
        const Transform t = ToTransform(p);
        // Flattened beyond what a half float keeps, or turned past the horizon: no fit.
        if (!(t.m00 > 1e-6 && t.m11 > 1e-6 && t.m00 < 1e6 && t.m11 < 1e6 && std::abs(t.angle) < 0.5 * kPi))
            return 1e300;
        return FitError(Cosine(t), lobe, integrals.norm, kFitGrid, 3);
    };
    // These are steps in search coordinates: radians, two logarithms and the skew. The skew's step
    // follows the width, so narrow lobes are not sheared far past their own size.
    const Point steps = {0.05, 0.1, 0.1, 0.1 * initial.m00};
    FitResult result;
    const Point best = Minimise(error, ToPoint(initial), steps, 1000, &result.error, &result.evaluations);
    result.transform = ToTransform(best);
    return result;
}

Texel MakeTexel(const Transform& transform, const LobeIntegrals& integrals)
{
    // Scaling the whole inverse leaves the density unchanged, so dividing by the middle element
    // makes that one 1 without loss. The y axis mixes with no other, which leaves four entries to
    // store.
    const glm::dmat3 inverse = glm::inverse(transform.matrix());
    // glm indexes [column][row].
    const double middle = inverse[1][1];
    Texel texel;
    texel.mat[0] = float(inverse[0][0] / middle);
    texel.mat[1] = float(inverse[2][0] / middle);
    texel.mat[2] = float(inverse[0][2] / middle);
    texel.mat[3] = float(inverse[2][2] / middle);
    texel.amp[0] = float(integrals.norm);
    texel.amp[1] = float(integrals.fresnel);
    texel.amp[2] = 0.0f;
    texel.amp[3] = 0.0f;
    return texel;
}

void FitRow(int angleIndex, int lowestRoughnessIndex, Texel* texels, double* distances)
{
    Transform previous{};
    // The walk runs from the roughest cell down, and each fit starts from the one before it, where
    // the lobe is similar. Cells of a row therefore depend on their order, while rows do not
    // depend on each other. Entries below lowestRoughnessIndex are left untouched.
    for (int x = kTableSize - 1; x >= lowestRoughnessIndex; --x)
    {
        const Cell cell = CellAt(x, angleIndex);
        const Lobe lobe{cell.alpha, ViewDirection(cell.cosTheta)};
        const LobeIntegrals integrals = IntegrateLobe(lobe, kIntegrationGrid);
        const FitResult fit = FitCell(cell, integrals, x == kTableSize - 1 ? nullptr : &previous);
        previous = fit.transform;
        texels[x] = MakeTexel(fit.transform, integrals);
        if (distances != nullptr)
            distances[x] = FitError(Cosine(fit.transform), lobe, integrals.norm, kFitGrid, 1);
    }
}

std::uint16_t FloatToHalf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u)
        return std::uint16_t(sign | 0x7E00u); // NaN stays NaN
    if (magnitude >= 0x47800000u)
        return std::uint16_t(sign | 0x7C00u); // 65536 and above, and infinity
    if (magnitude < 0x38800000u)
    {
        // Below the smallest normal half: a multiple of 2^-24, rounded to nearest even.
        float scaled;
        std::memcpy(&scaled, &magnitude, 4);
        // A value just under 2^-14 may round to 1024, which is 0x400, the bit pattern of the
        // smallest normal half, so no special case is needed. Ties go to even in the default
        // rounding mode.
        return std::uint16_t(sign | std::uint32_t(std::nearbyint(scaled * 16777216.0f)));
    }
    // For 1.0 this is (0x3F800000 - 0x38000000) >> 13 = 0x3C00. The 13 bits shifted out decide the
    // rounding below, with 0x1000 as the exact half.
    std::uint32_t half = (magnitude - 0x38000000u) >> 13; // rebias the exponent from 127 to 15
    const std::uint32_t rest = magnitude & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
        ++half; // may carry into the exponent, up to infinity: still correct
    return std::uint16_t(sign | half);
}

std::vector<std::uint8_t> EncodeDDS(int width, int height, const std::vector<float>& rgba)
{
    constexpr std::uint32_t kHeaderBytes = 128;
    // A texel takes four channels of 2 bytes, so 64 x 64 texels need 128 + 32768 bytes. The zero
    // fill also supplies the header fields that are not written below.
    std::vector<std::uint8_t> bytes(kHeaderBytes + std::size_t(width) * height * 8, 0);
    // Writing byte by byte gives little-endian fields whatever the byte order of the machine.
    const auto put = [&](std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = std::uint8_t(value >> (8 * i));
    };
    put(0, 0x20534444u);                          // "DDS "
    put(4, 124);                                  // header size
    put(8, 0x1u | 0x2u | 0x4u | 0x8u | 0x1000u | 0x20000u); // caps, height, width, pitch, format, mips
    put(12, std::uint32_t(height));
    put(16, std::uint32_t(width));
    put(20, std::uint32_t(width) * 8);            // bytes per row
    put(28, 1);                                   // mip levels
    put(76, 32);                                  // pixel format size
    put(80, 0x4u);                                // the FourCC names the format
    put(84, 113);                                 // four 16-bit float channels
    put(108, 0x1000u);                            // a texture
    // The image must hold at least width * height * 4 floats; rows are written in the order given,
    // without padding.
    for (std::size_t i = 0; i < std::size_t(width) * height * 4; ++i)
    {
        const std::uint16_t half = FloatToHalf(rgba[i]);
        bytes[kHeaderBytes + 2 * i] = std::uint8_t(half);
        bytes[kHeaderBytes + 2 * i + 1] = std::uint8_t(half >> 8);
    }
    return bytes;
}
} // namespace ZorvaTools::Ltc
