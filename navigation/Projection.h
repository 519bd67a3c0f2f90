#pragma once
// Map projections between geographic coordinates (radians) and projected
// plane coordinates (metres), after the USGS General Cartographic
// Transformation Package. Every constant lives in a state record the caller
// owns, so any number of projections can be used at once.

struct CProjectionState;

// Forward: (longitude, latitude) -> (x, y); inverse: (x, y) -> (longitude, latitude).
// Answers 0 on success, otherwise a status code.
using ProjectionTransform = long (*)(double in1, double in2, double* out1, double* out2,
                                     const CProjectionState* state);

using ProjectionParameters = double[15];

struct CProjectionState {
    double rMajor, rMinor, radius;
    double es, e;
    double conformalToGeodetic[6]; // sine series of the latitude in the conformal latitude
    double e0, e1, e2, e3, e4;
    double ml0;
    double ns, c, rh, f0; // cone constants and the radius of the parallel of origin
    double m1;
    double fac, ind, mcs, tcs;
    double lonCenter, latCenter, sinLat, cosLat;
    double latTrueScale, cosLatTrueScale;
    double falseEasting, falseNorthing;
    double pr[21], xlr[21];           // Robinson tables
    double prSlope[21], xlrSlope[21]; // and the slopes of their interpolating curves
    ProjectionTransform forward;
    ProjectionTransform inverse;
};

// Zero-fills a state before it is initialised for a projection.
void ClearProjectionState(CProjectionState* state);

// Initialise the forward or inverse transform of a projection. An unsupported
// code leaves status as the caller set it and installs nothing.
void ProjectionForwardInit(long code, long zone, const double* parameters, long spheroid, long* status,
                           CProjectionState* state);
void ProjectionInverseInit(long code, long zone, const double* parameters, long spheroid, long* status,
                           CProjectionState* state);

void GetSpheroidAxes(long spheroid, const double* parameters, double* a, double* b, double* r);
// Packed degrees-minutes-seconds (sign x DDDMMMSSS.ss) to decimal degrees;
// status 1116 and -1 for an impossible value.
double UnpackDMS(double packed, long* status);
double AdjustLongitude(double angle);

// Spheroid table of the package: 31 entries.
const char* GetSpheroidTableName(long code);
