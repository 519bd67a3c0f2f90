#pragma once
// Root of every navigation: maps an image pixel to latitude and longitude and
// back. Latitudes north positive, longitudes east positive, degrees.
#include <cstdint>
#include <memory>
#include <string>

namespace plat {
class Archive;
}

class CNavigation {
public:
    CNavigation();
    CNavigation(const CNavigation& other);
    CNavigation& operator=(const CNavigation&) = delete;
    virtual ~CNavigation();

    virtual void Assign(const CNavigation& other);
    virtual int Reset();
    virtual void Serialize(plat::Archive& ar);
    // source: the pass file, xRIT header or projection definition the subclass understands.
    virtual bool Initialise(const void* source, intptr_t arg1, intptr_t arg2);
    virtual bool IsValid() const;
    virtual bool IsColumnReversed() const;
    virtual bool IsLineReversed() const;
    virtual int GetImageWidth() const;
    virtual int GetImageHeight() const;
    virtual int GetRawWidth() const;
    virtual int GetRawHeight() const;
    virtual bool GetRawColumnRange(int* first, int* last) const;
    virtual bool GetRawLineRange(int* first, int* last) const;
    virtual bool IsRawColumnInside(int column) const;
    virtual bool IsRawLineInside(int line) const;
    virtual bool GetScaleRatio(const CNavigation* other, double* columnRatio, double* lineRatio) const;
    virtual bool ConvertRawPixel(int column, int line, const CNavigation* other, int out[2]);
    virtual bool ImageToRaw(int column, int line, int out[2]);
    virtual bool RawToImage(double column, double line, double* x, double* y);
    virtual bool RawToImagePixel(int column, int line, int out[2]);
    virtual bool PixelToIndex(int column, int line, unsigned* index);
    virtual bool IndexToPixel(int index, int out[2]);
    virtual bool RawToLatLon(int column, int line, double* lat, double* lon);
    virtual bool LatLonToRaw(double lat, double lon, double* column, double* line);
    // The raw pixel whose cell holds the place (see PixelOfPosition).
    virtual bool LatLonToRawPixel(double lat, double lon, int out[2]);
    // The pixel whose corner lies at or below a raw position (floor of both); false when it lies
    // beyond any pixel (a damaged navigation can place a position there). out may be null.
    static bool RawCornerPixel(double column, double line, int out[2]);
    // Whether raw pixel i is the cell from i - 0.5 to i + 0.5, its centre at the whole position
    // where RawToLatLon places it, rather than the cell from i to i + 1 (the base's answer).
    virtual bool HasCentredCells() const;
    // The pixel whose cell holds a raw position of LatLonToRaw, or an image position of
    // LatLonToImage: the nearest pixel where cells are centred, else the floor. out may be null.
    bool PixelOfPosition(double column, double line, int out[2]) const;
    virtual bool GetSatelliteAnglesAtImage(int column, int line, double* zenith, double* azimuth);
    virtual bool GetSatelliteAnglesAtRaw(int column, int line, double* zenith, double* azimuth);
    virtual bool GetSatelliteAngles(double lat, double lon, double* zenith, double* azimuth);
    virtual std::string GetProjectionDescription();
    virtual std::string GetENVIMapInfo();
    virtual std::string GetENVIProjectionInfo();

    int GetType() const { return m_type; }
    bool IsSameType(const CNavigation* other) const { return other && other->m_type == m_type; }
    bool ImageToLatLon(int column, int line, double* lat, double* lon);
    bool LatLonToImage(double lat, double lon, double* column, double* line);
    bool LatLonToImagePixel(double lat, double lon, int out[2]);
    bool ImageToIndex(int column, int line, unsigned* index);
    // Many pixels at once, for loops over whole images: the same answers as ImageToLatLon for
    // count pixels of one line from firstColumn on (ok[i] tells whether pixel i has a position),
    // and as LatLonToImagePixel for each position whose ok[i] is true on entry.
    virtual void ImageLineToLatLon(int line, int firstColumn, int count, double* lat, double* lon, bool* ok);
    virtual void LatLonToImagePixels(int count, const double* lat, const double* lon, int* columns,
                                     int* lines, bool* ok);
    bool IndexToImage(int index, int out[2]);
    bool SaveToFile(const std::string& path);

    // The fields the owner adjusts.
    int32_t m_imageOriginColumn = 0;
    int32_t m_imageOriginLine = 0;
    double m_subsampling = 1.0;
    int32_t m_cropColumnOffset = 0;
    int32_t m_cropLineOffset = 0;
    int32_t m_rawColumnOrigin = 0;
    int32_t m_rawLineOrigin = 0;
    double m_columnScale = 1.0;
    double m_lineScale = 1.0;

protected:
    // The arithmetic of ImageToRaw and RawToImagePixel with the reversals and the image size
    // given, so that a loop over many pixels asks for them once.
    bool ImageToRawWith(int column, int line, bool columnReversed, bool lineReversed, int out[2]) const;
    bool RawToImagePixelWith(int column, int line, bool columnReversed, bool lineReversed, int width,
                             int height, int out[2]) const;
    bool HasUnitScales() const { return m_subsampling == 1.0 && m_columnScale == 1.0 && m_lineScale == 1.0; }

    int32_t m_type = 0;
};

// Type ids of the factory.
enum NavigationType : int {
    navNone = 0,
    navXRIT = 1,
    navMSGXRIT = 2,
    navCartographic = 3,
    navGOESLRIT = 4,
    navJMAXRIT = 5,
    navGVAR = 6,
    navSGP4 = 7,
    navCOMSXRIT = 8,
    navElectroXRIT = 9,
    navGOESABI = 10,
    navGeoTIFF = 11,
    navMTGFCI = 12,
};

std::unique_ptr<CNavigation> CreateNavigation(int type);
std::unique_ptr<CNavigation> CreateNavigationOfSameType(const CNavigation* navigation);
std::unique_ptr<CNavigation> LoadNavigation(plat::Archive& ar);
std::unique_ptr<CNavigation> LoadNavigationFromFile(const std::string& path);

// Whether a pixel position, before offsets are added to it, is one an image
// could have; larger ones come from damaged scale fields.
bool FitsPixel(double x);

// Latitude and longitude texts of the read-outs; styles 0 to 5, others give "".
std::string FormatLatitude(double latitude, int style);
std::string FormatLongitude(double longitude, int style);

// Zenith and azimuth (degrees) of a satellite seen from a point; always true.
bool ComputeSatelliteViewAngles(double lat, double lon, double satLat, double satLon, double satRadius,
                                double* zenith, double* azimuth);
