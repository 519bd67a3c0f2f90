/*
 * Loads, checks, saves and moves a map option, and finds its file by name. Loading runs from a
 * file through its bytes into a scratch object, and only a complete, usable result is copied into
 * the caller's definition. Serialize does both directions, and its stored order of version,
 * navigation, overlays and centring flag has to match what loading reads. The store functions turn
 * a name and a folder into a path with GetFilePath and then use the definition's own load and
 * save.
 */
#include "processing/ReprojectionDefinition.h"

#include "core/Path.h"
#include "documents/Measurement.h"
#include "navigation/Navigation.h"
#include "platform/base/Archive.h"
#include "platform/base/ComboList.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <dirent.h>
#include <exception>

namespace {

// Compares byte by byte, answering -1, 0 or 1; when one text is the start of the other the shorter
// comes first, so "Alps" sorts before "alps 2". The casts are needed because tolower is undefined
// for negative char values.
int CompareNoCase(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool EndsWithNoCase(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && CompareNoCase(text.substr(text.size() - tail.size()), tail) == 0;
}

} // namespace

CReprojectionDefinition::CReprojectionDefinition()
{
    Reset();
}

CReprojectionDefinition::CReprojectionDefinition(const CReprojectionDefinition& other)
{
    CopyFrom(other);
}

CReprojectionDefinition::~CReprojectionDefinition() = default;

CReprojectionDefinition& CReprojectionDefinition::CopyFrom(const CReprojectionDefinition& other)
{
    if (this == &other)
        return *this;
    Navigation.Assign(other.Navigation);
    Overlays = other.Overlays;
    AutoCentre = other.AutoCentre;
    return *this;
}

void CReprojectionDefinition::Reset()
{
    Navigation.Reset();
    Navigation.InvalidateProjection();
    Overlays.SetDefaults();
    AutoCentre = 0;
}

bool CReprojectionDefinition::IsUsable(const CCartographicNavigation& n, std::string* reason)
{
    auto refuse = [reason](const char* text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (CCartographicNavigation::GetProjectionNameOfCode(n.m_projectionCode) == "Unknown")
        return refuse("unknown projection");
    if (CCartographicNavigation::GetSpheroidName(n.m_spheroidCode) == "Unknown")
        return refuse("unknown earth model");
    // Comes before the range tests because a NaN would slip through the latitude test: fabs(NaN) >
    // 90 is false.
    for (double v : {n.m_firstParallel, n.m_secondParallel, n.m_originLatitude, n.m_centralMeridian,
                     n.m_falseEasting, n.m_falseNorthing, n.m_pixelSize, n.m_subsampling, n.m_columnScale,
                     n.m_lineScale})
        if (!std::isfinite(v))
            return refuse("a parameter is not a number");
    for (double lat : {n.m_firstParallel, n.m_secondParallel, n.m_originLatitude})
        if (std::fabs(lat) > 90.0)
            return refuse("a latitude lies beyond a pole");
    if (n.m_width < 1 || n.m_height < 1 || n.m_width > kMaxImageSide || n.m_height > kMaxImageSide)
        return refuse("the image size is out of range");
    // Pixel positions are worked out in 32 bits: offsets stay far inside that range.
    for (int32_t v : {n.m_referenceColumn, n.m_referenceLine, n.m_imageOriginColumn, n.m_imageOriginLine,
                      n.m_cropColumnOffset, n.m_cropLineOffset, n.m_rawColumnOrigin, n.m_rawLineOrigin})
        if (v < -kMaxPixelOffset || v > kMaxPixelOffset)
            return refuse("a pixel offset is out of range");
    if (!(n.m_pixelSize > 0) || !(n.m_subsampling > 0) || !(n.m_columnScale > 0) || !(n.m_lineScale > 0))
        return refuse("the pixel size is out of range");
    // The map's own image size, after the header's scales, must also stay drawable.
    const double w = n.m_width / n.m_subsampling * n.m_columnScale;
    const double h = n.m_height / n.m_subsampling * n.m_lineScale;
    // Width 16000 with subsampling 0.5 gives 32000 at scale 1 and passes; at scale 1.5 it gives
    // 48000 and is refused. A tiny subsampling can push the quotient to infinity, which fails here
    // too.
    if (!(w >= 1 && h >= 1 && w <= kMaxImageSide && h <= kMaxImageSide))
        return refuse("the image size is out of range");
    return true;
}

void CReprojectionDefinition::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        // No type code is written here, yet loading reads one after the reserved zero, so it has
        // to be the first thing Navigation.Serialize stores.
        ar << kFileVersion << int32_t(0);
        Navigation.Serialize(ar);
        Overlays.Serialize(ar);
        ar << AutoCentre;
        return;
    }
    int32_t version = 0, reserved = 0, type = 0;
    ar >> version >> reserved >> type;
    if (version < 1 || version > kFileVersion)
        throw plat::ArchiveException(plat::ArchiveException::badSchema, "unknown map option version");
    if (type == navCartographic) {
        CCartographicNavigation stored;
        stored.Serialize(ar);
        std::string reason;
        if (!IsUsable(stored, &reason))
            throw plat::ArchiveException(plat::ArchiveException::badSchema, reason);
        Navigation.Assign(stored);
    } else if (auto other = CreateNavigation(type)) {
        // Another kind of navigation is read only to bring the archive to the overlays. Its values
        // are dropped, and Navigation keeps what it held, which is the reset state when
        // LoadFromBytes calls.
        other->Serialize(ar);
    } else {
        Navigation.Reset();
    }
    Navigation.InvalidateProjection();
    Overlays.Serialize(ar);
    // Files of version 1 and 2 end before this flag, so they load with centring off.
    AutoCentre = 0;
    if (version >= 3)
        ar >> AutoCentre;
}

bool CReprojectionDefinition::LoadFromFile(const std::string& path, std::string* error)
{
    plat::File file;
    if (!file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite, error))
        return false;
    const uint64_t size = file.GetLength();
    // Checked before the buffer is allocated, so an oversized file costs no memory; exactly
    // 1,048,576 bytes are still accepted.
    if (size > kMaxFileSize) {
        if (error)
            *error = "the file is too large for a map option";
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (file.Read(bytes.data(), bytes.size()) != bytes.size()) {
        if (error)
            *error = "the file could not be read";
        return false;
    }
    file.Close();
    return LoadFromBytes(std::move(bytes), error);
}

bool CReprojectionDefinition::LoadFromBytes(std::vector<uint8_t> bytes, std::string* error)
{
    // Read into a scratch definition so that a damaged file never leaves a
    // half-read map in use.
    CReprojectionDefinition loaded;
    try {
        plat::MemoryStream stream(std::move(bytes));
        plat::Archive ar(stream, plat::Archive::load);
        loaded.Serialize(ar);
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return false;
    }
    CopyFrom(loaded);
    return true;
}

bool CReprojectionDefinition::SaveToFile(const std::string& path, std::string* error)
{
    return plat::SaveArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); }, error);
}

// The distance from the present origin is compared with the pixel size: at a pixel size of 4, a
// move of 3.9 is ignored and one of 4 is carried out, which keeps small position changes from
// shifting the map.
bool CReprojectionDefinition::MoveCentre(double latitude, double longitude)
{
    if (!AutoCentre)
        return false;
    CDistance distance;
    distance.SetFromPoints(latitude, longitude, Navigation.m_originLatitude, Navigation.m_centralMeridian);
    if (distance.GetValue(0) < Navigation.m_pixelSize)
        return false;
    Navigation.m_originLatitude = latitude;
    Navigation.m_centralMeridian = longitude;
    Navigation.InvalidateProjection();
    // The projection is invalidated on both sides of this call: before it, because the origin has
    // just changed, and after it, because the false northing has.
    Navigation.AdjustFalseNorthing();
    Navigation.InvalidateProjection();
    return true;
}

namespace CMapOptionStore {

// "/data" gives "/data/Map options/". The path is returned whether or not ComposePath finds the
// folder, so callers who need to know ask through exists.
std::string GetFolder(const std::string& folder, bool create, bool* exists)
{
    std::string base = folder;
    if (base.empty()) {
        std::string appData;
        if (GetSpecialFolder(CSIDL_APPDATA, appData)) {
            if (appData.back() != '/')
                appData += '/';
            base = appData + "Brellin/Common";
        }
    }
    if (base.empty()) {
        if (exists)
            *exists = false;
        return std::string();
    }
    if (base.back() != '/')
        base += '/';
    std::string path;
    const bool there = ComposePath(base + "Map options", "", &path, create);
    if (exists)
        *exists = there;
    return path;
}

std::string GetFilePath(const std::string& name, const std::string& folder, bool addExtension, bool create)
{
    const std::string base = GetFolder(folder, create);
    if (base.empty())
        return std::string();
    // Map option names do not depend on case: a file already stored under the
    // name in another case is that map option, so it is loaded, replaced and
    // deleted instead of a second file beside it.
    const std::string file = name + (addExtension ? ".crd" : "");
    if (DIR* dir = opendir(base.c_str())) {
        std::string found;
        while (dirent* entry = readdir(dir)) {
            const std::string entryName = entry->d_name;
            // An exact match ends the search and wins over a spelling found earlier. With
            // "alps.crd" and "Alps.crd" both stored, "Alps" gives the second whatever order
            // readdir delivers; with only "alps.crd" it gives that one.
            if (entryName == file) {
                found.clear();
                break;
            }
            if (found.empty() && CompareNoCase(entryName, file) == 0)
                found = entryName;
        }
        closedir(dir);
        if (!found.empty())
            return base + found;
    }
    return base + file;
}

// "Alps.CRD" with ".nmf" gives "Alps.nmf"; a path that does not end in ".crd" keeps its whole name
// and gets the extension added.
std::string GetCompanionPath(const std::string& crdPath, const char* extension)
{
    std::string stem = crdPath;
    if (EndsWithNoCase(stem, ".crd"))
        stem.resize(stem.size() - 4);
    return stem + extension;
}

bool LoadByName(CReprojectionDefinition& definition, const std::string& name, const std::string& folder,
                std::string* path, std::string* error)
{
    // The folder is asked for with create set even for a load, so a name that is not stored fails
    // in LoadFromFile, not here.
    const std::string file = GetFilePath(name, folder, true, true);
    if (path)
        *path = file;
    if (file.empty()) {
        if (error)
            *error = "there is no map-options folder";
        return false;
    }
    return definition.LoadFromFile(file, error);
}

bool Save(const CReprojectionDefinition& definition, const std::string& name, const std::string& folder,
          std::string* path, std::string* error)
{
    const std::string file = GetFilePath(name, folder, true, true);
    if (path)
        *path = file;
    // An empty name is refused too, since it would otherwise be stored as a file called just
    // ".crd".
    if (file.empty() || name.empty()) {
        if (error)
            *error = "there is no map-options folder";
        return false;
    }
    // SaveToFile is not const, because Serialize also loads, so the caller's const definition is
    // copied first.
    CReprojectionDefinition copy(definition);
    return copy.SaveToFile(file, error);
}

bool FillComboBox(plat::IComboList* combo, const std::string& folder, bool keepSelection, bool create,
                  bool addNew)
{
    if (!combo)
        return false;
    const std::string pattern = GetFilePath("*", folder, true, create);
    plat::FillWithFileTitles(*combo, pattern, keepSelection, addNew ? "(new)" : "");
    return true;
}

std::vector<std::string> ListNames(const std::string& folder, bool create)
{
    plat::TextList list;
    FillComboBox(&list, folder, false, create, false);
    return list.Texts();
}

int InsertSorted(plat::IComboList* combo, const std::string& text, int start)
{
    return plat::InsertStringSorted(combo, text, start);
}

} // namespace CMapOptionStore
