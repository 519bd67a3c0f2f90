/*
 * Paints a true-colour earth picture into a navigated view and turns raw ".blm" pictures into the
 * ".g98" grids it reads. The worker takes the position of a pixel from its run context, looks up
 * the cell there in the day grid, the night grid or both, as the sun's zenith decides, and gives
 * the mixed colour to PaintMaskTiles. A data set must have been opened with success before a
 * colour is asked of it. Finding and converting raw files is separate from the painting and shares
 * with it only the header layout and the folder.
 */
#include "processing/BlueMarbleMask.h"

#include "documents/ImageTile.h"
#include "platform/base/Format.h"
#include "processing/DEMMask.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

int32_t ReadInt32(const uint8_t* p)
{
    // The bytes are widened to unsigned before the shift, as a top byte of 0x80 or more shifted as
    // an int would not fit. Four bytes of 0xFF give -1.
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

std::string WithReason(const std::string& text, int e)
{
    // An error number of 0 means there is no system reason to add, so the text stays as it is.
    return e ? text + plat::Format(" - %s", std::strerror(e)) : text;
}

} // namespace

bool TBlueMarbleHeader::Parse(const uint8_t* bytes, size_t size, int64_t fileSize)
{
    // With the whole header present, the offsets read below all lie inside the buffer.
    if (!bytes || size < size_t(kSize))
        return false;
    const auto at = [&](int offset) { return ReadInt32(bytes + offset); };
    if (at(0) != 1000000001 || at(4) != kSize || at(8) != 3 || at(60) >= 0 || at(72) != 3)
        return false;
    // The fields are overwritten before their ranges are checked, so after a false answer the
    // object no longer holds its earlier values.
    TopLatitude = at(12);
    CellsPerDegreeLatitude = at(24);
    CellsPerRow = at(28);
    LeftLongitude = at(32);
    CellsPerDegreeLongitude = at(44);
    Rows = at(48);
    // Zero steps would divide by zero; the cells looked up must lie in the file.
    if (CellsPerDegreeLatitude <= 0 || CellsPerDegreeLongitude <= 0 || CellsPerRow <= 0)
        return false;
    // At least one full row must follow the header: with 21600 cells a row takes 64800 bytes, so
    // the file needs 64928. Rows itself is not compared with the file size.
    return fileSize < 0 || (fileSize - kSize) / 3 / CellsPerRow >= 1;
}

std::vector<uint8_t> TBlueMarbleHeader::Write() const
{
    // Whatever is not put below stays zero. The values at 0, 4, 8, 60 and 72 are ones that Parse
    // insists on, so the two methods must change together.
    std::vector<uint8_t> h(kSize, 0);
    const auto put = [&](int offset, int32_t v) { std::memcpy(h.data() + offset, &v, 4); };
    put(0, 1000000001);
    put(4, kSize);
    put(8, 3);
    put(12, TopLatitude);
    put(24, CellsPerDegreeLatitude);
    put(28, CellsPerRow);
    put(32, LeftLongitude);
    put(44, CellsPerDegreeLongitude);
    put(48, Rows);
    put(60, -1);
    put(64, 1);
    put(72, 3);
    return h;
}

CBlueMarbleDataSet::~CBlueMarbleDataSet()
{
    if (m_file)
        std::fclose(m_file);
}

bool CBlueMarbleDataSet::Open(const std::string& path, std::string* error)
{
    m_path = path;
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) {
        *error = WithReason(plat::Format("The data set \"%s\" could not be opened", path.c_str()), errno);
        return false;
    }
    uint8_t header[TBlueMarbleHeader::kSize];
    // Stays -1 when the size cannot be found out. Parse would take a negative size as "do not
    // check", which is why the condition below refuses it first.
    int64_t fileSize = -1;
    if (std::fseek(m_file, 0, SEEK_END) == 0)
        fileSize = std::ftell(m_file);
    std::rewind(m_file);
    const size_t got = std::fread(header, 1, sizeof header, m_file);
    if (fileSize < 0 || !m_header.Parse(header, got, fileSize)) {
        *error = plat::Format("The format of the data set \"%s\" is not supported", path.c_str());
        return false;
    }
    // The row count comes from the file size, not from the header's Rows. In a file that ends
    // early, ColourAt then treats the rows that are not there as outside the grid instead of
    // failing to read them.
    m_rows = (fileSize - TBlueMarbleHeader::kSize) / 3 / m_header.CellsPerRow;
    m_perDegreeLatitude = float(m_header.CellsPerDegreeLatitude);
    m_perDegreeLongitude = float(m_header.CellsPerDegreeLongitude);
    return true;
}

// Rows count down from the top latitude and columns eastwards from the left longitude. With the
// default layout, latitude 52 and longitude 5 give d = 38 and e = 185, so row 2280 and column
// 11100; the cell index is 2280 * 21600 + 11100 = 49259100, and its three bytes start at 128 + 3 *
// 49259100 = 147777428.
int CBlueMarbleDataSet::ColourAt(double latitude, double longitude, uint8_t* rgb, std::string* error)
{
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return 1;
    const float d = float(m_header.TopLatitude) - float(latitude);
    double e = longitude - m_header.LeftLongitude;
    // Wraps the distance into one turn, so longitudes given as 190 and -170 find the same column.
    // fmod keeps the sign of its argument, hence the correction for negative results.
    e = std::fmod(e, 360.0);
    if (e < 0)
        e += 360.0;
    const double row = std::trunc(double(m_perDegreeLatitude) * d),
                 column = std::trunc(double(m_perDegreeLongitude) * e);
    // A picture that does not cover the globe has nothing for the rest.
    if (row < 0 || row >= double(m_rows) || column < 0 || column >= double(m_header.CellsPerRow))
        return 1;
    const int64_t index = int64_t(row) * m_header.CellsPerRow + int64_t(column);
    // Neighbouring pixels often fall in the same cell; the last one read is kept to spare a seek
    // and a read for each of them.
    if (index != m_lastIndex) {
        if (std::fseek(m_file, long(TBlueMarbleHeader::kSize + index * 3), SEEK_SET) != 0 ||
            std::fread(m_last, 1, 3, m_file) != 3) {
            *error = WithReason(plat::Format("The data set \"%s\" could not be read", m_path.c_str()), errno);
            // A failed read may have overwritten part of m_last, so the remembered cell must not
            // be used again.
            m_lastIndex = -1;
            return -1;
        }
        m_lastIndex = index;
    }
    std::memcpy(rgb, m_last, 3);
    return 0;
}

// A logistic curve over the span from the threshold to 90 degrees, with p running from -6 to 6.
// For a threshold of 85, a zenith of 87.5 gives p = 0 and a weight of 0.5, while 85 itself gives
// about 0.0025. The two early returns also keep a threshold of 90 from reaching the division by 90
// - threshold.
double NightWeight(double zenith, double threshold)
{
    if (zenith < threshold)
        return 0.0;
    if (zenith >= 90.0)
        return 1.0;
    const double p = ((zenith - threshold) / (90.0 - threshold) - 0.5) * 12.0;
    const double w = std::pow(2.71828, p);
    return std::clamp(w / (w + 1.0), 0.0, 1.0);
}

CBlueMarbleMaskProcessor::CBlueMarbleMaskProcessor()
    : COstrelTiledImageProcessor(&CBlueMarbleMaskProcessor::ThreadFunction)
{
    // The view is painted where it lies, as the DEM mask's (see PaintMaskTiles).
    SetTilesInPlace(true, false);
}

std::string CBlueMarbleMaskProcessor::DataSetPath(const std::string& overlaysFolder, const std::string& name)
{
    return (std::filesystem::path(overlaysFolder) / "Blue Marble" / (name + ".g98")).string();
}

namespace {

bool RunWorker(CBlueMarbleMaskProcessor* processor, std::string* error)
{
    auto* run = static_cast<TBlueMarbleRun*>(processor->GetContext());
    CTiledImage* viewImage = processor->GetViewImage();
    // Zenith is needed only with the night data set; Positions is needed in every run.
    if (!viewImage || !run || !run->Positions || (run->Settings.UseNightDataSet && !run->Zenith)) {
        processor->Stop();
        return false;
    }
    // Without a tile to work on, the worker ends well before it opens a file.
    int tile = processor->GetFirstTileIndex();
    if (tile < 0)
        return true;
    const TBlueMarbleSettings& s = run->Settings;
    const bool night = s.UseNightDataSet != 0;
    // The data sets are locals, so the file position and the remembered cell belong to this run of
    // the worker alone. Without the night option dark is never opened; the weight is then fixed at
    // 0, which keeps ColourAt from being called on it.
    CBlueMarbleDataSet day, dark;
    if (!day.Open(run->DayPath, error) || (night && !dark.Open(run->NightPath, error)))
        return false;
    const double threshold = std::clamp(s.NightThreshold, 0.0, 90.0);
    const double slice = s.Slice / 100.0, opacity = s.Opacity / 100.0, rest = 1.0 - opacity;
    processor->SetProgressText("Applying Blue Marble mask...");
    return PaintMaskTiles(
        processor, tile, slice, processor->GetFlag(), s.Blending, rest,
        [&] {
            day.ForgetLastCell();
            dark.ForgetLastCell();
        },
        [&](int x, int y, int* rgb) {
            double lat = 0, lon = 0;
            if (!run->Positions(x, y, &lat, &lon))
                return 0;
            // A weight of 0 or 1 needs just one of the two pictures, and the other is not read.
            // When both are needed and either has no cell here, the pixel gets no colour at all.
            // The answer is 1 with rgb filled, 0 for nothing to paint and -1 with the error set.
            const double weight = night ? NightWeight(run->Zenith(lat, lon), threshold) : 0.0;
            uint8_t dayRGB[3] = {0, 0, 0}, nightRGB[3] = {0, 0, 0};
            int found = 0;
            if (weight < 1.0)
                found = day.ColourAt(lat, lon, dayRGB, error);
            if (found == 0 && weight > 0.0)
                found = dark.ColourAt(lat, lon, nightRGB, error);
            if (found != 0)
                return found < 0 ? -1 : 0;
            // The colour leaves here already scaled by the opacity; the complement goes to
            // PaintMaskTiles as rest. Day 200 and night 40 at weight 0.25 mix to 160, and an
            // opacity of 50 percent makes that 80.
            for (int k = 0; k < 3; ++k)
                rgb[k] = int(std::trunc((dayRGB[k] * (1.0 - weight) + nightRGB[k] * weight) * opacity));
            return 1;
        },
        error);
}

} // namespace

unsigned CBlueMarbleMaskProcessor::ThreadFunction(void* argument)
{
    auto* processor = static_cast<CBlueMarbleMaskProcessor*>(argument);
    std::string error;
    // An error text counts as failure even if the worker answered true. The error is stored before
    // OnWorkerFinished, which is called on every outcome.
    if (!RunWorker(processor, &error) || !error.empty())
        processor->Stop();
    if (!error.empty())
        processor->SetWorkerError(error);
    processor->OnWorkerFinished();
    return 0;
}

std::vector<std::string> FindUnconvertedBlueMarbleFiles(const std::string& folder,
                                                        const TBlueMarbleHeader& layout)
{
    std::vector<std::string> raw;
    // The size is computed in 64 bits. The default layout gives 699840000 bytes, and a converted
    // grid has 128 more.
    const int64_t rawSize = int64_t(layout.Rows) * layout.CellsPerRow * 3;
    if (layout.Rows <= 0 || layout.CellsPerRow <= 0)
        return raw;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_directory(ec) || entry.path().extension() != ".blm" ||
            int64_t(entry.file_size(ec)) != rawSize)
            continue;
        std::filesystem::path grid = entry.path();
        grid.replace_extension(".g98");
        std::error_code missing;
        // A grid counts as whole by its size alone; its header is not read. A grid that is absent
        // or of another size puts the raw file on the list.
        if (int64_t(std::filesystem::file_size(grid, missing)) != rawSize + TBlueMarbleHeader::kSize ||
            missing) {
            raw.push_back(entry.path().string());
        } else {
            // A conversion killed before its rename left its part beside a whole grid;
            // nothing would ever convert over it again.
            std::error_code gone;
            // The name must match the temporary one that ConvertBlueMarbleFile builds.
            std::filesystem::remove(grid.string() + ".part", gone);
        }
    }
    // Directory iteration has no defined order, so the list is sorted to come out the same each
    // time.
    std::sort(raw.begin(), raw.end());
    return raw;
}

// Copies the header and the raw cells to a ".part" file beside the picture, renames that over the
// target and then deletes the raw file, so rawPath is normally gone after success.
bool ConvertBlueMarbleFile(const std::string& rawPath, const TBlueMarbleHeader& header,
                           const std::function<bool(double)>& progress, std::string* error)
{
    std::filesystem::path target(rawPath);
    target.replace_extension(".g98");
    const std::string temporary = target.string() + ".part";
    const int64_t total = int64_t(header.Rows) * header.CellsPerRow * 3;
    std::error_code ec;
    if (header.Rows <= 0 || header.CellsPerRow <= 0 ||
        int64_t(std::filesystem::file_size(rawPath, ec)) != total || ec) {
        *error = plat::Format("The file \"%s\" is not a whole Blue Marble picture", rawPath.c_str());
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(rawPath.c_str(), "rb"), &std::fclose);
    if (!in) {
        *error = WithReason(plat::Format("The file \"%s\" could not be opened", rawPath.c_str()), errno);
        return false;
    }
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) {
        *error = WithReason(plat::Format("The file \"%s\" could not be created", temporary.c_str()), errno);
        return false;
    }
    // The message is built by the caller before this runs, so closing and removing the part cannot
    // change the errno it reports.
    const auto fail = [&](const std::string& text) {
        std::fclose(out);
        std::remove(temporary.c_str());
        *error = text;
        return false;
    };
    const std::vector<uint8_t> head = header.Write();
    if (std::fwrite(head.data(), 1, head.size(), out) != head.size())
        return fail(
            WithReason(plat::Format("The file \"%s\" could not be written", temporary.c_str()), errno));
    std::vector<uint8_t> buffer(size_t(1) << 20);
    int64_t copied = 0;
    while (copied < total) {
        const size_t want = size_t(std::min<int64_t>(int64_t(buffer.size()), total - copied));
        // A short read is a damaged or changing source: never a grid cut short.
        if (std::fread(buffer.data(), 1, want, in.get()) != want)
            return fail(
                WithReason(plat::Format("The file \"%s\" could not be read", rawPath.c_str()), errno));
        if (std::fwrite(buffer.data(), 1, want, out) != want)
            return fail(
                WithReason(plat::Format("The file \"%s\" could not be written", temporary.c_str()), errno));
        copied += int64_t(want);
        // Called after each block of at most 1 MiB, the last time with 1.0. Even that last call
        // can still cancel, as the rename comes later.
        if (progress && !progress(double(copied) / double(total)))
            return fail("The conversion was cancelled");
    }
    if (std::fflush(out) != 0 || std::fclose(out) != 0) {
        std::remove(temporary.c_str());
        *error = WithReason(plat::Format("The file \"%s\" could not be written", temporary.c_str()), errno);
        return false;
    }
    // The part is complete and closed by now. Until this step an old grid has not been touched,
    // and the rename replaces it in one go.
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::remove(temporary.c_str());
        *error = plat::Format("The file \"%s\" could not be replaced - %s", target.string().c_str(),
                              ec.message().c_str());
        return false;
    }
    // The grid holds every cell of the picture: the 700 MB original would only
    // double what the folder takes. Should it stay, the whole grid beside it
    // keeps it from being converted again.
    std::filesystem::remove(rawPath, ec);
    return true;
}

std::vector<std::string> ListBlueMarbleDataSets(const std::string& overlaysFolder)
{
    return ListGridFiles(GetBlueMarbleDataSetFolder(overlaysFolder));
}

std::string GetBlueMarbleDataSetFolder(const std::string& overlaysFolder)
{
    // DataSetPath builds the same folder by itself; both must name the same one, or listed data
    // sets would not open.
    return (std::filesystem::path(overlaysFolder) / "Blue Marble").string();
}

bool DescribeBlueMarbleDataSet(const std::string& overlaysFolder, const std::string& name, std::string* text)
{
    text->clear();
    // An empty name would lead to a file called just ".g98"; it is refused with the text left
    // empty.
    return !name.empty() &&
           DescribeGridFile(CBlueMarbleMaskProcessor::DataSetPath(overlaysFolder, name), text);
}
