#pragma once

#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/Buffer.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>

namespace Framework::Procedurals
{
// A distance to one of six solids centred on the origin of its frame.
class ShapeProceduralComponent : public ProceduralComponentBase
{
public:
    enum Shape : Int32
    {
        SHAPE_BOX = 0,
        SHAPE_PLANE = 1,
        SHAPE_SPHERE = 2,
        SHAPE_CYLINDER = 3,
        SHAPE_OCTAHEDRON = 4,
        SHAPE_TORUS = 5,
        SHAPE_COUNT = 6, // also "no snippet built yet"
    };

    ShapeProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system);
    // Rebuilds the snippet when the shape changed; writes its size every frame.
    ErrorCode installComponentState(Scene& scene) override;

    Int32 m_shape = SHAPE_SPHERE;
    float m_boxSize = 1.0f;                     // half extent on every axis
    glm::vec4 m_plane{0.0f, 1.0f, 0.0f, 0.0f}; // normal and distance along it
    float m_sphereSize = 1.0f;                  // radius
    glm::vec2 m_cylinderSize{1.0f, 1.0f};       // radius, half height along y
    float m_octahedronSize = 1.0f;
    glm::vec2 m_torusSize{0.25f, 1.0f};         // tube radius, outer radius, about y
    Int32 m_builtShape = SHAPE_COUNT;
};

// The user's own distance snippet "float main(in vec3 p)" with the code node's parameters.
class CodeProceduralComponent : public ProceduralComponentBase
{
public:
    CodeProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system);
    // Rebuilds the snippet when the source changed; a source that does not build leaves the
    // component out until it changes again.
    ErrorCode installComponentState(Scene& scene) override;

    std::string m_shaderSource;
    // Where the code node copies its parameters.
    Internal::Bindings* m_parameters;
    UInt64 m_sourceHash = 0;
};

// A group: no distance of its own, only the components nested in it.
class EmptyProceduralComponent : public ProceduralComponentBase
{
public:
    EmptyProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system);
    ErrorCode installComponentState(Scene& scene) override;
};

// A tube of radius m_curveThickness along a curve's segments.
class SplineProceduralComponent : public ProceduralComponentBase
{
public:
    SplineProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system);
    // Uploads the curve (one Copy a frame) and writes the parameters.
    ErrorCode installComponentState(Scene& scene) override;

    ObjectRef<Curve> m_curve;
    Int32 m_maxIterations = 8; // Newton-Raphson steps per segment, used within 1..16
    float m_curveThickness = 0.1f;
    // The curve in the form the snippet reads; re-created only when the segment count changes.
    Rendering::StorageBuffer<glm::vec4> m_curveBuffer;
};

// Metaballs: the smooth union of spheres around the live particles of some emitters, gathered
// on the GPU every frame (program GenerateMetaballs) into a buffer the snippet reads. The snippet
// visits every gathered particle at every point it is evaluated at, so only kMaxMetaballCount
// are kept: those of the lowest keys (the emitter's place in the list, then the particle's index
// in its emitter's storage), so that the same particles are kept from frame to frame whatever
// order the GPU gathers them in. Larger sets belong to the metaballs mesh node.
class ParticlesProceduralComponent : public ProceduralComponentBase
{
public:
    static constexpr UInt32 kMaxMetaballCount = 256;

    ParticlesProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system);
    ~ParticlesProceduralComponent() override;
    ErrorCode installComponentState(Scene& scene) override;

    // The parameter values of the snippet.
    static float RadiusValue(float radius) { return radius > 0.0f ? radius : 0.0f; }
    static float SmoothnessValue(float smoothness) { return smoothness * 0.1f > 0.0f ? smoothness * 0.1f : 0.0f; }
    // The particles the resolving emitters hold in all, the size of the gathered buffer.
    static UInt32 GatheredCapacity(const Vector<Particles::ParticleEmitter>& emitters);

    float m_metaballRadius = 0.1f;
    float m_metaballSmoothness = 1.0f;
    Vector<Particles::ParticleEmitter> m_emitters;
    // One element per key. After the gathering, element i holds the position of the kept
    // particle of rank i, and element 0's w the number kept as integer bits.
    Rendering::StorageBuffer<glm::vec4> m_particleBuffer;
    Rendering::StorageBuffer<UInt32> m_particleCountBuffer; // every particle gathered, kept or not

private:
    bool m_reportedCap = false;
};

// Moves the point along curl noise for the components nested in it.
class CurlProceduralComponent : public ProceduralComponentBase
{
public:
    CurlProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system);
    ErrorCode installComponentState(Scene& scene) override;

    float m_curlAmount = 1.0f;
    glm::vec3 m_curlMotion{0.0f};
    glm::vec3 m_curlScale{1.0f};
    glm::vec3 m_curlSize{1.0f};
};

// Turns the point about y by m_twistAmount radians per unit of height, for the components
// nested in it.
class TwistProceduralComponent : public ProceduralComponentBase
{
public:
    TwistProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system);
    ErrorCode installComponentState(Scene& scene) override;

    float m_twistAmount = 10.0f;
};
} // namespace Framework::Procedurals

namespace Framework
{
FW_TYPE_RECORD(Procedurals::ShapeProceduralComponent);
FW_ENUM_TYPE_RECORD(Procedurals::ShapeProceduralComponent::Shape);
FW_TYPE_RECORD(Procedurals::CodeProceduralComponent);
FW_TYPE_RECORD(Procedurals::EmptyProceduralComponent);
FW_TYPE_RECORD(Procedurals::SplineProceduralComponent);
FW_TYPE_RECORD(Procedurals::ParticlesProceduralComponent);
FW_TYPE_RECORD(Procedurals::CurlProceduralComponent);
FW_TYPE_RECORD(Procedurals::TwistProceduralComponent);
} // namespace Framework
