/*
 * Checks the formula language from text to number. Parse turns the text into a program of nodes in
 * postfix order or leaves an error code with a report; Evaluate runs that program on the data of
 * one point, and EvaluatePoints on a whole row. The formula reads which plane holds which channel
 * or wavelength from the image characteristics it was given, so these are set before evaluating.
 * Variables keep their values from one evaluation to the next. Later tests cover the table of
 * reserved words, the help texts built from it, and stored formulas.
 */
#include "processing/Formula.h"

#include "common/TestUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Stream.h"
#include "processing/PixelInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace {

struct ParseCase {
    // The report quotes the statement only as far as the parser had read when it gave up, followed
    // by an arrow. For "result=1.2.3" the second point is the first character that cannot belong
    // to the number.
    const char* text;
    bool valid;
    int code;
    const char* report; // the whole report
};

TEST(FormulaParse, EdgeCasesAndEveryReportText)
{
    // Rules the cases pin down: a newline, colon or semicolon ends a statement, but inside a
    // comment only the newline does. "rem" starts a comment only as a whole word, so "remark" is a
    // variable. Names are case-sensitive. A variable may be used on the right of its own first
    // assignment. A minus sign may open an expression or a bracket but not follow an operator, and
    // a leading plus is refused. Reports count text lines, blank ones included, not statements.
    const ParseCase cases[] = {
        {"result=pixel(grey)", true, 0, "The formula is valid."},
        {"result=1 ' note; x=2", true, 0, "The formula is valid."},
        {"x=1:result=x*2", true, 0, "The formula is valid."},
        {"result=1 // a; b\nx=2", true, 0, "The formula is valid."},
        {"result=1\nrem anything; at all\n# too\n' and this\n// and this", true, 0, "The formula is valid."},
        {"remark=1\nresult=remark", true, 0, "The formula is valid."},
        {"x=x+1\nresult=x", true, 0, "The formula is valid."},
        {"result=1.5e-3", true, 0, "The formula is valid."},
        {"result=-(1+2)*abs(-3)", true, 0, "The formula is valid."},
        {"Result=1", false, 1012, "No variable named \"result\" was found."},
        {"result=PI", false, 1007, "Undeclared identifier on line 1:\nresult=PI <--"},
        {"result=x", false, 1007, "Undeclared identifier on line 1:\nresult=x <--"},
        {"pi=3", false, 1010, "Illegal attempt to redefine reserved constant or function on line 1:\npi <--"},
        {"result=grey", false, 1011, "Illegal use of constant on line 1:\nresult=grey <--"},
        {"result=1.2.3", false, 1011, "End of line expected on line 1:\nresult=1.2.3 <--"},
        {"x=1\n\nresult=(1+2", false, 1001, "Close bracket expected on line 3:\nresult=(1+2 <--"},
        {"result=+1", false, 1006, "Unexpected character or end of line on line 1:\nresult=+ <--"},
        {"result=2*-3", false, 1006, "Unexpected character or end of line on line 1:\nresult=2*- <--"},
        {"result=abs 1", false, 1000, "Open bracket expected on line 1:\nresult=abs 1 <--"},
        {"result 1", false, 1002, "Assignment operator (=) expected on line 1:\nresult 1 <--"},
        {"=1", false, 1003, "Identifier expected on line 1:\n= <--"},
        {"result=max(1)", false, 1005, "Comma (,) expected on line 1:\nresult=max(1) <--"},
        {"result=pixel(x)", false, 1009,
         "Plane, channel or band wavelength constant expected on line 1:\nresult=pixel(x <--"},
        {"result=pixel(0)", false, 1009,
         "Plane, channel or band wavelength constant expected on line 1:\nresult=pixel(0 <--"},
        {"result=1; y=2*(3", false, 1001, "Close bracket expected on line 1:\ny=2*(3 <--"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        CFormula f;
        EXPECT_EQ(f.Parse(c.text), c.valid);
        // Parsed means that the text has been through the parser, not that it passed; IsValid
        // gives the verdict, so callers need both.
        EXPECT_TRUE(f.IsParsed());
        EXPECT_EQ(f.IsValid(), c.valid);
        EXPECT_EQ(f.GetParseErrorCode(), c.code);
        EXPECT_EQ(f.GetParseReport(), c.report);
    }
}

// An empty text is the exception to "parsed after Parse": it returns false and leaves the formula
// unparsed.
TEST(FormulaParse, EmptyTextStaysNotParsedAndCopiesNeedParsing)
{
    CFormula f;
    EXPECT_FALSE(f.Parse(""));
    EXPECT_FALSE(f.IsParsed());
    EXPECT_EQ(f.GetStatusText(), "The formula is valid");

    f.SetText("result=2");
    ASSERT_TRUE(f.Parse());
    f.SetName("%");
    // Copying and assigning take the text and name along but not the program, so the copy has to
    // be parsed before it can be evaluated.
    CFormula copy(f);
    EXPECT_FALSE(copy.IsParsed());
    EXPECT_EQ(copy.GetText(), "result=2");
    EXPECT_EQ(copy.GetName(), "%");
    CFormula assigned;
    assigned = f;
    EXPECT_FALSE(assigned.IsParsed());
    EXPECT_TRUE(assigned.Parse());
}

TEST(FormulaParse, NumbersAndStatementsBuildTheProgram)
{
    CFormula f;
    ASSERT_TRUE(f.Parse("result=1.5e-3"));
    // The three nodes are the variable, the number and the assignment, which puts the number at
    // index 1.
    ASSERT_EQ(f.GetProgram().size(), 3u);
    EXPECT_DOUBLE_EQ(f.GetProgram()[1].Value, 0.0015);
    // An exponent letter without digits does not spoil the number; it reads as plain 1.
    ASSERT_TRUE(f.Parse("result=1e"));
    EXPECT_DOUBLE_EQ(f.GetProgram()[1].Value, 1.0);
    // -a*b is -(a*b): variable, a, b, *, negate, =.
    ASSERT_TRUE(f.Parse("a=2:b=3:result=-a*b"));
    // Operators are listed by their function number and other nodes by their negated type, so that
    // both fit one list without clashing. "a=2" gives -3 (variable), -2 (number), 1 (assignment);
    // in the last statement 6 multiplies before 5 negates.
    std::vector<int> ids;
    for (const auto& n : f.GetProgram())
        ids.push_back(n.Type == 1 ? n.FunctionId : -n.Type);
    EXPECT_EQ(ids, (std::vector<int>{-3, -2, 1, -3, -2, 1, -3, -3, -3, 6, 5, 1}));
}

// What a formula needs is worked out from its words at parse time, before any image is there.
// Reading a grey pixel asks for nothing extra, while calib, satza and ltngflashes each switch on
// their own kind of data.
TEST(FormulaParse, RequirementsFollowTheWordsUsed)
{
    CFormula f;
    ASSERT_TRUE(f.Parse("result=pixel(grey)"));
    EXPECT_FALSE(f.NeedsPointData());
    EXPECT_EQ(f.GetRequirementText(true), "");

    ASSERT_TRUE(f.Parse("result=calib(4)-calib(10.8)+pixel(blue)+satza()+ltngflashes()"));
    EXPECT_TRUE(f.NeedsCalibrated());
    EXPECT_TRUE(f.NeedsRawOrCalibrated());
    EXPECT_TRUE(f.NeedsSatelliteGeometry());
    EXPECT_TRUE(f.NeedsLightning());
    EXPECT_FALSE(f.NeedsRadiance());
    CImageCharacteristics req;
    ASSERT_TRUE(f.GetRequiredCharacteristics(&req));
    // "blue" forces the 24 bits, since a grey image has no such plane.
    EXPECT_EQ(req.BitsPerPixel, 24);
    EXPECT_TRUE(req.Navigated);
    // The two planes are channel 4 and the 10.8 wavelength; the colour plane "blue" is not counted
    // among them.
    EXPECT_EQ(req.GetPlaneCount(), 2);
    // rfind with position 0 tests for a prefix, so the wording after the first two items stays
    // open.
    EXPECT_EQ(f.GetRequirementText(true).rfind("Multi-plane, channel 4, ", 0), 0u) << f.GetRequirementText(true);

    ASSERT_TRUE(f.Parse("result=radiance(2)+calib(2)"));
    EXPECT_TRUE(f.NeedsRadiance());
    ASSERT_TRUE(f.GetRequiredCharacteristics(&req));
    EXPECT_EQ(req.GetPlaneCount(), 1); // channel 2 once
    // A single channel is named alone, without the multi-plane remark, and starts with a capital.
    EXPECT_EQ(f.GetRequirementText(true), "Channel 2");
}

// Whatever the text, Parse has to come back with a code. Ten thousand nested brackets or five
// thousand nested calls are refused with 1006 instead of being followed to the end, and numbers
// far beyond the range of a double, or with absurd exponents, still parse.
TEST(FormulaParse, HostileInputsGiveAParseCode)
{
    std::string nested(10000, '(');
    nested = "result=" + nested + "1" + std::string(10000, ')');
    std::string deepCalls;
    for (int i = 0; i < 5000; ++i)
        deepCalls += "abs(";
    deepCalls = "result=" + deepCalls + "1" + std::string(5000, ')');
    // The text is a std::string because one case holds a zero byte. It is built with an explicit
    // length of 10, which keeps that byte and the plus sign after it; the parser must trip over
    // the byte rather than take it for the end of the text.
    const struct {
        std::string text;
        int code;
    } cases[] = {
        {"result=((1)", 1001},
        {"result=(1))", 1011},
        {"result=)", 1006},
        {nested, 1006},
        {deepCalls, 1006},
        {"result=" + std::string(5000, '9'), 0},
        {"result=1e99999999999999999999", 0},
        {"result=0." + std::string(4000, '0') + "1e-999999", 0},
        {"result=nosuchword(1)", 1007},
        {"result=caf\xc3\xa9", 1007},
        {"r\xc3\xa9sult=1", 1002},
        {std::string("result=1\0+2", 10), 1011},
        {"result=1+", 1006},
        {"result=pixel(99999999999)", 1009},
        {"result=pixel(1e-3)", 1009},
        {";;;::\r\n\r\n", 1012},
        {"\xff\xfe\x00\x01", 1003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        CFormula f;
        // The return value is left aside, as the code says the same in more detail.
        f.Parse(c.text);
        EXPECT_EQ(f.GetParseErrorCode(), c.code) << f.GetParseReport().substr(0, 200);
        // Extreme numbers must also survive evaluation. The value itself is not compared, only
        // that the run succeeds.
        if (c.code == 0) {
            CImageCharacteristics ch;
            f.SetImageCharacteristics(&ch);
            TPixelInfo p;
            p.PlaneValid[0] = 1;
            p.PlaneValue[0] = 1;
            double v = 0;
            EXPECT_TRUE(f.Evaluate(&p, &v));
        }
    }
}

TEST(FormulaWords, TableSignaturesAndHelpTexts)
{
    CFormula f;
    // With true the table carries argument lists and help texts; with false, as at the end of this
    // test, both stay empty and only the words themselves are filled in.
    f.BuildReservedTable(true);
    TFormulaOperator row;
    // Index 75 is the last row, so 76 marks the end, and callers can walk the table until
    // GetReservedEntry returns false.
    ASSERT_TRUE(f.GetReservedEntry(75, &row));
    EXPECT_EQ(row.Name, "rem");
    EXPECT_FALSE(f.GetReservedEntry(76, &row));
    ASSERT_TRUE(f.GetReservedEntry(29, &row));
    // Alternatives are joined by bars, with the plane names grouped in square brackets. A constant
    // such as "pi" has no brackets at all, and the help line is the signature, a colon and the
    // help text.
    EXPECT_EQ(CFormula::FormatReservedSignature(&row), "pixel([grey|red|green|blue]|channel|wavelength)");
    ASSERT_TRUE(f.GetReservedEntry(42, &row));
    EXPECT_EQ(CFormula::FormatReservedHelp(&row), "imagex(): X co-ordinate of point.");
    ASSERT_TRUE(f.GetReservedEntry(74, &row));
    EXPECT_EQ(CFormula::FormatReservedSignature(&row), "pi");
    ASSERT_TRUE(f.GetReservedEntry(38, &row));
    EXPECT_EQ(row.HelpText, "Value linearly stretched between minimum and maximum, gamma corrected (1 for no "
                            "correction), scaled to 0..255, then piecewise linear stretched using input and output "
                            "profiles starting at 0, ending at 255 and with two intermediate points defined by "
                            "input1..2 and output1..2.");
    // The angle words answer radians, "esd" a ratio and "jd" the day of the year.
    const struct {
        int index;
        const char* help;
    } mended[] = {
        {46, "Solar zenith angle at point, in radians."},
        {48, "Solar azimuth angle at point, in radians."},
        {50, "Satellite zenith angle at point, in radians."},
        {51, "Satellite azimuth angle at point, in radians."},
        {52, "Angle from nadir at point, in radians."},
        {66, "Day of the year (1 to 366) on which data was ingested."},
        {68, "Earth-sun distance when data was ingested, as a ratio to its mean distance."},
    };
    for (const auto& m : mended) {
        ASSERT_TRUE(f.GetReservedEntry(m.index, &row));
        EXPECT_EQ(row.HelpText, m.help);
    }
    f.BuildReservedTable(false);
    ASSERT_TRUE(f.GetReservedEntry(0, &row));
    EXPECT_TRUE(row.HelpText.empty());
    EXPECT_TRUE(row.Arguments.empty());
}

// The Function lists: the functions, with the flag the constants too, in table order;
// never "rem", which only starts a comment.
TEST(FormulaWords, ReservedListLeavesOutRem)
{
    CFormula f;
    EXPECT_FALSE(f.FillReservedList(nullptr, true));
    f.BuildReservedTable(true);
    // The list starts with one blank row on purpose: had the call appended to it, there would be
    // 71 rows instead of 70.
    std::vector<TFormulaOperator> functions{TFormulaOperator{}}, all;
    ASSERT_TRUE(f.FillReservedList(&functions, false));
    ASSERT_TRUE(f.FillReservedList(&all, true));
    EXPECT_EQ(functions.size(), 70u) << "the list is emptied first";
    // The 70 functions and 5 constants make 75, and "rem" is the one row of the table's 76 that is
    // left out.
    EXPECT_EQ(all.size(), 75u);
    EXPECT_EQ(functions.front().Name, "abs");
    EXPECT_EQ(functions.back().Name, "ltngwindow");
    std::vector<std::string> tail;
    // The constants follow the functions, so position 70 is the first of them.
    for (size_t i = 70; i < all.size(); ++i)
        tail.push_back(all[i].Name);
    EXPECT_EQ(tail, (std::vector<std::string>{"grey", "red", "green", "blue", "pi"}));
    for (const TFormulaOperator& row : all)
        EXPECT_NE(row.Name, "rem");
    EXPECT_FALSE(all[29].HelpText.empty()) << "rows keep their help";
}

// The help page that Help > Help topics opens describes every word as the Function lists do, and
// the formula boxes' tool tip points there; a word added to the table without the page fails here.
TEST(FormulaWords, HelpPageDescribesEveryWord)
{
    const std::string page = testutil::ReadFileText(testutil::SourceDir() + "/data/help/zelk-help.html");
    ASSERT_FALSE(page.empty());
    // The signatures and help texts are compared as they appear in the page source, so the three
    // characters that HTML reserves must be replaced first. Each character is replaced once, on
    // its own, which keeps the ampersand of a new "&lt;" from being escaped again.
    const auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text)
            out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
        return out;
    };
    CFormula f;
    f.BuildReservedTable(true);
    TFormulaOperator row;
    // The loop takes every row of the table, "rem" included, so the page has to describe that word
    // too, although the Function lists skip it.
    for (int i = 0; f.GetReservedEntry(i, &row); ++i) {
        SCOPED_TRACE(row.Name);
        // The whole table row is searched for as one string. A changed help text, a changed
        // signature or different markup around them makes the search fail, so the page and the
        // table have to be edited together.
        EXPECT_NE(page.find("<tr><td><code>" + escaped(CFormula::FormatReservedSignature(&row)) + "</code></td><td>" +
                            escaped(row.HelpText) + "</td></tr>"),
                  std::string::npos);
    }
    EXPECT_NE(page.find("<h2 id=\"formulas\">The formula language</h2>"), std::string::npos);
    const std::string summary = CFormula::GetLanguageSummary();
    EXPECT_NE(summary.find("\"result\""), std::string::npos);
    EXPECT_NE(summary.find("Help > Help topics"), std::string::npos);
    // The help of calib and ucalib.
    ASSERT_TRUE(f.GetReservedEntry(31, &row));
    EXPECT_EQ(row.HelpText,
              "Calibrated value of specified plane [grey|red|green|blue], channel number (e.g. 2) or "
              "wavelength in micrometres (e.g. 10.0), in degrees Celsius if temperature.");
    ASSERT_TRUE(f.GetReservedEntry(32, &row));
    EXPECT_EQ(row.HelpText,
              "Uncorrected calibrated value of specified plane [grey|red|green|blue], channel number "
              "(e.g. 2) or wavelength in micrometres (e.g. 10.0), in degrees Celsius if temperature.");
}

// ------------------------------------------------------------ evaluation

TPixelInfo GreyPoint(int pixel = 100)
{
    // Only plane 0 is marked valid here. Raw, calibrated, position and angle data stay unmarked,
    // which the error tests below rely on.
    TPixelInfo p;
    p.PlaneValid[0] = 1;
    p.PlaneValue[0] = pixel;
    return p;
}

// The formula keeps referring to ch after the constructor has run, so ch is declared first and is
// destroyed last.
struct Evaluator {
    CImageCharacteristics ch;
    CFormula f;
    Evaluator() { f.SetImageCharacteristics(&ch); }
    bool Run(const std::string& text, double* v, const TPixelInfo& p = GreyPoint())
    {
        // A parse failure is recorded with its report but does not stop here; Evaluate then fails
        // as well, and the caller's assertion ends the test.
        EXPECT_TRUE(f.Parse(text)) << text << ": " << f.GetParseReport();
        return f.Evaluate(&p, v);
    }
};

TEST(FormulaEvaluate, Values)
{
    // A case that expects NaN still expects Evaluate to succeed: mod by zero and a root of a
    // negative number are results, not errors.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Some cases traced: "-2*3+1" negates the product and then adds, giving -5. enhance maps onto
    // 1 to 254 with the exponent 1 / gamma, so 64 of 256 with gamma 0.5 is 0.25 squared, 0.0625,
    // times 253 plus 1. plenhance2 stretches 149 to 150, halfway between the points 100 to 50 and
    // 200 to 90, hence 70; a second point that falls back to 40 is ignored. With equal limits,
    // blend becomes a step: 4 gives the first value, 6 the second.
    const struct {
        const char* text;
        double want;
    } cases[] = {
        {"result=-2*3+1", -5},
        {"result=2-3-4", -5},
        {"result=8/2/2", 2},
        {"result=2*(-3)", -6},
        {"result=-(2+1)*2", -6},
        {"result=max(-1,-(3))", -1},
        {"result=pow(2,10)", 1024},
        {"result=pow(2,0.5)", std::sqrt(2.0)},
        {"result=pow(-8,1/3)", nan},
        {"result=pow(3,0)", 1},
        {"result=pow(2,2.5)", std::pow(2.0, 2.5)},
        {"result=div(7,2)", 3},
        {"result=div(-7,2)", -3},
        {"result=mod(-7,2)", -1},
        {"result=mod(5,0)", nan},
        {"result=int(-2.7)", -2},
        {"result=sec(pi/2)", 1.0 / std::cos(3.141592653589793 / 2)},
        {"result=cot(pi/4)", 1.0 / std::tan(3.141592653589793 / 4)},
        {"result=enhance(0,0,255,1)", 1},
        {"result=enhance(255,0,255,1)", 254},
        {"result=enhance(-10,0,255,1)", 1},
        {"result=enhance(64,0,256,0.5)", 0.0625 * 253 + 1},
        {"result=plenhance1(99,0,253,1,100,50)", 50},
        {"result=plenhance1(253,0,253,1,100,50)", 255 - 205.0 / 155},
        {"result=plenhance1(99,0,253,1,0,50)", 100},
        {"result=plenhance2(149,0,253,1,100,50,200,90)", 70},
        {"result=plenhance2(149,0,253,1,100,50,200,40)", 50 + 205.0 * 50 / 155},
        {"result=blend(10,20,5,0,10)", 15},
        {"result=blend(10,20,4,5,5)", 10},
        {"result=blend(10,20,6,5,5)", 20},
        {"result=sblend(10,20,5,0,10)", 15},
        {"result=sblend(10,20,0,0,10)", 10 + 10 * (std::pow(2.71828, -6.0) / (std::pow(2.71828, -6.0) + 1))},
        {"result=sblend(10,20,10,0,10)", 10 + 10 * (std::pow(2.71828, 6.0) / (std::pow(2.71828, 6.0) + 1))},
        {"result=ctof(100)", 212},
        {"result=ftok(32)", 273.15},
        {"result=ktof(273.15)", 32},
        {"result=mtoft(0.3048)", 1},
        {"result=mitokm(1)", 1.609344},
        {"result=rtod(pi)", 180},
        {"result=atan2(1,0)", 3.141592653589793 / 2},
        {"result=log(0)", -std::numeric_limits<double>::infinity()},
        {"result=pixel(grey)*2", 200},
        {"x=3 ' x=4; result=1\nresult=x", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Evaluator e;
        // A value that no case expects, so an output left untouched shows up.
        double v = -999;
        ASSERT_TRUE(e.Run(c.text, &v)) << e.f.GetErrorText();
        // NaN is unequal even to itself, and the difference of two equal infinities is NaN, so
        // neither can go through the tolerance check below.
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(v)) << v;
        else if (std::isinf(c.want))
            EXPECT_EQ(v, c.want);
        else
            EXPECT_NEAR(v, c.want, 1e-9 * std::max(1.0, std::fabs(c.want)));
    }
    // Exact numbers where the rule says so.
    Evaluator e;
    double v;
    ASSERT_TRUE(e.Run("result=sblend(10,20,0,0,10)", &v));
    // sblend runs along an S-curve whose exponent goes from -6 to 6 between the limits. At the
    // lower limit the weight is therefore about 0.00247 and not 0, and the result stays slightly
    // above 10.
    EXPECT_NEAR((v - 10) / 10, 0.0024726, 1e-7);
}

TEST(FormulaEvaluate, ErrorCodesAndTexts)
{
    const struct {
        int code;
        const char* text;
    } texts[] = {
        {0, "The calculation was performed successfully"},
        {1, "The formula could not be calculated because it has not yet been parsed during calculation"},
        {2, "The formula could not be calculated because it is not valid during calculation"},
        {3, "An node of unknown type was encountered during calculation"},
        {4, "An invalid node was encountered during calculation"},
        {5, "A stack error (stack unexpectedly empty) occurred during calculation"},
        {6, "A stack error (stack not empty at end of expression) occurred during calculation"},
        {7, "A division by zero occurred during calculation"},
        {8, "A required channel was found to be missing during calculation"},
        {9, "A required band was found to be missing during calculation"},
        {10, "Raw data was found to be unavailable for some or all pixels during calculation"},
        {11, "Calibrated data was found to be unavailable for some or all pixels during calculation"},
        {12, "No variable named \"result\" was found during calculation"},
        {13, "An unknown error occurred during calculation"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(CFormula::GetErrorTextOf(t.code), t.text);

    // Each code as evaluation gives it.
    CImageCharacteristics ch;
    TPlaneCharacteristics plane;
    plane.Plane = 0;
    plane.Channel = 4;
    plane.BandType = 2;
    plane.Wavelength = 3.7;
    ch.SetPlane(0, &plane);
    const TPixelInfo point = GreyPoint(50);
    // The point has a plane value and nothing else, so each of the other words fails for want of
    // its data: raw with 10, the calibrated kinds and radiance with 11, position, sun and
    // inclination with 4. A zero divisor gives 7, whether written as a division, as div, or hidden
    // in cosec or cot; negative zero counts as zero.
    const struct {
        const char* text;
        int code;
    } runs[] = {
        {"result=1/0", 7},
        {"result=div(5,0)", 7},
        {"result=cosec(0)", 7},
        {"result=cosec(-0)", 7},
        {"result=cot(0)", 7},
        {"result=pixel(5)", 8},
        {"result=pixel(10.8)", 9},
        {"result=raw(grey)", 10},
        {"result=calib(grey)", 11},
        {"result=ucalib(grey)", 11},
        {"result=radiance(grey)", 11},
        {"result=latitude()", 4},
        {"result=solarza()", 4},
        {"result=inclin()", 4},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.text);
        CFormula f;
        f.SetImageCharacteristics(&ch);
        ASSERT_TRUE(f.Parse(r.text));
        double v;
        EXPECT_FALSE(f.Evaluate(&point, &v));
        EXPECT_EQ(f.GetErrorCode(), r.code);
        EXPECT_EQ(f.GetErrorText(), CFormula::GetErrorTextOf(r.code));
    }
    CFormula f;
    f.SetImageCharacteristics(&ch);
    double v;
    // Text that was set but not parsed gives code 1, and text that was parsed and refused gives
    // code 2.
    f.SetText("result=1");
    EXPECT_FALSE(f.Evaluate(&point, &v));
    EXPECT_EQ(f.GetErrorCode(), 1);
    f.Parse("result=(");
    EXPECT_FALSE(f.Evaluate(&point, &v));
    EXPECT_EQ(f.GetErrorCode(), 2);
    ASSERT_TRUE(f.Parse("result=pixel(4)+pixel(3.7)"));
    ASSERT_TRUE(f.Evaluate(&point, &v)); // channel 4 and 3.7 µm are plane 0
    // Both words read the same plane value, 50 + 50.
    EXPECT_EQ(v, 100);
}

TEST(FormulaEvaluate, PlanesPointsDataTestAndVariables)
{
    CImageCharacteristics ch;
    TPlaneCharacteristics plane;
    plane.Plane = 1;
    plane.Channel = 4;
    ch.SetPlane(1, &plane);
    TPixelInfo p = GreyPoint(7);
    // Every kind of data on plane 1 gets its own number, so a word that reads the wrong field or
    // the wrong plane cannot pass by chance.
    p.PlaneValid[1] = p.RawValid[1] = p.CalibratedValid[1] = p.RadianceValid[1] = 1;
    p.PlaneValue[1] = 9;
    p.Raw[1] = 900;
    p.Calibrated[1] = -20.5;
    p.CalibratedNative[1] = -21.0;
    p.Radiance[1] = 80.0;
    p.X = 12;
    p.Y = 34;
    CFormula f;
    f.SetImageCharacteristics(&ch);
    double v;
    // A channel number is looked up in the characteristics first: 4 leads to plane 1. Number 1 is
    // not listed there and is taken as a plane number counted from one, which is plane 0 with its
    // 7.
    const struct {
        const char* text;
        double want;
    } reads[] = {
        {"result=pixel(4)", 9},     {"result=raw(4)", 900},        {"result=calib(4)", -20.5},
        {"result=ucalib(4)", -21},  {"result=radiance(green)", 80}, {"result=pixel(1)", 7},
        {"result=imagex()*1000+imagey()", 12034},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.text);
        ASSERT_TRUE(f.Parse(r.text));
        ASSERT_TRUE(f.Evaluate(&p, &v)) << f.GetErrorText();
        EXPECT_DOUBLE_EQ(v, r.want);
    }
    // The formula sees this change without being given ch again. Channel 4 now falls back to the
    // fourth plane, index 3, which the point does not have.
    ch.RemoveAllPlanes(); // channel 4 gone: plane 3 does not exist
    ASSERT_TRUE(f.Parse("result=pixel(4)"));
    EXPECT_FALSE(f.Evaluate(&p, &v));
    EXPECT_EQ(f.GetErrorCode(), 8);

    // Angles in radians, inclination in degrees.
    p.PositionValid = p.SunValid = p.SatelliteAnglesValid = p.ScanAngleValid = p.InclinationValid = 1;
    p.Latitude = 51.5;
    p.SunZenith = 90;
    p.SatelliteAzimuth = 180;
    p.ScanAngle = 45;
    p.Inclination = 98.7;
    ASSERT_TRUE(f.Parse("result=latitude()+sza()+sataa()+nadir()+inclin()"));
    ASSERT_TRUE(f.Evaluate(&p, &v));
    // The angles add up to 90 + 180 + 45 = 315 degrees, which is 1.75 pi in radians, while
    // latitude and inclination stay in degrees.
    EXPECT_NEAR(v, 51.5 + 3.141592653589793 * 1.75 + 98.7, 1e-12);

    // A navigated image needs a position and some plane data.
    ch.Navigated = 1;
    // The formula uses no image data at all, so the failures below come from the check on the
    // point itself and not from a word that misses something.
    ASSERT_TRUE(f.Parse("result=1"));
    TPixelInfo off = p;
    off.PositionValid = 0;
    EXPECT_FALSE(f.Evaluate(&off, &v));
    EXPECT_EQ(f.GetErrorCode(), 10);
    TPixelInfo dark = p;
    // Both valid planes are set to 0, which a navigated image takes as "no data"; the same point
    // with its values 7 and 9 passes.
    dark.PlaneValue[0] = dark.PlaneValue[1] = 0;
    EXPECT_FALSE(f.Evaluate(&dark, &v));
    EXPECT_EQ(f.GetErrorCode(), 10);
    EXPECT_TRUE(f.Evaluate(&p, &v));

    // Variables live on between evaluations.
    ASSERT_TRUE(f.Parse("x=x+1\nresult=x"));
    // x starts at 0 and grows by one with each evaluation, so the results are 1, 2 and 3.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(f.Evaluate(&p, &v));
        EXPECT_EQ(v, i);
    }
    double x;
    ASSERT_TRUE(f.LookUpVariable("x", &x));
    EXPECT_EQ(x, 3);
    EXPECT_TRUE(f.SetVariable("x", 10));
    // SetVariable changes variables the formula already has and does not create new ones. The 10
    // stored in x is then raised to 11 by the next run.
    EXPECT_FALSE(f.SetVariable("y", 1));
    ASSERT_TRUE(f.Evaluate(&p, &v));
    EXPECT_EQ(v, 11);
}

TEST(FormulaEvaluate, DataTime)
{
    CFormula f;
    CImageCharacteristics ch;
    f.SetImageCharacteristics(&ch);
    // Both values are packed into one number: a day has 86,400,000 milliseconds, which fits below
    // the factor of 100,000,000, so the two cannot run into each other.
    ASSERT_TRUE(f.Parse("result=jd()*100000000+msec()"));
    const TPixelInfo p = GreyPoint();
    double v;
    ASSERT_TRUE(f.Evaluate(&p, &v));
    EXPECT_EQ(v, 0); // nothing before a data time is set
    f.SetDataTime(CTime(1709215323)); // 2024-02-29 14:02:03 UTC
    ASSERT_TRUE(f.Evaluate(&p, &v));
    // 31 days of January and 29 of February make day 60, and the time of day is 50,523 seconds.
    EXPECT_EQ(v, 60.0 * 100000000 + (14 * 3600 + 2 * 60 + 3) * 1000.0);
    ASSERT_TRUE(f.Parse("result=esd()"));
    ASSERT_TRUE(f.Evaluate(&p, &v));
    // The cosine counts from day 3, so day 60 enters as 57.
    EXPECT_NEAR(v, 1 - 0.0167 * std::cos(2 * 3.141592653589793 * 57 / 365), 1e-12);
    ASSERT_TRUE(f.Parse("result=ltngwindow()"));
    ASSERT_TRUE(f.Evaluate(&p, &v));
    // The window is 10 although this test sets none.
    EXPECT_EQ(v, 10);
}

TEST(FormulaFiles, ArchiveFormAndPresets)
{
    CFormula f;
    f.SetText("result=calib(4)");
    f.SetName("\xc2\xb0""C");
    plat::MemoryStream m;
    {
        // The archive is closed inside its own block, so that the bytes have all reached the
        // stream before they are compared.
        plat::Archive ar(m, plat::Archive::store);
        f.Serialize(ar);
        ar.Close();
    }
    // version 1, then the two strings with a one-byte length
    const std::vector<uint8_t> want = {1, 0, 0, 0, 15, 'r', 'e', 's', 'u', 'l', 't', '=', 'c', 'a',
                                       'l', 'i', 'b', '(', '4', ')', 2, 0xb0, 'C'};
    EXPECT_EQ(m.data(), want);

    const std::string base = testutil::MakeTempDir("formula");
    std::string path;
    ASSERT_TRUE(f.SavePreset("sst", base, &path));
    // Formula presets share the folder of the palette presets and differ by their ending.
    EXPECT_EQ(path, base + "/Formula palette presets/sst.for");
    CFormula g;
    ASSERT_TRUE(g.LoadPreset("sst", base));
    EXPECT_EQ(g.GetText(), f.GetText());
    EXPECT_EQ(g.GetName(), f.GetName());
    // Loading brings back text and name only, so a loaded formula must be parsed before use.
    EXPECT_FALSE(g.IsParsed());
    EXPECT_FALSE(g.LoadPreset("missing", base));
    EXPECT_FALSE(g.LoadPreset("sst", base + "/nowhere"));
    EXPECT_EQ(CFormula::GetPresetFolder(base, false), base + "/Formula palette presets/");
}

} // namespace

// A row evaluated at once must give, point for point, the value bits and the
// error code that evaluating each point alone gives, and leave the formula
// as the last point leaves it.
TEST(FormulaEvaluate, RowsGiveWhatPointsGive)
{
    // Channels 3, 4 and 5 lie on planes 0, 1 and 2, with wavelengths 3.7, 4.7 and 5.7. The
    // formulas below also ask for channel 9 and wavelength 8.5, which no plane has.
    CImageCharacteristics ch;
    for (int k = 0; k < 3; ++k) {
        TPlaneCharacteristics plane;
        plane.Plane = k;
        plane.Channel = 3 + k;
        plane.Wavelength = 3.7 + k;
        ch.SetPlane(k, &plane);
    }
    std::vector<TPixelInfo> points(700);
    // A generator of its own with a fixed seed gives the same points on every platform and run.
    // The unsigned arithmetic wraps by definition, and the low bits, which repeat quickly in such
    // a generator, are shifted away.
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    for (size_t i = 0; i < points.size(); ++i) {
        TPixelInfo& p = points[i];
        p.X = static_cast<int>(i % 97);
        p.Y = static_cast<int>(i / 97);
        // Gaps and zeros are mixed in on purpose, so that within one row some points succeed while
        // others fail with different codes. Zero values, for instance, hit the divisions and the
        // no-data check of a navigated image.
        for (int k = 0; k < 3; ++k) {
            p.PlaneValid[k] = next(20) != 0;
            p.PlaneValue[k] = next(8) == 0 ? 0 : next(256);
            p.RawValid[k] = next(10) != 0;
            p.Raw[k] = next(1024);
            p.CalibratedValid[k] = next(10) != 0;
            p.Calibrated[k] = next(6) == 0 ? 0.0 : (next(20000) - 10000) / 77.0;
            p.CalibratedNative[k] = p.Calibrated[k] * 0.99;
            p.RadianceValid[k] = next(3) != 0;
            p.Radiance[k] = next(1000) / 7.0;
        }
        p.PositionValid = next(5) != 0;
        p.Latitude = next(180) - 90;
        p.SunValid = next(4) != 0;
        p.SunZenith = next(180);
        p.LightningValid = next(2);
        p.LightningCount = next(5);
    }
    const char* const formulas[] = {
        "result=(calib(4)-calib(3))/(calib(4)+calib(3))",
        "t4=calib(4)\nt5=calib(5)\nresult=1.01*t4+2.5*(t4-t5)+0.5*(t4-t5)*(t4-t5)-0.3",
        "result=pixel(3)/pixel(4)",
        "result=-pixel(1)+raw(4)*2-ucalib(5)/3",
        "result=radiance(3.7)+pixel(5.7)",
        "result=mod(pixel(3),pixel(4))+div(raw(4),pixel(5))",
        "result=cosec(calib(3))+cot(calib(4))+sqrt(calib(5))+log(pixel(3))",
        "result=pow(calib(3),2)+pow(pixel(4),0.5)+pow(calib(5),2.5)",
        "result=enhance(calib(3),-50,50,1.5)+plenhance2(pixel(4),0,253,1,100,50,200,90)",
        "result=sblend(10,20,pixel(3),0,255)+blend(1,2,pixel(4),50,200)",
        "result=latitude()+sza()+imagex()*1000+imagey()+ltngflashes()",
        "result=pixel(9)",
        "result=pixel(8.5)+raw(grey)",
        "a=pixel(3)\na=a*2\nresult=a+1",
        "result=1/0",
        "result=year()+jd()+esd()+msec()",
        "x=x+1\nresult=x+pixel(3)", // carries a value from point to point
        "result=result+1",
    };
    for (const bool navigated : {false, true}) {
        ch.Navigated = navigated;
        for (const char* text : formulas) {
            SCOPED_TRACE(text);
            SCOPED_TRACE(navigated);
            // Two formulas with the same text, image and time: one goes point by point, the other
            // takes the row in one call. Both are new for each text, so no variable from an
            // earlier round leaks in.
            CFormula one, row;
            for (CFormula* f : {&one, &row}) {
                f->SetImageCharacteristics(&ch);
                ASSERT_TRUE(f->Parse(text)) << f->GetParseReport();
                f->SetDataTime(CTime(1700000000));
            }
            // Both outputs start at the same -1, so for a point that fails the comparison also
            // covers whether the value was left alone or changed in the same way.
            std::vector<double> want(points.size(), -1.0), got(points.size(), -1.0);
            std::vector<int> wantCodes(points.size()), codes(points.size());
            int succeeded = 0;
            for (size_t i = 0; i < points.size(); ++i) {
                const bool ok = one.Evaluate(&points[i], &want[i]);
                wantCodes[i] = ok ? 0 : one.GetErrorCode();
                succeeded += ok;
            }
            EXPECT_EQ(row.EvaluatePoints(points.data(), static_cast<int>(points.size()), got.data(), codes.data()),
                      succeeded);
            for (size_t i = 0; i < points.size(); ++i) {
                ASSERT_EQ(codes[i], wantCodes[i]) << "point " << i;
                // Bits are compared rather than values: NaN would never equal itself, and 0 would
                // equal -0.
                ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(double)), 0)
                    << "point " << i << ": " << got[i] << " vs " << want[i];
            }
            // After the row the error code must be that of the last point, as if the points had
            // been evaluated one after another.
            EXPECT_EQ(row.GetErrorCode(), one.GetErrorCode());
            double a = 0, b = 0;
            // Only one of the formulas has an x. It grows from point to point, so equal end values
            // show that the row took the points in order and counted each one as the single
            // evaluations did.
            if (one.LookUpVariable("x", &a)) {
                ASSERT_TRUE(row.LookUpVariable("x", &b));
                EXPECT_EQ(a, b);
            }
        }
    }
}

// A formula that was reset, or given new text and not parsed again, fails
// for a row of points as it does for one point: its old program never runs.
TEST(FormulaEvaluate, RowsOfAFormulaNoLongerParsedFail)
{
    CImageCharacteristics ch;
    const std::vector<TPixelInfo> points(3, GreyPoint());
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "new text");
        CFormula f;
        f.SetImageCharacteristics(&ch);
        ASSERT_TRUE(f.Parse("result=pixel(grey)*2"));
        std::vector<double> values(points.size(), -1.0);
        std::vector<int> codes(points.size(), -1);
        // A successful run comes first, so that there is an old program and old output that could
        // wrongly be used again.
        ASSERT_EQ(f.EvaluatePoints(points.data(), 3, values.data(), codes.data()), 3);
        EXPECT_EQ(values[2], 200.0);
        if (reset) {
            f.Reset();
            // The characteristics are given again after the reset, so the code 1 expected below
            // stands for the missing parse and not for a missing image.
            f.SetImageCharacteristics(&ch);
        } else {
            f.SetText("result=3");
        }
        EXPECT_EQ(f.EvaluatePoints(points.data(), 3, values.data(), codes.data()), 0);
        // Each point gets the code 1, "not yet parsed", rather than just the first one or the
        // formula as a whole.
        EXPECT_EQ(codes, std::vector<int>(3, 1));
        double v = 0;
        EXPECT_FALSE(f.Evaluate(&points[0], &v));
        EXPECT_EQ(f.GetErrorCode(), 1);
    }
}
