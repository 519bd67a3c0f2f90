#pragma once
// Navigations of GOES imagery: the GVAR stream's imager grid, the GOES-R ABI
// fixed grid, and the xRIT navigation of GOES LRIT and HRIT segments.
#include "navigation/XRITNavigation.h"

// The GVAR scan geometry: forward (direction 1) from latitude and longitude
// relative to the sub-satellite point (degrees) to scan angles x, y in units
// of 2 pi / 50000 rad; inverse (direction -1) back. Answers 0 when the point is
// not visible or off the disc (outputs 0).
int GVARScanGeometry(int direction, double* x, double* y, double* latitude, double* longitude);

class CGVARNavigation : public CNavigation {
public:
    static constexpr double kColumnUnit = 0.127420998980632;
    static constexpr double kLineRatio = 1.748;

    CGVARNavigation();
    CGVARNavigation(const CGVARNavigation& other);
    void Assign(const CNavigation& other) override;
    int Reset() override;
    void Serialize(plat::Archive& ar) override;
    bool IsValid() const override { return m_valid != 0; }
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
    std::string GetProjectionDescription() override { return "Normalised geostationary projection"; }

    // The fields the image document fills from its ancillary block.
    int32_t m_valid = 0;
    int32_t m_firstLine = 0, m_lastLine = 0, m_firstColumn = 0, m_lastColumn = 0;
    int32_t m_referenceLine = 0, m_referenceColumn = 0;
    double m_subLatitude = 0, m_subLongitude = 0;
    int32_t m_value1 = 0, m_value2 = 0;
    int32_t m_satellite = 0;
    int32_t m_navigationWord = 0;

private:
    void ResetGVAR();
    int Cell() const { return m_navigationWord > 1 ? 4 : 1; }
};

class CGOESABINavigation : public CNavigation {
public:
    CGOESABINavigation();
    CGOESABINavigation(const CGOESABINavigation& other);
    void Assign(const CNavigation& other) override;
    int Reset() override;
    void Serialize(plat::Archive& ar) override;
    // source: a CXRITNavigationSource of a GOES LRIT or HRIT segment.
    bool Initialise(const void* source, intptr_t arg1, intptr_t arg2) override;
    bool IsValid() const override;
    int GetImageWidth() const override;
    int GetImageHeight() const override;
    int GetRawWidth() const override;
    int GetRawHeight() const override;
    bool GetRawColumnRange(int* first, int* last) const override;
    bool GetRawLineRange(int* first, int* last) const override;
    bool IsRawColumnInside(int column) const override;
    bool IsRawLineInside(int line) const override;
    bool GetScaleRatio(const CNavigation* other, double* columnRatio, double* lineRatio) const override;
    bool ConvertRawPixel(int column, int line, const CNavigation* other, int out[2]) override;
    bool ImageToRaw(int column, int line, int out[2]) override;
    bool RawToImage(double column, double line, double* x, double* y) override;
    bool RawToImagePixel(int column, int line, int out[2]) override;
    bool PixelToIndex(int column, int line, unsigned* index) override;
    bool IndexToPixel(int index, int out[2]) override;
    bool RawToLatLon(int column, int line, double* lat, double* lon) override;
    bool LatLonToRaw(double lat, double lon, double* column, double* line) override;
    bool GetSatelliteAngles(double lat, double lon, double* zenith, double* azimuth) override;
    std::string GetProjectionDescription() override { return "Normalised geostationary projection"; }

    int32_t m_version = 3;
    double m_height = 0, m_semiMajor = 0, m_semiMinor = 0, m_inverseFlattening = 0, m_originLatitude = 0,
           m_originLongitude = 0;
    int32_t m_sweepY = 0;
    int32_t m_xBounds[2] = {0, 0}, m_yBounds[2] = {0, 0};
    int32_t m_xScale = 0, m_xOffset = 0, m_yScale = 0, m_yOffset = 0;
    int32_t m_columns = 0;

private:
    void ResetABI();
    // The distance of the satellite from the earth's centre in km: the
    // attributes are in metres in every GOES-R file.
    double SatelliteDistanceKm() const;
};

class CGOESLRITNavigation : public CXRITNavigation {
public:
    CGOESLRITNavigation();
    CGOESLRITNavigation(const CGOESLRITNavigation& other);
    void Assign(const CNavigation& other) override;
    int Reset() override;
    void Serialize(plat::Archive& ar) override;
    bool Initialise(const void* source, intptr_t arg1, intptr_t arg2) override;
    bool ImageToRaw(int column, int line, int out[2]) override;
    bool RawToImage(double column, double line, double* x, double* y) override;
    bool RawToImagePixel(int column, int line, int out[2]) override;
    bool PixelToIndex(int column, int line, unsigned* index) override;
    bool IndexToPixel(int index, int out[2]) override;

    CXRITNavigationSource::GOESSegment m_segment;

private:
    int Shift() const { return m_segment.length ? int(m_segment.startLine) - 1 : 0; }
};
