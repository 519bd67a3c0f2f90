/*
 * Paints land and sea over an image by looking up the height under a pixel in an elevation grid
 * file. A worker enters at ThreadFunction, and RunWorker opens a grid of its own and, for fills
 * graduated by height, first scans its tiles for the extreme heights. The workers meet there: they
 * merge their extremes under one mutex and wait for the rest, as the gradient spans the whole
 * image. PaintMaskTiles then walks the tiles and blends in the colours. The merged state has to be
 * cleared by Reset between runs. The functions at the end find and describe grid files.
 */
#include "processing/DEMMask.h"

#include "documents/ImageTile.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Little-endian on every host, and p needs no alignment because it is read byte by byte. The
// shifts are done unsigned, so a top byte of 128 or more does not overflow a signed int.
int32_t ReadInt32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

struct TAtlasEntry {
    int low, high;
    plat::COLORREF colour;
};

// Height bands in metres, inclusive at both ends. The ends reach the whole
// int range so that 32-bit cells beyond 16 bits still get the end colours.
// The bands from -5000 to -250 overlap at their ends, the first one holding a
// height wins: the spread of each band's gradient follows from these bounds.
const TAtlasEntry kAtlas[28] = {
    {INT_MIN, -10001, plat::RGB(0, 0, 0)},    {-10000, -9001, plat::RGB(0, 0, 128)},
    {-9000, -8001, plat::RGB(0, 0, 192)},     {-8000, -7001, plat::RGB(0, 0, 255)},
    {-7000, -6001, plat::RGB(32, 32, 255)},   {-6000, -5001, plat::RGB(64, 64, 255)},
    {-5000, -4000, plat::RGB(96, 96, 255)},   {-4001, -3000, plat::RGB(128, 128, 255)},
    {-3001, -2000, plat::RGB(160, 160, 255)}, {-2001, -1000, plat::RGB(192, 192, 255)},
    {-1001, -250, plat::RGB(224, 224, 255)},  {-249, -2, plat::RGB(240, 240, 255)},
    {-1, 50, plat::RGB(0, 128, 0)},           {51, 100, plat::RGB(0, 160, 0)},
    {101, 150, plat::RGB(32, 224, 32)},       {151, 200, plat::RGB(128, 255, 128)},
    {201, 250, plat::RGB(255, 224, 0)},       {251, 500, plat::RGB(255, 165, 0)},
    {501, 1000, plat::RGB(238, 154, 0)},      {1001, 1500, plat::RGB(205, 133, 0)},
    {1501, 2000, plat::RGB(139, 90, 0)},      {2001, 2500, plat::RGB(160, 92, 92)},
    {2501, 3000, plat::RGB(128, 64, 64)},     {3001, 3500, plat::RGB(160, 160, 64)},
    {3501, 4000, plat::RGB(176, 176, 64)},    {4001, 5000, plat::RGB(192, 192, 64)},
    {5001, 7000, plat::RGB(224, 224, 64)},    {7001, INT_MAX, plat::RGB(255, 255, 255)},
};

// k is 0 for red, 1 for green and 2 for blue, the reverse of the byte order in a 32-bit pixel.
int Component(plat::COLORREF c, int k)
{
    return int((c >> (8 * k)) & 0xFF);
}

} // namespace

// The fields are filled before their ranges are tested, so they may be used only after a true
// result.
bool TDEMHeader::Parse(const uint8_t* bytes, size_t size, int64_t fileSize)
{
    if (!bytes || size < size_t(kSize))
        return false;
    const auto at = [&](int offset) { return ReadInt32(bytes + offset); };
    if (at(0) != 1000000001 || at(4) != kSize || at(8) != 1 || at(60) >= 0)
        return false;
    TopLatitude = at(12);
    LatitudeSpacing = at(24);
    Rows = at(28);
    LeftLongitude = at(32);
    LongitudeSpacing = at(44);
    Columns = at(48);
    Divisor = at(64);
    EmptyValue = at(68);
    CellSize = at(72);
    // A divisor of 0 or spacings of 0 would divide by zero; a grid larger
    // than its file would read past the end.
    if ((CellSize != 2 && CellSize != 4) || Divisor == 0 || LatitudeSpacing <= 0 || LongitudeSpacing <= 0 ||
        Rows <= 0 || Columns <= 0)
        return false;
    // Dividing in steps gives the number of whole rows in the file without a product that could
    // overflow. With 10 columns of 2 bytes, a file of 228 bytes holds (228 - 128) / 2 / 10 = 5
    // rows, while 227 bytes give only 4. Extra bytes at the end are accepted.
    if (fileSize >= 0 && (fileSize - kSize) / CellSize / Columns < Rows)
        return false;
    return true;
}

CDEMDataSet::~CDEMDataSet()
{
    Close();
}

// May be called repeatedly. The remembered offset and the rows have to go with the file, since the
// same offset in the next grid would otherwise be answered with a height from this one.
void CDEMDataSet::Close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_lastOffset = -1;
    m_rows.clear();
    m_rowBytes = 0;
}

bool CDEMDataSet::Open(const std::string& path, std::string* error)
{
    Close();
    m_path = path;
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) {
        // Saved at once, because the formatting below may change errno.
        const int e = errno;
        *error = plat::Format("The data set \"%s\" could not be opened", path.c_str());
        if (e)
            *error += plat::Format(" - %s", std::strerror(e));
        return false;
    }
    uint8_t header[TDEMHeader::kSize];
    int64_t fileSize = -1;
    if (std::fseek(m_file, 0, SEEK_END) == 0)
        fileSize = std::ftell(m_file);
    std::rewind(m_file);
    const size_t got = std::fread(header, 1, sizeof header, m_file);
    // The size is tested here because Parse skips its own check for a negative one. A file shorter
    // than the header shows up as a small count in got, which Parse rejects.
    if (fileSize < 0 || !m_header.Parse(header, got, fileSize)) {
        Close();
        *error = plat::Format("The format of the data set \"%s\" is not supported", path.c_str());
        return false;
    }
    // Single precision first, as the cells of a grid are laid out by it.
    m_cellsPerDegreeLatitude = double(60.0f / (float(m_header.LatitudeSpacing) / 60.0f));
    // A spacing of 300 seconds is 5 minutes of arc, so a degree holds 60 / 5 = 12 cells.
    m_cellsPerDegreeLongitude = double(60.0f / (float(m_header.LongitudeSpacing) / 60.0f));
    error->clear();
    return true;
}

// Works on the header alone and reads nothing from the file, so callers can use the offset as a
// cheap identity of a cell before they ask for its value.
int64_t CDEMDataSet::CellOffset(double latitude, double longitude) const
{
    const TDEMHeader& h = m_header;
    // Converting a NaN or an infinity to an integer below would be undefined.
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return -1;
    // Longitudes are brought to 0..360 and then counted eastwards from the grid's left edge. With
    // a left edge of -180, a longitude of -170 becomes 190, then 370, and wraps to 10 degrees into
    // the grid.
    double lon = longitude < 0 ? longitude + 360.0 : longitude;
    lon -= h.LeftLongitude;
    if (lon >= 360.0)
        lon -= 360.0;
    const double y = (h.TopLatitude - latitude) * m_cellsPerDegreeLatitude;
    double x = lon * m_cellsPerDegreeLongitude;
    if (x > 360.0 * m_cellsPerDegreeLongitude)
        x = 0;
    // Nearest cell; a position more than half a cell off the grid has none.
    const auto nearest = [](double v, int32_t count) -> int64_t {
        // With 10 cells, -0.4 gives cell 0, 4.5 gives cell 5 and 9.7 stays at cell 9, as there is
        // no cell 10 to round up to; -0.5 and 10.0 give none. The first test is written negated so
        // that a NaN fails it too.
        if (!(v > -0.5) || v >= double(count))
            return -1;
        if (v < 0)
            return 0;
        int64_t i = int64_t(v);
        if (v - double(i) >= 0.5 && i + 1 < count)
            ++i;
        return i;
    };
    const int64_t row = nearest(y, h.Rows), column = nearest(x, h.Columns);
    if (row < 0 || column < 0)
        return -1;
    // Cells are stored row by row from the top latitude down. With 10 columns of 2 bytes, row 3
    // and column 4 give 128 + 34 * 2 = 196.
    return TDEMHeader::kSize + (row * h.Columns + column) * h.CellSize;
}

// The cache owns the returned cells: the pointer holds until a later call drops the rows or the
// file is closed. Adding other rows does not move them, since the map only moves its links and not
// the vectors' contents.
const uint8_t* CDEMDataSet::Row(int64_t row, std::string* error)
{
    if (const auto found = m_rows.find(row); found != m_rows.end())
        return found->second.data();
    // Parse has checked that the file holds every row whole.
    const size_t bytes = size_t(m_header.Columns) * size_t(m_header.CellSize);
    // The bound is 16777216 bytes. Rows of 8640 bytes fit 1941 times, and the next new one empties
    // the cache first. ValueAt does not ask for a row larger than the bound, so after emptying the
    // new row fits.
    if (m_rowBytes + bytes > kRowCacheBytes) {
        m_rows.clear();
        m_rowBytes = 0;
    }
    // Read into a local buffer first, so a failed read leaves no half-filled row in the cache and
    // the byte count unchanged.
    std::vector<uint8_t> cells(bytes);
    if (!ReadBytes(TDEMHeader::kSize + row * int64_t(bytes), cells.data(), bytes, error))
        return nullptr;
    m_rowBytes += bytes;
    return m_rows.emplace(row, std::move(cells)).first->second.data();
}

bool CDEMDataSet::ReadBytes(int64_t offset, uint8_t* to, size_t bytes, std::string* error)
{
    // A read that merely meets the end of the file need not set errno, so an old value would add
    // an unrelated reason to the message.
    errno = 0;
    if (!m_file || std::fseek(m_file, long(offset), SEEK_SET) != 0 || std::fread(to, 1, bytes, m_file) != bytes) {
        const int e = errno;
        *error = plat::Format("The data set \"%s\" could not be read", m_path.c_str());
        if (e)
            *error += plat::Format(" - %s", std::strerror(e));
        return false;
    }
    return true;
}

// Keeps the last cell's result, because neighbouring pixels often fall into the same cell. An
// empty cell is remembered as well, through m_lastFound, so it is not read again for the next
// pixel. The value is meaningful only when 0 is returned.
int CDEMDataSet::ValueAt(double latitude, double longitude, int32_t* value, std::string* error)
{
    const int64_t offset = CellOffset(latitude, longitude);
    if (offset < 0)
        return 1;
    if (offset != m_lastOffset) {
        // Undoes CellOffset: offset 196 with 2-byte cells gives index 34, which in a grid of 10
        // columns is row 3, column 4.
        const int64_t index = (offset - TDEMHeader::kSize) / m_header.CellSize;
        // A row wider than the row cache is not kept: its cells are read one by one.
        uint8_t single[4];
        // Still null after both branches when the read failed; error has then been set by
        // ReadBytes.
        const uint8_t* cell = nullptr;
        if (size_t(m_header.Columns) * size_t(m_header.CellSize) > kRowCacheBytes) {
            if (ReadBytes(offset, single, size_t(m_header.CellSize), error))
                cell = single;
        } else if (const uint8_t* row = Row(index / m_header.Columns, error)) {
            cell = row + (index % m_header.Columns) * m_header.CellSize;
        }
        if (!cell) {
            m_lastOffset = -1;
            return -1;
        }
        // The step through int16_t carries the sign over: the bytes 9C FF are 65436 unsigned, but
        // -100 as a height.
        const int32_t raw =
            m_header.CellSize == 2 ? int32_t(int16_t(uint16_t(cell[0] | cell[1] << 8))) : ReadInt32(cell);
        // INT_MIN / -1 overflows: such a cell is taken as it stands.
        const int32_t v = raw == INT_MIN && m_header.Divisor == -1 ? raw : raw / m_header.Divisor;
        // Set only once the cell has been read, so the three remembered fields always belong
        // together.
        m_lastOffset = offset;
        m_lastValue = v;
        m_lastFound = v != m_header.EmptyValue;
    }
    *value = m_lastValue;
    return m_lastFound ? 0 : 1;
}

// In screen mode rest is not used; the opacity acts only through the weighted colour, and a
// component of 0 leaves the base as it was. Base 100 with mask 50 gives 255 - 155 * 205 / 255 =
// 255 - 124 = 131. In normal mode, base 100 with rest 0.5 and mask 25 gives 50 + 25 = 75. The base
// may be the pixel itself.
void BlendMaskPixel(uint8_t* pixel, const uint8_t* base, int red, int green, int blue, int blending,
                    double rest)
{
    // Reordered to match the pixel's bytes, as the colour arrives red first.
    const int m[3] = {blue, green, red};
    uint8_t out[3];
    for (int k = 0; k < 3; ++k) {
        const int q = base[k];
        out[k] = uint8_t(std::clamp(blending == 1 ? 255 - ((255 - q) * (255 - m[k])) / 255
                                                  : int(std::trunc(q * rest)) + m[k],
                                    0, 255));
    }
    std::memcpy(pixel, out, 3);
    pixel[3] = 255;
}

// The brightest component decides. At a slice of 0.5, 127 passes (0.498) and 128 does not (0.502);
// at 1 everything passes. colour is filled in even when the result is false.
bool PassesSlice(const uint8_t* dataLine, int column, bool wide, double slice, uint8_t* colour)
{
    if (wide)
        std::memcpy(colour, dataLine + 4 * size_t(column), 3);
    else
        colour[0] = colour[1] = colour[2] = dataLine[column];
    return slice >= std::max({colour[0], colour[1], colour[2]}) / 255.0;
}

// A run that is cancelled or told to stop also returns true, so the result tells only whether
// something failed.
bool PaintMaskTiles(COstrelTiledImageProcessor* processor, int firstTile, double slice, bool replaceExisting,
                    int blending, double rest, const std::function<void()>& onTile,
                    const std::function<int(int x, int y, int* rgb)>& maskColour, std::string* error)
{
    CTiledImage* dataImage = processor->GetDataImage();
    bool cancel = false;
    for (int tile = firstTile; tile >= 0;) {
        CImageTile *viewTile = nullptr, *dataTile = nullptr;
        plat::Dib *view = nullptr, *data = nullptr;
        plat::DibRect rect{};
        int width = 0, height = 0;
        if (!processor->GetTiles(tile, &viewTile, &view, dataImage ? &dataTile : nullptr,
                                 dataImage ? &data : nullptr, &rect, &width, &height, error))
            return false;
        if (onTile)
            onTile();
        const bool wideData = data && data->GetBitsPerPixel() > 8;
        // A cancel takes effect between rows, and the tile is still handed back below, so each
        // successful GetTiles is matched by a PutTiles.
        for (int r = 0; r < height && !cancel; ++r) {
            uint8_t* line = view->GetLine(r);
            const uint8_t* dataLine = data ? data->GetLine(r) : nullptr;
            for (int c = 0; c < width; ++c) {
                uint8_t dataPixel[3] = {0, 0, 0};
                if (dataLine && !PassesSlice(dataLine, c, wideData, slice, dataPixel))
                    continue;
                int rgb[3];
                // The loops count within the tile, while the callback expects coordinates of the
                // whole image.
                const int paint = maskColour(rect.left + c, rect.top + r, rgb);
                if (paint < 0) {
                    // The tiles are handed back on this path too. No error string is passed, so
                    // the message set by maskColour stays.
                    processor->PutTiles(tile, viewTile, false, dataTile, false, nullptr);
                    return false;
                }
                if (paint == 0)
                    continue;
                uint8_t* p = line + 4 * c;
                // When existing paint is to be replaced, the mask is blended over the data image's
                // pixel, so earlier paint in the view does not show through. Without a data image
                // the view's own pixel is the base.
                BlendMaskPixel(p, replaceExisting && dataLine ? dataPixel : p, rgb[0], rgb[1], rgb[2],
                               blending, rest);
            }
            processor->ReportTileProgress(r, height, false, &cancel);
        }
        if (!processor->PutTiles(tile, viewTile, true, dataTile, false, error))
            return false;
        processor->OnTileDone(&cancel);
        if (cancel || !processor->ShouldContinue())
            return true;
        tile = processor->GetNextTileIndex(tile);
    }
    return true;
}

// For components 0 and 200 and a value a quarter of the way up, d is 50, giving 50 towards b and
// 200 - 50 = 150 otherwise. low may be the larger number, as for sea depths, since both
// differences then change sign. The value must lie between the two ends, because the component is
// masked and not limited. Equal ends give a towards b, else b.
plat::COLORREF InterpolateColour(int value, plat::COLORREF a, plat::COLORREF b, bool towardsB, int low,
                                 int high)
{
    // Subtracted as doubles, as bounds far apart would overflow an int.
    const double t = high == low ? 0.0 : (double(value) - double(low)) / (double(high) - double(low));
    plat::COLORREF result = 0;
    for (int k = 0; k < 3; ++k) {
        const int ak = Component(a, k), bk = Component(b, k);
        const int d = int(std::trunc((bk - ak) * t));
        const int c = towardsB ? ak + d : bk - d;
        result |= plat::COLORREF(c & 0xFF) << (8 * k);
    }
    return result;
}

// Land shades from its band's colour to that of the next higher band, sea from the next deeper
// band's colour to its own, so colours run on smoothly from band to band. Height 75 lies 24/49
// into the band 51..100, which turns (0, 160, 0) towards (32, 224, 32) into (15, 191, 15).
plat::COLORREF CDEMMaskProcessor::GetAtlasColour(int height)
{
    int i = 0;
    // The bands leave no gap, so stopping at 27 means that the height belongs to the last one.
    while (i < 27 && !(height >= kAtlas[i].low && height <= kAtlas[i].high))
        ++i;
    // The end bands stay flat: each lacks a neighbour on one side, and their outer bounds are the
    // limits of int.
    if (i == 0 || i == 27)
        return kAtlas[i].colour;
    // Height -1 shares a band with low land but counts as sea, and so gets exactly the
    // neighbouring sea colour (240, 240, 255).
    const bool land = height >= 0;
    return InterpolateColour(height, kAtlas[i].colour, kAtlas[land ? i + 1 : i - 1].colour, land,
                             kAtlas[i].low, kAtlas[i].high);
}

// Only the graduated fill depends on the image's extremes. All workers must get the same answer
// here, because the analysis is complete only when each of them has merged.
bool CDEMMaskProcessor::NeedsAnalysis(const TDEMMaskSettings& s)
{
    return (s.ApplyToLand && s.LandFillType == 1) || (s.ApplyToSea && s.SeaFillType == 1);
}

std::string CDEMMaskProcessor::DataSetPath(const std::string& overlaysFolder, const std::string& name)
{
    // The name comes without its extension, as ListGridFiles gives it. Appending the suffix keeps
    // a name with dots in it whole.
    return (std::filesystem::path(overlaysFolder) / "DEM" / (name + ".g98")).string();
}

CDEMMaskProcessor::CDEMMaskProcessor() : COstrelTiledImageProcessor(&CDEMMaskProcessor::ThreadFunction)
{
    SetTilesInPlace(true, false);
}

void CDEMMaskProcessor::Reset()
{
    COstrelTiledImageProcessor::Reset();
    ClearRunState();
}

// The extremes start at values that the first height found replaces or confirms. A count left over
// from an earlier run would make the analysis look complete before all workers had merged.
void CDEMMaskProcessor::ClearRunState()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_merged = 0;
    m_abandoned = false;
    m_complete = false;
    m_lowestLand = 32767;
    m_highestLand = 0;
    m_deepestSea = -1;
    m_shallowestSea = -32767;
}

bool CDEMMaskProcessor::IsAnalysisComplete()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_complete;
}

// Each worker must call this once per run, since calls are counted and not callers. The order does
// not matter: land ranges 12..300 and 5..180 merge to 5..300. The call that brings the count up to
// the number of threads is the one told that the analysis is complete.
bool CDEMMaskProcessor::MergeExtremes(int lowestLand, int highestLand, int deepestSea, int shallowestSea,
                                      bool* complete)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lowestLand = std::min(m_lowestLand, lowestLand);
        m_highestLand = std::max(m_highestLand, highestLand);
        m_deepestSea = std::min(m_deepestSea, deepestSea);
        m_shallowestSea = std::max(m_shallowestSea, shallowestSea);
        ++m_merged;
        m_complete = m_merged >= GetThreadCount();
        if (complete)
            *complete = m_complete;
    }
    // Notified after the lock is released, so a woken worker does not run straight into a held
    // mutex.
    m_changed.notify_all();
    return true;
}

// Leaves m_complete alone, so the waiting workers wake with false and do not paint from partial
// extremes.
void CDEMMaskProcessor::AbandonAnalysis()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_abandoned = true;
    }
    m_changed.notify_all();
}

bool CDEMMaskProcessor::WaitForAnalysis()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_complete && !m_abandoned) {
        // Only merging and abandoning signal m_changed; a stop or a cancel is noticed by looking
        // again at least about every 50 ms.
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
        if (m_complete || m_abandoned)
            break;
        // The mutex is let go while the base class is asked, so other workers can merge meanwhile.
        // For the same reason m_complete is read afresh after locking again: the last share may
        // have arrived in between.
        lock.unlock();
        const bool stop = !ShouldContinue() || IsDialogCancelled();
        lock.lock();
        if (stop)
            return m_complete;
    }
    return m_complete;
}

void CDEMMaskProcessor::GetExtremes(int* lowestLand, int* highestLand, int* deepestSea, int* shallowestSea)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *lowestLand = m_lowestLand;
    *highestLand = m_highestLand;
    *deepestSea = m_deepestSea;
    *shallowestSea = m_shallowestSea;
}

namespace {

// The worker's share of a run; false when it failed (error set) or stopped.
bool RunWorker(CDEMMaskProcessor* processor, std::string* error, bool* merged)
{
    auto* run = static_cast<TDEMMaskRun*>(processor->GetContext());
    CTiledImage* viewImage = processor->GetViewImage();
    // Fails without a message; ThreadFunction then stops the run and frees any waiting workers.
    if (!viewImage || !run || !run->Positions) {
        processor->Stop();
        return false;
    }
    const TDEMMaskSettings& s = run->Settings;
    int index = processor->GetFirstTileIndex();
    if (index < 0) {
        // Nothing to analyse, but the others wait for every worker's share.
        if (CDEMMaskProcessor::NeedsAnalysis(s))
            processor->MergeExtremes(32767, 0, -1, -32767, merged);
        *merged = true;
        return true;
    }
    CDEMDataSet grid;
    if (!grid.Open(s.DataSetPath, error))
        return false;
    bool cancel = false;
    const bool analyse = CDEMMaskProcessor::NeedsAnalysis(s);
    if (analyse) {
        processor->SetPartCount(2);
        processor->SetProgressText("Analysing image...");
        // Gathered locally and merged once at the end, so the mutex is not taken for every pixel.
        int lowestLand = 32767, highestLand = 0, deepestSea = -1, shallowestSea = -32767;
        for (int tile = index; tile >= 0 && !cancel;) {
            plat::DibRect rect{};
            int width = 0, height = 0;
            // Only the tile's place and size are needed, so no tile is requested and none has to
            // be handed back.
            if (!processor->GetTiles(tile, nullptr, nullptr, nullptr, nullptr, &rect, &width, &height, error))
                return false;
            for (int r = 0; r < height && !cancel; ++r) {
                for (int c = 0; c < width; ++c) {
                    double lat = 0, lon = 0;
                    int32_t v = 0;
                    // The slice test plays no part in this pass: the gradient also spans heights
                    // under pixels that are later left unpainted.
                    if (!run->Positions(rect.left + c, rect.top + r, &lat, &lon))
                        continue;
                    const int found = grid.ValueAt(lat, lon, &v, error);
                    if (found < 0)
                        return false;
                    if (found > 0)
                        continue;
                    // Height 0 counts as land, the same split as in the painting pass.
                    if (v >= 0) {
                        lowestLand = std::min(lowestLand, int(v));
                        highestLand = std::max(highestLand, int(v));
                    } else {
                        deepestSea = std::min(deepestSea, int(v));
                        shallowestSea = std::max(shallowestSea, int(v));
                    }
                }
                processor->ReportTileProgress(r, height, false, &cancel);
            }
            processor->OnTileDone(&cancel);
            // Leaves without merging or abandoning, since the result is true and no error is set.
            // The other workers get out through the stop and cancel checks in WaitForAnalysis.
            if (cancel || !processor->ShouldContinue())
                return true;
            tile = processor->GetNextTileIndex(tile);
        }
        bool complete = false;
        processor->MergeExtremes(lowestLand, highestLand, deepestSea, shallowestSea, &complete);
        *merged = true;
        // The worker that completes the count resets the progress for the painting pass and goes
        // on without waiting.
        if (complete)
            processor->ResetProgress();
        else if (!processor->WaitForAnalysis())
            return true;
    }

    int lowestLand = 0, highestLand = 0, deepestSea = 0, shallowestSea = 0;
    // Read only after the analysis is complete, so all workers use the same range. Without an
    // analysis these are just the starting values, which no fill then uses.
    processor->GetExtremes(&lowestLand, &highestLand, &deepestSea, &shallowestSea);
    const double slice = s.Slice / 100.0, opacity = s.Opacity / 100.0, rest = 1.0 - opacity;
    processor->SetProgressText("Applying DEM mask...");
    const auto colourOf = [&](int32_t v, bool* paint) -> plat::COLORREF {
        const bool land = v >= 0;
        *paint = land ? s.ApplyToLand : s.ApplyToSea;
        const int type = land ? s.LandFillType : s.SeaFillType;
        const plat::COLORREF c1 = land ? s.LandColour1 : s.SeaColour1,
                             c2 = land ? s.LandColour2 : s.SeaColour2;
        switch (type) {
        case 0:
            return c1;
        // With land from 0 to 1000 and LandHighestColour 1, height 250 between green 128 and 255
        // gives 128 + 31 = 159. For sea the shallowest height is passed as the low end, so the
        // gradient runs with depth.
        case 1:
            return land ? InterpolateColour(v, c1, c2, s.LandHighestColour == 1, lowestLand, highestLand)
                        : InterpolateColour(v, c1, c2, s.SeaDeepestColour == 1, shallowestSea, deepestSea);
        case 2:
            return CDEMMaskProcessor::GetAtlasColour(v);
        default:
            return 0;
        }
    };
    // Matches no cell, as real offsets start at 128. Pixels in the same cell as the one before
    // reuse its colour and skip both the lookup and the gradient.
    int64_t lastOffset = -2;
    plat::COLORREF lastColour = 0;
    bool lastPaint = false;
    return PaintMaskTiles(
        processor, index, slice, processor->GetFlag(), s.Blending, rest, [&] { lastOffset = -2; },
        [&](int x, int y, int* rgb) {
            double lat = 0, lon = 0;
            if (!run->Positions(x, y, &lat, &lon))
                return 0;
            const int64_t offset = grid.CellOffset(lat, lon);
            if (offset < 0)
                return 0;
            if (offset != lastOffset) {
                int32_t v = 0;
                const int found = grid.ValueAt(lat, lon, &v, error);
                if (found < 0)
                    return -1;
                // Remembered for empty cells too: lastPaint stays false, and the following pixels
                // in that cell are left alone at once.
                lastOffset = offset;
                lastPaint = false;
                if (found == 0)
                    lastColour = colourOf(v, &lastPaint);
            }
            if (!lastPaint)
                return 0;
            // Weighted here because BlendMaskPixel expects it: 200 at 50 percent becomes 100.
            for (int k = 0; k < 3; ++k)
                rgb[k] = int(std::trunc(Component(lastColour, k) * opacity));
            return 1;
        },
        error);
}

} // namespace

// The exit value is always 0; a failure is reported through SetWorkerError. OnWorkerFinished comes
// last on every path, after the error has been stored.
unsigned CDEMMaskProcessor::ThreadFunction(void* argument)
{
    auto* processor = static_cast<CDEMMaskProcessor*>(argument);
    std::string error;
    bool merged = false;
    if (!RunWorker(processor, &error, &merged) || !error.empty()) {
        processor->Stop();
        // The others must not wait for extremes this worker will never give.
        if (!merged)
            processor->AbandonAnalysis();
    }
    if (!error.empty())
        processor->SetWorkerError(error);
    processor->OnWorkerFinished();
    return 0;
}

std::vector<std::string> ListGridFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. The extension is compared exactly, so "A.G98" is not listed.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (!entry.is_directory(ec) && entry.path().extension() == ".g98")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            // tolower is undefined for negative values, which plain chars of non-ASCII names may
            // have.
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    });
    return names;
}

// Prints the fields as they stand, without the checks of Parse. The size is columns by rows, and
// the left edge comes before the top: -180 and 90 read as 180 W, 90 N. A spacing of 300 seconds
// prints as 5.0 minutes.
std::string DescribeGridHeader(const uint8_t* h)
{
    const int32_t top = ReadInt32(h + 12), left = ReadInt32(h + 32);
    // Magnitudes unsigned: the most negative value has no positive int.
    const auto magnitude = [](int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); };
    return plat::Format("Matrix size %d x %d, top left at %u\xC2\xB0%c, %u\xC2\xB0%c\r\n", ReadInt32(h + 48),
                        ReadInt32(h + 28), magnitude(left), left < 0 ? 'W' : 'E', magnitude(top),
                        top < 0 ? 'S' : 'N') +
           plat::Format("Longitude resolution %0.1f, latitude resolution %0.1f (minutes of arc)",
                        ReadInt32(h + 44) / 60.0, ReadInt32(h + 24) / 60.0);
}

std::vector<std::string> ListDEMDataSets(const std::string& overlaysFolder)
{
    return ListGridFiles(GetDEMDataSetFolder(overlaysFolder));
}

// Must stay the same folder that DataSetPath builds, or listed names could not be opened.
std::string GetDEMDataSetFolder(const std::string& overlaysFolder)
{
    return (std::filesystem::path(overlaysFolder) / "DEM").string();
}

std::string DescribeDataSetFolder(const std::string& folder, bool listEmpty, const std::string& whatToPut)
{
    // With the error code, a folder that cannot be examined counts as not there instead of
    // throwing.
    std::error_code error;
    const bool there = std::filesystem::is_directory(folder, error);
    if (!listEmpty)
        return "Data sets are read from the folder " + folder + ".";
    return "No data sets were found. Put " + whatToPut + " into the folder " + folder +
           (there ? "" : " (it does not exist yet)") + ", then open this dialog again.";
}

// Checks only that a whole header can be read. True does not mean that CDEMDataSet::Open accepts
// the file.
bool DescribeGridFile(const std::string& path, std::string* text)
{
    text->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t h[TDEMHeader::kSize] = {};
    const size_t got = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (got < sizeof h)
        return false;
    *text = DescribeGridHeader(h);
    return true;
}

bool DescribeDEMDataSet(const std::string& overlaysFolder, const std::string& name, std::string* text)
{
    text->clear();
    // An empty name is turned away first, as it would otherwise look for a file called just
    // ".g98".
    return !name.empty() && DescribeGridFile(CDEMMaskProcessor::DataSetPath(overlaysFolder, name), text);
}
