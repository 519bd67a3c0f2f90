#pragma once
// What the station knows about one satellite (name, data type, calibrations,
// reception figures, swathe, element and bulletin sources, attitude
// corrections), and the collection of all satellites by identifier.
#include "calibration/CalibrationArray.h"
#include "core/Settings.h"

#include <cstdint>
#include <map>
#include <string>

class CTime;
struct TOrbitRecord;

class CSatelliteSettings : public CSettings {
public:
    CSatelliteSettings();
    CSatelliteSettings(const CSatelliteSettings& other);
    ~CSatelliteSettings() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;

    // Rebuilds the calibration array for the data type and calibration type.
    bool SetDefaultCalibrations();
    bool CreateCalibrations() { return SetDefaultCalibrations(); }
    double GetFrequency() const;
    bool CopyPredictionData(const CSatelliteSettings* other);
    // The record the orbit engine and the SGP4 navigation take, and its inverse
    // for passes that bring their own elements.
    bool GetOrbitRecord(TOrbitRecord* record) const;
    bool SetElementsFromOrbitRecord(const TOrbitRecord* record);
    // Reads the elements (and, when named, the TBUS bulletin) from the files in
    // folder. A pass time of 0 means no pass; with a pass of more than 12 lines
    // the pass direction is found as well.
    bool UpdateOrbitalElements(const std::string& folder, const CTime& passTime, int lines);
    bool ReadTBUS(const std::string& folder);

    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    int GetDataType() const { return m_dataType; }
    void SetDataType(int type) { m_dataType = type; }
    int GetCalibrationType() const { return m_calibrationType; }
    void SetCalibrationType(int type) { m_calibrationType = type; }
    CCalibrationArray& GetCalibrations() { return m_calibrations; }
    const CCalibrationArray& GetCalibrations() const { return m_calibrations; }
    bool GetElementsRead() const { return m_elementsRead; }
    bool GetTBUSRead() const { return m_tbusRead; }
    int GetPassDirection() const { return m_passDirection; }

    CSatelliteSettings& operator=(const CSatelliteSettings& other)
    {
        CopyFrom(other);
        return *this;
    }

    void Reset(bool includeBases = true);

    std::string m_name;
    int m_dataType = -1;
    int m_calibrationType = -1;
    CCalibrationArray m_calibrations;
    bool m_useFrequencyPreset = true;
    int m_frequencyPreset = 0;
    double m_frequency = 0;
    int m_polarisation = 0;
    double m_swathe = 0;
    int m_scanRate = 0;
    std::string m_elementFileName;
    std::string m_elementSetName;
    // Epoch (YYDDD.DDDDDDDD), node, argument of perigee, eccentricity,
    // inclination, B*, mean anomaly, mean motion, half first and sixth second
    // derivative of the mean motion.
    double m_epoch = 0;
    double m_raan = 0;
    double m_argumentOfPerigee = 0;
    double m_eccentricity = 0;
    double m_inclination = 0;
    double m_drag = 0;
    double m_meanAnomaly = 0;
    double m_meanMotion = 0;
    double m_meanMotionDot = 0;
    double m_meanMotionDotDot = 0;
    std::string m_elementLine1;
    std::string m_elementLine2;
    std::string m_tbusFileName;
    std::string m_tbusName;
    std::string m_tbusData;
    int m_mode = -1;
    bool m_attitudeBiasValid = false;
    double m_pitchBias = 0;
    double m_rollBias = 0;
    double m_yawBias = 0;
    bool m_yawSteeringValid = false;
    double m_yawSteeringCx = 0;
    double m_yawSteeringCy = 0;
    double m_yawSteeringCz = 0;
    // Not stored.
    int m_passDirection = 0;
    bool m_elementsRead = false;
    bool m_tbusRead = false;
};

class CSatelliteSettingsArray : public CSettings {
public:
    CSatelliteSettingsArray() = default;
    CSatelliteSettingsArray(const CSatelliteSettingsArray& other) : CSettings() { CopyFrom(other); }
    ~CSatelliteSettingsArray() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    // Replaces the whole stored list with this one.
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    // Other programs change the stored list while this one is held (the
    // sample tool adds a satellite while Zelk runs). These take in what they
    // changed since the list was last read or written here, and write back
    // only what was changed here, so neither side's changes are lost. Where
    // both changed one satellite, this side's change stands; a satellite
    // added here under an identifier another program gave to one of its own
    // moves to a new identifier.
    bool MergeRegistry(HKEY root, const std::string& keyPath);
    bool WriteChangesToRegistry(HKEY root, const std::string& keyPath);
    // True when the hive may have been changed by another program since the
    // list was last read or written.
    bool RegistryChanged() const;

    int AllocateId() { return m_nextId++; }
    bool FindByName(const std::string& name, CSatelliteSettings* out) const;
    std::string GetFailedUpdateNames(int* count) const;
    bool CopyPredictionData(const CSatelliteSettingsArray* other);
    bool IsNewerThan(const CSatelliteSettingsArray* other) const;
    bool UpdateAllOrbitalElements(const std::string& folder);

    std::map<int, CSatelliteSettings>& GetSatellites() { return m_satellites; }
    const std::map<int, CSatelliteSettings>& GetSatellites() const { return m_satellites; }
    int GetNextId() const { return m_nextId; }

    CSatelliteSettingsArray& operator=(const CSatelliteSettingsArray& other)
    {
        CopyFrom(other);
        return *this;
    }

    void Reset(bool includeBases = true);

private:
    // The stored list as last read or written here: each satellite's
    // fingerprint by identifier, the stored next identifier, and the hive's
    // change count at that moment.
    struct TStoredList {
        HKEY root = nullptr;
        std::string keyPath;
        std::map<int, std::string> fingerprints;
        int nextId = 0;
        uint64_t hiveChanges = 0;
    };
    // Caller holds a registry transaction on root.
    bool MergeStored(HKEY root, const std::string& keyPath);
    void NoteStored(HKEY root, const std::string& keyPath, uint64_t hiveChanges);

    std::map<int, CSatelliteSettings> m_satellites;
    int m_nextId = 0;
    uint64_t m_updateTime = 0;
    TStoredList m_stored;
};
