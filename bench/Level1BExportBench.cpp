// A 15-minute NOAA 19 pass (5400 lines) exported as a packed big-endian level 1B file, side by
// side with one read of the raw pass file (the goal: the export within 3 times the read), and, for
// scale, pygac reading the exported file and calibrating it. The export's own save syncs the file
// to the disk; beside it, in the same alternation: the export into a folder in memory (/dev/shm,
// where the sync costs nothing) and dd writing as many bytes with and without conv=fsync, the
// disk's own time for the bytes.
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

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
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

bool ExportTo(const std::string& path)
{
    CHRPTNoaa1bExporter exporter;
    exporter.m_bigEndian = true;
    exporter.m_packed = true;
    return exporter.Export(ThePass().hrpt, path, nullptr);
}

bool Export()
{
    return ExportTo(ThePass().out);
}

std::string MemoryFolder()
{
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm/zelk-bench-level1b" : std::string();
}

// dd writing the export's size of zeros to the export's folder: the disk's time for the bytes.
bool WriteWithDd(uint64_t bytes, bool sync)
{
    const std::string command = "dd if=/dev/zero of='" + ThePass().folder +
                                "/dd.bin' bs=1M count=" + std::to_string(bytes) +
                                " iflag=count_bytes status=none" + (sync ? " conv=fsync" : "");
    return std::system(command.c_str()) == 0;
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
    const uint64_t bytes = std::filesystem::file_size(ThePass().out);
    const std::string memory = MemoryFolder();
    if (!memory.empty()) {
        std::filesystem::create_directories(memory);
        // The export into memory is the same export: as many bytes (its
        // creation time aside, the header is the disk export's).
        std::error_code ec;
        if (!ExportTo(memory + "/pass.l1b") || std::filesystem::file_size(memory + "/pass.l1b", ec) != bytes) {
            std::fprintf(stderr, "the export into memory differs from the export to the disk\n");
            return false;
        }
    }
    // In turn (export, read, export into memory, dd with and without the sync...), all warm: the
    // raw file is in the page cache for every side, as the first export above has read it.
    ReadOnce(); // its buffer is made outside the timings
    struct Side {
        const char* what;
        std::function<bool()> run;
        std::vector<double> wall, cpu;
    };
    std::vector<Side> sides = {
        {"export (saved durably: synced to the disk)", [] { return Export(); }, {}, {}},
        {"one read of the raw file", [] { return ReadOnce(), true; }, {}, {}},
        {"dd conv=fsync of as many bytes", [bytes] { return WriteWithDd(bytes, true); }, {}, {}},
        {"dd of as many bytes, no sync", [bytes] { return WriteWithDd(bytes, false); }, {}, {}},
    };
    if (!memory.empty())
        sides.push_back({"export into /dev/shm (no disk, no sync)",
                         [memory] { return ExportTo(memory + "/pass.l1b"); },
                         {},
                         {}});
    for (int run = 0; run < 9; ++run)
        for (Side& side : sides) {
            const auto start = std::chrono::steady_clock::now();
            const std::clock_t cpu = std::clock();
            if (!side.run()) {
                std::fprintf(stderr, "%s failed\n", side.what);
                return false;
            }
            side.cpu.push_back(double(std::clock() - cpu) / CLOCKS_PER_SEC);
            side.wall.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double read = median(sides[1].wall);
    std::printf("%d lines, %.1f MB written; medians of 9 runs in turn (wall, and this process's CPU):\n",
                kLines, double(bytes) / 1e6);
    for (const Side& side : sides)
        std::printf("  %-45s %.3f s (CPU %.3f s) = %.2f times the read\n", side.what, median(side.wall),
                    median(side.cpu), median(side.wall) / read);
    std::printf("export / read = %.2f (goal 3 or less)\n", median(sides[0].wall) / read);
    std::filesystem::remove(ThePass().folder + "/dd.bin");
    if (!memory.empty())
        std::filesystem::remove_all(memory);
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
