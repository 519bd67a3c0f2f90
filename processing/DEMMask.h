#pragma once
// Land and sea painted from an elevation grid (GEODAS ".g98" layout): the
// grid file, the colours of heights, and the tiled processor that paints a
// navigated image from it.
#include "documents/TiledImageProcessor.h"
#include "platform/base/Dib.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The header fields the grid is read by; all values as stored.
struct TDEMHeader {
    int32_t TopLatitude = 0;     // whole degrees, north positive
    int32_t LatitudeSpacing = 0; // seconds of arc between rows
    int32_t Rows = 0;
    int32_t LeftLongitude = 0;    // whole degrees, east positive
    int32_t LongitudeSpacing = 0; // seconds of arc between columns
    int32_t Columns = 0;
    int32_t Divisor = 1;
    int32_t EmptyValue = 0;
    int32_t CellSize = 2; // 2 or 4 bytes

    static constexpr int kSize = 128;
    // False for anything but an elevation grid of this layout whose cells the
    // file can hold; fileSize < 0 skips the size check.
    bool Parse(const uint8_t* bytes, size_t size, int64_t fileSize);
};

// One open grid with its own handle, so each worker reads on its own.
class CDEMDataSet {
public:
    CDEMDataSet() = default;
    ~CDEMDataSet();
    CDEMDataSet(const CDEMDataSet&) = delete;
    CDEMDataSet& operator=(const CDEMDataSet&) = delete;

    // error: the message to show (names the path), empty on success.
    bool Open(const std::string& path, std::string* error);
    void Close();
    const TDEMHeader& Header() const { return m_header; }

    // The cell nearest to a position. 0: found (value in metres); 1: the
    // position lies outside the grid or the cell is empty; -1: read failure
    // (error set).
    int ValueAt(double latitude, double longitude, int32_t* value, std::string* error);
    // The byte offset of the cell nearest a position, -1 outside the grid.
    int64_t CellOffset(double latitude, double longitude) const;

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
    TDEMHeader m_header;
    double m_cellsPerDegreeLatitude = 0, m_cellsPerDegreeLongitude = 0;
    int64_t m_lastOffset = -1;
    int32_t m_lastValue = 0;
    bool m_lastFound = false;
    // Whole rows as read, so that a pass reads each row once rather than
    // each cell; all are dropped together once they would pass the bound.
    static constexpr size_t kRowCacheBytes = size_t(16) << 20;
    std::unordered_map<int64_t, std::vector<uint8_t>> m_rows;
    size_t m_rowBytes = 0;
    // The cells of a row, nullptr on a read failure (error set).
    const uint8_t* Row(int64_t row, std::string* error);
    bool ReadBytes(int64_t offset, uint8_t* to, size_t bytes, std::string* error);
};

// The gradient between two colours (0x00BBGGRR) at a value between low and
// high: from a at low to b at high when towardsB, else from b to a.
plat::COLORREF InterpolateColour(int value, plat::COLORREF a, plat::COLORREF b, bool towardsB, int low,
                                 int high);

// Blends a mask colour (components already weighted by the opacity) into a
// 32-bit pixel (blue, green, red, alpha) from base: 1 "Screen", else "Normal"
// with rest = 1 - opacity. The alpha byte becomes 255.
void BlendMaskPixel(uint8_t* pixel, const uint8_t* base, int red, int green, int blue, int blending,
                    double rest);
// The slice test of a data pixel (8-bit grey or 32-bit): false when the pixel
// is brighter than the slice (0..1). colour receives blue, green, red.
bool PassesSlice(const uint8_t* dataLine, int column, bool wide, double slice, uint8_t* colour);

// The apply pass both masks share: over a worker's tiles from firstTile, each
// pixel that passes the slice test asks maskColour for its colour (red, green,
// blue, weighted by the opacity): 1 paint, 0 leave, -1 failure (error set).
// onTile runs as each tile starts. False on failure.
// Both mask processors paint the view image's tiles where the image keeps
// them (the data image is only read, through a cache): a failed or cancelled
// run leaves what it painted, so their callers keep an undo copy of the view
// and bring it back (see ApplyMaskToView).
bool PaintMaskTiles(COstrelTiledImageProcessor* processor, int firstTile, double slice, bool replaceExisting,
                    int blending, double rest, const std::function<void()>& onTile,
                    const std::function<int(int x, int y, int* rgb)>& maskColour, std::string* error);

// What the processor reads of the dialog's choices.
struct TDEMMaskSettings {
    int ApplyToLand = 1;
    int LandFillType = 0; // 0 solid, 1 graduated by height, 2 atlas
    int LandHighestColour = 1;
    plat::COLORREF LandColour1 = 32768, LandColour2 = 65280;
    int ApplyToSea = 0;
    int SeaFillType = 0;
    int SeaDeepestColour = 1;
    plat::COLORREF SeaColour1 = 16744448, SeaColour2 = 8388608;
    int Slice = 100;   // percent
    int Opacity = 100; // percent
    int Blending = 1;  // 0 normal, 1 screen
    std::string DataSetPath;
};

// Where a pixel of the image lies; must be safe to call from several workers.
using PixelPositionSource = std::function<bool(int x, int y, double* latitude, double* longitude)>;

struct TDEMMaskRun {
    TDEMMaskSettings Settings;
    PixelPositionSource Positions;
};

class CDEMMaskProcessor : public COstrelTiledImageProcessor {
public:
    CDEMMaskProcessor();

    // Runs the mask over the view image (and the data image for the slice
    // test, when given); the processor's Run with this as context.
    static plat::COLORREF GetAtlasColour(int height);
    static bool NeedsAnalysis(const TDEMMaskSettings& s);
    static std::string DataSetPath(const std::string& overlaysFolder, const std::string& name);

    // After every run: the next one analyses the image afresh.
    void Reset() override;
    void ClearRunState();
    bool IsAnalysisComplete();
    // One worker's extremes; complete tells whether every worker has given its own.
    bool MergeExtremes(int lowestLand, int highestLand, int deepestSea, int shallowestSea, bool* complete);
    // A worker that cannot give its extremes frees the others from waiting.
    void AbandonAnalysis();
    // Waits until every worker has merged, the run is stopped or cancelled;
    // true when the analysis is complete.
    bool WaitForAnalysis();
    void GetExtremes(int* lowestLand, int* highestLand, int* deepestSea, int* shallowestSea);

private:
    static unsigned ThreadFunction(void* argument);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_merged = 0;
    bool m_abandoned = false;
    bool m_complete = false;
    int m_lowestLand = 32767, m_highestLand = 0, m_deepestSea = -1, m_shallowestSea = -32767;
};

// The titles of the ".g98" files of a folder, sorted without regard to case.
std::vector<std::string> ListGridFiles(const std::string& folder);
// The two-line summary of a grid header (128 bytes): size, corner and resolutions.
std::string DescribeGridHeader(const uint8_t* header);
// The summary of a grid file; false (empty text) when its header cannot be read.
bool DescribeGridFile(const std::string& path, std::string* text);
// The names of the ".g98" grids in the "DEM" folder under the overlays folder, sorted.
std::vector<std::string> ListDEMDataSets(const std::string& overlaysFolder);
// The folder the DEM data sets are read from.
std::string GetDEMDataSetFolder(const std::string& overlaysFolder);
// What a data set dialog says of where its list comes from: the folder, whether it is there,
// and, when the list is empty, what to put into it.
std::string DescribeDataSetFolder(const std::string& folder, bool listEmpty, const std::string& whatToPut);
// The one-line summary of a grid; false (empty text) when it cannot be read.
bool DescribeDEMDataSet(const std::string& overlaysFolder, const std::string& name, std::string* text);
