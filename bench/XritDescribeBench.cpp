// Describing a folder of 10 000 segment files (the header part of one MSG
// segment copied under changed names), side by side with "ls -l" of the
// folder and with reading the first 4 KiB of every file.
#include "fixtures/XritSegmentGenerator.h"
#include "geostationary/MSGXRITFile.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The ls benchmark reports its rate from this count, while the other two count the files they
// meet, so the folder must hold exactly this many.
constexpr int kFiles = 10000;

// The folder, made once per run and removed at exit.
const std::vector<std::string>& SegmentPaths()
{
    // The list is built on the first call, which each benchmark makes before its timing loop, so
    // writing the files is never timed.
    static const std::vector<std::string>* paths = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk_xrit_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        // Static, so that the captureless exit handler can name it. It is constructed before the
        // handler is registered, and therefore is destroyed only after the handler has run.
        static const std::string folder = pattern;
        std::atexit([] { std::filesystem::remove_all(folder); });
        auto* list = new std::vector<std::string>;
        for (int i = 0; i < kFiles; ++i) {
            char name[80];
            std::snprintf(name, sizeof name, "H-000-MSG2__-MSG2________-IR_108___-%06d___-201010111400-__",
                          i % 8 + 1);
            std::string file = name;
            // Characters 46 to 57 hold the 12-digit time. Adding i makes each name unique, from
            // 201010110000 to 201010119999; the last digits are a plain counter and need not be a
            // valid clock time.
            file.replace(46, 12, std::to_string(201010110000LL + i));
            fixtures::XritSegment s;
            // Only headers are written: the 17223680 bits declared at the end are 3712 x 464
            // samples of 10 bits, without the samples themselves.
            s.ImageStructure(10, 3712, 464)
                .Navigation("GEOS(+000.0)", -13642337, -13642337, 1856, 464)
                .Annotation(file)
                .TimeStamp(19276, 51310623)
                .MsgSegmentId(322, 9, uint16_t(i % 8 + 1), 1, 8, 0)
                .LineQuality(464)
                .DataFieldBits(17223680);
            list->push_back(s.WriteTo(folder, file));
        }
        return list;
    }();
    return *paths;
}

void BM_DescribeFolder(benchmark::State& state)
{
    const auto& paths = SegmentPaths();
    const std::string folder = std::filesystem::path(paths.front()).parent_path();
    int64_t files = 0;
    // Walking the directory is part of the timed work, and a new CMSGXRITFile per entry keeps one
    // file's state from serving the next.
    for (auto _ : state) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            CMSGXRITFile f;
            if (!f.Open(entry.path().string(), false))
                std::abort();
            benchmark::DoNotOptimize(f.GetDescription(true));
            benchmark::DoNotOptimize(f.GetImageTime(true));
            benchmark::DoNotOptimize(f.GetSegmentNumber(true));
            ++files;
        }
    }
    state.SetItemsProcessed(files);
}
BENCHMARK(BM_DescribeFolder)->Unit(benchmark::kMillisecond);

void BM_ListFolderLsL(benchmark::State& state)
{
    const std::string folder = std::filesystem::path(SegmentPaths().front()).parent_path();
    const std::string command = "ls -l '" + folder + "' > /dev/null";
    // Each iteration also pays for starting a shell and ls.
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            std::abort();
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ListFolderLsL)->Unit(benchmark::kMillisecond);

void BM_ReadFirst4KiB(benchmark::State& state)
{
    const std::string folder = std::filesystem::path(SegmentPaths().front()).parent_path();
    std::vector<char> buffer(4096);
    int64_t files = 0;
    for (auto _ : state) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const int fd = ::open(entry.path().c_str(), O_RDONLY);
            if (fd < 0)
                std::abort();
            benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size()));
            ::close(fd);
            ++files;
        }
    }
    state.SetItemsProcessed(files);
}
BENCHMARK(BM_ReadFirst4KiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
