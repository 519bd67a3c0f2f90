// Saving and reopening the document of a 6000 x 2048 pass (a 32-bit view
// image of three planes and a 32-bit data image, the HRPT ancillary blocks,
// the navigation grid and the enhancement), side by side with copying the
// same bytes with one cp, without and with handing the copies to the disk
// (the save syncs every file it writes); the ratios are printed at the end.
// Before timing, the saved document is reopened and compared block by block
// and tile by tile with what was saved.
#include "documents/ImageDoc.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class BenchView : public plat::View, public IImageDocumentView {
public:
    BenchView()
    {
        view.Create(6000, 2048, 32);
        data.Create(6000, 2048, 32);
        for (int y = 0; y < 2048; y += 3)
            for (int x = 0; x < 6000; x += 3) {
                view.SetPixelRGB(x, y, uint32_t(x * 7 + y));
                data.SetPixelRGB(x, y, uint32_t(x + y * 13));
            }
    }
    bool SaveDataImage(const std::string& path, std::string*, plat::IProgressNotification*) override
    {
        return data.SaveTo(path);
    }
    bool SaveViewImage(const std::string& path, std::string*, plat::IProgressNotification*) override
    {
        return view.SaveTo(path);
    }
    CTiledImage view, data;
};

struct Fixture {
    std::string dir = (fs::temp_directory_path() / ("docbench-" + std::to_string(::getpid()))).string();
    BenchView view;
    CImageDoc doc;
    Fixture()
    {
        fs::create_directories(dir + "/copy");
        CImageDefinition& d = doc.Definition;
        d.DataFormat = 5;
        d.ImageType = 5;
        d.ViewImageFile = "p.iti";
        d.DataImageFile = "p.itd";
        d.AncillaryFile = "p.anc";
        d.NavigationFile = "p.nav";
        doc.PassHeader.assign(CImageDoc::kPassHeaderSize, 1);
        doc.HRPTHeader.assign(CImageDoc::kHRPTHeaderSize, 2);
        doc.HRPTCalibration.assign(CImageDoc::kHRPTCalibrationSize, 3);
        doc.NavigationGrid.assign(CImageDoc::kNavigationGridSize, 4);
        doc.AddView(&view);
    }
    ~Fixture()
    {
        doc.RemoveView(&view);
        fs::remove_all(dir);
    }
};

Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

double g_saveOpen = 0, g_copy = 0, g_copySynced = 0; // mean seconds per run

void SaveAndReopen(benchmark::State& state)
{
    Fixture& f = TheFixture();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!f.doc.OnSaveDocument(f.dir + "/p.qim"))
            state.SkipWithError("save failed");
        CImageDoc reopened;
        if (!reopened.OnOpenDocument(f.dir + "/p.qim"))
            state.SkipWithError("open failed");
        reopened.DocumentPath.clear();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    g_saveOpen = total / double(state.iterations());
}

// The same bytes copied with one cp; with synced set, the copies are then
// handed to the disk as the document save does with its files.
void Copy(benchmark::State& state, bool synced, double& mean)
{
    Fixture& f = TheFixture();
    std::string files, copies;
    for (const char* name : {"p.qim", "p.iti", "p.itd", "p.anc", "p.nav", "p.enh"}) {
        files += " " + f.dir + "/" + name;
        copies += " " + f.dir + "/copy/" + name;
    }
    std::string command = "cp" + files + " " + f.dir + "/copy/";
    if (synced)
        command += " && sync" + copies;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    mean = total / double(state.iterations());
}

void CopyWithCp(benchmark::State& state)
{
    Copy(state, false, g_copy);
}

void CopyWithCpAndSync(benchmark::State& state)
{
    Copy(state, true, g_copySynced);
}

BENCHMARK(SaveAndReopen)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(CopyWithCpAndSync)->Unit(benchmark::kMillisecond)->Iterations(8);

// Every tile of the image saved at path holds the bits of the same tile of
// the image in memory.
bool SameImage(CTiledImage& original, const std::string& path)
{
    CTiledImage saved;
    if (!saved.LoadFromFile(path) || saved.GetWidth() != original.GetWidth() ||
        saved.GetHeight() != original.GetHeight() || saved.GetBitsPerPixel() != original.GetBitsPerPixel() ||
        saved.GetTileCount() != original.GetTileCount()) {
        std::fprintf(stderr, "%s does not open as the saved image\n", path.c_str());
        return false;
    }
    for (int i = 0; i < saved.GetTileCount(); ++i) {
        const CImageTile* a = original.GetTile(i);
        const plat::Dib* bitsA = a ? a->GetBitmap() : nullptr;
        const size_t size = bitsA ? bitsA->GetBitsSize() : 0;
        std::vector<uint8_t> copy(bitsA ? bitsA->GetBits() : nullptr, bitsA ? bitsA->GetBits() + size : nullptr);
        const CImageTile* b = saved.GetTile(i);
        const plat::Dib* bitsB = b ? b->GetBitmap() : nullptr;
        if (!bitsA || !bitsB || bitsB->GetBitsSize() != size || std::memcmp(copy.data(), bitsB->GetBits(), size) != 0) {
            std::fprintf(stderr, "tile %d of %s differs from the image saved\n", i, path.c_str());
            return false;
        }
    }
    return true;
}

// Before any timing: a save and reopen gives back every block and every
// pixel of both images, and the cp reference copies the same files.
bool SavedDocumentAgrees()
{
    Fixture& f = TheFixture();
    const std::string path = f.dir + "/p.qim";
    CImageDoc reopened;
    if (!f.doc.OnSaveDocument(path) || !reopened.OnOpenDocument(path)) {
        std::fprintf(stderr, "the document does not save and reopen\n");
        return false;
    }
    reopened.DocumentPath.clear();
    const struct {
        const char* name;
        const TBlock& saved;
        const TBlock& read;
    } blocks[] = {{"pass header", f.doc.PassHeader, reopened.PassHeader},
                  {"HRPT header", f.doc.HRPTHeader, reopened.HRPTHeader},
                  {"HRPT calibration", f.doc.HRPTCalibration, reopened.HRPTCalibration},
                  {"navigation grid", f.doc.NavigationGrid, reopened.NavigationGrid}};
    for (const auto& block : blocks)
        if (block.saved.empty() || block.saved != block.read) {
            std::fprintf(stderr, "the %s reads back different\n", block.name);
            return false;
        }
    if (reopened.Definition.ViewImageFile != "p.iti" || reopened.Definition.DataImageFile != "p.itd" ||
        !SameImage(f.view.view, f.dir + "/p.iti") || !SameImage(f.view.data, f.dir + "/p.itd"))
        return false;
    const std::string copy = "cp " + f.dir + "/p.iti " + f.dir + "/p.itd " + f.dir + "/copy/ && cmp -s " + f.dir +
                             "/p.iti " + f.dir + "/copy/p.iti && cmp -s " + f.dir + "/p.itd " + f.dir + "/copy/p.itd";
    if (std::system(copy.c_str()) != 0) {
        std::fprintf(stderr, "cp does not copy the images\n");
        return false;
    }
    std::printf("The saved document reopens with every block and every tile of both images as they were.\n");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int qargc = 1;
    QApplication app(qargc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SavedDocumentAgrees())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("save and reopen / cp of the same bytes: %.2f (mean %.0f ms / %.0f ms)\n",
                g_copy > 0 ? g_saveOpen / g_copy : 0.0, g_saveOpen * 1000, g_copy * 1000);
    std::printf("save and reopen / cp and sync of the same bytes: %.2f (mean %.0f ms / %.0f ms)\n",
                g_copySynced > 0 ? g_saveOpen / g_copySynced : 0.0, g_saveOpen * 1000, g_copySynced * 1000);
    benchmark::Shutdown();
    return 0;
}
