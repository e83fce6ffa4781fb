/*
 * Checks the global list of systems: constructing a system puts it at the head, destroying it
 * unlinks it, and ReleaseAll walks the list from the newest to the oldest. The test subclass
 * writes its name into a vector owned by the test, so the order of the release calls can be
 * compared. A second test calls the drawing phases that the subclass leaves to its base.
 */
#include "Framework/SystemBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Framework;

namespace
{
const TypeRecord kTestSystemRecord{"TestSystem", HashName("TestSystem"), 0};

class TestSystem : public System::SystemBase
{
public:
    TestSystem(std::string name, std::vector<std::string>* released)
        : SystemBase(&kTestSystemRecord), m_name(std::move(name)), m_released(released)
    {
    }
    ErrorCode update(Scene&, float) override { return ERROR_CODE_NONE; }
    void release() override { m_released->push_back(m_name); }

    std::string m_name;
    std::vector<std::string>* m_released;
};

std::vector<std::string> ListNames()
{
    std::vector<std::string> names;
    // The cast is right only while each linked system is a TestSystem, so a test must leave the
    // list empty for the next one.
    for (System::SystemBase* system = System::g_systemList.load(); system; system = system->m_nextSystem)
        names.push_back(static_cast<TestSystem*>(system)->m_name);
    return names;
}
} // namespace

TEST(SystemBase, ListRunsNewestFirstAndUnlinksFromAnyPosition)
{
    std::vector<std::string> released;
    auto a = std::make_unique<TestSystem>("A", &released);
    auto b = std::make_unique<TestSystem>("B", &released);
    auto c = std::make_unique<TestSystem>("C", &released);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(c->m_typeRecord, &kTestSystemRecord);
    EXPECT_EQ(c->m_linkedCloningSystem, nullptr);

    // ReleaseAll leaves the systems linked: the next step destroys B and still finds C and A in
    // the list.
    System::SystemBase::ReleaseAll();
    EXPECT_EQ(released, (std::vector<std::string>{"C", "B", "A"}));

    b.reset(); // from the middle
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"C", "A"}));
    c.reset(); // the head
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"A"}));
    a.reset();
    EXPECT_EQ(System::g_systemList.load(), nullptr);
}

TEST(SystemBase, DrawingPhasesDefaultToSuccess)
{
    std::vector<std::string> released;
    TestSystem system("S", &released);
    Scene& scene = *reinterpret_cast<Scene*>(&system); // the defaults never touch the scene
    EXPECT_EQ(system.preDraw(scene), ERROR_CODE_NONE);
    EXPECT_EQ(system.drawDeferred(scene), ERROR_CODE_NONE);
    EXPECT_EQ(system.postProcess(scene), ERROR_CODE_NONE);
}
