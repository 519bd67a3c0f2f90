/*
 * Reads satellite orbits from TBUS bulletin text and turns their position and velocity vectors
 * into Keplerian elements. A character position, passed by pointer from method to method, moves
 * through the text line by line, so the parsers must run in the order in which the text is laid
 * out. LoadFromText repeats ParseNextBulletin until it fails and fills two vectors in step, where
 * one index means one satellite. FindByName relies on that pairing.
 */
#include "navigation/TBUSBulletins.h"

#include "core/DateTime.h"
#include "navigation/OrbitEngine.h"
#include "navigation/TextFile.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegreesPerRadian = 57.29577951308232;

double Number(const std::string& line, size_t first, size_t last, double divisor)
{
    return std::strtod(TextColumns(line, first, last).c_str(), nullptr) / divisor;
}

// The fields hold bare digits, and the divisor puts the decimal point back: 071234567 over 10000
// is 7123.4567. An M in the sign column, counted from 1, makes the value negative; any other
// character, or a line too short to have one, leaves it as read.
double Signed(const std::string& line, size_t signColumn, size_t first, size_t last, double divisor)
{
    double v = Number(line, first, last, divisor);
    if (line.size() >= signColumn && line[signColumn - 1] == 'M')
        v = -v;
    return v;
}

} // namespace

// Returns false only for a null or negative position or at the end of the text; an empty line is a
// success. The position moves past CR LF as one ending: in "A\r\nB" it goes from 0 to 3. The line
// is cleared even on failure.
bool ReadBulletinLine(const std::string& text, int* position, std::string* line)
{
    if (line)
        line->clear();
    if (!position || *position < 0 || static_cast<size_t>(*position) >= text.size())
        return false;
    const size_t start = static_cast<size_t>(*position);
    // Bulletins saved on other systems end their lines in LF alone.
    size_t end = text.find_first_of("\r\n", start);
    size_t next;
    if (end == std::string::npos) {
        end = text.size();
        next = end;
    } else if (text[end] == '\r') {
        next = end + 1;
        if (next < text.size() && text[next] == '\n')
            ++next;
    } else {
        next = end + 1;
    }
    if (line)
        *line = text.substr(start, end - start);
    *position = static_cast<int>(next);
    return true;
}

// Works in km, km/s and radians, and converts to degrees only when storing. Nothing is written to
// k until the checks have passed, so a refused vector leaves its elements and valid mark as they
// were.
bool CartesianToKeplerian(const TCartesianElements& c, TKeplerianElements* k)
{
    if (!k)
        return false;
    const double mu = 398600.64;
    const double muInverse = 2.5087767044227527e-6;
    const double twoMu = 797201.28;
    const double x = c.x, y = c.y, z = c.z, vx = c.vx, vy = c.vy, vz = c.vz;
    const double hx = y * vz - z * vy, hy = z * vx - x * vz, hz = x * vy - y * vx;
    const double r2 = x * x + y * y + z * z, v2 = vx * vx + vy * vy + vz * vz;
    const double r = std::sqrt(r2);
    const double rv = x * vx + y * vy + z * vz;
    // The length of the cross product of position and velocity, by Lagrange's identity.
    const double h = std::sqrt(r2 * v2 - rv * rv);
    const double f = v2 - mu / r;
    const double ex = (f * x - rv * vx) * muInverse, ey = (f * y - rv * vy) * muInverse,
                 ez = (f * z - rv * vz) * muInverse;
    const double e = std::sqrt(ex * ex + ey * ey + ez * ez);
    const double incl = std::acos(hz / h);
    double node = std::atan2(hx, -hy);
    if (node < 0)
        node += kTwoPi;
    // Both arguments are the sine and cosine of the true anomaly times the same factor, e * r *
    // mu, which atan2 cancels.
    double nu = std::atan2(h * rv, h * h - r * mu);
    if (nu < 0)
        nu += kTwoPi;
    // The angle from the ascending node to the satellite along the orbit; taking the true anomaly
    // from it leaves the argument of perigee.
    const double u = std::atan2(z * h, y * hx - x * hy);
    // From the energy equation. At or above escape speed the divisor is zero or negative, and the
    // checks below refuse the result.
    const double a = r * mu / (twoMu - r * v2);
    const double sam = std::sqrt(a * mu);
    const double E = COrbitEngine::ReduceAngle(std::atan2(rv / sam, 1.0 - r / a));
    const double M = COrbitEngine::ReduceAngle(E - rv / sam);
    // The difference can fall below zero: 10 less 350 degrees is -340, which becomes 20.
    double w = COrbitEngine::ReduceAngle(u) - nu;
    if (w < 0)
        w += kTwoPi;
    // A damaged bulletin's vector (zero, radial, or too fast to stay in orbit) describes no
    // ellipse: its elements would be NaN or meaningless, and are not passed on as valid.
    for (double value : {a, e, incl, node, nu, u, E, M, w})
        if (!std::isfinite(value))
            return false;
    // Written as negated comparisons so that a NaN is refused too.
    if (!(h > 0) || !(a > 0) || !(e < 1))
        return false;
    // A vector whose digits round a near-radial state gives an ellipse all the same, but one
    // that dives through the earth: a perigee below the earth's smallest radius (the polar
    // one, WGS 84) lies inside it wherever it lies, and no satellite flies such an orbit.
    constexpr double kPolarRadiusKm = 6356.752;
    if (!(a * (1 - e) >= kPolarRadiusKm))
        return false;
    k->semiMajorAxis = a;
    k->eccentricity = e;
    k->inclination = incl * kDegreesPerRadian;
    k->node = node * kDegreesPerRadian;
    k->argumentOfPerigee = w * kDegreesPerRadian;
    k->meanAnomaly = M * kDegreesPerRadian;
    k->trueAnomaly = nu * kDegreesPerRadian;
    k->elementsValid = 1;
    return true;
}

// Expects the position on the first of the five data lines. Fields already stored stay in k and c
// when the conversion fails, and without convert the elements are not computed at all.
bool ParsePartIV(const std::string& text, int* position, TKeplerianElements* k, TCartesianElements* c,
                 bool convert)
{
    if (!k || !c)
        return false;
    std::string lines[5];
    for (auto& line : lines) {
        if (!ReadBulletinLine(text, position, &line))
            return false;
        // The column numbers below count from the first character that is not blank.
        line = TrimLeadingBlanks(line);
    }
    int year, month, day, hour, minute, second, ms;
    const std::string epoch = TextColumns(lines[0], 30, 44);
    if (std::sscanf(epoch.c_str(), "%2d%2d%2d%2d%2d%2d%3d", &year, &month, &day, &hour, &minute, &second,
                    &ms) != 7)
        return false;
    // Two-digit years from 57 belong to the 1900s: 57 is 1957, 56 is 2056.
    if (year < 100)
        year += year > 56 ? 1900 : 2000;
    k->year = static_cast<int16_t>(year);
    k->month = static_cast<int16_t>(month);
    k->dayOfWeek = 0;
    k->day = static_cast<int16_t>(day);
    k->hour = static_cast<int16_t>(hour);
    k->minute = static_cast<int16_t>(minute);
    k->second = static_cast<int16_t>(second);
    k->millisecond = static_cast<int16_t>(ms);
    k->dayOfYear = month >= 1 && month <= 12 ? GetDayOfYear(day, month, year) : 0;
    k->line1Value1 = Number(lines[0], 11, 15, 1.0);
    k->line1Value2 = Number(lines[0], 46, 52, 10000.0);
    k->line2Value1 = Number(lines[1], 1, 8, 10000.0);
    k->line2Value2 = Number(lines[1], 10, 17, 10000.0);
    c->x = Signed(lines[2], 19, 20, 28, 10000.0);
    c->y = Signed(lines[2], 30, 31, 39, 10000.0);
    c->z = Signed(lines[2], 41, 42, 50, 10000.0);
    c->vx = Signed(lines[3], 1, 2, 9, 1000000.0);
    c->vy = Signed(lines[3], 11, 12, 19, 1000000.0);
    c->vz = Signed(lines[3], 21, 22, 29, 1000000.0);
    k->line5Value1 = Signed(lines[4], 12, 13, 20, 100000.0);
    k->line5Value2 = Signed(lines[4], 22, 23, 30, 100000.0);
    k->line5Value3 = Signed(lines[4], 32, 33, 40, 100.0);
    if (convert)
        return CartesianToKeplerian(*c, k);
    return true;
}

// The line at the position must contain TBUS; anything else, even a blank line, returns false with
// that line already consumed. The satellite's name is taken from the ninth character of the third
// line.
bool ParseNextBulletin(const std::string& text, int* position, TKeplerianElements* k, TCartesianElements* c,
                       bool convert)
{
    if (!k || !c)
        return false;
    std::string line;
    if (!ReadBulletinLine(text, position, &line) || line.find("TBUS") == std::string::npos)
        return false;
    if (!ReadBulletinLine(text, position, &line))
        return false;
    if (!ReadBulletinLine(text, position, &line))
        return false;
    std::string name = line.size() > 8 ? line.substr(8) : std::string();
    std::string collapsed;
    bool blank = false;
    for (char ch : name) {
        if (ch == ' ' || ch == '\t') {
            // A run of blanks or tabs shrinks to one blank, so "noaa  18" is stored as "NOAA 18".
            if (!blank)
                collapsed += ' ';
            blank = true;
        } else {
            collapsed += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            blank = false;
        }
    }
    k->satelliteName = TrimBlanks(collapsed);
    for (;;) {
        if (!ReadBulletinLine(text, position, &line))
            return false;
        if (line.find("PART IV") != std::string::npos)
            break;
    }
    return ParsePartIV(text, position, k, c, convert);
}

// Replaces the earlier contents. Reading stops at the first bulletin that cannot be parsed and
// keeps those before it; true means at least one was read, not that its elements are valid.
bool CTBUSBulletins::LoadFromText(const std::string& text, bool convert)
{
    m_keplerian.clear();
    m_cartesian.clear();
    int position = 0;
    for (;;) {
        TKeplerianElements k;
        TCartesianElements c;
        // Conversion is left out here because its failure would look like the end of the set and
        // stop the loop.
        if (!ParseNextBulletin(text, &position, &k, &c, false))
            break;
        // A damaged state vector costs only its own satellite: the bulletin stays in the set
        // with its elements marked invalid, and the bulletins after it are still read.
        if (convert)
            CartesianToKeplerian(c, &k);
        try {
            m_keplerian.push_back(k);
            m_cartesian.push_back(c);
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    // If memory runs out between the two insertions, the first vector is one longer; cutting it
    // back restores the pairing.
    if (m_cartesian.size() != m_keplerian.size())
        m_keplerian.resize(m_cartesian.size());
    return !m_keplerian.empty();
}

bool CTBUSBulletins::LoadFromFile(const std::string& path, bool convert)
{
    std::string text;
    // A file that cannot be read leaves the earlier bulletins in place, since only LoadFromText
    // clears them.
    if (!ReadNavigationTextFile(path, &text))
        return false;
    return LoadFromText(text, convert);
}

// Blanks and the case of the wanted name do not matter, so "noaa18" finds "NOAA 18", but the rest
// must match in full. The first match wins, and its elements may be marked invalid, so callers
// must check elementsValid. The outputs stay unchanged when nothing matches.
bool CTBUSBulletins::FindByName(const std::string& name, TKeplerianElements* keplerian,
                                TCartesianElements* cartesian) const
{
    if (!keplerian || !cartesian)
        return false;
    auto withoutBlanks = [](std::string text) {
        std::erase(text, ' ');
        return text;
    };
    std::string wanted = withoutBlanks(name);
    for (char& ch : wanted)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (size_t i = 0; i < m_keplerian.size(); ++i) {
        if (withoutBlanks(m_keplerian[i].satelliteName) == wanted) {
            *keplerian = m_keplerian[i];
            *cartesian = m_cartesian[i];
            return true;
        }
    }
    return false;
}
