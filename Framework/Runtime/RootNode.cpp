/*
 * Lets a project carry its rendering settings in a node and hands them to the parts that use them.
 * The constructor registers the settings as editable properties with their help texts. During the
 * frame update, updateTAA pushes the current values out: to a component in the runtime's
 * compositing system, to the present flags, and to static limits of the geometry buffer and photon
 * mapping. m_taaSystem remembers which system holds m_taaComponent, so that dropTAA and the
 * destructor know whether there is anything to give back. That system must still exist when they
 * run.
 */
#include "Framework/Runtime/RootNode.h"

#include "Framework/Compositing/TAA.h"
#include "Framework/Lighting/PhotonMapping.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/Runtime.h"

namespace Framework::Runtime
{
namespace
{
// Present flag bits this node decides; the runtime owns the others.
constexpr UInt32 kPresentFlagAntiAliasing = 1u << 0;
// updateTAA rewrites bits 0 and 1 on every call, so a value written to them elsewhere lasts only
// until then. A new runtime has flags 10, binary 1010: bit 1 agrees with the default of
// m_useColorDither, and bit 3 is not touched here.
constexpr UInt32 kPresentFlagColorDithering = 1u << 1;
} // namespace

RootNode::RootNode() : NodeBase(GetTypeRecord<RootNode>(), NODE_TYPE_ROOT, NODE_SYSTEM_COUNT)
{
    m_title = "Root";
    m_description = "The root node represents the unique node that is created for each layer.\r\n\r\n"
                    "All nodes must be somehow connected (sometimes through other nodes)\r\n"
                    "to the root node to be actually active and visible.\r\n\r\n"
                    "It can also be used to set the general properties of that layer.";
    // This setting needs an object of its own: a change takes effect at the next updateTAA, which
    // appends or expires the component.
    FW_NODE_PROPERTY(m_useTAA)
        .help("Whether to use temporal anti-aliasing, a.k.a. TAA.\r\n\r\n"
              "TAA works out by re-using the samples from the previous frame\r\n"
              "via a technique called temporal reprojection.\r\n"
              "A motion vector is calculated for each pixel on screen in order to\r\n"
              "estimate where they were in the previous render.\r\n\r\n"
              "Motion vectors cannot always be calculated accurately however\r\n"
              "like for instance for particle systems, procedural animation, etc.,\r\n"
              "which can lead to visual artifacts when using TAA.");
    // Independent of TAA: updateTAA handles the two separately, so both can be on at once.
    FW_NODE_PROPERTY(m_useFXAA)
        .help("Whether to use fast approximate anti-aliasing, a.k.a. FXAA.\r\n\r\n"
              "FXAA works out as a post-processing step on the final image.\r\n"
              "It analyses the local contrast of each pixel's neighborhood to\r\n"
              "detect sharp/aliased edges.\r\n"
              "Doing so, it also blends the visited neighbors to approximate\r\n"
              "anti-aliasing.\r\n\r\n"
              "This technique is fast and can provide good results but often\r\n"
              "overly blurs the image and provides poor temporal stability.");
    FW_NODE_PROPERTY(m_useColorDither)
        .help("Whether to dither the quantized colors to prevent banding.\r\n\r\n"
              "This post-processing step avoids an artifact called color banding\r\n"
              "that is introduced when quantizing the image colors to 24 bits.\r\n\r\n"
              "All lighting in ZorvaEngine is performed at a precision of 16 bits\r\n"
              "per channel, which enables HDR rendering and smooth gradients.\r\n"
              "However when sending the image to the screen, colors need to be\r\n"
              "quantized, which can introduce some harsh color transitions that\r\n"
              "are generally referred to as banding.\r\n\r\n"
              "This dither step introduces triangular noise in the image in order\r\n"
              "to prevent this artifact.");
    FW_NODE_PROPERTY(m_useAlphaResolve)
        .help("Whether to use a resolve pass for stochastically alpha-tested surfaces.");
    FW_NODE_PROPERTY(m_hasZBins)
        .group("Light culling")
        .help("Whether to enable the Z-binning technique for light culling.\r\n\r\n"
              "This is particularly useful to complement the depth bounds based\r\n"
              "culling for scenes with important geometry discontinuities (foliage,\r\n"
              "columns, grids, etc.).");
    FW_NODE_PROPERTY(m_hasDepthBounds)
        .group("Light culling")
        .help("Whether to enable depth bounds for light culling.\r\n\r\n"
              "This technique works out by calculating the min. and max. depth\r\n"
              "values for every 16x16 tile on screen.\r\n\r\n"
              "This information is then used for precise per-pixel light selection.");
    // A changed value makes updateTAA request new tile buffers, so an edit costs more than a
    // copied number.
    FW_NODE_PROPERTY(m_maxLightCountPerTile, 0, 512)
        .group("Light culling")
        .help("The maximum number of lights that can be stored in a tile.\r\n\r\n"
              "Reducing that number will save some amounts of memory but\r\n"
              "some tiles could end up \"saturated\" if there are too many lights\r\n"
              "to process in the scene.\r\n\r\n"
              "Look out for the flickering tiling artefacts that occur in this case.");
    // Copied to PhotonMapping on each update, without a request for new buffers.
    FW_NODE_PROPERTY(m_maxPhotonCountPerPixel, 1, 1024)
        .group("Photon mapping")
        .help("The maximum number of photons to be evaluated per pixel.\r\n\r\n"
              "Higher photon counts give higher quality images that are more\r\n"
              "temporally stable.\r\n"
              "Lower photon counts reduce the quality of the photon-mapped\r\n"
              "global illumination but can improve performance.");
}

// The component sits in the compositing system's list and not in the node, so it has to be given
// up here. APIBase::reset removes the nodes before it releases the systems, which keeps the system
// usable at this point.
RootNode::~RootNode() { dropTAA(); }

void RootNode::dropTAA()
{
    // Null until updateTAA has run once, so a node whose settings were never applied has nothing
    // to expire.
    if (!m_taaSystem)
        return;
    ExpireComponent(m_taaComponent);
    // Makes a second call do nothing, and makes a later updateTAA treat its system as a new one.
    m_taaSystem = nullptr;
}

void RootNode::updateTAA(APIBase& runtime)
{
    Compositing::CompositingSystem* system = &runtime.m_compositingSystem;
    // A component belongs to the system whose list it was appended to, so a change of system
    // expires it before the new system is recorded. The first update takes this branch too,
    // because m_taaSystem starts as null.
    if (m_taaSystem != system)
        ExpireComponent(m_taaComponent);
    m_taaSystem = system;

    // An exhausted pool or list leaves the node without a component; the next frame tries again.
    if (!m_useTAA)
        ExpireComponent(m_taaComponent);
    else if (!m_taaComponent)
        m_taaComponent = System::AppendComponent<Compositing::TAA>(system->m_compositeComponents, system);

    UInt32& flags = runtime.m_presentFlags;
    // Clears the two bits first so that a setting switched off really disappears, and keeps the
    // others. With flags 10, FXAA on and dithering off: 10 without bits 0 and 1 is 8, and adding
    // bit 0 gives 9.
    flags = (flags & ~(kPresentFlagAntiAliasing | kPresentFlagColorDithering)) |
            (m_useFXAA ? kPresentFlagAntiAliasing : 0u) | (m_useColorDither ? kPresentFlagColorDithering : 0u);

    using Rendering::GeometryBuffer;
    // These are static members, so they hold for the whole program and not for one runtime; the
    // values of the latest update are the ones in force.
    GeometryBuffer::s_useAlphaResolve = m_useAlphaResolve;
    GeometryBuffer::s_hasZBins = m_hasZBins;
    GeometryBuffer::s_hasDepthBounds = m_hasDepthBounds;
    // A new tile size rebuilds the light-tile storage; the same size must not.
    if (GeometryBuffer::s_maxLightCountPerTile != m_maxLightCountPerTile)
    {
        // Storing the value ends the difference, so one change raises the flag once: going from
        // 256 to 128 requests buffers in this update, and the next compares 128 with 128. The flag
        // is added with an or, which keeps other allocation requests still waiting.
        GeometryBuffer::s_maxLightCountPerTile = m_maxLightCountPerTile;
        GeometryBuffer::s_allocFlags |= GeometryBuffer::ALLOC_FLAG_TILE_BUFFERS;
    }
    Lighting::PhotonMapping::s_maxPhotonCountPerPixel = m_maxPhotonCountPerPixel;
}
} // namespace Framework::Runtime

namespace Framework
{
// Node::createInstance makes instances of registered classes by type hash; this registers
// RootNode.
FW_REGISTER_NODE_FACTORY(Runtime::RootNode);
} // namespace Framework
