/*
 * Runs the calibrations through the coefficient editor without a window. FillEditorList writes
 * headings and formatted text into a list held in memory, the tests change single cells as a user
 * would, and ReadEditorList parses the text back into the calibration. Column 0 holds the row's
 * label, so coefficient n stands in column n + 1. Row positions are part of what is checked,
 * because the tests address the cells they edit by number. One test leaves the list out and passes
 * edited PRT coefficients straight to a calibration that has already taken in frames.
 */
#include "calibration/EditorList.h"

#include "AVHRRFrameGenerator.h"
#include "calibration/DMSPCalibration.h"
#include "calibration/FengYunCalibration.h"
#include "calibration/HRPTCalibration.h"

#include <gtest/gtest.h>

namespace {

// A list that keeps its cells in memory, as the editor's list control shows them.
class MemoryList : public CEditorList {
public:
    void Clear() override
    {
        headings.clear();
        rows.clear();
    }
    // Heading and width are joined as "Offset/80" so that one string comparison covers both; the
    // alignment is dropped. The column may be at most the number of headings present, or the
    // insert position would lie past the end.
    int InsertColumn(int column, const std::string& heading, Alignment, int width) override
    {
        headings.insert(headings.begin() + column, heading + "/" + std::to_string(width));
        return column;
    }
    int AddRow(const std::string& text) override
    {
        rows.push_back({text});
        return static_cast<int>(rows.size()) - 1;
    }
    // Rows grow on demand, and cells skipped on the way become empty strings. The row itself must
    // already have come from AddRow.
    void SetCellText(int row, int column, const std::string& text) override
    {
        auto& r = rows[static_cast<size_t>(row)];
        if (r.size() <= static_cast<size_t>(column))
            r.resize(static_cast<size_t>(column) + 1);
        r[static_cast<size_t>(column)] = text;
    }
    // A cell that was not written reads as empty, so short rows can be read across all columns.
    // The row number is not checked.
    std::string GetCellText(int row, int column) const override
    {
        const auto& r = rows[static_cast<size_t>(row)];
        return static_cast<size_t>(column) < r.size() ? r[static_cast<size_t>(column)] : std::string();
    }
    int GetRowCount() const override { return static_cast<int>(rows.size()); }

    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;
};

} // namespace

TEST(CalibrationEditor, KLMChannel3ShowsVisibleAndThermalRows)
{
    CHRPTKLMCalibration c;
    // Channel index 2 is the one that shows both blocks: rows 0 to 5 visible, a blank row, then
    // rows 7 to 15 thermal.
    c.SetChannelIndex(2);
    c.SetVisibleCoefficients(0.0625f, -2.5f, 0.125f, -50.0f, 500);
    TAVHRRThermalCoefficients t;
    t.prt[2] = 1.405783e-06f;
    t.weights[0] = 0.25f;
    t.temperatureConstants[0] = 2670.0f;
    c.SetThermalCoefficients(t);
    MemoryList list;
    ASSERT_TRUE(c.FillEditorList(&list));
    EXPECT_EQ(list.headings, (std::vector<std::string>{"Constant/150", "Coeff#0/80", "Coeff#1/80",
                                                       "Coeff#2/100", "Coeff#3/80", "Coeff#4/80"}));
    ASSERT_EQ(list.GetRowCount(), 16);
    EXPECT_EQ(list.rows[0][0], "VISIBLE CHANNEL:");
    EXPECT_EQ(list.rows[1], (std::vector<std::string>{"Slope A offset:", "-2.5000"}));
    EXPECT_EQ(list.rows[5], (std::vector<std::string>{"Breakpoint:", "500"}));
    EXPECT_EQ(list.rows[6][0], "");
    EXPECT_EQ(list.rows[7][0], "THERMAL CHANNEL:");
    EXPECT_EQ(list.rows[8][0], "PRT-1 coefficients:");
    // prt[2] is the third coefficient of the first thermometer, hence row 8, column 3. The
    // exponent is written with three digits on every platform.
    EXPECT_EQ(list.rows[8][3], "1.405783e-006");
    EXPECT_EQ(list.rows[12][0], "PRT weightings:");
    EXPECT_EQ(list.rows[15],
              (std::vector<std::string>{"Temperature conversion:", "2670.000000", "0.000000", "0.000000"}));

    // The edits go in as plain text. Column 3 of the last row is temperatureConstants[2], as
    // column 0 holds the label.
    list.rows[5][1] = "600";
    list.rows[15][3] = "0.997364";
    c.SetPlaneKind(kPlaneVisible);
    EXPECT_TRUE(c.ReadEditorList(&list));
    EXPECT_EQ(c.GetThermalCoefficients().temperatureConstants[2], 0.997364f);
    // A second list filled from the calibration shows that the breakpoint was taken over and not
    // just left standing in the edited list.
    MemoryList again;
    c.FillEditorList(&again);
    EXPECT_EQ(again.rows[5][1], "600");
}

TEST(CalibrationEditor, NOAA12ThermalChannelShowsItsLinearisation)
{
    CHRPT12Calibration c;
    c.SetChannelIndex(3);
    c.m_linearisation[0][0] = 315.0f;
    c.m_linearisation[13][3] = -1.25f;
    MemoryList list;
    ASSERT_TRUE(c.FillEditorList(&list));
    // Six rows, then space radiance and central wave, then the 14 linearisation rows:
    // m_linearisation[r] stands in row 8 + r, so the last one is row 21.
    ASSERT_EQ(list.GetRowCount(), 6 + 2 + 14);
    EXPECT_EQ(list.rows[6][0], "Space radiance:");
    EXPECT_EQ(list.rows[7][0], "Central wave:");
    EXPECT_EQ(list.rows[8],
              (std::vector<std::string>{"Linearisation:", "315.0", "  0.00", "  0.00", "  0.00"}));
    // Only the first linearisation row carries the label; this one has a single space. The first
    // number has one decimal, the others two, padded to six characters.
    EXPECT_EQ(list.rows[21][0], " ");
    EXPECT_EQ(list.rows[21][4], " -1.25");

    CHRPT14Calibration visible;
    visible.SetChannelIndex(0);
    MemoryList v;
    ASSERT_TRUE(visible.FillEditorList(&v));
    EXPECT_EQ(v.headings.size(), 2u);
    // No coefficient was set on this object, so 183 and 1.0000 are the defaults of a new
    // calibration.
    EXPECT_EQ(v.rows[1], (std::vector<std::string>{"Launch day:", "183"}));
    EXPECT_EQ(v.rows[5], (std::vector<std::string>{"Stress:", "1.0000"}));
}

TEST(CalibrationEditor, EditedPRTCoefficientsReachTheTableDuringThePass)
{
    avhrrgen::CalibrationViews views;
    CHRPTKLMCalibration c;
    c.SetChannelIndex(3);
    TAVHRRThermalCoefficients t;
    // Five polynomial coefficients, repeated for the four thermometers: prt[k] is coefficient k %
    // 5 of thermometer k / 5.
    const float d[5] = {276.6067f, 0.051111f, 1.405783e-06f, 0, 0};
    for (int k = 0; k < 20; ++k)
        t.prt[k] = d[k % 5];
    for (float& w : t.weights)
        w = 0.25f;
    t.spaceRadiance = -5.49f;
    t.temperatureConstants[0] = 928.9f;
    t.temperatureConstants[2] = 1.0f;
    c.SetThermalCoefficients(t);
    // The samples have to be in place before the edit, because the test asks for a new blackbody
    // temperature without adding another line.
    for (int line = 0; line <= 300; ++line) {
        const auto frame = avhrrgen::MakeFrame(views, line);
        c.AddLine(line, frame.data(), frame.size());
    }
    ASSERT_TRUE(c.InitialiseMapping(kPlaneInfrared, 10, false));
    const float before = c.GetBlackbodyTemperature();
    // The edited block holds the 20 polynomial coefficients followed by the four weights, 24
    // floats in all.
    float prt[24];
    // Raising each constant term by 2 lifts all four thermometers by 2 K. The weights sum to 4 *
    // 0.25 = 1 and temperatureConstants[2] is 1, so the blackbody temperature rises by the same 2
    // K.
    for (int k = 0; k < 20; ++k)
        prt[k] = t.prt[k] + (k % 5 == 0 ? 2.0f : 0.0f);
    for (int k = 0; k < 4; ++k)
        prt[20 + k] = 0.25f;
    EXPECT_FALSE(c.SetPRTCoefficients(nullptr));
    ASSERT_TRUE(c.SetPRTCoefficients(prt));
    EXPECT_NEAR(c.GetBlackbodyTemperature() - before, 2.0f, 1e-3);
}

TEST(CalibrationEditor, DMSPConstantsRoundTrip)
{
    CDMSPCalibration c;
    c.InitialiseMapping(kPlaneInfrared, 8, true);
    c.SetConstant(CDMSPCalibration::kSmoothThermalOffset, 190.25);
    c.SetConstant(CDMSPCalibration::kSmoothThermalScale, 0.5);
    MemoryList list;
    ASSERT_TRUE(c.FillEditorList(&list));
    EXPECT_EQ(list.headings, (std::vector<std::string>{"Constant/120", "Offset/80", "Scale/80"}));
    ASSERT_EQ(list.GetRowCount(), 5);
    // The offset is shown with one decimal, so 190.25 appears as 190.2. The two escapes are the
    // UTF-8 bytes of the degree sign; the K after them is no hexadecimal digit and so ends the
    // escape.
    EXPECT_EQ(list.rows[3], (std::vector<std::string>{"Smooth thermal (\xC2\xB0K):", "190.2", "0.5000"}));
    EXPECT_EQ(list.rows[2], (std::vector<std::string>{""}));
    list.SetCellText(3, 1, "200.0");
    ASSERT_TRUE(c.ReadEditorList(&list));
    double v = 0;
    // ReadEditorList has to renew the table as well as the constant, as nothing else rebuilds it
    // here. At count 255 the scale drops out and the edited offset remains.
    ASSERT_TRUE(c.RawToValue(255, &v, kKelvin));
    EXPECT_NEAR(v, 200.0, 1e-9);
}

TEST(CalibrationEditor, FengYunRowsOfBothKinds)
{
    CFengYunCalibration thermal;
    thermal.SetChannelIndex(4);
    CFengYunCalibration::TInfrared ir;
    // The second index of prt is the power of the count, so prt[1][5] is shown in the row of PRT-2
    // under Coeff#5, column 6.
    ir.prt[1][5] = 5.0e-15f;
    ir.weights[3] = 0.25f;
    ir.temperatureConstants[0] = 833.5f;
    thermal.SetInfrared(ir);
    MemoryList list;
    ASSERT_TRUE(thermal.FillEditorList(&list));
    EXPECT_EQ(list.headings, (std::vector<std::string>{"Constant/150", "Coeff#0/80", "Coeff#1/80", "Coeff#2/100",
                                                       "Coeff#3/100", "Coeff#4/100", "Coeff#5/100"}));
    ASSERT_EQ(list.GetRowCount(), 8);
    EXPECT_EQ(list.rows[2][0], "PRT-2 coefficients:");
    EXPECT_EQ(list.rows[2][6], "5.000000e-015");
    EXPECT_EQ(list.rows[5][4], "0.25");
    EXPECT_EQ(list.rows[7], (std::vector<std::string>{"Temperature conversion:", "833.500000", "0.000000",
                                                      "0.000000"}));
    // The typed exponent has two digits where the list shows three; both forms must parse.
    list.rows[2][6] = "7.5e-15";
    list.rows[6][1] = "-4.25";
    thermal.SetPlaneKind(kPlaneInfrared);
    thermal.ReadEditorList(&list);
    EXPECT_EQ(thermal.GetInfrared().prt[1][5], 7.5e-15f);
    EXPECT_EQ(thermal.GetInfrared().spaceRadiance, -4.25f);

    CFengYunCalibration visible;
    visible.SetChannelIndex(7);
    visible.SetVisibleCoefficients(0.125f, -2.5f);
    MemoryList v;
    ASSERT_TRUE(visible.FillEditorList(&v));
    EXPECT_EQ(v.headings.size(), 2u);
    ASSERT_EQ(v.GetRowCount(), 3);
    // The offset is listed before the scale, the reverse of the argument order of
    // SetVisibleCoefficients.
    EXPECT_EQ(v.rows[1], (std::vector<std::string>{"Slope offset:", "-2.5000"}));
    EXPECT_EQ(v.rows[2], (std::vector<std::string>{"Slope scale:", "0.1250"}));
    v.rows[2][1] = "0.25";
    visible.SetPlaneKind(kPlaneVisible);
    ASSERT_TRUE(visible.ReadEditorList(&v));
    double value = 0;
    ASSERT_TRUE(visible.RawToValue(100, &value, kCelsius));
    // 100 * 0.25 - 2.5 = 22.5, exact in binary, so equality can be asked for.
    EXPECT_EQ(value, 22.5);
}
