// Reading every scan line of a 6000-line HRPT pass from its archive, against
// reading the same raw file with one large read.
#include "fixtures/HrptGenerator.h"
#include "platform/base/File.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

const fixtures::HrptPass& Pass()
{
    static const fixtures::HrptPass pass = [] {
        const std::string dir = (std::filesystem::temp_directory_path() / "zelk-polar-bench").string();
        std::filesystem::create_directories(dir);
        fixtures::HrptPassPlan plan;
        plan.lines = 6000;
        plan.missingLines = {100, 2000};
        fixtures::HrptPass p;
        if (!fixtures::WriteHrptPass(dir, plan, &p))
            std::abort();
        return p;
    }();
    return pass;
}

void BM_ReadEveryLine(benchmark::State& state)
{
    auto loaded = LoadInfoFile(Pass().infoPath, 231);
    auto* file = dynamic_cast<CHRPTFile*>(loaded.get());
    if (!file) {
        state.SkipWithError("the pass does not load");
        return;
    }
    auto unit = file->CreateDataUnit();
    uint64_t bytes = 0;
    for (auto _ : state) {
        plat::File raw;
        raw.Open(file->GetName(false, true, true), plat::File::modeRead | plat::File::shareDenyWrite);
        for (int line = 0; line < file->GetLines("", true); ++line)
            if (file->ReadScanLine(raw, line, *unit))
                bytes += unit->GetBytesFilled();
        benchmark::DoNotOptimize(unit->GetData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadEveryLine)->Unit(benchmark::kMillisecond);

void BM_OneLargeRead(benchmark::State& state)
{
    const std::string path = Pass().rawPath;
    std::vector<uint8_t> buffer(std::filesystem::file_size(path));
    uint64_t bytes = 0;
    for (auto _ : state) {
        plat::File raw;
        raw.Open(path, plat::File::modeRead | plat::File::shareDenyWrite);
        bytes += raw.Read(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_OneLargeRead)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
