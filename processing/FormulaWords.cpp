// The reserved words of the formula language with their help texts.
#include "processing/Formula.h"

namespace {

// One row of the reserved word table. BuildReservedTable copies these rows into m_reserved, and
// the lookup methods below read that copy, not kWords. The number of rows must equal
// CFormula::kReservedCount: with a larger count the rows at the end would hold null pointers,
// which must not be copied into strings, and with a smaller one the table does not compile.
struct Word {
    const char* name;
    // For functions the class goes with the argument list: 102 has none, 103 one plane, 104 one
    // value, 105 two values, 107 four, 108 five, and 109 to 113 have six, eight, ten, twelve and
    // fourteen. 190 marks the plane constants, 191 pi and 404 the comment word. FillReservedList
    // and FormatReservedSignature test these numbers directly, so a function class outside
    // 102..113 has to be added to both.
    int32_t tokenClass;
    // Not a unique key: an alias has a row of its own with the id of the word it stands for, as
    // sza and solarza share 552, and grey and red share 1000. A search by id can therefore meet
    // two names.
    int32_t id;
    // Argument names separated by commas without spaces, placed between the brackets of the
    // signature as they stand. Words without arguments hold an empty text rather than null,
    // because the pointer is copied into the table row.
    const char* arguments;
    const char* help;
};

// These texts are macros rather than constants because the compiler joins neighbouring string
// literals only; a const char* could not be put in the middle of a help text.
#define PLANE_ARGS "[grey|red|green|blue]|channel|wavelength"
#define BLEND_ARGS "value1,value2,level,threshold1,threshold2"
// Worded to stand inside a sentence: the rows put "Raw value of " or the like before it and a full
// stop or a further clause after it.
#define PLANE_WORDS "specified plane [grey|red|green|blue], channel number (e.g. 2) or wavelength in micrometres (e.g. 10.0)"
// The common beginning of the five plenhance texts. It ends in "with " including the space, so
// each row goes straight on with its number of intermediate points.
#define PLENHANCE                                                                                                  \
    "Value linearly stretched between minimum and maximum, gamma corrected (1 for no correction), scaled to "      \
    "0..255, then piecewise linear stretched using input and output profiles starting at 0, ending at 255 and with "

// The angle functions answer radians and "esd" a ratio, whatever older texts
// said; the texts say what the values are.
const Word kWords[CFormula::kReservedCount] = {
    {"abs", 104, 100, "value", "Absolute (signless) value."},
    {"mod", 105, 101, "dividend,divisor", "Integer modulus (remainder) of dividend divided by divisor."},
    {"div", 105, 102, "dividend,divisor", "Integer result of dividend divided by divisor."},
    {"int", 104, 103, "value", "Integer part of value."},
    {"min", 105, 104, "value1,value2", "Minimum of value1 and value2."},
    {"max", 105, 105, "value1,value2", "Maximum of value1 and value2."},
    {"sin", 104, 200, "angle", "Sine of angle, in radians."},
    {"cos", 104, 201, "angle", "Cosine of angle, in radians."},
    {"tan", 104, 202, "angle", "Tangent of angle, in radians."},
    {"sec", 104, 203, "angle", "Secant of angle, in radians."},
    {"cosec", 104, 204, "angle", "Cosecant of angle, in radians."},
    {"cot", 104, 205, "angle", "Cotangent of angle, in radians."},
    {"sinh", 104, 206, "angle", "Hyperbolic sine of angle, in radians."},
    {"cosh", 104, 207, "angle", "Hyperbolic cosine of angle, in radians."},
    {"tanh", 104, 208, "angle", "Hyperbolic tangent of angle, in radians."},
    {"asin", 104, 209, "value", "Arcsine (inverse sine) of value, returning angle in radians."},
    {"acos", 104, 210, "value", "Arccosine (inverse cosine) of value, returning angle in radians."},
    {"atan", 104, 211, "value", "Arctangent (inverse tangent) of value, returning angle in radians."},
    {"atan2", 105, 212, "y,x", "Arctangent (inverse tangent) of y divided by x, returning angle in radians."},
    {"asinh", 104, 213, "value", "Area hyperbolic sine of value, returning angle in radians."},
    {"acosh", 104, 214, "value", "Area hyperbolic cosine of value, returning angle in radians."},
    {"atanh", 104, 215, "value", "Area hyperbolic tangent of value, returning angle in radians."},
    {"rtod", 104, 300, "angle", "Angle in radians converted to degrees."},
    {"dtor", 104, 301, "angle", "Angle in degrees converted to radians."},
    {"exp", 104, 400, "value", "Base-e (natural) exponential of value."},
    {"log", 104, 401, "value", "Base-e (natural) logarithm of value."},
    {"log10", 104, 402, "value", "Base-10 (common) logarithm of value."},
    {"pow", 105, 403, "value,power", "Value raised to the specified power."},
    {"sqrt", 104, 404, "value", "Square root of value."},
    {"pixel", 103, 510, PLANE_ARGS, "Pixel value (0-255) of " PLANE_WORDS "."},
    {"raw", 103, 500, PLANE_ARGS, "Raw value of " PLANE_WORDS "."},
    {"calib", 103, 520, PLANE_ARGS,
     "Calibrated value of " PLANE_WORDS ", in degrees Celsius if temperature."},
    {"ucalib", 103, 521, PLANE_ARGS,
     "Uncorrected calibrated value of " PLANE_WORDS ", in degrees Celsius if temperature."},
    {"radiance", 103, 522, PLANE_ARGS, "Radiance of " PLANE_WORDS "."},
    {"blend", 108, 530, BLEND_ARGS,
     "Linear blend between two values using specified level and thresholds. If level<threshold1 value1 will be "
     "returned, level>threshold2 value2, and threshold1>=level<=threshold2 a linear blend of value1 and value2."},
    {"sblend", 108, 531, BLEND_ARGS,
     "S-curve blend between two values using specified level and thresholds. If level<threshold1 value1 will be "
     "returned, level>threshold2 value2, and threshold1>=level<=threshold2 an S-curve (sigmoid) blend of value1 "
     "and value2."},
    {"enhance", 107, 532, "value,minimum,maximum,gamma",
     "Value linearly stretched between minimum and maximum, then gamma corrected (1 for no correction), and "
     "finally scaled to 0..255."},
    {"plenhance1", 109, 533, "value,minimum,maximum,gamma,input,output",
     PLENHANCE "a single intermediate point defined by input and output."},
    {"plenhance2", 110, 534, "value,minimum,maximum,gamma,input1,output1,input2,output2",
     PLENHANCE "two intermediate points defined by input1..2 and output1..2."},
    {"plenhance3", 111, 535, "value,minimum,maximum,gamma,input1,output1,input2,output2,input3,output3",
     PLENHANCE "three intermediate points defined by input1..3 and output1..3."},
    {"plenhance4", 112, 536,
     "value,minimum,maximum,gamma,input1,output1,input2,output2,input3,output3,input4,output4",
     PLENHANCE "four intermediate points defined by input1..4 and output1..4."},
    {"plenhance5", 113, 537,
     "value,minimum,maximum,gamma,input1,output1,input2,output2,input3,output3,input4,output4,input5,output5",
     PLENHANCE "five intermediate points defined by input1..5 and output1..5."},
    {"imagex", 102, 540, "", "X co-ordinate of point."},
    {"imagey", 102, 541, "", "Y co-ordinate of point."},
    {"latitude", 102, 550, "", "Latitude of point, in degrees North."},
    {"longitude", 102, 551, "", "Longitude of point, in degrees East."},
    {"solarza", 102, 552, "", "Solar zenith angle at point, in radians."},
    {"sza", 102, 552, "", "Alias for solarza function."},
    {"solaraa", 102, 553, "", "Solar azimuth angle at point, in radians."},
    {"saa", 102, 553, "", "Alias for solaraa function."},
    {"satza", 102, 554, "", "Satellite zenith angle at point, in radians."},
    {"sataa", 102, 555, "", "Satellite azimuth angle at point, in radians."},
    {"nadir", 102, 558, "", "Angle from nadir at point, in radians."},
    {"inclin", 102, 559, "", "Satellite inclination at point, in degrees."},
    {"ltngflashes", 102, 560, "",
     "Lightning flashes count for point only, or total within square centred on it, depending on Read-outs "
     "setting in Appearance tab of Configuration window."},
    {"ctof", 104, 600, "temperature", "Temperature converted from degrees Celsius to degrees Fahrenheit."},
    {"ftoc", 104, 601, "temperature", "Temperature converted from degrees Fahrenheit to degrees Celsius."},
    {"ctok", 104, 602, "temperature", "Tempereature converted from degrees Celsius to Kelvin."},
    {"ktoc", 104, 603, "temperature", "Temperature converted from Kelvin to degrees Celsius."},
    {"ftok", 104, 604, "temperature", "Temperature converted from degrees Fahrenheit to Kelvin."},
    {"ktof", 104, 605, "temperature", "Temperature converted from Kelvin to degrees Fahrenheit."},
    {"mtoft", 104, 606, "distance", "Distance converted from metres to feet."},
    {"fttom", 104, 607, "distance", "Distance converted from feet to metres."},
    {"kmtomi", 104, 608, "distance", "Distance converted from kilometres to miles."},
    {"mitokm", 104, 609, "distance", "Distance converted from miles to kilometres."},
    {"year", 102, 700, "", "Year in which data was ingested."},
    {"jd", 102, 702, "", "Day of the year (1 to 366) on which data was ingested."},
    {"msec", 102, 701, "", "Time at which data was ingested, in milliseconds after midnight."},
    {"esd", 102, 703, "", "Earth-sun distance when data was ingested, as a ratio to its mean distance."},
    {"ltngwindow", 102, 704, "",
     "Time window covered by lightning flashes, in minutes. Can be adjusted in Appearance tab of Configuration "
     "window."},
    {"grey", 190, 1000, "",
     "Constant for greyscale plane of single plane image. Can be used with pixel, raw, calib and radiance "
     "functions."},
    {"red", 190, 1000, "",
     "Constant for red plane of multi-plane image. Can be used with pixel, raw, calib and radiance functions."},
    {"green", 190, 1001, "",
     "Constant for green plane of multi-plane image. Can be used with pixel, raw, calib and radiance functions."},
    {"blue", 190, 1002, "",
     "Constant for blue plane of multi-plane image. Can be used with pixel, raw, calib and radiance functions."},
    {"pi", 191, 1, "", "Constant for pi (3.14159), the ratio of a circle's circumference to its diameter."},
    {"rem", 404, 0, "",
     "Indicates remainder of line is a comment. Standard comment symbols can also be used (' or // or #)."},
};

} // namespace

// Uses neither kWords nor m_reserved, so it answers the same before and after BuildReservedTable.
// The text is written by hand: a change to the language or to the names of the plane constants has
// to be made here as well.
std::string CFormula::GetLanguageSummary()
{
    // The pieces join into one string whose line breaks are the \n marks; the last line has none,
    // so the caller adds its own if more text follows.
    return "One statement a line (or separated by ; or :): name=expression.\n"
           "The value of the variable \"result\" after the last statement is the formula's value.\n"
           "Expressions: numbers, variables assigned before, + - * /, brackets and the functions of the\n"
           "Function list; a function without arguments still takes brackets, as in latitude().\n"
           "Plane functions take grey, red, green, blue, a channel number (4) or a wavelength (10.8).\n"
           "Names are case-sensitive. A comment begins with ', #, // or rem.\n"
           "Example: a=calib(1) ; b=calib(2) ; result=(b-a)/(b+a)\n"
           "Help > Help topics describes the language and every function.";
}

// Fills m_reserved from kWords, row for row, so an index into m_reserved is the index of the word
// in kWords. It has to run before GetReservedEntry or FillReservedList can find anything.
void CFormula::BuildReservedTable(bool withHelp)
{
    // Assigning fresh rows drops the old contents, so a second call neither doubles the words nor
    // keeps help texts from an earlier call that asked for them.
    m_reserved.assign(kReservedCount, TFormulaOperator());
    for (int i = 0; i < kReservedCount; ++i) {
        TFormulaOperator& row = m_reserved[i];
        row.Name = kWords[i].name;
        row.TokenClass = kWords[i].tokenClass;
        row.FunctionId = kWords[i].id;
        // Without help the two text fields stay as the default constructor leaves them. Signatures
        // and help lines made from such rows lack the texts, so a table meant for display has to
        // be built with withHelp set.
        if (withHelp) {
            row.HelpText = kWords[i].help;
            row.Arguments = kWords[i].arguments;
        }
    }
}

// Copies one row out, so the caller's record is not tied to the table and stays good after a
// rebuild. On false the caller's record is left untouched.
bool CFormula::GetReservedEntry(int index, TFormulaOperator* row) const
{
    // The size of the table is tested rather than kReservedCount, so every index is refused while
    // the table has not been built.
    if (index < 0 || index >= static_cast<int>(m_reserved.size()))
        return false;
    // A null row is allowed and makes the call a plain test of whether the index exists, which
    // lets a caller count up until it gets false.
    if (row)
        *row = m_reserved[index];
    return true;
}

// Collects the words a user can pick, in table order: the functions, and with withConstants also
// grey, red, green, blue and pi. The comment word rem, class 404, fits neither test and is left
// out in both cases.
bool CFormula::FillReservedList(std::vector<TFormulaOperator>* list, bool withConstants) const
{
    // False means only that there is no list to fill. A table that has not been built gives true
    // with an empty list.
    if (!list)
        return false;
    // Earlier contents go first, so one list can be filled again with the other setting of
    // withConstants.
    list->clear();
    for (const TFormulaOperator& row : m_reserved)
        if ((row.TokenClass >= 102 && row.TokenClass <= 113) ||
            (withConstants && (row.TokenClass == 190 || row.TokenClass == 191)))
            list->push_back(row);
    return true;
}

// Gives the word as it is typed in a formula. The class picks the form: latitude (102) gives
// "latitude()", mod (105) gives "mod(dividend,divisor)", and pi (191) gives "pi". A null row gives
// an empty text.
std::string CFormula::FormatReservedSignature(const TFormulaOperator* row)
{
    if (!row)
        return std::string();
    // Functions without arguments still need their brackets in a formula, so they are shown even
    // though there is nothing to put in them.
    if (row->TokenClass == 102)
        return row->Name + "()";
    if (row->TokenClass >= 103 && row->TokenClass <= 113)
        return row->Name + "(" + row->Arguments + ")";
    // Constants and rem are written bare; brackets here would show a form that suggests a function
    // call.
    return row->Name;
}

// Puts the signature before the help text, so sqrt gives "sqrt(value): Square root of value." The
// row must come from a table built with help.
std::string CFormula::FormatReservedHelp(const TFormulaOperator* row)
{
    // Needed although FormatReservedSignature accepts null itself, because HelpText is read from
    // the row below.
    if (!row)
        return std::string();
    return FormatReservedSignature(row) + ": " + row->HelpText;
}
