#pragma once
// The OLS of the DMSP satellites: a table from eight linear constants, for
// fine (6-bit) and smooth (8-bit) data of the visible and thermal channels.
#include "calibration/TabularCalibration.h"

#include <string>

class CDMSPCalibration : public CTabularCalibration {
public:
    static constexpr int kTypeId = 21;
    enum Constant {
        kFineThermalOffset,
        kFineThermalScale,
        kFineAlbedoOffset,
        kFineAlbedoScale,
        kSmoothThermalOffset,
        kSmoothThermalScale,
        kSmoothAlbedoOffset,
        kSmoothAlbedoScale,
        kConstants
    };

    CDMSPCalibration();
    ~CDMSPCalibration() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;
    bool InitialiseFromSource(CRawDataSource* source) override;
    bool InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                            const std::string& folder) override;
    double GetWavelength() const override;
    bool IsEditable() const override { return true; }
    bool FillEditorList(CEditorList* list) const override;
    bool ReadEditorList(const CEditorList* list) override;

    // The table of the plane kind and raw bits: 64 entries for fine data, else 256.
    bool BuildTable();
    double GetConstant(int i) const { return i >= 0 && i < kConstants ? m_constants[i] : 0.0; }
    void SetConstant(int i, double value)
    {
        if (i >= 0 && i < kConstants)
            m_constants[i] = value;
    }
    const std::string& GetCalibrationTypeText() const { return m_calibrationType; }

    void Reset(bool includeBases = true);

private:
    void ResetConstants();
    void SerializeConstants(plat::Archive& ar);

    std::string m_calibrationType;
    double m_constants[kConstants] = {};
};
