#pragma once

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Rendering/Texture.h"

namespace Framework::Compositing
{
// Temporal anti-aliasing: resolves the main colour image against a history carried from frame to
// frame, then sharpens it back into the main colour image (program "TAA", kernels Reproject and
// Sharpen). Runs in the compositing system's postProcess, after depth of field and before the
// particles; the layer's root node keeps one while its "m_useTAA" is on.
class TAA : public CompositeComponentBase
{
public:
    explicit TAA(CompositingSystem* system);

    ErrorCode postProcess(Scene& scene) override;

    // Destroys the history at shut-down.
    static ErrorCode Terminate();

    float m_sharpenAmount = 0.2f;
    // Whether this component's last pass wrote the history. A component made anew (TAA turned
    // off and on again) starts without one, so it never blends in frames from before the gap.
    bool m_hasWrittenHistory = false;

    // One history for every instance, made at the colour image's size by the first pass and
    // made again when that size changes.
    static Rendering::Texture2D s_historyBuffer;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::TAA);
} // namespace Framework
