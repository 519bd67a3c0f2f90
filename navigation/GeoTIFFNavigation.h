#pragma once
// Navigation of an image read from a GeoTIFF file: raster column and row to
// latitude and longitude through the file's tie points, pixel scales and
// GeoKeys. Mercator, oblique stereographic and polar stereographic projected
// rasters and geographic rasters are understood.
#include "navigation/Navigation.h"

#include <string>
#include <vector>

struct TGeoTIFFPoint {
    double x = 0, y = 0, z = 0;
};

class CGeoTIFFNavigation : public CNavigation {
public:
    CGeoTIFFNavigation();
    CGeoTIFFNavigation(const CGeoTIFFNavigation& other);
    CGeoTIFFNavigation& operator=(const CGeoTIFFNavigation& other);
    ~CGeoTIFFNavigation() override;

    void Assign(const CNavigation& other) override;
    int Reset() override;
    void Reset(bool withBase);
    void Serialize(plat::Archive& ar) override;
    // source: a const std::string* holding the GeoTIFF file's path.
    bool Initialise(const void* source, intptr_t arg1, intptr_t arg2) override;
    int GetRawWidth() const override { return m_width; }
    int GetRawHeight() const override { return m_height; }
    bool GetRawColumnRange(int* first, int* last) const override;
    bool GetRawLineRange(int* first, int* last) const override;
    bool IsRawColumnInside(int column) const override;
    bool IsRawLineInside(int line) const override;
    bool RawToLatLon(int column, int line, double* lat, double* lon) override;
    bool LatLonToRaw(double lat, double lon, double* column, double* line) override;
    // Raw pixel i is the cell centred on raw position i (see LatLonToRaw).
    bool HasCentredCells() const override { return true; }
    std::string GetProjectionDescription() override;

    // Reads the file's tags and keys; false when the model is not one of ours.
    bool InitialiseFromFile(const std::string& path);
    // After a refused file: what in its keys this navigation does not take, as
    // the end of a sentence ("its ... is ...").
    std::string GetRefusalText() const;
    // Derives the ellipsoid and projection constants from the key fields;
    // false when no ellipsoid can be found for a projected model.
    bool ComputeConstants();

    int32_t m_version = 1;
    int32_t m_width = 0;
    int32_t m_height = 0;
    double m_pixelScaleX = 0, m_pixelScaleY = 0, m_pixelScaleZ = 0;
    std::vector<TGeoTIFFPoint> m_rasterTiePoints;
    std::vector<TGeoTIFFPoint> m_modelTiePoints;

    int32_t m_modelType = 0;
    int32_t m_rasterType = 0;
    int32_t m_geographicType = 0;
    int32_t m_geodeticDatum = 0;
    int32_t m_primeMeridian = 0;
    double m_primeMeridianLongitude = -999;
    int32_t m_geographicLinearUnits = 0;
    double m_geographicLinearUnitSize = 0;
    int32_t m_geographicAngularUnits = 0;
    double m_geographicAngularUnitSize = 0;
    int32_t m_ellipsoid = 0;
    double m_semiMajorAxis = 0, m_semiMinorAxis = 0, m_inverseFlattening = 0;
    int32_t m_azimuthUnits = 0;
    int32_t m_projectedCSType = 0;
    int32_t m_projection = 0;
    int32_t m_coordinateTransformation = 0;
    int32_t m_projectedLinearUnits = 0;
    double m_projectedLinearUnitSize = 0;
    double m_standardParallel1 = -999, m_standardParallel2 = -999;
    double m_naturalOriginLongitude = -999, m_naturalOriginLatitude = -999;
    double m_falseEasting = -999999999, m_falseNorthing = -999999999;
    double m_falseOriginLongitude = -999, m_falseOriginLatitude = -999;
    double m_falseOriginEasting = -999999999, m_falseOriginNorthing = -999999999;
    double m_centreLongitude = -999, m_centreLatitude = -999;
    double m_centreEasting = -999999999, m_centreNorthing = -999999999;
    double m_scaleAtNaturalOrigin = 0, m_scaleAtCentre = 0;
    double m_azimuthAngle = -999, m_straightVerticalPoleLongitude = -999;

    // Derived, not stored.
    double m_a = 0, m_e = 0, m_R = 0, m_n = 0, m_c = 0, m_chi0 = 0;
    double m_originLongitude = 0, m_originLatitude = 0;
    double m_mercatorScale = 0;
    double m_mercatorOriginLongitude = 0;
    // Polar stereographic: distance from the pole per unit of t, and the pole (south when true).
    double m_polarFactor = 0;
    bool m_southPole = false;

private:
    bool Accept();
    double Angle(double value) const;
    void TiePoint(double* i, double* j, double* x, double* y) const;
    // A first model tie point that is not the model's origin.
    bool HasModelTiePoint() const;
};
