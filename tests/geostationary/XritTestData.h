#pragma once
// Where the real received segments are, when this machine has them.
#include <string>

namespace xrittest {

// The folder of real xRIT segments ("shared/data/xrit" beside the source
// tree or one of its parents); empty when there is none.
std::string RealSegmentFolder();

} // namespace xrittest
