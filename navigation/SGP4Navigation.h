#pragma once
// Navigation of an image made from a polar-orbiter pass: the pass geometry is
// computed once from the satellite's elements, the station, the start time,
// the line rate, the swathe and the attitude, and stored with the image, so a
// stored navigation answers without the element file.
#include "navigation/Navigation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class COrbitEngine;
class CSatelliteSettings;
struct TAscendingNode;
struct TAttitude;
struct TObservation;
struct TOrbitRecord;
struct TPassGeometry;
struct TSatelliteTrack;
struct TStationRecord;

// What a pass file tells its navigation (the source of `CSGP4Navigation::Initialise`).
struct TPolarPassNavigationSource {
    const CSatelliteSettings* settings = nullptr; // required
    int passDirection = 0;                        // 4, 8, 10, 12, 14 northbound; 5, 9, ... southbound
    int64_t passStart = 0;                        // seconds since 1970 UTC; gives the pass date
    double startMsOfDay = 0;                      // time of day of the first scan line
    int pixels = 0;
    int lines = 0; // at most 10 920 are navigated
    double stationHeightMetres = 0;
    double stationWestLongitude = 0; // degrees
    double stationLatitude = 0;      // degrees
    // The pass's AHRPT administrative message file; empty when there is none.
    std::string administrativeMessagePath;
};

// What an image made without an open pass file tells its navigation
// (`CSGP4Navigation::InitialiseForImage`).
struct TImageNavigationSource {
    const CSatelliteSettings* settings = nullptr; // required
    int passDirection = 0;
    bool fromRawData = false;
    bool hasFrameRecord = false; // required with fromRawData
    int firstColumn = 0;
    double frameSubsampling = 1.0;
    double firstLineMsOfDay = 0;
    int width = 0;
    int height = 0;
    int64_t imageTime = 0; // seconds since 1970 UTC
    int cropColumnOffset = 0;
    int cropLineOffset = 0;
};

class CSGP4Navigation : public CNavigation {
public:
    CSGP4Navigation();
    CSGP4Navigation(const CSGP4Navigation& other);
    CSGP4Navigation& operator=(const CSGP4Navigation&) = delete;
    ~CSGP4Navigation() override;

    void Assign(const CNavigation& other) override;
    int Reset() override;
    // Throws plat::ArchiveException for a damaged record.
    void Serialize(plat::Archive& ar) override;
    // source: a `TPolarPassNavigationSource`.
    bool Initialise(const void* source, intptr_t arg1 = 0, intptr_t arg2 = 0) override;
    bool IsValid() const override;
    bool IsColumnReversed() const override;
    bool IsLineReversed() const override;
    int GetRawWidth() const override;
    int GetRawHeight() const override;
    bool GetRawColumnRange(int* first, int* last) const override;
    bool GetRawLineRange(int* first, int* last) const override;
    bool IsRawColumnInside(int column) const override;
    bool IsRawLineInside(int line) const override;
    bool ImageToRaw(int column, int line, int out[2]) override;
    bool RawToImage(double column, double line, double* x, double* y) override;
    bool RawToImagePixel(int column, int line, int out[2]) override;
    bool RawToLatLon(int column, int line, double* lat, double* lon) override;
    bool LatLonToRaw(double lat, double lon, double* column, double* line) override;
    // LatLonToRaw in two steps, for callers that interpolate between inversions: the scan
    // position before it is cut to whole samples and lines (see COrbitEngine::LatLonToScanPosition),
    // then the raw position of a whole scan sample and line. LatLonToRaw answers
    // ScanPixelToRaw(floor(sample), floor(line)).
    bool LatLonToScanPosition(double lat, double lon, double* sample, double* line);
    bool ScanPixelToRaw(int pixel, int scanLine, double* column, double* line) const;
    // LatLonToRaw for a place whose neighbours the pass sees, near scan line nearScanLine (see
    // COrbitEngine::LatLonToScanNear).
    bool LatLonToRawNear(double lat, double lon, int nearScanLine, double* column, double* line);
    // The scan lines (of LatLonToScanPosition) where the along-track direction turns unevenly
    // from the line before (a jolt of the attitude or the orbit): 1 for such a line and its
    // neighbours. Far from the nadir a turn shifts the lines' ends by whole fractions of a line.
    std::vector<uint8_t> GetRoughScanLines() const;
    bool GetSatelliteAnglesAtImage(int column, int line, double* zenith, double* azimuth) override;
    // Milliseconds after midnight UTC of the pass's date at which a raw line was scanned (beyond
    // 86 400 000 for a pass running past midnight); false without geometry or outside the lines.
    bool GetRawLineTime(int line, double* msOfDay) const;

    bool InitialiseForImage(const TImageNavigationSource& source);
    // False when the elements give no position for the pass (the navigation then answers nothing).
    bool RecomputeGeometry();
    bool SetSwatheAngle(double degrees);
    bool Renavigate();
    void ReleaseInverseNavigation();
    bool GetScanAngleAtImage(int column, int line, double* degrees);
    // Half the swathe in degrees.
    double GetSwatheAngle() const;
    // Inclination of the pass's elements, radians.
    double GetInclination() const;

    // Adds the attitude biases and sets the yaw-steering coefficients of an AHRPT administrative
    // message file to target (the navigation's own attitude when null), read through the reader
    // registered for such messages (navigation/AdministrativeMessage.h); false when there is no
    // reader, the file holds no valid message or any element or value is missing.
    bool ReadAttitudeFile(const std::string& path, TAttitude* target = nullptr);

    const TOrbitRecord& GetOrbitRecord() const { return *m_orbit; }
    const TStationRecord& GetStation() const { return *m_station; }
    const TObservation& GetObservation() const { return *m_observation; }
    const TAscendingNode& GetAscendingNode() const { return *m_node; }
    const TPassGeometry& GetPassGeometry() const { return *m_geometry; }
    const TAttitude& GetAttitude() const { return *m_attitude; }
    TAttitude& GetAttitude() { return *m_attitude; }
    int GetLinesPerSecond() const { return m_linesPerSecond; }
    COrbitEngine& GetEngine() { return *m_engine; }

    int32_t m_rawLeft = 0, m_rawTop = 0, m_rawRight = 0, m_rawBottom = 0;
    int32_t m_columnMirror = 0;

private:
    void RecoverSatellitePositions();
    void SetStationTexts(double heightKm, double westLongitude, double latitude);
    void SetPassDateTexts(int64_t time);
    // Pixels and lines the stored geometry can be navigated with.
    bool HasGeometry() const;
    // Milliseconds after the pass date's midnight of a scan line (the orbit engine's numbering).
    double ScanLineMs(int scanLine) const;

    void PrepareInverse();

    std::unique_ptr<COrbitEngine> m_engine;
    std::unique_ptr<TAscendingNode> m_node;
    std::unique_ptr<TPassGeometry> m_geometry;
    std::unique_ptr<TSatelliteTrack> m_track; // used when m_trackValid
    std::unique_ptr<TStationRecord> m_station;
    std::unique_ptr<TOrbitRecord> m_orbit;
    std::unique_ptr<TObservation> m_observation;
    std::unique_ptr<TAttitude> m_attitude;
    double m_startMs = 0; // start of the pass, ms of the day
    int32_t m_linesPerSecond = 6;
    bool m_inverseReady = false;
    bool m_geometryValid = false;
    bool m_trackValid = false;
};
