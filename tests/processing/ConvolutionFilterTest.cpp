// The four convolution filters against scipy.ndimage.convolve with the same
// kernels: every strength, 8 and 32 bits, corners and edges included.
#include "processing/ConvolutionFilter.h"

#include "common/TestUtil.h"
#include "platform/base/Dib.h"
#include "platform/base/PictureProgress.h"
#include "processing/Matrix.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace convolution_filter_test {

namespace {

// Runs the blur, sharpen, soften and edge filters over one small generated picture in 32-bit
// colour and 8-bit grey and compares each byte with scipy's result. Fill makes the picture, Bytes
// turns bitmaps into plain rows for the script, and the script's output is read back in the order
// in which the filters and strengths are looped over. Further tests pin down the strength limits,
// the matrix that holds the weights, cancelling through CountingProgress, and bitmaps that the
// filters must leave alone.
constexpr int kW = 23, kH = 17;

// Reads the picture (32-bit BGRA then 8-bit grey) and writes, for each filter
// and strength 1..10, the 32-bit and 8-bit results after one another.
const char* kScipyFilters = R"PY(
import sys
import numpy as np
from scipy import ndimage
w, h = int(sys.argv[2]), int(sys.argv[3])
raw = np.frombuffer(open(sys.argv[1], 'rb').read(), np.uint8)
colour = raw[:w * h * 4].reshape(h, w, 4).astype(np.int64)
grey = raw[w * h * 4:].reshape(h, w).astype(np.int64)
def kernels(name, s):
    if name == 'Blur':
        return np.ones((3, 3), np.int64)
    if name == 'Sharpen':
        c = [50, 45, 40, 35, 30, 25, 24, 23, 22, 21][s - 1]
        return np.array([[-2, -3, -2], [-3, c, -3], [-2, -3, -2]], np.int64)
    if name == 'Soften':
        c = [21, 18, 15, 12, 10, 8, 7, 6, 5, 4][s - 1]
        return np.array([[1, 2, 1], [2, c, 2], [1, 2, 1]], np.int64)
    k = -s * np.ones((3, 3), np.int64)
    k[1, 1] = 8 * s
    return k
def run(k, plane, mode):
    # convolve mirrors the kernel; these are symmetric, but say it anyway.
    s = ndimage.convolve(plane, k[::-1, ::-1], mode=mode, cval=0)
    total = int(k.sum())
    if total != 0:
        s = np.sign(s) * (np.abs(s) // abs(total)) * (1 if total > 0 else -1)
    return np.clip(s, 0, 255)
out = bytearray()
for name in ['Blur', 'Sharpen', 'Soften', 'Extract edges']:
    for s in range(1, 11):
        k = kernels(name, s)
        res = colour.copy()
        for c in range(3):
            res[:, :, c] = run(k, colour[:, :, c], 'constant')
        res[:, :, 3] = 255
        out += res.astype(np.uint8).tobytes()
        g = grey.copy()
        g[1:-1, 1:-1] = run(k, grey, 'constant')[1:-1, 1:-1]
        out += g.astype(np.uint8).tobytes()
open(sys.argv[4], 'wb').write(bytes(out))
)PY";

// Copies just the pixel bytes of each line, 92 for 32 bits and 23 for 8 bits at this width, so
// that padding at the end of a line never gets into the files or comparisons.
std::vector<uint8_t> Bytes(const plat::Dib& dib)
{
    std::vector<uint8_t> b;
    const int bytes = dib.GetWidth() * dib.GetBitsPerPixel() / 8;
    for (int y = 0; y < dib.GetHeight(); ++y)
        b.insert(b.end(), dib.GetLine(y), dib.GetLine(y) + bytes);
    return b;
}

// The sequence starts from a fixed seed, so each test that calls this gets the same picture. In
// colour, columns 0 to 4 are black and 19 to 22 white; in grey the top four lines are white.
void Fill(plat::Dib& colour, plat::Dib& grey)
{
    // Dark, bright and saturated areas, so that clipping at both ends shows.
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after a few steps, so they are shifted out.
            const uint32_t v = seed >> 8;
            colour.SetPixel32(x, y,
                              (x < 5    ? 0xFF000000u
                               : x > 18 ? 0xFFFFFFFFu
                                        : 0xFF000000u | (v & 0xFFFFFFu)));
            grey.SetPixel8(x, y, static_cast<uint8_t>(y < 4 ? 255 : (v >> 4) & 0xFF));
        }
}

// Records the progress and reports a cancel once OnProgress has been called cancelAfter times. The
// default is too high to be reached here; 0 means cancelled from the first query on.
struct CountingProgress : plat::IProgressNotification {
    void OnProgress(double fraction) override
    {
        last = fraction;
        ++calls;
    }
    bool IsCancelled() override { return calls >= cancelAfter; }
    double last = -1;
    int calls = 0, cancelAfter = 1 << 30;
};

} // namespace

TEST(ConvolutionFilterTest, EveryFilterAndStrengthEqualsScipy)
{
    REQUIRE_PYTHON_MODULES("numpy", "scipy");
    plat::Dib colour(kW, kH, 32), grey(kW, kH, 8);
    Fill(colour, grey);
    const std::string dir = testutil::MakeTempDir("filters");
    // The script expects the colour picture first and the grey one straight after it.
    std::vector<uint8_t> input = Bytes(colour);
    const std::vector<uint8_t> g = Bytes(grey);
    input.insert(input.end(), g.begin(), g.end());
    testutil::WriteFileBytes(dir + "/in.raw", input);
    std::string out;
    ASSERT_EQ(testutil::RunPython(kScipyFilters,
                                  {dir + "/in.raw", std::to_string(kW), std::to_string(kH), dir + "/out.raw"},
                                  &out),
              0)
        << out;
    const std::vector<uint8_t> expected = testutil::ReadFileBytes(dir + "/out.raw");
    // One result is a 32-bit picture and an 8-bit one, 5 bytes per pixel or 1955 in all. Four
    // filters with ten strengths each make 40 of them.
    const size_t one = size_t(kW) * kH * 5;
    ASSERT_EQ(expected.size(), one * 40);

    // This order must be that of the names in the script, since results are found by their
    // position alone.
    std::unique_ptr<CConvolutionFilter> filters[] = {
        std::make_unique<CBlurFilter>(), std::make_unique<CSharpenFilter>(),
        std::make_unique<CSoftenFilter>(), std::make_unique<CExtractEdgesFilter>()};
    size_t at = 0;
    for (auto& filter : filters)
        for (int s = 1; s <= 10; ++s, at += one) {
            SCOPED_TRACE(filter->GetName() + " " + std::to_string(s));
            filter->SetStrength(s);
            EXPECT_EQ(filter->GetStrength(), s);
            // Filtering in place overwrites the bitmap, so each strength starts from fresh copies.
            plat::Dib c = colour, gr = grey;
            filter->ApplyInPlace(c, nullptr);
            filter->ApplyInPlace(gr, nullptr);
            // In colour the edge pixels are filtered too, with zeros beyond the picture, and the
            // alpha always comes out as 255.
            EXPECT_EQ(Bytes(c),
                      std::vector<uint8_t>(expected.begin() + at, expected.begin() + at + kW * kH * 4));
            // The grey result follows the 1564 bytes of the colour one. Its outermost lines and
            // columns keep their old values, unlike those in colour.
            EXPECT_EQ(Bytes(gr),
                      std::vector<uint8_t>(expected.begin() + at + kW * kH * 4, expected.begin() + at + one));
            // Into another bitmap: the same result, the source untouched.
            plat::Dib into(kW, kH, 32);
            // A source changed by this call would spoil the copies taken for the next strength.
            filter->Apply(colour, into, nullptr);
            EXPECT_EQ(Bytes(into), Bytes(c));
        }
}

TEST(ConvolutionFilterTest, NamesAndStrengthLimits)
{
    struct Case {
        std::unique_ptr<CConvolutionFilter> filter;
        const char* name;
        const char* progress;
        int sumAt1, sumAt10;
    };
    // The sums are the centre weight plus its neighbours: sharpen has 50 - 20 = 30 at strength 1
    // and 21 - 20 = 1 at 10, soften 21 + 12 = 33 and 4 + 12 = 16. Blur ignores the strength. The
    // edge filter's weights cancel out to 0, and its result is then not divided.
    Case cases[] = {{std::make_unique<CBlurFilter>(), "Blur", "Blurring", 9, 9},
                    {std::make_unique<CSharpenFilter>(), "Sharpen", "Sharpening", 30, 1},
                    {std::make_unique<CSoftenFilter>(), "Soften", "Softening", 33, 16},
                    {std::make_unique<CExtractEdgesFilter>(), "Extract edges", "Extracting edges", 0, 0}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.filter->GetName(), c.name);
        EXPECT_EQ(c.filter->GetProgressText(), c.progress);
        EXPECT_EQ(c.filter->GetKernelSize(), 3);
        EXPECT_EQ(c.filter->GetStrength(), 1);
        EXPECT_EQ(c.filter->GetKernelSum(), c.sumAt1);
        const std::vector<int> kernelAt1 = c.filter->GetKernel().GetValues();
        // Moves to other weights first, so that falling back to those of strength 1 can be seen.
        c.filter->SetStrength(10);
        EXPECT_EQ(c.filter->GetKernelSum(), c.sumAt10);
        // Out of range: the strength is limited, the weights fall back to those of 1.
        for (int wild : {0, -4, 11, 1000}) {
            c.filter->SetStrength(wild);
            // Strength and weights part company here: after 11, sharpen reports strength 10 but
            // has the sum 30 of strength 1.
            EXPECT_EQ(c.filter->GetStrength(), wild < 1 ? 1 : 10);
            EXPECT_EQ(c.filter->GetKernel().GetValues(), kernelAt1);
            EXPECT_EQ(c.filter->GetKernelSum(), c.sumAt1);
        }
    }
}

// The kernel's matrix holds columns x rows values indexed (column, row) and refuses
// every access outside them.
TEST(ConvolutionFilterTest, KernelMatrixRefusesWhatItDoesNotHold)
{
    // A matrix that was never created refuses reading, writing and zeroing alike.
    CMatrix<int> m;
    int v = -1;
    EXPECT_FALSE(m.GetValue(0, 0, &v));
    EXPECT_FALSE(m.SetValue(0, 0, 1));
    EXPECT_FALSE(m.Zero());
    for (const auto& [columns, rows] : {std::pair<size_t, size_t>{0, 3}, {3, 0}}) {
        EXPECT_FALSE(m.Create(columns, rows, true));
        EXPECT_EQ(m.GetColumns() * m.GetRows(), 0u);
    }
    // Columns and rows differ, so a mix-up of the two indices would show.
    ASSERT_TRUE(m.Create(3, 2, true));
    EXPECT_EQ(m.GetValues(), std::vector<int>(6, 0));
    ASSERT_TRUE(m.SetValue(2, 0, 7));
    ASSERT_TRUE(m.SetValue(0, 1, 5));
    // A value sits at row * columns + column: (2, 0) is at 2 and (0, 1) at 3.
    EXPECT_EQ(m.GetValues(), (std::vector<int>{0, 0, 7, 5, 0, 0})) << "row after row";
    // The first column and the first row past the end; valid indices stop at 2 and 1.
    EXPECT_FALSE(m.SetValue(3, 0, 1));
    EXPECT_FALSE(m.SetValue(0, 2, 1));
    EXPECT_FALSE(m.GetValue(0, 0, nullptr));
    ASSERT_TRUE(m.GetValue(2, 0, &v));
    EXPECT_EQ(v, 7);
    ASSERT_TRUE(m.Zero());
    ASSERT_TRUE(m.GetValue(2, 0, &v));
    EXPECT_EQ(v, 0);
    // A failed Create leaves nothing held.
    EXPECT_FALSE(m.Create(0, 4, true));
    EXPECT_FALSE(m.GetValue(0, 0, &v));
    ASSERT_TRUE(m.Create(2, 2, true));
    m.Free();
    EXPECT_EQ(m.GetColumns(), 0u);
    EXPECT_EQ(m.GetRows(), 0u);
    EXPECT_FALSE(m.SetValue(0, 0, 1));

    // The blur kernel: nine weights of 1, read by (column, row).
    CBlurFilter blur;
    EXPECT_EQ(blur.GetKernel().GetColumns(), 3u);
    EXPECT_EQ(blur.GetKernel().GetRows(), 3u);
    EXPECT_EQ(blur.GetKernel().GetValues(), std::vector<int>(9, 1));
}

TEST(ConvolutionFilterTest, CancellingStopsAfterTheCurrentRowAndOddFormatsStayUntouched)
{
    plat::Dib colour(kW, kH, 32), grey(kW, kH, 8);
    Fill(colour, grey);
    CSharpenFilter filter;
    CountingProgress progress;
    // The complete result, kept to show further down that the cancelled run stopped early.
    plat::Dib all = colour;
    filter.ApplyInPlace(all, &progress);
    EXPECT_DOUBLE_EQ(progress.last, 1.0);

    CountingProgress stop;
    // The filter is told to stop at its first query, yet some rows change and no progress is
    // reported: the query comes after work on a row, not before it.
    stop.cancelAfter = 0;
    plat::Dib cut = colour;
    filter.ApplyInPlace(cut, &stop);
    EXPECT_EQ(stop.calls, 0);
    EXPECT_NE(Bytes(cut), Bytes(colour)); // the first rows are done
    EXPECT_NE(Bytes(cut), Bytes(all));    // but not all of them

    // Only 8 and 32 bits are filtered; a 24-bit bitmap passes through without a change.
    plat::Dib odd(kW, kH, 24);
    for (int y = 0; y < kH; ++y)
        std::fill(odd.GetLine(y), odd.GetLine(y) + kW * 3, uint8_t(77));
    const std::vector<uint8_t> before = Bytes(odd);
    filter.ApplyInPlace(odd, nullptr);
    EXPECT_EQ(Bytes(odd), before);
    // The target is one column narrower than the source. Apply must then write nothing, so its
    // first column still equals that of a new bitmap.
    plat::Dib smaller(kW - 1, kH, 32);
    filter.Apply(colour, smaller, nullptr);
    for (int y = 0; y < kH; ++y)
        EXPECT_EQ(smaller.GetPixel32(0, y), plat::Dib(kW - 1, kH, 32).GetPixel32(0, y));
}

}  // namespace convolution_filter_test
}  // namespace
