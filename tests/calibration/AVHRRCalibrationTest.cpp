/*
 * Checks how HRPT frames turn into AVHRR calibrations, from PRT averaging and the choice between
 * channels 3A and 3B to albedos and temperatures in Celsius. In the usual pattern a test gives a
 * calibration its channel index and coefficients, feeds it synthetic frames in line order, and
 * calls InitialiseMapping before it reads values with RawToValue. Sampling begins late in a run of
 * consecutive lines: 300 lines give 99 samples and 301 give the full 100, which is why passes of
 * 301 lines recur. Expected values are worked by hand, taken from a second calibration fed the
 * same frames, or computed by a Python script.
 */
#include "AVHRRFrameGenerator.h"
#include "calibration/CalibrationArray.h"
#include "calibration/HRPTCalibration.h"
#include "common/TestUtil.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

using avhrrgen::MakeFrame;
using avhrrgen::CalibrationViews;

namespace {

// NOAA-19 values of the NOAA KLM User's Guide: PRT coefficients and the
// channel 3B, 4 and 5 constants (nu_c, A, B, N_S, b0, b1, b2).
const float kPRT[4][5] = {{276.6067f, 0.051111f, 1.405783e-06f, 0, 0},
                          {276.6119f, 0.05109f, 1.496037e-06f, 0, 0},
                          {276.6311f, 0.051033f, 1.331769e-06f, 0, 0},
                          {276.6268f, 0.051058f, 1.366040e-06f, 0, 0}};
// A row is picked by channel index minus 2, so index 2 reads the 3B row. Its zero space radiance
// and zero b0 to b2 leave the 3B radiance linear in the count, while the other two rows add a
// quadratic correction.
const float kChannel[3][7] = {{2670.0f, 1.67396f, 0.997364f, 0.0f, 0, 0, 0},
                              {928.9f, 0.53959f, 0.998534f, -5.49f, 5.70f, -0.11187f, 0.00054668f},
                              {831.9f, 0.36064f, 0.998913f, -3.39f, 3.58f, -0.05991f, 0.00024985f}};

// Packs one channel's constants into the structure the calibrations take. The index must be 2, 3
// or 4, since anything else reads outside kChannel. With samePRTs all four PRTs get the polynomial
// of the first, which makes them interchangeable for the comparison with pygac.
TAVHRRThermalCoefficients KLMThermal(int channelIndex, bool samePRTs = false)
{
    TAVHRRThermalCoefficients t;
    // The PRT polynomials lie one after another: coefficient j of PRT k goes to 5 * k + j, so the
    // linear term of the third PRT (k = 2, j = 1) lands in entry 11.
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 5; ++j)
            t.prt[5 * k + j] = kPRT[samePRTs ? 0 : k][j];
    // Four equal weights that sum to 1 make the target temperature a plain mean of the PRTs, as in
    // the numpy script, which calls t_prt.mean().
    for (float& w : t.weights)
        w = 0.25f;
    const float* c = kChannel[channelIndex - 2];
    t.temperatureConstants[0] = c[0];
    t.temperatureConstants[1] = c[1];
    t.temperatureConstants[2] = c[2];
    t.spaceRadiance = c[3];
    t.radianceCorrection[0] = c[4];
    t.radianceCorrection[1] = c[5];
    t.radianceCorrection[2] = c[6];
    t.centralWaveNumber = c[0];
    return t;
}

// Both ends of the line range are included, so 0 to 300 feeds 301 frames. A shorter length
// truncates what the calibration sees of each frame, and a longer one is cut to the frame size. A
// failed ASSERT_TRUE leaves this helper alone and not the calling test, which then goes on with
// the lines fed so far.
template <class T> void Feed(T& c, const CalibrationViews& views, int first, int last, uint64_t length = 22180)
{
    for (int line = first; line <= last; ++line) {
        const auto frame = MakeFrame(views, line);
        ASSERT_TRUE(c.AddLine(line, frame.data(), std::min<uint64_t>(length, frame.size())));
    }
}

// Returns a calibration that has already seen its pass. The channel index and the thermal
// coefficients are set before the first frame, because the blackbody temperature and slope are
// derived from samples and coefficients together. The default of 301 lines is the smallest pass
// that completes the 100 samples.
std::unique_ptr<CHRPTKLMCalibration> KLMChannel(int index, const CalibrationViews& views, int lines = 301,
                                                bool samePRTs = false)
{
    auto c = std::make_unique<CHRPTKLMCalibration>();
    c->SetChannelIndex(index);
    // Indexes 0 and 1 have no row in kChannel, so they get no thermal set here.
    if (index >= 2)
        c->SetThermalCoefficients(KLMThermal(index, samePRTs));
    Feed(*c, views, 0, lines - 1);
    return c;
}

std::string Join(const std::vector<double>& v)
{
    std::ostringstream s;
    // The default six digits would pass 276.6067 to the script as 276.607. Ten digits are more
    // than the nine that identify a float, so both sides calculate with the same coefficients.
    s.precision(10);
    for (size_t i = 0; i < v.size(); ++i)
        s << (i ? "," : "") << v[i];
    return s.str();
}

// Reads back the comma-separated line a script prints. The scripts write nan for a count without a
// finite temperature, and that entry is kept so that the position in the list remains the count.
// Empty text gives an empty list, which the size checks of the callers catch.
std::vector<double> ParseList(const std::string& text)
{
    std::vector<double> v;
    std::istringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        v.push_back(item == "nan" ? NAN : std::stod(item));
    return v;
}

} // namespace

TEST(AVHRRCalibration, LineCountsAndSampling)
{
    CalibrationViews views;
    CHRPTKLMCalibration c;
    c.SetChannelIndex(3);
    c.SetThermalCoefficients(KLMThermal(3));
    Feed(c, views, 0, 298);
    EXPECT_EQ(c.GetLineCount(), 299);
    EXPECT_FALSE(c.InitialiseMapping(kPlaneInfrared, 10, false));
    Feed(c, views, 299, 299);
    EXPECT_EQ(c.GetLineCount(), 300);
    EXPECT_EQ(c.GetSampleCount(), 99);
    Feed(c, views, 300, 300);
    EXPECT_EQ(c.GetSampleCount(), 100);
    EXPECT_TRUE(c.InitialiseMapping(kPlaneInfrared, 10, false));
    EXPECT_TRUE(c.IsCalibrated());
    EXPECT_EQ(c.GetPlaneKind(), kPlaneInfrared);
    EXPECT_EQ(c.GetUnitKind(), kUnitTemperature);

    // A gap after the samples are complete only moves the counter past 300.
    Feed(c, views, 400, 400);
    EXPECT_EQ(c.GetLineCount(), 302);
    EXPECT_EQ(c.GetSampleCount(), 100);
}

TEST(AVHRRCalibration, AGapBeforeTheSamplesAreCompleteRestartsTheSequence)
{
    CalibrationViews views;
    CHRPTKLMCalibration c;
    c.SetChannelIndex(4);
    c.SetThermalCoefficients(KLMThermal(4));
    Feed(c, views, 0, 150);
    Feed(c, views, 152, 152 + 298);
    EXPECT_EQ(c.GetLineCount(), 299);
    EXPECT_FALSE(c.InitialiseMapping(kPlaneInfrared, 10, false));
    Feed(c, views, 451, 452);
    EXPECT_EQ(c.GetSampleCount(), 100);
    EXPECT_TRUE(c.InitialiseMapping(kPlaneInfrared, 10, false));
    // A null frame is refused even when the line number continues the sequence.
    EXPECT_FALSE(c.AddLine(453, nullptr, 0));
}

TEST(AVHRRCalibration, PRTCycle)
{
    int readings[100];
    const int prt[4] = {400, 410, 420, 430};
    // The index modulo 5 gives the role of a reading: 0 is the reference, 1 to 4 are the PRTs.
    // Index 11 leaves 1 and so holds 400, a reading of the first PRT.
    for (int i = 0; i < 100; ++i)
        readings[i] = i % 5 == 0 ? 2 : prt[i % 5 - 1];
    int means[4];
    ASSERT_TRUE(CBaseAVHRRCalibration::ComputePRTMeans(readings, 100, means));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(means[k], prt[k]);

    // Each PRT gets 17 readings (groups at 11, 16, ..., 91): spoil one reading
    // of PRT 1 in the group at 96, which lies beyond the groups, and nothing changes.
    readings[97] = 1000;
    ASSERT_TRUE(CBaseAVHRRCalibration::ComputePRTMeans(readings, 100, means));
    EXPECT_EQ(means[0], 400);
    // 17 readings of PRT 1 averaging 400, one of them raised by 17: mean 401.
    readings[11] += 17;
    ASSERT_TRUE(CBaseAVHRRCalibration::ComputePRTMeans(readings, 100, means));
    EXPECT_EQ(means[0], 401);

    // A reading of 10 is neither a reference nor a PRT value.
    int tens[100];
    for (int i = 0; i < 100; ++i)
        tens[i] = i % 5 == 0 ? 10 : prt[i % 5 - 1];
    EXPECT_FALSE(CBaseAVHRRCalibration::ComputePRTMeans(tens, 100, means));
    // Too few readings per PRT.
    EXPECT_FALSE(CBaseAVHRRCalibration::ComputePRTMeans(readings, 60, means));
    // Reference only at the very end of the search window: the start (15) still leaves room.
    int late[100];
    // The second modulo keeps the phase in 0 to 4 for indexes below 14, where C++ gives negative
    // remainders. Index 3 gives -11 % 5 = -1, then phase 4 and the reading 430. Index 4 has phase
    // 0 but holds 400 instead of a reference, so the first reading of 3 is at index 14.
    for (int i = 0; i < 100; ++i)
        late[i] = (i - 14) % 5 == 0 && i >= 14
                      ? 3
                      : prt[((i - 14) % 5 + 5) % 5 == 0 ? 0 : ((i - 14) % 5 + 5) % 5 - 1];
    EXPECT_TRUE(CBaseAVHRRCalibration::ComputePRTMeans(late, 100, means));
}

TEST(AVHRRCalibration, KLMChannel3SelectionAndVisibleChannelsNeverComputeASlope)
{
    CalibrationViews views;
    views.channel3ALines = 201 + 60; // 60 of the sampled lines 201 to 300
    auto a = KLMChannel(2, views);
    EXPECT_FALSE(a->Is3B());
    EXPECT_EQ(a->GetChannelName(), "3A");
    EXPECT_EQ(a->GetPlaneKindName(), "Channel 3A");
    EXPECT_DOUBLE_EQ(a->GetWavelength(), 1.61);
    EXPECT_EQ(a->GetSlope(), 0.0f);
    EXPECT_EQ(a->GetChannelPlaneKind(2), kPlaneVisible);

    views.channel3ALines = 201 + 50;
    auto b = KLMChannel(2, views);
    EXPECT_TRUE(b->Is3B());
    EXPECT_EQ(b->GetChannelName(), "3B");
    EXPECT_DOUBLE_EQ(b->GetWavelength(), 3.74);
    EXPECT_NE(b->GetSlope(), 0.0f);

    for (int index : {0, 1}) {
        auto v = KLMChannel(index, views);
        // Setting thermal constants on a visible channel after a complete pass must not make it
        // derive a slope either.
        v->SetThermalCoefficients(KLMThermal(3));
        EXPECT_EQ(v->GetSlope(), 0.0f) << index;
    }
}

TEST(AVHRRCalibration, KLMVisibleDualSlope)
{
    // NOAA 19's published visible coefficients (NOAA/NESDIS OSPO, 21 April 2009; channel 3A as the
    // sample recording sets it) around each intersection count, against the KLM User's Guide's
    // equations: albedo = S1 * C + I1 for C <= I, S2 * C + I2 above.
    struct Case {
        int channel;
        float s1, i1, s2, i2;
        int intersection;
        // Albedo in percent one count below the intersection, on it and one count above. For the
        // first case 0.05051 * 496 - 1.9635 = 23.08946 and 0.1490 * 497 - 51.2197 = 22.8333. The
        // value drops although the count rises, because the two lines do not meet exactly at the
        // intersection, so a wrong choice of line shows up.
        double below, at, above;
    };
    const Case cases[] = {
        {0, 0.05051f, -1.9635f, 0.1490f, -51.2197f, 496, 23.03895, 23.08946, 22.8333},
        {1, 0.05346f, -2.0731f, 0.15922f, -54.969f, 500, 24.60344, 24.6569, 24.80022},
        {2, 0.05051f, -1.990f, 0.1490f, -50.88f, 496, 23.01245, 23.06296, 23.173},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.channel);
        CHRPTKLMCalibration c;
        c.SetChannelIndex(k.channel);
        c.SetVisibleCoefficients(k.s1, k.i1, k.s2, k.i2, k.intersection);
        EXPECT_NEAR(c.GetVisibleValue(k.intersection - 1), k.below, 1e-4);
        EXPECT_NEAR(c.GetVisibleValue(k.intersection), k.at, 1e-4);
        EXPECT_NEAR(c.GetVisibleValue(k.intersection + 1), k.above, 1e-4);
    }
    // Albedo is limited to 0 to 100 percent on both lines. The second set has an upper intercept
    // of 4 so that count 501 goes over the top, while count 480 still follows the lower line: 0.1
    // * 480 - 10 = 38.
    CHRPTKLMCalibration c;
    c.SetChannelIndex(0);
    c.SetVisibleCoefficients(0.1f, -10.0f, 0.2f, -60.0f, 500);
    EXPECT_EQ(c.GetVisibleValue(70), 0.0); // -3 %
    c.SetVisibleCoefficients(0.1f, -10.0f, 0.2f, 4.0f, 500);
    EXPECT_EQ(c.GetVisibleValue(501), 100.0); // 104.2 %
    EXPECT_NEAR(c.GetVisibleValue(480), 38.0, 1e-5);
}

TEST(AVHRRCalibration, KnowsWhenItHasNoCoefficients)
{
    // An unfilled entry of the satellite settings holds zeros: no slopes, no PRT conversion,
    // no temperature constants. Each set is needed by its own channels only.
    struct Case {
        const char* name;
        int channel;
        bool visible, thermal;
        bool usable;
    };
    const Case cases[] = {
        {"visible with slopes", 0, true, false, true},   {"visible without", 1, false, true, false},
        {"thermal with constants", 3, false, true, true}, {"thermal without", 4, true, false, false},
        {"channel 3A without slopes", 2, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHRPTKLMCalibration k;
        k.SetChannelIndex(c.channel);
        // Each case starts from an explicit zero set, and then gets the sets its flags ask for. A
        // case marked unusable is given the set of the other kind, which shows that a visible
        // channel does not pass on thermal constants nor a thermal one on slopes.
        k.SetVisibleCoefficients(0, 0, 0, 0, 0);
        if (c.visible)
            k.SetVisibleCoefficients(0.1f, -10.0f, 0.2f, -60.0f, 500);
        if (c.thermal)
            k.SetThermalCoefficients(KLMThermal(3));
        EXPECT_EQ(k.HasCoefficients(), c.usable);
    }
    // A thermal set with its temperature constants but without the PRT conversion is unusable too.
    CHRPTKLMCalibration k;
    k.SetChannelIndex(3);
    // The other constants stay filled in, so the refusal can come from nothing but the zeroed PRT
    // polynomials, without which counts give no target temperature.
    TAVHRRThermalCoefficients t = KLMThermal(3);
    std::fill(std::begin(t.prt), std::end(t.prt), 0.0f);
    k.SetThermalCoefficients(t);
    EXPECT_FALSE(k.HasCoefficients());
    CHRPT14Calibration pod;
    pod.SetChannelIndex(0);
    EXPECT_FALSE(pod.HasCoefficients());
    pod.SetVisibleCoefficients(100, 1995, 0.1f, -1.0f, 1.0f, 0.0f);
    EXPECT_TRUE(pod.HasCoefficients());
    // The wording follows the number of channels: plural noun, verb and pronoun with commas and a
    // final "and" for several, singular forms for one.
    EXPECT_EQ(DescribeChannelsWithoutCoefficients({"3B", "4", "5"}),
              "Channels 3B, 4 and 5 have no calibration coefficients, so their calibrated planes are left out");
    EXPECT_EQ(DescribeChannelsWithoutCoefficients({"4"}),
              "Channel 4 has no calibration coefficients, so its calibrated plane is left out");
}

TEST(AVHRRCalibration, POD_VisibleFactorOnDay3)
{
    CalibrationViews views;
    views.dayOfYear = 3;
    CHRPT14Calibration c;
    c.SetChannelIndex(0);
    c.SetThermalCoefficients(KLMThermal(3));
    c.SetVisibleCoefficients(100, 1995, 0.1f, -1.0f, 1.0f, 0.0f);
    Feed(c, views, 0, 300);
    EXPECT_EQ(c.GetDayOfYear(), 3);
    // Sun distance correction for the day of year carried in the frames. On day 3 the cosine is
    // 0.99867, so the divisor is 1.01668 squared = 1.03363. The scale becomes 0.1 / 1.03363 =
    // 0.096746, and count 500 gives 49 / 1.03363, about 47.4 percent.
    const double divisor = std::pow(1.0 + 0.0167 * std::cos(2 * M_PI * 3 / 365.0), 2);
    EXPECT_NEAR(divisor, 1.03363, 1e-5);
    EXPECT_NEAR(c.GetEffectiveScale(), 0.096746, 1e-6);
    EXPECT_NEAR(c.GetEffectiveOffset(), -1.0 / divisor, 1e-6);
    ASSERT_TRUE(c.InitialiseMapping(kPlaneVisible, 10, false));
    double v = 0;
    ASSERT_TRUE(c.RawToValue(500, &v, kCelsius));
    EXPECT_NEAR(v, (0.1 * 500 - 1.0) / divisor, 1e-4);
    // 0.1 * 5 - 1 = -0.5 is negative, so the table holds the lower limit 0.
    ASSERT_TRUE(c.RawToValue(5, &v, kCelsius));
    EXPECT_EQ(v, 0.0);
}

TEST(AVHRRCalibration, NOAA12CorrectionTableAppliesOnlyInsideItsRange)
{
    CalibrationViews views;
    views.prtCounts = {270, 270, 270, 270}; // an internal target near 17 degrees C
    CHRPT12Calibration c;
    c.SetChannelIndex(3);
    auto t = KLMThermal(3);
    t.centralWaveNumber = 928.9f;
    // Both calibrations get this same set and the same frames, so the difference between their
    // temperatures is the contribution of the correction table alone.
    t.radianceCorrection[0] = t.radianceCorrection[1] = t.radianceCorrection[2] = 0;
    c.SetThermalCoefficients(t);
    for (int r = 0; r < 14; ++r) {
        // Column 0 is the scene temperature of the row and columns 1 to 3 are the corrections for
        // an internal target at 10, 15 and 20 degrees C. They are equal in all rows, so the result
        // depends on the target temperature and not on where between two rows the scene lies.
        c.m_linearisation[r][0] = 320.0f - 10.0f * static_cast<float>(r); // 320 K down to 190 K
        c.m_linearisation[r][1] = 1.0f;
        c.m_linearisation[r][2] = 2.0f;
        c.m_linearisation[r][3] = 3.0f;
    }
    CHRPT14Calibration plain;
    plain.SetChannelIndex(3);
    plain.SetThermalCoefficients(t);
    Feed(c, views, 0, 300);
    Feed(plain, views, 0, 300);
    const double internal = c.GetBlackbodyTemperature() - 273.15;
    ASSERT_GT(internal, 15.0);
    ASSERT_LT(internal, 20.0);
    // Interpolates between the columns for 15 and 20 degrees. A target at 17.5 degrees would give
    // 2.0 + 2.5 / 5.0 = 2.5 kelvin.
    const double expectedCorrection = 2.0 + (internal - 15.0) / 5.0;
    int inside = 0, outside = 0;
    for (int count = 0; count < 1024; count += 8) {
        const double te = plain.GetThermalValue(count) + 273.15;
        const double corrected = c.GetThermalValue(count) + 273.15;
        // Values close to the limits of 99.9 degrees are passed over, because there a clamped
        // temperature would hide the correction or its absence.
        if (std::isnan(te) || std::abs(te - 273.15) > 99)
            continue;
        if (te < 320.0 && te > 190.0) {
            EXPECT_NEAR(corrected - te, expectedCorrection, 1e-3) << count;
            ++inside;
        } else {
            EXPECT_NEAR(corrected, te, 1e-9) << count;
            ++outside;
        }
    }
    // The loop skips counts, so these totals make sure that both branches were really exercised.
    EXPECT_GT(inside, 10);
    EXPECT_GT(outside, 0);
}

TEST(AVHRRCalibration, TemperaturesAreLimited)
{
    CalibrationViews views;
    auto c = KLMChannel(3, views);
    ASSERT_TRUE(c->InitialiseMapping(kPlaneInfrared, 10, false));
    // Counts run opposite to radiance: count 0 is far warmer than 99.9 degrees C here.
    double hot = 0;
    // Index 3 reads the middle entries, 600 and 590. Space and blackbody are then 10 counts apart,
    // and count 0 lies 600 counts from space, so it extrapolates to about 60 times the radiance
    // step between space and target, far above the upper limit.
    views.spaceCounts = {990, 600, 600};
    views.blackbodyCounts = {980, 590, 590};
    auto steep = KLMChannel(3, views);
    ASSERT_TRUE(steep->InitialiseMapping(kPlaneInfrared, 10, false));
    ASSERT_TRUE(steep->RawToValue(0, &hot, kCelsius));
    EXPECT_EQ(hot, 99.9);
}

// Beyond the space count the radiance falls below zero; the temperature is the lower limit,
// not a missing value, for every class of the generation.
TEST(AVHRRCalibration, CountsBeyondTheSpaceCountGiveTheLowerLimit)
{
    CalibrationViews views;
    for (int index : {3, 4}) {
        auto klm = KLMChannel(index, views);
        ASSERT_TRUE(klm->InitialiseMapping(kPlaneInfrared, 10, false));
        CHRPT14Calibration noaa14;
        noaa14.SetChannelIndex(index);
        noaa14.SetThermalCoefficients(KLMThermal(index));
        Feed(noaa14, views, 0, 300);
        ASSERT_TRUE(noaa14.InitialiseMapping(kPlaneInfrared, 10, false));
        const int space = views.spaceCounts[static_cast<size_t>(index - 2)];
        // Both classes are read through the base pointer, so the KLM and the NOAA-14 code must
        // treat the same counts alike. With space at 990 the counts tried are 991, 1010 and 1023.
        for (CCalibration* c : {static_cast<CCalibration*>(klm.get()), static_cast<CCalibration*>(&noaa14)}) {
            for (int count : {space + 1, space + 20, 1023}) {
                double v = 0;
                ASSERT_TRUE(c->RawToValue(count, &v, kCelsius)) << index << ": " << count;
                EXPECT_EQ(v, -99.9) << index << ": " << count;
            }
            double below = 0;
            // Forty counts on the warm side of space there is radiance again, which shows that the
            // limit is not simply returned for a whole range of high counts.
            ASSERT_TRUE(c->RawToValue(space - 40, &below, kCelsius));
            EXPECT_GT(below, -99.9);
        }
    }
}

TEST(AVHRRCalibration, PRTDataWithoutCycleLeavesNoUsableTable)
{
    CalibrationViews views;
    views.referenceCount = 200; // no reading below 10
    auto c = KLMChannel(4, views);
    // Two outcomes are accepted: the mapping is refused, or it is built but gives no value for any
    // of the 1024 counts. The lambda runs only after InitialiseMapping has succeeded.
    EXPECT_FALSE(c->InitialiseMapping(kPlaneInfrared, 10, false) && [&] {
        double v;
        for (int i = 0; i < 1024; ++i)
            if (c->RawToValue(i, &v, kCelsius))
                return true;
        return false;
    }());
}

TEST(AVHRRCalibration, AnIncompleteSampleSetUsesOnlyTheSamplesTaken)
{
    CalibrationViews views;
    views.noise = 3;
    auto full = KLMChannel(3, views, 301);
    auto partial = KLMChannel(3, views, 300); // 99 samples: the table is built before the 100th
    ASSERT_TRUE(full->InitialiseMapping(kPlaneInfrared, 10, false));
    ASSERT_TRUE(partial->InitialiseMapping(kPlaneInfrared, 10, false));
    // The noise cancels within each frame, so 99 and 100 samples must have the same mean. Dividing
    // 99 sums by 100 would turn the blackbody count 390 into 386.1 and shift the temperatures.
    EXPECT_FLOAT_EQ(partial->GetBlackbodyCount(), full->GetBlackbodyCount());
    EXPECT_FLOAT_EQ(partial->GetSpaceCount(), full->GetSpaceCount());
    for (int count : {300, 500, 700}) {
        double a = 0, b = 0;
        ASSERT_TRUE(full->RawToValue(count, &a, kCelsius));
        ASSERT_TRUE(partial->RawToValue(count, &b, kCelsius));
        EXPECT_NEAR(a, b, 0.01) << count;
    }
}

TEST(AVHRRCalibration, ShortFramesKeepTheirViewsOut)
{
    CalibrationViews views;
    CHRPTKLMCalibration c;
    c.SetChannelIndex(3);
    c.SetThermalCoefficients(KLMThermal(3));
    // The PRT words occupy bytes 34 to 39 and the space view bytes 104 to 203, so a frame cut to
    // 100 bytes has the first and none of the second. The line still counts as a sample, its space
    // count stays 0, and the target temperature is computed all the same.
    Feed(c, views, 0, 300, 100); // PRT block present, space view missing
    EXPECT_EQ(c.GetSampleCount(), 100);
    EXPECT_EQ(c.GetSpaceCount(), 0.0f);
    EXPECT_NE(c.GetBlackbodyTemperature(), 0.0f);
}

// The thermal channels of a synthetic pass against the NOAA KLM User's Guide
// equations computed independently in numpy.
TEST(AVHRRCalibration, ThermalChannelsAgreeWithTheKLMGuideEquations)
{
    REQUIRE_PYTHON_MODULES("numpy");
    CalibrationViews views;
    views.noise = 4;
    views.channel3ALines = 0;
    // The script takes the PRT counts, the 4 by 5 coefficient table, the channel constants and the
    // two view counts as arguments. It prints one temperature in kelvin for each count from 0 to
    // 1023.
    const char* script = R"PY(
import sys, numpy as np
prt_counts = np.array([float(x) for x in sys.argv[1].split(',')])
d = np.array([float(x) for x in sys.argv[2].split(',')]).reshape(4, 5)
nu, A, B, Ns, b0, b1, b2 = [float(x) for x in sys.argv[3].split(',')]
c_bb, c_s = float(sys.argv[4]), float(sys.argv[5])
counts = np.arange(0, 1024, dtype=float)
c1, c2 = 1.191042e-5, 1.4387752
t_prt = np.array([np.polynomial.polynomial.polyval(prt_counts[i], d[i]) for i in range(4)])
t_bb = A + B * t_prt.mean()
n_bb = c1 * nu**3 / (np.exp(c2 * nu / t_bb) - 1)
n_lin = Ns + (n_bb - Ns) * (c_s - counts) / (c_s - c_bb)
n_e = n_lin + b0 + b1 * n_lin + b2 * n_lin**2
with np.errstate(all='ignore'):
    t_e = (c2 * nu / np.log(1 + c1 * nu**3 / n_e) - A) / B
print(','.join('nan' if not np.isfinite(t) else repr(float(t)) for t in t_e))
)PY";
    for (int index : {2, 3, 4}) {
        SCOPED_TRACE(index);
        auto c = KLMChannel(index, views);
        ASSERT_TRUE(c->Is3B());
        ASSERT_TRUE(c->InitialiseMapping(kPlaneInfrared, 10, false));
        const float* k = kChannel[index - 2];
        std::vector<double> prt(views.prtCounts.begin(), views.prtCounts.end()), d, channel;
        // Appends the rows in PRT order, 20 numbers that the script reshapes to 4 by 5.
        for (const auto& row : kPRT)
            d.insert(d.end(), row, row + 5);
        channel.assign(k, k + 7);
        std::string out;
        ASSERT_EQ(testutil::RunPython(script,
                                      {Join(prt), Join(d), Join(channel),
                                       std::to_string(views.blackbodyCounts[static_cast<size_t>(index - 2)]),
                                       std::to_string(views.spaceCounts[static_cast<size_t>(index - 2)])},
                                      &out),
                  0)
            << out;
        const auto expected = ParseList(out);
        ASSERT_EQ(expected.size(), 1024u);
        int compared = 0;
        for (int count = 0; count < 1024; ++count) {
            const double e = expected[static_cast<size_t>(count)] - 273.15;
            // Outside the limits the calibration returns the clamped value while the script goes
            // on extrapolating, so the two can be compared only between them.
            if (std::isnan(e) || std::abs(e) >= 99.9)
                continue;
            double v = 0;
            ASSERT_TRUE(c->RawToValue(count, &v, kCelsius)) << count;
            EXPECT_NEAR(v, e, 0.01) << count;
            ++compared;
        }
        EXPECT_GT(compared, 100);
    }
}

// The same pass against pygac's thermal calibration, given the same
// coefficients (pygac smooths the PRT temperatures over lines, so the four
// PRTs are given one temperature here).
TEST(AVHRRCalibration, ThermalChannelsAgreeWithPygac)
{
    REQUIRE_PYTHON_MODULES("numpy", "pygac.calibration");
    CalibrationViews views;
    views.prtCounts = {400, 400, 400, 400};
    const char* script = R"PY(
import sys, types
import numpy as np
from pygac.calibration import calibrate_thermal
d0 = [float(x) for x in sys.argv[1].split(',')]
prt_count, ref = float(sys.argv[2]), float(sys.argv[3])
lines = 301
line_numbers = np.arange(lines)
prt = np.where(line_numbers % 5 == 0, ref, prt_count).astype(float)
counts = np.tile(np.arange(0, 1024, dtype=float), (lines, 1))
dd = np.zeros((5, 5))
for t in range(1, 5):
    dd[:, t] = d0
for arg in sys.argv[4:]:
    channel, constants, c_bb, c_s = arg.split(';')
    channel = int(channel)
    nu, A, B, Ns, b0, b1, b2 = [float(x) for x in constants.split(',')]
    i = channel - 3
    def per_channel(v):
        a = np.zeros(3); a[i] = v; return a
    b = np.zeros((3, 3)); b[i] = [b0, b1, b2]
    cal = types.SimpleNamespace(d=dd, b=b, centroid_wavenumber=per_channel(nu), space_radiance=per_channel(Ns),
                                to_eff_blackbody_intercept=per_channel(A), to_eff_blackbody_slope=per_channel(B))
    bt = calibrate_thermal(counts, prt.copy(), np.full(lines, float(c_bb)), np.full(lines, float(c_s)),
                           line_numbers, channel, cal)
    print(','.join('nan' if not np.isfinite(t) else repr(float(t)) for t in bt[150]))
)PY";
    // The first three arguments are common to all channels. The reference count goes along because
    // the script rebuilds the five-line PRT cycle, with the reference on lines divisible by 5 as
    // in the frames.
    std::vector<std::string> args = {Join(std::vector<double>(kPRT[0], kPRT[0] + 5)),
                                     std::to_string(views.prtCounts[0]), std::to_string(views.referenceCount)};
    for (int index : {2, 3, 4}) {
        const size_t k = static_cast<size_t>(index - 2);
        // One argument for each channel, its fields separated by semicolons because the constants
        // contain commas. The script uses channel numbers from 3, so index 2 is sent as 3.
        args.push_back(std::to_string(index + 1) + ";" +
                       Join(std::vector<double>(kChannel[k], kChannel[k] + 7)) + ";" +
                       std::to_string(views.blackbodyCounts[k]) + ";" + std::to_string(views.spaceCounts[k]));
    }
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, args, &out), 0) << out;
    std::istringstream lines(out);
    for (int index : {2, 3, 4}) {
        SCOPED_TRACE(index);
        auto c = KLMChannel(index, views, 301, true);
        ASSERT_TRUE(c->InitialiseMapping(kPlaneInfrared, 10, false));
        std::string line;
        // One run of the script serves all three channels. It prints a line for each argument in
        // the order given, so this loop has to visit the indexes in the same order as the one that
        // built the arguments.
        ASSERT_TRUE(std::getline(lines, line));
        const auto expected = ParseList(line);
        ASSERT_EQ(expected.size(), 1024u);
        int compared = 0;
        for (int count = 0; count < 1024; ++count) {
            const double e = expected[static_cast<size_t>(count)] - 273.15;
            // pygac gives channel 3B no temperature where the count reaches the space count.
            if (std::isnan(e) || std::abs(e) >= 99.9 || e == -273.15)
                continue;
            double v = 0;
            ASSERT_TRUE(c->RawToValue(count, &v, kCelsius)) << count;
            EXPECT_NEAR(v, e, 0.01) << count;
            ++compared;
        }
        EXPECT_GT(compared, 50);
    }
}
