/*
 * Gives nodes, layers and assets their names, ranges and, for nodes, the live instance behind
 * them, and keeps the table that tracks which ids are taken. Names live in fixed buffers, so they
 * all pass through CopyName or FormatDefaultName. A Node owns its instance together with the
 * factory functions that made it. An id holds an index in its low 16 bits, which both the default
 * names and ResourceIdTable rely on.
 */
#include "Framework/Runtime/Resources.h"

#include "Framework/Runtime/Asset.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Runtime/NodeProperty.h"

#include <cstdio>
#include <cstring>

namespace Framework::Runtime
{
// Copies at most size - 1 bytes and always terminates, returning true when text was left out. The
// size must be at least 1, text must not be null, and text must not overlap the buffer, since
// memcpy does the copy.
bool CopyName(char* buffer, size_t size, const char* text)
{
    size_t length = 0;
    while (length + 1 < size && text[length] != '\0')
        ++length;
    const bool cut = text[length] != '\0';
    if (cut && (static_cast<unsigned char>(text[length]) & 0xC0u) == 0x80u)
    {
        // The byte after the cut continues a character: back to the first byte of that character
        // (a UTF-8 character has at most three bytes after its first) when it does not end
        // before the cut. A stray continuation byte after a whole character leaves it whole, and
        // text that is no UTF-8 there is cut where it is.
        size_t start = length;
        while (start > 0 && length - start < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0u) == 0x80u)
            --start;
        if (start > 0)
        {
            const unsigned char first = static_cast<unsigned char>(text[start - 1]);
            const size_t bytes = first >= 0xF0u ? 4 : first >= 0xE0u ? 3 : first >= 0xC0u ? 2 : 1;
            // With size 5, "abc" followed by the bytes C3 A9 is first cut after C3. The lead byte
            // at 3 announces two bytes, 3 + 2 is above 4, and the length goes back to 3, leaving
            // "abc".
            if (start - 1 + bytes > length)
                length = start - 1;
        }
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return cut;
}

void SetName(char* buffer, size_t size, const char* text, const char* kind, UInt32 id)
{
    if (CopyName(buffer, size, text))
        FW_WARN("Name of %s %u is longer than %u bytes; cut to `%s'", kind, id, unsigned(size - 1), buffer);
}

void FormatDefaultName(char* buffer, size_t size, const char* prefix, UInt32 id)
{
    if (id == 0xFFFFFFFFu)
    {
        CopyName(buffer, size, "<untitled>");
        return;
    }
    // The low half of the id counts from 0 and the name from 1, padded to three digits: id
    // 0x00020004 with prefix "Node" gives "Node.005", index 41 gives "Node.042".
    const UInt32 number = (id & 0xFFFFu) + 1;
    std::snprintf(buffer, size, "%s.%s%s%u", prefix, number < 100 ? "0" : "", number < 10 ? "0" : "", number);
}

void ResourceBase::resetRanges()
{
    m_firstRange = ResourceRange();
    std::free(m_otherRanges);
    m_otherRanges = nullptr;
    m_rangeCount = 0;
}

// The first range lives in the object and only the others on the heap, so a count of 3 allocates
// two. Old ranges are dropped in any case; when the allocation fails, the count stays 0.
bool ResourceBase::resizeRanges(UInt32 count)
{
    resetRanges();
    if (count > 1)
    {
        auto* ranges = static_cast<ResourceRange*>(std::malloc(sizeof(ResourceRange) * (size_t(count) - 1)));
        if (!ranges)
            return false;
        for (UInt32 i = 0; i + 1 < count; ++i)
            ranges[i] = ResourceRange();
        m_otherRanges = ranges;
    }
    m_rangeCount = count;
    return true;
}

Node::Node() : ResourceBase(GetTypeRecord<Node>(), RESOURCE_KIND_NODE)
{
    CopyName(m_name, sizeof(m_name), "<untitled>");
}

Node::~Node()
{
    destroyInstance();
}

// Clears the function pointers too, so a second call does nothing.
void Node::destroyInstance()
{
    if (m_instance && m_destroy)
        m_destroy(m_instance);
    m_instance = nullptr;
    m_create = nullptr;
    m_destroy = nullptr;
}

// The new instance is complete before the old one is destroyed, so every failure leaves the node
// with what it had.
bool Node::createInstance(UInt64 typeHash)
{
    const NodeFactoryFunctions* factory = FindNodeFactory(typeHash);
    if (!factory)
    {
        LogWarning(FW_SOURCE_FILE, __LINE__, "Node of unrecognized type `%llu' was supplied (0x%x: %s)",
                   static_cast<unsigned long long>(typeHash), ERROR_CODE_INVALID_DATA,
                   GetErrorString(ERROR_CODE_INVALID_DATA));
        return false;
    }
    if (!factory->m_create || !factory->m_destroy)
        return false;
    NodeBase* instance = factory->m_create();
    if (!instance)
        return false;
    instance->m_ownerNode = this;
    for (auto& [hash, record] : instance->m_nodeProperties)
        NodeProperty::keepCurrentValue(&record);
    // Must precede the three assignments, as it sets the same members to null.
    destroyInstance();
    m_instance = instance;
    m_create = factory->m_create;
    m_destroy = factory->m_destroy;
    return true;
}

void Node::setDefaultName()
{
    // Uses the instance's title, so it gives the specific name only after createInstance has
    // succeeded.
    FormatDefaultName(m_name, sizeof(m_name), m_instance ? m_instance->m_title : "Node", m_id);
}

void Node::setName(const char* text)
{
    SetName(m_name, sizeof(m_name), text, "node", m_id);
}

Layer::Layer() : ResourceBase(GetTypeRecord<Layer>(), RESOURCE_KIND_LAYER)
{
    CopyName(m_name, sizeof(m_name), "<untitled>");
}

void Layer::setName(const char* text)
{
    // Null asks for the default name here and in Asset; Node::setName has no such case and needs a
    // real string.
    if (text)
        SetName(m_name, sizeof(m_name), text, "layer", m_id);
    else
        FormatDefaultName(m_name, sizeof(m_name), "Layer", m_id);
}

Asset::Asset() : ResourceBase(GetTypeRecord<Asset>(), RESOURCE_KIND_ASSET)
{
    CopyName(m_name, sizeof(m_name), "<untitled>");
}

Asset::~Asset()
{
    // Scene objects are released by eraseAsset while the scene is alive; here only memory.
    std::free(m_objectIds);
}

void Asset::setName(const char* text)
{
    if (text)
        SetName(m_name, sizeof(m_name), text, "asset", m_id);
    else
        FormatDefaultName(m_name, sizeof(m_name), "Asset", m_id);
}

ResourceIdTable::ResourceIdTable(UInt32 capacity)
{
    // Indices are 16 bits, and 0xFFFE/0xFFFF are the table's own marks.
    if (capacity == 0 || capacity > 0xFFFEu)
        return;
    m_entries = static_cast<UInt32*>(std::malloc(sizeof(UInt32) * capacity));
    if (!m_entries)
        return;
    m_capacity = capacity;
    // Each free entry holds the next free index in its low half and a counter, starting at 1, in
    // its high half. With capacity 3, entries 0 and 1 are 0x10001 and 0x10002.
    for (UInt32 i = 0; i + 1 < capacity; ++i)
        m_entries[i] = 0x10000u | (i + 1);
    m_entries[capacity - 1] = END_OF_LIST;
    m_freeHead = 0;
}

void ResourceIdTable::destroy()
{
    std::free(m_entries);
    m_entries = nullptr;
    m_capacity = 0;
    m_freeHead = END_OF_LIST;
}

// Takes one particular index out of the free list, wherever it stands, and fails when it is
// already in use. With the list 0, 1, 2, claiming index 1 makes entry 0 point to 2.
bool ResourceIdTable::claim(UInt32 id)
{
    const UInt32 index = id & 0xFFFFu;
    if (index >= m_capacity || m_freeHead == END_OF_LIST)
        return false;
    UInt32 previous = END_OF_LIST;
    UInt32 current = m_freeHead;
    // The free list holds each index at most once, so the walk ends within m_capacity steps.
    while (current != index)
    {
        if (current == END_OF_LIST || current >= m_capacity)
            return false;
        previous = current;
        current = m_entries[current] & 0xFFFFu;
    }
    const UInt32 next = m_entries[index] & 0xFFFFu;
    if (previous == END_OF_LIST)
        m_freeHead = next;
    else
        m_entries[previous] = (m_entries[previous] & 0xFFFF0000u) | next;
    // Stores the id's high half plus one: id 0x00030001 leaves 4 there, and 0xFFFF wraps to 0.
    m_entries[index] = ((((id >> 16) + 1) & 0xFFFFu) << 16) | IN_USE;
    return true;
}

void ResourceIdTable::release(UInt32 index)
{
    // Releasing a free index would put it on the list twice and loop the list.
    if (index >= m_capacity || (m_entries[index] & 0xFFFFu) != IN_USE)
        return;
    // The counter in the high half survives the release; the index becomes the new head of the
    // list.
    m_entries[index] = (m_entries[index] & 0xFFFF0000u) | m_freeHead;
    m_freeHead = index;
}
} // namespace Framework::Runtime
