#pragma once
// Calibrations of the xRIT missions: the table that a segment's image data
// function carries (GOES relayed with MSG, JMA, COMS and GK-2A; Electro-L
// carries none that is usable), and the Meteosat 5 to 7 images whose
// coefficients stand in their prologue.
#include "calibration/TabularCalibration.h"
#include "core/RawDataSource.h"

#include <string>

class CXRITFile;
class CMSGXRITFile;
class CXRITSegmentFinder;
class CXRITDataDefinitionSubImage;

// A catalogued channel as its calibration reads it: its plane kind, and the
// catalogue that holds the other segments of its image (the prologue), which
// may lie in another folder than the channel's own segments.
class CXRITCatalogueItem : public CReceivedDataItem {
public:
    CXRITCatalogueItem(int bandKind, CXRITSegmentFinder* finder) : m_bandKind(bandKind), m_finder(finder) {}
    int GetBandKind() const override { return m_bandKind; }
    CXRITSegmentFinder* GetFinder() const { return m_finder; }

private:
    int m_bandKind;
    CXRITSegmentFinder* m_finder;
};

class CXRITTableCalibration : public CTabularCalibration {
public:
    // The highest sub-image number taken: 2^16 entries, every real table has at most 2^12.
    static constexpr int kMaxNumber = 16;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;
    bool InitialiseFromSource(CRawDataSource* source) override;
    // The table is the segment's own: the catalogue entry and folder add nothing.
    bool InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                            const std::string& folder) override;

    // Why the calibration stays uncalibrated; empty once it is calibrated.
    const std::string& GetReason() const { return m_reason; }
    // The table rule on a parsed sub-image; false with the reason when the
    // sub-image gives no table.
    bool BuildTable(const CXRITDataDefinitionSubImage& sub, bool stepped);

protected:
    enum Rule { ruleNone, rulePlain, ruleStepped };
    CXRITTableCalibration(int typeId, const char* instrument, bool normaliseForSun, Rule rule);

    Rule m_rule;
    std::string m_reason;
};

class CMSGXRITGOESCalibration : public CXRITTableCalibration {
public:
    static constexpr int kTypeId = 15;
    CMSGXRITGOESCalibration() : CXRITTableCalibration(kTypeId, "Imager", true, rulePlain) {}
};

class CJMAXRITCalibration : public CXRITTableCalibration {
public:
    static constexpr int kTypeId = 13;
    CJMAXRITCalibration() : CXRITTableCalibration(kTypeId, "Imager", false, rulePlain) {}
};

class CCOMSXRITCalibration : public CXRITTableCalibration {
public:
    static constexpr int kTypeId = 24;
    CCOMSXRITCalibration() : CXRITTableCalibration(kTypeId, "MI imager", false, ruleStepped) {}
};

class CElectroXRITCalibration : public CXRITTableCalibration {
public:
    static constexpr int kTypeId = 25;
    CElectroXRITCalibration() : CXRITTableCalibration(kTypeId, "MSU-GS radiometer", true, ruleNone) {}
};

// GOES LRIT and HRIT segments of the NOAA dissemination: the table of their
// calibrated sub-image, unlisted counts repeating the previous entry.
class CGOESLRITCalibration : public CTabularCalibration {
public:
    static constexpr int kTypeId = 12;
    CGOESLRITCalibration() : CGOESLRITCalibration(kTypeId) {}
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;
    bool InitialiseFromSource(CRawDataSource* source) override;
    // The table is the segment's own: the catalogue entry and folder add nothing.
    bool InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                            const std::string& folder) override;
    // The table of one sub-image; false with the reason when it gives none.
    bool BuildTable(const CXRITDataDefinitionSubImage& sub);
    const std::string& GetReason() const { return m_reason; }

protected:
    explicit CGOESLRITCalibration(int typeId) : CTabularCalibration(typeId) {}
    // HRIT: the first sub-image, whatever its name.
    virtual bool Chooses(const CXRITDataDefinitionSubImage& sub) const;
    std::string m_reason;
};

class CGOESHRITCalibration : public CGOESLRITCalibration {
public:
    static constexpr int kTypeId = 26;
    CGOESHRITCalibration() : CGOESLRITCalibration(kTypeId) {}

protected:
    bool Chooses(const CXRITDataDefinitionSubImage&) const override { return true; }
};

class CMSGXRITMeteosatCalibration : public CTabularCalibration {
public:
    static constexpr int kTypeId = 16;

    CMSGXRITMeteosatCalibration();
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;
    // Cannot be made from a segment alone: the prologue is another segment.
    bool InitialiseFromSource(CRawDataSource* source) override;
    // The prologue looked for in the folder.
    bool InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                            const std::string& folder) override;
    // The product's segment (its data set, service and product name) and a
    // finder of its prologue; answers true unless the base initialisation fails.
    bool InitialiseFromSegment(CMSGXRITFile& file, CXRITSegmentFinder& finder);

    double GetTemperatureA(int satellite = 0, int channel = -1) const;
    double GetTemperatureB(int satellite = 0, int channel = -1) const;
    double RadianceToTemperature(double radiance) const;
    double CountToTemperature(int count) const;
    // Fills the table from the coefficients (infra-red and water vapour only).
    bool BuildTable();

    int GetSatellite() const { return m_satellite; }
    int GetChannel() const { return m_channel; }
    double GetCoefficient() const { return m_coefficient; }
    double GetSpaceCount() const { return m_spaceCount; }
    void SetCoefficients(int satellite, int channel, double coefficient, double spaceCount);
    const std::string& GetReason() const { return m_reason; }

private:
    void ClearMembers();

    int m_satellite = 0;
    int m_channel = -1;
    double m_coefficient = 0;
    double m_spaceCount = 0;
    double m_temperatureA = 0;
    double m_temperatureB = 0;
    std::string m_reason;
};

// Makes the calibration factory answer the xRIT mission types and installs
// the SEVIRI calibration's prologue reader; opening any segment does it too.
void RegisterXRITCalibrations();
