// The clone-to-particles affector on llvmpipe: clones on the live particles of the listed
// emitters, from the sixth use on, input by input, picks kept from use to use; until then the
// inputs as they came, or the clones of the last count read.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Cloning/CloneToParticles.h"
#include "Framework/Rendering/Program.h"

#include <glm/ext/matrix_transform.hpp>

#include <algorithm>
#include <bit>
#include <iterator>
#include <set>
#include <tuple>
#include <vector>

using namespace Framework;
using namespace ZorvaTest;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace CloneToParticlesGLTest
{
namespace
{
class CloneToParticlesGL : public ParticleGLFixture
{
protected:
    void SetUp() override
    {
        ParticleGLFixture::SetUp();
        m_entity = m_scene->createObject<Transform>();
        m_affector = m_cloning.createComponent<Cloning::CloneToParticlesAffector>(m_entity);
        ASSERT_NE(m_affector, nullptr);
    }

    void TearDown() override
    {
        m_cloning.release();
        ParticleGLFixture::TearDown();
    }

    // `count` particles alive in slot `slot` of the emitter (64 places) from index `first` on,
    // particle i at (i, 2i, -i); every other one dead.
    void seedParticles(UInt32 count, UInt32 slot = 0, UInt32 first = 0)
    {
        if (!buffers().isCreated())
        {
            ASSERT_EQ(buffers().create(64), 0);
        }
        while (buffers().m_emitterIndexDispenser.getAllocatedMask() >> slot == 0)
            buffers().m_emitterIndexDispenser.allocate();
        std::vector<SeedParticle> particles;
        for (UInt32 i = first; i < first + count; ++i)
            particles.push_back({slot, 0.0f, 100.0f, ParticleAt(i)});
        Seed(buffers(), particles, Iota(count, first));
        ASSERT_EQ(buffers().compactBuffers(0.0f), 0);
    }

    static glm::vec3 ParticleAt(UInt32 i) { return glm::vec3(float(i), 2.0f * float(i), -float(i)); }

    void listEmitter(UInt32 mask = 0xFFFFFFFF)
    {
        Particles::ParticleEmitter entry;
        entry.m_emitterRef = m_emitter;
        entry.m_emitterMask = mask;
        m_affector->m_emitters.clear();
        m_affector->m_emitters.pushBack(entry);
    }

    // One use in one frame.
    std::vector<glm::mat4> use(const std::vector<glm::mat4>& inputs)
    {
        Cloning::MatrixList in, out;
        for (const glm::mat4& m : inputs)
            in.pushBack(m);
        EXPECT_EQ(m_affector->apply(*m_scene, in, out, 1.0f / 24.0f), 0);
        EXPECT_EQ(Rendering::RenderInterface::s_program, nullptr);
        NextFrame();
        return std::vector<glm::mat4>(out.begin(), out.end());
    }

    Cloning::CloningSystem m_cloning;
    ObjectRef<Transform> m_entity;
    Cloning::CloneToParticlesAffector* m_affector = nullptr;
};

const std::vector<glm::mat4> kOneInput = {glm::mat4(1.0f)};

std::vector<glm::vec3> Positions(const std::vector<glm::mat4>& clones)
{
    std::vector<glm::vec3> positions;
    for (const glm::mat4& m : clones)
        positions.push_back(glm::vec3(m[3]));
    return positions;
}
} // namespace

TEST_F(CloneToParticlesGL, NoEmitterMeansNoCloneAndTheRingStaysAtItsStart)
{
    seedParticles(10);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_TRUE(use(kOneInput).empty()) << i;
        EXPECT_EQ(m_affector->m_useCounter, 0u);
    }
}

TEST_F(CloneToParticlesGL, EveryLiveParticleGetsOneCloneFromTheSixthUseAndKeepsItsSlot)
{
    seedParticles(30);
    buffers().m_particleCount = 30; // the system's own late count knows them
    listEmitter();
    m_affector->m_cloneCount = 100;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(use(kOneInput), kOneInput) << "no count yet: the input as it came, use " << i + 1;
    const std::vector<glm::mat4> sixth = use(kOneInput);
    ASSERT_EQ(sixth.size(), 30u);
    std::set<std::tuple<float, float, float>> found;
    for (const glm::mat4& m : sixth)
    {
        const glm::vec3 p(m[3]);
        found.insert({p.x, p.y, p.z});
        const UInt32 i = UInt32(p.x);
        EXPECT_EQ(p, ParticleAt(i)) << "on a particle";
        EXPECT_EQ(glm::mat3(m), glm::mat3(1.0f)) << "unscaled, unturned";
    }
    EXPECT_EQ(found.size(), 30u) << "each particle once";
    // The picks stay where they were: the same clone order use after use.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Positions(use(kOneInput)), Positions(sixth)) << "use " << i + 7;
    EXPECT_EQ(m_affector->m_useCounter, 9u) << "0..9, then 5..9";
    EXPECT_EQ(Positions(use(kOneInput)), Positions(sixth));
    EXPECT_EQ(m_affector->m_useCounter, 5u);
}

TEST_F(CloneToParticlesGL, ADeadParticleFreesItsSlotForANewOneAndTheSurvivorsKeepTheirOrder)
{
    seedParticles(30);
    listEmitter();
    m_affector->m_cloneCount = 40;
    for (int i = 0; i < 5; ++i)
        use(kOneInput);
    const std::vector<glm::vec3> before = Positions(use(kOneInput));
    ASSERT_EQ(before.size(), 30u);

    // Particles 0-9 die and 30-39 are born: the slots of the dead take the new ones.
    seedParticles(30, 0, 10);
    for (int i = 0; i < 5; ++i)
        use(kOneInput);
    const std::vector<glm::vec3> after = Positions(use(kOneInput));
    ASSERT_EQ(after.size(), 30u);
    std::set<UInt32> found;
    for (const glm::vec3& p : after)
        found.insert(UInt32(p.x));
    EXPECT_EQ(found.size(), 30u);
    EXPECT_EQ(*found.begin(), 10u);
    EXPECT_EQ(*found.rbegin(), 39u);
    std::vector<glm::vec3> survivorsBefore, survivorsAfter;
    std::copy_if(before.begin(), before.end(), std::back_inserter(survivorsBefore), [](const glm::vec3& p) { return p.x >= 10.0f; });
    std::copy_if(after.begin(), after.end(), std::back_inserter(survivorsAfter), [](const glm::vec3& p) { return p.x < 30.0f; });
    EXPECT_EQ(survivorsAfter, survivorsBefore) << "picks stay put while their particles live";
}

TEST_F(CloneToParticlesGL, MoreClonesThanRequestedAreNeverMadeAndTheMaskSelects)
{
    // Ten particles in slot 1 among nothing else; a mask of slot 0 finds none of them.
    seedParticles(10, 1);
    listEmitter(1u << 0);
    m_affector->m_cloneCount = 4;
    for (int i = 0; i < 5; ++i)
        use(kOneInput);
    EXPECT_TRUE(use(kOneInput).empty()) << "a count of none";

    // Each use reads what the passes of five uses earlier picked: the new mask shows on the sixth.
    listEmitter(1u << 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(use(kOneInput).empty()) << "new mask, use " << i + 1;
    EXPECT_EQ(use(kOneInput).size(), 4u);
    // Growing the count remakes the buffers: five uses without a read of their own.
    m_affector->m_cloneCount = 20;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(use(kOneInput).size(), 4u) << "after growing, use " << i + 1;
    EXPECT_EQ(use(kOneInput).size(), 10u);
    // A count from a project past every limit: the picks stop at the clones one entity may have.
    m_affector->m_cloneCount = 0xFFFFFFFFu;
    EXPECT_EQ(use(kOneInput).size(), 10u);
    EXPECT_EQ(m_affector->m_particleBuffers[0].getCapacity(), Cloning::kMaxClonesPerEntity);
}

// A use with no read of its own keeps what was drawn: nothing while the system is not known to
// hold a live particle (a template shown only by its clones stays hidden); after the ring was
// remade, the clones of the last count read, where their particles were then; after the emitters
// were gone, none; and with no clone asked for there is nothing to wait for.
TEST_F(CloneToParticlesGL, AUseWithoutAReadOfItsOwnKeepsTheLastCount)
{
    seedParticles(6);
    buffers().m_particleCount = 0; // the system's late count has not seen them yet
    listEmitter();
    m_affector->m_cloneCount = 8;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(use(kOneInput).empty()) << "use " << i + 1;
    const std::vector<glm::vec3> first = Positions(use(kOneInput));
    ASSERT_EQ(first.size(), 6u);

    // More clones remake the ring while other particles take the places of the six.
    m_affector->m_cloneCount = 16;
    seedParticles(9, 0, 20);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Positions(use(kOneInput)), first) << "after the remake, use " << i + 1;
    const std::vector<glm::vec3> second = Positions(use(kOneInput));
    ASSERT_EQ(second.size(), 9u);
    EXPECT_EQ(second.front(), ParticleAt(20));

    // The emitters gone: none, and none still until the first read after they are back.
    m_affector->m_emitters.clear();
    EXPECT_TRUE(use(kOneInput).empty());
    listEmitter();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(use(kOneInput).empty()) << "emitters back, use " << i + 1;
    EXPECT_EQ(Positions(use(kOneInput)), second);

    m_affector = m_cloning.createComponent<Cloning::CloneToParticlesAffector>(m_scene->createObject<Transform>());
    ASSERT_NE(m_affector, nullptr);
    listEmitter();
    m_affector->m_cloneCount = 0;
    EXPECT_TRUE(use(kOneInput).empty()) << "no clone asked for";
}

TEST_F(CloneToParticlesGL, TwoInputsGetTheirClonesOneAfterTheOther)
{
    seedParticles(7);
    buffers().m_particleCount = 7;
    listEmitter();
    m_affector->m_cloneCount = 16;
    m_affector->m_matrix = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    const std::vector<glm::mat4> inputs = {glm::translate(glm::mat4(1.0f), glm::vec3(100, 0, 0)),
                                           glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 50))};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(use(inputs), inputs) << "no count yet: the inputs as they came, without the affector's own transform";
    const std::vector<glm::mat4> clones = use(inputs);
    ASSERT_EQ(clones.size(), 14u);
    for (UInt32 r = 0; r < 7; ++r)
    {
        // The particle under clone r of input 0 is under clone 7 + r of input 1.
        const glm::vec3 particle = (glm::vec3(clones[r][3]) - glm::vec3(100, 0, 0)) / 2.0f;
        EXPECT_EQ(particle, ParticleAt(UInt32(particle.x))) << r;
        EXPECT_EQ(glm::vec3(clones[7 + r][3]), glm::vec3(0, 0, 50) + 2.0f * particle) << r;
        EXPECT_EQ(clones[r][0][0], 2.0f);
    }
}
// Which free slot wins a new particle follows the order of the GPU's atomics; the clones follow
// their particles' bits (w, tagged), so the same particles make the same clone list every run.
TEST_F(CloneToParticlesGL, TheClonesFollowTheirParticlesNotTheSlotsThatHoldThem)
{
    const auto pick = [](UInt32 particle) {
        return glm::vec4(ParticleAt(particle), std::bit_cast<float>(0x40000000u | particle));
    };
    const glm::vec4 none(std::bit_cast<float>(0xFFFFFFFFu), 0.0f, 0.0f, 0.0f);
    const std::vector<glm::vec4> dealt[] = {{pick(7), none, pick(2), pick(40), pick(5)},
                                            {pick(40), pick(5), pick(7), none, pick(2)}};
    for (const std::vector<glm::vec4>& picks : dealt)
    {
        Cloning::MatrixList in, out;
        in.pushBack(glm::mat4(1.0f));
        ASSERT_EQ(m_affector->placeClones(picks.data(), UInt32(picks.size()), in, out), 0);
        const std::vector<glm::mat4> clones(out.begin(), out.end());
        EXPECT_EQ(Positions(clones), (std::vector<glm::vec3>{ParticleAt(2), ParticleAt(5), ParticleAt(7), ParticleAt(40)}));
        EXPECT_EQ(glm::mat3(clones[0]), glm::mat3(1.0f)) << "unscaled";
    }
}
} // namespace CloneToParticlesGLTest
