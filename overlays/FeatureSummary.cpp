/*
 * Lists the stored features as name-and-type summaries, finds where such a summary belongs among
 * sorted rows, and supplies the rows and lookups of the choosers. ListStoredFeatures builds one
 * summary for each feature file that loads; SortedFeatureRow takes a summary, turns its type into
 * a picture and returns the index to insert it at. The combo lookups work on a map the caller
 * owns, from row to value or back.
 */
#include "overlays/FeatureSummary.h"

#include "core/Path.h"
#include "overlays/FeatureOverlay.h"
#include "platform/base/FileSystem.h"

#include <exception>
#include <strings.h>

CFeatureOverlaySummary::CFeatureOverlaySummary()
{
    SetDefaults();
}

CFeatureOverlaySummary::CFeatureOverlaySummary(const std::string& name, int type) : m_name(name), m_type(type) {}

CFeatureOverlaySummary::CFeatureOverlaySummary(const CFeatureOverlaySummary& other) : CSettings()
{
    CopyFrom(other);
}

CFeatureOverlaySummary& CFeatureOverlaySummary::operator=(const CFeatureOverlaySummary& other)
{
    CopyFrom(other);
    return *this;
}

CFeatureOverlaySummary::~CFeatureOverlaySummary() = default;

CSettings& CFeatureOverlaySummary::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // Another kind of settings object gives only its base part; the name and type here then keep
    // their values.
    if (const auto* o = dynamic_cast<const CFeatureOverlaySummary*>(&other); o && o != this) {
        m_name = o->m_name;
        m_type = o->m_type;
    }
    return *this;
}

void CFeatureOverlaySummary::SetDefaults()
{
    Reset(true);
    m_name.clear();
    m_type = -1;
}

bool ListStoredFeatures(std::vector<CFeatureOverlaySummary>* list, const std::string& baseFolder, bool create)
{
    if (!list)
        return false;
    list->clear();
    const std::string pattern = CFeatureOverlay::GetFilePath("*", baseFolder, true, create);
    try {
        plat::FileFinder finder;
        bool more = finder.FindFile(pattern);
        // One object is reused for all files; its type is read only after a load that succeeded.
        CFeatureOverlay work;
        while (more) {
            // The finder steps on before the current file is used, so a "continue" below cannot
            // skip the step and loop forever on one file.
            more = finder.FindNextFile();
            if (finder.IsDirectory())
                continue;
            const std::string path = finder.GetFilePath();
            bool loaded = false;
            try {
                loaded = work.LoadFromFile(path);
            } catch (const std::exception&) {
                loaded = false; // a damaged file is left out
            }
            if (!loaded)
                continue;
            CFeatureOverlaySummary summary;
            GetFileTitle(path, summary.m_name);
            summary.m_type = work.m_type;
            list->push_back(summary);
        }
    } catch (const std::exception&) {
    }
    // True says only that a list was given: an exception from the search ends the listing early
    // and keeps what was gathered.
    return true;
}

size_t SortedFeatureRow(const std::vector<TFeatureRow>& rows, size_t firstRow,
                        const CFeatureOverlaySummary& summary)
{
    const int picture = summary.GetPicture();
    // The first row that must follow the summary is returned, so an equal name goes behind those
    // already there. With rows of picture 0, 1 "Alpha" and 2, a summary of type 0 named "beta" has
    // picture 1 and gets index 2.
    for (size_t i = firstRow; i < rows.size(); ++i) {
        if (rows[i].picture < 1)
            continue;
        if (rows[i].picture > picture ||
            (rows[i].picture == picture && strcasecmp(rows[i].text.c_str(), summary.m_name.c_str()) > 0))
            return i;
    }
    return rows.size();
}

const std::vector<TChooserRow>& MarkerSymbolRows(bool lightning)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<TChooserRow> features = {{"(none)", 0},  {"Circle", 1},   {"Square", 2},
                                                      {"Diamond", 3}, {"Triangle", 4}, {"Plus", 5},
                                                      {"Cross", 6},   {"Star", 7},     {"Ship", 8}};
    static const std::vector<TChooserRow> flashes = {{"Lightning", 9}, {"Circle", 1},   {"Square", 2},
                                                     {"Diamond", 3},   {"Triangle", 4}, {"Plus", 5},
                                                     {"Cross", 6},     {"Star", 7}};
    return lightning ? flashes : features;
}

int LookupComboValue(const TComboRowValues* rowValues, int row)
{
    if (!rowValues)
        return -1;
    const auto it = rowValues->find(row);
    return it == rowValues->end() ? -1 : it->second;
}

int FindComboRow(const TComboRowValues* rowValues, int value)
{
    if (!rowValues)
        return -1;
    // The map runs in ascending row order, so of several rows with the same value the lowest is
    // found.
    for (const auto& [row, rowValue] : *rowValues)
        if (rowValue == value)
            return row;
    return -1;
}
