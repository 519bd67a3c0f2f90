// Earth location of every pixel of a 3712 x 3712 SEVIRI full disc through the xRIT navigation,
// against PROJ's geos inverse of the same grid through pyproj (vectorised), one core each.
#include "NumpyReference.h"
#include "navigation/XRITNavigation.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

constexpr int kSize = 3712;
// Lines and columns 0, 100, ... 3700 are sampled, 38 each way, which gives 1444 points to compare.
constexpr int kStep = 100;

// Feeds the navigation fixed header records from memory, so that no segment file is needed and no
// file reading enters the timing.
class FullDisc : public CXRITNavigationSource {
public:
    bool GetStructureRecord(TXRITStructureRecord* r) override
    {
        r->type = 1;
        r->length = 9;
        r->NB = 10;
        r->NC = r->NL = kSize;
        return true;
    }
    bool GetNavigationRecord(TXRITNavigationRecord* r, std::string*) override
    {
        r->type = 2;
        r->length = 51;
        // The name field is 32 characters padded with spaces, with no terminating zero; the text
        // fills the first 12.
        std::memset(r->projectionName, ' ', 32);
        std::memcpy(r->projectionName, "GEOS(+000.0)", 12);
        // One step of a column or line is 65536 / 13642337, about 0.0048 degrees of scan angle.
        // The negative sign makes the angle fall as the stored index rises, and the script below
        // must use the same factor and offset.
        r->CFAC = r->LFAC = -13642337;
        r->COFF = r->LOFF = 1856;
        return true;
    }
    bool HasNavigationRecord() override { return true; }
    int GetNavigationColumns() override { return kSize; }
    int GetNavigationLines() override { return kSize; }
};

// Locates every pixel line by line; answers the sum of the latitudes on the disc.
double LocateEveryPixel(std::vector<double>* samples = nullptr)
{
    FullDisc source;
    CXRITNavigation nav;
    if (!nav.Initialise(static_cast<CXRITNavigationSource*>(&source), 0, 0))
        return NAN;
    std::vector<double> lat(kSize), lon(kSize);
    // A plain array, because std::vector<bool> packs its bits and cannot give the bool pointer the
    // call takes.
    std::unique_ptr<bool[]> ok(new bool[kSize]);
    double sum = 0;
    for (int line = 0; line < kSize; ++line) {
        nav.ImageLineToLatLon(line, 0, kSize, lat.data(), lon.data(), ok.get());
        for (int column = 0; column < kSize; ++column) {
            if (ok[column])
                sum += lat[column];
            // Samples go in line by line, latitude before longitude, the order in which the script
            // prints its own. Points off the disc are kept as NAN so that both lists stay in step.
            if (samples && line % kStep == 0 && column % kStep == 0) {
                samples->push_back(ok[column] ? lat[column] : NAN);
                samples->push_back(ok[column] ? lon[column] : NAN);
            }
        }
    }
    return sum;
}

void BM_LocateFullDisc(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LocateEveryPixel());
    state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
}
BENCHMARK(BM_LocateFullDisc)->Unit(benchmark::kMillisecond);

bool CompareWithPyproj()
{
    // The thread limits are set before numpy is imported, since its libraries read them on
    // loading. Image column 0 is stored column 3711, at (3711 - 1856) * 65536 / -13642337 = -8.911
    // degrees, the western edge; y has the opposite sign, so row 0 is the north. The elapsed time
    // covers building the grid and transforming it, but not the imports, the transformer's set-up
    // or the printing.
    const char* script = R"PY(
import os
os.environ['OMP_NUM_THREADS'] = '1'
os.environ['OPENBLAS_NUM_THREADS'] = '1'
import sys, time
import numpy as np, pyproj
n, step = int(sys.argv[1]), int(sys.argv[2])
h = 42164000.0 - 6378137.0
t = pyproj.Transformer.from_crs(
    pyproj.CRS.from_proj4('+proj=geos +h=%r +a=6378137 +b=6356752.3 +lon_0=0 +sweep=y +units=m +no_defs' % h),
    pyproj.CRS.from_proj4('+proj=longlat +a=6378137 +b=6356752.3 +no_defs'), always_xy=True)
cfac = -13642337.0
def locate():
    # Image column i is stored column n-1-i, whose scan angle is (n-1-i - 1856)/cfac*2^16 degrees.
    i = np.arange(n)
    x = np.radians((n - 1 - i - 1856) * 65536.0 / cfac) * h
    y = -np.radians((n - 1 - i - 1856) * 65536.0 / cfac) * h
    X, Y = np.meshgrid(x, y)
    return t.transform(X, Y)
begin = time.perf_counter()
lon, lat = locate()
elapsed = time.perf_counter() - begin
for a, b in zip(lat[::step, ::step].ravel(), lon[::step, ::step].ravel()):
    print("%.9f %.9f" % (a, b))
print("time", elapsed)
)PY";
    const auto out = benchref::RunPython(script, {std::to_string(kSize), std::to_string(kStep)});
    if (!out) {
        std::fprintf(stderr, "pyproj did not run\n");
        return false;
    }
    std::vector<double> ours;
    LocateEveryPixel(&ours);
    std::istringstream in(*out);
    std::string word;
    double reference = 0, worst = 0;
    size_t n = 0, mismatched = 0;
    while (in >> word) {
        if (word == "time") {
            in >> reference;
            break;
        }
        std::string second;
        in >> second;
        // "inf" and "nan" (off the disc) are no numbers to operator>>.
        const double lat = std::strtod(word.c_str(), nullptr), lon = std::strtod(second.c_str(), nullptr);
        // Also ends the comparison at the first point if our navigation failed to initialise, as
        // the sample list is then empty.
        if (2 * n + 1 >= ours.size())
            return false;
        const double a = ours[2 * n], b = ours[2 * n + 1];
        const bool theirs = std::isfinite(lat) && std::fabs(lat) <= 90;
        // A point off the disc for both sides counts as agreement and adds nothing to the largest
        // difference.
        if (theirs != std::isfinite(a))
            ++mismatched;
        else if (theirs)
            worst = std::max(worst, std::max(std::fabs(lat - a), std::fabs(lon - b)));
        ++n;
    }
    // Two points may differ in being on the disc, as rounding can decide that at the limb. The
    // limit of 1e-6 degrees is about 0.1 m on the ground, far above the rounding of the 9 printed
    // decimals.
    if (2 * n != ours.size() || mismatched > 2 || !(worst < 1e-6)) {
        std::fprintf(stderr, "%zu points, %zu on the disc for one side only, largest difference %.2e deg\n",
                     n, mismatched, worst);
        return false;
    }
    std::printf("%d x %d full disc; every %dth pixel (%zu) within %.1e deg of PROJ's\n", kSize, kSize, kStep,
                n, worst);
    // Timed without a sample list, so that collecting points costs nothing here.
    const double seconds = benchref::MedianSeconds(3, [] { benchmark::DoNotOptimize(LocateEveryPixel()); });
    benchref::PrintRatio("earth location of every pixel of the full disc", seconds, "pyproj geos inverse",
                         reference);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CompareWithPyproj);
}
