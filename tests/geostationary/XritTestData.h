#pragma once
// Where the real received segments are, when this machine has them.
#include <string>

namespace xrittest {

// The folder of real xRIT segments ("shared/data/xrit" beside the source
// tree or one of its parents); empty when there is none.
std::string RealSegmentFolder();
// True when satpy can be imported; when it cannot, a test skips outside CI
// and fails in it (the caller does that with the reason given).
bool HaveSatpy(std::string* reason);

} // namespace xrittest
