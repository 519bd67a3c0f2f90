// Cataloguing a folder of 10 000 segment files (the header part of a real
// MSG segment, or of a synthetic one where the real segments are absent,
// copied under changed names with changed slots and segment numbers), side by
// side with "find DIR -type f | xargs head -c 4096 > /dev/null" over the same
// folder. The ratio of the two is printed at the end; the goal is 3 at most.
#include "fixtures/XritSegmentGenerator.h"
#include "geostationary/XRITAvailableData.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10000;

uint32_t BE32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The header part of the real IR_108 segment, when this machine has it.
std::vector<uint8_t> RealHeader()
{
    std::vector<fs::path> places;
    if (const char* env = std::getenv("ZELK_SHARED_DATA"))
        places.push_back(fs::path(env) / "xrit");
    for (fs::path dir = fs::current_path(); !dir.empty() && dir != dir.parent_path(); dir = dir.parent_path())
        places.push_back(dir.parent_path() / "shared" / "data" / "xrit");
    for (const fs::path& place : places) {
        std::ifstream in(place / "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__",
                         std::ios::binary);
        std::vector<uint8_t> head(16);
        if (!in.read(reinterpret_cast<char*>(head.data()), 16))
            continue;
        head.resize(BE32(head, 4));
        if (in.read(reinterpret_cast<char*>(head.data()) + 16, std::streamsize(head.size() - 16)))
            return head;
    }
    return {};
}

std::vector<uint8_t> SyntheticHeader()
{
    fixtures::XritSegment s;
    s.ImageStructure(10, 3712, 464)
        .Navigation("GEOS(+000.0)", -13642337, -13642337, 1856, 464)
        .Annotation("H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__")
        .TimeStamp(19276, 51310623)
        .MsgSegmentId(322, 9, 4, 1, 8, 0)
        .LineQuality(464)
        .DataFieldBits(17223680);
    return s.Headers();
}

// The header with another slot and segment number, and the name it then has.
std::string Rewrite(std::vector<uint8_t>& bytes, const std::string& slot, int segment)
{
    std::string name;
    const size_t length = BE32(bytes, 4);
    for (size_t p = 0; p + 3 <= length;) {
        const size_t n = size_t(bytes[p + 1]) << 8 | bytes[p + 2];
        if (n < 3)
            break;
        if (bytes[p] == 4 && n >= 3 + 61) {
            std::string text(bytes.begin() + p + 3, bytes.begin() + p + n);
            char digits[8];
            std::snprintf(digits, sizeof digits, "%06d", segment);
            text.replace(36, 6, digits);
            text.replace(46, 12, slot);
            std::copy(text.begin(), text.end(), bytes.begin() + p + 3);
            name = text;
        } else if (bytes[p] == 128) {
            bytes[p + 6] = uint8_t(segment >> 8);
            bytes[p + 7] = uint8_t(segment);
        }
        p += n;
    }
    return name;
}

// The folder, made once per run and removed at exit.
const std::string& Folder()
{
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "zelk_catalogue_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        std::vector<uint8_t> header = RealHeader();
        std::printf("Segment headers: %s\n",
                    header.empty() ? "synthetic (no real segments here)" : "real IR_108");
        if (header.empty())
            header = SyntheticHeader();
        for (int i = 0; i < kFiles; ++i) {
            // 1250 slots of 8 segments, 15 minutes apart.
            const int slot = i / 8;
            char when[16];
            std::snprintf(when, sizeof when, "2010%02d%02d%02d%02d", 1 + slot / 2880 % 12, 1 + slot / 96 % 28,
                          slot / 4 % 24, slot % 4 * 15);
            std::vector<uint8_t> bytes = header;
            const std::string name = Rewrite(bytes, when, i % 8 + 1);
            std::ofstream out(fs::path(pattern) / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!out)
                std::abort();
        }
        std::atexit([] { fs::remove_all(Folder()); });
        return pattern;
    }();
    return folder;
}

void BM_CatalogueFolder(benchmark::State& state)
{
    const std::string& folder = Folder();
    int filed = 0;
    for (auto _ : state) {
        CMSGXRITAvailableData catalogue;
        if (!catalogue.Refresh(folder, false))
            std::abort();
        filed = catalogue.GetFilesFiled();
    }
    if (filed != kFiles)
        state.SkipWithError("not every file was filed");
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_CatalogueFolder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FindXargsHead(benchmark::State& state)
{
    const std::string command = "find '" + Folder() + "' -type f | xargs head -c 4096 > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            std::abort();
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FindXargsHead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the real time per iteration of each run for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.iterations > 0)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double catalogue = 0, head = 0;
    for (const auto& [name, time] : reporter.times) {
        if (name.rfind("BM_CatalogueFolder", 0) == 0)
            catalogue = time;
        if (name.rfind("BM_FindXargsHead", 0) == 0)
            head = time;
    }
    if (catalogue > 0 && head > 0)
        std::printf("Catalogue / find|xargs head: %.2f (goal: 3 at most)\n", catalogue / head);
    benchmark::Shutdown();
    return 0;
}
