/*
 * Checks how shader snippets are split into identifiers and how parameter names found in them
 * become slots of shared arrays. The merger tests pair an array of sources with an array of
 * binding lists, then compare the rewritten text and the packed values. Slots run on across the
 * inputs of one merger: a number takes one float, a vector starts at the next multiple of four,
 * and buffers and volumes are counted separately. CountBindings sizes the arrays, so it, merge and
 * pack must walk the inputs alike or text and values drift apart.
 */
#include "Framework/Procedurals/Internal/ShaderMerger.h"
#include "Framework/Procedurals/Internal/ShaderTokenizer.h"
#include "Framework/Rendering/Shader.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Framework;
using namespace Framework::Procedurals::Internal;
using Framework::Rendering::Shader;

namespace
{
struct Parameter
{
    UInt32 type;
    const char* name;
    float value[4];
    UInt64 handle;
};

// Writes the entries from index 0. A failed grow leaves only this helper, since a gtest ASSERT
// returns from the function it stands in; the calling test goes on.
void Fill(Bindings& bindings, std::initializer_list<Parameter> parameters)
{
    ASSERT_TRUE(bindings.grow(static_cast<UInt32>(parameters.size())));
    UInt32 i = 0;
    for (const Parameter& parameter : parameters)
    {
        Binding& binding = bindings.m_data[i++];
        binding.m_type = parameter.type;
        // The type picks the member: handles for buffers and volumes, four floats for everything
        // else, including a type the merger does not place.
        if (parameter.type == BINDING_BUFFER || parameter.type == BINDING_VOLUME)
            binding.m_value.m_handle = parameter.handle;
        else
            std::memcpy(binding.m_value.m_vector, parameter.value, sizeof(parameter.value));
        std::snprintf(binding.m_name, sizeof(binding.m_name), "%s", parameter.name);
    }
}

// Pairs each identifier with its offset in the text. The constructor already stands on the first
// token, so the loop reads before it calls next().
std::vector<std::pair<std::string, UInt32>> Tokens(const char* text)
{
    std::vector<std::pair<std::string, UInt32>> tokens;
    for (ShaderTokenizer tokenizer(text); tokenizer.m_tokenKind == SHADER_TOKEN_IDENTIFIER; tokenizer.next())
        tokens.emplace_back(tokenizer.m_token, tokenizer.m_tokenStart);
    return tokens;
}
} // namespace

TEST(ShaderTokenizer, IdentifiersOutsideComments)
{
    using Expected = std::vector<std::pair<std::string, UInt32>>;
    EXPECT_EQ(Tokens("a /* b */ c // d\r\ne_1 2x"), (Expected{{"a", 0}, {"c", 10}, {"e_1", 18}, {"2x", 22}}));
    EXPECT_EQ(Tokens("x/y"), (Expected{{"x", 0}, {"y", 2}}));
    // A dot is no identifier character, so 1.5 gives two tokens, while 0x1F stays whole.
    EXPECT_EQ(Tokens("1.5 0x1F"), (Expected{{"1", 0}, {"5", 2}, {"0x1F", 4}}));
    EXPECT_EQ(Tokens("a /* \\*/ b */ c // d \\\n e\nf"), (Expected{{"a", 0}, {"c", 14}, {"f", 26}}));
    EXPECT_EQ(Tokens("a /* open"), (Expected{{"a", 0}}));
    EXPECT_EQ(Tokens("a/"), (Expected{{"a", 0}}));
    EXPECT_EQ(Tokens(""), Expected{});

    // A longer identifier is one token, kept to its first 2047 characters.
    const std::string longText = std::string(3000, 'q') + " z";
    ShaderTokenizer tokenizer(longText.c_str());
    // The length counts the whole identifier although the stored copy is cut, so code that steps
    // over a token in the source needs m_tokenLength and not strlen of m_token.
    EXPECT_EQ(tokenizer.m_tokenLength, 3000u);
    EXPECT_EQ(std::strlen(tokenizer.m_token), 2047u);
    tokenizer.next();
    EXPECT_STREQ(tokenizer.m_token, "z");
    EXPECT_EQ(tokenizer.m_tokenStart, 3001u);
}

TEST(ShaderMerger, PlacesNumbersAndVectorsInTheConstantArray)
{
    Shader source;
    ASSERT_EQ(source.create("float main(vec3 p) { return Amount * Tint.x; } // Amount"), 0);
    Bindings bindings;
    Fill(bindings, {{BINDING_NUMBER, "Amount", {0.5f}}, {BINDING_VECTOR, "Tint", {1, 2, 3, 4}}});
    const Shader* sources[] = {&source};
    const Bindings* lists[] = {&bindings};

    // The nines show that the counts are overwritten with zero when nothing of that kind is bound.
    UInt32 buffers = 9, volumes = 9;
    EXPECT_EQ(ShaderMerger::CountBindings(sources, lists, 1, &buffers, &volumes), 2u);
    EXPECT_EQ(buffers, 0u);
    EXPECT_EQ(volumes, 0u);

    glm::vec4 constants[2] = {};
    Shader output;
    ShaderMerger merger;
    merger.merge(sources, lists, 1, &output, constants, nullptr, nullptr);
    EXPECT_STREQ(output.m_sourceText, "float main(vec3 p) { return constantBuffer[0].x * constantBuffer[1].x; } // Amount");
    EXPECT_STREQ(output.m_entryPoint, "main");
    EXPECT_EQ(constants[0], glm::vec4(0.5f, 0, 0, 0));
    EXPECT_EQ(constants[1], glm::vec4(1, 2, 3, 4));
    // Counted in floats: Amount takes slot 0, Tint skips 1 to 3 and fills 4 to 7, so the next free
    // slot is 8.
    EXPECT_EQ(merger.m_nextSlot, 8u);
}

TEST(ShaderMerger, OnePlacementAcrossAllInputs)
{
    Shader first, second, empty;
    ASSERT_EQ(first.create("float main() { return A; }"), 0);
    ASSERT_EQ(second.create("float main() { return B + ScaleX + Scale.x; /* Scale */ }"), 0);
    Bindings a, b, c;
    Fill(a, {{BINDING_NUMBER, "A", {1}}});
    // The unnamed entry and the one of type 4 take no slot, so B gets 2 and not 7. A holds slot 0,
    // B slot 1 (constantBuffer[0].y), and Scale moves up to slot 4 (constantBuffer[1].x).
    Fill(b, {{BINDING_NUMBER, "", {7}}, {4, "B", {7}}, {BINDING_NUMBER, "B", {2}}, {BINDING_VECTOR, "Scale", {3}}});
    Fill(c, {{BINDING_NUMBER, "C", {9}}});
    const Shader* sources[] = {&first, nullptr, &empty, &second};
    const Bindings* lists[] = {&a, &c, &c, &b};

    // Counts whole vectors, not bindings: A and B share one and Scale has its own. C adds nothing,
    // as its sources are null or empty.
    EXPECT_EQ(ShaderMerger::CountBindings(sources, lists, 4, nullptr, nullptr), 2u);
    glm::vec4 constants[2] = {};
    Shader outputs[4];
    // Filled beforehand to show that a null source empties its output instead of leaving old text
    // there.
    ASSERT_EQ(outputs[1].create("float main() { return 0.0; }"), 0);
    ShaderMerger merger;
    merger.merge(sources, lists, 4, outputs, constants, nullptr, nullptr);
    EXPECT_STREQ(outputs[0].m_sourceText, "float main() { return constantBuffer[0].x; }");
    EXPECT_TRUE(outputs[1].isEmpty());
    EXPECT_TRUE(outputs[2].isEmpty());
    EXPECT_STREQ(outputs[3].m_sourceText,
                 "float main() { return constantBuffer[0].y + ScaleX + constantBuffer[1].x; /* Scale */ }");
    EXPECT_EQ(constants[0], glm::vec4(1, 2, 0, 0));
    EXPECT_EQ(constants[1], glm::vec4(3, 0, 0, 0));

    // Packing alone puts the same values in the same places.
    glm::vec4 packed[2] = {};
    // A new merger starts again at slot 0; reusing the one above would continue after its last
    // slot.
    ShaderMerger().pack(sources, lists, 4, packed, nullptr, nullptr);
    EXPECT_EQ(packed[0], constants[0]);
    EXPECT_EQ(packed[1], constants[1]);
}

TEST(ShaderMerger, BuffersWrapAtFourAndVolumesAtSixteen)
{
    std::string text = "float main() { return 0";
    Bindings bindings;
    ASSERT_TRUE(bindings.grow(22));
    for (UInt32 i = 0; i < 22; ++i)
    {
        // Five buffers and seventeen volumes, one more of each than the indices in the text reach
        // before they wrap.
        const bool buffer = i < 5;
        Binding& binding = bindings.m_data[i];
        binding.m_type = buffer ? BINDING_BUFFER : BINDING_VOLUME;
        binding.m_value.m_handle = 100 + i;
        std::snprintf(binding.m_name, sizeof(binding.m_name), "%s%u", buffer ? "Buf" : "Vol", i);
        text += std::string(" + ") + binding.m_name;
    }
    text += "; }";
    Shader source;
    ASSERT_EQ(source.create(text.c_str()), 0);
    const Shader* sources[] = {&source};
    const Bindings* lists[] = {&bindings};
    UInt32 bufferCount, volumeCount;
    EXPECT_EQ(ShaderMerger::CountBindings(sources, lists, 1, &bufferCount, &volumeCount), 0u);
    EXPECT_EQ(bufferCount, 5u);
    EXPECT_EQ(volumeCount, 17u);

    // Only the index in the text wraps. The handles are stored unwrapped, so the fifth buffer
    // reads bufferCache[0] while its handle goes to buffers[4]; the arrays need the full counts.
    UInt64 buffers[5] = {}, volumes[17] = {};
    Shader output;
    ShaderMerger merger;
    merger.merge(sources, lists, 1, &output, nullptr, buffers, volumes);
    std::string expected = "float main() { return 0";
    for (UInt32 i = 0; i < 5; ++i)
    {
        expected += " + bufferCache[" + std::to_string(i % 4) + "]";
        EXPECT_EQ(buffers[i], 100u + i);
    }
    for (UInt32 i = 0; i < 17; ++i)
    {
        expected += " + VolumeCache[" + std::to_string(i % 16) + "]";
        EXPECT_EQ(volumes[i], 105u + i);
    }
    EXPECT_EQ(std::string(output.m_sourceText), expected + "; }");

    UInt64 packedBuffers[5] = {}, packedVolumes[17] = {};
    ShaderMerger().pack(sources, lists, 1, nullptr, packedBuffers, packedVolumes);
    EXPECT_TRUE(std::equal(std::begin(buffers), std::end(buffers), std::begin(packedBuffers)));
    EXPECT_TRUE(std::equal(std::begin(volumes), std::end(volumes), std::begin(packedVolumes)));
}

TEST(ShaderMerger, RenamedEntryPointIsReportedAndTheOthersAreMerged)
{
    ZorvaTest::LogCapture capture;
    Shader bad, good;
    ASSERT_EQ(bad.create("float main() { return 1.0; }"), 0);
    ASSERT_EQ(good.create("float main() { return X; }"), 0);
    Bindings renames, x;
    // A parameter named like the entry point replaces main itself, so the merged text no longer
    // has the function the shader is created with.
    Fill(renames, {{BINDING_NUMBER, "main", {1}}});
    // An entry whose name fills its field without a terminator is malformed and takes no place.
    Fill(x, {{BINDING_NUMBER, "X", {2}}});
    std::memset(x.m_data[0].m_name, 'X', sizeof(x.m_data[0].m_name));
    Fill(x, {{BINDING_NUMBER, "X", {2}}});
    const Shader* sources[] = {&bad, &good};
    const Bindings* lists[] = {&renames, &x};
    Shader outputs[2];
    ShaderMerger merger("terrainConstantBuffer");
    merger.merge(sources, lists, 2, outputs, nullptr, nullptr, nullptr);
    EXPECT_TRUE(outputs[0].isEmpty());
    EXPECT_TRUE(capture.contains("Failed to create mergeable shader (0x3: Invalid operation)"));
    // X lands in .y because the parameter called main keeps slot 0 even though its shader failed;
    // a failure does not shift the inputs after it.
    EXPECT_STREQ(outputs[1].m_sourceText, "float main() { return terrainConstantBuffer[0].y; }");
}

TEST(ShaderMerger, MergesOnSeveralThreadsAtOnce)
{
    Shader source;
    ASSERT_EQ(source.create("vec4 main(vec3 p) { return Tint * Amount + Extra; }"), 0);
    Bindings bindings;
    // Slots follow the list, not the text: Amount is 0, Tint 4 to 7, Extra 8. The gap after Amount
    // is not refilled, so six floats need three vectors.
    Fill(bindings, {{BINDING_NUMBER, "Amount", {2}}, {BINDING_VECTOR, "Tint", {1, 1, 1, 1}}, {BINDING_NUMBER, "Extra", {3}}});
    const char* names[] = {"constantBuffer", "dissolveConstantBuffer", "terrainConstantBuffer", "colorConstantBuffer"};
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element and nothing reallocates
    // under them.
    std::vector<std::string> results(8);
    for (UInt32 t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Source and bindings are shared and only read; merger, output and constants belong to
            // the thread. Neighbouring threads use different array names, so state leaking between
            // mergers would show in the text.
            const Shader* sources[] = {&source};
            const Bindings* lists[] = {&bindings};
            for (int i = 0; i < 200; ++i)
            {
                glm::vec4 constants[3];
                Shader output;
                ShaderMerger merger(names[t % 4]);
                merger.merge(sources, lists, 1, &output, constants, nullptr, nullptr);
                // A std::string must not be built from null, so a failed merge becomes an empty
                // text that the comparison below reports.
                results[t] = output.m_sourceText != nullptr ? output.m_sourceText : "";
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (UInt32 t = 0; t < 8; ++t)
    {
        const std::string n = names[t % 4];
        EXPECT_EQ(results[t], "vec4 main(vec3 p) { return " + n + "[1] * " + n + "[0].x + " + n + "[2].x; }");
    }
}
