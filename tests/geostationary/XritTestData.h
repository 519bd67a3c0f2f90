#pragma once
// Where the real received segments are, when this machine has them.
#include "common/TestUtil.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace xrittest {

// The folder of real xRIT segments ("shared/data/xrit" beside the source
// tree or one of its parents); empty when there is none.
std::string RealSegmentFolder();
// Why the named real segments cannot be used (no folder, or a file of them
// missing); empty when all are there.
std::string MissingRealSegments(const std::vector<std::string>& names);

// A copy of a real segment with its slot ("YYYYMMDDhhmm") and segment number
// changed in its annotation and record 128, under the name the annotation
// then gives; the data field only when asked for. Answers the copy's path.
std::string CopySegment(const std::string& source, const std::string& folder, const std::string& slot,
                        int segment, bool withData);

} // namespace xrittest

// A test of real segments needs them: without them it is skipped with the
// reason, except in continuous integration (CI=true), where it fails. Use in a
// test body or SetUp (it returns from the function).
#define REQUIRE_REAL_SEGMENTS(...)                                                                           \
    do {                                                                                                     \
        const std::string zelkWhy_ = xrittest::MissingRealSegments({__VA_ARGS__});                           \
        if (!zelkWhy_.empty()) {                                                                             \
            if (testutil::InCI())                                                                            \
                FAIL() << "real xRIT segments missing in CI: " << zelkWhy_;                                  \
            else                                                                                             \
                GTEST_SKIP() << zelkWhy_;                                                                    \
        }                                                                                                    \
    } while (0)
