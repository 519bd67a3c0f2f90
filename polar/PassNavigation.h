#pragma once
// The navigation an importer saves beside each archived polar pass, kept
// behind these few functions so that the importers do not depend on how the
// orbit is modelled.
#include <memory>

class CNavigation;
class CPolarOrbiterFile;

// A navigation object that serves every pass of an import run; none when the
// orbit model is not available.
std::unique_ptr<CNavigation> CreatePassNavigation();
// Sets the navigation up from the pass's satellite settings and times.
bool SetUpPassNavigation(CNavigation* navigation, CPolarOrbiterFile* pass);
// Raw lines and samples per preview pixel.
bool SetPassNavigationSubSampling(CNavigation* navigation, double factor);
