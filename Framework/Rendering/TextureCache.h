#pragma once

#include "Framework/BlockPool.h"
#include "Framework/Logger.h"
#include "Framework/Map.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/TypeRecord.h"

namespace Framework::Rendering
{
// Transient textures that passes need for part of a frame, kept alive between uses and handed
// out again by description, so a pass gets the same GPU texture frame after frame. Passes take
// them through DispenseScratchTexture; a texture returns when the last handle to it drops.
// Within a description, textures come back last released, first out. Main thread only.
class TextureCache
{
public:
    template <typename T>
    struct Entry
    {
        UInt8 m_inUse; // 1 while dispensed
        T m_cachedTexture;
        Entry* m_prev;
        Entry* m_next;
    };

    // Circular list of the entries of one description: the free ones first, most recently
    // released first, then the ones in use.
    template <typename T>
    struct EntryList
    {
        Entry<T>* m_head = nullptr;
    };

    static ErrorCode Create();
    static void Destroy();
    // Destroys every texture that waits in the cache; dispensed ones stay (the render area
    // changed size, and handles may be held across frames).
    static ErrorCode Clear();

    // A texture of the description marked in use, or null when no entry can be had or its GPU
    // object cannot be made (then nothing is kept in use). Callers go through DispenseScratchTexture.
    static Texture2D* AcquireTexture2D(UInt32 width, UInt32 height, TexelFormat texelFormat, UInt32 mipCount);
    static Texture2DArray* AcquireTexture2DArray(UInt32 width, UInt32 height, UInt32 sliceCount,
                                                 TexelFormat texelFormat, UInt32 mipCount);
    static Texture3D* AcquireTexture3D(UInt32 width, UInt32 height, UInt32 depth, TexelFormat texelFormat,
                                       UInt32 mipCount);
    // Takes a texture of any kind back; false when the cache does not hold it.
    static bool ReleaseTexture(const TextureBase& texture);

    // The description key: (a, b, c) is (width, height, 1) for 2D, (width, height, slices) for
    // arrays, (width, height, depth) for 3D, (face size, 1, 1) for cubes and (face size, 1,
    // cubes) for cube arrays; a mip count of 0 counts as 1.
    static UInt64 GetDescriptionKey(UInt32 a, UInt32 b, UInt32 c, TexelFormat texelFormat, UInt32 mipCount);

    template <typename T>
    using EntryMap = Map<UInt64, EntryList<T>>;

    // One map per kind, from a description key to its list.
    struct State
    {
        EntryMap<Texture2D> m_texture2D;
        EntryMap<Texture2DArray> m_texture2DArray;
        EntryMap<Texture3D> m_texture3D;
        EntryMap<TextureCube> m_textureCube;
        EntryMap<TextureCubeArray> m_textureCubeArray;
    };
    static State* s_instance; // null while the cache does not exist
};

struct ScratchTextureRefCount
{
    UInt64 m_count;
};

namespace Internal
{
// Gives a dispensed texture back when its last handle drops, warning when it cannot.
void ReleaseScratchTexture(const TextureBase* texture, const TypeRecord& typeRecord);
} // namespace Internal

// Counted handle to a dispensed texture. Copies share one count; the texture goes back to the
// cache when the last copy drops. A handle whose dispense failed reads as the kind's empty
// texture (no GPU object), so a pass binds nothing instead of failing.
template <typename T>
class ScratchTexture
{
public:
    ScratchTexture() = default;
    ScratchTexture(ScratchTextureRefCount* refCount, T* object) : m_refCount(refCount), m_object(object) {}
    ScratchTexture(const ScratchTexture& other) : m_refCount(other.m_refCount), m_object(other.m_object)
    {
        if (m_refCount != nullptr)
            ++m_refCount->m_count;
    }
    ScratchTexture& operator=(const ScratchTexture& other)
    {
        if (this == &other)
            return *this;
        drop();
        m_refCount = other.m_refCount;
        m_object = other.m_object;
        if (m_refCount != nullptr)
            ++m_refCount->m_count;
        return *this;
    }
    ~ScratchTexture() { drop(); }

    bool isValid() const { return m_object != nullptr; }
    T& get() const { return m_object != nullptr ? *m_object : GetEmptyTexture(); }
    T& operator*() const { return get(); }
    T* operator->() const { return &get(); }

    static T& GetEmptyTexture()
    {
        static T s_emptyTexture;
        return s_emptyTexture;
    }

    ScratchTextureRefCount* m_refCount = nullptr;
    T* m_object = nullptr;

private:
    void drop()
    {
        if (m_refCount != nullptr && --m_refCount->m_count == 0)
        {
            if (m_object != nullptr)
                Internal::ReleaseScratchTexture(m_object, GetTypeRecord<T>());
            BlockPool<ScratchTextureRefCount>::Delete(m_refCount);
        }
        m_refCount = nullptr;
        m_object = nullptr;
    }
};

// Dispense forms: 2D textures take (width, height, format, mips); 2D arrays and 3D textures
// take (width, height, slices or depth, format, mips). Made for Texture2D, Texture2DArray and
// Texture3D only. A failed dispense warns and returns a handle without a texture.
template <typename T>
ScratchTexture<T> DispenseScratchTexture(UInt32 width, UInt32 height, TexelFormat texelFormat, UInt32 mipCount = 1);
template <typename T>
ScratchTexture<T> DispenseScratchTexture(UInt32 width, UInt32 height, UInt32 depth, TexelFormat texelFormat,
                                         UInt32 mipCount = 1);

template <>
ScratchTexture<Texture2D> DispenseScratchTexture<Texture2D>(UInt32 width, UInt32 height, TexelFormat texelFormat,
                                                            UInt32 mipCount);
template <>
ScratchTexture<Texture2DArray> DispenseScratchTexture<Texture2DArray>(UInt32 width, UInt32 height, UInt32 sliceCount,
                                                                      TexelFormat texelFormat, UInt32 mipCount);
template <>
ScratchTexture<Texture3D> DispenseScratchTexture<Texture3D>(UInt32 width, UInt32 height, UInt32 depth,
                                                            TexelFormat texelFormat, UInt32 mipCount);
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::TextureCache);
FW_TYPE_RECORD(Rendering::ScratchTextureRefCount);
} // namespace Framework
