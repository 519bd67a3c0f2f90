// Encoding and decoding a 4000 x 4000 RGB picture as PNG (level 3), JPEG
// (quality 75, optimised Huffman tables) and TIFF (LZW), all at 72 dpi,
// to and from files, side by side with Pillow on the same picture and the
// same settings. Before any timing the outputs are compared: both decoders
// give the same pixels from the same file, and the files each side wrote
// decode to the same pixels; when they differ nothing is timed and the
// program fails. The ratio printed is Pillow's time over ours (1 or more: at
// least as fast as Pillow), medians of several runs on each side, the runs
// of the two sides taken in turn.
#include "NumpyReference.h"
#include "platform/base/Picture.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 4000;
// Medians of several runs on each side: the machine may be busy with other work.
constexpr int kRuns = 7;

struct Folder {
    std::string path;
    Folder()
    {
        path = (fs::temp_directory_path() / ("picture-bench-" + std::to_string(::getpid()))).string();
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
} g_folder;

std::string In(const std::string& name)
{
    return g_folder.path + "/" + name;
}

// Smooth fields like a scene of clouds, land and sea, with a little sensor
// noise: neither a flat picture that compresses to nothing nor pure noise.
const plat::Dib& Scene()
{
    static const plat::Dib dib = [] {
        plat::Dib d(kSize, kSize, 32);
        uint32_t seed = 12345;
        for (int y = 0; y < kSize; ++y) {
            uint8_t* row = d.GetLine(y);
            for (int x = 0; x < kSize; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 30) - 2;
                const double u = x / 97.0, v = y / 131.0;
                const double cloud =
                    0.5 + 0.25 * std::sin(u + 0.7 * std::sin(v * 1.3)) + 0.25 * std::cos(v - u * 0.4);
                const int base = int(255 * cloud);
                row[4 * x + 0] = uint8_t(std::clamp(base + noise + (x > y ? 30 : 0), 0, 255));
                row[4 * x + 1] = uint8_t(std::clamp(base + noise - 10, 0, 255));
                row[4 * x + 2] = uint8_t(std::clamp(int(base * 0.8) + noise, 0, 255));
                row[4 * x + 3] = 0;
            }
        }
        return d;
    }();
    return dib;
}

// Red, green, blue rows top down: what Pillow reads as an "RGB" picture.
std::string RgbBytes(const plat::Dib& d)
{
    std::string out;
    out.reserve(size_t(d.GetWidth()) * d.GetHeight() * 3);
    for (int y = 0; y < d.GetHeight(); ++y) {
        const uint8_t* row = d.GetLine(y);
        for (int x = 0; x < d.GetWidth(); ++x) {
            out.push_back(char(row[4 * x + 2]));
            out.push_back(char(row[4 * x + 1]));
            out.push_back(char(row[4 * x + 0]));
        }
    }
    return out;
}

plat::PictureEncodeOptions Settings()
{
    plat::PictureEncodeOptions o;
    o.pngCompressionLevel = 3;
    o.jpegQuality = 75;
    o.jpegOptimizeHuffman = true;
    o.dotsPerInch = 72;
    return o;
}

struct Codec {
    const char* name;
    plat::PictureFormat format;
    const char* extension;
    const char* pillowSave; // arguments of Image.save
};

const Codec kCodecs[] = {
    {"PNG", plat::PictureFormat::png, "png", "format='PNG', compress_level=3, dpi=(72, 72)"},
    {"JPEG", plat::PictureFormat::jpeg, "jpg", "format='JPEG', quality=75, optimize=True, dpi=(72, 72)"},
    {"TIFF", plat::PictureFormat::tiff, "tif", "format='TIFF', compression='tiff_lzw', dpi=(72, 72)"},
};

// Pillow's side, a session: "check" writes Pillow's files and both sides'
// pixels as Pillow reads them; "<name> encode" and "<name> decode" answer
// the seconds of one run.
const char* kPillowScript = R"(
import sys, time
from PIL import Image
folder, size = sys.argv[1], int(sys.argv[2])
codecs = {'PNG': ('png', dict(format='PNG', compress_level=3, dpi=(72, 72))),
          'JPEG': ('jpg', dict(format='JPEG', quality=75, optimize=True, dpi=(72, 72))),
          'TIFF': ('tif', dict(format='TIFF', compression='tiff_lzw', dpi=(72, 72)))}
raw = open(folder + '/scene.rgb', 'rb').read()
scene = Image.frombytes('RGB', (size, size), raw)
def decode(path):
    im = Image.open(path)
    im.load()
    return im
for line in sys.stdin:
    words = line.split()
    if words == ['check']:
        for name, (ext, options) in codecs.items():
            ours = folder + '/ours.' + ext
            theirs = folder + '/pillow.' + ext
            scene.save(theirs, **options)
            # Pixels of our file as Pillow reads it, and of Pillow's file.
            open(folder + '/ours-by-pillow.' + ext + '.rgb', 'wb').write(decode(ours).convert('RGB').tobytes())
            open(folder + '/pillow-by-pillow.' + ext + '.rgb', 'wb').write(decode(theirs).convert('RGB').tobytes())
        print('ok')
        continue
    ext, options = codecs[words[0]]
    start = time.perf_counter()
    if words[1] == 'encode':
        scene.save(folder + '/pillow.' + ext, **options)
    else:
        decode(folder + '/ours.' + ext)
    print(time.perf_counter() - start)
)";

bool SameBytes(const std::string& a, const std::string& b, const char* what)
{
    if (a == b)
        return true;
    size_t at = 0;
    while (at < std::min(a.size(), b.size()) && a[at] == b[at])
        ++at;
    std::fprintf(stderr, "  %s differ (sizes %zu and %zu, first difference at byte %zu)\n", what, a.size(),
                 b.size(), at);
    return false;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool CompareWithPillow()
{
    const plat::Dib& scene = Scene();
    const std::string sceneRgb = RgbBytes(scene);
    std::ofstream(In("scene.rgb"), std::ios::binary).write(sceneRgb.data(), std::streamsize(sceneRgb.size()));
    for (const Codec& c : kCodecs)
        plat::PictureEncoder::EncodeFile(scene, c.format, In(std::string("ours.") + c.extension), Settings());

    benchref::PythonSession pillow(kPillowScript, {g_folder.path, std::to_string(kSize)});
    if (pillow.Ask("check") != std::optional<std::string>("ok")) {
        std::fprintf(stderr, "Pillow could not be run: nothing to compare with.\n");
        return false;
    }

    // Every output is checked before anything is timed.
    bool allSame = true;
    for (const Codec& codec : kCodecs) {
        const std::string ext = codec.extension;
        // Lossless files hold the scene; JPEG files of the same settings
        // hold the same pixels whoever wrote them.
        const std::string oursByPillow = ReadFile(In("ours-by-pillow." + ext + ".rgb"));
        const std::string reference = codec.format == plat::PictureFormat::jpeg
                                          ? ReadFile(In("pillow-by-pillow." + ext + ".rgb"))
                                          : sceneRgb;
        const bool encoded = SameBytes(oursByPillow, reference, "pixels of the files written");
        const bool decoded = SameBytes(RgbBytes(plat::PictureDecoder::DecodeFile(In("ours." + ext))),
                                       oursByPillow, "decoded pixels");
        if (!encoded || !decoded)
            std::fprintf(stderr, "%s: the outputs differ\n", codec.name);
        allSame = allSame && encoded && decoded;
    }
    if (!allSame) {
        std::fprintf(stderr, "The outputs differ: no timing.\n");
        return false;
    }

    std::printf("%-6s %-7s %10s %10s %8s\n", "format", "", "ours ms", "Pillow ms", "ratio");
    for (const Codec& codec : kCodecs) {
        const std::string ours = In(std::string("ours.") + codec.extension);
        for (const std::string what : {"encode", "decode"}) {
            auto run = [&] {
                if (what == "encode")
                    plat::PictureEncoder::EncodeFile(Scene(), codec.format, ours, Settings());
                else
                    benchmark::DoNotOptimize(plat::PictureDecoder::DecodeFile(ours));
            };
            auto theirs = [&] {
                const auto answer = pillow.Ask(std::string(codec.name) + " " + what);
                return answer ? std::atof(answer->c_str()) : -1.0;
            };
            double seconds = 0, pillowSeconds = 0;
            if (!benchref::AlternatedMedians(kRuns, run, theirs, &seconds, &pillowSeconds)) {
                std::fprintf(stderr, "Pillow stopped answering\n");
                return false;
            }
            std::printf("%-6s %-7s %10.1f %10.1f %8.2f\n", codec.name, what.c_str(), seconds * 1e3,
                        pillowSeconds * 1e3, pillowSeconds / seconds);
        }
    }
    std::fflush(stdout);
    return true;
}

void BM_Encode(benchmark::State& state, const Codec& codec)
{
    const std::string path = In(std::string("bm.") + codec.extension);
    for (auto _ : state)
        plat::PictureEncoder::EncodeFile(Scene(), codec.format, path, Settings());
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_Decode(benchmark::State& state, const Codec& codec)
{
    const std::string path = In(std::string("bm.") + codec.extension);
    plat::PictureEncoder::EncodeFile(Scene(), codec.format, path, Settings());
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::PictureDecoder::DecodeFile(path));
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

BENCHMARK_CAPTURE(BM_Encode, png, kCodecs[0])->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, png, kCodecs[0])->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, jpeg, kCodecs[1])->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, jpeg, kCodecs[1])->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, tiff, kCodecs[2])->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, tiff, kCodecs[2])->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, &CompareWithPillow);
}
