// The binding cache against what GL reports as bound.

#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/Texture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Rendering;
using Framework::Rendering::Internal::BindingCache;

namespace
{
GLint BoundTexture(UInt32 unit, GLenum binding)
{
    GLint name = -1;
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(binding, &name);
    return name;
}
} // namespace

// Sparse slots of different targets share units: emptying one kind must not be taken for
// emptying the other.
TEST(BindingCache, TextureUnitsAreKeyedByTargetAndName)
{
    Texture3D volume;
    ASSERT_EQ(volume.create(2, 2, 2, TEXEL_FORMAT_RGBA8), 0);
    BindingCache& cache = BindingCache::GetInstance();
    constexpr UInt32 kUnit = 5;
    cache.bindTexture(kUnit, GL_TEXTURE_3D, volume.m_handle, 0);
    cache.bindTexture(kUnit, GL_TEXTURE_2D_ARRAY, 0, 0);
    cache.bindTexture(kUnit, GL_TEXTURE_3D, 0, 0);
    EXPECT_EQ(BoundTexture(kUnit, GL_TEXTURE_BINDING_3D), 0);

    // Unit 0 is left clean for texture creation whatever target its texture had.
    cache.bindTexture(0, GL_TEXTURE_3D, volume.m_handle, 0);
    cache.resetTextureUnitZero();
    EXPECT_EQ(BoundTexture(0, GL_TEXTURE_BINDING_3D), 0);
    EXPECT_EQ(volume.destroy(), 0);
}
