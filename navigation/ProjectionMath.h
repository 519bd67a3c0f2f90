#pragma once
// Numerical helpers shared by the map projections (internal).
#include "navigation/Projection.h"

#include <cmath>

namespace proj_detail {

constexpr double kPi = 3.141592653589793238;
constexpr double kHalfPi = kPi * 0.5;
constexpr double kTwoPi = kPi * 2.0;
constexpr double kEpsilon = 1.0e-10;

double Sign(double x);
double ClampedAsin(double x);
double Msfnz(double e, double sinphi, double cosphi);
double Qsfnz(double e, double sinphi);
// Inline: the forward transforms call it for every point.
inline double Tsfnz(double e, double phi, double sinphi)
{
    double con = e * sinphi;
    con = std::pow((1.0 - con) / (1.0 + con), 0.5 * e);
    return std::tan(0.5 * (kHalfPi - phi)) / con;
}
double Phi1z(double e, double qs, long* flag);
void SetConformalSeries(CProjectionState* state, double a, double b);
// Latitude from the conformal-latitude argument ts (the tangent of half the conformal colatitude).
double Phi2z(const CProjectionState* state, double ts, long* flag);
// Newton iteration of the polyconic inverse, starting from the latitude in *phi.
long Phi4z(double es, double e0, double e1, double e2, double e3, double a, double b, double* c, double* phi);
double E0fn(double x);
double E1fn(double x);
double E2fn(double x);
double E3fn(double x);
double E4fn(double x);
double Mlfn(double e0, double e1, double e2, double e3, double phi);

// One projection of the set: which earth model and packed angles it reads, and its four operations.
struct ProjectionEntry {
    long code;
    bool ellipsoid;
    int angles[4]; // parameter indices of packed angles read, -1 ends
    long (*forwardInit)(CProjectionState*, double a, double b, double r, const double* angles,
                        const double* parameters);
    long (*inverseInit)(CProjectionState*, double a, double b, double r, const double* angles,
                        const double* parameters);
    ProjectionTransform forward;
    ProjectionTransform inverse;
};

const ProjectionEntry* FindProjection(long code);

} // namespace proj_detail
