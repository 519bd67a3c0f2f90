// Importing a 10 000 x 10 000 RGB GeoTIFF made by GDAL (pixels into a tiled
// image, navigation from its keys, the grid overlay, the document described)
// against gdal_translate of the same file to a tiled GeoTIFF. The goal: within
// 2 times gdal_translate. The imported pixels are checked first.
#include "NumpyReference.h"
#include "documents/TiledImage.h"
#include "export/GeoTIFFImporter.h"
#include "export/ImportFileTypes.h"
#include "navigation/Navigation.h"
#include "overlays/Overlays.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds one scratch picture, imports it, and compares both the result and the time taken with
// gdal_translate. A Rig holds the picture's paths and the importer with its settings; the
// benchmark and the comparison each build their own. The comparison imports once and checks sample
// pixels and one navigated point against the formulas of the Python writer, and only then times
// five alternating runs of each side. Wrong pixels, wrong navigation or a failed first run makes
// it return false, while a slow import only changes the printed verdict.
constexpr int kSize = 10000;

// Band b of pixel (x, y) holds (x + 2y + 60b) mod 256; written a strip of rows at a time.
const char* kWriter = R"PY(
import sys
import numpy as np
from osgeo import gdal
gdal.UseExceptions()
path, n = sys.argv[1], int(sys.argv[2])
ds = gdal.GetDriverByName('GTiff').Create(path, n, n, 3, gdal.GDT_Byte)
ds.SetGeoTransform((-30.0, 60.0 / n, 0, 70.0, 0, -60.0 / n))
ds.SetProjection('GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4326"]]')
x = np.arange(n, dtype=np.int64)
for y0 in range(0, n, 500):
    y = np.arange(y0, min(n, y0 + 500), dtype=np.int64)[:, None]
    for b in range(3):
        ds.GetRasterBand(b + 1).WriteArray(((x[None, :] + 2 * y + 60 * b) & 255).astype(np.uint8), 0, y0)
ds = None
print('ok')
)PY";

// The importer is declared last and so destroyed first, which keeps types and overlays alive for
// as long as it could use the pointers it is handed.
struct Rig {
    std::string folder, picture, translated;
    CImportFileTypeParametersArray types;
    COverlays overlays;
    CGeoTIFFImporter importer;

    Rig()
    {
        folder = benchref::ScratchFolder("geotiff-import");
        picture = folder + "/picture.tif";
        translated = folder + "/tiled.tif";
        // Three bytes for each pixel come to 300,000,000, so a smaller file cannot hold the whole
        // picture and is made again. A file that is large enough is kept whatever it contains, so
        // after a change to the pattern in kWriter the old picture must be deleted by hand.
        if (!fs::exists(picture) || fs::file_size(picture) < uint64_t(kSize) * kSize * 3) {
            fs::remove(picture);
            if (!benchref::RunPython(kWriter, {picture, std::to_string(kSize)}))
                std::fprintf(stderr,
                             "the GeoTIFF could not be made (GDAL's Python bindings and numpy are needed)\n");
        }
        CImportFileTypeParameters& type = types.m_types[1];
        type.m_id = 1;
        type.m_name = "RGB";
        type.m_imageBand = 5;
        overlays.SetDefaults();
        overlays.RemoveAllOverlays();
        importer.SetTemporaryFolder(folder);
        importer.SetFileTypes(&types);
    }

    bool Import()
    {
        const TImportFileDetails details{picture, 0, 0, "", 1};
        return importer.Import(&details, &overlays, nullptr, false, nullptr);
    }

    bool Translate() const
    {
        // Removing the last result makes each run create its file anew. The comparison times this
        // whole method, so the removal counts towards gdal_translate's time.
        fs::remove(translated);
        const std::string command = "gdal_translate -q -co TILED=YES '" + picture + "' '" + translated + "'";
        return std::system(command.c_str()) == 0;
    }
};

void BM_ImportGeoTIFF(benchmark::State& state)
{
    // Built outside the loop, so that writing the picture and setting up the importer are not
    // timed.
    Rig rig;
    for (auto _ : state)
        if (!rig.Import())
            state.SkipWithError("the import failed");
}
BENCHMARK(BM_ImportGeoTIFF)->Unit(benchmark::kMillisecond)->Iterations(3);

bool CompareWithGdalTranslate()
{
    Rig rig;
    if (!rig.Import()) {
        std::fprintf(stderr, "the GeoTIFF does not import: %s\n", rig.importer.GetErrorText().c_str());
        return false;
    }
    CTiledImage* image = rig.importer.GetTiledImage();
    if (image->GetWidth() != kSize || image->GetHeight() != kSize || image->GetBitsPerPixel() != 32) {
        std::fprintf(stderr, "the imported image is %d x %d x %d\n", image->GetWidth(), image->GetHeight(),
                     image->GetBitsPerPixel());
        return false;
    }
    // Every pixel of a lattice that meets every tile, and the corners.
    int wrong = 0, checked = 0;
    // The steps give 104 rows of 113 points. Each point is checked together with its mirror image
    // through the centre, which makes 23504 checks; (0, 0) brings in (9999, 9999), which the steps
    // alone would miss.
    for (int y = 0; y < kSize; y += 97)
        for (int x = 0; x < kSize; x += 89) {
            for (auto [px, py] : {std::pair{x, y}, std::pair{kSize - 1 - x, kSize - 1 - y}}) {
                const uint32_t v = uint32_t(px + 2 * py);
                // The writer's three bands land in red, green and blue below an opaque alpha byte.
                // For pixel (200, 50), v is 300, so the bands are 44, 104 and 164 and the expected
                // value is 0xFF2C68A4.
                const uint32_t expected =
                    0xFF000000u | (v & 255) << 16 | ((v + 60) & 255) << 8 | ((v + 120) & 255);
                wrong += image->GetPixelRGB(px, py) != expected;
                ++checked;
            }
        }
    double lat = 0, lon = 0;
    CImageDefinition* d = rig.importer.GetImageDefinition();
    // A pixel spans 60 / 10000 = 0.006 degrees, so column 5000 lies at -30 + 30 = 0 E and row 2500
    // at 70 - 15 = 55 N. The tolerance of 1e-6 is far below half a pixel (0.003), so a mix-up of
    // pixel corner and pixel centre fails too.
    const bool navigated = d && d->Navigation && d->Navigation->RawToLatLon(kSize / 2, kSize / 4, &lat, &lon);
    if (wrong || !navigated || std::abs(lat - 55.0) > 1e-6 || std::abs(lon - 0.0) > 1e-6) {
        std::fprintf(stderr, "%d of %d pixels differ; navigation %s (%.6f, %.6f)\n", wrong, checked,
                     navigated ? "answers" : "fails", lat, lon);
        return false;
    }
    // This untimed run shows that gdal_translate works at all; the timed runs below ignore the
    // results of both calls.
    if (!rig.Translate()) {
        std::fprintf(stderr, "gdal_translate failed\n");
        return false;
    }
    std::printf("%d pixels checked against the picture; the centre of the upper half at %.4f N %.4f E\n",
                checked, lat, lon);
    // Turn about, so that both meet the same page cache and write-back.
    std::vector<double> ours, gdal;
    for (int run = 0; run < 5; ++run) {
        ours.push_back(benchref::MedianSeconds(1, [&] { rig.Import(); }));
        gdal.push_back(benchref::MedianSeconds(1, [&] { rig.Translate(); }));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(gdal.begin(), gdal.end());
    // Both lists are sorted, so index 2 of the five is the median and one slow run does not shift
    // the ratio.
    const double o = ours[ours.size() / 2], g = gdal[gdal.size() / 2];
    std::printf(
        "importing a %d x %d RGB GeoTIFF: %.0f ms, gdal_translate to a tiled GeoTIFF: %.0f ms; %s: %.2f "
        "times gdal_translate (the goal is at most 2)\n",
        kSize, kSize, o * 1e3, g * 1e3, o <= 2 * g ? "within" : "beyond", o / g);
    fs::remove(rig.translated);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CompareWithGdalTranslate);
}
