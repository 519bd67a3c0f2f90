/*
 * Keeps a series as a list of feature names, stored in its own file beside the features, and loads
 * the named features into memory on request. Loading or saving by name handles the series file
 * alone; LoadFeatureOverlays must follow to fill the features and note each file's modification
 * time. Those times are the baseline against which later change checks compare, so a feature never
 * loaded cannot count as changed. Features that cannot be loaded are skipped, which means
 * positions in the feature list need not match positions in the name list.
 */
#include "overlays/SeriesOverlay.h"

#include "core/Path.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <set>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Nanoseconds: a member saved twice within one second is still a change.
bool FileTime(const std::string& path, int64_t* time)
{
    // Anything but a regular file fails and leaves the time unset, so callers must test the result
    // first.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

} // namespace

CSeriesOverlay::CSeriesOverlay() = default;

CSeriesOverlay::CSeriesOverlay(const CSeriesOverlay& other) : CMonitoredSettings()
{
    CopyFrom(other);
}

CSeriesOverlay& CSeriesOverlay::operator=(const CSeriesOverlay& other)
{
    CopyFrom(other);
    return *this;
}

CSeriesOverlay::~CSeriesOverlay() = default;

CSettings& CSeriesOverlay::CopyFrom(const CSettings& other)
{
    CMonitoredSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CSeriesOverlay*>(&other); o && o != this) {
        m_features = o->m_features;
        // The times travel with the features, so that the copy detects changes against the same
        // state of the files.
        m_featureTimes = o->m_featureTimes;
        m_featureNames = o->m_featureNames;
    }
    return *this;
}

void CSeriesOverlay::SetDefaults()
{
    CMonitoredSettings::SetDefaults();
    m_features.clear();
    m_featureTimes.clear();
    m_featureNames.clear();
}

void CSeriesOverlay::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        // Only the names are archived; the features and their times are rebuilt from the feature
        // files.
        ar << int32_t(1) << int32_t(m_featureNames.size());
        for (const std::string& name : m_featureNames)
            ar << name;
        return;
    }
    int32_t version = 0, count = 0;
    ar >> version >> count;
    // Checked before any name is read, so a damaged count cannot drive the loop below.
    if (count < 0 || count > kMaxNames)
        throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                     "The series file names an impossible number of features.");
    // Names are gathered aside, so an exception halfway through leaves the present list intact.
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
        std::string name;
        ar >> name;
        names.push_back(std::move(name));
    }
    m_featureNames = std::move(names);
}

std::string CSeriesOverlay::GetFolder(const std::string& base, bool create, bool* ok)
{
    bool exists = false;
    std::string folder = CFeatureOverlay::GetFeaturesFolder(base, create, &exists);
    if (ok)
        *ok = exists;
    return folder;
}

std::string CSeriesOverlay::GetFilePath(const std::string& name, const std::string& base, bool addExtension,
                                        bool create)
{
    std::string path;
    ComposePath(GetFolder(base, create, nullptr), name, &path, false);
    // The name is the file's title, whatever it ends in: the lists show a series by
    // its file title, so "x.ser" is kept in "x.ser.ser" and listed as "x.ser".
    if (addExtension)
        path += ".ser";
    return path;
}

std::string CSeriesOverlay::GetInstalledFolder(const std::string& base)
{
    return CFeatureOverlay::GetInstalledFeaturesFolder(base);
}

bool CSeriesOverlay::LoadByName(const std::string& name, const std::string& base, bool force, bool* changed,
                                std::string* path)
{
    try {
        const std::string file = GetFilePath(name, base, true, true);
        if (path)
            *path = file;
        // Without its folder the path names a file of the current folder,
        // which is no stored series.
        bool exists = false;
        // GetFilePath above may have created the folder but does not tell whether that worked, so
        // the folder is asked for again, without creating it.
        GetFolder(base, false, &exists);
        return exists && ReloadIfChanged(file, !force, changed);
    } catch (const std::exception&) {
        return false;
    }
}

bool CSeriesOverlay::SaveByName(const std::string& name, const std::string& base, std::string* path)
{
    try {
        // The path is handed out before the save is tried, so a caller can name the file even when
        // saving fails.
        const std::string file = GetFilePath(name, base, true, true);
        if (path)
            *path = file;
        // A folder that could not be made fails the save rather than leaving
        // the series in the current folder, where no list finds it.
        bool exists = false;
        GetFolder(base, false, &exists);
        return exists && SaveToFile(file);
    } catch (const std::exception&) {
        return false;
    }
}

bool CSeriesOverlay::LoadFeatureOverlays(const std::string& base, bool* changed)
{
    // The features are rebuilt from nothing, while the times stay for comparison with the files as
    // they are now.
    m_features.clear();
    std::set<std::string> seen;
    bool anyChanged = false;
    bool result = true;
    try {
        for (const std::string& name : m_featureNames) {
            if (name.empty())
                continue;
            seen.insert(name);
            const std::string path = CFeatureOverlay::GetFilePath(name, base, true, true);
            int64_t time = 0;
            if (!FileTime(path, &time)) {
                result = false;
                continue;
            }
            // A name without an earlier time is new, not changed: with 100 noted, a file time of
            // 250 reports a change, but a first load reports none.
            const auto known = m_featureTimes.find(name);
            if (known != m_featureTimes.end() && known->second != time)
                anyChanged = true;
            CFeatureOverlay feature;
            bool loaded = false;
            try {
                loaded = feature.LoadFromFile(path);
            } catch (const std::exception&) {
                loaded = false;
            }
            // The old time is kept on failure, so a file that changed and would not load goes on
            // being reported as changed.
            if (!loaded) {
                result = false;
                continue;
            }
            // This time was taken before the file was read; a save made during the load therefore
            // shows up as a change at the next check.
            m_featureTimes[name] = time;
            m_features.push_back(std::move(feature));
        }
    } catch (const std::bad_alloc&) {
    }
    // Forget the times of names no longer in the list, so that one added again later starts as
    // new. Names whose files failed are in the seen set and keep theirs.
    for (auto it = m_featureTimes.begin(); it != m_featureTimes.end();)
        it = seen.count(it->first) ? std::next(it) : m_featureTimes.erase(it);
    if (changed)
        *changed = anyChanged;
    return result;
}

bool CSeriesOverlay::HasFileChanged(const std::string& path) const
{
    if (path.empty())
        return false;
    if (CMonitoredSettings::HasFileChanged(path))
        return true;
    // Two steps up, from the file to its folder and from there to the base, which is right only
    // while the series folder lies directly in the base.
    std::string folder, base;
    GetFolderPart(path, folder);
    GetFolderPart(folder, base);
    return HaveFeaturesChanged(base);
}

bool CSeriesOverlay::HaveFeaturesChanged(const std::string& base) const
{
    for (const std::string& name : m_featureNames) {
        if (name.empty())
            continue;
        int64_t time = 0;
        const auto known = m_featureTimes.find(name);
        // The path is composed without creating folders, so a mere check leaves the disk alone. A
        // feature file that has vanished does not count as a change.
        if (FileTime(CFeatureOverlay::GetFilePath(name, base, true, false), &time) &&
            known != m_featureTimes.end() && known->second != time)
            return true;
    }
    return false;
}

std::vector<std::string> CSeriesOverlay::ListStoredSeries(const std::string& base, bool create)
{
    std::vector<std::string> titles;
    plat::FileFinder finder;
    bool more = finder.FindFile(GetFilePath("*", base, true, create));
    while (more) {
        // The finder moves on before the entry is used, and its answer serves the next round, so
        // the last entry is still listed when it returns false.
        more = finder.FindNextFile();
        if (finder.IsDirectory())
            continue;
        std::string title;
        GetFileTitle(finder.GetFilePath(), title);
        // Finds the first title that sorts after the new one, ignoring case, and inserts before
        // it: "beta" goes between "Alpha" and "Gamma". The list is thus in order after every
        // insertion.
        const auto at = std::find_if(titles.begin(), titles.end(), [&](const std::string& t) {
            return strcasecmp(t.c_str(), title.c_str()) > 0;
        });
        titles.insert(at, title);
    }
    return titles;
}
