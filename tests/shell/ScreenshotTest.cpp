// The main window after start-up, compared with a stored picture. Text is
// drawn with whatever fonts the machine has, so the pictures are compared
// coarsely: same size, and blocks of 16 x 16 pixels close in mean colour.
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <QImage>
#include <QPixmap>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

constexpr int kBlock = 16;

// Mean of each block per channel.
std::vector<double> BlockMeans(const QImage& image, int* columns, int* rows)
{
    *columns = image.width() / kBlock;
    *rows = image.height() / kBlock;
    std::vector<double> out;
    for (int by = 0; by < *rows; ++by)
        for (int bx = 0; bx < *columns; ++bx) {
            double sum[3] = {};
            for (int y = by * kBlock; y < (by + 1) * kBlock; ++y)
                for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
                    const QRgb p = image.pixel(x, y);
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                }
            for (double s : sum)
                out.push_back(s / (kBlock * kBlock));
        }
    return out;
}

TEST(ScreenshotTest, MainWindowAfterStartUp)
{
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    shelltest::BoxRecorder boxes;
    COstrelApp app;
    app.m_splashDelayMs = 0;
    app.m_updateMimeDatabase = false;
    ASSERT_TRUE(app.InitInstance({}));
    CMainFrame* frame = app.GetMainFrame();
    ASSERT_TRUE(frame->isVisible());
    QCoreApplication::processEvents();
    const QImage shot = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
    app.ExitInstance();

    const std::string reference = testutil::SourceDir() + "/tests/shell/data/mainframe.png";
    if (std::getenv("ZELK_UPDATE_REFERENCE")) {
        ASSERT_TRUE(shot.save(QString::fromStdString(reference)));
        GTEST_SKIP() << "reference picture written";
    }
    QImage expected(QString::fromStdString(reference));
    ASSERT_FALSE(expected.isNull()) << reference;
    expected = expected.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), expected.size());

    int columns = 0, rows = 0;
    const std::vector<double> a = BlockMeans(shot, &columns, &rows);
    const std::vector<double> b = BlockMeans(expected, &columns, &rows);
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
    if (HasFailure())
        shot.save(QString::fromStdString(testutil::ScratchDir() + "/../mainframe-actual.png"));
}

} // namespace
