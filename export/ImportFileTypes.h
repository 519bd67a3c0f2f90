#pragma once
// Kinds of ready-made picture files the station receives (GeoTIFFs from
// another system, for example): where they arrive, how their names carry the
// image time, and the image document each becomes.
#include "core/Settings.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

// Where one plane of the document comes from and how it is calibrated.
struct TImportPlaneSet {
    bool invert = false;
    int32_t rawDataType = 0;
    int32_t calibratedDataType = 0;
    int32_t channel = 0;
    int32_t calibration = -1;
    std::string calibratedFormat;
    std::string calibratedUnits;
    std::string channelName;
    double wavelength = 0.0;
};

struct TImportFileDetails {
    std::string path;
    int64_t time = 0; // from the name, seconds since 1970 UTC
    int32_t satellite = -1;
    std::string satelliteName;
    int id = 0;
};

class CImportFileTypeParameters : public CSettings {
public:
    CImportFileTypeParameters() = default;
    CImportFileTypeParameters(const CImportFileTypeParameters&) = default;
    ~CImportFileTypeParameters() override = default;
    CImportFileTypeParameters& operator=(const CImportFileTypeParameters& other)
    {
        CopyFrom(other);
        return *this;
    }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;

    // The source file name with every token turned into "*".
    std::string BuildFileMask() const;
    // The image time the name gives; the file's creation time when the name has no usable date.
    int64_t ParseFileTime(const std::string& path) const;
    // Whether the source file name carries a date (a year token) for ParseFileTime.
    bool NameHoldsTime() const;
    bool MatchesFileName(const std::string& path) const;
    // Adds the matching files of baseFolder + source path, newer than minimumTime, in time order.
    bool FindFiles(const std::string& baseFolder, int64_t minimumTime, std::list<TImportFileDetails>* files,
                   int* errorCode = nullptr) const;

    int m_id = 0;
    bool m_visible = false;
    std::string m_name;
    std::string m_sourcePath;
    std::string m_sourceFileName;
    int32_t m_satellite = -1;
    std::string m_satelliteName;
    int32_t m_imageFormat = -1;
    int32_t m_imageBand = -1;
    std::string m_productName;
    TImportPlaneSet m_single, m_red, m_green, m_blue;
    std::string m_formulaPalette;
    std::string m_formula;
};

class CImportFileTypeParametersArray : public CSettings {
public:
    CImportFileTypeParametersArray() = default;
    ~CImportFileTypeParametersArray() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    bool FindFiles(const std::string& baseFolder, const std::string& name, const std::string& satellite,
                   int64_t minimumTime, std::list<TImportFileDetails>* files, int* errorCode = nullptr) const;
    const CImportFileTypeParameters* FindParametersForFile(const std::string& path) const;
    // The importer dialog's drop lists are filled from these lists, so that
    // this logic stays free of widgets. False without a list.
    // Distinct names, in map order.
    bool FillNameList(std::list<std::string>* list) const;
    // Satellite texts of the file types of that name; "(any satellite)" first when asked.
    bool FillSatelliteList(std::list<std::string>* list, const std::string& name, bool withAny) const;
    int NextID() { return m_nextID++; }
    CImportFileTypeParameters* Lookup(int id);
    const CImportFileTypeParameters* Lookup(int id) const;

    std::map<int, CImportFileTypeParameters> m_types;
    int32_t m_nextID = 0;
};
