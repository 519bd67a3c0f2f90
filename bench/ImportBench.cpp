// Importing a 6000-line Dundee recording into another archive folder (copy,
// line index, preview, navigation, overlay and information file) against cp
// of the same file. The goal: within 4 times cp.
#include "NumpyReference.h"
#include "fixtures/DundeeRecording.h"
#include "navigation/SatelliteSettings.h"
#include "polar/RawImporters.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Rig {
    CSatelliteSettingsArray satellites;
    std::string source, output;

    Rig()
    {
        CSatelliteSettings noaa;
        fixtures::SetListedSatellite(noaa, "NOAA 19");
        satellites.GetSatellites()[satellites.AllocateId()] = noaa;
        source = benchref::ScratchFolder("import-source");
        output = benchref::ScratchFolder("import-output");
        fixtures::DundeeRecordingPlan plan;
        plan.pass.lines = 6000;
        plan.pass.satelliteName = "NOAA 19";
        if (!fs::exists(source + "/noaa19_pass.dat"))
            fixtures::WriteDundeeRecording(source, plan, nullptr);
    }

    // The outputs of the last run go before either side's clock starts: both
    // then write into the folder afresh.
    void Clear() const
    {
        fs::remove(output + "/noaa19_pass.dat");
        fs::remove(output + "/copy.dat");
    }

    bool Import()
    {
        CDundeeImporter importer;
        importer.m_environment.satellites = &satellites;
        importer.m_settings.m_inputPath = source;
        importer.m_settings.m_outputPath = output;
        importer.m_settings.m_outputToOtherPath = true;
        importer.m_message = [](const std::string& text, unsigned) {
            std::fprintf(stderr, "%s\n", text.c_str());
            return 6;
        };
        importer.Refresh();
        return importer.GetSourceList().size() == 1 && importer.RunImport({0}) &&
               fs::exists(output + "/noaa19_pass.info") && fs::exists(output + "/noaa19_pass preview.nmf");
    }

    void Copy() const
    {
        const std::string command = "cp '" + source + "/noaa19_pass.dat' '" + output + "/copy.dat'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "cp failed\n");
    }
};

void BM_ImportRecording(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        state.PauseTiming();
        rig.Clear();
        state.ResumeTiming();
        if (!rig.Import())
            state.SkipWithError("the import failed");
    }
}
BENCHMARK(BM_ImportRecording)->Unit(benchmark::kMillisecond);

bool CompareWithCopy()
{
    Rig rig;
    rig.Clear();
    if (!rig.Import()) {
        std::fprintf(stderr, "the recording does not import\n");
        return false;
    }
    // Turn about, so that both sides meet the same state of the page cache
    // and of the disk's write-back.
    std::vector<double> ours, cp;
    for (int run = 0; run < 7; ++run) {
        rig.Clear();
        ours.push_back(benchref::MedianSeconds(1, [&] { rig.Import(); }));
        rig.Clear();
        cp.push_back(benchref::MedianSeconds(1, [&] { rig.Copy(); }));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(cp.begin(), cp.end());
    const double o = ours[ours.size() / 2], c = cp[cp.size() / 2];
    std::printf("importing a 6000-line recording (copy, index, preview, navigation, overlay): %.1f ms, cp of the "
                "same file: %.1f ms; %s: %.2f times cp (the goal is at most 4)\n",
                o * 1e3, c * 1e3, o <= 4 * c ? "within" : "beyond", o / c);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CompareWithCopy);
}
