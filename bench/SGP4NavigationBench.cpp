// Earth location of every pixel of a 6000-line NOAA pass (2048 pixels a line): the pass
// navigation set up from the elements and asked for each raw pixel, against pyorbital's
// vectorised geolocation of the same pixels at the same times (one propagation per scan line),
// one core each.
#include "NumpyReference.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <vector>

namespace {

constexpr int kPixels = 2048;
constexpr int kLines = 6000;
constexpr double kStartMs = 10 * 3600 * 1000.0 + 15 * 60 * 1000.0;
constexpr double kSwathe = 55.37;
constexpr int kSampleStep = 100;

struct Pass {
    std::string line1, line2;
    CSatelliteSettings settings;
    TPolarPassNavigationSource source;
};

const Pass& ThePass()
{
    static const Pass pass = [] {
        Pass p;
        std::string name;
        fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24101.41666667), &name, &p.line1, &p.line2);
        TOrbitRecord record;
        COrbitEngine::ParseTwoLineElements(name, p.line1, p.line2, &record);
        record.scanAngle = static_cast<float>(kSwathe);
        record.linesPerSecond = 6;
        p.settings.SetElementsFromOrbitRecord(&record);
        p.settings.m_dataType = 0;
        std::tm tm{};
        tm.tm_year = 2024 - 1900;
        tm.tm_mon = 3;
        tm.tm_mday = 10;
        p.source.settings = &p.settings;
        p.source.passDirection = 5;
        p.source.passStart = timegm(&tm) + static_cast<int64_t>(kStartMs / 1000);
        p.source.startMsOfDay = kStartMs;
        p.source.pixels = kPixels;
        p.source.lines = kLines;
        p.source.stationHeightMetres = 100;
        p.source.stationWestLongitude = -10;
        p.source.stationLatitude = 50;
        return p;
    }();
    return pass;
}

// Sets the navigation up and locates every pixel; answers the sum of the latitudes.
double LocateEveryPixel(std::vector<double>* samples = nullptr)
{
    CSGP4Navigation nav;
    if (!nav.Initialise(&ThePass().source))
        return NAN;
    double sum = 0;
    for (int line = 0; line < kLines; ++line) {
        for (int column = 0; column < kPixels; ++column) {
            double lat = NAN, lon = NAN;
            nav.RawToLatLon(column, line, &lat, &lon);
            sum += lat;
            if (samples && line % kSampleStep == 0 && column % kSampleStep == 0) {
                samples->push_back(lat);
                samples->push_back(lon);
            }
        }
    }
    return sum;
}

void BM_LocateEveryPixel(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LocateEveryPixel());
    state.SetItemsProcessed(state.iterations() * int64_t(kLines) * kPixels);
}
BENCHMARK(BM_LocateEveryPixel)->Unit(benchmark::kMillisecond);

double GroundDistanceKm(double lat1, double lon1, double lat2, double lon2)
{
    const double d = M_PI / 180;
    const double c = std::sin(lat1 * d) * std::sin(lat2 * d) +
                     std::cos(lat1 * d) * std::cos(lat2 * d) * std::cos((lon1 - lon2) * d);
    return std::acos(std::min(1.0, std::max(-1.0, c))) * 6371.0;
}

// The same pixels through pyorbital, in blocks of lines so that its arrays fit in memory; its
// scan points at the earth's centre as the navigation's does. As pyorbital's users do, the orbit
// is propagated once per scan line and every pixel of the line takes that line's position. A
// session: "check" answers every 100th pixel's location, "run" the seconds of one whole pass.
// The locations must agree before either side is timed; the runs of the two sides are taken in
// turn.
bool CompareWithPyorbital()
{
    const char* script = R"PY(
import os
os.environ['OMP_NUM_THREADS'] = '1'
os.environ['OPENBLAS_NUM_THREADS'] = '1'
import sys, time, datetime
import numpy as np
from pyorbital import geoloc
from pyorbital.orbital import Orbital
tle1, tle2 = sys.argv[1], sys.argv[2]
lines, pixels, start_ms, swathe, step = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6]), int(sys.argv[7])
geoloc.subpoint = lambda query: query
start = datetime.datetime(2024, 4, 10)
orbital = Orbital("mysatellite", line1=tle1, line2=tle2)
columns = np.arange(pixels)
# pyorbital's AVHRR law: equal steps symmetric about the nadir, the outermost at the half swathe.
angles = (columns / ((pixels - 1) / 2.0) - 1) * np.deg2rad(-swathe)
block = 250
class PerLine:
    def __init__(self, line_times):
        self.line_times = line_times
    def get_position(self, times, normalize=False):
        pos, vel = orbital.get_position(self.line_times, normalize=normalize)
        return np.repeat(pos, pixels, axis=1), np.repeat(vel, pixels, axis=1)
def locate_pass():
    out = []
    for first in range(0, lines, block):
        rows = np.arange(first, min(first + block, lines))
        seconds = np.floor(start_ms + rows * 1000.0 / 6.0) / 1000.0
        fovs = np.array([np.tile(angles, len(rows)), np.zeros(len(rows) * pixels)])
        sgeom = geoloc.ScanGeometry(fovs, np.repeat(seconds, pixels))
        t = sgeom.times(start)
        pos = geoloc.compute_pixels(PerLine(t[::pixels]), sgeom, t)
        lon, lat, alt = geoloc.get_lonlatalt(pos, t)
        lat = lat.reshape(len(rows), pixels)
        lon = lon.reshape(len(rows), pixels)
        keep = rows % step == 0
        out.append((lat[keep][:, ::step], lon[keep][:, ::step]))
    return out
for request in sys.stdin:
    begin = time.perf_counter()
    result = locate_pass()
    elapsed = time.perf_counter() - begin
    if request.strip() == 'check':
        print(' '.join('%.7f %.7f' % (a, b) for lat, lon in result for a, b in zip(lat.ravel(), lon.ravel())))
    else:
        print(elapsed)
)PY";
    const Pass& pass = ThePass();
    benchref::PythonSession pyorbital(script, {pass.line1, pass.line2, std::to_string(kLines),
                                               std::to_string(kPixels), std::to_string(kStartMs),
                                               std::to_string(kSwathe), std::to_string(kSampleStep)});
    const auto out = pyorbital.Ask("check");
    if (!out) {
        std::fprintf(stderr, "pyorbital did not run\n");
        return false;
    }
    std::vector<double> ours;
    LocateEveryPixel(&ours);
    std::istringstream in(*out);
    double worst = 0;
    size_t n = 0;
    double lat = 0, lon = 0;
    while (in >> lat >> lon) {
        if (2 * n + 1 >= ours.size()) {
            std::fprintf(stderr, "pyorbital gave more points than the navigation\n");
            return false;
        }
        worst = std::max(worst, GroundDistanceKm(lat, lon, ours[2 * n], ours[2 * n + 1]));
        ++n;
    }
    if (2 * n != ours.size() || !(worst < 1.5)) {
        std::fprintf(stderr, "%zu points of %zu; largest distance %.3f km\n", n, ours.size() / 2, worst);
        return false;
    }
    std::printf("%d lines of %d pixels; every 100th pixel (%zu) within %.3f km of pyorbital's\n", kLines,
                kPixels, n, worst);
    double seconds = 0, reference = 0;
    const bool ran = benchref::AlternatedMedians(
        3, [] { benchmark::DoNotOptimize(LocateEveryPixel()); },
        [&] {
            const auto answer = pyorbital.Ask("run");
            return answer ? std::atof(answer->c_str()) : -1.0;
        },
        &seconds, &reference);
    if (!ran) {
        std::fprintf(stderr, "pyorbital stopped answering\n");
        return false;
    }
    benchref::PrintRatio("earth location of every pixel of the pass", seconds,
                         "pyorbital vectorised geolocation, one propagation per scan line", reference);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CompareWithPyorbital);
}
