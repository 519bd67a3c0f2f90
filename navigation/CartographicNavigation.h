/*
 * Describes an image laid out in a map projection, with the projection, the grid size and the
 * reference pixel held as public fields that callers write directly. A private flag records
 * whether the projection state is ready for those fields. Writing a field does not clear the flag,
 * so a change has to be followed by InvalidateProjection before the next conversion. Questions
 * about a projection or spheroid code are static, with member forms beside them that pass the
 * object's own code.
 */
#pragma once
// Navigation of an image already in a map projection: raw pixels are square
// cells of a fixed size in the plane of one projection of the set.
#include "navigation/Navigation.h"
#include "navigation/Projection.h"

#include <string>

class CCartographicNavigation : public CNavigation {
public:
    CCartographicNavigation();
    CCartographicNavigation(const CCartographicNavigation& other);
    CCartographicNavigation& operator=(const CCartographicNavigation& other);
    ~CCartographicNavigation() override;

    void Assign(const CNavigation& other) override;
    int Reset() override;
    void Serialize(plat::Archive& ar) override;
    // The size is the stored grid size, so it can be read before the projection has been
    // initialised.
    int GetRawWidth() const override { return m_width; }
    int GetRawHeight() const override { return m_height; }
    bool ImageToRaw(int column, int line, int out[2]) override;
    bool RawToImage(double column, double line, double* x, double* y) override;
    bool RawToImagePixel(int column, int line, int out[2]) override;
    bool RawToLatLon(int column, int line, double* lat, double* lon) override;
    bool LatLonToRaw(double lat, double lon, double* column, double* line) override;
    // Raw pixel (x, y) is the cell around the map point x, y pixel sizes from the origin.
    bool HasCentredCells() const override { return true; }
    void ImageLineToLatLon(int line, int firstColumn, int count, double* lat, double* lon, bool* ok) override;
    void LatLonToImagePixels(int count, const double* lat, const double* lon, int* columns, int* lines,
                             bool* ok) override;
    std::string GetProjectionDescription() override;
    std::string GetENVIMapInfo() override;
    std::string GetENVIProjectionInfo() override;
    // Projected metres of a point; without the false origin when includeFalseOrigin is false.
    virtual bool LatLonToProjected(double lat, double lon, double* x, double* y, bool includeFalseOrigin);

    void ResetFields(bool withBase);
    bool InitialiseProjection();
    // Clears the flag alone; m_parameters and m_state keep the values of the old fields until the
    // projection is initialised again.
    void InvalidateProjection() { m_projectionInitialised = false; }
    bool IsProjectionInitialised() const { return m_projectionInitialised; }
    void AdjustFalseNorthing();
    bool GetMapExtent(double* left, double* top, double* right, double* bottom, double* centreX,
                      double* centreY, int* centreColumn, int* centreLine, bool includeFalseOrigin);
    static double DegreesToPackedDMS(double degrees);

    static std::string GetProjectionNameOfCode(int code);
    std::string GetProjectionName() const { return GetProjectionNameOfCode(m_projectionCode); }
    static std::string GetSpheroidName(int code);
    std::string GetEllipsoidName() const { return GetSpheroidName(m_spheroidCode); }
    std::string GetProjectionAndEllipsoidName() const;
    bool GetEllipsoidAxes(double* a, double* b, double* r, bool* sphere, double* squaredEccentricity);
    std::string GetENVIProjectionText();
    std::string FormatENVIProjectionText(double a, double b, double r) const;
    static int GetENVIProjectionType(int code);
    int GetENVIProjectionType() const { return GetENVIProjectionType(m_projectionCode); }
    static std::string GetENVIDatumName(int spheroidCode);

    static bool UsesEllipsoid(int code);
    static bool UsesOriginLatitude(int code);
    static bool UsesCentralMeridian(int code);
    static bool UsesFalseEasting(int code);
    static bool UsesFalseNorthing(int code);
    static bool UsesFirstStandardParallel(int code);
    static bool UsesSecondStandardParallel(int code);
    // The member forms read m_projectionCode at the moment of the call, so they are right straight
    // after the code changes, even while the projection state is still stale.
    bool UsesEllipsoid() const { return UsesEllipsoid(m_projectionCode); }
    bool UsesOriginLatitude() const { return UsesOriginLatitude(m_projectionCode); }
    bool UsesCentralMeridian() const { return UsesCentralMeridian(m_projectionCode); }
    bool UsesFalseEasting() const { return UsesFalseEasting(m_projectionCode); }
    bool UsesFalseNorthing() const { return UsesFalseNorthing(m_projectionCode); }
    bool UsesFirstStandardParallel() const { return UsesFirstStandardParallel(m_projectionCode); }
    bool UsesSecondStandardParallel() const { return UsesSecondStandardParallel(m_projectionCode); }

    // Projection fields; call InvalidateProjection after changing any of them.
    int32_t m_projectionCode = 5;
    double m_firstParallel = 0;
    double m_secondParallel = 0;
    double m_originLatitude = 0;
    double m_centralMeridian = 0;
    // The false origin is kept in kilometres while LatLonToProjected gives metres, so 500 here
    // stands for 500000 there.
    double m_falseEasting = 0;  // km
    double m_falseNorthing = 0; // km
    int32_t m_spheroidCode = 12;
    int32_t m_width = 1000;
    int32_t m_height = 1000;
    // With the default grid this gives 1000 cells of 5 km, or 5000 km along a side.
    double m_pixelSize = 5.0; // km
    int32_t m_referenceColumn = 500;
    int32_t m_referenceLine = 500;

private:
    // Has to succeed before InverseRaw, ForwardRaw or Forward is called, since those three take a
    // ready projection for granted.
    bool EnsureProjection();
    // The conversions once the projection is ready.
    bool InverseRaw(int column, int line, double* lat, double* lon);
    bool ForwardRaw(double lat, double lon, double* column, double* line);
    bool Forward(double lat, double lon, double* x, double* y);

    // Starts false because m_parameters and m_state start as zeros, which describe no projection;
    // their contents count only while this is true.
    bool m_projectionInitialised = false;
    ProjectionParameters m_parameters = {};
    CProjectionState m_state = {};
};
