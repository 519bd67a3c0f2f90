// An RGB product of 4000 x 4000 pixels (polar stereographic) from three
// 2048-wide navigated images, one recipe formula per colour, with 1 and 4
// workers; side by side with numpy evaluating the same three formulas over
// the same source pixels, whose index arrays are computed once, outside the
// timing. The product is checked against numpy's first.
// ZELK_RGB_BENCH_SIZE sets a smaller product side for a quick look;
// ZELK_RGB_BENCH_SCALING_ONLY runs only the 1 against 4 workers part.
#include "NumpyReference.h"
#include "documents/TiledImage.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Format.h"
#include "processing/PixelInfo.h"
#include "processing/RGBChefProcessor.h"
#include "processing/RGBChefSettings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <time.h>
#include <vector>

namespace {

// The one-minute load average, -1 when unknown.
double LoadAverage()
{
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

using benchref::Median;

// Each worker's CPU seconds, sampled as it converts positions: with the
// largest of them the run's critical path in CPU terms, whatever the load of
// the machine (wall times on a busy machine say little).
class WorkerClocks {
public:
    void Reset()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seconds.clear();
        ++m_generation;
    }
    void Tick()
    {
        thread_local uint64_t generation = 0;
        thread_local std::atomic<double>* slot = nullptr;
        thread_local unsigned calls = 0;
        if (generation != m_generation.load()) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_seconds.push_back(std::make_unique<std::atomic<double>>(0.0));
            slot = m_seconds.back().get();
            generation = m_generation.load();
        }
        if (++calls % 256 != 0)
            return;
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        slot->store(double(t.tv_sec) + double(t.tv_nsec) * 1e-9);
    }
    double Largest()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        double most = 0;
        for (const auto& s : m_seconds)
            most = std::max(most, s->load());
        return most;
    }

private:
    std::mutex m_lock;
    std::atomic<uint64_t> m_generation{1};
    std::vector<std::unique_ptr<std::atomic<double>>> m_seconds;
};

WorkerClocks g_workerClocks;

int Side()
{
    const char* s = std::getenv("ZELK_RGB_BENCH_SIZE");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 4000;
}

CCartographicNavigation Map(int code, double lat0, double lon0, double sp1, double sp2, int width, int height,
                            double km)
{
    CCartographicNavigation n;
    n.m_projectionCode = code;
    n.m_spheroidCode = 12;
    n.m_originLatitude = lat0;
    n.m_centralMeridian = lon0;
    n.m_firstParallel = sp1;
    n.m_secondParallel = sp2;
    n.m_width = width;
    n.m_height = height;
    n.m_pixelSize = km;
    n.m_referenceColumn = width / 2;
    n.m_referenceLine = height / 2;
    return n;
}

uint8_t Value8(int x, int y)
{
    return uint8_t((x * 7 + y * 13) & 0xFF);
}

uint32_t Value32(int x, int y)
{
    return uint32_t(x & 0xFF) | uint32_t(y & 0xFF) << 8 | uint32_t((x + y) & 0xFF) << 16 | 0xFF000000u;
}

// A source as an image view gives it: each worker converts positions with a copy of its own.
class Source : public IRGBChefSourceView {
public:
    Source(const CCartographicNavigation& navigation, int bits, const std::string& folder)
        : m_navigation(navigation), m_image(folder)
    {
        m_image.Create(navigation.m_width, navigation.m_height, bits);
        for (int i = 0; i < m_image.GetTileCount(); ++i) {
            CImageTile* tile = m_image.GetTile(i);
            const plat::DibRect r = m_image.GetTileRect(i);
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    bits == 8 ? m_image.SetPixel8(x, y, Value8(x, y))
                              : m_image.SetPixelRGB(x, y, Value32(x, y));
            if (tile)
                m_image.WriteTile(*tile);
        }
    }
    CTiledImage* GetSourceImage() override { return &m_image; }
    bool LatLonToPixel(double latitude, double longitude, int* x, int* y) override
    {
        int out[2];
        return Copy().LatLonToImagePixel(latitude, longitude, out) && Inside(out, x, y);
    }
    bool LatLonToRaw(double latitude, double longitude, double* column, double* line) override
    {
        g_workerClocks.Tick();
        // Floored by the caller: a map's cells are centred on whole positions.
        if (!m_smooth || !Copy().LatLonToRaw(latitude, longitude, column, line))
            return false;
        *column += 0.5, *line += 0.5;
        return true;
    }
    bool RawToPixel(int column, int line, int* x, int* y) override
    {
        int out[2];
        CCartographicNavigation& copy = Copy();
        if (!copy.RawToImagePixel(column, line, out))
            return false;
        out[0] -= copy.m_cropColumnOffset, out[1] -= copy.m_cropLineOffset;
        return Inside(out, x, y);
    }
    void SetSmooth(bool smooth) { m_smooth = smooth; }
    bool GetPixelInfo(int column, int line, uint32_t pixel, TPixelInfo* info, bool, bool, bool, bool, bool,
                      bool, int) override
    {
        info->X = column, info->Y = line;
        for (int i = 0; i < 3; ++i) {
            info->PlaneValid[i] = 1;
            info->PlaneValue[i] = int32_t(pixel >> (16 - 8 * i) & 0xFF);
        }
        return true;
    }
    const CCartographicNavigation& Navigation() const { return m_navigation; }

private:
    CCartographicNavigation& Copy()
    {
        thread_local std::map<const Source*, std::unique_ptr<CCartographicNavigation>> copies;
        // The workers ask one source many times in a row.
        thread_local const Source* lastSource = nullptr;
        thread_local CCartographicNavigation* lastCopy = nullptr;
        if (lastSource == this)
            return *lastCopy;
        auto& copy = copies[this];
        if (!copy)
            copy = std::make_unique<CCartographicNavigation>(m_navigation);
        lastSource = this, lastCopy = copy.get();
        return *copy;
    }
    bool Inside(const int out[2], int* x, int* y) const
    {
        if (out[0] < 0 || out[1] < 0 || out[0] >= m_image.GetWidth() || out[1] >= m_image.GetHeight())
            return false;
        *x = out[0], *y = out[1];
        return true;
    }

    CCartographicNavigation m_navigation;
    CTiledImage m_image;
    bool m_smooth = true;
};

const char* kNumpyScript = R"(
import sys, time, numpy as np
folder, side = sys.argv[1], int(sys.argv[2])
src = [np.fromfile(folder + '/src%d.raw' % i, dtype=np.uint8) for i in range(3)]
idx = [np.fromfile(folder + '/idx%d.raw' % i, dtype=np.int64) for i in range(3)]
ours = np.fromfile(folder + '/ours.raw', dtype=np.uint8).reshape(side * side, 4)
def product():
    out = []
    for i, f in enumerate([lambda r, b: r * 2.0 - 40.0, lambda r, b: r + b * 0.5, lambda r, b: r * 1.01]):
        inside = idx[i] >= 0
        at = np.where(inside, idx[i], 0)
        r = src[i][at * 3 + 2].astype(np.float64)  # the sources hold blue, green, red per pixel
        b = src[i][at * 3].astype(np.float64)
        v = np.trunc(np.clip(np.nan_to_num(f(r, b), nan=0.0), 0.0, 255.0)).astype(np.uint8)
        out.append(np.where(inside, v, 0).astype(np.uint8))
    return out
for line in sys.stdin:
    if line.split() == ['check']:
        planes = product()
        print(sum(int((planes[i] != ours[:, 2 - i]).sum()) for i in range(3)), flush=True)
    else:
        t, c = time.perf_counter(), time.process_time(); product()
        print(time.perf_counter() - t, time.process_time() - c, flush=True)
)";

} // namespace

int main()
{
    const int side = Side();
    const std::string folder = benchref::ScratchFolder("rgbproduct");
    CRGBChefDlgSettings settings;
    settings.m_mapOption.Navigation = Map(6, 60.0, 10.0, 0, 0, side, side, 2000.0 / side);
    settings.m_mapOption.Navigation.AdjustFalseNorthing();
    CCartographicNavigation red = Map(17, 45.0, 10.0, 0, 0, 2048, 1800, 2.0);
    red.m_spheroidCode = 19;
    red.m_falseNorthing = -6670.0;
    CCartographicNavigation blue = Map(6, 60.0, 5.0, 0, 0, 2048, 2048, 1.2);
    blue.AdjustFalseNorthing();
    std::vector<std::unique_ptr<Source>> sources;
    sources.push_back(std::make_unique<Source>(red, 8, folder));
    sources.push_back(std::make_unique<Source>(Map(4, 58.0, 12.0, 40.0, 60.0, 2048, 2048, 1.2), 32, folder));
    sources.push_back(std::make_unique<Source>(blue, 8, folder));
    CImageCharacteristics characteristics[3];
    const char* formulas[3] = {"result=pixel(grey)*2-40", "result=pixel(red)+pixel(blue)*0.5",
                               "result=pixel(grey)*1.01"};
    std::vector<TRGBChefInputPlane> planes(3);
    for (int i = 0; i < 3; ++i) {
        planes[size_t(i)].View = sources[size_t(i)].get();
        characteristics[i].BitsPerPixel = sources[size_t(i)]->GetSourceImage()->GetBitsPerPixel();
        settings.m_recipe.Planes[size_t(i)].Formula.SetText(formulas[i]);
        settings.m_recipe.Planes[size_t(i)].Formula.SetImageCharacteristics(&characteristics[i]);
    }
    CTiledImage product(folder);
    // The processor's run alone (the product image is made before it), its
    // wall and process CPU seconds.
    double lastWall = 0, lastCpu = 0, lastCreate = 0, lastLongest = 0;
    auto run = [&](int workers) {
        const auto c0 = std::chrono::steady_clock::now();
        product.Create(side, side, 32);
        lastCreate = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
        CRGBChefProcessor processor;
        processor.SetInputPlanes(&planes);
        processor.SetProcessorCount(workers);
        g_workerClocks.Reset();
        const double cpu0 = benchref::ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        // A failed run's time says nothing: the benchmark stops.
        if (!processor.Run(nullptr, &product, &settings, nullptr, workers)) {
            std::fprintf(stderr, "The run failed: %s\n", processor.GetErrorText().c_str());
            std::exit(1);
        }
        lastWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        lastCpu = benchref::ProcessCpuSeconds() - cpu0;
        lastLongest = g_workerClocks.Largest();
    };

    auto scaling = [&] {
        // 1 and 4 workers in turn. On a loaded machine the wall times say little:
        // the CPU times show whether the 4 workers do more work than one
        // (contention, shared memory traffic), and wall times the load's share.
        std::vector<double> wall1, wall4, cpu1, cpu4, load, create, longest1, longest4;
        for (int i = 0; i < 5; ++i) {
            load.push_back(LoadAverage());
            run(1);
            wall1.push_back(lastWall), cpu1.push_back(lastCpu), longest1.push_back(lastLongest);
            run(4);
            wall4.push_back(lastWall), cpu4.push_back(lastCpu), create.push_back(lastCreate);
            longest4.push_back(lastLongest);
        }
        load.push_back(LoadAverage());
        const double w1 = Median(wall1), w4 = Median(wall4), c1 = Median(cpu1), c4 = Median(cpu4);
        std::printf(
            "  1 worker %.1f ms (CPU %.1f ms), 4 workers %.1f ms (CPU %.1f ms), load %.1f on %u cores\n",
            w1 * 1e3, c1 * 1e3, w4 * 1e3, c4 * 1e3, Median(load), std::thread::hardware_concurrency());
        std::printf("  (making the empty product image before each run: %.1f ms)\n", Median(create) * 1e3);
        std::printf("  4 workers %.2f times as fast as one (goal: at least 3); they take %.2f times the CPU "
                    "time of one\n",
                    w1 / w4, c4 / c1);
        // A worker's CPU time is what it would take on a core of its own.
        const double l1 = Median(longest1), l4 = Median(longest4);
        std::printf(
            "  busiest worker's CPU time: 1 worker %.1f ms, 4 workers %.1f ms: on cores of their own 4 "
            "workers would be %.2f times as fast as one\n",
            l1 * 1e3, l4 * 1e3, l4 > 0 ? l1 / l4 : 0.0);
    };

    // ZELK_RGB_BENCH_SCALING_ONLY: the 1 against 4 workers part alone, for profiling.
    if (std::getenv("ZELK_RGB_BENCH_SCALING_ONLY")) {
        scaling();
        return 0;
    }

    // The numpy side's inputs: the sources as blue, green, red bytes and, per
    // plane, the source pixel under each product pixel (-1 off the source).
    run(4);
    {
        std::vector<uint8_t> ours(size_t(side) * side * 4);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const uint32_t v = product.GetPixelRGB(x, y);
                for (int k = 0; k < 4; ++k)
                    ours[(size_t(y) * side + x) * 4 + k] = uint8_t(v >> (8 * k));
            }
        std::ofstream(folder + "/ours.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(ours.data()), ours.size());
        CCartographicNavigation map = settings.m_mapOption.Navigation;
        for (int i = 0; i < 3; ++i) {
            Source& s = *sources[size_t(i)];
            CTiledImage& image = *s.GetSourceImage();
            std::vector<uint8_t> bytes(size_t(image.GetWidth()) * image.GetHeight() * 3);
            for (int y = 0; y < image.GetHeight(); ++y)
                for (int x = 0; x < image.GetWidth(); ++x) {
                    const uint32_t v =
                        image.GetBitsPerPixel() == 8 ? Value8(x, y) * 0x010101u : Value32(x, y);
                    for (int k = 0; k < 3; ++k)
                        bytes[(size_t(y) * image.GetWidth() + x) * 3 + k] = uint8_t(v >> (8 * k));
                }
            std::ofstream(folder + plat::Format("/src%d.raw", i), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            std::vector<int64_t> index(size_t(side) * side, -1);
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    double lat = 0, lon = 0;
                    int sx = 0, sy = 0;
                    if (map.ImageToLatLon(x, y, &lat, &lon) &&
                        s.LatLonToPixel(double(float(lat)), double(float(lon)), &sx, &sy))
                        index[size_t(y) * side + x] = int64_t(sy) * image.GetWidth() + sx;
                }
            std::ofstream(folder + plat::Format("/idx%d.raw", i), std::ios::binary)
                .write(reinterpret_cast<const char*>(index.data()), index.size() * sizeof(int64_t));
        }
    }
    benchref::PythonSession numpy(kNumpyScript, {folder, std::to_string(side)});
    const auto checked = numpy.Ask("check");
    if (!checked) {
        std::fprintf(stderr, "Python with numpy could not be run\n");
        return 1;
    }
    const long differ = std::atol(checked->c_str());
    std::printf("RGB product %d x %d from three 2048-wide images: %ld components differ from numpy's\n", side,
                side, differ);
    if (differ != 0)
        return 1;
    // The positions looked up pixel by pixel against the interpolated ones, in turn.
    double exactSeconds = 0, t1 = 0;
    benchref::AlternatedMedians(
        3,
        [&] {
            for (auto& s : sources)
                s->SetSmooth(true);
            run(1);
        },
        [&] {
            for (auto& s : sources)
                s->SetSmooth(false);
            return benchref::MedianSeconds(1, [&] { run(1); });
        },
        &t1, &exactSeconds);
    for (auto& s : sources)
        s->SetSmooth(true);
    benchref::PrintRatio("  1 worker, interpolated positions against exact look-ups", t1, "exact",
                         exactSeconds);
    double numpySeconds = 0;
    // The CPU times too: on a shared machine the wall times take in whatever
    // else runs, and the CPU times show the work itself.
    std::vector<double> oursCpu, numpyCpu;
    // Seven turns each: on a shared machine three medians move with the load.
    benchref::AlternatedMedians(
        7,
        [&] {
            run(1);
            oursCpu.push_back(lastCpu);
        },
        [&] {
            const auto answer = numpy.Ask("time");
            if (!answer)
                return -1.0;
            char* end = nullptr;
            const double wall = std::strtod(answer->c_str(), &end);
            numpyCpu.push_back(std::strtod(end, nullptr));
            return wall;
        },
        &t1, &numpySeconds);
    benchref::PrintRatio("  1 worker against numpy (goal: at least as fast)", t1, "numpy", numpySeconds);
    benchref::PrintRatio("  the same in CPU time", Median(oursCpu), "numpy", Median(numpyCpu));
    std::printf("  load %s\n", benchref::LoadAverages().c_str());
    scaling();
    return 0;
}
