/*
 * Keeps GPU textures alive between uses and hands them out by description. A request is hashed
 * into a key, the key picks a circular list in the map of its texture kind, and the list yields a
 * free entry or grows by a new one. On release the key is rebuilt from the texture's own fields
 * and the entry moves to the front of its list. The lists keep free entries ahead of dispensed
 * ones, so looking at the head alone tells whether one is free. Create must run before textures
 * can be had, and Destroy ends the lifetime of those still held.
 */
#include "Framework/Rendering/TextureCache.h"

#include <new>

namespace Framework::Rendering
{
TextureCache::State* TextureCache::s_instance = nullptr;

namespace
{
template <typename T>
using EntryMap = TextureCache::EntryMap<T>;
template <typename T>
using Entry = TextureCache::Entry<T>;
template <typename T>
using EntryList = TextureCache::EntryList<T>;

// Declared without a body: T cannot be deduced from the argument, so callers name it, and a kind
// without a specialization below fails to link.
template <typename T>
EntryMap<T>& GetMap(TextureCache::State& state);
template <>
EntryMap<Texture2D>& GetMap(TextureCache::State& state) { return state.m_texture2D; }
template <>
EntryMap<Texture2DArray>& GetMap(TextureCache::State& state) { return state.m_texture2DArray; }
template <>
EntryMap<Texture3D>& GetMap(TextureCache::State& state) { return state.m_texture3D; }
template <>
EntryMap<TextureCube>& GetMap(TextureCache::State& state) { return state.m_textureCube; }
template <>
EntryMap<TextureCubeArray>& GetMap(TextureCache::State& state) { return state.m_textureCubeArray; }

// The KeyOf overloads must pass the fields in the same order, with the same constant 1s, as the
// Acquire functions below; otherwise a dispensed texture is not found again on release.
UInt64 KeyOf(const Texture2D& t) { return TextureCache::GetDescriptionKey(t.m_width, t.m_height, 1, t.m_texelFormat, t.m_mipCount); }
UInt64 KeyOf(const Texture2DArray& t)
{
    return TextureCache::GetDescriptionKey(t.m_width, t.m_height, t.m_sliceCount, t.m_texelFormat, t.m_mipCount);
}
UInt64 KeyOf(const Texture3D& t) { return TextureCache::GetDescriptionKey(t.m_width, t.m_height, t.m_depth, t.m_texelFormat, t.m_mipCount); }
UInt64 KeyOf(const TextureCube& t) { return TextureCache::GetDescriptionKey(t.m_faceSize, 1, 1, t.m_texelFormat, t.m_mipCount); }
UInt64 KeyOf(const TextureCubeArray& t)
{
    return TextureCache::GetDescriptionKey(t.m_faceSize, 1, t.m_cubeCount, t.m_texelFormat, t.m_mipCount);
}

// Links `entry` before the head, at the end of the circle; it becomes the head of an empty list.
template <typename T>
void LinkAtEnd(EntryList<T>& list, Entry<T>* entry)
{
    Entry<T>* head = list.m_head;
    if (head == nullptr)
    {
        // A lone entry points to itself both ways, which is what Unlink tests to recognise the
        // last one.
        entry->m_prev = entry->m_next = entry;
        list.m_head = entry;
        return;
    }
    entry->m_next = head;
    entry->m_prev = head->m_prev;
    head->m_prev->m_next = entry;
    head->m_prev = entry;
}

// Leaves the entry's own links stale, so the caller must relink or delete it. Removing the head
// passes that role to the next entry.
template <typename T>
void Unlink(EntryList<T>& list, Entry<T>* entry)
{
    if (entry->m_next == entry)
    {
        list.m_head = nullptr;
        return;
    }
    entry->m_prev->m_next = entry->m_next;
    entry->m_next->m_prev = entry->m_prev;
    if (list.m_head == entry)
        list.m_head = entry->m_next;
}

template <typename T>
void DeleteEntry(Entry<T>* entry)
{
    // The GPU object goes first, while the entry that owns it still exists.
    entry->m_cachedTexture.destroy();
    BlockPool<Entry<T>>::Delete(entry);
}

// Deletes every entry of the list; `keepInUse` keeps the dispensed ones, in their order.
template <typename T>
void PruneList(EntryList<T>& list, bool keepInUse)
{
    Entry<T>* entry = list.m_head;
    if (entry == nullptr)
        return;
    entry->m_prev->m_next = nullptr; // open the circle so deletions cannot end the walk early
    list.m_head = nullptr;
    while (entry != nullptr)
    {
        // Read before the entry is handled: LinkAtEnd overwrites m_next and DeleteEntry gives the
        // memory back.
        Entry<T>* next = entry->m_next;
        if (keepInUse && entry->m_inUse)
            LinkAtEnd(list, entry);
        else
            DeleteEntry(entry);
        entry = next;
    }
}

// Prunes each list and drops the keys left without entries, so no empty list stays in the map. The
// erase returns the following position, which keeps the walk valid.
template <typename T>
void PruneMap(EntryMap<T>& map, bool keepInUse)
{
    for (auto it = map.begin(); it != map.end();)
    {
        PruneList(it->second, keepInUse);
        it = it->second.m_head == nullptr ? map.erase(it) : std::next(it);
    }
}

// Takes the head if it is free, otherwise adds an entry; `create` runs only when the entry has no
// GPU object, so a reused texture keeps its storage and old contents. It returns 0 on success.
template <typename T, typename CreateFunction>
T* Acquire(UInt64 key, CreateFunction create)
{
    TextureCache::State* state = TextureCache::s_instance;
    if (state == nullptr)
        return nullptr;
    EntryMap<T>& map = GetMap<T>(*state);
    const auto it = map.try_emplace(key).first;
    EntryList<T>& list = it->second;

    Entry<T>* entry = list.m_head;
    // Free entries come first, so a head in use means that the whole list is in use and a new
    // entry is needed.
    if (entry != nullptr && !entry->m_inUse)
    {
        entry->m_inUse = 1;
        // Moving the head forward is enough to put the entry last: with free A, free B and used C,
        // taking A gives B, C, A. A lone entry stays the head, now in use.
        list.m_head = entry->m_next; // the taken entry is now the last of the circle
    }
    else
    {
        void* block = BlockPool<Entry<T>>::Allocate();
        if (block == nullptr)
        {
            // try_emplace may have just added this list; an empty one is removed again, while one
            // with dispensed entries must stay.
            if (list.m_head == nullptr)
                map.erase(it);
            return nullptr;
        }
        // The pool block is raw memory, so the entry is constructed in place; the parentheses also
        // zero its links until LinkAtEnd sets them.
        entry = new (block) Entry<T>();
        entry->m_inUse = 1;
        LinkAtEnd(list, entry);
    }

    // A texture without a GPU object is never handed out: the caller would bind nothing while
    // believing it holds a target. The entry is dropped and the create reports its own failure.
    if (entry->m_cachedTexture.m_handle == 0 && create(entry->m_cachedTexture) != 0)
    {
        Unlink(list, entry);
        DeleteEntry(entry);
        // The failed entry may have been the only one of this description.
        if (list.m_head == nullptr)
            map.erase(it);
        return nullptr;
    }
    return &entry->m_cachedTexture;
}

// Finds the entry by GL name within the list of the texture's present description. A holder must
// therefore not change the size, format, mip count or GPU object of a dispensed texture, or the
// lookup can miss it.
template <typename T>
bool Release(TextureCache::State& state, const TextureBase& texture)
{
    EntryMap<T>& map = GetMap<T>(state);
    const auto it = map.find(KeyOf(static_cast<const T&>(texture)));
    if (it == map.end() || it->second.m_head == nullptr)
        return false;
    EntryList<T>& list = it->second;
    Entry<T>* head = list.m_head;
    if (head->m_cachedTexture.m_handle == texture.m_handle)
    {
        // The head needs no move: once free, it already stands before the others.
        head->m_inUse = 0;
        return true;
    }
    // Dispensed entries sit at the end, so the walk goes backwards from there.
    for (Entry<T>* entry = head->m_prev; entry != head; entry = entry->m_prev)
    {
        if (entry->m_cachedTexture.m_handle != texture.m_handle)
            continue;
        entry->m_inUse = 0;
        Unlink(list, entry);
        // In a circle the last place is next to the first, so linking at the end and then moving
        // the head makes the entry first. With free A and used B, C, releasing B gives A, C, B and
        // then B, A, C.
        LinkAtEnd(list, entry);
        list.m_head = entry; // the next acquire of this description takes it first
        return true;
    }
    return false;
}

const char* GetFormatName(TexelFormat texelFormat)
{
    const TextureFormat* format = GetTextureFormat(texelFormat);
    // An unknown format still gives the warning a printable string.
    return format != nullptr ? format->m_name : "TEXEL_FORMAT_COUNT";
}

// The warning reads the same for every kind: a 2D texture has a depth of 1.
template <typename T, typename AcquireFunction>
ScratchTexture<T> Dispense(UInt32 width, UInt32 height, UInt32 depth, TexelFormat texelFormat, AcquireFunction acquire)
{
    // The count is allocated before the texture, so a texture is never taken without a count that
    // can later return it. It starts at 1 for the handle built below, whose constructor does not
    // add to it.
    ScratchTextureRefCount* refCount = BlockPool<ScratchTextureRefCount>::New(ScratchTextureRefCount{1});
    T* texture = refCount != nullptr && TextureCache::s_instance != nullptr ? acquire() : nullptr;
    if (texture != nullptr)
        return ScratchTexture<T>(refCount, texture);
    // An empty handle: nothing is held, and access yields the kind's empty texture.
    if (refCount != nullptr)
        BlockPool<ScratchTextureRefCount>::Delete(refCount);
    FW_WARN("Unable to dispense scratch texture of type `%s', dimensions %ux%ux%u, and format `%s'",
            GetTypeRecord<T>().m_name, width, height, depth, GetFormatName(texelFormat));
    return ScratchTexture<T>();
}
} // namespace

ErrorCode TextureCache::Create()
{
    // A repeated call succeeds and keeps the existing cache with its textures.
    if (s_instance != nullptr)
        return 0;
    s_instance = BlockPool<State>::New();
    if (s_instance == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "The texture pool could not be created");
    return 0;
}

// Deletes dispensed textures too, so handles that outlive this call must not be used to reach
// their texture. Dropping them stays possible, as the release sees the null instance and only
// warns.
void TextureCache::Destroy()
{
    State* state = s_instance;
    if (state == nullptr)
        return;
    PruneMap(state->m_textureCubeArray, false);
    PruneMap(state->m_textureCube, false);
    PruneMap(state->m_texture3D, false);
    PruneMap(state->m_texture2DArray, false);
    PruneMap(state->m_texture2D, false);
    BlockPool<State>::Delete(state);
    s_instance = nullptr;
}

ErrorCode TextureCache::Clear()
{
    State* state = s_instance;
    if (state == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The texture pool was not created properly");
    PruneMap(state->m_texture2D, true);
    PruneMap(state->m_texture2DArray, true);
    PruneMap(state->m_texture3D, true);
    PruneMap(state->m_textureCube, true);
    PruneMap(state->m_textureCubeArray, true);
    return 0;
}

// Folds the values in one after another, each step mixing in the result so far, so order counts:
// 256x128 and 128x256 are fed in differently. Mip counts 0 and 1 give the same key, hence share a
// list.
UInt64 TextureCache::GetDescriptionKey(UInt32 a, UInt32 b, UInt32 c, TexelFormat texelFormat, UInt32 mipCount)
{
    const auto combine = [](UInt64 seed, UInt64 value) {
        return seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
    };
    UInt64 key = combine(0x12345678u, a);
    key = combine(key, b);
    key = combine(key, c);
    key = combine(key, UInt64(texelFormat));
    return combine(key, mipCount != 0 ? mipCount : 1);
}

Texture2D* TextureCache::AcquireTexture2D(UInt32 width, UInt32 height, TexelFormat texelFormat, UInt32 mipCount)
{
    // Capturing by reference is fine here, because Acquire calls the lambda before it returns and
    // does not store it.
    return Acquire<Texture2D>(GetDescriptionKey(width, height, 1, texelFormat, mipCount), [&](Texture2D& texture) {
        return texture.create(width, height, texelFormat, mipCount);
    });
}

Texture2DArray* TextureCache::AcquireTexture2DArray(UInt32 width, UInt32 height, UInt32 sliceCount,
                                                    TexelFormat texelFormat, UInt32 mipCount)
{
    return Acquire<Texture2DArray>(GetDescriptionKey(width, height, sliceCount, texelFormat, mipCount),
                                   [&](Texture2DArray& texture) {
                                       return texture.create(width, height, sliceCount, texelFormat, mipCount);
                                   });
}

Texture3D* TextureCache::AcquireTexture3D(UInt32 width, UInt32 height, UInt32 depth, TexelFormat texelFormat,
                                          UInt32 mipCount)
{
    // A 64x64x8 volume and a 64x64 array of 8 slices with equal format and mips have the same key,
    // but separate maps per kind keep them apart.
    return Acquire<Texture3D>(GetDescriptionKey(width, height, depth, texelFormat, mipCount),
                              [&](Texture3D& texture) { return texture.create(width, height, depth, texelFormat, mipCount); });
}

bool TextureCache::ReleaseTexture(const TextureBase& texture)
{
    State* state = s_instance;
    if (state == nullptr)
        return false;
    // The type tag decides the downcast in Release, so it must match the object's concrete class.
    // Buffers are not cached and end in the default case.
    switch (texture.m_textureType)
    {
    case TEXTURE_TYPE_2D:
        return Release<Texture2D>(*state, texture);
    case TEXTURE_TYPE_2D_ARRAY:
        return Release<Texture2DArray>(*state, texture);
    case TEXTURE_TYPE_3D:
        return Release<Texture3D>(*state, texture);
    case TEXTURE_TYPE_CUBE:
        return Release<TextureCube>(*state, texture);
    case TEXTURE_TYPE_CUBE_ARRAY:
        return Release<TextureCubeArray>(*state, texture);
    default:
        return false;
    }
}

void Internal::ReleaseScratchTexture(const TextureBase* texture, const TypeRecord& typeRecord)
{
    // The cache is checked first: once it is gone the texture's storage is gone with it.
    if (TextureCache::s_instance == nullptr || !TextureCache::ReleaseTexture(*texture))
        FW_WARN("Unable to release scratch texture of type `%s'", typeRecord.m_name);
}

template <>
ScratchTexture<Texture2D> DispenseScratchTexture<Texture2D>(UInt32 width, UInt32 height, TexelFormat texelFormat,
                                                            UInt32 mipCount)
{
    // The depth of 1 serves the warning text only; the key gets its own 1 in AcquireTexture2D.
    return Dispense<Texture2D>(width, height, 1, texelFormat,
                               [&] { return TextureCache::AcquireTexture2D(width, height, texelFormat, mipCount); });
}

template <>
ScratchTexture<Texture2DArray> DispenseScratchTexture<Texture2DArray>(UInt32 width, UInt32 height, UInt32 sliceCount,
                                                                      TexelFormat texelFormat, UInt32 mipCount)
{
    // The slice count stands in as the depth in the warning, so a failed 512x512 array of 4 slices
    // reads 512x512x4.
    return Dispense<Texture2DArray>(width, height, sliceCount, texelFormat, [&] {
        return TextureCache::AcquireTexture2DArray(width, height, sliceCount, texelFormat, mipCount);
    });
}

template <>
ScratchTexture<Texture3D> DispenseScratchTexture<Texture3D>(UInt32 width, UInt32 height, UInt32 depth,
                                                            TexelFormat texelFormat, UInt32 mipCount)
{
    return Dispense<Texture3D>(width, height, depth, texelFormat, [&] {
        return TextureCache::AcquireTexture3D(width, height, depth, texelFormat, mipCount);
    });
}
} // namespace Framework::Rendering
