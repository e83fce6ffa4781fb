#pragma once

#include "Framework/Runtime/Node.h"

namespace Framework::Compositing
{
class CompositingSystem;
class TAA;
} // namespace Framework::Compositing

namespace Framework::Runtime
{
// The node every layer has and the others connect to. It holds the project's rendering settings,
// which the frame update applies through the first root node it meets each frame.
class RootNode : public NodeBase
{
public:
    RootNode();
    ~RootNode();

    // Applies the settings for this frame: the anti-aliasing component in the runtime's
    // compositing system, the present flags, the frame renderer's and photon mapping's limits.
    void updateTAA(APIBase& runtime);
    // Gives the anti-aliasing component (if any) up to its system, which frees it.
    void dropTAA();

    bool m_useTAA = true;
    bool m_useFXAA = false;
    bool m_useColorDither = true;
    bool m_useAlphaResolve = false;
    bool m_hasZBins = true;
    bool m_hasDepthBounds = true;
    UInt32 m_maxLightCountPerTile = 256;
    UInt32 m_maxPhotonCountPerPixel = 256;
    Compositing::CompositingSystem* m_taaSystem = nullptr;
    Compositing::TAA* m_taaComponent = nullptr;
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::RootNode);
} // namespace Framework
