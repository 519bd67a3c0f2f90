// The convolution filters over a tiled 32-bit image next to scipy.ndimage.convolve
// over the same pixels in memory, and the DEM mask over a 6000 x 2048 pass with
// 4 workers next to a numpy nearest-cell look-up of the same positions. Both
// results are checked against the reference on the same input first; then the
// two sides run alternately (A B A B ...), the medians are compared.
// ZELK_BENCH_FILTER_SIZE sets the filter image's side (20000 by default).
#include "NumpyReference.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "processing/ConvolutionFilter.h"
#include "processing/DEMMask.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPassWidth = 2048, kPassLines = 6000;

uint32_t PatternPixel(int x, int y)
{
    return 0xFF000000u | ((uint32_t(x) * 2654435761u + uint32_t(y) * 40503u) & 0xFFFFFFu);
}

// The same pixels in numpy, then the filter per channel with a zero border,
// timed; prints the seconds, or writes the result when asked.
const char* kScipyFilter = R"PY(
import sys, time
import numpy as np
from scipy import ndimage
n, name, s, out = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
y, x = np.mgrid[0:n, 0:n].astype(np.uint64)
p = ((x * 2654435761 + y * 40503) & 0xFFFFFF).astype(np.uint32)
chans = [((p >> (8 * c)) & 255).astype(np.int32) for c in range(3)]
del x, y, p
if name == 'Blur':
    k = np.ones((3, 3), np.int32)
elif name == 'Sharpen':
    k = np.array([[-2, -3, -2], [-3, [50, 45, 40, 35, 30, 25, 24, 23, 22, 21][s - 1], -3], [-2, -3, -2]], np.int32)
elif name == 'Soften':
    k = np.array([[1, 2, 1], [2, [21, 18, 15, 12, 10, 8, 7, 6, 5, 4][s - 1], 2], [1, 2, 1]], np.int32)
else:
    k = -s * np.ones((3, 3), np.int32); k[1, 1] = 8 * s
total = int(k.sum())
t = time.perf_counter()
res = []
for ch in chans:
    v = ndimage.convolve(ch, k, mode='constant', cval=0)
    if total:
        v = np.sign(v) * (np.abs(v) // total)
    res.append(np.clip(v, 0, 255).astype(np.uint8))
elapsed = time.perf_counter() - t
if out != '-':
    img = np.stack(res + [np.full((n, n), 255, np.uint8)], -1)
    open(out, 'wb').write(img.tobytes())
print(elapsed)
)PY";

// The pass positions and the grid's nearest cells, timed; writes 1 land, 2
// sea, 0 none per pixel when asked.
const char* kNumpyLookUp = R"PY(
import sys, time
import numpy as np
grid, w, h, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
raw = open(grid, 'rb').read()
hd = np.frombuffer(raw[:128], '<i4')
top, lsp, rows, left, csp, cols, empty = hd[3], hd[6], hd[7], hd[8], hd[11], hd[12], hd[17]
cells = np.frombuffer(raw[128:], '<i2').reshape(rows, cols)
t = time.perf_counter()
y, x = np.mgrid[0:h, 0:w].astype(np.float64)
lat = 70.0 - y * 0.02 + x * 0.003
lon = -20.0 + x * 0.02 - y * 0.004
lon = np.where(lon < 0, lon + 360.0, lon) - left
lon = np.where(lon >= 360.0, lon - 360.0, lon)
fy = (top - lat) * (60.0 / (lsp / 60.0))
fx = lon * (60.0 / (csp / 60.0))
def nearest(v, n):
    i = np.floor(np.maximum(v, 0)).astype(np.int64)
    i = np.where((v - i >= 0.5) & (i + 1 < n), i + 1, i)
    return np.where((v > -0.5) & (v < n), i, -1)
r, c = nearest(fy, rows), nearest(fx, cols)
inside = (r >= 0) & (c >= 0)
v = cells[np.where(inside, r, 0), np.where(inside, c, 0)]
kind = np.where(~inside | (v == empty), 0, np.where(v >= 0, 1, 2)).astype(np.uint8)
elapsed = time.perf_counter() - t
if out != '-':
    open(out, 'wb').write(kind.tobytes())
print(elapsed)
)PY";

bool PassPosition(int x, int y, double* lat, double* lon)
{
    *lat = 70.0 - y * 0.02 + x * 0.003;
    *lon = -20.0 + x * 0.02 - y * 0.004;
    return true;
}

std::unique_ptr<CTiledImage> PatternImage(const std::string& folder, int w, int h)
{
    auto image = std::make_unique<CTiledImage>(folder);
    if (!image->Create(w, h, 32))
        return nullptr;
    for (int i = 0; i < image->GetTileCount(); ++i) {
        CImageTile* tile = image->GetTile(i);
        const plat::DibRect r = tile->GetRect();
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                tile->SetPixel32(x, y, PatternPixel(x, y));
        if (!image->WriteTile(*tile))
            return nullptr;
    }
    return image;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string WriteGrid(const std::string& folder)
{
    // 2-minute cells over 80N..30N, 40W..40E.
    const int rows = 1500, cols = 2400;
    std::vector<uint8_t> bytes(128 + size_t(rows) * cols * 2, 0);
    const auto put = [&](int offset, int32_t v) { std::memcpy(bytes.data() + offset, &v, 4); };
    for (auto [o, v] : std::initializer_list<std::pair<int, int32_t>>{{0, 1000000001},
                                                                      {4, 128},
                                                                      {8, 1},
                                                                      {12, 80},
                                                                      {24, 120},
                                                                      {28, rows},
                                                                      {32, -40},
                                                                      {44, 120},
                                                                      {48, cols},
                                                                      {60, -1},
                                                                      {64, 1},
                                                                      {68, -32768},
                                                                      {72, 2}})
        put(o, v);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int16_t v = int16_t((r * 7 + c * 13) % 600 - 300);
            std::memcpy(bytes.data() + 128 + (size_t(r) * cols + c) * 2, &v, 2);
        }
    const std::string path = folder + "/bench.g98";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return path;
}

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using benchref::Median;

bool RunDEM(CTiledImage& image, const std::string& grid, int workers)
{
    TDEMMaskRun run;
    run.Settings.DataSetPath = grid;
    run.Settings.ApplyToSea = 1;
    run.Settings.Blending = 0;
    run.Settings.LandColour1 = 0x0000FF00;
    run.Settings.SeaColour1 = 0x00FF0000;
    run.Positions = PassPosition;
    CDEMMaskProcessor processor;
    processor.SetProcessorCount(workers);
    return processor.Run(&image, nullptr, &run, nullptr, workers);
}

} // namespace

int main()
{
    const std::string folder = benchref::ScratchFolder("masks");
    const int size =
        std::getenv("ZELK_BENCH_FILTER_SIZE") ? std::atoi(std::getenv("ZELK_BENCH_FILTER_SIZE")) : 20000;
    const int runs = 3;

    // Agreement first, on a small image: every filter at strength 3.
    std::unique_ptr<CConvolutionFilter> filters[] = {
        std::make_unique<CBlurFilter>(), std::make_unique<CSharpenFilter>(),
        std::make_unique<CSoftenFilter>(), std::make_unique<CExtractEdgesFilter>()};
    for (auto& f : filters) {
        f->SetStrength(3);
        const int n = 700;
        auto image = PatternImage(folder, n, n);
        if (!image || !image->ApplyFilter(f.get())) {
            std::fprintf(stderr, "The %s filter could not be applied\n", f->GetName().c_str());
            return 1;
        }
        const std::string out = folder + "/scipy.raw";
        if (!benchref::RunPython(kScipyFilter, {std::to_string(n), f->GetName(), "3", out})) {
            std::fprintf(stderr, "scipy failed\n");
            return 1;
        }
        const std::vector<uint8_t> want = ReadBytes(out);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const uint32_t p = image->GetPixelRGB(x, y);
                const uint8_t* q = want.data() + (size_t(y) * n + x) * 4;
                if (uint8_t(p) != q[0] || uint8_t(p >> 8) != q[1] || uint8_t(p >> 16) != q[2]) {
                    std::fprintf(stderr, "%s differs from scipy at %d,%d\n", f->GetName().c_str(), x, y);
                    return 1;
                }
            }
    }
    const std::string grid = WriteGrid(folder);
    {
        auto image = PatternImage(folder, kPassWidth, kPassLines);
        const std::string out = folder + "/kind.raw";
        if (!image || !RunDEM(*image, grid, 4) ||
            !benchref::RunPython(kNumpyLookUp,
                                 {grid, std::to_string(kPassWidth), std::to_string(kPassLines), out})) {
            std::fprintf(stderr, "The DEM mask or its reference failed\n");
            return 1;
        }
        const std::vector<uint8_t> kind = ReadBytes(out);
        for (int y = 0; y < kPassLines; ++y)
            for (int x = 0; x < kPassWidth; ++x) {
                const uint32_t p = image->GetPixelRGB(x, y) & 0xFFFFFFu;
                const uint8_t k = kind[size_t(y) * kPassWidth + x];
                const uint32_t want = k == 1   ? 0x00FF00u
                                      : k == 2 ? 0x0000FFu
                                               : PatternPixel(x, y) & 0xFFFFFFu;
                if (p != want) {
                    std::fprintf(stderr, "The DEM mask differs from numpy at %d,%d\n", x, y);
                    return 1;
                }
            }
    }
    std::printf("Results agree with scipy and numpy.\n");

    for (auto& f : filters) {
        auto image = PatternImage(folder, size, size);
        std::vector<double> ours, theirs;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(Seconds([&] { image->ApplyFilter(f.get()); }));
            const auto t = benchref::RunPython(kScipyFilter, {std::to_string(size), f->GetName(), "3", "-"});
            theirs.push_back(t ? std::atof(t->c_str()) : 0.0);
        }
        benchref::PrintRatio(f->GetName() + " " + std::to_string(size) + " x " + std::to_string(size),
                             Median(ours), "scipy.ndimage.convolve", Median(theirs));
    }
    auto pass = PatternImage(folder, kPassWidth, kPassLines);
    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(Seconds([&] { RunDEM(*pass, grid, 4); }));
        const auto t = benchref::RunPython(
            kNumpyLookUp, {grid, std::to_string(kPassWidth), std::to_string(kPassLines), "-"});
        theirs.push_back(t ? std::atof(t->c_str()) : 0.0);
    }
    benchref::PrintRatio("DEM mask 6000 x 2048, 4 workers", Median(ours), "numpy nearest cell",
                         Median(theirs));
    std::filesystem::remove_all(folder);
    return 0;
}
