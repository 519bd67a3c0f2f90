#pragma once
// The navigation an importer saves beside each archived polar pass.
#include <memory>

class CNavigation;
class CPolarOrbiterFile;

struct TPassStation {
    double heightMetres = 0;
    double westLongitude = 0; // degrees
    double latitude = 0;      // degrees
};

// A navigation object that serves every pass of an import run.
std::unique_ptr<CNavigation> CreatePassNavigation();
// Sets the navigation up from the pass's satellite settings and times.
bool SetUpPassNavigation(CNavigation* navigation, CPolarOrbiterFile* pass, const TPassStation& station);
// Raw lines and samples per preview pixel.
bool SetPassNavigationSubSampling(CNavigation* navigation, double factor);
