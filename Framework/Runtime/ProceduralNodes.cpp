/*
 * Builds and updates the procedural nodes of a scene graph. Each node owns one Procedural in the
 * runtime's scene, which createObject makes and releaseObject gives back. A component node needs
 * that object before its update, because applyProperties hands it to its components as their
 * child. The updates then share one shape: synchronizeComponents matches the components to the
 * node's links, and forEachComponent copies the node's own fields into them. Constructors only set
 * titles, texts and defaults and register the editable properties. Links that would close a loop
 * are found by IsProceduralDescendant and reported by ReportProceduralCycle.
 */
#include "Framework/Runtime/ProceduralNodes.h"

#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/NodePropertyEditing.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Framework/Runtime/SplineNodes.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace Framework::Runtime
{
namespace
{
using Procedurals::ProceduralComponentBase;

constexpr const char* kCSGGroup = "CSG properties";
constexpr const char* kTransformGroup = "Transform properties";
constexpr const char* kShapeGroup = "Shape properties";

// The sides EditGridResolution offers. A stored side that is not in this list, such as 100, still
// shows as the combo's preview, but no entry is highlighted for it.
constexpr UInt32 kGridResolutions[] = {16, 32, 48, 64, 96, 128, 192, 256, 384, 512};

// A sphere of radius 0.7 about the origin, negative inside and positive outside: the origin gives
// -0.7 and (1, 0, 0) gives 0.3.
constexpr const char kCodeSDFDefaultSource[] = "float main(vec3 p)\r\n{\r\n\treturn length(p) - 0.7;\r\n}\r\n";
} // namespace

// --- Object upkeep ------------------------------------------------------------------------------

ProceduralNodeBase::ProceduralNodeBase(const TypeRecord& typeRecord, NodeType nodeType)
    : NodeBase(typeRecord, nodeType, NODE_SYSTEM_PROCEDURALS)
{
}

ProceduralNodeBase::ProceduralNodeBase(const TypeRecord& typeRecord, NodeType nodeType, NodeConnector& connector)
    : NodeBase(typeRecord, nodeType, NODE_SYSTEM_PROCEDURALS, connector)
{
}

// A node that still holds an object dereferences its scene here, so the scene has to outlive the
// node or releaseObject has to run before the scene goes.
ProceduralNodeBase::~ProceduralNodeBase() { releaseObject(); }

// Called every frame, but goes past the first test only when BeginObjectUpkeep asks for a new
// object. The callback lets that helper drop the present object through the same releaseObject the
// destructor uses, so there is one path for giving an object back.
void ProceduralNodeBase::createObject(APIBase& runtime)
{
    Scene& scene = runtime.m_scene;
    if (!BeginObjectUpkeep(*this, scene, m_objectFlags, m_objectScene, [this] { releaseObject(); }))
        return;
    // The handle is resolved straight away, because a creation that failed shows only as a null
    // object behind it. That case falls through to the report at the end; a missing shader entry
    // does not count as a failure and leaves the object in place.
    m_proceduralObject = scene.createObject<Procedural>();
    if (const Procedural* object = m_proceduralObject.get())
    {
        // Until components are attached, a field with no surface anywhere.
        if (MaterialShaderEntry* entry = Scene::GetProceduralShaderEntry(object->m_id))
            entry->m_shader.create(Procedurals::kEmptyFieldShader, "main"); // reported inside
        return;
    }
    FW_NODE_CREATION_FAILED(*this, "procedural object");
}

// May be called repeatedly: after the first call m_objectScene is null, so a second call from the
// destructor or from the upkeep destroys nothing.
void ProceduralNodeBase::releaseObject()
{
    if (m_objectScene != nullptr)
        m_objectScene->destroyObject(m_proceduralObject);
    // The handle is cleared after destroyObject has used it. Flags and scene go with it, so that
    // the three members describe either one object or none.
    m_proceduralObject = ObjectRef<Procedural>();
    m_objectFlags = 0;
    m_objectScene = nullptr;
}

// m_connector is a member of this class, so the base receives a reference to it before it is
// constructed. Constructors further down the chain may bind or store that reference but must not
// read through it.
ProceduralEntityNodeBase::ProceduralEntityNodeBase(const TypeRecord& typeRecord)
    : ProceduralNodeBase(typeRecord, NODE_TYPE_ENTITY, m_connector)
{
}

SDFNode::SDFNode() : ProceduralEntityNodeBase(GetTypeRecord<SDFNode>()) { m_title = "SDF"; }

// --- Component node base ------------------------------------------------------------------------

ProceduralComponentNodeBase::ProceduralComponentNodeBase(const TypeRecord& typeRecord)
    : ProceduralNodeBase(typeRecord, NODE_TYPE_COMPONENT)
{
    FW_NODE_PROPERTY(m_csg)
        .group(kCSGGroup)
        .help("The CSG operation to be used to combine with the parent node.")
        .combo(Enumerations::ProceduralComponentBaseCSG);
    // The editor callback gets only a pointer to the string as its value, so the node travels
    // along as user data to let it look at m_csg. Here `this` is a ProceduralComponentNodeBase
    // pointer, the exact type EditCustomCode casts back to.
    FW_NODE_PROPERTY(m_csgCustomCode)
        .group(kCSGGroup)
        .help("The code to be executed when using a custom CSG operation.")
        .editor(&EditCustomCode, this);
    FW_NODE_PROPERTY(m_smoothingAmount).group(kCSGGroup).help("The amount of smoothing when using a smooth CSG operation.");
    // The range serves the property; applyProperties clamps once more, since a value loaded from a
    // project need not have been entered through the editor.
    FW_NODE_PROPERTY(m_morphAmount, 0.0f, 1.0f)
        .group(kCSGGroup)
        .help("The amount of blending when using a morph CSG operation.");
    FW_NODE_PROPERTY(m_invertSignedDistance).help("Whether to invert the signed distance function.");
    FW_NODE_PROPERTY(m_translate).group(kTransformGroup).help("The amount of translation for this procedural primitive.");
    FW_NODE_PROPERTY(m_rotate).group(kTransformGroup).help("The amount of rotation (in degrees) to be applied.");
    FW_NODE_PROPERTY(m_scale).group(kTransformGroup).help("The amount of scaling for this procedural primitive.");
}

// Reads the node and writes only the component, so it can run once for each parent. A node linked
// to three procedural nodes gives three components the same settings and the same child object.
void ProceduralComponentNodeBase::applyProperties(ProceduralComponentBase& component) const
{
    component.m_priority = m_priority;
    component.m_child = m_proceduralObject; // a stale handle arrives as 0, with its pool
    component.m_csg = m_csg;                // range-checked where the blend is built
    component.m_csgCustomCode = m_csgCustomCode;
    // Maximum and minimum in this order: a NaN from a project gives 0 smoothing and morph 1.
    component.m_smoothingAmount = m_smoothingAmount > 0.0f ? m_smoothingAmount : 0.0f;
    // The upper bound comes first: 1.7 becomes 1, while -0.2 passes this line and becomes 0 in the
    // next. The form of the test matters: written as `m_morphAmount > 1.0f ? 1.0f :
    // m_morphAmount`, it would let a NaN through both lines.
    const float morph = m_morphAmount < 1.0f ? m_morphAmount : 1.0f;
    component.m_morphAmount = 0.0f > morph ? 0.0f : morph;
    component.m_invertSignedDistance = m_invertSignedDistance;
    component.m_translate = m_translate;
    component.m_rotate = m_rotate;
    component.m_scale = m_scale;
}

// Draws the text in either case, so the stored code stays readable under another blend; only the
// colour and the read-only argument differ. The return value tells the property system whether the
// string was edited.
bool ProceduralComponentNodeBase::EditCustomCode(APIBase*, void* value, void* userData)
{
    const auto& node = *static_cast<const ProceduralComponentNodeBase*>(userData);
    // Read once and kept in a local, because the push and the pop of the style colour must agree;
    // a push without its pop would leave ImGui's style stack unbalanced.
    const bool editable = node.m_csg == ProceduralComponentBase::CSG_CUSTOM_CODE;
    if (!editable)
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ImGui::GetStyleColorVec4(ImGuiCol_TitleBg));
    const bool changed = EditMultilineText(static_cast<std::string*>(value), !editable);
    if (!editable)
        ImGui::PopStyleColor();
    return changed;
}

// Tells whether attaching `node` to `parent` would close a loop, that is, whether `parent` is
// `node` or already hangs below it. With A linked to B and B linked to C, the call with parent A
// and node C walks A, B, C and returns true, so C must not be attached to A.
bool IsProceduralDescendant(const APIBase& runtime, const NodeBase& parent, const NodeBase& node)
{
    // Up from the parent through the links of component nodes, each visited once: the links of a
    // project may already hold loops.
    Vector<const NodeBase*> pending, visited;
    pending.pushBack(&parent);
    while (!pending.isEmpty())
    {
        const NodeBase* current = pending.back();
        pending.popBack();
        // Tested before anything else is asked of the node, so a node linked to itself is found on
        // the first step, and an SDF root is still recognised although the walk does not go on
        // from it.
        if (current == &node)
            return true;
        // An entity such as the SDF node is the top of its tree, so the walk stops there. The
        // search in visited makes the loop end: a node reached along two paths may be pending
        // twice, but its links are followed once.
        if (current->m_nodeType != NODE_TYPE_COMPONENT || current->m_nodeSystem != NODE_SYSTEM_PROCEDURALS ||
            std::find(visited.begin(), visited.end(), current) != visited.end())
            continue;
        visited.pushBack(current);
        // Ids that resolve to no node instance are passed over, so a dangling link ends its branch
        // without affecting the result of the others.
        const NodeConnector* links = current->m_nodeRef;
        for (UInt32 i = 0; links != nullptr && i < links->m_idCount; ++i)
            if (const NodeBase* linked = FindNodeInstance(runtime, links->getId(i)))
                pending.pushBack(linked);
    }
    return false;
}

// Only writes the warning; refusing the link is the caller's part. The arguments are node first
// and parent second, the reverse of IsProceduralDescendant, and since both are NodeBase references
// the compiler does not catch a swap.
void ReportProceduralCycle(const NodeBase& node, const NodeBase& parent)
{
    FW_WARN("Procedural node `%s' cannot be attached to `%s', which is the node itself or hangs below it "
            "(0x%x: %s)",
            node.m_title, parent.m_title, ERROR_CODE_INVALID_ARGUMENT, GetErrorString(ERROR_CODE_INVALID_ARGUMENT));
}

// --- Generators and displacers ------------------------------------------------------------------

ShapeSDFGenerator::ShapeSDFGenerator() : ProceduralComponentNode(GetTypeRecord<ShapeSDFGenerator>())
{
    m_title = "3D shape";
    FW_NODE_PROPERTY(m_shape)
        .help("The shape to be combined into the signed distance field.")
        .combo(Enumerations::ShapeProceduralComponentShape);
    // Each shape has its own size field and all are registered together, whatever m_shape is.
    // Changing the shape and changing it back therefore finds the earlier size again.
    FW_NODE_PROPERTY(m_boxSize).group(kShapeGroup).help("The size of the procedural box.");
    FW_NODE_PROPERTY(m_plane).group(kShapeGroup).help("The coefficients of the procedural plane.");
    FW_NODE_PROPERTY(m_sphereSize).group(kShapeGroup).help("The size of the procedural sphere.");
    FW_NODE_PROPERTY(m_cylinderSize).group(kShapeGroup).help("The size of the procedural cylinder.");
    FW_NODE_PROPERTY(m_octahedronSize).group(kShapeGroup).help("The size of the procedural octahedron.");
    FW_NODE_PROPERTY(m_torusSize).group(kShapeGroup).help("The size of the procedural torus.");
}

void ShapeSDFGenerator::update(APIBase& runtime)
{
    // Synchronising comes before the copy, here and in the other updates, so that a component made
    // for a new link gets its settings in the same frame and not one frame later.
    synchronizeComponents(runtime, m_components);
    forEachComponent([&](Procedurals::ShapeProceduralComponent& shape) {
        shape.m_shape = m_shape; // range-checked where the snippet is built
        shape.m_boxSize = m_boxSize;
        shape.m_plane = m_plane;
        shape.m_sphereSize = m_sphereSize;
        shape.m_cylinderSize = m_cylinderSize;
        shape.m_octahedronSize = m_octahedronSize;
        shape.m_torusSize = m_torusSize;
    });
}

CodeSDFGenerator::CodeSDFGenerator()
    : ProceduralComponentNode(GetTypeRecord<CodeSDFGenerator>()), m_code(kCodeSDFDefaultSource)
{
    m_title = "Code";
    // In the second example 1e9 is a distance so large that a blend taking the minimum keeps the
    // other field. The line above it folds space into cells of side 1 centred on the integers: x =
    // 1.3 gives mod(1.8, 1.0) - 0.5 = 0.3.
    m_usageNotes = "The shader for a code procedural node must have the following kernel signature:\r\n\r\n"
                   "float main(vec3 p);\r\n\r\n"
                   "Where `p' is the 3D position within the field.\r\n"
                   "For any input position, the kernel should return the distance to the closest surface.\r\n\r\n"
                   "Alternatively, it is possible to deform space to affect child procedural primitives like "
                   "such:\r\n\r\n"
                   "float main(inout vec3 p)\r\n{\r\n    p = mod(p + 0.5, 1.0) - 0.5;\r\n    return 1e9;\r\n}\r\n\r\n"
                   "This snippet effectively modulates `p', which has for effect to repeat space.";
    FW_NODE_PROPERTY(m_shader).help("The shader to be used for this procedural node.");
    m_code.registerProperties(*this);
}

void CodeSDFGenerator::update(APIBase& runtime)
{
    // Has to precede getShaderSource below, so that the source handed to the components is the one
    // that belongs to the shader linked in this frame.
    m_code.updateShader(runtime, m_shader);
    synchronizeComponents(runtime, m_components);
    const std::string& source = m_code.getShaderSource();
    forEachComponent([&](Procedurals::CodeProceduralComponent& code) {
        // The component may have no parameters yet; its bindings are then skipped for this frame,
        // while the source below is still handed over.
        if (code.m_parameters != nullptr)
            m_code.m_bindings.apply(*code.m_parameters, 0);
        // Assigned only on a difference, so a frame without edits costs a comparison and leaves
        // the component's string untouched.
        if (code.m_shaderSource != source)
            code.m_shaderSource = source;
    });
}

// Adds no properties of its own. The blend and transform settings registered by the base class
// still apply, which is what makes the node useful for moving or combining a whole group.
EmptySDFGenerator::EmptySDFGenerator() : ProceduralComponentNode(GetTypeRecord<EmptySDFGenerator>())
{
    m_title = "Empty";
}

SplineSDFGenerator::SplineSDFGenerator() : ProceduralComponentNode(GetTypeRecord<SplineSDFGenerator>())
{
    m_title = "Spline";
    FW_NODE_PROPERTY(m_maxIterations, 1, 16).help("The maximum number of iterations.");
    FW_NODE_PROPERTY(m_curveThickness).help("The thickness of the extruded curve.");
    FW_NODE_PROPERTY(m_spline).help("The spline to be extruded.");
}

void SplineSDFGenerator::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    // Looked up once, outside the lambda, because the link belongs to the node: all its components
    // extrude the same curve.
    const ObjectRef<Curve> curve = GetLinkedCurve(runtime, m_spline);
    // Clamped again although the property has a range, as a stored value may lie outside it: 0
    // becomes 1 and 40 becomes 16. The cast to a signed type can't change a value that small.
    const Int32 iterations = static_cast<Int32>(std::clamp(m_maxIterations, 1u, 16u));
    forEachComponent([&](Procedurals::SplineProceduralComponent& spline) {
        spline.m_curve = curve;
        spline.m_maxIterations = iterations;
        spline.m_curveThickness = m_curveThickness;
    });
}

ParticlesSDFGenerator::ParticlesSDFGenerator() : ProceduralComponentNode(GetTypeRecord<ParticlesSDFGenerator>())
{
    m_title = "Particles";
    // The description below spells the limit out as text, which the compiler can't check. Changing
    // kMaxMetaballCount stops the build here until the text is changed as well.
    static_assert(Procedurals::ParticlesProceduralComponent::kMaxMetaballCount == 256, "the description names it");
    m_description = "The particles node makes metaballs of the live particles\r\nof the linked particle systems.\r\n\r\n"
                    "Every point of the field visits every particle, so it keeps\r\nat most 256 particles: the ones of "
                    "the lowest indices, the first\r\nlinked system's before the next one's. Larger sets belong to\r\n"
                    "the metaballs mesh node.";
    FW_NODE_PROPERTY(m_emitters);
    FW_NODE_PROPERTY(m_metaballRadius);
    FW_NODE_PROPERTY(m_metaballSmoothness);
}

void ParticlesSDFGenerator::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    // Gathered once per update into a member, then copied into every component, so the links are
    // not resolved again for each parent.
    GatherEmitters(runtime, m_emitters, m_gatheredEmitters);
    forEachComponent([&](Procedurals::ParticlesProceduralComponent& particles) {
        particles.m_metaballRadius = m_metaballRadius;
        particles.m_metaballSmoothness = m_metaballSmoothness;
        // Sized to the present count before the copy, so emitters that were unlinked since the
        // last frame drop off the end; with nothing linked the component's list becomes empty.
        particles.m_emitters.resize(m_gatheredEmitters.size());
        for (UInt32 i = 0; i < m_gatheredEmitters.size(); ++i)
            particles.m_emitters[i] = m_gatheredEmitters[i];
    });
}

MeshSDFGenerator::MeshSDFGenerator() : ProceduralComponentNode(GetTypeRecord<MeshSDFGenerator>())
{
    m_title = "Mesh";
    m_description = "The mesh node allows to generate the signed distance function\r\nfrom one or many input meshes.\r\n\r\n"
                    "As this process can be costly, an option is available to cache the\r\ngenerated signed distance field.";
    FW_NODE_PROPERTY(m_meshes).help("The list of meshes to be added to the signed distance field.");
    FW_NODE_PROPERTY(m_boundingBox)
        .help("The bounding volume to be used.\r\n\r\nIf none is provided, the node will try and estimate it.");
    FW_NODE_PROPERTY(m_cacheSignedDistance)
        .help("Whether to cache the signed distance field calculations.\r\n\r\n"
              "Be careful that this means changes to the input meshes\r\n"
              "(animation, displacement, etc.) won't be reflected in the\r\n"
              "generated distance field including during authoring.\r\n\r\n"
              "This is more of an optimisation flag that can be set upon\r\nfinalizing a scene.");
    FW_NODE_PROPERTY(m_filterSDFLeaks)
        .help("Whether to filter the SDF leaks due to fast sweeping.\r\n\r\n"
              "This will add a post-processing step trying to analyse\r\n"
              "errors in the signed distance field and attempt to fix\r\nthem.");
    FW_NODE_PROPERTY(m_boundingBoxExpand, 0.0f, 100.0f).help("The percentage to expand the meshes bounding box by.");
    // EditGridResolution ignores its user data and works on the value alone, so the `this` passed
    // here has no effect on it.
    FW_NODE_PROPERTY(m_gridResolution)
        .help("The resolution at which to generate the signed distance field.\r\n\r\n"
              "A higher value means better quality but poorer performance.")
        .editor(&EditGridResolution, this);
    FW_NODE_PROPERTY(m_jfaPassCount, 0, 5)
        .help("The number of jump flooding passes to be executed.\r\n\r\n"
              "Similarly to the leak filtering, this will add some jump\r\n"
              "flooding post-processing passes that can filter some\r\n"
              "errors in the signed distance field.");
    FW_NODE_PROPERTY(m_meshSmoothing).help("The amount of smoothing to be applied to the captured mesh.");
}

// Collects instances and bounds once, then hands the same set to every component. Whether a cached
// field must be rebuilt is decided for each component on its own, by comparing what it holds from
// the last update with the node's present settings.
void MeshSDFGenerator::update(APIBase& runtime)
{
    m_instances.clear();
    synchronizeComponents(runtime, m_components);
    for (UInt32 i = 0; i < m_meshes.m_idCount; ++i)
    {
        const NodeBase* node = FindNodeInstance(runtime, m_meshes.getId(i));
        // These tests are what makes the static_cast below valid: an entity node of the geometry
        // system is taken to derive from GeometryEntityNodeBase. A new node class of that kind has
        // to keep to this.
        if (node == nullptr || node->m_nodeType != NODE_TYPE_ENTITY || node->m_nodeSystem != NODE_SYSTEM_GEOMETRY)
            continue;
        // One node can contribute several instances, so the size of m_instances is not the number
        // of links.
        for (const ObjectRef<Instance>& instance : static_cast<const GeometryEntityNodeBase*>(node)->m_instanceObjects)
            m_instances.pushBack(instance); // a stale handle arrives as 0, with its pool
    }
    // Starts as an inverted box, with minimum 1 above maximum 0 on x, y and z. It stays so when no
    // scene node is linked, which is the case where the box has to come from the meshes.
    glm::vec4 boundsMin(1.0f), boundsMax(0.0f, 0.0f, 0.0f, 1.0f);
    const NodeBase* box = m_boundingBox.m_idCount != 0 ? FindNodeInstance(runtime, m_boundingBox.getId(0)) : nullptr;
    if (box != nullptr && box->m_nodeType == NODE_TYPE_ENTITY && box->m_nodeSystem == NODE_SYSTEM_SCENE)
        static_cast<const SceneEntityNodeBase*>(box)->getBounds(boundsMin, boundsMax);

    // A grid too large for the device is refused by the component, which keeps its last field.
    const float expand = std::clamp(m_boundingBoxExpand, 0.0f, 100.0f);
    // The same bound as the property's range, applied to what a project may have stored. The
    // clamped value is used both for the comparison and for the copy below; the two must not
    // differ.
    const UInt32 passes = std::min(m_jfaPassCount, Procedurals::MeshProceduralComponent::kMaxJumpFloodingPasses);
    forEachComponent([&](Procedurals::MeshProceduralComponent& mesh) {
        // Compared as the component holds them: a stored 9 passes or 150 percent would otherwise
        // drop the cache every frame.
        if (m_cacheSignedDistance &&
            (mesh.m_jfaPassCount != passes || mesh.m_filterSDFLeaks != m_filterSDFLeaks ||
             mesh.m_boundingBoxExpand != expand || mesh.m_instances.size() != m_instances.size() ||
             mesh.m_gridResolution != m_gridResolution))
            mesh.m_buildCycle.restart();
        // The copies must stay below the comparison. Done first, they would make both sides equal
        // and a changed setting would never restart the build. The same holds for the instance
        // list, whose old size is compared before it is cleared and refilled.
        mesh.m_boundingBoxExpand = expand;
        mesh.m_jfaPassCount = passes;
        mesh.m_cacheSignedDistance = m_cacheSignedDistance;
        mesh.m_filterSDFLeaks = m_filterSDFLeaks;
        mesh.m_gridResolution = m_gridResolution;
        mesh.m_meshSmoothing = m_meshSmoothing;
        mesh.m_boundsMinimum = boundsMin;
        mesh.m_boundsMaximum = boundsMax;
        mesh.m_instances.clear();
        for (const ObjectRef<Instance>& instance : m_instances)
            mesh.m_instances.pushBack(instance);
    });
}

CurlSDFDisplacer::CurlSDFDisplacer() : ProceduralComponentNode(GetTypeRecord<CurlSDFDisplacer>())
{
    m_title = "Curl";
    FW_NODE_PROPERTY(m_curlAmount);
    FW_NODE_PROPERTY(m_curlMotion);
    FW_NODE_PROPERTY(m_curlScale);
    FW_NODE_PROPERTY(m_curlSize);
}

// The four values are passed on exactly as stored, without a clamp, so any limit on them has to be
// kept by the component.
void CurlSDFDisplacer::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    forEachComponent([&](Procedurals::CurlProceduralComponent& curl) {
        curl.m_curlAmount = m_curlAmount;
        curl.m_curlMotion = m_curlMotion;
        curl.m_curlScale = m_curlScale;
        curl.m_curlSize = m_curlSize;
    });
}

TwistSDFDisplacer::TwistSDFDisplacer() : ProceduralComponentNode(GetTypeRecord<TwistSDFDisplacer>())
{
    m_title = "Twist";
    FW_NODE_PROPERTY(m_twistAmount).help("The amount of twisting to be applied.");
}

// With a single setting there is nothing to prepare; the amount goes to every component unchanged,
// negative values included.
void TwistSDFDisplacer::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    forEachComponent([&](Procedurals::TwistProceduralComponent& twist) { twist.m_twistAmount = m_twistAmount; });
}

// A property editor that returns true only when it changed the value. Sides may differ in a stored
// value: (64, 128, 32) shows as 128, and choosing 256 makes it (256, 256, 256).
bool EditGridResolution(APIBase*, void* value, void*)
{
    glm::uvec3& resolution = *static_cast<glm::uvec3*>(value);
    const UInt32 largest = std::max(resolution.x, std::max(resolution.y, resolution.z));
    // Sixteen bytes are enough for any UInt32: the largest has ten digits, plus the terminator.
    char preview[16];
    std::snprintf(preview, sizeof(preview), "%u", largest);
    // ImGui wants EndCombo only after a BeginCombo that returned true, so a closed combo leaves
    // the function here.
    if (!ImGui::BeginCombo("", preview))
        return false;
    bool changed = false;
    for (const UInt32 item : kGridResolutions)
    {
        char label[16];
        std::snprintf(label, sizeof(label), "%u", item);
        // Picking the entry already shown is not a change. For (64, 128, 32), choosing 128
        // therefore leaves the three sides as they are.
        if (ImGui::Selectable(label, item == largest) && item != largest)
        {
            resolution = glm::uvec3(item);
            changed = true;
        }
    }
    ImGui::EndCombo();
    return changed;
}
} // namespace Framework::Runtime

namespace Framework
{
// Node::createInstance looks classes up by type hash among the registered factories. A concrete
// node class without a registration is answered there with the warning about an unrecognized type.
FW_REGISTER_NODE_FACTORY(Runtime::SDFNode);
FW_REGISTER_NODE_FACTORY(Runtime::ShapeSDFGenerator);
FW_REGISTER_NODE_FACTORY(Runtime::CodeSDFGenerator);
FW_REGISTER_NODE_FACTORY(Runtime::EmptySDFGenerator);
FW_REGISTER_NODE_FACTORY(Runtime::SplineSDFGenerator);
FW_REGISTER_NODE_FACTORY(Runtime::ParticlesSDFGenerator);
FW_REGISTER_NODE_FACTORY(Runtime::MeshSDFGenerator);
FW_REGISTER_NODE_FACTORY(Runtime::CurlSDFDisplacer);
FW_REGISTER_NODE_FACTORY(Runtime::TwistSDFDisplacer);
} // namespace Framework
