/*
 * Turns the pass folders of an older product into pass files. ScanSourceFolder reads each folder's
 * description, builds satellite settings from it and from the calibration, element and bulletin
 * files beside it, and puts a CLegacyHRPTFile on the source list. That file's path is the folder,
 * which the preview methods and ImportFile rely on to find the set's other files. ImportFile makes
 * a new file object, points it at the frame file and hands it to ImportFrames. A missing element
 * or bulletin file leaves its texts empty, while an unreadable description or another spacecraft
 * type drops the set with a note.
 */
#include "polar/LegacyImporter.h"

#include "calibration/BaseAVHRRCalibration.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SatelliteSettings.h"
#include "navigation/TextFile.h"
#include "platform/base/File.h"
#include "platform/base/FileSystem.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/LegacyHRPTFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

// Descriptions, element and bulletin files are a few hundred bytes.
constexpr uint64_t kMaxTextBytes = 256 * 1024;

bool ReadText(const std::string& path, std::string* text)
{
    return ReadNavigationTextFile(path, text, kMaxTextBytes);
}

// Splits at line feeds and drops one carriage return before each. Blank lines are kept, because
// the description is read by line number; a line feed at the end adds no further line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t a = 0;
    while (a < text.size()) {
        size_t b = text.find('\n', a);
        if (b == std::string::npos)
            b = text.size();
        std::string line = text.substr(a, b - a);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        a = b + 1;
    }
    return lines;
}

std::string Join(const std::string& folder, const char* name)
{
    std::string path;
    ComposePath(folder, name, &path);
    return path;
}

// Text after the number is ignored, so "15 abc" gives 15. The range is tested on the long, before
// narrowing could change the value.
bool ToInt16(const std::string& text, int16_t* value)
{
    // strtol sets errno on overflow but never clears it, so an earlier error would otherwise count
    // against this number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || v < std::numeric_limits<int16_t>::min() ||
        v > std::numeric_limits<int16_t>::max())
        return false;
    *value = static_cast<int16_t>(v);
    return true;
}

bool ToDouble(const std::string& text, double* value)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Turns away text without a number, and also infinity, which strtod returns on overflow, and
    // NaN.
    if (end == text.c_str() || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

} // namespace

CLegacyImporter::CLegacyImporter() : CHRPTImporter("HRPT/CHRPT Sorvent raw")
{
}

// Works on the line numbers of the longer layout, counted from 1. On a false return the
// description may already be partly filled, so the caller must not use it.
bool CLegacyImporter::ParsePassDescription(const std::string& text, bool ravev32, TLegacyPassDescription* d)
{
    if (!d)
        return false;
    std::vector<std::string> got = Lines(text);
    // The shorter layout has no lines 2 and 16: put them back as empty ones
    // so that every field has the same line number in both.
    if (!ravev32) {
        if (got.size() >= 1)
            got.insert(got.begin() + 1, std::string());
        if (got.size() >= 15)
            got.insert(got.begin() + 15, std::string());
    }
    if (got.size() < 41)
        return false;
    auto line = [&got](int n) -> const std::string& { return got[static_cast<size_t>(n - 1)]; };
    *d = TLegacyPassDescription();
    const std::string& nameLine = line(3);
    // In the shorter layout the name starts at the second character. At most 23 characters are
    // taken, which leaves the last of the 24 bytes as the terminating zero.
    const size_t first = ravev32 ? 0 : 1;
    const std::string name = TrimBlanks(nameLine.size() > first ? nameLine.substr(first, 23) : std::string());
    std::memcpy(d->satelliteName, name.data(), std::min(name.size(), sizeof d->satelliteName - 1));
    int16_t* integers[] = {&d->spacecraftType, &d->year, &d->month,          &d->day,      &d->hour,
                           &d->minute,         &d->second, &d->directionFlags, &d->scanRate, &d->lines};
    const int integerLines[] = {7, 8, 9, 10, 11, 12, 13, 15, 19, 20};
    for (size_t i = 0; i < std::size(integerLines); ++i)
        if (!ToInt16(line(integerLines[i]), integers[i]))
            return false;
    double swathe = 0;
    if (!ToDouble(line(18), &swathe))
        return false;
    d->swathe = static_cast<float>(swathe);
    double* reals[] = {&d->meanAnomaly, &d->node,          &d->argumentOfPerigee, &d->eccentricity, &d->inclination,
                       &d->meanMotion,  &d->meanMotionDot, &d->meanMotionDotDot,  &d->drag,         &d->epoch};
    for (int i = 0; i < 10; ++i)
        if (!ToDouble(line(31 + i), reals[i]))
            return false;
    return d->month >= 1 && d->month <= 12 && d->day >= 1 && d->day <= 31 && d->hour >= 0 && d->hour <= 23 &&
           d->minute >= 0 && d->minute <= 59 && d->second >= 0 && d->second <= 60 && d->year >= 1970;
}

bool CLegacyImporter::ReadPassDescription(const std::string& setFolder, TLegacyPassDescription* description)
{
    if (!description)
        return false;
    const std::string ravev32 = Join(setFolder, "$RAVEV32.rpd");
    const bool first = plat::FileExists(ravev32);
    std::string text;
    return ReadText(first ? ravev32 : Join(setFolder, "$ZIzizu.rpd"), &text) &&
           ParsePassDescription(text, first, description);
}

bool CLegacyImporter::ReadElementLines(const std::string& setFolder, std::string* line1, std::string* line2)
{
    std::string text;
    if (!line1 || !line2 || !ReadText(Join(setFolder, "$RAVEV32.tle"), &text))
        return false;
    const std::vector<std::string> lines = Lines(text);
    *line1 = lines.size() > 0 ? lines[0] : std::string();
    *line2 = lines.size() > 1 ? lines[1] : std::string();
    // Succeeds once the file is read, even if it has fewer than two lines; a line that is not
    // there comes back empty.
    return true;
}

bool CLegacyImporter::ReadTBUSText(const std::string& setFolder, std::string* text)
{
    std::string raw;
    if (!text || !ReadText(Join(setFolder, "$RAVEV32.tbs"), &raw))
        return false;
    text->clear();
    // Gives each line a CR LF ending, whether the file used LF or CR LF, and also a last line that
    // had none.
    for (const std::string& line : Lines(raw))
        *text += line + "\r\n";
    return true;
}

std::string CLegacyImporter::GetQuickLookPath(const std::string& setFolder, std::string* overlayPath)
{
    for (const char* title : {"$RAVEV32", "$ZIzizu"}) {
        const std::string look = Join(setFolder, (std::string(title) + ".qlk").c_str());
        if (plat::FileExists(look)) {
            // The overlay's path is built from the same title and is not checked for existence;
            // without a quick look it is left untouched.
            if (overlayPath)
                *overlayPath = Join(setFolder, (std::string(title) + ".nmf").c_str());
            return look;
        }
    }
    return std::string();
}

std::string CLegacyImporter::GetFramePath(const std::string& setFolder)
{
    const std::string ravev32 = Join(setFolder, "$RAVEV32.raw");
    // The image variant keeps its frames in "$ZIzizu.raw"; its ".rpd" is the
    // text description, never frames.
    return plat::FileExists(ravev32) ? ravev32 : Join(setFolder, "$ZIzizu.raw");
}

bool CLegacyImporter::ShowPreview(CPolarOrbiterFile* file)
{
    return file && !GetQuickLookPath(file->GetPath(), nullptr).empty();
}

std::string CLegacyImporter::GetPreviewPicture(CPolarOrbiterFile* file)
{
    return file ? GetQuickLookPath(file->GetPath(), nullptr) : std::string();
}

std::string CLegacyImporter::GetPreviewOverlay(CPolarOrbiterFile* file)
{
    std::string overlay;
    if (!file || GetQuickLookPath(file->GetPath(), &overlay).empty())
        return std::string();
    return overlay;
}

void CLegacyImporter::ScanSourceFolder()
{
    CPolarOrbiterImporter::ScanSourceFolder();
    std::vector<std::string> sets;
    plat::FileFinder finder;
    std::string pattern;
    ComposePath(m_settings.m_inputPath, "Arch??", &pattern);
    bool more = finder.FindFile(pattern);
    while (more) {
        // FindNextFile comes before the entry is looked at, and its result only says whether to go
        // round again, so the last entry is still handled.
        more = finder.FindNextFile();
        if (finder.IsDirectory() && !finder.IsDots())
            sets.push_back(finder.GetFilePath());
    }
    std::sort(sets.begin(), sets.end());
    for (const std::string& set : sets) {
        TLegacyPassDescription d;
        if (!ReadPassDescription(set, &d)) {
            AddScanNote(set, "was left out: its pass description cannot be read.");
            continue;
        }
        int calibrationType = 0;
        // Type 7 has two calibration types; "12" in the name selects 17, otherwise 18.
        if (d.spacecraftType == 7)
            calibrationType = std::strstr(d.satelliteName, "12") ? 17 : 18;
        else if (d.spacecraftType == 11)
            calibrationType = 19;
        else {
            AddScanNote(set, "was left out: its pass description names a spacecraft type other than 7 or 11.");
            continue;
        }
        // Every set brings its own satellite: nothing of the previous set's
        // settings may carry over into this one.
        CSatelliteSettings settings;
        settings.SetDataType(0);
        settings.SetCalibrationType(calibrationType);
        // The defaults come after the calibration type is set, the planes' kinds after the
        // defaults, and the set's own calibration file last, so that it is applied on top of them.
        settings.SetDefaultCalibrations();
        // The planes' kinds and units come from the channels, before any frame is read.
        for (int plane = 0; plane < 5; ++plane)
            if (auto* avhrr =
                    dynamic_cast<CBaseAVHRRCalibration*>(settings.GetCalibrations().Lookup(plane))) {
                avhrr->SetPlaneKind(avhrr->IsCurrentChannelThermal() == kPlaneInfrared ? kPlaneInfrared
                                                                                       : kPlaneVisible);
                avhrr->UnitKindFromPlaneKind();
            }
        settings.GetCalibrations().ImportFile(Join(set, "$RAVEV32.ecf"));
        settings.m_elementFileName = "$RAVEV32.tle";
        settings.m_elementSetName = d.satelliteName;
        if (!ReadElementLines(set, &settings.m_elementLine1, &settings.m_elementLine2)) {
            settings.m_elementLine1.clear();
            settings.m_elementLine2.clear();
        }
        const std::string name = d.satelliteName;
        settings.m_tbusFileName = "$RAVEV32.tbs";
        // Three blanks and the name's last two characters: a name ending in 15 gives "NOAA   15".
        settings.m_tbusName = "NOAA   " + (name.size() >= 2 ? name.substr(name.size() - 2) : name);
        if (!ReadTBUSText(set, &settings.m_tbusData))
            settings.m_tbusData.clear();
        TOrbitRecord record;
        std::memcpy(record.satelliteName, d.satelliteName, sizeof record.satelliteName);
        record.dataFormat = d.spacecraftType;
        record.scanAngle = d.swathe;
        record.linesPerSecond = d.scanRate;
        record.meanAnomaly = d.meanAnomaly;
        record.node = d.node;
        record.argumentOfPerigee = d.argumentOfPerigee;
        record.eccentricity = d.eccentricity;
        record.inclination = d.inclination;
        record.meanMotion = d.meanMotion;
        record.halfFirstDerivative = d.meanMotionDot;
        record.sixthSecondDerivative = d.meanMotionDotDot;
        record.bstar = d.drag;
        record.epoch = d.epoch;
        settings.SetElementsFromOrbitRecord(&record);
        const int64_t start = MakeUTCTime(d.year, d.month, d.day, d.hour, d.minute, d.second).GetTime();
        // Only the lowest bit counts: flags 3 give direction 5, flags 2 give 4.
        const int direction = d.directionFlags & 1 ? 5 : 4;
        try {
            auto file = std::make_unique<CLegacyHRPTFile>(start, 0, direction, settings, 0.0, 0.0, 0.0);
            file->SetPath(set);
            file->SizeLineIndex(d.lines);
            std::error_code ec;
            const uintmax_t bytes = std::filesystem::file_size(GetFramePath(set), ec);
            // Two frames and 100 bytes are 44132, leaving a remainder of 100. The set is still
            // listed, and a size that cannot be read adds no note.
            if (!ec && bytes % legacyhrpt::kFrameSize != 0)
                AddScanNote(set, "has a frame file that ends in an incomplete frame, which is skipped.");
            m_sourceList.push_back(std::move(file));
        } catch (const std::bad_alloc&) {
        }
    }
}

std::unique_ptr<CPolarOrbiterFile> CLegacyImporter::ImportFile(CPolarOrbiterFile* file, std::string& outputFolder)
{
    if (!file)
        return nullptr;
    const std::string set = file->GetPath();
    std::string setName;
    GetFileName(set, setName);
    std::string folder;
    ComposePath(outputFolder, setName, &folder, m_settings.m_outputToOtherPath);
    // The caller gets the set's own folder back through the reference, even if the import then
    // fails.
    outputFolder = folder;
    std::unique_ptr<CAcquiredFile> made = CreateAcquiredFileLike(file);
    auto* legacy = dynamic_cast<CHRPTFileBase*>(made.get());
    if (!legacy)
        return nullptr;
    legacy->Copy(*file);
    // Set after Copy, so that whatever path Copy brings, the frame file is the one in place for
    // ImportFrames.
    legacy->SetPath(GetFramePath(set));
    if (!ImportFrames(legacy, outputFolder))
        return nullptr;
    if (m_settings.m_outputToOtherPath)
        legacy->SetPath(m_destinationPath);
    // Ownership passes to the returned pointer only here, so on the failures above the object is
    // still deleted by made.
    made.release();
    return std::unique_ptr<CPolarOrbiterFile>(legacy);
}
