#pragma once
// The remembered choices of a data export: which values of which plane, the
// area, and how they are written (delimited text, raw binary numbers or a
// GeoTIFF). Kept in the registry beside the dialog's placement; the processing
// macros build the same object for their data-export operation.
#include "core/Settings.h"
#include "export/PrintExportSettings.h"

#include <cstdint>
#include <string>

class CImageDefinition;

class CDataExportDlgSettings : public CSettings {
public:
    // Value kinds.
    enum {
        kPixelValues = 0,
        kRawValues = 1,
        kCalibratedValues = 2,
        kLatitudes = 3,
        kLongitudes = 4,
        kProductValues = 5,
        kSolarZenith = 6,
        kSolarAzimuth = 7,
        kNadir = 8,
        kPhase = 9,
        kSatelliteZenith = 10,
        kSatelliteAzimuth = 11,
        kRadianceValues = 12,
        kLightningFlashes = 13,
        kValueKindCount = 14
    };
    enum { kFormatText = 0, kFormatBinary = 1 };
    enum { kTextCustom = 0, kTextCSV = 1 };
    enum { kDelimiterComma, kDelimiterTab, kDelimiterSemicolon, kDelimiterSpace, kDelimiterOther };
    enum { kQualifierDouble, kQualifierSingle, kQualifierNone };
    enum { kBinaryCustom = 0, kBinaryGeoTIFF = 5 };
    enum { kDouble, kFloat, kLong, kULong, kShort, kUShort, kChar, kUChar, kBinaryTypeCount };
    enum { kBigEndian = 0, kLittleEndian = 1 };

    static constexpr const char* kRegistryKey = "Software\\Brellin\\Zelk\\Sticky things\\Data export";

    CDataExportDlgSettings();
    CDataExportDlgSettings(const CDataExportDlgSettings& other);
    ~CDataExportDlgSettings() override = default;
    CDataExportDlgSettings& operator=(const CDataExportDlgSettings& other)
    {
        CopyFrom(other);
        return *this;
    }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    // A missing "Temperature units" takes the application's choice (set it first).
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    // There is no file form.
    void Serialize(plat::Archive&) override {}
    void Reset(bool chain);
    void SetApplicationTemperatureUnits(int units) { m_applicationTemperatureUnits = units; }

    // Display texts of the codes; "(unknown)" outside each list.
    static std::string GetValueKindText(int code);
    static std::string GetByteOrderText(int code);
    static std::string GetBinaryFormatText(int code);
    static std::string GetBinaryTypeText(int code);
    static std::string GetTextDelimiterText(int code);
    static std::string GetTextFormatText(int code, bool longForm);
    static std::string GetTextQualifierText(int code);
    static std::string GetTemperatureUnitText(int code, bool longForm);
    // Bytes a value of the binary type takes; 0 for an unknown type.
    static int GetBinaryTypeSize(int code);
    // The kinds that belong to one plane of the image.
    static bool IsPlaneKind(int code)
    {
        return code == kPixelValues || code == kRawValues || code == kCalibratedValues || code == kRadianceValues;
    }

    // "CSV", "Text", "GeoTIFF", "Binary" or "(unknown)"; "csv", "txt", "tif", "bin" or empty.
    std::string GetFormatName() const;
    std::string GetFileExtension() const;

    // The name the file dialog proposes. timeInFileNames: 1 the image's own
    // offset, 2 the computer's present offset, anything else UTC.
    std::string GetDefaultFileName(const CImageDefinition& definition, const std::string& documentPath,
                                   int timeInFileNames) const;
    // Where an export made without a file dialog goes: the layout's path
    // (CPrintExportSettings::BuildFilePath, defaultFolder the application's export
    // folder) with the extension as in the default name. Empty, with the reason,
    // when the layout gives no path.
    std::string BuildFilePath(const CImageDefinition& definition, const std::string& documentPath,
                              int timeInFileNames, const std::string& defaultFolder,
                              std::string* error) const;

    int32_t m_values = kPixelValues;
    int32_t m_plane = 0;
    int32_t m_temperatureUnits = 0;
    int32_t m_format = kFormatText;
    int32_t m_textFormat = kTextCSV;
    int32_t m_textDelimiter = kDelimiterComma;
    int32_t m_textQualifier = kQualifierDouble;
    int32_t m_binaryFormat = kBinaryGeoTIFF;
    int32_t m_binaryType = kDouble;
    int32_t m_binaryByteOrder = kLittleEndian;
    std::string m_textOtherDelimiter;
    bool m_displayOverlays = true;
    CPrintExportSettings m_printExport;

private:
    // The format's extension put after a name or a path as the default name takes it.
    std::string WithExtension(std::string name) const;

    int m_applicationTemperatureUnits = 0;
};
