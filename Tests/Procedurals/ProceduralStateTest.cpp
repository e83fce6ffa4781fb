// The distance function of a procedural object's tree: its text byte for byte (numbering,
// modifiers, the entry function) and the packed values of the snippets' parameters.

#include "Support/LogCapture.h"
#include "ProceduralTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Procedurals;
using ZorvaTest::LogCapture;

namespace
{
using Object = ObjectRef<Procedural>;

std::string N(unsigned value) { return std::to_string(value); }

// The transform function of component n whose three vectors are constants first..first + 2.
std::string Transform(unsigned n, unsigned first)
{
    // Three neighbouring constants hold one affine transform. Their xyz parts become the matrix's
    // first three columns, so they scale p.x, p.y and p.z in turn, and their w parts together form
    // the translation column.
    const std::string a = "constantBuffer[" + N(first) + "]", b = "constantBuffer[" + N(first + 1) + "]",
                      c = "constantBuffer[" + N(first + 2) + "]";
    // The generated text is compared whole, so spacing, the 0.0f literals and the \r\n ending here
    // must match the generator character for character.
    return "vec3 _def_" + N(n) + "(in vec3 p) { return (mat4(vec4(" + a + ".xyz, 0.0f), vec4(" + b +
           ".xyz, 0.0f), vec4(" + c + ".xyz, 0.0f), vec4(" + a + ".w, " + b + ".w, " + c +
           ".w, 1.0f)) * vec4(p, 1.0f)).xyz; }\r\n";
}

// The three functions of a union sphere numbered n whose four constants start at `base`: its
// radius in base.x, its transform in base + 1..3.
std::string SphereFunctions(unsigned n, unsigned base)
{
    // A union sphere takes four constants, one for the radius and three for the transform, so in
    // the cases below the sphere numbered n has its base at 4 * n. The blank line at the end
    // closes the component's group of functions.
    return Transform(n, base + 1) + "float _sdf_" + N(n) + "(in vec3 p) { return sdSphere(p, constantBuffer[" +
           N(base) + "].x); }\r\nfloat _bld_" + N(n) +
           "(in vec3 p, in float d1, in float d2) { return opUnion(d1, d2); }\r\n\r\n";
}

// The _mod_ function of component n. `children` are the numbers it calls, in that order, and
// `sign` is put in front of d1 in the blend, "-" for an inverted component.
std::string Modifier(unsigned n, std::initializer_list<unsigned> children, const char* sign = "")
{
    // p is overwritten with the transformed point before anything else reads it. The component's
    // own distance, its children and its blend therefore all work in its local space, and a
    // child's transform applies on top of its parent's.
    std::string text = "float _mod_" + N(n) + "(in float d2, in vec3 p)\r\n{\r\n    p = _def_" + N(n) +
                       "(p);\r\n    float d1 = _sdf_" + N(n) + "(p);\r\n";
    // A child receives the running d1 as its d2, so the children blend into the parent's distance
    // one after another before the parent meets d2.
    for (unsigned child : children)
        text += "    d1 = _mod_" + N(child) + "(d1, p);\r\n";
    // The sign is applied after the children have been folded in, so an inversion negates the
    // component together with its subtree. d2, the distance gathered so far by the caller, keeps
    // its sign.
    return text + "    return _bld_" + N(n) + "(p, " + sign + "d1, d2);\r\n}\r\n\r\n";
}

// The entry function, which calls the root components alone; children are reached through their
// parents' _mod_ functions.
std::string Entry(std::initializer_list<unsigned> roots)
{
    // The running distance starts at 1e9, far from everything, so that the first root has a d2 to
    // blend with and an object without roots still returns a distance.
    std::string text = "float main(in vec3 p)\r\n{\r\n    float d = 1e9f;\r\n";
    // The result of one root is the d2 of the next, so the order of the roots matters for blends
    // that treat their two distances differently.
    for (unsigned root : roots)
        text += "    d = _mod_" + N(root) + "(d, p);\r\n";
    return text + "    return d;\r\n}\r\n";
}

// A code snippet without the entry point: the component never builds and is left out.
constexpr const char kBrokenCode[] = "float distance(in vec3 p) { return 0.0f; }";

// Adds nothing to the fixture: it names the group of tests and is the type the case builders below
// receive.
class ProceduralText : public ZorvaTest::ProceduralFixture
{
};
} // namespace

// Checks the layout of the generated text: the three functions of every numbered component, then
// all _mod_ functions, then the entry. Numbers are given as the walk leaves a component, children
// before their parent and siblings in order, and constants are packed in that same sequence.
TEST_F(ProceduralText, TreesCompileToTheirDistanceFunctionByteForByte)
{
    struct Case
    {
        const char* name;
        // Builds the tree and gives the object whose text is checked.
        std::function<Object(ProceduralText&)> build;
        std::string expected;
    };
    // The first case spells its text out in full, so it holds whatever the helper functions above
    // return. The later ones are composed from the helpers and concentrate on numbering and calls.
    const std::vector<Case> cases = {
        {"one sphere",
         [](ProceduralText& t) {
             const Object object = t.createObject();
             t.add<ShapeProceduralComponent>(object);
             return object;
         },
         "vec3 _def_0(in vec3 p) { return (mat4(vec4(constantBuffer[1].xyz, 0.0f), vec4(constantBuffer[2].xyz, "
         "0.0f), vec4(constantBuffer[3].xyz, 0.0f), vec4(constantBuffer[1].w, constantBuffer[2].w, "
         "constantBuffer[3].w, 1.0f)) * vec4(p, 1.0f)).xyz; }\r\n"
         "float _sdf_0(in vec3 p) { return sdSphere(p, constantBuffer[0].x); }\r\n"
         "float _bld_0(in vec3 p, in float d1, in float d2) { return opUnion(d1, d2); }\r\n"
         "\r\n"
         "float _mod_0(in float d2, in vec3 p)\r\n"
         "{\r\n"
         "    p = _def_0(p);\r\n"
         "    float d1 = _sdf_0(p);\r\n"
         "    return _bld_0(p, d1, d2);\r\n"
         "}\r\n"
         "\r\n"
         "float main(in vec3 p)\r\n"
         "{\r\n"
         "    float d = 1e9f;\r\n"
         "    d = _mod_0(d, p);\r\n"
         "    return d;\r\n"
         "}\r\n"},
        {"roots A (child C) and B: C is 0, A 1, B 2",
         [](ProceduralText& t) {
             // C takes constants 0 to 3, A 4 to 7 and B 8 to 11. The entry names 1 and 2 only,
             // because C is called from A's _mod_ function.
             const Object object = t.createObject(), child = t.createObject();
             t.add<ShapeProceduralComponent>(child); // C
             t.add<ShapeProceduralComponent>(object, child); // A
             t.add<ShapeProceduralComponent>(object); // B
             return object;
         },
         SphereFunctions(0, 0) + SphereFunctions(1, 4) + SphereFunctions(2, 8) + Modifier(0, {}) + Modifier(1, {0}) +
             Modifier(2, {}) + Entry({1, 2})},
        {"an inverted component blends its negated distance",
         [](ProceduralText& t) {
             // Inversion leaves the distance function and the constants as they are; the single
             // difference from a plain sphere is the minus sign in the blend call.
             const Object object = t.createObject();
             t.add<ShapeProceduralComponent>(object)->m_invertSignedDistance = true;
             return object;
         },
         SphereFunctions(0, 0) + Modifier(0, {}, "-") + Entry({0})},
        {"an invalid component gets no number; its children are emitted and never called",
         [](ProceduralText& t) {
             // The walk gives A 0, then enters the broken component and gives its child C 1, then
             // gives B 2. Nothing calls _mod_1, since its parent has no function, yet C still uses
             // constants 4 to 7 and so moves B's to 8.
             const Object object = t.createObject(), child = t.createObject();
             t.add<ShapeProceduralComponent>(child); // C
             t.add<ShapeProceduralComponent>(object); // A
             t.add<CodeProceduralComponent>(object, child)->m_shaderSource = kBrokenCode;
             t.add<ShapeProceduralComponent>(object); // B
             return object;
         },
         SphereFunctions(0, 0) + SphereFunctions(1, 4) + SphereFunctions(2, 8) + Modifier(0, {}) + Modifier(1, {}) +
             Modifier(2, {}) + Entry({0, 2})},
        {"no valid component gives the entry function alone",
         [](ProceduralText& t) {
             // The object still has a component, so it goes through the compile and gets the entry
             // with an empty body. This text differs from the one an object without components
             // gets, which returns 1e9f directly.
             const Object object = t.createObject();
             t.add<CodeProceduralComponent>(object)->m_shaderSource = kBrokenCode;
             return object;
         },
         Entry({})},
        {"a diamond walks the shared child once per branch; both parents call its first number",
         [](ProceduralText& t) {
             // The walk numbers the shared child 0, the first parent 1, the shared child again 2
             // and the second parent 3. Number 2 is emitted with its own constants 8 to 11 but is
             // not called, as the second parent's _mod_3 also calls _mod_0.
             const Object object = t.createObject(), shared = t.createObject();
             t.add<ShapeProceduralComponent>(shared);
             t.add<ShapeProceduralComponent>(object, shared);
             t.add<ShapeProceduralComponent>(object, shared);
             return object;
         },
         SphereFunctions(0, 0) + SphereFunctions(1, 4) + SphereFunctions(2, 8) + SphereFunctions(3, 12) +
             Modifier(0, {}) + Modifier(1, {0}) + Modifier(2, {}) + Modifier(3, {0}) + Entry({1, 3})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        const LogCapture log; // the broken code's report
        const Object object = c.build(*this);
        // A component that cannot be built does not fail the update: the cases with the broken
        // code expect 0 here too.
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(textOf(object), c.expected);
    }
}

// A code snippet is renamed like the others and reads its parameters from the packed constants.
TEST_F(ProceduralText, CodeSnippetsAreRenamedAndReadTheirParametersFromTheConstants)
{
    // Follows one named parameter from the binding to the generated text and the packed constants.
    const Object object = createObject();
    auto* code = add<CodeProceduralComponent>(object);
    // The source has its own signature style, a tab and line breaks. The expected text keeps all
    // of them and changes just the function's name and the parameter's.
    code->m_shaderSource = "float main(vec3 p)\r\n{\r\n\treturn length(p) - Radius;\r\n}\r\n";
    // The slot must exist before m_data[0] is touched, so a failed grow ends the test here.
    ASSERT_TRUE(code->m_parameters->grow(1));
    // The name is what ties the binding to the word Radius in the source, and the number kind is
    // what makes the text read the .x of its constant.
    code->m_parameters->m_data[0].reset("Radius", Procedurals::Internal::BINDING_NUMBER);
    code->m_parameters->m_data[0].setNumber(0.7f);
    ASSERT_EQ(update(), 0);
    EXPECT_NE(textOf(object).find("float _sdf_0(vec3 p)\r\n{\r\n\treturn length(p) - constantBuffer[0].x;\r\n}\r\n"),
              std::string::npos)
        << textOf(object);
    // The parameter comes before the component's transform, which puts it in constant 0.
    EXPECT_FLOAT_EQ(entryOf(object).m_constants[0].x, 0.7f);
}

TEST_F(ProceduralText, AnObjectThatLostItsLastComponentGetsTheEmptyField)
{
    // The second object keeps its component throughout, to show that clearing one object leaves
    // its neighbour alone.
    const Object object = createObject(), other = createObject();
    auto* sphere = add<ShapeProceduralComponent>(object);
    add<ShapeProceduralComponent>(other);
    ASSERT_EQ(update(), 0);
    // Confirms that the object had a real field first; without this the check after the removal
    // could pass on an object that never compiled.
    ASSERT_NE(textOf(object), kEmptyFieldShader);

    sphere->m_object = {}; // what the node binding does when it lets go
    ASSERT_EQ(update(), 0);
    // The text is written out instead of using kEmptyFieldShader, so the content of that constant
    // is checked as well.
    EXPECT_EQ(textOf(object), "float main(in vec3 p)\r\n{\r\n    return 1e9f;\r\n}\r\n");
    EXPECT_TRUE(entryOf(object).m_constants.isEmpty());
    EXPECT_NE(textOf(other), kEmptyFieldShader);
    // The object has left the current set although its shader entry can still be read, as the two
    // checks above do.
    EXPECT_EQ(m_system->m_objects[m_system->m_currentObjects].find(object->m_id), nullptr);
    EXPECT_NE(m_system->m_objects[m_system->m_currentObjects].find(other->m_id), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Values

namespace
{
class ProceduralValues : public ZorvaTest::ProceduralFixture
{
};

// Compares with an absolute tolerance because rotated transforms carry float rounding: the cosine
// of 90 degrees does not come out as exactly 0.
void ExpectVec4(const glm::vec4& actual, const glm::vec4& expected)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6f) << "component " << i;
}
} // namespace

// Checks the number of constants, their order and their values for a component without a shape, so
// that just the blend parameter and the transform remain.
TEST_F(ProceduralValues, ParametersPackInSlotOrderWithTheirValues)
{
    struct Case
    {
        const char* name;
        std::function<void(EmptyProceduralComponent&)> setUp;
        // The constants, and the text the blend's parameter becomes ("" for none).
        std::vector<glm::vec4> constants;
        const char* blendParameter;
    };
    // The three transform constants of an identity: unit axes in xyz and no translation in w.
    const glm::vec4 t1(1, 0, 0, 0), t2(0, 1, 0, 0), t3(0, 0, 1, 0);
    const std::vector<Case> cases = {
        {"smoothing 1.0 (the default) gives 0.1 in [0].x, then the transform",
         [](EmptyProceduralComponent& c) { c.m_csg = ProceduralComponentBase::CSG_SMOOTH_UNION; },
         {{0.1f, 0, 0, 0}, t1, t2, t3}, "opSmoothUnion(d1, d2, constantBuffer[0].x)"},
        {"smoothing 2.0 gives 0.2",
         [](EmptyProceduralComponent& c) {
             // The packed value is a tenth of the property, 2.0 * 0.1 = 0.2.
             c.m_csg = ProceduralComponentBase::CSG_SMOOTH_SUBTRACTION;
             c.m_smoothingAmount = 2.0f;
         },
         {{0.2f, 0, 0, 0}, t1, t2, t3}, "opSmoothSubtraction(d1, d2, constantBuffer[0].x)"},
        {"morph 0.25 gives MorphAmount 0.75",
         [](EmptyProceduralComponent& c) {
             // The packed value is 1 - 0.25 = 0.75. In mix(d1, d2, 0.75) that leaves d1, the
             // component's own distance, a weight of 0.25, the amount that was set.
             c.m_csg = ProceduralComponentBase::CSG_MORPH;
             c.m_morphAmount = 0.25f;
         },
         {{0.75f, 0, 0, 0}, t1, t2, t3}, "mix(d1, d2, constantBuffer[0].x)"},
        {"translation (1, 0, 0) gives the inverse: Transform1 (1, 0, 0, -1)",
         [](EmptyProceduralComponent& c) { c.m_translate = glm::vec3(1, 0, 0); },
         {{1, 0, 0, -1}, t2, t3}, ""},
        {"a turn of 90 degrees about z and a scale of 2 invert into the rows of the transform",
         [](EmptyProceduralComponent& c) {
             // The inverse takes world points to local ones. Local (1, 0, 0) is scaled to (2, 0,
             // 0), turned to (0, 2, 0) and moved to (0, 2, 4). Going back, x = 2 * 0.5 = 1, y = 0
             // and z = 4 * 0.5 - 2 = 0.
             c.m_rotate = glm::vec3(0, 0, 90);
             c.m_scale = glm::vec3(2);
             c.m_translate = glm::vec3(0, 0, 4);
         },
         {{0, -0.5f, 0, 0}, {0.5f, 0, 0, 0}, {0, 0, 0.5f, -2}}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        const Object object = createObject();
        c.setUp(*add<EmptyProceduralComponent>(object));
        ASSERT_EQ(update(), 0);
        const Vector<glm::vec4>& constants = entryOf(object).m_constants;
        // Stops on a wrong count, since the loop indexes both lists by the same i.
        ASSERT_EQ(constants.size(), c.constants.size());
        for (UInt32 i = 0; i < constants.size(); ++i)
        {
            SCOPED_TRACE(i);
            ExpectVec4(constants[i], c.constants[i]);
        }
        // The default operation needs no parameter, so those cases have no blend text to look for
        // and their transform starts at constant 0.
        if (*c.blendParameter != 0)
        {
            EXPECT_NE(textOf(object).find(c.blendParameter), std::string::npos) << textOf(object);
        }
    }
}

// Relies on the default blend taking no parameter, so a shape's size is the object's very first
// constant.
TEST_F(ProceduralValues, ShapesWriteTheirSizes)
{
    using Shape = ShapeProceduralComponent;
    struct Case
    {
        const char* name;
        std::function<void(Shape&)> setUp;
        glm::vec4 expected; // the first constant: the size, x only for number sizes
        const char* call;
    };
    // For the plane, the direction (0, 2, 0) is normalised to (0, 1, 0) while the 3 is negated but
    // not divided by the length, giving -3. A zero direction cannot be normalised and is replaced
    // by (0, 1, 0).
    const std::vector<Case> cases = {
        {"box", [](Shape& s) { s.m_shape = Shape::SHAPE_BOX, s.m_boxSize = 0.5f; }, {0.5f, 0, 0, 0},
         "sdBox(p, vec3(constantBuffer[0].x))"},
        {"plane (0, 2, 0, 3) gives (0, 1, 0, -3)",
         [](Shape& s) { s.m_shape = Shape::SHAPE_PLANE, s.m_plane = glm::vec4(0, 2, 0, 3); }, {0, 1, 0, -3},
         "sdPlane(p, constantBuffer[0])"},
        {"plane without a direction faces up",
         [](Shape& s) { s.m_shape = Shape::SHAPE_PLANE, s.m_plane = glm::vec4(0, 0, 0, 1); }, {0, 1, 0, -1},
         "sdPlane(p, constantBuffer[0])"},
        {"sphere", [](Shape& s) { s.m_sphereSize = 3.0f; }, {3, 0, 0, 0}, "sdSphere(p, constantBuffer[0].x)"},
        {"cylinder", [](Shape& s) { s.m_shape = Shape::SHAPE_CYLINDER, s.m_cylinderSize = glm::vec2(2, 3); },
         {2, 3, 0, 0}, "sdCylinder(p, constantBuffer[0].xy)"},
        {"octahedron", [](Shape& s) { s.m_shape = Shape::SHAPE_OCTAHEDRON, s.m_octahedronSize = 4.0f; }, {4, 0, 0, 0},
         "sdOctahedron(p, constantBuffer[0].x)"},
        {"torus (0.25, 1) gives (0.75, 0.25)", [](Shape& s) { s.m_shape = Shape::SHAPE_TORUS; }, {0.75f, 0.25f, 0, 0},
         "sdTorus(p, constantBuffer[0].xy)"},
        {"an unknown shape is nowhere, without a parameter",
         [](Shape& s) { s.m_shape = 9; }, {1, 0, 0, 0}, "float _sdf_0(in vec3 p) { return 1e9f; }"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        const Object object = createObject();
        c.setUp(*add<Shape>(object));
        ASSERT_EQ(update(), 0);
        // Without a size parameter the transform comes first.
        ExpectVec4(entryOf(object).m_constants[0], c.expected);
        EXPECT_NE(textOf(object).find(c.call), std::string::npos) << textOf(object);
    }
}

// The spheres are added out of order and each gets its priority as its radius, so the radii in the
// constants reveal the order of compilation: lowest priority first.
TEST_F(ProceduralValues, ComponentsCompileInPriorityOrder)
{
    const Object object = createObject();
    const float priorities[] = {2.0f, 0.5f, 1.0f};
    for (float priority : priorities)
        add<ShapeProceduralComponent>(object, {}, priority)->m_sphereSize = priority;
    ASSERT_EQ(update(), 0);
    const Vector<glm::vec4>& constants = entryOf(object).m_constants;
    // Three spheres of four constants each, which puts the radii at 0, 4 and 8.
    ASSERT_EQ(constants.size(), 12u);
    EXPECT_EQ(constants[0].x, 0.5f);
    EXPECT_EQ(constants[4].x, 1.0f);
    EXPECT_EQ(constants[8].x, 2.0f);
    const Procedurals::Internal::ProceduralState* state = m_system->m_states.find(object->m_id);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->m_components.isEmpty()); // emptied after the compile
}

// What a snippet was last made from: a rebuild makes a new text.
TEST_F(ProceduralValues, SnippetsAndTheObjectsShaderAreRebuiltOnlyWhenTheirTextChanges)
{
    const Object object = createObject();
    auto* shape = add<ShapeProceduralComponent>(object);
    auto* code = add<CodeProceduralComponent>(object);
    code->m_shaderSource = "float main(in vec3 p) { return p.y; }";
    auto* blended = add<EmptyProceduralComponent>(object);
    ASSERT_EQ(update(), 0);
    // These pointers are kept to be compared by address: EXPECT_EQ on two char pointers does not
    // look at the characters, so it detects a rebuild even if the new text were identical.
    // EXPECT_STREQ is used where the content counts.
    const char* objectText = entryOf(object).m_shader.m_sourceText;
    const UInt64 objectIdentity = entryOf(object).m_shader.m_identifier;
    const char* codeText = code->m_shader.m_sourceText;
    const char* blendText = blended->m_csgShader.m_sourceText;

    // Unchanged: nothing is made again, the program that merges the object keeps its variant.
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(entryOf(object).m_shader.m_sourceText, objectText);

    // The same code text, and custom code edited under another operation, rebuild nothing.
    code->m_shaderSource = std::string("float main(in vec3 p) { return p.y; }");
    blended->m_csgCustomCode = "return max(d1, d2);";
    // The reassigned code lives in a different string with equal characters, so the check for a
    // change has to compare content. The custom code has no effect yet because the blend still
    // uses another operation.
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(code->m_shader.m_sourceText, codeText);
    EXPECT_EQ(blended->m_csgShader.m_sourceText, blendText);
    EXPECT_EQ(entryOf(object).m_shader.m_sourceText, objectText);

    // Sphere to box rebuilds the snippet once; a size change afterwards only rewrites its value.
    shape->m_shape = ShapeProceduralComponent::SHAPE_BOX;
    ASSERT_EQ(update(), 0);
    const char* boxText = shape->m_shader.m_sourceText;
    // The text holds the parameter's name and not its value, which is why a later size change can
    // leave it untouched.
    EXPECT_STREQ(boxText, "float main(in vec3 p) { return sdBox(p, vec3(BoxSize)); }");
    const UInt64 boxIdentity = entryOf(object).m_shader.m_identifier;
    EXPECT_NE(boxIdentity, objectIdentity);
    shape->m_boxSize = 3.0f;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(shape->m_shader.m_sourceText, boxText);
    EXPECT_EQ(entryOf(object).m_shader.m_identifier, boxIdentity);
    // The shape was added first, so its size is constant 0. The new value arrives there while the
    // text and the identifier stay the same.
    EXPECT_EQ(entryOf(object).m_constants[0].x, 3.0f);

    // Custom code under its own operation: a new text rebuilds, the same one does not.
    blended->m_csg = ProceduralComponentBase::CSG_CUSTOM_CODE;
    ASSERT_EQ(update(), 0);
    // The custom code set earlier takes effect now, wrapped as the body of a function that
    // receives p, d1 and d2.
    EXPECT_STREQ(blended->m_csgShader.m_sourceText,
                 "float main(in vec3 p, in float d1, in float d2) { return max(d1, d2); }");
    // Takes the rebuilt text as the new reference, so the next update is compared with it and not
    // with the former operation's text.
    blendText = blended->m_csgShader.m_sourceText;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(blended->m_csgShader.m_sourceText, blendText);
}

// The text follows the parameters' places too: a kind that changes while every snippet stays
// makes the text again, and values change in place while it stays.
TEST_F(ProceduralValues, AParameterChangingKindRewritesTheText)
{
    const Object object = createObject();
    auto* code = add<CodeProceduralComponent>(object);
    code->m_shaderSource = "float main(in vec3 p) { return dot(p, vec3(Size)); }";
    ASSERT_TRUE(code->m_parameters->grow(1));
    // The reference is taken after grow has made the element, and the test keeps using it to edit
    // the parameter between updates.
    Procedurals::Internal::Binding& size = code->m_parameters->m_data[0];
    size.reset("Size", Procedurals::Internal::BINDING_NUMBER);
    size.setNumber(2.0f);
    ASSERT_EQ(update(), 0);
    EXPECT_NE(textOf(object).find("dot(p, vec3(constantBuffer[0].x))"), std::string::npos) << textOf(object);

    size.setNumber(3.0f);
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(entryOf(object).m_constants[0].x, 3.0f);

    // The name and the snippet's source stay as they were; the kind alone decides whether the text
    // reads constantBuffer[0].x or the whole constantBuffer[0].
    size.reset("Size", Procedurals::Internal::BINDING_VECTOR);
    size.setVector(1.0f, 2.0f, 3.0f, 4.0f);
    ASSERT_EQ(update(), 0);
    EXPECT_NE(textOf(object).find("dot(p, vec3(constantBuffer[0]))"), std::string::npos) << textOf(object);
    // The vector is packed unchanged, without arithmetic, so exact equality is expected.
    EXPECT_EQ(entryOf(object).m_constants[0], glm::vec4(1.0f, 2.0f, 3.0f, 4.0f));
}
