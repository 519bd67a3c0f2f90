// Generated animations through every path the player copies them on (opened read-only and
// editable, saved, saved as another file, a frame removed and added, reloaded): the input steers
// the generator's choices (fixtures::GenerateAnimation) and the round trip
// (animtest::RoundTrip). A frame that does not come back, a copy beyond its bound or a path
// that fails after it wrote ends the run.
#include "FuzzUtil.h"
#include "controls/AnimationControl.h"
#include "controls/animation/AnimationRoundTrip.h"
#include "fixtures/AnimationFrameFiles.h"

#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct TPlayers {
    CAnimationControl player, reader;
};

TPlayers* g_players = nullptr;
std::string g_work, g_target, g_source;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_animation_round_trip";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    const std::string root = fuzz::ScratchFolder() + "/round trip";
    g_work = root + "/work";
    g_target = root + "/target";
    g_source = root + "/source/frames.afd";
    for (const std::string& folder : {g_work, g_target, root + "/source", root + "/reader"})
        std::filesystem::create_directories(folder);
    g_players = new TPlayers;
    if (!g_players->player.InitialiseWithFolder(g_work) ||
        !g_players->reader.InitialiseWithFolder(root + "/reader"))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fixtures::TChoices choices(data, size);
    const fixtures::TGeneratedAnimation g = fixtures::GenerateAnimation(choices);
    if (!fixtures::WriteGeneratedAnimation(g_source, g, choices))
        return 0;
    animtest::TRoundTripPlaces at;
    at.source = g_source;
    at.workFolder = g_work;
    at.targetFolder = g_target;
    at.workKeepsHoles = at.targetKeepsHoles = FolderKeepsHoles(g_work);
    const std::vector<std::string> failures =
        animtest::RoundTrip(g, choices, g_players->player, g_players->reader, at);
    if (failures.empty())
        return 0;
    std::fprintf(stderr, "%s\n", g.description.c_str());
    for (const std::string& f : failures)
        std::fprintf(stderr, "  %s\n", f.c_str());
    std::abort();
}
