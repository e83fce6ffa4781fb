/*
 * Makes shader snippets read their parameters from shared arrays instead of by name, and fills
 * those arrays with the values. Places come from running counters, one for constants, one for
 * buffers and one for volumes, taken in input order and then in list order; CountBindings, pack
 * and merge agree because they walk the enabled parameters the same way. merge does the walk
 * twice: once to measure the new texts, then with the counters back at zero to store values and
 * replace names. ShaderTokenizer finds the names and a NameTable, rebuilt for each input, says
 * what they become. The source texts are read again after the outputs are destroyed, so an output
 * must not double as a source.
 */
#include "Framework/Procedurals/Internal/ShaderMerger.h"

#include "Framework/Logger.h"
#include "Framework/Procedurals/Internal/ShaderTokenizer.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Hash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Framework::Procedurals::Internal
{
namespace
{
// An input without a shader or a text takes no places even when its list holds parameters. All
// walks use this same test; if one of them differed, the places of the later inputs would shift
// against the names in the texts.
bool TakesPart(const Rendering::Shader* source) { return source != nullptr && source->m_sourceText != nullptr; }

// Name hash -> what the name becomes, for one input. Open addressing over a power-of-two table;
// a later parameter of the same name replaces the earlier one.
class NameTable
{
public:
    // m_kind and m_value hold what the pass needs: in the measuring pass the extra characters per
    // occurrence, in the renaming pass the kind and the place. The name is kept as a pointer, so
    // the string passed to set must outlive the table.
    struct Slot
    {
        UInt64 m_hash;
        const char* m_name;
        UInt32 m_kind;
        UInt32 m_value;
        bool m_used;
    };

    // Call once, before set or lookup. The capacity is a power of two of at least twice the
    // parameter count, so at least half of the slots stay free and a probe comes to an end. 5
    // parameters need 10 and get 16 slots; 40 need 80 and get 128, which no longer fit inline and
    // come from the heap.
    bool create(UInt32 parameterCount)
    {
        m_capacity = 8;
        while (m_capacity < parameterCount * 2u)
            m_capacity <<= 1;
        m_slots = m_capacity <= kInline ? m_inline : static_cast<Slot*>(std::malloc(sizeof(Slot) * m_capacity));
        if (m_slots == nullptr)
            return false;
        // The slots start out uninitialized. Clearing m_used is enough, because find reads the
        // other members only where it is set.
        for (UInt32 i = 0; i < m_capacity; ++i)
            m_slots[i].m_used = false;
        m_size = 0;
        return true;
    }
    ~NameTable()
    {
        // After a failed create m_slots is null, which std::free accepts.
        if (m_slots != m_inline)
            std::free(m_slots);
    }

    // A name that is already there is overwritten in its slot and not counted again. The caller
    // must not add more distinct names than create was told of.
    void set(const char* name, UInt32 kind, UInt32 value)
    {
        const UInt64 hash = HashName(name);
        Slot* slot = find(hash, name);
        if (!slot->m_used)
            ++m_size;
        *slot = {hash, name, kind, value, true};
    }

    // Names are compared in full after the hash, so two names never stand for each other.
    const Slot* lookup(UInt64 hash, const char* name) const
    {
        const Slot* slot = find(hash, name);
        return slot->m_used ? slot : nullptr;
    }

    // Lets merge skip the walk over the text when there is nothing to rename.
    bool empty() const { return m_size == 0; }

private:
    static constexpr UInt32 kInline = 64;

    // Linear probing: returns the slot that holds the name or, if it is absent, the free slot
    // where it would go. Entries are not removed one by one, so the first free slot proves the
    // name absent.
    Slot* find(UInt64 hash, const char* name) const
    {
        // Folds the upper half of the hash into the lower one, so both affect the index; the mask
        // works as a modulo because the capacity is a power of two.
        UInt32 i = static_cast<UInt32>(hash ^ (hash >> 32)) & (m_capacity - 1);
        for (;; i = (i + 1) & (m_capacity - 1))
        {
            Slot* slot = &m_slots[i];
            if (!slot->m_used || (slot->m_hash == hash && std::strcmp(slot->m_name, name) == 0))
                return slot;
        }
    }

    Slot m_inline[kInline];
    Slot* m_slots = nullptr;
    UInt32 m_capacity = 0;
    UInt32 m_size = 0;
};

// A placed parameter's value into the array its kind uses (when given).
void StoreValue(const Binding& binding, UInt32 place, glm::vec4* constants, UInt64* buffers, UInt64* volumes)
{
    switch (binding.m_type)
    {
    // A number's place counts scalars: place 6 is constants[1][2], the z of the second element. A
    // vector's place is a multiple of four and fills one whole element.
    case BINDING_NUMBER:
        if (constants != nullptr)
            constants[place / 4][place % 4] = binding.m_value.m_number;
        break;
    case BINDING_VECTOR:
        if (constants != nullptr)
            constants[place / 4] = glm::vec4(binding.m_value.m_vector[0], binding.m_value.m_vector[1],
                                             binding.m_value.m_vector[2], binding.m_value.m_vector[3]);
        break;
    case BINDING_BUFFER:
        if (buffers != nullptr)
            buffers[place] = binding.m_value.m_handle;
        break;
    // Volumes end up here: the callers drop the kinds for which place returns ~0u.
    default:
        if (volumes != nullptr)
            volumes[place] = binding.m_value.m_handle;
        break;
    }
}

// An upper bound for the table size: a name that occurs twice in the list counts twice.
UInt32 CountNamed(const Bindings* bindings)
{
    UInt32 count = 0;
    if (bindings != nullptr)
        for (UInt32 i = 0; i < bindings->m_count; ++i)
            count += bindings->m_data[i].isEnabled() ? 1 : 0;
    return count;
}
} // namespace

// Numbers are packed one scalar after another, while a vector starts at the next multiple of four
// so that it fills a whole vec4. Number, vector, number get slots 0, 4 and 8; the skipped slots 1
// to 3 are not filled later. Any change here changes both the names in merged texts and where the
// values go.
UInt32 ShaderMerger::place(UInt32 kind)
{
    switch (kind)
    {
    case BINDING_NUMBER:
        m_slot = m_nextSlot;
        m_nextSlot = m_slot + 1;
        return m_slot;
    case BINDING_VECTOR:
        m_slot = (m_nextSlot + 3u) & ~3u;
        m_nextSlot = m_slot + 4;
        return m_slot;
    case BINDING_BUFFER:
        return m_bufferCount++;
    case BINDING_VOLUME:
        return m_volumeCount++;
    // No counter moves, so the parameters after this one keep their places.
    default:
        return ~0u;
    }
}

// The result points into m_bindingName and is overwritten by the next call, so use or copy it
// first. Slot 6 of a number gives "constantBuffer[1].z" under the default name. Array name, index
// and component together must fit in 31 characters, or snprintf cuts them.
const char* ShaderMerger::getBindingName(UInt32 kind, UInt32 slot)
{
    static constexpr const char* kComponents[] = {"x", "y", "z", "w"};
    const char* array = m_constantBufferName != nullptr ? m_constantBufferName : kDefaultConstantBufferName;
    m_bindingName[0] = 0;
    switch (kind)
    {
    case BINDING_NUMBER:
        std::snprintf(m_bindingName, sizeof(m_bindingName), "%s[%u].%s", array, slot / 4, kComponents[slot % 4]);
        break;
    case BINDING_VECTOR:
        std::snprintf(m_bindingName, sizeof(m_bindingName), "%s[%u]", array, slot / 4);
        break;
    case BINDING_BUFFER:
        std::snprintf(m_bindingName, sizeof(m_bindingName), "bufferCache[%u]", slot % 4);
        break;
    case BINDING_VOLUME:
        std::snprintf(m_bindingName, sizeof(m_bindingName), "VolumeCache[%u]", slot % 16);
        break;
    default:
        break;
    }
    return m_bindingName;
}

void ShaderMerger::placeAll(const Rendering::Shader* const* sources, const Bindings* const* bindings, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
    {
        // A null bindings array or a null list means that the input has no parameters.
        if (!TakesPart(sources[i]) || bindings == nullptr || bindings[i] == nullptr)
            continue;
        for (UInt32 j = 0; j < bindings[i]->m_count; ++j)
            if (bindings[i]->m_data[j].isEnabled())
                place(bindings[i]->m_data[j].m_type);
    }
}

UInt32 ShaderMerger::CountBindings(const Rendering::Shader* const* sources, const Bindings* const* bindings, UInt32 count,
                                   UInt32* bufferCount, UInt32* volumeCount)
{
    ShaderMerger merger;
    merger.placeAll(sources, bindings, count);
    if (bufferCount != nullptr)
        *bufferCount = merger.m_bufferCount;
    if (volumeCount != nullptr)
        *volumeCount = merger.m_volumeCount;
    // Rounds up to whole elements: 9 scalar slots give (9 + 3) / 4 = 3. The sum is made in 64 bits
    // so that adding 3 cannot wrap.
    return static_cast<UInt32>((static_cast<UInt64>(merger.m_nextSlot) + 3) / 4);
}

// The counters restart at zero, which gives back the places of an earlier merge as long as the
// same inputs take part and their enabled parameters have the same order and kinds. The sources
// are needed only to tell which inputs take part.
void ShaderMerger::pack(const Rendering::Shader* const* sources, const Bindings* const* bindings, UInt32 count,
                        glm::vec4* constants, UInt64* buffers, UInt64* volumes)
{
    m_slot = m_nextSlot = m_bufferCount = m_volumeCount = 0;
    for (UInt32 i = 0; i < count; ++i)
    {
        if (!TakesPart(sources[i]) || bindings == nullptr || bindings[i] == nullptr)
            continue;
        for (UInt32 j = 0; j < bindings[i]->m_count; ++j)
        {
            const Binding& binding = bindings[i]->m_data[j];
            if (!binding.isEnabled())
                continue;
            if (const UInt32 place = this->place(binding.m_type); place != ~0u)
                StoreValue(binding, place, constants, buffers, volumes);
        }
    }
}

void ShaderMerger::merge(const Rendering::Shader* const* sources, const Bindings* const* bindings, UInt32 count,
                         Rendering::Shader* outputs, glm::vec4* constants, UInt64* buffers, UInt64* volumes)
{
    m_slot = m_nextSlot = m_bufferCount = m_volumeCount = 0;

    // Pass 1: the size of every merged text, with the places that pass 2 will give.
    auto** texts = static_cast<char**>(std::calloc(count != 0 ? count : 1, sizeof(char*)));
    // At least one element is requested, because a zero-sized calloc may return null and would
    // look like a failure. The zeroed entries also let the loop at the end free inputs that never
    // got a text.
    auto* sizes = static_cast<UInt64*>(std::calloc(count != 0 ? count : 1, sizeof(UInt64)));
    if (texts == nullptr || sizes == nullptr)
    {
        std::free(texts);
        std::free(sizes);
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create mergeable shader (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return;
    }
    for (UInt32 i = 0; i < count; ++i)
    {
        if (!TakesPart(sources[i]))
            continue;
        const Bindings* list = bindings != nullptr ? bindings[i] : nullptr;
        const char* source = sources[i]->m_sourceText;
        UInt64 size = std::strlen(source);
        NameTable growth;
        const bool tableCreated = growth.create(CountNamed(list));
        for (UInt32 j = 0; list != nullptr && j < list->m_count; ++j)
        {
            const Binding& binding = list->m_data[j];
            if (!binding.isEnabled())
                continue;
            const UInt32 place = this->place(binding.m_type);
            // The place is taken before this test on purpose: even without a table the counters
            // must advance, or the later inputs would be measured with other places than pass 2
            // gives them.
            if (place == ~0u || !tableCreated)
                continue;
            const size_t nameLength = std::strlen(binding.m_name);
            const size_t bindingLength = std::strlen(getBindingName(binding.m_type, place));
            // Only growth is recorded, so the size is an upper bound when a name gets shorter.
            // "GridBias" (8 characters) becoming "constantBuffer[0]" (17) adds 9 for each
            // occurrence.
            if (bindingLength > nameLength)
                growth.set(binding.m_name, 0, static_cast<UInt32>(bindingLength - nameLength));
        }
        // The text stays null, and pass 2 reports the failure.
        if (!tableCreated)
            continue;
        if (!growth.empty())
            for (ShaderTokenizer tokenizer(source); tokenizer.m_tokenKind == SHADER_TOKEN_IDENTIFIER; tokenizer.next())
                if (const NameTable::Slot* slot = growth.lookup(tokenizer.m_tokenHash, tokenizer.m_token))
                    size += slot->m_value;
        sizes[i] = size;
        texts[i] = static_cast<char*>(std::malloc(size + 1));
    }
    // Outputs of inputs that take no part are cleared too, so reused slots do not keep a snippet
    // from an earlier merge.
    for (UInt32 i = 0; i < count; ++i)
        outputs[i].destroy();

    // Pass 2: values into the arrays, names into the texts.
    m_slot = m_nextSlot = m_bufferCount = m_volumeCount = 0;
    for (UInt32 i = 0; i < count; ++i)
    {
        if (!TakesPart(sources[i]))
            continue;
        const Bindings* list = bindings != nullptr ? bindings[i] : nullptr;
        NameTable places;
        if (!places.create(CountNamed(list)))
        {
            // Dropping the text leads to the error report below; the loop in between still runs
            // for the values.
            std::free(texts[i]);
            texts[i] = nullptr;
        }
        for (UInt32 j = 0; list != nullptr && j < list->m_count; ++j)
        {
            const Binding& binding = list->m_data[j];
            if (!binding.isEnabled())
                continue;
            const UInt32 place = this->place(binding.m_type);
            if (place == ~0u)
                continue;
            // Values are stored even when the text is lost, so the arrays stay complete for the
            // other inputs.
            StoreValue(binding, place, constants, buffers, volumes);
            if (texts[i] != nullptr)
                places.set(binding.m_name, binding.m_type, place);
        }
        char* text = texts[i];
        if (text == nullptr)
        {
            FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create mergeable shader (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                    GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
            continue;
        }
        const char* source = sources[i]->m_sourceText;
        const UInt64 capacity = sizes[i];
        UInt64 written = 0;
        // Copies at most what is left of the measured size, so the terminator written at the end
        // still fits in the one extra byte.
        auto append = [&](const char* from, size_t length) {
            const size_t n = written + length <= capacity ? length : static_cast<size_t>(capacity - written);
            std::memcpy(text + written, from, n);
            written += n;
        };
        // The source is copied up to this offset. Everything between two replaced names, comments
        // included, goes over unchanged in one piece.
        UInt32 copied = 0;
        if (!places.empty())
        {
            for (ShaderTokenizer tokenizer(source); tokenizer.m_tokenKind == SHADER_TOKEN_IDENTIFIER; tokenizer.next())
            {
                // The match is by name alone, without regard to scope, so a parameter's name must
                // not double as a local or a member. With GridBias at slot 0, "d - GridBias.w"
                // becomes "d - constantBuffer[0].w".
                const NameTable::Slot* slot = places.lookup(tokenizer.m_tokenHash, tokenizer.m_token);
                if (slot == nullptr)
                    continue;
                append(source + copied, tokenizer.m_tokenStart - copied);
                const char* bindingName = getBindingName(slot->m_kind, slot->m_value);
                append(bindingName, std::strlen(bindingName));
                copied = tokenizer.m_tokenStart + tokenizer.m_tokenLength;
            }
        }
        // The rest after the last replaced name, or the whole text when nothing was replaced.
        append(source + copied, std::strlen(source + copied));
        text[written] = 0;
        const ErrorCode code = outputs[i].create(text, sources[i]->m_entryPoint);
        if (code != 0)
            FW_FAIL(code, "Failed to create mergeable shader (0x%x: %s)", static_cast<UInt32>(code), GetErrorString(code));
    }
    for (UInt32 i = 0; i < count; ++i)
        std::free(texts[i]);
    std::free(texts);
    std::free(sizes);
}
} // namespace Framework::Procedurals::Internal
