#pragma once

#include "Framework/Types.h"

#include <string>

namespace Framework
{
enum MetadataKey : Int32
{
    METADATA_KEY_NAME = 0,
    METADATA_KEY_FILENAME = 1,
    METADATA_KEY_DIRECTORY = 2,
    METADATA_KEY_ASSET_FILENAME = 3,
    METADATA_KEY_PATH = 4,
    METADATA_KEY_COUNT = 5,
};

// An object's names and file names, one string per key. With only five keys a fixed table
// beats a tree: lookups are an index and iteration runs in key order.
class ObjectMetadata
{
public:
    // The string of a key, or null when the key is absent.
    const char* get(Int32 key) const { return has(key) ? m_values[key].c_str() : nullptr; }
    bool has(Int32 key) const { return key >= 0 && key < METADATA_KEY_COUNT && (m_present & (1u << key)); }

    // Keys outside the table and null strings are ignored.
    void set(Int32 key, const char* value)
    {
        if (key < 0 || key >= METADATA_KEY_COUNT || !value)
            return;
        m_values[key] = value;
        m_present |= 1u << key;
    }
    void erase(Int32 key)
    {
        if (!has(key))
            return;
        m_values[key].clear();
        m_present &= ~(1u << key);
    }
    void clear()
    {
        for (std::string& value : m_values)
            value.clear();
        m_present = 0;
    }
    bool isEmpty() const { return m_present == 0; }

private:
    std::string m_values[METADATA_KEY_COUNT];
    UInt32 m_present = 0;
};
} // namespace Framework
