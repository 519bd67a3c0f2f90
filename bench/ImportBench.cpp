// Importing a 5400-line Dundee recording (a whole 15-minute pass, the longest
// the importer indexes) into another archive folder (copy, line index,
// preview, navigation, overlay and information file) against cp of the same
// file. What the import made is checked against the recording before any
// timing. The goal: within 4 times cp.
#include "NumpyReference.h"
#include "fixtures/DundeeRecording.h"
#include "navigation/Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/File.h"
#include "platform/base/Picture.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"
#include "polar/RawImporters.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Rig {
    CSatelliteSettingsArray satellites;
    std::string source, output;
    fixtures::DundeeRecordingPlan plan;

    Rig()
    {
        CSatelliteSettings noaa;
        fixtures::SetListedSatellite(noaa, "NOAA 19");
        satellites.GetSatellites()[satellites.AllocateId()] = noaa;
        plan.pass.lines = 5400;
        // The folder's name says which recording it holds.
        source = benchref::ScratchFolder("import-source-" + std::to_string(plan.pass.lines));
        output = benchref::ScratchFolder("import-output");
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

// What the import made, checked against the recording written: the copy holds
// exactly the pass's frames (the header unit left out), the information file
// names the satellite and indexes every line, each line read through the index
// carries its own time, and the preview and its navigation can be read.
bool ImportedAsRecorded(const Rig& rig)
{
    std::string copy;
    {
        plat::File file;
        if (!file.Open(rig.output + "/noaa19_pass.dat", plat::File::modeRead))
            return false;
        copy.resize(size_t(file.GetLength()));
        if (file.Read(copy.data(), copy.size()) != copy.size())
            return false;
    }
    const int lines = rig.plan.pass.lines;
    size_t at = 0;
    for (int line = 0; line < lines; ++line) {
        const std::vector<uint8_t> frame = fixtures::MakeHrptFrame(rig.plan.pass, line);
        if (at + frame.size() > copy.size() || std::memcmp(copy.data() + at, frame.data(), frame.size()) != 0) {
            std::fprintf(stderr, "the copy's frame %d is not the recording's\n", line);
            return false;
        }
        at += frame.size();
    }
    if (at != copy.size()) {
        std::fprintf(stderr, "the copy holds %zu bytes beyond the frames\n", copy.size() - at);
        return false;
    }
    auto loaded = LoadInfoFile(rig.output + "/noaa19_pass.info", 0);
    auto* pass = dynamic_cast<CHRPTFile*>(loaded.get());
    if (!pass || pass->GetSatelliteName(true) != "NOAA 19" || pass->GetLineIndex().size() != size_t(lines)) {
        std::fprintf(stderr, "the information file does not describe the pass (%zu lines indexed)\n",
                     pass ? pass->GetLineIndex().size() : 0);
        return false;
    }
    plat::File raw;
    if (!raw.Open(pass->GetPath(), plat::File::modeRead))
        return false;
    auto frame = pass->CreateEmptyFrame();
    for (int line = 0; line < lines; ++line) {
        CHRPTTimeCode code;
        if (!pass->ReadScanLine(raw, line, *frame) || !frame->GetTimeCode(code) ||
            code.GetMillisecondOfDay() != fixtures::HrptLineMs(rig.plan.pass, line)) {
            std::fprintf(stderr, "line %d does not read back with its time\n", line);
            return false;
        }
    }
    try {
        const plat::Dib preview = plat::PictureDecoder::DecodeFile(rig.output + "/noaa19_pass preview.png");
        if (preview.GetWidth() != 256 || preview.GetHeight() <= 0) {
            std::fprintf(stderr, "the preview is %d x %d\n", preview.GetWidth(), preview.GetHeight());
            return false;
        }
    } catch (const plat::PictureException& e) {
        std::fprintf(stderr, "the preview cannot be read: %s\n", e.what());
        return false;
    }
    if (!LoadNavigationFromFile(rig.output + "/noaa19_pass preview.nav") ||
        fs::file_size(rig.output + "/noaa19_pass preview.nmf") == 0) {
        std::fprintf(stderr, "the preview's navigation or overlay is missing\n");
        return false;
    }
    return true;
}

bool CompareWithCopy()
{
    Rig rig;
    rig.Clear();
    if (!rig.Import()) {
        std::fprintf(stderr, "the recording does not import\n");
        return false;
    }
    if (!ImportedAsRecorded(rig)) {
        std::fprintf(stderr, "the import is not the recording: no timing\n");
        return false;
    }
    // Turn about, so that both sides meet the same state of the page cache
    // and of the disk's write-back.
    std::vector<double> ours, cp, oursCpu;
    for (int run = 0; run < 7; ++run) {
        rig.Clear();
        const double cpu = benchref::ProcessCpuSeconds();
        ours.push_back(benchref::MedianSeconds(1, [&] { rig.Import(); }));
        oursCpu.push_back(benchref::ProcessCpuSeconds() - cpu);
        rig.Clear();
        cp.push_back(benchref::MedianSeconds(1, [&] { rig.Copy(); }));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(cp.begin(), cp.end());
    std::sort(oursCpu.begin(), oursCpu.end());
    const double o = ours[ours.size() / 2], c = cp[cp.size() / 2];
    std::printf("importing a 5400-line recording (copy, index, preview, navigation, overlay): %.1f ms, cp of the "
                "same file: %.1f ms; %s: %.2f times cp (the goal is at most 4)\n",
                o * 1e3, c * 1e3, o <= 4 * c ? "within" : "beyond", o / c);
    std::printf("  the import's CPU time: %.1f ms (median); load %s\n", oursCpu[oursCpu.size() / 2] * 1e3,
                benchref::LoadAverages().c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CompareWithCopy);
}
