// Running a parsed formula for one image point: a stack machine over the
// postfix program.
#include "processing/Formula.h"

#include "processing/FormulaBatch.h"

#include "processing/PixelInfo.h"

#include <algorithm>
#include <cmath>

namespace {

// This is 180 / pi: multiplying turns radians into degrees, dividing turns degrees into radians.
constexpr double kDegreesPerRadian = 57.29577951308232;

// Maps minimum..maximum onto 1..254 and clamps what lies outside. With limits 0 and 100, a value
// of 50 gives 0.5 * 253 + 1 = 127.5; a gamma of 2 lifts it to about 179.9. A minimum above the
// maximum reverses the scale.
double Enhance(double value, double minimum, double maximum, double gamma)
{
    double t = (value - minimum) / (maximum - minimum);
    // A gamma of zero or less means no correction. Negative t is raised to 0 first, because a
    // fractional power of a negative number is NaN.
    if (gamma > 0.0 && gamma != 1.0)
        t = std::pow(std::max(0.0, t), 1.0 / gamma);
    const double r = t < 0.0 ? 0.0 : std::min(t, 1.0);
    return r * 253.0 + 1.0;
}

// args: value, minimum, maximum, gamma, then count (input, output) pairs.
double PiecewiseEnhance(const double* args, int count)
{
    const double v = Enhance(args[0], args[1], args[2], args[3]);
    // Room for the five pairs of id 537 plus the fixed end points (0, 0) and (255, 255).
    double inputs[7], outputs[7];
    inputs[0] = outputs[0] = 0.0;
    for (int i = 1; i <= count; ++i) {
        double in = std::trunc(args[2 + 2 * i]);
        double out = std::trunc(args[3 + 2 * i]);
        // Both coordinates must rise from pair to pair; one that does not is moved to (255, 255).
        // The negated comparisons catch NaN as well.
        if (!(in > inputs[i - 1]) || !(out > outputs[i - 1]))
            in = out = 255.0;
        inputs[i] = in;
        outputs[i] = out;
    }
    inputs[count + 1] = outputs[count + 1] = 255.0;
    int q = 1;
    // Finds the first input above v. As v is at most 254, the search stops at the first 255 at the
    // latest, so repeated 255 entries do not lead to a segment of zero width.
    while (q < count + 1 && !(v < inputs[q]))
        ++q;
    const int p = q - 1;
    // With the single pair (100, 200), v = 50 lies between (0, 0) and (100, 200) and gives 200 *
    // 50 / 100 + 0 = 100.
    const double r = (outputs[q] - outputs[p]) * (v - inputs[p]) / (inputs[q] - inputs[p]) + outputs[p];
    return r < 1.0 ? 1.0 : std::min(r, 254.0);
}

// Mixes a[0] and a[1] by where a[2] lies between a[3] and a[4]: at a[3] the linear form gives
// a[0], at a[4] it gives a[1]. For 10, 20, 2.5, 0, 10 the weight is 0.25 and the result 12.5.
double Blend(const double* a, bool sigmoid)
{
    double t = (a[2] - a[3]) / (a[4] - a[3]);
    if (sigmoid) {
        // The base is kept at 2.71828, which the stored curves were made with.
        const double s = std::pow(2.71828, (std::max(0.0, t) - 0.5) * 12.0);
        // The curve passes through 0.5 at the middle but does not quite reach the ends: t = 0
        // gives a weight of about 0.0025, so a little of a[1] remains there.
        t = s / (s + 1.0);
    }
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    return t * a[1] + (1.0 - t) * a[0];
}

// Common exponents avoid std::pow. Whole exponents from 2 to 10 multiply repeatedly, so b = 3 runs
// the loop twice for a * a * a; negative and other fractional exponents go to std::pow.
double Power(double a, double b)
{
    if (b == 1.0)
        return a;
    if (b == 0.5)
        return std::sqrt(a);
    if (b == 0.0)
        return 1.0;
    if (b >= 2.0 && b <= 10.0 && b == std::trunc(b)) {
        double r = a;
        for (int i = 1; i < static_cast<int>(b); ++i)
            r *= a;
        return r;
    }
    return std::pow(a, b);
}

} // namespace

// Positive codes come from Fail, ReadPoint and ComputeFunction. The -1 that EvaluatePoints stores
// for a failure without a code ends in the default text.
std::string CFormula::GetErrorTextOf(int code)
{
    const char* phrase;
    switch (code) {
    case 0: return "The calculation was performed successfully";
    case 1: phrase = "The formula could not be calculated because it has not yet been parsed"; break;
    case 2: phrase = "The formula could not be calculated because it is not valid"; break;
    case 3: phrase = "An node of unknown type was encountered"; break;
    case 4: phrase = "An invalid node was encountered"; break;
    case 5: phrase = "A stack error (stack unexpectedly empty) occurred"; break;
    case 6: phrase = "A stack error (stack not empty at end of expression) occurred"; break;
    case 7: phrase = "A division by zero occurred"; break;
    case 8: phrase = "A required channel was found to be missing"; break;
    case 9: phrase = "A required band was found to be missing"; break;
    case 10: phrase = "Raw data was found to be unavailable for some or all pixels"; break;
    case 11: phrase = "Calibrated data was found to be unavailable for some or all pixels"; break;
    case 12: phrase = "No variable named \"result\" was found"; break;
    default: phrase = "An unknown error occurred"; break;
    }
    return std::string(phrase) + " during calculation";
}

std::string CFormula::GetErrorText() const
{
    return GetErrorTextOf(m_error);
}

// Keeps the first error of a run. Callers can therefore add a general 4 on the way out without
// hiding the exact cause, such as a 5 from PopValue. The false result lets them return the call
// directly.
bool CFormula::Fail(int code)
{
    if (m_error == 0)
        m_error = code;
    return false;
}

// The next free entry of the stack; the stack is sized to the program
// before a run, so an overflow means a node pushed twice.
TFormulaStackEntry& CFormula::Slot()
{
    if (m_top >= m_stack.size())
        m_stack.resize(m_top + 1);
    // m_top counts the live entries; what lies above it is left over from earlier steps and gets
    // overwritten.
    return m_stack[m_top++];
}

bool CFormula::Push(const TFormulaNode& node)
{
    try {
        Slot() = TFormulaStackEntry{node.Type, node.Plane, node.Variable, node.Value};
    } catch (const std::bad_alloc&) {
        return Fail(4);
    }
    return true;
}

// A computed value carries no plane, so SelectPlane answers with error 4 when one is used as a
// plane argument.
bool CFormula::PushValue(double value)
{
    try {
        Slot() = TFormulaStackEntry{2, TFormulaNode::kPlaneUnresolved, nullptr, value};
    } catch (const std::bad_alloc&) {
        return Fail(4);
    }
    return true;
}

// A null node just drops the top entry. Stack entries hold neither function id nor text, so those
// two fields are reset in the caller's node.
bool CFormula::Pop(TFormulaNode* node)
{
    if (m_top == 0)
        return Fail(5);
    if (node) {
        const TFormulaStackEntry& e = m_stack[m_top - 1];
        node->Type = e.Type;
        node->FunctionId = 0;
        node->Variable = e.Variable;
        node->Value = e.Value;
        node->Text.clear();
        node->Plane = e.Plane;
    }
    --m_top;
    return true;
}

// A variable is read when it is popped, not when it was pushed, so it gives its value at that
// moment. On failure the entry stays on the stack.
bool CFormula::PopValue(double* value)
{
    if (m_top == 0)
        return Fail(5);
    const TFormulaStackEntry& n = m_stack[m_top - 1];
    if (n.Type == 2)
        *value = n.Value;
    else if (n.Type == 3 && n.Variable)
        *value = *n.Variable;
    else
        return Fail(4);
    --m_top;
    return true;
}

// Gives the address instead of the value, for the left side of an assignment.
bool CFormula::PopVariable(double** variable)
{
    if (m_top == 0)
        return Fail(5);
    const TFormulaStackEntry& n = m_stack[m_top - 1];
    if (n.Type != 3 || !n.Variable)
        return Fail(4);
    *variable = n.Variable;
    --m_top;
    return true;
}

// Only the pointer is kept, and later evaluations read through it, so the characteristics must
// outlive them.
void CFormula::SetImageCharacteristics(CImageCharacteristics* characteristics)
{
    m_attached = characteristics;
    ResolvePlanes();
}

// Plane arguments are constants: they are looked up in the characteristics
// once, not for every point.
void CFormula::ResolvePlanes()
{
    // The compiled batch has the old plane numbers built into its operations, so it must go
    // whenever planes are resolved again.
    m_batch.reset();
    m_planesFor = m_attached;
    // Written as i + 1 < size because size() - 1 would wrap around for an empty program.
    for (size_t i = 0; i + 1 < m_program.size(); ++i) {
        const TFormulaNode& call = m_program[i + 1];
        const bool planeCall = call.Type == 1 && (call.FunctionId == 500 || call.FunctionId == 510 ||
                                                  (call.FunctionId >= 520 && call.FunctionId <= 522));
        // In postfix order a constant argument stands right before its call. An argument that is
        // calculated is not resolved and ends in error 4 at evaluation.
        if (planeCall && m_program[i].Type == 2)
            m_program[i].Plane = m_attached ? ResolvePlane(m_program[i]) : TFormulaNode::kPlaneUnresolved;
    }
}

// Returns a plane from 0 to 2, or the negated error code: -8 for a channel, -9 for a band.
// m_attached must be set.
int CFormula::ResolvePlane(const TFormulaNode& arg) const
{
    int index;
    // The text decides, not the value: 10.8 and even 10.0 are looked up as wavelengths, while 10
    // is a channel number.
    if (arg.Text.find('.') != std::string::npos) {
        index = m_attached->GetPlaneIndexByWavelength(arg.Value);
        if (index < 0)
            return -9;
    } else {
        const double n = std::trunc(arg.Value);
        // The range is checked before the cast, because converting NaN or a too large double to
        // int is undefined.
        if (!(n >= 1.0 && n < 1e6))
            return -8;
        const int channel = static_cast<int>(n);
        if (channel < 1000) {
            index = m_attached->GetPlaneIndexByChannel(channel);
            // When the lookup finds no such channel, the number counts as a position starting at
            // 1, so 2 means plane 1.
            if (index < 0)
                index = channel - 1;
        } else {
            // From 1000 on the number names the plane directly, starting at 0: 1002 is plane 2.
            index = channel - 1000;
        }
    }
    // Only three planes exist. An unlisted channel 7 becomes index 6 above and ends here as -8.
    return index < 0 || index > 2 ? -8 : index;
}

bool CFormula::SelectPlane(int* plane)
{
    TFormulaNode arg;
    if (!Pop(&arg))
        return false;
    if (arg.Type != 2 || !m_attached)
        return Fail(4);
    const int index = arg.Plane;
    if (index == TFormulaNode::kPlaneUnresolved)
        return Fail(4);
    // A stored -9 turns into error 9 here.
    if (index < 0)
        return Fail(-index);
    *plane = index;
    return true;
}

// Plane functions give 0 here, although they take one argument: SelectPlane pops it separately
// because it needs the node's plane, not its value.
int CFormula::ArgumentCount(int id)
{
    switch (id) {
    case 101: case 102: case 104: case 105: case 212: case 403: return 2;
    case 100: case 103: case 200: case 201: case 202: case 203: case 204: case 205: case 206: case 207:
    case 208: case 209: case 210: case 211: case 213: case 214: case 215: case 300: case 301: case 400:
    case 401: case 402: case 404: case 600: case 601: case 602: case 603: case 604: case 605: case 606:
    case 607: case 608: case 609: return 1;
    case 530: case 531: return 5;
    case 532: return 4;
    // Four enhancement arguments plus two per pair: 533 takes 6 and 537 takes 14. The argument
    // arrays of 14 here and in the batch depend on that maximum.
    case 533: case 534: case 535: case 536: case 537: return 4 + 2 * (id - 532);
    default: return 0;
    }
}

// The functions whose result depends only on their arguments and the data
// time; the point-by-point and the row-at-once evaluations both come here,
// so they cannot differ.
int CFormula::ComputeFunction(int id, const double* a, double* result) const
{
    // Returns 0 on success, a positive error code, or -1 for an id not handled here; result is
    // written only on success.
    double r = 0.0;
    switch (id) {
    case 100: r = std::fabs(a[0]); break;
    case 101:
        // A zero divisor gives NaN, as the library's remainder does; "/" and
        // "div" are the ones that report it.
        r = std::fmod(a[0], a[1]);
        break;
    case 102:
        if (a[1] == 0.0)
            return 7;
        // Rounds toward zero, so -7 and 2 give -3.
        r = std::trunc(a[0] / a[1]);
        break;
    case 103: r = std::trunc(a[0]); break;
    // When either argument is NaN the comparison fails and a[0] is taken, here and in 105, so the
    // order of the arguments matters.
    case 104: r = a[1] <= a[0] ? a[1] : a[0]; break;
    case 105: r = a[0] <= a[1] ? a[1] : a[0]; break;
    case 200: r = std::sin(a[0]); break;
    case 201: r = std::cos(a[0]); break;
    case 202: r = std::tan(a[0]); break;
    case 203: {
        const double c = std::cos(a[0]);
        if (c == 0.0)
            return 7;
        r = 1.0 / c;
        break;
    }
    case 204: {
        // The divisor is the sine, not the angle: sin(k pi) may be zero too.
        const double s = std::sin(a[0]);
        if (s == 0.0)
            return 7;
        r = 1.0 / s;
        break;
    }
    case 205: {
        const double t = std::tan(a[0]);
        if (t == 0.0)
            return 7;
        r = 1.0 / t;
        break;
    }
    case 206: r = std::sinh(a[0]); break;
    case 207: r = std::cosh(a[0]); break;
    case 208: r = std::tanh(a[0]); break;
    case 209: r = std::asin(a[0]); break;
    case 210: r = std::acos(a[0]); break;
    case 211: r = std::atan(a[0]); break;
    case 212: r = std::atan2(a[0], a[1]); break;
    case 213: r = std::asinh(a[0]); break;
    case 214: r = std::acosh(a[0]); break;
    case 215: r = std::atanh(a[0]); break;
    case 300: r = a[0] * kDegreesPerRadian; break;
    case 301: r = a[0] / kDegreesPerRadian; break;
    case 400: r = std::exp(a[0]); break;
    case 401: r = std::log(a[0]); break;
    case 402: r = std::log10(a[0]); break;
    case 403: r = Power(a[0], a[1]); break;
    case 404: r = std::sqrt(a[0]); break;
    case 530: r = Blend(a, false); break;
    case 531: r = Blend(a, true); break;
    case 532: r = Enhance(a[0], a[1], a[2], a[3]); break;
    // The offset from 532 is the number of pairs: 535 has three.
    case 533: case 534: case 535: case 536: case 537: r = PiecewiseEnhance(a, id - 532); break;
    case 600: r = a[0] * 9.0 / 5.0 + 32.0; break;
    case 601: r = (a[0] - 32.0) * 5.0 / 9.0; break;
    case 602: r = a[0] + 273.15; break;
    case 603: r = a[0] - 273.15; break;
    // For example, 212 gives 180 * 5 / 9 + 273.15 = 373.15.
    case 604: r = (a[0] - 32.0) * 5.0 / 9.0 + 273.15; break;
    case 605: r = (a[0] - 273.15) * 9.0 / 5.0 + 32.0; break;
    // Goes through kilometres: a foot is 0.0003048 km, so 1 metre gives about 3.2808.
    case 606: r = a[0] * 0.001 / 0.0003048; break;
    case 607: r = a[0] * 0.0003048 / 0.001; break;
    case 608: r = a[0] / 1.609344; break;
    case 609: r = a[0] * 1.609344; break;
    case 700: r = m_year; break;
    case 701: r = m_msecOfDay; break;
    case 702: r = m_dayOfYear; break;
    case 703: r = m_earthSunDistance; break;
    case 704: r = GetLightningWindow(); break;
    // ExecuteNode and the batch compiler both rely on -1 to skip an unknown id.
    default: return -1;
    }
    *result = r;
    return 0;
}

// ResolvePlanes spells out the same ids; both lists must agree, or a plane argument would stay
// unresolved.
bool CFormula::IsPlaneFunction(int id)
{
    return id == 500 || id == 510 || (id >= 520 && id <= 522);
}

bool CFormula::IsPointFunction(int id)
{
    return IsPlaneFunction(id) || id == 540 || id == 541 || (id >= 550 && id <= 555) || (id >= 558 && id <= 560);
}

// The values read from the point itself, with the code of the evaluation
// error when the point lacks them; -1 for any other function.
int CFormula::ReadPoint(int id, int plane, const TPixelInfo& pt, double* result)
{
    // The plane indexes the arrays without a check, so callers pass only a resolved 0 to 2, or 0
    // for functions that ignore it.
    double r = 0.0;
    switch (id) {
    case 500:
    case 510:
    case 520:
    case 521:
    case 522: {
        if (id == 510) {
            // This read has no error code, which is why kReadPixel in the batch has none either.
            r = pt.PlaneValue[plane];
        } else if (id == 500) {
            if (!pt.RawValid[plane])
                return 10;
            r = pt.Raw[plane];
        } else if (id == 522) {
            if (!pt.RadianceValid[plane])
                return 11;
            r = pt.Radiance[plane];
        } else {
            if (!pt.CalibratedValid[plane])
                return 11;
            r = id == 520 ? pt.Calibrated[plane] : pt.CalibratedNative[plane];
        }
        break;
    }
    case 540:
    case 541:
        r = id == 540 ? pt.X : pt.Y;
        break;
    case 550:
    case 551:
        if (!pt.PositionValid)
            return 4;
        r = id == 550 ? pt.Latitude : pt.Longitude;
        break;
    case 552:
    case 553:
        if (!pt.SunValid)
            return 4;
        // The angle is divided into radians, so it can go straight into the trigonometric
        // functions: 60 becomes about 1.047.
        r = (id == 552 ? pt.SunZenith : pt.SunAzimuth) / kDegreesPerRadian;
        break;
    case 554:
    case 555:
        if (!pt.SatelliteAnglesValid)
            return 4;
        r = (id == 554 ? pt.SatelliteZenith : pt.SatelliteAzimuth) / kDegreesPerRadian;
        break;
    case 558:
        if (!pt.ScanAngleValid)
            return 4;
        r = pt.ScanAngle / kDegreesPerRadian;
        break;
    case 559:
        if (!pt.InclinationValid)
            return 4;
        // Passed on as stored, without the conversion the other angles get.
        r = pt.Inclination;
        break;
    case 560:
        if (!pt.LightningValid)
            return 4;
        r = pt.LightningCount;
        break;
    default: return -1;
    }
    *result = r;
    return 0;
}

// The general path for what RunArithmetic declines, including the failing cases, which get their
// error code here.
bool CFormula::ExecuteNode(const TFormulaNode& node)
{
    double a[14];
    double r = 0.0;
    const int id = node.FunctionId;
    auto pop = [&](int count) {
        // The last argument is on top, so filling from the end puts the first one in a[0].
        for (int i = count - 1; i >= 0; --i)
            if (!PopValue(&a[i]))
                return false;
        return true;
    };
    auto fail = [&](int code) { return Fail(code); };
    const TPixelInfo* pt = m_point;

    if (id == 1) {
        double value;
        double* variable = nullptr;
        if (!PopValue(&value) || !PopVariable(&variable))
            return fail(4);
        *variable = value;
        return true;
    }
    // This operator leaves its operand on the stack as it is.
    if (id == 3)
        return true;
    if (id >= 2 && id <= 7) {
        const int count = id == 5 ? 1 : 2;
        if (!pop(count))
            return fail(4);
        switch (id) {
        case 2: r = a[0] + a[1]; break;
        case 4: r = a[0] - a[1]; break;
        case 5: r = -a[0]; break;
        case 6: r = a[0] * a[1]; break;
        case 7:
            if (a[1] == 0.0)
                return fail(7);
            r = a[0] / a[1];
            break;
        default: return true;
        }
        return PushValue(r);
    }

    const int count = ArgumentCount(id);
    if (count && !pop(count))
        return fail(4);

    int plane = 0;
    // If SelectPlane has already noted 8 or 9, the 4 passed here does not replace it.
    if (IsPlaneFunction(id) && !SelectPlane(&plane))
        return fail(4);
    // Without a point, a function that needs one reports 4; a plain -1 would send it to
    // ComputeFunction and let it be skipped as unknown.
    const int code = pt ? ReadPoint(id, plane, *pt, &r) : (IsPointFunction(id) ? 4 : -1);
    if (code > 0)
        return fail(code);
    if (code < 0) {
        const int computed = ComputeFunction(id, a, &r);
        // An unknown function pushes nothing and the run goes on.
        if (computed < 0)
            return true;
        if (computed > 0)
            return fail(computed);
    }
    return PushValue(r);
}

namespace {

// Reads an entry by the same rule as PopValue, but leaves the stack and the error code alone.
bool ValueOf(const TFormulaStackEntry& e, double* value)
{
    if (e.Type == 2)
        *value = e.Value;
    else if (e.Type == 3 && e.Variable)
        *value = *e.Variable;
    else
        return false;
    return true;
}

} // namespace

// Assignment and the operators run here without a call per stack step; any
// case that would fail is left to ExecuteNode, which reports it.
bool CFormula::RunArithmetic(int id)
{
    // Each return of false comes before a change to the stack or a variable, so ExecuteNode can
    // start over on the same operands.
    const size_t n = m_top;
    double a, b;
    if (id == 5) {
        if (n < 1 || !ValueOf(m_stack[n - 1], &a))
            return false;
        m_stack[n - 1] = TFormulaStackEntry{2, TFormulaNode::kPlaneUnresolved, nullptr, -a};
        return true;
    }
    if (n < 2 || !ValueOf(m_stack[n - 1], &b))
        return false;
    // Handled before the left operand is read, because here that entry is a target whose address
    // counts, not its value.
    if (id == 1) {
        const TFormulaStackEntry& target = m_stack[n - 2];
        if (target.Type != 3 || !target.Variable)
            return false;
        *target.Variable = b;
        m_top = n - 2;
        return true;
    }
    if (!ValueOf(m_stack[n - 2], &a))
        return false;
    double r;
    switch (id) {
    case 2: r = a + b; break;
    case 4: r = a - b; break;
    case 6: r = a * b; break;
    case 7:
        if (b == 0.0)
            return false;
        r = a / b;
        break;
    default: return false;
    }
    m_top = n - 1;
    // The result replaces the left operand: for 7 - 2 the entry holding 7 becomes 5 and the 2
    // above it is dropped.
    m_stack[n - 2] = TFormulaStackEntry{2, TFormulaNode::kPlaneUnresolved, nullptr, r};
    return true;
}

// Variables are not reset between calls, so a formula that reads one before setting it sees what
// the last point left. value is written only on success.
bool CFormula::Evaluate(const TPixelInfo* point, double* value)
{
    m_error = 0;
    if (!m_parsed)
        return Fail(1);
    if (!m_valid)
        return Fail(2);
    // This failure sets no error code; EvaluatePoints turns it into -1.
    if (!point || !value || !m_attached)
        return false;

    // At least one plane must hold a valid nonzero value, and a navigated image also needs a
    // position. CFormulaBatch::Run repeats this test, so both must change together.
    bool data = false;
    for (int i = 0; i < 3; ++i)
        data = data || (point->PlaneValid[i] && point->PlaneValue[i] != 0);
    if (m_attached->Navigated && !point->PositionValid)
        data = false;
    if (!data)
        return Fail(10);

    // Planes resolved for other characteristics would pick the wrong data. The check costs one
    // pointer comparison per point.
    if (m_planesFor != m_attached)
        ResolvePlanes();
    m_point = point;
    m_top = 0;
    try {
        // Every node pushes at most once: the program's length is all the
        // stack can ever hold.
        if (m_stack.size() < m_program.size())
            m_stack.resize(m_program.size());
    } catch (const std::bad_alloc&) {
        m_point = nullptr;
        return Fail(4);
    }
    bool ok = true;
    for (const TFormulaNode& node : m_program) {
        if (node.Type == 2 || node.Type == 3) {
            // Writes the slot directly, without the size check in Slot, relying on the resize
            // above.
            TFormulaStackEntry& e = m_stack[m_top++];
            e.Type = node.Type;
            e.Plane = node.Plane;
            e.Variable = node.Variable;
            e.Value = node.Value;
            continue;
        }
        if (node.Type == 1) {
            // The short path goes first; false may mean a different function or a failing operand,
            // and ExecuteNode tells them apart.
            if (RunArithmetic(node.FunctionId))
                continue;
            ok = ExecuteNode(node);
        } else {
            ok = Fail(3);
        }
        if (!ok)
            break;
    }
    if (ok) {
        // Order decides the code: a program without a result variable gives 12 even if entries are
        // left on the stack.
        if (!m_result)
            ok = Fail(12);
        else if (m_top != 0)
            ok = Fail(6);
        else
            *value = *m_result;
    }
    m_top = 0;
    // The point belongs to the caller and may be gone after the return, so no pointer to it is
    // kept.
    m_point = nullptr;
    return ok;
}

int CFormula::EvaluatePoints(const TPixelInfo* points, int count, double* values, int* codes)
{
    if (count <= 0 || !points || !values || !codes)
        return 0;
    if (m_parsed && m_valid && m_attached) {
        // Must come before the batch is built: ResolvePlanes drops the batch, and Compile takes
        // the plane numbers from the nodes.
        if (m_planesFor != m_attached)
            ResolvePlanes();
        // A batch that turned out unusable is kept too, so the program is not compiled again on
        // each call.
        if (!m_batch)
            m_batch = std::make_unique<CFormulaBatch>(*this);
    }
    int succeeded = 0;
    // The compiled rows are those of the last parse: a formula no longer
    // parsed goes point by point, where it fails as it should.
    if (m_parsed && m_valid && m_attached && m_batch && m_batch->IsUsable()) {
        // Splits the points into runs of at most 256: 600 points go as 256, 256 and 88.
        for (int first = 0; first < count; first += CFormulaBatch::kLanes) {
            const int n = std::min(count - first, int(CFormulaBatch::kLanes));
            m_batch->Run(*this, points + first, n, values + first, codes + first);
        }
        for (int i = 0; i < count; ++i)
            succeeded += codes[i] == 0;
        // The variables and error code as the last point leaves them.
        double last;
        // The value is dropped, as the batch has already stored it. Afterwards m_error speaks for
        // the last point only, so other failures show up just in codes.
        Evaluate(&points[count - 1], &last);
        return succeeded;
    }
    for (int i = 0; i < count; ++i) {
        double v;
        if (Evaluate(&points[i], &v)) {
            values[i] = v;
            codes[i] = 0;
            ++succeeded;
        } else {
            // The caller's value for this point is left untouched; a nonzero code marks it as not
            // usable.
            codes[i] = m_error != 0 ? m_error : -1;
        }
    }
    return succeeded;
}
