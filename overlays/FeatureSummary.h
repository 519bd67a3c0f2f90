#pragma once
// What the lists of stored features show of each: its name and its type; and
// the rows of the feature-type and marker-symbol choosers.
#include "core/Settings.h"

#include <map>
#include <string>
#include <vector>

// A settings object like every record of a stored thing, though a summary is
// never stored itself: it keeps the registry and archive forms of the base,
// which hold nothing.
class CFeatureOverlaySummary : public CSettings {
public:
    CFeatureOverlaySummary();
    CFeatureOverlaySummary(const std::string& name, int type);
    CFeatureOverlaySummary(const CFeatureOverlaySummary& other);
    CFeatureOverlaySummary& operator=(const CFeatureOverlaySummary& other);
    ~CFeatureOverlaySummary() override;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;

    // The picture of the feature's row: 1 Points, 2 Track (0 is "(new)").
    int GetPicture() const { return m_type + 1; }

    std::string m_name;
    int m_type = -1; // -1: not set
};

// Every ".ftr" file of the features folder that loads, in the file system's order.
bool ListStoredFeatures(std::vector<CFeatureOverlaySummary>* list, const std::string& baseFolder,
                        bool create);
// Where a summary goes among rows already sorted: by picture (type + 1),
// then by name without regard to case; rows with a picture below 1 are passed over.
struct TFeatureRow {
    std::string text;
    int picture = 0;
};
size_t SortedFeatureRow(const std::vector<TFeatureRow>& rows, size_t firstRow,
                        const CFeatureOverlaySummary& summary);

struct TChooserRow {
    const char* text;
    int value;
};
// "(none)" 0 ... "Ship" 8 for features; "Lightning" 9 first and no "Ship" for lightning.
const std::vector<TChooserRow>& MarkerSymbolRows(bool lightning);

// A chooser's symbol value by row, filled with the chooser's rows.
using TComboRowValues = std::map<int, int>;
// The value of a row; -1 for a null map or a row it does not hold.
int LookupComboValue(const TComboRowValues* rowValues, int row);
// The first row that holds the value; -1 when none does or the map is null.
int FindComboRow(const TComboRowValues* rowValues, int value);
