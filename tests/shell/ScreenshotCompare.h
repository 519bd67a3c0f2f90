#pragma once
// Screenshots compared with stored reference pictures. Text is drawn with
// whatever fonts the machine has, so the pictures are compared coarsely: same
// size, and blocks of 16 x 16 pixels close in mean colour. With
// ZELK_UPDATE_REFERENCE set the shot becomes the reference instead.
#include "common/TestUtil.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace shelltest {

// Mean of each block of side `block` per channel.
inline std::vector<double> BlockMeans(const QImage& image, int block, int* columns, int* rows)
{
    *columns = image.width() / block;
    *rows = image.height() / block;
    std::vector<double> out;
    for (int by = 0; by < *rows; ++by)
        for (int bx = 0; bx < *columns; ++bx) {
            double sum[3] = {};
            for (int y = by * block; y < (by + 1) * block; ++y)
                for (int x = bx * block; x < (bx + 1) * block; ++x) {
                    const QRgb p = image.pixel(x, y);
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                }
            for (double s : sum)
                out.push_back(s / (block * block));
        }
    return out;
}

// `name` is a picture in tests/shell/data; a shot that does not match is kept
// beside the scratch folder for a look.
inline void ExpectLooksLikeReference(const QImage& picture, const std::string& name)
{
    const QImage shot = picture.convertToFormat(QImage::Format_RGB32);
    const std::string reference = testutil::SourceDir() + "/tests/shell/data/" + name;
    if (std::getenv("ZELK_UPDATE_REFERENCE")) {
        ASSERT_TRUE(shot.save(QString::fromStdString(reference)));
        GTEST_SKIP() << "reference picture written";
    }
    QImage expected(QString::fromStdString(reference));
    ASSERT_FALSE(expected.isNull()) << reference;
    expected = expected.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), expected.size());

    constexpr int kBlock = 16;
    int columns = 0, rows = 0;
    const std::vector<double> a = BlockMeans(shot, kBlock, &columns, &rows);
    const std::vector<double> b = BlockMeans(expected, kBlock, &columns, &rows);
    int badBlocks = 0;
    double total = 0;
    for (size_t i = 0; i < a.size(); i += 3) {
        double d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::fabs(a[i + c] - b[i + c]));
        total += d;
        if (d > 48)
            ++badBlocks;
    }
    const int blocks = columns * rows;
    EXPECT_LT(total / blocks, 6.0);
    // Text of another font can move a few blocks well away; the layout of
    // bars, panes and the document area cannot.
    EXPECT_LE(badBlocks, blocks / 50);
    if (::testing::Test::HasFailure()) {
        const std::string actual = testutil::ScratchDir() + "/../" + name.substr(0, name.rfind('.')) + "-actual.png";
        shot.save(QString::fromStdString(actual));
        ADD_FAILURE() << "the shot is in " << actual;
    }
}

} // namespace shelltest
