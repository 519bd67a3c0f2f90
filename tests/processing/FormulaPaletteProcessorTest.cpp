#include "processing/FormulaPaletteProcessor.h"

#include "common/TestUtil.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "documents/TiledTestUtil.h"
#include "processing/FormulaPalette.h"
#include "processing/PixelInfo.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Plane 0 is the grey byte; its calibrated value runs 250 .. 310 and is
// missing on every 17th level; level 0 has no data.
double CalibratedOf(int grey)
{
    return 250.0 + grey % 61;
}

class FakeView : public IPixelInfoSource {
public:
    bool GetPixelInfo(int column, int line, uint32_t pixel, TPixelInfo* info, bool, bool calibrated, bool,
                      bool, bool, bool, int) override
    {
        const int grey = int(pixel & 0xFF);
        info->X = column;
        info->Y = line;
        info->PlaneValid[0] = 1;
        info->PlaneValue[0] = grey;
        info->CalibratedValid[0] = calibrated && grey % 17 != 0;
        info->Calibrated[0] = CalibratedOf(grey);
        return true;
    }
};

class PaletteRunTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.Create(kWidth, kHeight, 8)) << data.GetErrorText();
        ASSERT_TRUE(tiledtest::FillPattern(data));
        palette.Scale = CFormulaPalette::ScaleLinear;
        palette.Minimum = 260;
        palette.Maximum = 300;
        palette.Count = 41;
        palette.Decimals = 0;
        palette.Rebuild();
        for (int i = 0; i < palette.Count; ++i)
            palette.Colours[size_t(i)] = uint32_t(i * 6) | uint32_t(255 - i * 6) << 8 | 0x80u << 16;
        palette.Formula.SetImageCharacteristics(&characteristics);
        run.Palette = &palette;
        run.Points = &view;
    }
    void UseFormula(const char* text) { ASSERT_TRUE(palette.Formula.Parse(text)); }
    // A fresh view image holding the 32-bit pattern, painted by a run with the
    // given workers (its tiles copied in and written back unless inPlace).
    plat::Dib Apply(int workers, bool* ok, std::string* error, bool inPlace = true)
    {
        CTiledImage image{testutil::MakeTempDir("pv")};
        EXPECT_TRUE(image.Create(kWidth, kHeight, 32));
        EXPECT_TRUE(tiledtest::FillPattern(image));
        CFormulaPaletteProcessor processor;
        processor.SetDocument(&document);
        processor.SetProcessorCount(workers);
        if (!inPlace)
            processor.SetTilesInPlace(false);
        *ok = processor.Run(&image, &data, &run, nullptr, workers);
        *error = processor.GetErrorText();
        return tiledtest::ReadAll(image);
    }

    static constexpr int kWidth = 1100, kHeight = 1030; // 3 x 3 tiles
    CTiledImage data{testutil::MakeTempDir("pd")};
    CImageCharacteristics characteristics;
    CFormulaPalette palette;
    FakeView view;
    CImageDoc document;
    TFormulaPaletteRun run;
};

TEST_F(PaletteRunTest, PaintsEveryPointAsOneWorkerDoes)
{
    UseFormula("result=calib(1)");
    bool ok = false;
    std::string error;
    const plat::Dib one = Apply(1, &ok, &error);
    ASSERT_TRUE(ok) << error;
    const plat::Dib four = Apply(4, &ok, &error);
    ASSERT_TRUE(ok) << error;
    int painted = 0, kept = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int grey = tiledtest::Pattern8(x, y);
            uint32_t want = tiledtest::Pattern32(x, y), colour;
            // No data, no calibrated value, or outside the range with the
            // outside colours off: the view pixel stays.
            if (grey != 0 && grey % 17 != 0 && palette.LookUpColour(CalibratedOf(grey), nullptr, &colour)) {
                want = (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF) | 0xFF000000u;
                ++painted;
            } else {
                ++kept;
            }
            ASSERT_EQ(one.GetPixel32(x, y), want) << x << "," << y;
            ASSERT_EQ(four.GetPixel32(x, y), want) << x << "," << y;
        }
    }
    EXPECT_GT(painted, 0);
    EXPECT_GT(kept, 0);
    // Tiles painted where the image keeps them come out as copied ones.
    for (const plat::Dib* inPlace : {&one, &four}) {
        const int workers = inPlace == &one ? 1 : 4;
        SCOPED_TRACE(workers);
        const plat::Dib copied = Apply(workers, &ok, &error, false);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(tiledtest::Rows(copied), tiledtest::Rows(*inPlace));
    }
}

TEST_F(PaletteRunTest, RangeOverPointsWithAndWithoutData)
{
    UseFormula("result=calib(1)");
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        CFormulaPaletteResultRangeProcessor processor;
        double minimum = -1, maximum = -1;
        EXPECT_FALSE(processor.GetRange(&minimum, &maximum)); // not run yet
        processor.SetDocument(&document);
        processor.SetProcessorCount(workers);
        ASSERT_TRUE(processor.Run(nullptr, &data, &run, nullptr, workers)) << processor.GetErrorText();
        ASSERT_TRUE(processor.GetRange(&minimum, &maximum));
        EXPECT_EQ(minimum, 250);
        EXPECT_EQ(maximum, 310);
        EXPECT_EQ(processor.GetNonFiniteCount(), 0);
    }
    // No point with a result: the range stays 0 to 0.
    UseFormula("result=raw(1)");
    CFormulaPaletteResultRangeProcessor none;
    none.SetDocument(&document);
    ASSERT_TRUE(none.Run(nullptr, &data, &run, nullptr, 2));
    double minimum = -1, maximum = -1;
    ASSERT_TRUE(none.GetRange(&minimum, &maximum));
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 0);
}

// Infinities and NaN are left out of the range and counted; a division by
// zero stops the run with its text, and the program goes on.
TEST_F(PaletteRunTest, NonFiniteResultsAndDivisionByZero)
{
    UseFormula("result=log(pixel(1)-7)"); // -inf at level 7, NaN below
    CFormulaPaletteResultRangeProcessor range;
    range.SetDocument(&document);
    ASSERT_TRUE(range.Run(nullptr, &data, &run, nullptr, 4)) << range.GetErrorText();
    double minimum, maximum;
    ASSERT_TRUE(range.GetRange(&minimum, &maximum));
    EXPECT_EQ(minimum, std::log(1.0));
    EXPECT_EQ(maximum, std::log(248.0));
    EXPECT_GT(range.GetNonFiniteCount(), 0);

    bool ok = true;
    std::string error;
    const plat::Dib before = Apply(4, &ok, &error);
    EXPECT_TRUE(ok) << error; // NaN and infinities find no colour

    UseFormula("result=1/(pixel(1)-7)");
    Apply(4, &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "A division by zero occurred during calculation");
    CFormulaPaletteResultRangeProcessor failed;
    failed.SetDocument(&document);
    EXPECT_FALSE(failed.Run(nullptr, &data, &run, nullptr, 3));
    EXPECT_EQ(failed.GetErrorText(), "A division by zero occurred during calculation");
    EXPECT_FALSE(failed.GetRange(&minimum, &maximum));

    // Without a palette or point source nothing runs.
    run.Points = nullptr;
    CFormulaPaletteResultRangeProcessor missing;
    missing.SetDocument(&document);
    EXPECT_FALSE(missing.Run(nullptr, &data, &run, nullptr, 1));
}

} // namespace
