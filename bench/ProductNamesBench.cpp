// Describing 100 000 product file names (GOES-R ABI, MTG FCI, Metop AVHRR,
// IASI level 2 and SEVIRI native names) side by side with trollsift parsing
// the same names with their matching satpy patterns; the goal is at least
// ten times as fast. The start times both read must agree.
#include "NumpyReference.h"
#include "geostationary/EUMETCastSAFFile.h"
#include "geostationary/MTGFCIFile.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the times that CMTGFCIFile and CEUMETCastSAFFile read from generated file names against
// trollsift's, then times both sides. Names() builds one list that the check, the timing and the
// registered benchmark share, so they work on identical text. The kind number stored with a name
// ties the two sides together: it picks the file class in Describe and the pattern in the Python
// script. CompareWithTrollsift passes names and patterns through files in a scratch folder, reads
// the answers back in list order, and prints the speed ratio only once each time has agreed.
constexpr int kNames = 100000;

// The satpy patterns of the five kinds, in the order of the kind numbers.
const char* const kPatterns[] = {
    "{system_environment:2s}_{mission_id:3s}-L1b-{observation_type:3s}{scene_abbr:s}-{scan_mode:2s}C{channel:"
    "2d}_"
    "{platform_shortname:3s}_s{start_time:%Y%j%H%M%S%f}_e{end_time:%Y%j%H%M%S%f}_c{creation_time:%Y%j%H%M%S%"
    "f}.nc",
    "{pflag}_{location_indicator},{data_designator},MTI{spacecraft_id:1d}+{data_source}-1C-RRAD-FDHSI-FD-"
    "{subsetting}-{component1}-BODY-{component3}-{purpose}-{format}_{oflag}_{originator}_{processing_time:%Y%"
    "m%d%H%M%"
    "S}_{facility_or_tool}_{environment}_{start_time:%Y%m%d%H%M%S}_{end_time:%Y%m%d%H%M%S}_{processing_mode}_"
    "{special_"
    "compression}_{disposition_mode}_{repeat_cycle_in_day:>04d}_{count_in_repeat_cycle:>04d}.nc",
    "AVHR_xxx_1B_{platform_short_name}_{start_time:%Y%m%d%H%M%SZ}_{end_time:%Y%m%d%H%M%SZ}_{processing_mode}_"
    "{"
    "disposition_mode}_{creation_time:%Y%m%d%H%M%SZ}",
    "W_XX-EUMETSAT-{reception_location},{instrument},{long_platform_id}+{processing_location}_C_EUMS_{"
    "processing_time:%"
    "Y%m%d%H%M%S}_IASI_PW3_02_{platform_id}_{start_time:%Y%m%d%H%M%S}Z_{end_time:%Y%m%d%H%M%S}Z.hdf",
    "{satid:4s}-{instr:4s}-MSG{product_level:2d}-{base_algorithm_version:4s}-NA-{end_time:%Y%m%d%H%M%S.%f}"
    "000Z-{order_"
    "id:s}.nat",
};

// kind runs from 0 to 4 and must stay in step with the order of kPatterns, because the script uses
// it as an index into the pattern file.
struct Name {
    int kind;
    std::string text;
};

const std::vector<Name>& Names()
{
    // The static is filled on the first call, so later calls return the same list without
    // formatting it again.
    static const std::vector<Name> names = [] {
        std::vector<Name> list;
        list.reserve(kNames);
        for (int i = 0; i < kNames; ++i) {
            const int kind = i % 5;
            // Days stop at 28, so the date exists whatever the month. For i = 7 the fields are
            // month 8, day 8, hour 7, minute 0 and second 1, which makes t 20230808070001.
            const int day = 1 + i % 28, hour = i % 24, minute = (i / 24) % 60, second = (i / 7) % 60;
            char t[32], doy[32];
            std::snprintf(t, sizeof t, "2023%02d%02d%02d%02d%02d", 1 + i % 12, day, hour, minute, second);
            std::snprintf(doy, sizeof doy, "2023%03d%02d%02d%02d", 1 + i % 365, hour, minute, second);
            char text[400];
            switch (kind) {
            case 0:
                // The digit after each %s supplies the tenths that the pattern's %f reads: for i =
                // 5 doy is 2023006050000 and the start field becomes s20230060500005.
                std::snprintf(text, sizeof text, "OR_ABI-L1b-RadF-M6C%02d_G%02d_s%s5_e%s9_c%s9.nc",
                              1 + i % 16, 16 + i % 3, doy, doy, doy);
                break;
            case 1:
                std::snprintf(
                    text, sizeof text,
                    "W_XX-EUMETSAT-Darmstadt,IMG+SAT,MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY--DIS-NC4E_C_EUMT_%s_"
                    "IDPFI_OPE_%s_%s_N_JLS_C_%04d_%04d.nc",
                    t, t, t, i % 144, 1 + i % 40);
                break;
            case 2:
                std::snprintf(text, sizeof text, "AVHR_xxx_1B_M0%d_%sZ_%sZ_N_O_%sZ", 1 + i % 3, t, t, t);
                break;
            case 3:
                std::snprintf(text, sizeof text,
                              "W_XX-EUMETSAT-kan,iasi,metop%c+kan_C_EUMS_%s_IASI_PW3_02_M0%d_%sZ_%sZ.hdf",
                              'a' + i % 3, t, 1 + i % 3, t, t);
                break;
            default:
                // This kind's pattern has no start_time, so the script falls back to end_time. Of
                // the fraction, %f takes 123000 and the pattern's literal 000Z takes the rest.
                std::snprintf(text, sizeof text, "MSG%d-SEVI-MSG15-0100-NA-%s.123000000Z-NA.nat", 1 + i % 4,
                              t);
                break;
            }
            list.push_back({kind, text});
        }
        return list;
    }();
    return names;
}

// Start time, satellite and channel of a name, as a catalogue would ask for them.
int64_t Describe(const Name& name, std::string* product)
{
    // The satellite, type and band results are dropped; they are asked for so that their cost is
    // timed. The returned image time is what the comparison checks.
    if (name.kind == 1) {
        CMTGFCIFile file;
        file.SetName(name.text);
        file.GetSatelliteCode(true);
        file.GetFirstProduct(*product, true);
        return file.GetImageTime(true);
    }
    CEUMETCastSAFFile file;
    file.SetName(name.text);
    file.GetFileTypeName(true);
    file.GetSatelliteCode(true);
    file.GetBandNumber("", true);
    file.GetFirstProduct(*product, true);
    return file.GetImageTime(true);
}

bool CompareWithTrollsift()
{
    const std::string folder = benchref::ScratchFolder("product-names");
    const std::string path = folder + "/names.txt";
    {
        // The inner scope closes the stream, so the names are flushed to disk before Python opens
        // the file.
        std::ofstream out(path);
        for (const Name& n : Names())
            out << n.kind << '\t' << n.text << '\n';
    }
    // One pattern per line in array order, so that line k of the file is the pattern of kind k.
    std::string patterns;
    for (const char* p : kPatterns)
        patterns += std::string(p) + "\n";
    const char* script = R"PY(
import calendar, sys, time, trollsift
patterns = [trollsift.Parser(p) for p in open(sys.argv[2]).read().splitlines()]
names = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
def run():
    return [patterns[int(k)].parse(n) for k, n in names]
runs = []
for _ in range(3):
    t = time.perf_counter(); parsed = run(); runs.append(time.perf_counter() - t)
runs.sort()
print(runs[1])
for p in parsed:
    when = p.get("start_time", p.get("end_time"))
    print(calendar.timegm(when.timetuple()))
)PY";
    {
        std::ofstream out(folder + "/patterns.txt");
        out << patterns;
    }
    const auto out = benchref::RunPython(script, {path, folder + "/patterns.txt"});
    if (!out) {
        std::fprintf(stderr, "the trollsift reference did not run\n");
        return false;
    }
    // The script prints the median of its three runs first, then one time in whole seconds per
    // name, in the order of Names().
    std::istringstream in(*out);
    double trollsift = 0;
    in >> trollsift;
    std::string product;
    for (const Name& n : Names()) {
        // If the output ends early, expected stays 0 and no longer matches a date in 2023, so the
        // check fails rather than passing on missing answers.
        int64_t expected = 0;
        in >> expected;
        // Integer division drops the remainder, so a start of 12:34:56 is expected as 12:30:00.
        if (n.kind == 1)
            expected = expected / 600 * 600; // FCI chunks are dated by their repeat cycle
        const int64_t ours = Describe(n, &product);
        if (ours != expected) {
            std::fprintf(stderr, "%s: %lld, trollsift %lld\n", n.text.c_str(), (long long)ours,
                         (long long)expected);
            return false;
        }
    }
    std::printf("%d names, the same start times as trollsift's\n", kNames);
    // The list already exists by now, so its construction is not part of the measured time.
    const double ours = benchref::MedianSeconds(5, [&] {
        int64_t sum = 0;
        for (const Name& n : Names())
            sum += Describe(n, &product);
        benchmark::DoNotOptimize(sum);
    });
    benchref::PrintRatio("describing 100 000 names", ours, "trollsift parsing them with their patterns",
                         trollsift);
    return true;
}

void BM_DescribeNames(benchmark::State& state)
{
    // Declared outside the loop so that one string serves all the names.
    std::string product;
    for (auto _ : state)
        for (const Name& n : Names())
            benchmark::DoNotOptimize(Describe(n, &product));
    // Counting kNames items per iteration makes the reported rate names per second.
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_DescribeNames)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CompareWithTrollsift);
}
