#pragma once
// The lightning database: an SQLite file of data sets (batches of flashes that
// another program adds) and their flashes. This class owns the schema and
// every SQL text used on the file; the main program opens it read-only and
// only calls the readers. SQL texts carry nothing but numbers the program
// formats itself.
#include "overlays/Database.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

struct TLightningFlash {
    int64_t LightningFlashID = 0;
    int64_t LightningDataSetID = 0;
    int64_t Time = 0; // seconds since 1970 UTC
    double TimeFraction = 0.0;
    double Duration = 0.0;
    double Latitude = 0.0;
    double Longitude = 0.0;
};

struct TLightningDataSet {
    int64_t LightningDataSetID = 0;
    int64_t StartTime = 0;
    int64_t EndTime = 0;
    int32_t Satellite = 0;
    std::string Source;
    bool Complete = false;
    int64_t Added = 0;
};

using CLightningFlashList = std::list<TLightningFlash>;
using CLightningDataSetMap = std::unordered_map<int64_t, TLightningDataSet>;

class CLightningDatabase : public CSQLiteDatabase {
public:
    // Flashes are thinned to one per cell of this many seconds and 1/this degrees.
    static constexpr int kThinningSeconds = 5;
    static constexpr int kThinningCellsPerDegree = 5;

    bool CreateSchema() override;
    bool PurgeBefore(int64_t before) override;

    // Both ends of the window included; flashes in time order. The map may be null.
    bool ReadFlashes(int64_t start, int64_t end, CLightningFlashList* flashes, CLightningDataSetMap* dataSets);
    bool ReadDataSet(int64_t id, TLightningDataSet* dataSet);
    // A complete data set overlapping the window was added or completed at or after changedSince.
    bool HasNewCompleteDataSet(int64_t changedSince, int64_t start, int64_t end);
    // Some complete data set ends at or after end.
    bool IsCompleteUpTo(int64_t end);

    // For the filling side; the main program never calls these.
    bool AddDataSet(TLightningDataSet* dataSet);
    bool AddFlashes(const CLightningFlashList* flashes);
    bool SetDataSetComplete(int64_t id);
    bool DeleteDataSet(int64_t id);

private:
    bool FindAny(const std::string& sql);
};
