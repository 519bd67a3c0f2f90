#pragma once
// A calibration that looks the value of every raw count up in a table.
#include "calibration/Calibration.h"

#include <vector>

class CTabularCalibration : public CCalibration {
public:
    static constexpr int kTypeId = 11;

    CTabularCalibration() : CTabularCalibration(kTypeId) {}
    ~CTabularCalibration() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;
    bool RawToValue(int raw, double* value, int temperatureUnit) override;
    // The table look-up of RawToValue for a whole run, with the same arithmetic.
    int RawToValues(const uint16_t* raw, int count, double* values, int temperatureUnit) override;

    // The table, indexed by raw count; NaN marks a count without value.
    const std::vector<double>& GetTable() const { return m_table; }
    // Takes a filled table and marks the calibration ready.
    void SetTable(std::vector<double> table);

    void Reset(bool includeBases = true);

protected:
    explicit CTabularCalibration(int typeId) : CCalibration(typeId) {}

    std::vector<double> m_table;
};
