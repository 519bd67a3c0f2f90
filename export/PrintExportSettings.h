#pragma once
// Layout and naming of printed and exported pictures of an image view: the
// area, the decorations, size limits, picture format and how output file
// names are built. Owners choose which groups of values the registry keeps.
#include "core/Settings.h"

#include <cstdint>
#include <string>

class CImageCharacteristics;

class CPrintExportSettings : public CSettings {
public:
    CPrintExportSettings();
    CPrintExportSettings(const CPrintExportSettings& other);
    ~CPrintExportSettings() override = default;
    CPrintExportSettings& operator=(const CPrintExportSettings& other)
    {
        CopyFrom(other);
        return *this;
    }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;
    void Reset(bool chain);

    void SetStoreOptions(bool on) { m_storeOptions = on; }
    void SetStoreImage(bool on) { m_storeImage = on; }
    void SetStoreFileName(bool on) { m_storeFileName = on; }
    void SetMigrateLegacy(bool on) { m_migrateLegacy = on; }
    bool GetStoreOptions() const { return m_storeOptions; }
    bool GetStoreImage() const { return m_storeImage; }
    bool GetStoreFileName() const { return m_storeFileName; }
    bool GetMigrateLegacy() const { return m_migrateLegacy; }

    std::string GetFormatExtension() const { return GetImageFormatExtension(m_format); }
    std::string GetFormatName() const { return GetImageFormatName(m_format); }
    static std::string GetImageFormatExtension(int format);
    static std::string GetImageFormatName(int format);
    static int ConvertLegacyFormat(int legacy);

    std::string BuildFileName(const std::string& documentPath, const std::string& satelliteName,
                              const std::string& dataType, int planeIndex, const std::string& values,
                              const CImageCharacteristics* characteristics, int64_t imageTime,
                              int64_t timeOffset) const;
    // defaultFolder: the application's export folder, used for automatic names when asked.
    // The name stays one file in the folder (a path separator in it, from an image's texts or
    // typed, becomes "_"). Empty, with the reason when asked, when there is no folder (a bare
    // name would land wherever the program happens to run) or no file name; the folder is not
    // created.
    std::string BuildFilePath(const std::string& documentPath, const std::string& satelliteName,
                              const std::string& dataType, int planeIndex, const std::string& values,
                              const CImageCharacteristics* characteristics, int64_t imageTime,
                              int64_t timeOffset, const std::string& defaultFolder,
                              std::string* error = nullptr) const;
    // The name with its path separators (and NULs) as "_"; empty for an empty name, "." and "..".
    static std::string MakePlainFileName(std::string name);

    enum Format { formatBMP = 0, formatTIFF = 1, formatJPEG = 2, formatPNG = 3, formatGeoTIFF = 4 };

    int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    bool m_title = false;
    bool m_information = false;
    bool m_mapOverlays = true;
    bool m_stationPosition = true;
    bool m_pointFeatures = true;
    bool m_latLonLegends = true;
    int32_t m_legendsFrequency = 10;
    int32_t m_format = formatJPEG;
    int32_t m_quality = 75;
    bool m_reduceColours = false;
    std::string m_filePath;
    bool m_trackFeatures = true;
    bool m_rangeRings = true;
    bool m_limitWidth = false;
    int32_t m_width = 12000;
    bool m_limitHeight = false;
    int32_t m_height = 12000;
    bool m_wholeImage = true;
    bool m_buildNameAutomatically = false;
    bool m_includeSatellite = true;
    bool m_includeDataType = true;
    bool m_includeChannels = true;
    bool m_includeValues = true;
    bool m_includeDateAndTime = false;
    bool m_useDefaultFolder = true;
    std::string m_folder;
    bool m_lightning = true;

private:
    bool m_storeOptions = false;
    bool m_storeImage = false;
    bool m_storeFileName = false;
    bool m_migrateLegacy = false;
};
