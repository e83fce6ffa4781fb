#pragma once

// Builds glTF models for tests and benchmarks: one binary buffer of views, JSON with that buffer as
// a base64 data URI (.gltf) or as the binary chunk (.glb), or a loaded tinygltf model.
#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ZorvaTest
{
inline std::string EncodeBase64(const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? uint8_t(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k)
            text += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// A binary container: header, JSON chunk, and the binary chunk when there are bytes for one;
// both chunks padded to four bytes.
inline std::string MakeGlb(std::string json, std::string bin)
{
    json.resize((json.size() + 3) & ~size_t(3), ' ');
    bin.resize((bin.size() + 3) & ~size_t(3), '\0');
    std::string out = "glTF";
    const auto put = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    put(2);
    put(uint32_t(20 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
    put(uint32_t(json.size()));
    put(0x4E4F534A);
    out += json;
    if (!bin.empty())
    {
        put(uint32_t(bin.size()));
        put(0x004E4942);
        out += bin;
    }
    return out;
}

class GltfBuilder
{
public:
    enum : int
    {
        BYTE = 5120,
        UNSIGNED_BYTE = 5121,
        SHORT = 5122,
        UNSIGNED_SHORT = 5123,
        UNSIGNED_INT = 5125,
        FLOAT = 5126,
    };

    nlohmann::json m_json = {{"asset", {{"version", "2.0"}}}};
    std::string m_bin;

    // Appends raw bytes (4-byte aligned) as a buffer view; returns its index.
    int addView(const void* data, size_t size, size_t byteStride = 0)
    {
        while (m_bin.size() % 4 != 0)
            m_bin.push_back('\0');
        nlohmann::json view = {{"buffer", 0}, {"byteOffset", m_bin.size()}, {"byteLength", size}};
        if (byteStride != 0)
            view["byteStride"] = byteStride;
        m_bin.append(static_cast<const char*>(data), size);
        return append("bufferViews", view);
    }
    template <typename T>
    int addView(const std::vector<T>& values, size_t byteStride = 0)
    {
        return addView(values.data(), values.size() * sizeof(T), byteStride);
    }

    // An accessor over a view (or none, -1); `extra` members are merged in.
    int addAccessor(int view, int componentType, const char* type, size_t count, nlohmann::json extra = nlohmann::json::object())
    {
        nlohmann::json accessor = {{"componentType", componentType}, {"type", type}, {"count", count}};
        if (view >= 0)
            accessor["bufferView"] = view;
        accessor.update(extra);
        return append("accessors", accessor);
    }
    // A tightly packed accessor of its own view.
    template <typename T>
    int addData(const std::vector<T>& values, int componentType, const char* type, size_t count,
                nlohmann::json extra = nlohmann::json::object())
    {
        return addAccessor(addView(values), componentType, type, count, std::move(extra));
    }

    int append(const char* array, const nlohmann::json& value)
    {
        m_json[array].push_back(value);
        return int(m_json[array].size()) - 1;
    }

    // The document with the buffer as a data URI.
    std::string gltfText() const
    {
        nlohmann::json document = m_json;
        if (!m_bin.empty())
            document["buffers"] = {{{"byteLength", m_bin.size()},
                                    {"uri", "data:application/octet-stream;base64," + EncodeBase64(m_bin)}}};
        return document.dump();
    }

    // The binary container of the document with the buffer as its binary chunk.
    std::string glb() const
    {
        nlohmann::json document = m_json;
        if (!m_bin.empty())
            document["buffers"] = {{{"byteLength", m_bin.size()}}};
        return MakeGlb(document.dump(), m_bin);
    }

    // The model as the glTF library loads it (images are not decoded).
    tinygltf::Model load() const
    {
        tinygltf::TinyGLTF loader;
        loader.SetImageLoader([](tinygltf::Image*, int, std::string*, std::string*, int, int, const unsigned char*, int,
                                 void*) { return true; },
                              nullptr);
        tinygltf::Model model;
        std::string error, warning;
        const std::string text = gltfText();
        if (!loader.LoadASCIIFromString(&model, &error, &warning, text.data(), unsigned(text.size()), ""))
            model = tinygltf::Model();
        return model;
    }
};

template <typename T>
std::vector<uint8_t> AsBytes(std::initializer_list<T> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}
} // namespace ZorvaTest
