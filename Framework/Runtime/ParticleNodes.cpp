/*
 * Runs the node side of particle systems, their emitters and their renderers. A particle system
 * node owns an Emitter in the scene, whose buffers hold the particles, and createObject makes,
 * resizes or drops it to follow the node's settings. Component nodes keep components on those
 * Emitters: each update synchronizes first and then copies checked or limited settings into every
 * component. The nodes meet in m_emitterIndices, where emitter nodes publish their slots while
 * synchronizing and from which computeEmitterMask builds the masks of other nodes. A mask
 * therefore reflects the slots of each emitter node's latest synchronisation.
 */
#include "Framework/Runtime/ParticleNodes.h"

#include "Framework/Editing/Editing.h"
#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/LightingComponentNodes.h" // Internal::FormatGroupedCount
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/ParticleBinding.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Scene.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Framework::Runtime
{
namespace
{
// The buffer sizes the count combos offer.
constexpr UInt32 kParticleCounts[] = {10,     25,     50,      100,     250,     500,     1000,
                                      2500,   5000,   10000,   25000,   50000,   100000,  250000,
                                      500000, 1000000, 2500000, 5000000, 10000000};

// A combo over kParticleCounts, previewing the first count not below the stored one. With an
// `unlimited` label the first item stores 0 and a stored count above the last is shown as it.
bool EditCountCombo(UInt32& stored, const char* unlimited)
{
    // The binary search needs kParticleCounts in ascending order. A stored 300 finds 500, and
    // 20000000 finds the end of the table, which must not be dereferenced.
    const UInt32* first = std::lower_bound(std::begin(kParticleCounts), std::end(kParticleCounts), stored);
    char preview[24];
    if (unlimited != nullptr && (stored == 0 || first == std::end(kParticleCounts)))
        std::snprintf(preview, sizeof(preview), "%s", unlimited);
    else
        Internal::FormatGroupedCount(first == std::end(kParticleCounts) ? stored : *first, preview);
    // ImGui wants EndCombo only after BeginCombo has returned true, so a closed combo leaves here.
    if (!ImGui::BeginCombo("", preview))
        return false;
    bool changed = false;
    // Shifts the table by one when the label takes item 0: with a label there are 20 items and
    // item 1 is the count 10, without one there are 19 and item 0 is the count 10.
    const int offset = unlimited != nullptr ? 1 : 0;
    for (int item = 0; item < int(std::size(kParticleCounts)) + offset; ++item)
    {
        const UInt32 count = item < offset ? 0u : kParticleCounts[item - offset];
        char label[24];
        if (item < offset)
            std::snprintf(label, sizeof(label), "%s", unlimited);
        else
            Internal::FormatGroupedCount(count, label);
        // Picks the row to highlight. With a label, a stored 0 marks the label's row; a count
        // beyond the table marks none, and testing for the end first keeps *first from being read
        // there; otherwise the previewed count is marked, so a stored 300 marks 500.
        const bool previewed = unlimited != nullptr && stored == 0 ? count == 0
                               : first == std::end(kParticleCounts) ? false
                                                                    : count == *first;
        ImGui::PushID(item);
        // Compared with the stored count and not with the highlighted one: choosing 500 while 300
        // is stored is a change, choosing 500 while 500 is stored is not.
        if (ImGui::Selectable(label, previewed) && count != stored)
        {
            stored = count;
            changed = true;
        }
        // Lets the list open at the highlighted row instead of at its top.
        if (previewed)
            ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return changed;
}

// Gives 1 for 1.5 and 0 for -0.2. A NaN gives 1, because fmin returns its other argument.
float ClampUnit(float value) { return std::fmax(std::fmin(value, 1.0f), 0.0f); }
} // namespace

// --- Particle system ------------------------------------------------------------------------

ParticleEntityNodeBase::ParticleEntityNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_PARTICLES)
{
}

// releaseObject works through the scene and particle system pointers that createObject stored, so
// both must still exist when a node that holds an Emitter is destroyed.
ParticleEntityNodeBase::~ParticleEntityNodeBase() { releaseObject(); }

// Destroys the component only while the reference says it is alive, and empties the reference in
// either case, so createObject sees that a new dummy is needed.
void ParticleEntityNodeBase::releaseDummyAffector()
{
    if (m_dummyAffector.isAlive())
        Particles::ParticleSystem::destroyComponent(m_dummyAffector.m_component);
    m_dummyAffector = {};
}

// Puts the node back to holding nothing. It may be called on a node that never created anything,
// since both pointers are tested. They are cleared only after the destroy calls that need them,
// and clearing m_objectFlags is what lets createObject make a new Emitter later.
void ParticleEntityNodeBase::releaseObject()
{
    if (m_scene)
        m_scene->destroyObject(m_emitter); // its buffers go with it
    m_emitter = ObjectRef<Emitter>();
    if (m_particleSystem)
        releaseDummyAffector();
    // Covers the case without a particle system, where releaseDummyAffector is not called.
    m_dummyAffector = {};
    m_objectFlags = 0;
    m_scene = nullptr;
    m_particleSystem = nullptr;
    m_particleCount = 0;
}

// Brings the Emitter in line with the node, and is written to be called again and again: it
// releases what belongs to another scene or to a disabled node, creates the Emitter once,
// re-creates the buffers when their capacity no longer fits, and then copies the settings. The
// later steps need both the Emitter and its buffers, so the method leaves early when either is
// absent.
void ParticleEntityNodeBase::createObject(APIBase& runtime)
{
    Scene& scene = runtime.m_scene;
    Particles::ParticleSystem& system = runtime.m_particleSystem;
    // The old Emitter has to be destroyed through the scene that made it, so this comes before the
    // stored pointers are replaced.
    if (m_scene != &scene || m_particleSystem != &system)
        releaseObject();
    // Disabling drops the Emitter together with its buffers, so the particles are lost and
    // enabling the node again starts a new simulation.
    if (!m_isEnabled)
    {
        releaseObject();
        return;
    }
    m_scene = &scene;
    m_particleSystem = &system;
    if (!(m_objectFlags & OBJECT_FLAG_CREATED))
    {
        m_emitter = scene.createObject<Emitter>();
        if (!m_emitter.isValid())
            FW_NODE_CREATION_FAILED(*this, "emitter object");
        // Marks the creation as done, so later calls go straight to the buffers. Only
        // releaseObject clears it.
        m_objectFlags |= OBJECT_FLAG_CREATED;
    }

    Emitter* emitter = m_emitter.get();
    // Null when the reference no longer leads to an Emitter, so the code below tests both
    // pointers.
    Particles::ParticleBuffers* buffers = emitter ? emitter->getParticleBuffers() : nullptr;
    // Compared with what create makes of the count (0 and 1 both give one particle, a count
    // beyond the cap gives the cap), so an unchanged count never re-creates the buffers.
    if (buffers && buffers->getMaxParticleCount() != Particles::ParticleBuffers::GetCapacity(m_maxParticleCount))
    {
        if (const ErrorCode code = buffers->create(m_maxParticleCount); code != 0)
        {
            LogWarning(FW_SOURCE_FILE, __LINE__, "Unable to create particle buffers of size `%u' for node `%s' (0x%x: %s)",
                       m_maxParticleCount, m_title, code, GetErrorString(code));
            // The dummy goes with the Emitter: the particle system frees it at its next update.
            releaseDummyAffector();
            // The node gives up its Emitter but OBJECT_FLAG_CREATED stays set, so the following
            // calls neither create another one nor log the warning again. A new attempt needs
            // releaseObject, for example by disabling the node and enabling it again.
            scene.destroyObject(m_emitter);
            m_emitter = ObjectRef<Emitter>();
            emitter = nullptr;
            buffers = nullptr;
        }
    }
    if (emitter == nullptr || buffers == nullptr)
    {
        // Keeps the row of alive particles from showing the last count of buffers that are gone.
        m_particleCount = 0;
        return;
    }

    // Read back from the buffers for display only; EditParticleCount prints it.
    m_particleCount = buffers->m_particleCount;
    buffers->m_sortParticles = m_sortParticles;
    // The row accepts values up to 1, but the buffers get at most 0.999: 1 becomes 0.999 and -0.5
    // becomes 0.
    buffers->m_temporalBlend = std::fmax(std::fmin(m_temporalBlend, 0.999f), 0.0f);
    if (!m_dummyAffector.isAlive())
    {
        // Null when the pool is exhausted: tried again next frame.
        auto* dummy = system.createComponent<Particles::DummyParticleAffector>(m_emitter);
        // The Emitter is stored only beside a real component. If creation returned null, both
        // halves stay empty and the reference does not count as alive.
        m_dummyAffector = {dummy, dummy ? m_emitter : ObjectRef<Emitter>()};
    }
    // Hands the request over once and clears it, so one press gives one reset. This point is
    // reached only with buffers present, so a press made without them stays pending until there
    // are some.
    if (m_resetSystem)
    {
        buffers->m_resetSystem = true;
        m_resetSystem = false;
    }
    emitter->m_timeScale = m_timeScale;
    // The word is checked against the enumeration before the cast, so the Emitter is not given a
    // timestep that the combo does not know.
    emitter->m_timestep =
        static_cast<Emitter::Timestep>(CheckEnumerationValue(Int32(m_timeStep), Enumerations::EmitterTimestep));
    emitter->m_priority = m_priority;
}

// Without a label the combo has no item for 0, so a particle system's buffers can only be given
// one of the listed sizes here.
bool ParticleEntityNodeBase::EditMaxParticleCount(APIBase*, void* value, void*)
{
    return EditCountCombo(*static_cast<UInt32*>(value), nullptr);
}

// Prints the value and reports no change, which makes the row read-only.
bool ParticleEntityNodeBase::EditParticleCount(APIBase*, void* value, void*)
{
    char text[24];
    Internal::FormatGroupedCount(*static_cast<const UInt32*>(value), text);
    ImGui::TextUnformatted(text);
    return false;
}

// Only raises the flag. createObject passes it on to the buffers and lowers it again.
bool ParticleEntityNodeBase::EditResetSystem(APIBase*, void* value, void*)
{
    if (!ImGui::Button("Reset"))
        return false;
    *static_cast<bool*>(value) = true;
    return true;
}

ParticleSystemNode::ParticleSystemNode() : ParticleEntityNodeBase(GetTypeRecord<ParticleSystemNode>())
{
    m_title = "Particle system";
    m_description = "The particle system node represents the base node for simulating\r\n"
                    "and rendering a set of particles.\r\n\r\n"
                    "By default a particle system does not emit any particles, see the\r\n"
                    "available emitter nodes for this.\r\n"
                    "To simulate various particle animations, see the available affector\r\n"
                    "nodes.\r\n\r\n"
                    "Finally, particle systems can be drawn by connecting one or many\r\n"
                    "renderer nodes.";
    FW_NODE_PROPERTY(m_sortParticles).help("Whether to sort the particles back to front for rendering.");
    FW_NODE_PROPERTY(m_resetSystem).help("Whether to reset the particle system.").flags(0x2).editor(&EditResetSystem);
    FW_NODE_PROPERTY(m_particleCount)
        .help("The number of alive particles in the system.")
        .flags(0x2)
        .editor(&EditParticleCount);
    // The combo uses the same enumeration that createObject checks the stored word against.
    FW_NODE_PROPERTY(m_timeStep).combo(Enumerations::EmitterTimestep);
    FW_NODE_PROPERTY(m_timeScale).help("The amount of time scaling to be applied to the simulation.");
    FW_NODE_PROPERTY(m_temporalBlend, 0.0f, 1.0f).help("The amount of temporal smoothing to apply to the lighting.");
    FW_NODE_PROPERTY(m_maxParticleCount)
        .help("The maximum number of particles in the system.")
        .editor(&EditMaxParticleCount);
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this particle system.");
    FW_NODE_PROPERTY(m_rotate)
        .group("Transform properties")
        .help("The amount of rotation (in degrees) for this particle system.");
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this particle system.");
}

// --- Component base -------------------------------------------------------------------------

ParticleComponentNodeBase::ParticleComponentNodeBase(const TypeRecord& typeRecord, Int32 category)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_PARTICLES), m_category(category)
{
    // Added here for emitters, affectors, colliders and renderers alike; a class for which the
    // choice makes no sense removes the row in its own constructor. An empty list means all
    // emitters, see computeEmitterMask.
    FW_NODE_PROPERTY(m_emitters)
        .help("The list of emitters affected by the node.\r\n\r\n"
              "Note that emitter nodes from a different\r\n"
              "particle system will be ignored.");
}

// Appends to instanceRefs without clearing it, so a caller that keeps the vector between updates
// has to empty it first. A geometry node that is listed twice adds its instances twice.
void ParticleComponentNodeBase::GatherInstanceRefs(const APIBase& runtime, const NodeRef<NODE_SYSTEM_GEOMETRY>& meshes,
                                                   Vector<ObjectRef<Instance>>& instanceRefs)
{
    for (UInt32 i = 0; i < meshes.m_idCount; ++i)
    {
        const NodeBase* node = FindNodeInstance(runtime, meshes.getId(i));
        // Ids that lead to no node, or to something other than a geometry entity, are skipped. The
        // cast below relies on this test.
        if (node == nullptr || node->m_nodeType != NODE_TYPE_ENTITY || node->m_nodeSystem != NODE_SYSTEM_GEOMETRY)
            continue;
        for (const ObjectRef<Instance>& instance : static_cast<const GeometryEntityNodeBase*>(node)->m_instanceObjects)
            instanceRefs.pushBack(instance); // a copy of a dead reference keeps its pool, handle 0
    }
}

// Builds the bit mask of the emitters this node works on, for the one Emitter that emitterHandle
// names. It starts with all bits set, and the first emitter node found in the list switches it to
// 0, after which each emitter adds the bit of its slot: slots 3 and 5 give 0x28. An empty list, or
// one without emitter nodes, keeps all bits, whereas a list of emitters that hold no slot on this
// Emitter gives 0.
UInt32 ParticleComponentNodeBase::computeEmitterMask(const APIBase& runtime, UInt32 emitterHandle) const
{
    UInt32 mask = 0xFFFFFFFFu;
    for (UInt32 i = 0; i < m_emitters.m_idCount; ++i)
    {
        const NodeBase* node = FindNodeInstance(runtime, m_emitters.getId(i));
        if (node == nullptr || node->m_nodeType != NODE_TYPE_COMPONENT || node->m_nodeSystem != NODE_SYSTEM_PARTICLES)
            continue;
        // The cast is valid because the test above has established a component node of the
        // particle system; the category then separates emitters from affectors, colliders and
        // renderers.
        const auto& emitter = static_cast<const ParticleComponentNodeBase&>(*node);
        if (emitter.m_category != CATEGORY_EMITTER)
            continue;
        if (mask == 0xFFFFFFFFu)
            mask = 0;
        // The map is keyed by the handle under which WriteSharedSettings stored the slot, so an
        // emitter connected to several systems adds only the slot it has on this one.
        const auto slot = emitter.m_emitterIndices.find(emitterHandle);
        // 0xFFFFFFFF stands for an emitter component without a slot. The remainder keeps the shift
        // below 32, as shifting a 32-bit value further is undefined.
        if (slot != emitter.m_emitterIndices.end() && slot->second != 0xFFFFFFFFu)
            mask |= 1u << (slot->second % 32u);
    }
    return mask;
}

// --- Emitters -------------------------------------------------------------------------------

ParticleEmitterNodeBase::ParticleEmitterNodeBase(const TypeRecord& typeRecord)
    : ParticleComponentNodeBase(typeRecord, CATEGORY_EMITTER)
{
    FW_NODE_PROPERTY(m_allowRespawn);
    FW_NODE_PROPERTY(m_emissionRate).group("Emitter properties");
    // This is the limit of a single emitter, separate from the capacity of the system's buffers,
    // and its combo has an extra item for no limit.
    FW_NODE_PROPERTY(m_maxParticleCount).group("Emitter properties").editor(&EditMaxParticleCount);
    FW_NODE_PROPERTY(m_life).group("Emitter properties");
    FW_NODE_PROPERTY(m_lifeVariance).group("Emitter properties");
    FW_NODE_PROPERTY(m_color).group("Emitter properties").editor(&EditColorRGBA);
    FW_NODE_PROPERTY(m_colorVariance).group("Emitter properties").editor(&EditColorRGBA);
    FW_NODE_PROPERTY(m_velocity).group("Emitter properties");
    FW_NODE_PROPERTY(m_velocitySpread, 0.0f, 180.0f).group("Emitter properties");
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this emitter.");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties").help("The amount of rotation (in degrees) for this emitter.");
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this emitter.");
}

// Copies what all emitter kinds share. The test for a changed limit comes first because it needs
// the component's previous value; the rate, the colour and the spread are limited on the way,
// while life, velocity and the variances go over as stored.
void ParticleEmitterNodeBase::copyEmitterSettings(Particles::ParticleEmitterBase& emitter) const
{
    // Only the per-emitter limit restarts the system, and only once the component has run: a
    // new component starts from nothing anyway.
    if (!emitter.m_firstPass && emitter.m_maxParticleCount != m_maxParticleCount)
        if (Particles::ParticleBuffers* buffers = emitter.getParticleBuffers(); buffers && buffers->isCreated())
            buffers->m_resetSystem = true;
    emitter.m_allowRespawn = m_allowRespawn;
    // A negative rate is copied as 0.
    emitter.m_emissionRate = std::fmax(m_emissionRate, 0.0f);
    // Has to stay below the test at the top: once this is written, the old limit can no longer be
    // compared and a change would not reset the system.
    emitter.m_maxParticleCount = m_maxParticleCount;
    emitter.m_life = m_life;
    emitter.m_lifeVariance = m_lifeVariance;
    // Limits the four channels one by one, so 1.5 in one of them becomes 1 without scaling the
    // others.
    for (int i = 0; i < 4; ++i)
        emitter.m_color[i] = ClampUnit(m_color[i]);
    emitter.m_colorVariance = m_colorVariance;
    emitter.m_velocity = m_velocity;
    // Limited in degrees and then turned into radians: 45 gives about 0.7854, and anything from
    // 180 up gives about 3.1416.
    emitter.m_velocitySpread = std::fmin(std::fmax(m_velocitySpread, 0.0f), 180.0f) * 3.1415927f / 180.0f;
    RecomposeMatrixFromComponents(m_translate, m_rotate, m_scale, emitter.m_transform);
}

// The label adds an item that stores 0, the value that means no limit here.
bool ParticleEmitterNodeBase::EditMaxParticleCount(APIBase*, void* value, void*)
{
    return EditCountCombo(*static_cast<UInt32*>(value), "<unlimited>");
}

DeathParticleEmitter::DeathParticleEmitter() : ParticleComponentNode(GetTypeRecord<DeathParticleEmitter>())
{
    m_title = "Death emitter";
}

void DeathParticleEmitter::update(APIBase& runtime)
{
    synchronize(runtime);
    // This kind has no settings of its own. The choice of emitters from m_emitters has already
    // reached the component as its mask, during synchronize.
    forEachComponent([&](Particles::DeathParticleEmitter& emitter) { copyEmitterSettings(emitter); });
}

ShapeParticleEmitter::ShapeParticleEmitter() : ParticleComponentNode(GetTypeRecord<ShapeParticleEmitter>())
{
    m_title = "3D shape emitter";
    // The base constructor has added this row, so it can be removed here. With the list left
    // empty, computeEmitterMask returns all bits.
    removeProperty("m_emitters");
    FW_NODE_PROPERTY(m_emitOnSurface);
    FW_NODE_PROPERTY(m_shape).combo(Enumerations::ShapeParticleEmitterShape);
}

void ShapeParticleEmitter::update(APIBase& runtime)
{
    synchronize(runtime);
    // A shape word from a project file that names no shape takes the sphere.
    const auto shape = static_cast<Particles::ShapeParticleEmitter::Shape>(
        CheckEnumerationValue(Int32(m_shape), Enumerations::ShapeParticleEmitterShape));
    // The shape was checked once above, so every component of the node gets the same one.
    forEachComponent([&](Particles::ShapeParticleEmitter& emitter) {
        emitter.m_emitOnSurface = m_emitOnSurface;
        copyEmitterSettings(emitter);
        emitter.m_shape = shape;
    });
}

ScreenParticleEmitter::ScreenParticleEmitter() : ParticleComponentNode(GetTypeRecord<ScreenParticleEmitter>())
{
    m_title = "Screen emitter";
}

void ScreenParticleEmitter::update(APIBase& runtime)
{
    synchronize(runtime);
    forEachComponent([&](Particles::ScreenParticleEmitter& emitter) { copyEmitterSettings(emitter); });
}

MeshParticleEmitter::MeshParticleEmitter() : ParticleComponentNode(GetTypeRecord<MeshParticleEmitter>())
{
    m_title = "Mesh emitter";
    removeProperty("m_emitters");
    FW_NODE_PROPERTY(m_normalizeByArea);
    FW_NODE_PROPERTY(m_useShadingLayerAsWeightMask);
    FW_NODE_PROPERTY(m_emitMode).combo(Enumerations::MeshParticleEmitterEmitMode);
    FW_NODE_PROPERTY(m_meshes).help("The list of meshes to emit from.");
}

void MeshParticleEmitter::update(APIBase& runtime)
{
    // GatherInstanceRefs only appends, so without this the list would grow by all instances at
    // every update.
    m_instanceRefs.clear();
    synchronize(runtime);
    GatherInstanceRefs(runtime, m_meshes, m_instanceRefs);
    forEachComponent([&](Particles::MeshParticleEmitter& emitter) {
        // The component keeps its list from one update to the next, so it is emptied before the
        // current instances are put in.
        emitter.m_meshes.clear();
        for (const ObjectRef<Instance>& instance : m_instanceRefs)
            emitter.m_meshes.pushBack(instance);
        emitter.m_emitMode = m_emitMode;
        emitter.m_normalizeByArea = m_normalizeByArea;
        copyEmitterSettings(emitter);
    });
}

TrailParticleEmitter::TrailParticleEmitter() : ParticleComponentNode(GetTypeRecord<TrailParticleEmitter>())
{
    m_title = "Trail emitter";
    FW_NODE_PROPERTY(m_inheritInitialPosition);
}

void TrailParticleEmitter::update(APIBase& runtime)
{
    synchronize(runtime);
    forEachComponent([&](Particles::TrailParticleEmitter& emitter) {
        emitter.m_inheritInitialPosition = m_inheritInitialPosition;
        copyEmitterSettings(emitter);
    });
}

// --- Renderers ------------------------------------------------------------------------------

ParticleRendererNodeBase::ParticleRendererNodeBase(const TypeRecord& typeRecord)
    : ParticleComponentNodeBase(typeRecord, CATEGORY_RENDERER)
{
    // The row is shared by the renderers, but there is no shared copy method as the emitters have:
    // each renderer's update checks the blend mode and copies it itself, and a new renderer has to
    // do the same.
    FW_NODE_PROPERTY(m_blendMode).help("The selected mode for blending").combo(Enumerations::ParticleRendererBaseBlendMode);
}

LineParticleRenderer::LineParticleRenderer() : ParticleComponentNode(GetTypeRecord<LineParticleRenderer>())
{
    m_title = "Line renderer";
    FW_NODE_PROPERTY(m_cellSize).help("The size of an individual grid cell.");
    FW_NODE_PROPERTY(m_useDepthOfField);
    FW_NODE_PROPERTY(m_linesPerParticle).help("The number of lines to connect per particle.");
    FW_NODE_PROPERTY(m_lineConnectionAlpha, 0.0f, 1.0f);
    FW_NODE_PROPERTY(m_lineConnectionAlphaVariance, 0.0f, 1.0f);
    FW_NODE_PROPERTY(m_lineConnectionLife);
    FW_NODE_PROPERTY(m_lineConnectionLifeVariance);
}

void LineParticleRenderer::update(APIBase& runtime)
{
    synchronize(runtime);
    const auto blendMode = static_cast<Particles::ParticleRendererBase::BlendMode>(
        CheckEnumerationValue(static_cast<Int32>(m_blendMode), Enumerations::ParticleRendererBaseBlendMode));
    forEachComponent([&](Particles::LineParticleRenderer& renderer) {
        // Keeps the cell size above zero: 0, a negative size and a NaN all become 0.000001.
        renderer.m_cellSize = std::fmax(m_cellSize, 0.000001f);
        renderer.m_useDepthOfField = m_useDepthOfField;
        renderer.m_linesPerParticle = m_linesPerParticle; // the component cuts what its buffers cannot hold
        // Both alpha values are limited to [0, 1] here, whatever the rows allowed; the two life
        // values below are copied unchanged.
        renderer.m_lineConnectionAlpha = std::fmax(0.0f, std::fmin(m_lineConnectionAlpha, 1.0f));
        renderer.m_lineConnectionAlphaVariance = std::fmax(0.0f, std::fmin(m_lineConnectionAlphaVariance, 1.0f));
        renderer.m_lineConnectionLife = m_lineConnectionLife;
        renderer.m_lineConnectionLifeVariance = m_lineConnectionLifeVariance;
        renderer.m_blendMode = blendMode;
    });
}

PointParticleRenderer::PointParticleRenderer() : ParticleComponentNode(GetTypeRecord<PointParticleRenderer>())
{
    m_title = "Point renderer";
    FW_NODE_PROPERTY(m_alignToMotion);
    FW_NODE_PROPERTY(m_useDepthOfField);
    FW_NODE_PROPERTY(m_blobSmoothness);
    FW_NODE_PROPERTY(m_particleSize)
        .help("The side of a point in hundredths of the view's height at a distance of one unit: a point "
              "shrinks with distance, and 2 is about 2 pixels across at 10 units in 1080 lines.");
    FW_NODE_PROPERTY(m_particleSizeVariance);
    FW_NODE_PROPERTY(m_inputMode).group("Size properties").combo(Enumerations::PointParticleRendererInputMode);
    FW_NODE_PROPERTY(m_inputScale).group("Size properties");
    FW_NODE_PROPERTY(m_wrapModeX).group("Size properties").combo(Enumerations::PointParticleRendererWrapMode);
    FW_NODE_PROPERTY(m_wrapModeY).group("Size properties").combo(Enumerations::PointParticleRendererWrapMode);
    FW_NODE_PROPERTY(m_wrapModeZ).group("Size properties").combo(Enumerations::PointParticleRendererWrapMode);
    FW_NODE_PROPERTY(m_pointScaling).group("Sprite properties");
    FW_NODE_PROPERTY(m_spriteSheetDims).group("Sprite properties");
    FW_NODE_PROPERTY(m_texture).help("The texture to be used for drawing.");
    FW_NODE_PROPERTY(m_sizeShader).help("The generators to be used as size shader.");
}

void PointParticleRenderer::update(APIBase& runtime)
{
    synchronize(runtime);
    // Gathered once per update; FillGeneratorSlots below writes the same nodes into the slots of
    // each component.
    GatherGenerators(runtime, m_sizeShader, m_sizeShaderNodes);
    const ObjectRef<Texture> texture = GetLinkedTexture(runtime, m_texture);
    // Words from a project file that name no mode take the combos' reset values.
    const auto check = [](UInt32 value, const Enumeration& enumeration) {
        // The modes are kept as unsigned words but checked as signed ones. The casts there and
        // back keep the 32 bits, so a valid mode comes out unchanged.
        return static_cast<UInt32>(CheckEnumerationValue(static_cast<Int32>(value), enumeration));
    };
    const UInt32 inputMode = check(m_inputMode, Enumerations::PointParticleRendererInputMode);
    const UInt32 wrapModes[3] = {check(m_wrapModeX, Enumerations::PointParticleRendererWrapMode),
                                 check(m_wrapModeY, Enumerations::PointParticleRendererWrapMode),
                                 check(m_wrapModeZ, Enumerations::PointParticleRendererWrapMode)};
    const auto blendMode = static_cast<Particles::ParticleRendererBase::BlendMode>(
        check(m_blendMode, Enumerations::ParticleRendererBaseBlendMode));
    forEachComponent([&](Particles::PointParticleRenderer& renderer) {
        renderer.m_blobSmoothness = std::fmax(m_blobSmoothness, 0.0f);
        // The lower limit is applied before the conversion to unsigned, so 0 and -2 both become 1
        // and the sheet has at least one column and one row.
        renderer.m_spriteSheetDims = glm::uvec2(TruncateToUInt32(std::fmax(m_spriteSheetDims.x, 1.0f)),
                                                TruncateToUInt32(std::fmax(m_spriteSheetDims.y, 1.0f)));
        renderer.m_particleSizeVariance = m_particleSizeVariance;
        FillGeneratorSlots(m_sizeShaderNodes, renderer.m_generators);
        renderer.m_useDepthOfField = m_useDepthOfField;
        renderer.m_alignToMotion = m_alignToMotion;
        renderer.m_particleSize = m_particleSize;
        renderer.m_pointScaling = m_pointScaling;
        renderer.m_inputScale = m_inputScale;
        renderer.m_inputMode = inputMode;
        renderer.m_wrapModeX = wrapModes[0];
        renderer.m_wrapModeY = wrapModes[1];
        renderer.m_wrapModeZ = wrapModes[2];
        renderer.m_texture = texture;
        renderer.m_blendMode = blendMode;
    });
}
} // namespace Framework::Runtime

namespace Framework
{
// Only the classes that can be placed as nodes are registered; the bases take their type record
// from the derived class and have no factory. A new node class needs its own line here.
FW_REGISTER_NODE_FACTORY(Runtime::ParticleSystemNode);
FW_REGISTER_NODE_FACTORY(Runtime::DeathParticleEmitter);
FW_REGISTER_NODE_FACTORY(Runtime::ShapeParticleEmitter);
FW_REGISTER_NODE_FACTORY(Runtime::MeshParticleEmitter);
FW_REGISTER_NODE_FACTORY(Runtime::ScreenParticleEmitter);
FW_REGISTER_NODE_FACTORY(Runtime::TrailParticleEmitter);
FW_REGISTER_NODE_FACTORY(Runtime::LineParticleRenderer);
FW_REGISTER_NODE_FACTORY(Runtime::PointParticleRenderer);
} // namespace Framework
