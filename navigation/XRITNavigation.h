#pragma once
// Navigation of images built from xRIT segments: the projection that the
// segment's image navigation record names (normalised geostationary, polar
// stereographic, Mercator), scaled by the record's factors and offsets as the
// CGMS LRIT/HRIT dissemination format defines them.
#include "navigation/Navigation.h"

#include <cstdint>
#include <limits>
#include <string>

// The image structure record (9 bytes) as the navigation keeps it.
struct TXRITStructureRecord {
    uint8_t type = 0;
    uint16_t length = 0;
    uint8_t NB = 0;
    uint16_t NC = 0;
    uint16_t NL = 0;
    uint8_t compression = 0;
};

// The image navigation record (51 bytes) as the navigation keeps it.
struct TXRITNavigationRecord {
    uint8_t type = 0;
    uint16_t length = 0;
    char projectionName[32] = {};
    int32_t CFAC = 0;
    int32_t LFAC = 0;
    int32_t COFF = 0;
    int32_t LOFF = 0;
};

// What an xRIT segment gives its navigation. The segment files live in a
// subsystem above this one and implement it; every xRIT navigation takes a
// pointer to it as the source of Initialise.
class CXRITNavigationSource {
public:
    virtual ~CXRITNavigationSource() = default;
    // False when the segment has no image structure record.
    virtual bool GetStructureRecord(TXRITStructureRecord* record) = 0;
    // False when the segment has no image navigation record; false with the
    // reason when it has one that no navigation can be built on.
    virtual bool GetNavigationRecord(TXRITNavigationRecord* record, std::string* reason) = 0;
    virtual bool HasNavigationRecord() = 0;
    virtual int GetNavigationColumns() = 0;
    virtual int GetNavigationLines() = 0;

    // What the GOES navigations ask besides; other segments answer nothing.
    struct GOESSegment {
        uint8_t type = 0;
        uint16_t length = 0, imageId = 0, sequence = 0, startColumn = 0, startLine = 0, segments = 0,
                 columns = 0, lines = 0;
    };
    // 120 for a GOES LRIT or HRIT segment.
    virtual int GetNavigationTypeCode() { return 0; }
    // The product identifier of the NOAA LRIT header; -1 without one.
    virtual int GetNOAAProduct() { return -1; }
    virtual bool IsImageProduct() { return false; }
    virtual bool GetGOESSegment(GOESSegment*) { return false; }
    // The value of a text attribute ("grid_mapping", "x_scale_factor", ...); empty when absent.
    virtual std::string GetTextAttribute(const std::string&) { return {}; }
    // The segment number, first and last segment numbers and the count of segments.
    virtual void GetSegmentNumbers(int* segment, int* first, int* last, int* count)
    {
        *segment = *first = *last = *count = 1;
    }
};

class CXRITNavigation : public CNavigation {
public:
    enum Kind : int32_t { kindNone = 0, kindGEOS = 1, kindPOLAR = 2, kindMERCATOR = 3 };
    // The earth of the CGMS normalised geostationary projection, which the
    // segments' offsets and factors are computed for.
    static constexpr double kPolarRadius = 6356.5838;
    static constexpr double kEquatorialRadius = 6378.169;
    static constexpr double kSatelliteDistance = 42164.0;

    CXRITNavigation();
    CXRITNavigation(const CXRITNavigation& other);
    ~CXRITNavigation() override;

    void Assign(const CNavigation& other) override;
    int Reset() override;
    void Serialize(plat::Archive& ar) override;
    // source: a CXRITNavigationSource.
    bool Initialise(const void* source, intptr_t arg1, intptr_t arg2) override;
    bool IsValid() const override;
    bool IsColumnReversed() const override;
    bool IsLineReversed() const override;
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
    // LatLonToRaw of count places, each whose ok[i] is true on entry (ok[i] tells its answer): the
    // same values, with the terms of a latitude worked out once for a run of places that share it.
    void LatLonToRawMany(int count, const double* lat, const double* lon, double* columns, double* lines,
                         bool* ok);
    // Raw positions here are sample centres.
    bool HasCentredCells() const override { return true; }
    bool GetSatelliteAngles(double lat, double lon, double* zenith, double* azimuth) override;
    std::string GetProjectionDescription() override;
    std::string GetENVIMapInfo() override;

    // The reset of this class; with base the navigation's own fields too.
    void ResetXRIT(bool base);
    // Takes the records as a segment gives them; false (with the reason) for a
    // navigation record that no conversion could use.
    bool SetRecords(const TXRITStructureRecord& structure, const TXRITNavigationRecord* navigation,
                    std::string* reason);
    // The projection kind, longitude and hemisphere a projection name gives.
    static void ParseProjectionName(const char name[32], int32_t* kind, double* longitude,
                                    int32_t* hemisphere);
    // Why a navigation record cannot be used; empty when it can.
    static std::string CheckRecord(const TXRITStructureRecord& structure,
                                   const TXRITNavigationRecord& navigation);

    const TXRITStructureRecord& GetStructure() const { return m_structure; }
    const TXRITNavigationRecord& GetRecord() const { return m_record; }
    TXRITNavigationRecord& Record() { return m_record; }
    int32_t GetKind() const { return m_kind; }
    double GetLongitude() const { return m_longitude; }
    int32_t GetHemisphere() const { return m_hemisphere; }
    int32_t GetRecordVersion() const { return m_recordVersion; }
    double GetPolarRadius() const { return m_polarRadius; }
    double GetEquatorialRadius() const { return m_equatorialRadius; }
    double GetDistance() const { return m_distance; }

protected:
    // The terms of LatLonToRaw that depend on the latitude (and the earth) alone, of the last one asked.
    struct TLatitudeTerms {
        double lat = std::numeric_limits<double>::quiet_NaN(), rp = 0, re = 0;
        double cc = 0, sc = 0, rlen = 0;
    };
    bool LatLonToRawWith(double lat, double lon, double* column, double* line, TLatitudeTerms* terms);

    // The raw column and line of the first stored sample: the record counts columns and lines
    // from 1, so the sample at column c lies at COFF - c (the raw axes run against the record's).
    int64_t FirstRawColumn() const { return int64_t(m_record.COFF) - 1; }
    int64_t FirstRawLine() const { return int64_t(m_record.LOFF) - 1; }

    int32_t m_recordVersion = 5;
    TXRITStructureRecord m_structure;
    TXRITNavigationRecord m_record;
    int32_t m_kind = kindNone;
    double m_longitude = 0;
    int32_t m_hemisphere = 0;
    double m_polarRadius = kPolarRadius;
    double m_equatorialRadius = kEquatorialRadius;
    double m_distance = kSatelliteDistance;
};

// Registers the maker of a navigation class that lives in a subsystem above
// this one (the mission navigations of the geostationary subsystem); the
// factory answers it for that type id.
using NavigationMaker = std::unique_ptr<CNavigation> (*)();
void RegisterNavigationMaker(int type, NavigationMaker maker);
std::unique_ptr<CNavigation> MakeRegisteredNavigation(int type);
