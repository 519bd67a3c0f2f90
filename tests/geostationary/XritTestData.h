#pragma once
// Where the real received segments are, when this machine has them.
#include <string>

namespace xrittest {

// The folder of real xRIT segments ("shared/data/xrit" beside the source
// tree or one of its parents); empty when there is none.
std::string RealSegmentFolder();

// A copy of a real segment with its slot ("YYYYMMDDhhmm") and segment number
// changed in its annotation and record 128, under the name the annotation
// then gives; the data field only when asked for. Answers the copy's path.
std::string CopySegment(const std::string& source, const std::string& folder, const std::string& slot,
                        int segment, bool withData);

} // namespace xrittest
