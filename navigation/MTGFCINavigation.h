#pragma once
// Pixels of an FCI level-1c grid to latitude and longitude and back: columns
// and lines are linear in the two scan angles of a geostationary imager over
// an ellipsoidal earth (the normalised geostationary projection). The grid
// is stored from its first line upwards while image lines run downwards.
#include "navigation/Navigation.h"

class CMTGFCINavigation : public CNavigation {
public:
    static constexpr int kTypeId = navMTGFCI;

    struct Parameters {
        double a = 0;    // equatorial radius, km
        double b = 0;    // polar radius, km
        double lat0 = 0; // sub-satellite latitude, degrees
        double lon0 = 0; // sub-satellite longitude, degrees
        double H = 0;    // height above the equatorial radius, km
        double dx = 0;   // scan-angle step per column, radians
        double dy = 0;   // scan-angle step per line, radians
        double x0 = 0;   // east-west scan angle of raw column 1, radians
        double y0 = 0;   // north-south scan angle of raw line 1, radians
        int32_t firstColumn = 0, lastColumn = 0;
        int32_t firstLine = 0, lastLine = 0;
    };

    CMTGFCINavigation();
    CMTGFCINavigation(const CMTGFCINavigation& other);
    ~CMTGFCINavigation() override;

    void Assign(const CNavigation& other) override;
    int Reset() override;
    // Throws plat::ArchiveException for a record whose numbers no grid could have.
    void Serialize(plat::Archive& ar) override;
    bool Initialise(const void* source, intptr_t arg1, intptr_t arg2) override;
    bool IsValid() const override;
    bool IsLineReversed() const override { return true; }
    // Raw positions are sample centres.
    bool HasCentredCells() const override { return true; }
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
    std::string GetProjectionDescription() override;

    const Parameters& GetParameters() const { return m_p; }
    void SetParameters(const Parameters& p) { m_p = p; }

private:
    Parameters m_p;
};
