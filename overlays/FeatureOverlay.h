#pragma once
// A feature: a user-defined set of geographic points drawn over navigated
// images as markers with labels ("Points") or as one line through them
// ("Track"), optionally with range rings around each point. Each feature is a
// ".ftr" file of its own in the features-and-series folder, named after the
// feature; the station's marker and rings use the same class in the registry.
#include "core/Settings.h"
#include "overlays/RangeRing.h"
#include "platform/base/Dib.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class CFeaturePoint : public CSettings {
public:
    CFeaturePoint();
    CFeaturePoint(const CFeaturePoint& other);
    CFeaturePoint& operator=(const CFeaturePoint& other);
    // Lists of hundreds of thousands of imported points grow by moving.
    CFeaturePoint(CFeaturePoint&& other) noexcept;
    CFeaturePoint& operator=(CFeaturePoint&& other) noexcept;
    ~CFeaturePoint() override;

    CSettings& CopyFrom(const CSettings& other) override;
    bool IsEqual(const CSettings& other) const override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;

    // A latitude of 400 (the default) means no position yet.
    bool HasPosition() const { return m_latitude < 390.0 && m_longitude < 390.0; }

    // One line of a points text file: show, latitude (°N), longitude (°W) and
    // the quoted label, line end included. Coordinates keep every digit they
    // need to come back equal.
    std::string FormatCsvLine() const;
    // False (and the defaults) when the line holds no point.
    bool ParseCsvLine(const std::string& line);

    bool m_enabled = false;
    double m_latitude = 400.0;   // degrees North
    double m_longitude = -400.0; // degrees East
    std::string m_title;
};

class CFeatureOverlay : public CSettings {
public:
    enum : int { typePoints = 0, typeTrack = 1 };
    enum : int { unitKilometres = 0, unitStatuteMiles = 1, unitNauticalMiles = 2 };

    CFeatureOverlay();
    CFeatureOverlay(const CFeatureOverlay& other);
    CFeatureOverlay& operator=(const CFeatureOverlay& other);
    ~CFeatureOverlay() override;

    CSettings& CopyFrom(const CSettings& other) override;
    bool IsEqual(const CSettings& other) const override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    // The ".ftr" record.
    void Serialize(plat::Archive& ar) override;

    // The features-and-series folder under the base folder (the user's data
    // folder when empty); empty when it does not exist (and was not created).
    static std::string GetFeaturesFolder(const std::string& baseFolder, bool create, bool* exists);
    static std::string GetFilePath(const std::string& name, const std::string& baseFolder, bool addExtension,
                                   bool create);
    static std::string GetInstalledFeaturesFolder(const std::string& programFolder);
    bool LoadByName(const std::string& name, const std::string& baseFolder, std::string* path);
    bool SaveByName(const std::string& name, const std::string& baseFolder, std::string* path);
    // Titled points in ascending title order (accents folded, case ignored,
    // equal titles keep their order), then the untitled ones as they were.
    void SortPointsByTitle();

    // The most points an import lets a feature reach: the feature manager
    // shows every point as a row of its grid, and a grid of this many rows
    // fills in about a second (ten million would take minutes and gigabytes).
    static constexpr size_t kMaxPointsAfterImport = 100'000;
    // How a long import reports its progress and is stopped, and why it
    // brought nothing.
    struct TImportControl {
        size_t maxPoints = kMaxPointsAfterImport;
        // Called now and then with the fraction of the file read; false cancels.
        std::function<bool(double fraction)> progress;
        bool cancelled = false;
        // Why the points stopped short of the file's (or none came); empty when they did not.
        std::string error;
    };
    // Each import appends to the point list and answers how many points it
    // appended (0 for a file it cannot read); nothing else of the feature changes.
    // Reading stops at the feature's most points (TImportControl, whose error
    // then says so), at a cancel or at an error; the points read before stay.
    int ImportPointsFromCsv(const std::string& path);
    int ImportPointsFromCsv(const std::string& path, TImportControl& control);
    // Placemarks' Point and LineString coordinates; temporaryFolder is where a
    // KMZ archive is unpacked (the system's when empty).
    int ImportPointsFromKml(const std::string& path, const std::string& temporaryFolder = std::string());
    int ImportPointsFromKml(const std::string& path, const std::string& temporaryFolder, TImportControl& control);
    int ImportPointsFromShapefile(const std::string& path);
    int ImportPointsFromShapefile(const std::string& path, TImportControl& control);
    // Every point, replacing the file whole; false (old file kept) on failure.
    bool ExportPointsToCsv(const std::string& path) const;

    int m_type = typePoints;
    std::vector<CFeaturePoint> m_points;
    plat::COLORREF m_lineColour = 0xFFFFFF;
    int m_lineStyle = 0;
    int m_lineWidth = 0;
    plat::COLORREF m_markerColour = 0xFFFFFF;
    int m_markerSymbol = 1;
    bool m_labelsEnabled = true;
    plat::COLORREF m_labelColour = 0xFFFFFF;
    std::string m_labelFont;
    int m_labelSize = 0;
    bool m_labelBold = false;
    bool m_labelItalic = false;
    bool m_labelUnderline = false;
    bool m_rangeRingsEnabled = false;
    int m_rangeRingUnits = unitKilometres;
    std::vector<CRangeRing> m_rangeRings;
    // Not stored: whether the views draw this feature.
    bool m_enabled = true;

private:
    // Appends what an import gathered, or answers 0 with the reason when refused.
    int AppendImported(std::vector<CFeaturePoint>&& added, bool refused, TImportControl& control);
};
