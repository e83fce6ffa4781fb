#include "Framework/MediaPaths.h"
#include "Framework/OS.h"
#include "Framework/Scripting/Script.h"
#include "Framework/Thread.h"
#include "Framework/ThreadPool.h"
#include "Support/LogCapture.h"
#include "Support/TempSearchFolder.h"

#include <glm/vec3.hpp>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace Framework;
using namespace Framework::Scripting;

namespace
{
float RunScript(const char* source, float start = 0.0f)
{
    Script script;
    EXPECT_EQ(script.create(source), 0);
    Value variables;
    variables["x"].setNumber(start);
    EXPECT_EQ(script.execute(variables), 0);
    return variables.find("x")->m_payload[0];
}

} // namespace

TEST(Script, GlobalDeclarationsAreBlankedAndRemembered)
{
    const Script::Preprocessed stripped = Script::preprocess("global speed;\nspeed = 2;");
    ASSERT_NE(stripped.m_text, nullptr);
    EXPECT_STREQ(stripped.m_text, "            ;\nspeed = 2;");
    ASSERT_EQ(stripped.m_count, 1u);
    EXPECT_STREQ(stripped.m_names[0], "speed");
    Script::Preprocessed(stripped).release();

    Script::Preprocessed trailing = Script::preprocess("global a; x = 1; global");
    EXPECT_STREQ(trailing.m_text, "global a; x = 1; global");
    EXPECT_EQ(trailing.m_count, 0u);
    trailing.release();

    EXPECT_FLOAT_EQ(RunScript("global speed; speed = 2; x = speed * 3;"), 6.0f);
}

TEST(Script, ValuesComeBackAsTheirTypesAllow)
{
    Script script;
    ASSERT_EQ(script.create("n = 'text'; v = [9, 9, 9]; w = $V([1, 2, NaN]); m = m; o.inner = 5; o.vec = o.vec.add([1, 1, 1]);"), 0);
    Value variables;
    variables["n"].setNumber(4.0f);
    variables["v"].setVector3(glm::vec4(1, 2, 3, 0));
    variables["w"].setVector3(glm::vec4(7, 7, 7, 0));
    variables["m"].setMatrix3({1, 2, 3, 4, 5, 6, 7, 8, 9});
    Value& object = variables["o"];
    object["inner"].setNumber(1.0f);
    object["vec"].setVector3(glm::vec4(1, 2, 3, 0));

    ASSERT_EQ(script.execute(variables), 0);
    EXPECT_EQ(variables.find("n")->m_payload[0], 4.0f); // a string keeps the old number
    const float* v = variables.find("v")->m_payload;
    EXPECT_EQ(glm::vec3(v[0], v[1], v[2]), glm::vec3(1, 2, 3)); // a plain array has no elements
    const float* w = variables.find("w")->m_payload;
    EXPECT_EQ(glm::vec3(w[0], w[1], w[2]), glm::vec3(1, 2, 7)); // NaN keeps the old element
    const float* m = variables.find("m")->m_payload;
    const float transposed[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(m[k], transposed[k]) << k;
    const Value& o = *variables.find("o");
    EXPECT_EQ(o.find("inner")->m_payload[0], 5.0f);
    EXPECT_EQ(o.find("vec")->m_payload[1], 3.0f);
}

// A number past the float range, an infinity, NaN or a value of the wrong type keeps the old
// value (or element) and is told to the caller; what a float holds comes back untold.
TEST(Script, ResultsThatAreNotFiniteOrOfTheWrongTypeAreRefusedAndTold)
{
    const struct
    {
        const char* source;
        float x;
        glm::vec3 w;
        bool refused;
    } cases[] = {
        // The largest float, exactly, and the next double that no float holds.
        {"x = 3.4028234663852886e38; w = $V([-3.4028234663852886e38, 1e-30, 0]);", 3.4028234663852886e38f,
         {-3.4028234663852886e38f, 1e-30f, 0}, false},
        {"x = 3.4028234663852890e38;", 4, {7, 7, 7}, true},
        {"y = 1;", 4, {7, 7, 7}, false},
        {"x = Infinity;", 4, {7, 7, 7}, true},
        {"x = -1e39;", 4, {7, 7, 7}, true},
        {"x = 'T' + 1;", 4, {7, 7, 7}, true},
        {"x = undefined;", 4, {7, 7, 7}, true},
        {"w = $V([1e39, 2, 3]);", 4, {7, 2, 3}, true},
        {"w = $V([1, -Infinity, 3]);", 4, {1, 7, 3}, true},
        {"w = $V(['5', '6', '7']);", 4, {7, 7, 7}, true},
        {"w = $V([NaN, 0, 0]);", 4, {7, 0, 0}, true},
        {"w = $V([1, 2]);", 4, {1, 2, 7}, true},
        {"w = 5;", 4, {7, 7, 7}, true},
    };
    for (const auto& c : cases)
    {
        Script script;
        ASSERT_EQ(script.create(c.source), 0);
        Value variables;
        variables["x"].setNumber(4.0f);
        variables["w"].setVector3(glm::vec4(7, 7, 7, 0));
        bool refused = !c.refused;
        ASSERT_EQ(script.execute(variables, 0, &refused), 0) << c.source;
        EXPECT_EQ(refused, c.refused) << c.source;
        EXPECT_EQ(variables.find("x")->m_payload[0], c.x) << c.source;
        const float* w = variables.find("w")->m_payload;
        EXPECT_EQ(glm::vec3(w[0], w[1], w[2]), c.w) << c.source;
    }
}

TEST(Script, VariablesAreClearedAfterARunWhileParametersStay)
{
    Script writer;
    ASSERT_EQ(writer.create("x = typeof gain == 'number' ? gain : -1;"), 0);
    writer.m_parameters["gain"].setNumber(3.0f);
    writer.m_parameters["bias"].setNumber(10.0f);
    Value variables;
    variables["x"].setNumber(0.0f);
    variables["gain"].setNumber(100.0f); // the parameter binds after the variable and wins
    ASSERT_EQ(writer.execute(variables), 0);
    EXPECT_EQ(variables.find("x")->m_payload[0], 3.0f);

    // "gain" was also a variable, so its global was cleared; "bias" was only a parameter.
    EXPECT_FLOAT_EQ(RunScript("x = (typeof gain == 'number' ? 1 : 0) + bias + (typeof x == 'number' ? 1000 : 0);", 7),
                    1010.0f);
}

TEST(Script, CreateKeepsParametersForTheSameTextAndRefusesBadInput)
{
    Script script;
    ZorvaTest::LogCapture capture;
    EXPECT_EQ(script.create(nullptr), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_EQ(script.create(""), ERROR_CODE_INVALID_DATA);
    EXPECT_TRUE(capture.contains("Script identifier cannot be NULL"));
    ASSERT_EQ(script.create("x = 1;"), 0);
    script.m_parameters["p"].setNumber(2.0f);
    ASSERT_EQ(script.create("x = 1;"), 0);
    EXPECT_NE(script.m_parameters.find("p"), nullptr);
    ASSERT_EQ(script.create("x = 2;"), 0);
    EXPECT_EQ(script.m_parameters.find("p"), nullptr);
    EXPECT_EQ(script.createFromFile("missing-script.js"), ERROR_CODE_FILE_NOT_FOUND);
    EXPECT_EQ(script.createFromFile("../Root.txt"), ERROR_CODE_FILE_NOT_FOUND);
    EXPECT_STREQ(script.m_source, "x = 2;"); // failures leave the program installed
}

TEST(Script, FilesReinstallAndReloadRestoresParameters)
{
    ZorvaTest::TempSearchFolder files("ScriptTest");
    files.write("step.js", "x = x + 1;");
    Script script;
    ASSERT_EQ(script.createFromFile("step.js"), 0);
    script.m_parameters["p"].setNumber(5.0f);
    files.write("step.js", "x = x + p;");
    ASSERT_EQ(script.reload(), 0);
    EXPECT_NE(script.m_parameters.find("p"), nullptr);
    Value variables;
    variables["x"].setNumber(1.0f);
    ASSERT_EQ(script.execute(variables), 0);
    EXPECT_EQ(variables.find("x")->m_payload[0], 6.0f);
}

TEST(Script, ConsoleAndIncludeBehaveForScripts)
{
    ZorvaTest::TempSearchFolder files("ScriptTest");
    files.write("lib.js", "function twice(v) { return v * 2; }");
    files.write("broken.js", "throw new Error('broken on purpose');");
    ZorvaTest::LogCapture capture;
    EXPECT_FLOAT_EQ(RunScript("console.log({a: 1}, 2); console.assert(false);"
                        "try { include(5); } catch (e) { x = e instanceof TypeError ? 1 : -1; }"
                        "include('broken.js'); include('lib.js'); x += twice(2);"),
                    5.0f);
    EXPECT_TRUE(capture.contains("{a:1} 2"));
    EXPECT_TRUE(capture.contains("Failed to evaluate included script `broken.js'"));
    EXPECT_FLOAT_EQ(RunScript("try { include('missing.js'); } catch (e) { x = String(e).indexOf('Could not find') >= 0 ? 1 : 0; }"), 1.0f);
}

TEST(Script, ScriptErrorsAreLoggedAndEarlierAssignmentsComeBack)
{
    ZorvaTest::LogCapture capture;
    EXPECT_FLOAT_EQ(RunScript("x = 3; undefinedFunction();"), 3.0f);
    EXPECT_TRUE(capture.contains("Failed to evaluate script:"));
}

TEST(Script, FailingScriptsKeepTheStackBalancedAndMemoryFlat)
{
    Script script;
    ASSERT_EQ(script.create("x = x + 1; o.v = $V([1, 2, 3]); throw new Error('again');"), 0);
    ZorvaTest::LogCapture capture;
    Value variables;
    variables["x"].setNumber(0.0f);
    variables["o"]["v"].setVector3(glm::vec4(0));
    for (int i = 0; i < 200; ++i)
        script.execute(variables);
    const Int32 top = Scripting::Internal::GetContextStackTop();
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 3000; ++i)
        script.execute(variables);
    capture.clear();
    EXPECT_EQ(Scripting::Internal::GetContextStackTop(), top);
    EXPECT_EQ(top, 0);
    EXPECT_LT(mallinfo2().uordblks, before + 256 * 1024);
    EXPECT_EQ(variables.find("x")->m_payload[0], 3200.0f);
}

TEST(Script, EndlessScriptsAreStoppedAndTheNextRunWorks)
{
    ZorvaTest::LogCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FLOAT_EQ(RunScript("x = 1; while (true) { try { for (;;) {} } catch (e) {} }"), 1.0f);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(capture.contains("execution timeout"));
    EXPECT_FLOAT_EQ(RunScript("x = 2;"), 2.0f);
}

namespace
{
struct FirstRun
{
    Script* m_script;
    UInt32 m_budgetMilliseconds;
    ErrorCode m_result = ERROR_CODE_NONE;
    float m_x = 0.0f;
};

int RunOnce(void* data)
{
    auto* run = static_cast<FirstRun*>(data);
    Value variables;
    variables["x"].setNumber(0.0f);
    const UInt64 deadline = OS::GetMonotonicNanoseconds() + UInt64(run->m_budgetMilliseconds) * 1000000u;
    run->m_result = run->m_script->execute(variables, deadline);
    run->m_x = variables.find("x")->m_payload[0];
    return 0;
}
} // namespace

// A thread's first run sets its context up, global scripts and all, before the script starts.
// Here that takes longer than the run's whole budget: the global script never ends, so the setup
// lasts its own full second, against the run's 950 ms. The script's loop is longer than the
// interpreter's 256K instructions between timeout checks, so a check comes after it starts: it
// must still end, its budget starting with it.
TEST(Script, ABudgetStartsAfterTheContextIsSetUp)
{
    ZorvaTest::LogCapture capture;
    ZorvaTest::TempSearchFolder root("ScriptBudgetRoot");
    char savedRoot[MediaPaths::kCapacity];
    std::strcpy(savedRoot, GetMediaPaths().m_mediaRoot);
    std::ifstream core(std::string(savedRoot) + "/Media/Scripts/ScriptCore.js", std::ios::binary);
    ASSERT_TRUE(core.good());
    std::filesystem::create_directories(root.path("Media/Scripts"));
    root.write("Media/Scripts/ScriptCore.js",
               std::string(std::istreambuf_iterator<char>(core), {}) + "\nwhile (true) {}\n");
    std::strcpy(GetMediaPaths().m_mediaRoot, root.path("").c_str());

    Script script;
    ASSERT_EQ(script.create("x = 1; for (var i = 0; i < 100000; ++i) {} x = $V([2, 0, 0]).e(1);"), 0);
    FirstRun run{&script, 950};
    Thread thread; // a thread of its own, so its context is new
    const ErrorCode started = thread.start("FirstRun", &RunOnce, &run);
    if (started == ERROR_CODE_NONE)
        thread.join();
    std::strcpy(GetMediaPaths().m_mediaRoot, savedRoot);
    ASSERT_EQ(started, ERROR_CODE_NONE);
    EXPECT_EQ(run.m_result, ERROR_CODE_NONE);
    EXPECT_FLOAT_EQ(run.m_x, 2.0f) << "the run ended, the core scripts loaded";
    EXPECT_TRUE(capture.contains("Failed to evaluate global script `ScriptCore.js'")) << "the setup's own budget";
}

namespace
{
// What each item of the per-thread test saw: the thread it ran on and that context's run count.
struct ContextRuns
{
    Script m_script;
    std::mutex m_mutex;
    std::condition_variable m_otherThreadRan;
    std::thread::id m_firstThread;
    std::map<std::thread::id, std::vector<UInt32>> m_countsByThread;
    UInt32 m_items = 0;
};

void RunCountingScript(ContextRuns* runs, UInt32 item)
{
    std::unique_lock<std::mutex> lock(runs->m_mutex);
    if (item == 0)
    {
        // Item 0 holds its worker until another worker has run an item, so two contexts take
        // part whichever way the pool hands out the groups. The other woken workers always get
        // there; the bound only turns a broken pool into a failure instead of a hang.
        runs->m_firstThread = std::this_thread::get_id();
        runs->m_otherThreadRan.wait_for(lock, std::chrono::seconds(60), [runs] {
            return std::any_of(runs->m_countsByThread.begin(), runs->m_countsByThread.end(),
                               [runs](const auto& entry) { return entry.first != runs->m_firstThread; });
        });
    }
    lock.unlock();
    Value variables;
    variables["x"].setNumber(0.0f);
    runs->m_script.execute(variables);
    lock.lock();
    runs->m_countsByThread[std::this_thread::get_id()].push_back(static_cast<UInt32>(variables.find("x")->m_payload[0]));
    ++runs->m_items;
    runs->m_otherThreadRan.notify_all();
}
} // namespace

TEST(Script, EachWorkerThreadHasItsOwnContext)
{
    ASSERT_EQ(ThreadPool::Create(4), 0);
    constexpr UInt32 kItems = 64;
    static ContextRuns runs;
    ASSERT_EQ(runs.m_script.create("if (typeof runs != 'number') { runs = 0; } runs += 1; x = runs;"), 0);
    ThreadPool::ParallelFor(kItems, 1, &RunCountingScript, &runs);
    EXPECT_EQ(runs.m_items, kItems);
    // Every context counts its own runs: the counts seen on one thread are 1 to k in order.
    // One context shared between threads would give some thread a sequence not starting at 1.
    EXPECT_GE(runs.m_countsByThread.size(), 2u);
    for (const auto& [thread, counts] : runs.m_countsByThread)
        for (UInt32 i = 0; i < counts.size(); ++i)
            ASSERT_EQ(counts[i], i + 1) << "run " << i << " of a thread";
    ThreadPool::Destroy(); // worker contexts end with their threads
    runs.m_script.destroy();
}

TEST(Script, WatcherMarksChangedFilesForReload)
{
    ZorvaTest::TempSearchFolder files("ScriptTest");
    files.write("watched.js", "x = 1;");
    ASSERT_EQ(Script::StartReloadThread(), 0);
    Script script;
    ASSERT_EQ(script.createFromFile("watched.js"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    files.write("watched.js", "x = 42;");
    // File times have millisecond resolution; give the change a distinct time.
    std::filesystem::last_write_time(files.path("watched.js"),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(2));
    for (int i = 0; i < 500 && script.m_reloadPending.load() == 0; ++i) // the watcher looks every 100 ms
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(script.m_reloadPending.load(), 1);
    Value variables;
    variables["x"].setNumber(0.0f);
    ASSERT_EQ(script.execute(variables), 0);
    EXPECT_EQ(variables.find("x")->m_payload[0], 42.0f);
    script.destroy();
    Script::StopReloadThread();
}
