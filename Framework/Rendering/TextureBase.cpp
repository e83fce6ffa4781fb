/*
 * Passes a texture's GL name to the binding caches to be forgotten, unless it has none.
 */
#include "Framework/Rendering/TextureBase.h"

#include "Framework/Standins/RenderInterfaceStandins.h"

namespace Framework::Rendering
{
void TextureBase::releaseCachedBindings()
{
    if (m_handle == 0)
        return;
    Internal::ForgetTextureBindings(m_handle);
}
} // namespace Framework::Rendering
