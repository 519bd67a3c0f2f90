#pragma once
// Base of every archived polar-orbiter pass file: what the importer learned
// about the pass (start, direction, satellite settings, the scan-line index
// and the statistics of the raw counts), archived in the ".info" side file.
// A pass file never keeps its raw file open.
#include "documents/ImageStatistics.h"
#include "polar/AcquiredFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CSatelliteSettings;
class CDataUnit;

class CPolarOrbiterFile : public CAcquiredFile {
public:
    CPolarOrbiterFile();
    CPolarOrbiterFile(int64_t passStart, int64_t timeOffset, int direction,
                      const CSatelliteSettings& settings, double value1, double value2, double value3);
    CPolarOrbiterFile(const CPolarOrbiterFile& other);
    CPolarOrbiterFile& operator=(const CPolarOrbiterFile& other);
    ~CPolarOrbiterFile() override;

    void Copy(const CAcquiredFile& other) override;
    void Close() override;
    bool Open(const std::string& path, bool temporary) override;
    bool WriteHeaders(plat::File& target) override;
    void Serialize(plat::Archive& ar) override;
    std::string GetSatelliteName(bool useCache) override;
    int GetPassDirection() override;
    std::string GetPassDirectionName(bool shortName) override;
    int64_t GetImageTime(bool useCache) override;
    int64_t GetTimeStamp() override;
    bool IsColumnOrderReversed(bool useCache) override;
    bool IsLineOrderReversed(bool useCache) override;

    virtual double GetStartTimeOfDay();
    virtual double GetEndTimeOfDay();
    virtual bool HasDayData();
    virtual bool HasNightData();
    // An empty unit of the file's record kind, or none.
    virtual std::unique_ptr<CDataUnit> CreateDataUnit();

    void ResetPass(bool resetBase, bool resetValues);
    void BuildLineIndex(bool clearMap);
    int CountMissingLines() const;
    // An index of that many missing lines, as a scan knows a pass before its import.
    void SizeLineIndex(int lines) { m_lineIndex.assign(static_cast<size_t>(lines > 0 ? lines : 0), -1); }
    // Reads scan line n through the index from the open raw file into the unit,
    // swapping bytes when the file is big-endian; false for a missing line or a
    // short read.
    bool ReadScanLine(plat::File& raw, int line, CDataUnit& unit);

    int64_t GetStartTime() const { return m_passStart; }
    void SetPassStart(int64_t t) { m_passStart = t; }
    void SetPassDirection(int code) { m_direction = code; }
    const CSatelliteSettings& GetSatelliteSettings() const { return *m_settings; }
    CSatelliteSettings& GetSatelliteSettings() { return *m_settings; }
    double GetValue(int i) const { return i >= 0 && i < 3 ? m_values[i] : 0.0; }
    const std::vector<int32_t>& GetLineIndex() const { return m_lineIndex; }
    std::map<int32_t, int32_t>& GetLineMap() { return m_lineMap; }
    const CImageStatistics& GetStatistics() const { return m_statistics; }
    CImageStatistics& GetStatistics() { return m_statistics; }

    static bool IsNorthbound(int direction);
    static std::string FormatDirection(int direction, bool shortName);

protected:
    // The few fields of the satellite settings that pass files read or set.
    std::string GetSettingsName() const;
    int GetSettingsDataType() const;
    void SetSettingsDataType(int type);

    int64_t m_passStart = acquired::kUnsetTime;
    int m_direction = 0;
    std::unique_ptr<CSatelliteSettings> m_settings;
    double m_values[3] = {0.0, 0.0, 0.0};
    std::vector<int32_t> m_lineIndex;
    CImageStatistics m_statistics;
    std::map<int32_t, int32_t> m_lineMap;
};
