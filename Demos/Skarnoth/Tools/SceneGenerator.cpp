// Writes the Skarnoth demo's project: the demo's layer with its root node and the music track,
// and its scenes as layers of nodes whose properties are keyed to the music and cut where its
// sections change. The build runs it and puts the project beside the player; nothing of it is
// committed but these sources. Deterministic: the same text on every run.
//
//   SceneGenerator <output.zorva>

#include "Scenes.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace Skarnoth;
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: SceneGenerator <output.zorva>\n");
        return 2;
    }

    Project project;
    project.asset("Music", "SkarnothMusic.mp3"); // asset 0, the playback track
    const int demoLayer = project.layer("Skarnoth", 0, kDemoEnd);
    Node& root = project.add("Root", "Runtime::RootNode", demoLayer, 0, kDemoEnd);
    root.flag("m_useTAA", true).flag("m_useFXAA", false).flag("m_useColorDither", true);
    const int rootId = root.m_id;

    AddMonoliths(project, rootId);
    AddTide(project, rootId);
    AddAscent(project, rootId);
    AddFoundry(project, rootId);

    const std::string text = project.write();
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file)
    {
        std::fprintf(stderr, "SceneGenerator: cannot write `%s'\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written)
    {
        std::fprintf(stderr, "SceneGenerator: cannot write `%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
