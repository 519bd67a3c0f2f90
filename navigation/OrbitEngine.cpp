/*
 * Turns a satellite's two-line elements into where it stands in a station's sky and over the
 * earth. The element text is checked, parsed into a record and taken over into member fields;
 * propagation then gives a position in earth radii, and the observation step makes azimuth,
 * elevation and sub-satellite point of it. The steps talk through members, so their order matters:
 * elements, station and date first, then a propagation, then the observation that reads the
 * position it left. Inside, angles are radians and times are minutes; the pass routines convert to
 * degrees, kilometres and seconds for their callers.
 */
#include "navigation/OrbitEngine.h"

#include "core/DateTime.h"
#include "navigation/StationProjection.h"
#include "navigation/TextFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegToRad = 0.017453292519943295;
// Lengths inside the engine are in units of this radius; kilometres appear at the edges alone.
constexpr double kEarthRadiusKm = 6378.137;
// Takes revolutions per day squared to radians per minute squared. Multiplied by 1440 it serves
// revolutions per day, divided by 1440 revolutions per day cubed.
constexpr double kRevPerDayToRadPerMin = 3.0300855069346e-6; // 2 pi / 1440^2

bool ReadTextLine(std::istream& in, std::string& line)
{
    if (!std::getline(in, line))
        return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return true;
}

int TwoDigitYear(int yy)
{
    // 57 to 99 mean 1957 to 1999 and 0 to 56 mean 2000 to 2056, the usual rule for two-line
    // elements.
    return yy < 57 ? 2000 + yy : 1900 + yy;
}
} // namespace

// The obliquity of 0.40909 radians is 23.439 degrees; its sine and cosine are kept because the sun
// and precession routines need them. The () after the new expression zeroes the line times.
COrbitEngine::COrbitEngine()
    : m_sinObliquity(std::sin(0.4090906322570375)), m_cosObliquity(std::cos(0.4090906322570375)),
      m_lineTimes(new int32_t[kMaxPassLines]()), m_pdus(std::make_unique<CPdusnav>())
{
}

COrbitEngine::~COrbitEngine() = default;

// ---------------------------------------------------------------------------
// Small routines

bool COrbitEngine::TwoLineChecksum(const std::string& line)
{
    if (line.size() < 69)
        return false;
    // Digits count their value, a minus sign counts 1 and other characters nothing. The last digit
    // of the sum must equal column 69: a sum of 247 needs a 7 there.
    int sum = 0;
    for (size_t i = 0; i < 68; ++i) {
        char c = line[i];
        if (c >= '0' && c <= '9')
            sum += c - '0';
        else if (c == '-')
            sum += 1;
    }
    char check = line[68];
    return check >= '0' && check <= '9' && sum % 10 == check - '0';
}

double COrbitEngine::DecodeTLEExponent(const std::string& text)
{
    if (text.size() < 2)
        return 0.0;
    // "sDDDDD-E": sign or blank, mantissa digits, signed exponent digit.
    std::string mantissa = text.substr(0, text.size() - 2);
    // The last two characters are the exponent with its sign; what stands before them is the
    // mantissa without its decimal point.
    std::string exponent = text.substr(text.size() - 2);
    std::string sign;
    size_t i = 0;
    while (i < mantissa.size() && mantissa[i] == ' ')
        ++i;
    // The sign is taken off so that the point can go between it and the digits: "-12345-4" becomes
    // "-.12345E-4", which is -0.000012345.
    if (i < mantissa.size() && (mantissa[i] == '-' || mantissa[i] == '+')) {
        if (mantissa[i] == '-')
            sign = "-";
        ++i;
    }
    std::string digits = TrimBlanks(mantissa.substr(i));
    std::string number = sign + "." + digits + "E" + exponent;
    return std::strtod(number.c_str(), nullptr);
}

double COrbitEngine::DegreesTextToRadians(const char* text)
{
    if (!text)
        return 0.0;
    return std::strtod(text, nullptr) * kDegToRad;
}

bool COrbitEngine::IsLeapYear(int year)
{
    // The :: picks the global function; without it the member would call itself without end.
    return ::IsLeapYear(year);
}

long COrbitEngine::DayNumberOfDate(int year, int monthIndex, int day)
{
    const long y = year - 1;
    // monthIndex counts from 0, GetDayOfYear's month from 1. The clamp keeps an unreadable month
    // within the year.
    const long n = ::GetDayOfYear(day, std::clamp(monthIndex, 0, 11) + 1, year);
    // The Julian day number, which begins at noon. For 1 January 2000: 1 + 729635 + 499 - 19 + 4 +
    // 1721425 = 2451545.
    return n + 365 * y + y / 4 - y / 100 + y / 400 + 1721425L;
}

double COrbitEngine::ReduceAngle(double angle)
{
    // fmod keeps the sign of its argument, so a negative angle needs a full turn added: -90
    // degrees becomes 270.
    double r = std::fmod(angle, kTwoPi);
    if (r < 0)
        r += kTwoPi;
    return r;
}

double COrbitEngine::Truncate(double x)
{
    return std::trunc(x);
}

void COrbitEngine::CartesianToLonLatRadius(const double v[3], double* lon, double* lat, double* radius)
{
    double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (radius)
        *radius = r;
    if (lon)
        *lon = std::atan2(v[1], v[0]);
    // A zero vector has no direction; latitude 0 avoids the division by zero. Each output pointer
    // may be null.
    if (lat)
        *lat = r > 0 ? std::asin(v[2] / r) : 0.0;
}

namespace {
// An epoch is YYDDD.dddddddd: anything else (a damaged field, "inf", "nan") is
// refused before it is converted to whole years and days.
bool IsEpochInRange(double epoch)
{
    return epoch >= 0.0 && epoch < 100000.0;
}
} // namespace

double COrbitEngine::EpochToJDMinutes(double epoch)
{
    if (!IsEpochInRange(epoch))
        return std::nan("");
    int yy = static_cast<int>(epoch / 1000.0);
    double dayOfYear = epoch - yy * 1000.0;
    int year = TwoDigitYear(yy);
    // Day 0 of the year is 31 December of the year before, and the 0.5 goes from a noon-based day
    // number to midnight. Epoch 24001.5 gives 2460310 + 1.5 - 0.5 = 2460311 days, noon of 1
    // January 2024.
    return (dayOfYear - 0.5 + DayNumberOfDate(year - 1, 11, 31)) * 1440.0;
}

// ---------------------------------------------------------------------------
// Two-line elements

namespace {
// A fixed-column field that must hold one number and nothing else but blanks.
bool ReadNumberField(const std::string& line, size_t first, size_t last, double* value)
{
    const std::string text = TrimBlanks(TextColumns(line, first, last));
    if (text.empty())
        return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so the end pointer has to reach the end
    // of the text: "12.3x" fails. It also reads "inf" and "nan", which isfinite refuses.
    return end == text.c_str() + text.size() && std::isfinite(*value);
}

// The exponent form: sign or blank, five digits, signed exponent digit.
bool IsExponentField(const std::string& field)
{
    if (field.size() != 8 || (field[0] != ' ' && field[0] != '+' && field[0] != '-'))
        return false;
    // The cast matters because isdigit is undefined for negative char values, which bytes above
    // 127 can be.
    for (size_t i = 1; i < 6; ++i)
        if (!std::isdigit(static_cast<unsigned char>(field[i])))
            return false;
    return (field[6] == '+' || field[6] == '-') && std::isdigit(static_cast<unsigned char>(field[7]));
}
} // namespace

// Returns the first reason for refusing the set, or an empty string. Checksums are not looked at
// here: both callers test them first. Columns count from 1 with both ends included.
std::string COrbitEngine::CheckElementFields(const std::string& l1, const std::string& l2)
{
    if (l1.size() < 69 || l2.size() < 69)
        return "an element line is shorter than 69 characters";
    if (TextColumns(l1, 3, 7) != TextColumns(l2, 3, 7))
        return "the two lines belong to different satellites (columns 3-7)";
    double value = 0;
    if (!ReadNumberField(l1, 19, 32, &value) || !IsEpochInRange(value))
        return "the epoch (line 1, columns 19-32) is not a YYDDD.DDDDDDDD day";
    if (!ReadNumberField(l1, 34, 43, &value))
        return "the first derivative of the mean motion (line 1, columns 34-43) is not a number";
    if (!IsExponentField(TextColumns(l1, 45, 52)))
        return "the second derivative of the mean motion (line 1, columns 45-52) is not in exponent form";
    if (!IsExponentField(TextColumns(l1, 54, 61)))
        return "the drag term (line 1, columns 54-61) is not in exponent form";
    struct Angle {
        size_t first, last;
        double limit;
        const char* name;
    };
    // The limits themselves are allowed, so 360 passes as an angle.
    for (const Angle& a : {Angle{9, 16, 180, "inclination (line 2, columns 9-16)"},
                           Angle{18, 25, 360, "right ascension of the node (line 2, columns 18-25)"},
                           Angle{35, 42, 360, "argument of perigee (line 2, columns 35-42)"},
                           Angle{44, 51, 360, "mean anomaly (line 2, columns 44-51)"}}) {
        if (!ReadNumberField(l2, a.first, a.last, &value) || value < 0 || value > a.limit)
            return std::string("the ") + a.name + " is not an angle of 0 to " +
                   std::to_string(static_cast<int>(a.limit)) + " degrees";
    }
    const std::string eccentricity = TextColumns(l2, 27, 33);
    // Digits alone are allowed because the parser puts the decimal point in front of them; a blank
    // or a point inside would change the value.
    for (char c : eccentricity)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return "the eccentricity (line 2, columns 27-33) is not seven digits";
    if (!ReadNumberField(l2, 53, 63, &value) || value <= 0)
        return "the mean motion (line 2, columns 53-63) is not a positive number";
    // The same threshold as the propagation's: longer periods need the deep-space model.
    if (1440.0 / value >= 225.0)
        return "the period of " + std::to_string(static_cast<int>(1440.0 / value)) +
               " minutes puts the satellite beyond the near-earth model (periods below 225 minutes)";
    return {};
}

int16_t COrbitEngine::FindTwoLineElements(const std::string& path, const std::string& satelliteName,
                                          std::string* nameLine, std::string* line1, std::string* line2,
                                          std::string* error)
{
    // Fills in the reason, if the caller wants one, and hands back the code, so each failure is a
    // single return. -10 means unreadable, not found or cut short; -30 means found but damaged.
    auto fail = [&](int16_t code, const std::string& why) {
        if (error)
            *error = why;
        return code;
    };
    const std::string notFound = "\"" + satelliteName + "\" is not in the element file " + path;
    std::string content;
    if (!ReadNavigationTextFile(path, &content))
        return fail(-10, "The element file " + path + " cannot be read");
    std::istringstream in(content);
    std::string name;
    if (!ReadTextLine(in, name))
        return fail(-10, notFound);
    // The file is walked in groups of three lines: a name and its two element lines. A stray line
    // would shift the groups, so that element lines are compared as names.
    for (;;) {
        // The first 22 characters of the name line count, without blanks at the ends, so
        // satelliteName has to be trimmed and no longer than that.
        if (TrimBlanks(name.substr(0, 22)) == satelliteName)
            break;
        std::string skip;
        if (!ReadTextLine(in, skip) || !ReadTextLine(in, skip))
            return fail(-10, notFound);
        if (!ReadTextLine(in, name))
            return fail(-10, notFound);
    }
    const std::string damaged = "The elements of \"" + satelliteName + "\" in " + path + " are refused: ";
    std::string l1, l2;
    if (!ReadTextLine(in, l1))
        return fail(-10, damaged + "the file ends after the name");
    // ReadTextLine has already taken off a carriage return, so files with either line ending have
    // 69 characters here.
    if (l1.size() != 69 || l1[0] != '1')
        return fail(-30, damaged + "line 1 is not 69 characters beginning with 1");
    if (!ReadTextLine(in, l2))
        return fail(-10, damaged + "the file ends after line 1");
    if (l2.size() != 69 || l2[0] != '2')
        return fail(-30, damaged + "line 2 is not 69 characters beginning with 2");
    // The checksum comes before the field checks, so a miscopied digit is reported as such and not
    // as an odd value.
    if (!TwoLineChecksum(l1) || !TwoLineChecksum(l2))
        return fail(-30, damaged + "line " + (TwoLineChecksum(l1) ? "2" : "1") + " fails its checksum");
    const std::string why = CheckElementFields(l1, l2);
    if (!why.empty())
        return fail(-30, damaged + why);
    // The outputs are written after the last check, so a failure leaves them as they were.
    if (nameLine)
        *nameLine = name;
    if (line1)
        *line1 = l1;
    if (line2)
        *line2 = l2;
    return 0;
}

void COrbitEngine::ParseTwoLineElements(const std::string& nameLine, const std::string& line1,
                                        const std::string& line2, TOrbitRecord* r)
{
    // From its 31st character on, a long enough name line carries the standard magnitude; a
    // shorter one clears the present flag.
    if (nameLine.size() >= 32) {
        r->standardMagnitude = std::strtod(TrimBlanks(nameLine.substr(30)).c_str(), nullptr);
        r->standardMagnitudePresent = 1;
    } else {
        r->standardMagnitude = 0;
        r->standardMagnitudePresent = 0;
    }
    r->epoch = std::strtod(TextColumns(line1, 19, 32).c_str(), nullptr);
    r->halfFirstDerivative = std::strtod(TextColumns(line1, 34, 43).c_str(), nullptr) * kRevPerDayToRadPerMin;
    // This field is in revolutions per day cubed, hence one more division by 1440 than for the
    // first derivative.
    r->sixthSecondDerivative = DecodeTLEExponent(TextColumns(line1, 45, 52)) * kRevPerDayToRadPerMin / 1440.0;
    r->bstar = DecodeTLEExponent(TextColumns(line1, 54, 61));
    r->inclination = DegreesTextToRadians(TextColumns(line2, 9, 16).c_str());
    r->node = DegreesTextToRadians(TextColumns(line2, 18, 25).c_str());
    // Column 26, in front of the seven digits, is read along to make room for the decimal point: "
    // 0006703" becomes ".0006703".
    std::string ecc = TextColumns(line2, 26, 33);
    if (!ecc.empty())
        ecc[0] = '.';
    r->eccentricity = std::strtod(ecc.c_str(), nullptr);
    r->argumentOfPerigee = DegreesTextToRadians(TextColumns(line2, 35, 42).c_str());
    r->meanAnomaly = DegreesTextToRadians(TextColumns(line2, 44, 51).c_str());
    // The 1440 undoes one of the two divisions by day in the factor: 15.5 revolutions a day make
    // 0.06763 radians a minute.
    r->meanMotion = std::strtod(TextColumns(line2, 53, 63).c_str(), nullptr) * kRevPerDayToRadPerMin * 1440.0;
    r->elementTimeOffset = 0;
    // Tells the next BeginPass to take the elements over; BeginPass clears it again.
    r->newElements = 1;
}

// Returns 0, -1 without a stream or a matching name, -2 for missing or malformed lines and -3 for
// a failed checksum. The record is written on success alone.
int COrbitEngine::ReadTwoLineElementsFromStream(std::FILE* stream, const std::string& satelliteName,
                                                TOrbitRecord* record)
{
    if (!stream)
        return -1;
    // Element lines are 69 characters; a longer line is read whole and then refused.
    auto readLine = [stream](std::string* line) {
        line->clear();
        for (int c; (c = std::fgetc(stream)) != EOF;) {
            if (c == '\n')
                return true;
            // Characters past the limit are read and dropped, so memory stays bounded and the next
            // call starts on a new line.
            if (line->size() < 4096)
                line->push_back(static_cast<char>(c));
        }
        // A last line without a newline still counts; an empty read at the end of the stream does
        // not.
        return !line->empty();
    };
    const std::string wanted = satelliteName.substr(0, 23);
    std::string name, l1, l2;
    // Each line is tried as a name line, so unlike FindTwoLineElements this search does not depend
    // on groups of three.
    for (;;) {
        if (!readLine(&name))
            return -1;
        while (!name.empty() && name.back() == '\r')
            name.pop_back();
        if (TrimBlanks(name.substr(0, 23)) == wanted)
            break;
    }
    if (!readLine(&l1) || !readLine(&l2))
        return -2;
    for (std::string* line : {&l1, &l2})
        while (!line->empty() && line->back() == '\r')
            line->pop_back();
    if (l1.size() != 69 || l1[0] != '1' || l2.size() != 69 || l2[0] != '2')
        return -2;
    if (!TwoLineChecksum(l1) || !TwoLineChecksum(l2))
        return -3;
    if (!CheckElementFields(l1, l2).empty())
        return -2;
    if (record)
        ParseTwoLineElements(name, l1, l2, record);
    return 0;
}

void COrbitEngine::RotateAboutX(double v[3], double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    // Both components are copied before either is overwritten, since each result needs both. A
    // positive angle turns y towards z: (0, 1, 0) by 90 degrees becomes (0, 0, 1).
    const double y = v[1], z = v[2];
    v[1] = c * y - s * z;
    v[2] = s * y + c * z;
}

void COrbitEngine::RotateAboutZ(double v[3], double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    // Copied first for the same reason; a positive angle turns x towards y.
    const double x = v[0], y = v[1];
    v[0] = c * x - s * y;
    v[1] = s * x + c * y;
}

void COrbitEngine::BlanksToStringEnds(char* text, size_t size)
{
    // Cuts a text of blank-separated words into separate strings in place. SkipLeadingStringEnds
    // then steps over the run of terminators to the next word.
    for (size_t i = 0; text && i < size; ++i)
        if (text[i] == ' ')
            text[i] = '\0';
}

const char* COrbitEngine::SkipLeadingStringEnds(const char* text, size_t size)
{
    size_t i = 0;
    while (text && i < size && text[i] == '\0')
        ++i;
    // When all size characters are terminators the result points just past them, so the caller
    // must compare it with the end before reading.
    return text ? text + i : nullptr;
}

int16_t COrbitEngine::ReadTwoLineElements(const std::string& path, const std::string& satelliteName,
                                          TOrbitRecord* record, std::string* error)
{
    std::string name, l1, l2;
    int16_t result = FindTwoLineElements(path, satelliteName, &name, &l1, &l2, error);
    // The record stays untouched unless the elements were found and passed their checks.
    if (result == 0 && record)
        ParseTwoLineElements(name, l1, l2, record);
    return result;
}

int COrbitEngine::GetElementAge(const TOrbitRecord* record)
{
    if (!record || !IsEpochInRange(record->epoch))
        return -1;
    int yy = static_cast<int>(record->epoch / 1000.0);
    int year = TwoDigitYear(yy);
    // The cast drops the time of day, so the age counts from midnight UTC at the start of the
    // epoch's day: 24123.75 counts from day 123 of 2024.
    int day = static_cast<int>(record->epoch - yy * 1000.0);
    // 1 January is day 1, so one less is added to it.
    const CTime epochDay = MakeUTCTime(year, 1, 1, 0, 0, 0) + CTimeSpan(day - 1, 0, 0, 0);
    return static_cast<int>((CTime::GetCurrentTime() - epochDay).GetDays());
}

// ---------------------------------------------------------------------------
// Propagation

void COrbitEngine::TakeOverElements(TOrbitRecord* r)
{
    m_xmo = r->meanAnomaly;
    m_xnodeo = r->node;
    m_omegao = r->argumentOfPerigee;
    m_eo = r->eccentricity;
    m_xincl = r->inclination;
    m_xno = r->meanMotion;
    m_xndt2o = r->halfFirstDerivative;
    m_xndd6o = r->sixthSecondDerivative;
    m_bstar = r->bstar;
    // Has to come before SetUpPrecession, which reads it. It is NaN when the epoch is out of
    // range.
    m_epochMinutes = EpochToJDMinutes(r->epoch);
    m_standardMagnitude = r->standardMagnitude;
    m_standardMagnitudePresent = r->standardMagnitudePresent != 0;
    m_elementTimeOffset = r->elementTimeOffset;
    // The constants of the orbit model are worked out by the next Propagate, once for each element
    // set.
    m_needsInit = true;
    SetUpPrecession();
}

double COrbitEngine::GetSemiMajorAxisKm()
{
    if (m_xno <= 0)
        return 0.0; // no elements taken over yet
    // The axis is a by-product of the model's set-up, so a propagation to the epoch forces it.
    // That also replaces the stored position and status.
    if (m_needsInit)
        Propagate(0.0);
    // Asks for the set-up status and not the last propagation's: a deep-space orbit has an axis
    // although it cannot be propagated.
    return m_initStatus == kPropagationBadElements ? 0.0 : m_aodp * kEarthRadiusKm;
}

const char* COrbitEngine::GetPropagationErrorText(int status)
{
    switch (status) {
    case kPropagationOk:
        return "";
    case kPropagationDeepSpace:
        return "The element set describes an orbit with a period of 225 minutes or more, which the "
               "near-earth "
               "orbit model cannot propagate.";
    case kPropagationBadElements:
        return "The element set has an eccentricity outside 0 to 1 or a mean motion that is not positive.";
    case kPropagationEccentricity:
        return "At this time the orbit's eccentricity is out of range: the satellite has decayed.";
    case kPropagationDecayed:
        return "At this time the satellite is below the earth's surface: it has decayed.";
    default:
        return "The orbit cannot be propagated.";
    }
}

// The near-earth SGP4 model: tsince is minutes from the epoch, and the position goes to m_position
// in earth radii, in the inertial frame of the elements. On failure m_position keeps its former
// value, so callers must look at the status before using it.
int COrbitEngine::Propagate(double tsince)
{
    if (m_needsInit) {
        // Cleared even if the set is refused below; m_initStatus remembers the verdict, and later
        // calls return it at once.
        m_needsInit = false;
        // The negated form refuses NaN as well as values out of range.
        if (!(m_eo >= 0.0 && m_eo < 1.0 && m_xno > 0.0)) {
            m_initStatus = kPropagationBadElements;
            return m_propagationStatus = m_initStatus;
        }
        // Kepler's third law gives a first semi-major axis. The published mean motion includes an
        // oblateness effect, which the lines down to m_aodp take out again to get the model's own
        // mean motion and axis.
        const double a1 = std::pow(m_ke / m_xno, m_twoThirds);
        m_cosio = std::cos(m_xincl);
        const double theta2 = m_cosio * m_cosio;
        m_x3thm1 = 3.0 * theta2 - 1.0;
        const double eosq = m_eo * m_eo;
        const double betao2 = 1.0 - eosq;
        const double betao = std::sqrt(betao2);
        const double del1 = 1.5 * m_k2 * m_x3thm1 / (a1 * a1 * betao * betao2);
        // The last factor, 1.654320987654321, is 134/81 from the series of the SGP4 model.
        const double ao = a1 * (1.0 - del1 * (0.5 * m_twoThirds + del1 * (1.0 + 1.654320987654321 * del1)));
        const double delo = 1.5 * m_k2 * m_x3thm1 / (ao * ao * betao * betao2);
        m_xnodp = m_xno / (1.0 + delo);
        m_aodp = ao / (1.0 - delo);

        // 1.03449 earth radii from the centre is a perigee 220 km up. Below that the model drops
        // its higher drag terms, and m_simple steers both the set-up and each later call.
        m_simple = (1.0 - m_eo) * m_aodp < 1.0344928307435228;

        double s4 = m_s;
        double qoms24 = m_q0ms4;
        const double perigee = ((1.0 - m_eo) * m_aodp - 1.0) * kEarthRadiusKm;
        // A low perigee lowers the base of the density profile: 150 km gives 150 - 78 = 72 km, and
        // 98 km or less gives 20 km.
        if (perigee < 156.0) {
            s4 = perigee > 98.0 ? perigee - 78.0 : 20.0;
            // Must stand before the next line, which turns s4 from a height in km into a distance
            // from the centre in earth radii.
            qoms24 = std::pow((120.0 - s4) / kEarthRadiusKm, 4);
            s4 = s4 / kEarthRadiusKm + 1.0;
        }
        const double pinvsq = 1.0 / (m_aodp * m_aodp * betao2 * betao2);
        const double tsi = 1.0 / (m_aodp - s4);
        m_eta = m_aodp * m_eo * tsi;
        const double etasq = m_eta * m_eta;
        const double eeta = m_eo * m_eta;
        const double psisq = std::fabs(1.0 - etasq);
        const double coef = qoms24 * std::pow(tsi, 4);
        const double coef1 = coef / std::pow(psisq, 3.5);
        const double c2 = coef1 * m_xnodp *
                          (m_aodp * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                           0.75 * m_k2 * tsi / psisq * m_x3thm1 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
        // An element set published without a drag term still decays: the term is
        // made from the mean motion's first derivative, as the older SGP model does.
        m_workBstar = m_bstar;
        // The result goes into m_workBstar, so the given m_bstar stays as read. The test of c2
        // avoids a division by zero.
        if (m_workBstar == 0.0 && c2 != 0.0)
            m_workBstar = m_xndt2o * m_twoThirds / (c2 * m_xno);
        m_c1 = m_workBstar * c2;
        m_sinio = std::sin(m_xincl);
        const double a3ovk2 = -m_j3 / m_k2;
        // The formula divides by the eccentricity; a circular orbit has no perigee for this term
        // to act on, so it is 0.
        const double c3 = m_eo > 0 ? coef * tsi * a3ovk2 * m_xnodp * m_sinio / m_eo : 0.0;
        m_x1mth2 = 1.0 - theta2;
        m_c4 = 2.0 * m_xnodp * coef1 * m_aodp * betao2 *
               (m_eta * (2.0 + 0.5 * etasq) + m_eo * (0.5 + 2.0 * etasq) -
                2.0 * m_k2 * tsi / (m_aodp * psisq) *
                    (-3.0 * m_x3thm1 * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                     0.75 * m_x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) * std::cos(2.0 * m_omegao)));
        m_c5 = 2.0 * coef1 * m_aodp * betao2 * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
        const double theta4 = theta2 * theta2;
        const double temp1 = 3.0 * m_k2 * pinvsq * m_xnodp;
        const double temp2 = temp1 * m_k2 * pinvsq;
        const double temp3 = 1.25 * m_k4 * pinvsq * pinvsq * m_xnodp;
        // The steady rates of mean anomaly, perigee and node that the earth's flattening causes.
        // Propagate multiplies them by the time since the epoch.
        m_xmdot = m_xnodp + 0.5 * temp1 * betao * m_x3thm1 +
                  0.0625 * temp2 * betao * (13.0 - 78.0 * theta2 + 137.0 * theta4);
        const double x1m5th = 1.0 - 5.0 * theta2;
        m_omgdot = -0.5 * temp1 * x1m5th + 0.0625 * temp2 * (7.0 - 114.0 * theta2 + 395.0 * theta4) +
                   temp3 * (3.0 - 36.0 * theta2 + 49.0 * theta4);
        const double xhdot1 = -temp1 * m_cosio;
        m_xnodot =
            xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * theta2) + 2.0 * temp3 * (3.0 - 7.0 * theta2)) * m_cosio;
        m_omgcof = m_workBstar * c3 * std::cos(m_omegao);
        // The same guard as for c3: eeta is 0 for a circular orbit.
        m_xmcof = eeta != 0 ? -m_twoThirds * coef * m_workBstar / eeta : 0.0;
        m_xnodcf = 3.5 * betao2 * xhdot1 * m_c1;
        m_t2cof = 1.5 * m_c1;
        // At an inclination of 180 degrees this is 0, so a tiny value replaces it in the division
        // below.
        const double xlcofDen = 1.0 + m_cosio;
        m_xlcof = 0.125 * a3ovk2 * m_sinio * (3.0 + 5.0 * m_cosio) /
                  (std::fabs(xlcofDen) > 1.5e-12 ? xlcofDen : 1.5e-12);
        m_aycof = 0.25 * a3ovk2 * m_sinio;
        // The value of the drag term at the epoch. Later calls subtract it, so the correction
        // starts from 0.
        m_delmo = std::pow(1.0 + m_eta * std::cos(m_xmo), 3);
        m_sinmo = std::sin(m_xmo);
        m_x7thm1 = 7.0 * theta2 - 1.0;
        if (!m_simple) {
            const double c1sq = m_c1 * m_c1;
            m_d2 = 4.0 * m_aodp * tsi * c1sq;
            const double temp = m_d2 * tsi * m_c1 / 3.0;
            m_d3 = (17.0 * m_aodp + s4) * temp;
            m_d4 = 0.5 * temp * m_aodp * tsi * (221.0 * m_aodp + 31.0 * s4) * m_c1;
            m_t3cof = m_d2 + 2.0 * c1sq;
            m_t4cof = 0.25 * (3.0 * m_d3 + m_c1 * (12.0 * m_d2 + 10.0 * c1sq));
            m_t5cof = 0.2 * (3.0 * m_d4 + 12.0 * m_c1 * m_d3 + 6.0 * m_d2 * m_d2 +
                             15.0 * c1sq * (2.0 * m_d2 + c1sq));
        }
        // Beyond this period the sun's and moon's pull matters and the near-earth formulae are
        // kilometres wrong (2 km just above it, 55 km for a geostationary orbit).
        m_initStatus = kTwoPi / m_xnodp >= 225.0 ? kPropagationDeepSpace : kPropagationOk;
    }
    // The set-up verdict holds for each time asked for until new elements are taken over.
    if (m_initStatus != kPropagationOk)
        return m_propagationStatus = m_initStatus;

    // Secular gravity and drag.
    const double xmdf = m_xmo + m_xmdot * tsince;
    const double omgadf = m_omegao + m_omgdot * tsince;
    const double xnoddf = m_xnodeo + m_xnodot * tsince;
    double omega = omgadf;
    double xmp = xmdf;
    const double tsq = tsince * tsince;
    const double xnode = xnoddf + m_xnodcf * tsq;
    double tempa = 1.0 - m_c1 * tsince;
    double tempe = m_workBstar * m_c4 * tsince;
    double templ = m_t2cof * tsq;
    if (!m_simple) {
        const double delomg = m_omgcof * tsince;
        const double delm = m_xmcof * (std::pow(1.0 + m_eta * std::cos(xmdf), 3) - m_delmo);
        // What is added to the mean anomaly is taken from the argument of perigee, so their sum,
        // the place along the orbit, changes by the templ term alone.
        const double temp = delomg + delm;
        xmp = xmdf + temp;
        omega = omgadf - temp;
        const double tcube = tsq * tsince;
        const double tfour = tsince * tcube;
        tempa = tempa - m_d2 * tsq - m_d3 * tcube - m_d4 * tfour;
        tempe = tempe + m_workBstar * m_c5 * (std::sin(xmp) - m_sinmo);
        templ = templ + m_t3cof * tcube + tfour * (m_t4cof + tsince * m_t5cof);
    }
    // Past the root of the drag polynomial the model's semi-major axis has shrunk to nothing (the
    // square below would make it grow again).
    if (!(tempa > 0.0))
        return m_propagationStatus = kPropagationDecayed;
    const double a = m_aodp * tempa * tempa;
    const double e = m_eo - tempe;
    // Drag makes the eccentricity shrink and can carry it a little below 0. That much is let
    // through, because the formulae below do not divide by it.
    if (e >= 1.0 || e < -0.001)
        return m_propagationStatus = kPropagationEccentricity;
    const double xl = xmp + omega + xnode + m_xnodp * templ;
    const double beta = std::sqrt(1.0 - e * e);

    // Long-period periodics.
    const double axn = e * std::cos(omega);
    double temp = 1.0 / (a * beta * beta);
    const double xll = temp * m_xlcof * axn;
    const double aynl = temp * m_aycof;
    const double xlt = xl + xll;
    const double ayn = e * std::sin(omega) + aynl;

    // Kepler's equation for E + omega.
    const double capu = ReduceAngle(xlt - xnode);
    double temp2 = capu;
    double sinepw = 0, cosepw = 0, temp3 = 0, temp4 = 0, temp5 = 0, temp6 = 0;
    for (int i = 0; i < 10; ++i) {
        sinepw = std::sin(temp2);
        cosepw = std::cos(temp2);
        temp3 = axn * sinepw;
        temp4 = ayn * cosepw;
        temp5 = axn * cosepw;
        temp6 = ayn * sinepw;
        // One Newton step: the error of Kepler's equation over its derivative, added to the last
        // value. After ten steps the latest value is used as it is.
        const double epw = (capu - temp4 + temp3 - temp2) / (1.0 - temp5 - temp6) + temp2;
        const bool done = std::fabs(epw - temp2) <= m_keplerTolerance;
        temp2 = epw;
        if (done)
            break;
    }
    // temp2 has moved since the loop last took its sine and cosine, so the products are made
    // afresh for the final angle.
    sinepw = std::sin(temp2);
    cosepw = std::cos(temp2);
    temp3 = axn * sinepw;
    temp4 = ayn * cosepw;
    temp5 = axn * cosepw;
    temp6 = ayn * sinepw;

    // Short-period periodics.
    const double ecose = temp5 + temp6;
    const double esine = temp3 - temp4;
    const double elsq = axn * axn + ayn * ayn;
    temp = 1.0 - elsq;
    // The long-period term can push the eccentricity past 1 although e passed its test above; the
    // square root below needs this second check.
    if (temp < 0.0)
        return m_propagationStatus = kPropagationEccentricity;
    const double pl = a * temp;
    const double r = a * (1.0 - ecose);
    double t1 = 1.0 / r;
    double t2 = a * t1;
    const double betal = std::sqrt(temp);
    const double t3 = 1.0 / (1.0 + betal);
    const double cosu = t2 * (cosepw - axn + ayn * esine * t3);
    const double sinu = t2 * (sinepw - ayn - axn * esine * t3);
    // The angle from the node to the satellite in the orbit plane; atan2 keeps the quadrant, which
    // the short-period terms need.
    const double u = std::atan2(sinu, cosu);
    const double sin2u = 2.0 * sinu * cosu;
    const double cos2u = 2.0 * cosu * cosu - 1.0;
    temp = 1.0 / pl;
    t1 = m_k2 * temp;
    t2 = t1 * temp;
    // Distance, angle, node and inclination each get a correction that repeats twice per
    // revolution, because the flattening acts alike in both hemispheres.
    const double rk = r * (1.0 - 1.5 * t2 * betal * m_x3thm1) + 0.5 * t1 * m_x1mth2 * cos2u;
    const double uk = u - 0.25 * t2 * m_x7thm1 * sin2u;
    const double xnodek = xnode + 1.5 * t2 * m_cosio * sin2u;
    const double xinck = m_xincl + 1.5 * t2 * m_cosio * m_sinio * cos2u;
    // Distances are in earth radii, so below 1 is under the surface. The negated form catches NaN
    // too.
    if (!(rk >= 1.0))
        return m_propagationStatus = kPropagationDecayed;

    const double sinuk = std::sin(uk), cosuk = std::cos(uk);
    const double sinik = std::sin(xinck), cosik = std::cos(xinck);
    const double sinnok = std::sin(xnodek), cosnok = std::cos(xnodek);
    // xmx and xmy belong to the unit vector a quarter turn ahead of the node in the orbit plane;
    // the position combines it with the node's own direction.
    const double xmx = -sinnok * cosik;
    const double xmy = cosnok * cosik;
    m_position[0] = rk * (xmx * sinuk + cosnok * cosuk);
    m_position[1] = rk * (xmy * sinuk + sinnok * cosuk);
    m_position[2] = rk * (sinik * sinuk);
    return m_propagationStatus = kPropagationOk;
}

// ---------------------------------------------------------------------------
// Station, time and observation

void COrbitEngine::SetStation(const TStationRecord& st)
{
    // The station's texts are read as 12 characters that may have no terminator, so each is copied
    // and ended before it is parsed.
    char buf[13];
    std::memcpy(buf, st.height, 12);
    buf[12] = 0;
    m_stationHeight = std::strtod(buf, nullptr) / kEarthRadiusKm;
    std::memcpy(buf, st.westLongitude, 12);
    // The text counts west positive while the engine counts east positive, hence the minus.
    m_stationLon = -std::strtod(buf, nullptr) * kDegToRad;
    std::memcpy(buf, st.latitude, 12);
    const double phi = std::strtod(buf, nullptr) * kDegToRad;
    m_sinLat = std::sin(phi);
    m_cosLat = std::cos(phi);
    const double f = m_flattening;
    // Accounts for the earth's flattening. At a pole c is 1 / (1 - f), and (1 - f) squared times c
    // leaves 1 - f, the polar radius in equatorial radii.
    const double c = 1.0 / std::sqrt(1.0 - (2.0 * f - f * f) * m_sinLat * m_sinLat);
    m_stationAxis = (m_stationHeight + c) * m_cosLat;
    // Kept negated, so ObserveSatellite adds it where it subtracts the other two components.
    m_stationZ = -(((1.0 - f) * (1.0 - f) * c + m_stationHeight) * m_sinLat);
    m_clockOffset = st.clockOffset;
}

void COrbitEngine::SetPassDate(TObservation* obs, bool dateOnly)
{
    if (!obs)
        return;
    char buf[8];
    std::memcpy(buf, obs->year, 6);
    buf[6] = 0;
    int year = std::atoi(buf);
    std::memcpy(buf, obs->month, 4);
    buf[4] = 0;
    int month = std::atoi(buf);
    std::memcpy(buf, obs->day, 4);
    buf[4] = 0;
    int day = std::atoi(buf);
    // The text's month counts from 1 and DayNumberOfDate's from 0.
    m_passJDN = DayNumberOfDate(year, month - 1, day);
    if (!dateOnly)
        m_passStartMinutes = obs->startMinutes;
}

double COrbitEngine::ComputeSiderealTime(double jdMinutes)
{
    // 3503925360 minutes is Julian date 2433281.5, midnight at the start of 31 December 1949, so 1
    // January 1950 begins at day 1.
    m_daysSince1950 = (jdMinutes - 3503925360.0) / 1440.0;
    // Counted in turns: the earth makes 1.0027379 of them a day against the stars. Whole turns are
    // dropped before the change to radians.
    double x = 0.27524987 + 1.00273790935 * m_daysSince1950;
    return (x - std::trunc(x)) * kTwoPi;
}

void COrbitEngine::SetUpPrecession()
{
    // 4.65e-10 radians a minute is about 50 arcseconds a year, the precession of the equinoxes.
    // The angle is 0 for an epoch at m_j2000.
    const double angle = (m_j2000 - m_epochMinutes) * (-4.65e-10);
    const double ca = std::cos(angle), sa = std::sin(angle);
    // Precession turns about the pole of the ecliptic, so the matrix tilts from the equator to the
    // ecliptic, turns there and tilts back. With an angle of 0 the two tilts cancel and the unit
    // matrix is left.
    double rows[3][3] = {
        {1, 0, 0}, {0, m_cosObliquity, -m_sinObliquity}, {0, m_sinObliquity, m_cosObliquity}};
    for (auto& row : rows) {
        double x = row[0], y = row[1];
        row[1] = y * ca - x * sa;
        row[0] = y * sa + x * ca;
        double y2 = row[1], z = row[2];
        row[2] = m_sinObliquity * y2 + m_cosObliquity * z;
        row[1] = m_cosObliquity * y2 - m_sinObliquity * z;
    }
    std::memcpy(m_precession, rows, sizeof rows);
}

void COrbitEngine::GetSunDirection(double t, double out[3]) const
{
    // Counts minutes from Julian date 2415020, noon of 31 December 1899, to which the two
    // constants of L and g refer.
    const double tt = t - 3477628800.0;
    const double L = ReduceAngle(4.881628 + 1.1946383e-5 * tt);
    const double g = ReduceAngle(6.256584 + 1.1945812e-5 * tt);
    double E = g;
    // Solves Kepler's equation by putting the value in again. The orbit is so nearly circular that
    // a few rounds suffice; it stops at a change below 0.0017 radians, a tenth of a degree.
    for (int i = 0; i < 50; ++i) {
        double next = g + 0.016709 * std::sin(E);
        bool done = std::fabs(next - E) < 0.0017;
        E = next;
        if (done)
            break;
    }
    double v;
    // Near half a turn tan(E / 2) grows without bound, so the true anomaly is set to half a turn
    // directly.
    if (std::fabs(E - kPi) < 0.0017)
        v = kPi;
    else
        v = 2.0 * std::atan(std::tan(E / 2.0) * std::sqrt(1.0339858699001618));
    // The mean longitude plus the difference between true and mean anomaly. A whole turn too many
    // in v does no harm, as sines and cosines alone are taken.
    const double l = L + v - g;
    out[0] = std::cos(l);
    out[1] = std::sin(l) * m_cosObliquity;
    out[2] = std::sin(l) * m_sinObliquity;
}

void COrbitEngine::GetSunVector(double t, double out[3]) const
{
    double sum[3] = {0, 0, 0};
    // Averages the directions three days before and three days after, then brings the sum back to
    // unit length.
    for (double dt : {-4320.0, 4320.0}) {
        double d[3];
        GetSunDirection(t + dt, d);
        for (int i = 0; i < 3; ++i)
            sum[i] += d[i];
    }
    double n = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    for (int i = 0; i < 3; ++i)
        out[i] = n > 0 ? sum[i] / n : 0.0;
}

// Reads m_position, so it must follow a successful Propagate for the same instant, or a caller
// that has put another body there. The station fields must be set.
void COrbitEngine::ObserveSatellite(double jdMinutes)
{
    const double gst = ComputeSiderealTime(jdMinutes);
    // The local sidereal time: the angle from the x axis of the inertial frame to the station's
    // meridian.
    const double theta = gst + m_stationLon;
    const double ct = std::cos(theta), st = std::sin(theta);
    const double* p = m_position;
    const double rx = p[0] - m_stationAxis * ct;
    const double ry = p[1] - m_stationAxis * st;
    const double rz = p[2] + m_stationZ; // stored negated
    const double range = std::sqrt(rx * rx + ry * ry + rz * rz);

    // Local horizon: east, north, up.
    const double east = -st * rx + ct * ry;
    const double north = -m_sinLat * ct * rx - m_sinLat * st * ry + m_cosLat * rz;
    const double up = m_cosLat * ct * rx + m_cosLat * st * ry + m_sinLat * rz;
    // East comes first in atan2, so azimuths run clockwise from north: due east is 90 degrees.
    m_azimuth = ReduceAngle(std::atan2(east, north));
    m_elevation = range > 0 ? std::asin(up / range) : 0.0;
    m_range = range;

    // Topocentric right ascension and declination in mean equator and equinox.
    double q[3];
    // Uses the columns of m_precession, that is its transpose, which turns the opposite way to the
    // matrix as built.
    for (int i = 0; i < 3; ++i)
        q[i] = m_precession[0][i] * rx + m_precession[1][i] * ry + m_precession[2][i] * rz;
    CartesianToLonLatRadius(q, &m_rightAscension, &m_declination, &m_topoRange);
    m_rightAscension = ReduceAngle(m_rightAscension);

    double sun[3];
    GetSunVector(jdMinutes, sun);
    if (range > 0) {
        const double cosPhase = (sun[0] * q[0] + sun[1] * q[1] + sun[2] * q[2]) / range;
        // 0 when the satellite stands exactly in the sun's direction, where the logarithm has no
        // value; 99 then means invisible. At a range of 0.2 opposite the sun the sum is 2.5
        // log10(0.04 / 2) + 4.02 = -0.23, plus the standard magnitude.
        const double denom = 1.0 - cosPhase;
        m_magnitude = denom > 0 ? 2.5 * std::log10(range * range / denom) + m_standardMagnitude + 4.02 : 99.0;
    }

    double lon, lat, radius;
    CartesianToLonLatRadius(p, &lon, &lat, &radius);
    // theta holds the station's longitude, so this is the longitude relative to the station; the
    // flag adds it back to count from Greenwich.
    lon = lon - theta;
    if (m_geographicLongitudes)
        lon += m_stationLon;
    lon = ReduceAngle(lon);
    if (lon > kPi)
        lon -= kTwoPi;
    m_subLongitude = lon;
    m_subLatitude = lat;
    m_subAltitude = radius - m_meanRadius;

    const double h = m_subAltitude;
    const double along = radius > 0 ? (sun[0] * p[0] + sun[1] * p[1] + sun[2] * p[2]) / radius : 0.0;
    // From a height the horizon lies below the level: at h = 0.13, some 830 km, by atan(sqrt(2.13
    // * 0.13)), nearly 28 degrees. Adding it makes the result positive while the satellite can see
    // the sun.
    const double dip = h > 0 ? std::atan(std::sqrt((h + 2.0) * h)) : 0.0;
    m_sunElevationAtSatellite = std::round((std::asin(std::clamp(along, -1.0, 1.0)) + dip) / kDegToRad);
}

double COrbitEngine::MinutesSinceEpoch(double clockMinutes) const
{
    // A Julian day begins at noon, so 720 minutes are taken off to reach midnight of the pass
    // date. Subtracting the clock offset then turns the station's clock into the time scale of the
    // epoch.
    return m_passJDN * 1440.0 - 720.0 + clockMinutes - m_clockOffset - m_epochMinutes;
}

void COrbitEngine::BeginPass(const TStationRecord& station, TOrbitRecord* record, TObservation* obs)
{
    m_geographicLongitudes = true;
    // Elements, station and date are taken over together when the record is marked new. Otherwise
    // the engine goes on with those it holds, so a changed station or date needs newElements set
    // again.
    if (record && record->newElements) {
        TakeOverElements(record);
        SetStation(station);
        SetPassDate(obs, true);
        record->newElements = 0;
    }
}

bool COrbitEngine::ObserveAt(double minutesSinceEpoch)
{
    // The offset shifts the satellite along its orbit but not the earth under it: the observation
    // below uses the unshifted time.
    if (Propagate(minutesSinceEpoch - m_elementTimeOffset) != kPropagationOk)
        return false;
    ObserveSatellite(minutesSinceEpoch + m_epochMinutes);
    return true;
}

double COrbitEngine::SubWestLongitudeDegrees() const
{
    // Runs from 0 to 360 westwards: 10 degrees east becomes -10, then 350.
    const double west = -m_subLongitude / kDegToRad;
    return west < 0 ? west + 360.0 : west;
}

int16_t COrbitEngine::LocateAtPassStart(const TStationRecord& station, TOrbitRecord* record,
                                        TObservation* obs)
{
    if (!obs)
        return -1;
    BeginPass(station, record, obs);
    // BeginPass takes the date alone, so the start time is set here on each call, new elements or
    // not.
    m_passStartMinutes = obs->startMinutes;
    if (!ObserveAt(MinutesSinceEpoch(m_passStartMinutes)))
        return -3;
    double az = m_azimuth / kDegToRad;
    if (az > 360.0)
        az -= 360.0;
    obs->azimuth = az;
    obs->elevation = m_elevation / kDegToRad;
    // Elements propagated far beyond their epoch can put the satellite at any distance.
    obs->altitude =
        static_cast<int32_t>(std::clamp(m_subAltitude * kEarthRadiusKm, -2147483648.0, 2147483647.0));
    obs->latitude = m_subLatitude / kDegToRad;
    obs->westLongitude = SubWestLongitudeDegrees();
    return 0;
}

int16_t COrbitEngine::LocateSunAtPassStart(const TStationRecord& station, TOrbitRecord* record,
                                           TObservation* obs)
{
    if (!obs)
        return -1;
    BeginPass(station, record, obs);
    m_passStartMinutes = obs->startMinutes;
    // Adding the epoch back gives the absolute Julian minutes of the pass start, because the sun's
    // place does not depend on the elements.
    const double jd = MinutesSinceEpoch(m_passStartMinutes) + m_epochMinutes;
    // One astronomical unit in earth radii.
    constexpr double kSunDistance = 23455.124905595476;
    double direction[3];
    GetSunDirection(jd, direction);
    // The sun takes the satellite's place in m_position so that ObserveSatellite gives its azimuth
    // and elevation. It stays there until the next successful propagation.
    for (int i = 0; i < 3; ++i)
        m_position[i] = kSunDistance * direction[i];
    ObserveSatellite(jd);
    double az = m_azimuth / kDegToRad;
    if (az > 360.0)
        az -= 360.0;
    obs->azimuth = az;
    obs->elevation = m_elevation / kDegToRad;
    // For the sun this field holds the distance in millions of kilometres, cut to a whole number:
    // 149.
    obs->altitude = static_cast<int32_t>(m_range * kEarthRadiusKm / 1e6);
    obs->latitude = m_subLatitude / kDegToRad;
    obs->westLongitude = SubWestLongitudeDegrees();
    return 0;
}

int16_t COrbitEngine::FindAscendingNode(const TStationRecord& station, TOrbitRecord* record,
                                        TObservation* obs, TAscendingNode* node)
{
    if (!obs)
        return -1;
    BeginPass(station, record, obs);
    // Midnight of the pass date on the station's clock, from which both the search and the
    // reported seconds count.
    const double t0 = MinutesSinceEpoch(0.0);
    // An orbit whose latitude never changes sign has no node; give up after two
    // revolutions of its mean motion.
    const double period = m_xno > 0 ? kTwoPi / m_xno : 1440.0;
    const double limit = 2.0 * period + 2.0;

    // The search answers 0 with the node, -2 when none comes within the limit and -3 when the
    // orbit cannot be propagated on the way.
    // Minute steps find the southern half, then steps of a sixth of a second the node. Those are
    // bracketed a minute (360 steps) at a time and only the bracket holding the node is walked
    // step by step: the times are summed step by step as ever, so the node is the same instant,
    // found with some 400 propagations instead of some 18 000. (The latitude of the southern half
    // turns positive once, at the node; a decayed orbit stays decayed.)
    auto search = [&](double from, double* at) {
        double t = from;
        for (;; t += 1.0) {
            if (t - from > limit)
                return -2;
            if (!ObserveAt(t))
                return -3;
            if (m_subLatitude < 0.0)
                break;
        }
        constexpr double step = 1.0 / 360.0;
        for (;;) {
            double end = t;
            // Added up step by step and not as t + 1, because the sum may differ in its last bits,
            // and the fine walk has to meet the same instants.
            for (int k = 0; k < 360; ++k)
                end += step;
            // A bracket is skipped if its end is still in the south. If it is north, past the
            // limit or not propagated, the fine walk below finds out which and where.
            if (end - from <= limit && ObserveAt(end) && m_subLatitude < 0.0) {
                t = end;
                continue;
            }
            for (;;) {
                t += step;
                if (t - from > limit)
                    return -2;
                if (!ObserveAt(t))
                    return -3;
                // Crossing from negative to 0 or more is the northward passage, the ascending
                // node. The last observation is then that of the node itself.
                if (m_subLatitude >= 0.0) {
                    *at = t;
                    return 0;
                }
            }
        }
    };
    double first = 0, second = 0;
    if (const int r = search(t0, &first)) {
        if (node)
            node->found = false;
        return static_cast<int16_t>(r);
    }
    // Has to be read now: it comes from the last observation, which the second search replaces.
    const double west = SubWestLongitudeDegrees();
    // Step past the node so that the next search starts in the northern half.
    if (const int r = search(first + 1.0 / 360.0, &second)) {
        if (node)
            node->found = false;
        return static_cast<int16_t>(r);
    }
    if (node) {
        // The search works in minutes: a node 75.5 minutes after midnight gives 4530 seconds,
        // which is 01:15:30.
        node->secondsAfterMidnight = (first - t0) * 60.0;
        node->westLongitude = west;
        // The time between two northward crossings, which differs slightly from the period of the
        // mean motion because drag and the flattening act on the orbit.
        node->nodalPeriod = (second - first) * 60.0;
        node->found = true;
    }
    return 0;
}
