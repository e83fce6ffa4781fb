#pragma once
// The affectors that need nothing but their own values: the clone affector, which multiplies
// the list by a pattern, and three that change each clone by a matrix of its own.

#include "Framework/Cloning/Cloning.h"

#include <glm/vec3.hpp>

namespace Framework::Cloning
{
// Every input becomes a block of n clones (outputs j x n to j x n + n - 1 belong to input j),
// laid out as copies, on a grid, around a circle or as a chain of the affector transform.
class CloneAffector : public ClonerComponentBase
{
public:
    enum CloningPattern : UInt32
    {
        CLONING_PATTERN_NONE = 0,
        CLONING_PATTERN_GRID = 1,
        CLONING_PATTERN_RADIAL = 2,
        CLONING_PATTERN_ITERATIVE = 3,
    };
    enum GridType : UInt32
    {
        GRID_TYPE_BOX = 0,
        GRID_TYPE_SPHERE = 1,
    };
    enum CloningPlane : UInt32
    {
        CLONING_PLANE_XY = 0,
        CLONING_PLANE_YZ = 1,
        CLONING_PLANE_XZ = 2,
    };

    CloneAffector(const ObjectRef<Transform>& entity, CloningSystem* system);
    // 2 when the pattern would make more than kMaxClonesPerEntity clones; 7 without memory.
    ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) override;

    // The offset of grid cell `cell` (x fastest) for counts already raised to at least 1.
    glm::vec3 gridOffset(UInt32 cell, const UInt32 (&counts)[3]) const;

    bool m_affectOrientation = true;
    CloningPattern m_cloningPattern = CLONING_PATTERN_GRID;
    UInt32 m_cloneCount = 6;
    GridType m_gridType = GRID_TYPE_BOX;
    UInt32 m_gridCount[3] = {3, 3, 3};
    glm::vec3 m_gridSize{10.0f};
    CloningPlane m_cloningPlane = CLONING_PLANE_XY;
    float m_radius = 2.0f;
};

// Stacks the affector transform on every clone: once, or cumulatively along the list.
class TransformAffector : public ClonerComponentBase
{
public:
    enum Mode : UInt32
    {
        MODE_REPEAT = 0,
        MODE_ITERATIVE = 1,
    };

    TransformAffector(const ObjectRef<Transform>& entity, CloningSystem* system);
    ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) override;

    Mode m_mode = MODE_REPEAT;
};

// A random, optionally quantized translation, rotation (degrees) and scale per clone, fixed for
// a given clone index and seed.
class RandomizeAffector : public ClonerComponentBase
{
public:
    RandomizeAffector(const ObjectRef<Transform>& entity, CloningSystem* system);
    ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) override;

    // The random matrix of clone i (before the affector transform).
    glm::mat4 randomMatrix(UInt32 i) const;

    UInt32 m_seed = 0;
    glm::vec3 m_positionVariance{0.0f};
    glm::vec3 m_positionQuantize{0.0f};
    glm::vec3 m_orientationVariance{0.0f};
    glm::vec3 m_orientationQuantize{0.0f};
    glm::vec3 m_sizeVariance{0.0f};
    glm::vec3 m_sizeQuantize{0.0f};
};

// Shrinks a random share of the clones to zero size; the count does not change.
class DecimateAffector : public ClonerComponentBase
{
public:
    DecimateAffector(const ObjectRef<Transform>& entity, CloningSystem* system);
    ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) override;

    UInt32 m_seed = 0;
    float m_decimateAmount = 0.5f;
};

// The output sized to `count`; 7, reported, when it cannot be.
ErrorCode SizeOutput(MatrixList& outMatrices, UInt32 count);
} // namespace Framework::Cloning

namespace Framework
{
FW_TYPE_RECORD(Cloning::CloneAffector);
FW_TYPE_RECORD(Cloning::TransformAffector);
FW_TYPE_RECORD(Cloning::RandomizeAffector);
FW_TYPE_RECORD(Cloning::DecimateAffector);
FW_ENUM_TYPE_RECORD(Cloning::CloneAffector::CloningPattern);
FW_ENUM_TYPE_RECORD(Cloning::CloneAffector::GridType);
FW_ENUM_TYPE_RECORD(Cloning::CloneAffector::CloningPlane);
FW_ENUM_TYPE_RECORD(Cloning::TransformAffector::Mode);
} // namespace Framework
