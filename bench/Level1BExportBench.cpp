// A 15-minute NOAA 19 pass (5400 lines) exported as a packed big-endian level 1B file, side by
// side with one read of the raw pass file (the goal: the export within 3 times the read), and, for
// scale, pygac reading the exported file and calibrating it.
#include "NumpyReference.h"
#include "calibration/HRPTCalibration.h"
#include "core/DateTime.h"
#include "export/Level1BExporter.h"
#include "fixtures/DundeeRecording.h"
#include "fixtures/HrptGenerator.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/File.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

constexpr int kLines = 5400;

struct Pass {
    std::string folder, out;
    fixtures::HrptPass written;
    std::unique_ptr<CAcquiredFile> file;
    CHRPTFileBase* hrpt = nullptr;
};

Pass& ThePass()
{
    static Pass pass = [] {
        Pass p;
        p.folder = benchref::ScratchFolder("level1b");
        p.out = p.folder + "/pass.l1b";
        fixtures::HrptPassPlan plan;
        plan.lines = kLines;
        plan.satelliteName = "NOAA 19";
        if (!fixtures::WriteHrptPass(p.folder, plan, &p.written))
            return p;
        p.file = LoadInfoFile(p.written.infoPath, 231);
        p.hrpt = dynamic_cast<CHRPTFileBase*>(p.file.get());
        if (!p.hrpt)
            return p;
        CSatelliteSettings& s = p.hrpt->GetSatelliteSettings();
        fixtures::SetListedSatellite(s, "NOAA 19");
        fixtures::SetNoaa19Calibration(s);
        std::string name, l1, l2;
        fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24074.5), &name, &l1, &l2);
        std::ofstream(p.folder + "/noaa.tle") << "NOAA 19\n" << l1 << "\n" << l2 << "\n";
        s.m_elementFileName = "noaa.tle";
        s.UpdateOrbitalElements(p.folder, CTime(0), 0);
        s.m_tbusFileName = "tbus.txt";
        s.m_tbusName = "NOAA 19";
        s.m_tbusData = "TBUS 4 KWBC 101200\nAPT PREDICT\nSATELLITNOAA 19\nPART I ...\nPART IV HEADER\n"
                       "   PART IV   12345              240315093012000 0123456\n01234567 07654321\n"
                       "POSITION          M012345678 P065432109 P023456789\nM01234567 M02345678 P07012345\n"
                       "LINE FIVE  M00012345 P00054321 P00000250\n";
        return p;
    }();
    return pass;
}

bool Export()
{
    CHRPTNoaa1bExporter exporter;
    exporter.m_bigEndian = true;
    exporter.m_packed = true;
    return exporter.Export(ThePass().hrpt, ThePass().out, nullptr);
}

void ReadOnce()
{
    // The buffer is made once: the read is timed, not the pages of a new buffer.
    const std::string& path = ThePass().written.rawPath;
    static std::vector<uint8_t> buffer(std::filesystem::file_size(path));
    plat::File raw;
    raw.Open(path, plat::File::modeRead | plat::File::shareDenyWrite);
    raw.Read(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
}

void BM_ExportLevel1B(benchmark::State& state)
{
    for (auto _ : state)
        if (!Export())
            state.SkipWithError("the export failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
}
BENCHMARK(BM_ExportLevel1B)->Unit(benchmark::kMillisecond);

void BM_OneReadOfTheRawPass(benchmark::State& state)
{
    for (auto _ : state)
        ReadOnce();
}
BENCHMARK(BM_OneReadOfTheRawPass)->Unit(benchmark::kMillisecond);

bool Compare()
{
    if (!ThePass().hrpt || !Export()) {
        std::fprintf(stderr, "the pass could not be exported\n");
        return false;
    }
    // In turn (export, read, export, read...), both warm: the raw file is in the page cache for
    // both sides, as the first export above has read it.
    ReadOnce(); // its buffer is made outside the timings
    double exported = 0, read = 0;
    if (!benchref::AlternatedMedians(
            7, [] { Export(); },
            [] {
                const auto start = std::chrono::steady_clock::now();
                ReadOnce();
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            },
            &exported, &read))
        return false;
    std::printf("%d lines: export %.3f s, one read of the raw file %.3f s, export / read = %.2f (goal 3 or less)\n",
                kLines, exported, read, exported / read);
    const auto out = benchref::RunPython(R"PY(
import sys, time, warnings, logging
warnings.simplefilter('ignore')
logging.disable(logging.CRITICAL)
from pygac.lac_klm import LACKLMReader
t = time.perf_counter()
r = LACKLMReader()
r.read(sys.argv[1])
r.get_calibrated_channels()
print(time.perf_counter() - t)
)PY",
                                         {ThePass().out});
    if (out)
        std::printf("pygac reading and calibrating the exported file: %s", out->c_str());
    else
        std::printf("pygac did not run\n");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, Compare);
}
