#pragma once

#include "Framework/Types.h"

namespace Framework::Particles::Internal
{
// The normalisation constants of the fluid solver's kernels for support radius h: poly6
// 315 / (64 pi h^9) for density, the spiky kernel's gradient -45 / (pi h^6) for pressure and
// the viscosity Laplacian 45 / (pi h^6). Computed once per solve on the host, in double from
// the float h with the float pi, and stored as floats.
struct SPHKernelCoefficients
{
    float poly6;
    float spikyGradient;
    float spikyLaplacian;
};

// The solver's settings as its kernels take them: out-of-range values are clamped, never errors.
struct TiledSPHSettings
{
    static constexpr float kMinSmoothingRadius = 0.005f;
    static constexpr float kMinRestDensity = 0.001f;

    static float SmoothingRadius(float smoothingRadius) { return smoothingRadius > kMinSmoothingRadius ? smoothingRadius : kMinSmoothingRadius; }
    static float RestDensity(float restDensity) { return restDensity > kMinRestDensity ? restDensity : kMinRestDensity; }
    // Particles evaluated per neighbour cell: at least 1 and at most the system's capacity.
    static UInt32 CellParticleCount(UInt32 perCell, UInt32 capacity)
    {
        const UInt32 capped = perCell < capacity ? perCell : capacity;
        return capped > 1 ? capped : 1;
    }
    static SPHKernelCoefficients Coefficients(float h)
    {
        const double pi = double(3.14159265358979323846f);
        const double h3 = double(h) * double(h) * double(h), h6 = h3 * h3, h9 = h6 * h3;
        return {float(315.0 / (double(64.0f * float(pi)) * h9)), float(-45.0 / (pi * h6)), float(45.0 / (pi * h6))};
    }
};
} // namespace Framework::Particles::Internal
