// An overlay made by the overlay tool's import, drawn by the main program's
// overlay drawing over a synthetic navigated image, compared with a stored
// picture. With ZELK_UPDATE_REFERENCE set the picture becomes the reference.
#include "overlaytool/import/OverlayImport.h"

#include "common/TestUtil.h"
#include "navigation/CartographicNavigation.h"
#include "overlays/Overlays.h"
#include "platform/base/Dib.h"

#include <QImage>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(OverlayPicture, ImportedOverlayDrawnOverANavigatedImage)
{
    const std::string dir = testutil::MakeTempDir("picture");
    // A coast-like ring and a line across the dateline, as a user's text file.
    testutil::WriteFileText(dir + "/pacific.txt", "LINE\n160 -10\n175 -5\n-175 -8\n-160 -20\n-165 -30\n170 -25\n"
                                                  "160 -10\nLINE\n170 10\n-170 12\n-150 25\n");
    const TOverlayImportResult r = ImportTextOverlayFile(dir + "/pacific.txt", dir + "/pacific.qlo");
    ASSERT_TRUE(r.ok) << r.error;

    // Plate carrée centred on the dateline, 50 km pixels.
    CCartographicNavigation nav;
    nav.m_projectionCode = 17;
    nav.m_spheroidCode = 19;
    nav.m_centralMeridian = 180.0;
    nav.m_width = 240;
    nav.m_height = 160;
    nav.m_pixelSize = 50.0;
    nav.m_referenceColumn = 120;
    nav.m_referenceLine = 80;
    nav.InvalidateProjection();

    plat::Dib picture(240, 160, 32);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            uint8_t* p = picture.GetLine(y) + x * 4;
            p[0] = static_cast<uint8_t>(60 + y / 2); // blue sea, darker to the north
            p[1] = static_cast<uint8_t>(x / 4);
            p[2] = 20;
            p[3] = 255;
        }
    COverlays set;
    set.m_overlayFolder = dir;
    set.m_majorGrid = false;
    set.m_minorGrid = false;
    set.AddOverlay(true, "pacific", plat::RGB(255, 255, 0), kLineSolid, kLineMedium);
    ASSERT_TRUE(set.DrawOnBitmap(&picture, &nav));
    EXPECT_EQ(set.GetDrawReport(), "");

    QImage shot(240, 160, QImage::Format_RGB32);
    int yellow = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            const uint8_t* p = picture.GetLine(y) + x * 4;
            shot.setPixel(x, y, qRgb(p[2], p[1], p[0]));
            yellow += p[2] == 255 && p[1] == 255 && p[0] == 0;
        }
    // Both lines drawn, the one across the dateline unbroken: well over their lengths in pixels.
    EXPECT_GT(yellow, 300);

    const std::string reference = testutil::SourceDir() + "/tests/overlaytool_import/data/veltrax-overlay.png";
    if (std::getenv("ZELK_UPDATE_REFERENCE")) {
        ASSERT_TRUE(shot.save(QString::fromStdString(reference)));
        GTEST_SKIP() << "reference picture written";
    }
    QImage expected(QString::fromStdString(reference));
    ASSERT_FALSE(expected.isNull()) << reference;
    expected = expected.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(expected.size(), shot.size());
    int differing = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x)
            differing += expected.pixel(x, y) != shot.pixel(x, y);
    EXPECT_LE(differing, 20) << "of " << 240 * 160 << " pixels";
    if (HasFailure()) {
        shot.save(QString::fromStdString(testutil::ScratchDir() + "/../veltrax-overlay-actual.png"));
        ADD_FAILURE() << "the picture is in " << testutil::ScratchDir() << "/../veltrax-overlay-actual.png";
    }
}

} // namespace
