#pragma once
// Comparison of a rendered picture with a reference picture kept under
// tests/controls/data. The reference is drawn once (ZELK_UPDATE_REFERENCE=1
// writes it and skips) and checked by eye before it is committed.
#include "common/TestUtil.h"

#include <QImage>
#include <QRect>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace guitest {

struct PictureDifference {
    bool referenceMissing = false;
    bool updated = false;
    int compared = 0;
    int differing = 0;
    // Differing pixels inside the focus rectangle, when one was given.
    int differingInFocus = 0;
    std::string actualPath;
};

// Pixels differ when any channel differs by more than the tolerance; pixels
// inside an excluded rectangle are not compared.
inline PictureDifference CompareWithReference(const QImage& picture, const std::string& name, int tolerance,
                                              const std::vector<QRect>& excluded = {},
                                              const QRect& focus = QRect(),
                                              const std::string& folder = "tests/controls/data")
{
    PictureDifference d;
    const QImage shot = picture.convertToFormat(QImage::Format_RGB32);
    d.actualPath = testutil::ScratchDir() + "/" + name;
    shot.save(QString::fromStdString(d.actualPath));
    const std::string refPath = testutil::SourceDir() + "/" + folder + "/" + name;
    if (std::getenv("ZELK_UPDATE_REFERENCE")) {
        d.updated = shot.save(QString::fromStdString(refPath));
        return d;
    }
    QImage ref(QString::fromStdString(refPath));
    if (ref.isNull() || ref.size() != shot.size()) {
        d.referenceMissing = true;
        return d;
    }
    ref = ref.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            bool skip = false;
            for (const QRect& r : excluded)
                skip |= r.contains(x, y);
            if (skip)
                continue;
            ++d.compared;
            const QRgb a = shot.pixel(x, y), b = ref.pixel(x, y);
            const bool differs = std::abs(qRed(a) - qRed(b)) > tolerance ||
                                 std::abs(qGreen(a) - qGreen(b)) > tolerance ||
                                 std::abs(qBlue(a) - qBlue(b)) > tolerance;
            d.differing += differs;
            d.differingInFocus += differs && focus.contains(x, y);
        }
    }
    return d;
}

} // namespace guitest

// Skips the test after writing a reference and fails on a missing one.
#define EXPECT_REFERENCE_READY(d)                                                                            \
    do {                                                                                                     \
        if ((d).updated)                                                                                     \
            GTEST_SKIP() << "reference picture written";                                                    \
        ASSERT_FALSE((d).referenceMissing) << "missing or resized reference; see " << (d).actualPath;      \
    } while (0)
