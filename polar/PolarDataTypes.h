#pragma once
// The kinds of direct broadcast the station receives from polar orbiters, by
// their data type code, and the order in which a station prefers them.
#include "core/Settings.h"
// GetPolarDataTypeDefaultMode and GetPolarDataTypeFromElementCode, which the satellite settings use too.
#include "navigation/PolarDataTypeCodes.h"

#include <map>
#include <string>

std::string GetPolarDataTypeName(int code);
// Reception band in MHz; 0 to 0 for a type without one.
double GetPolarDataTypeLowerFrequency(int code);
double GetPolarDataTypeUpperFrequency(int code);
bool IsHRPTDataType(int code);

// An enabled flag and an order (0 the first choice) for each data type the
// owner offers. The owner fills the map with its types and their default order;
// reading the registry only reorders them.
class CDataTypePriorities : public CSettings {
public:
    CDataTypePriorities() = default;
    CDataTypePriorities(const CDataTypePriorities& other) : CSettings() { CopyFrom(other); }
    ~CDataTypePriorities() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    CDataTypePriorities& operator=(const CDataTypePriorities& other)
    {
        CopyFrom(other);
        return *this;
    }

    void Reset(bool includeBases = true);
    bool RanksBefore(int first, int second) const;

    bool m_enabled = false;
    std::map<int, int> m_priorities; // data type code to order
};
