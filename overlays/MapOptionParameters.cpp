/*
 * Turns a map's projection settings into the texts and enabled states of an options panel, and
 * brings typed values into range before they are stored. Refresh first clears or replaces the
 * settings that the current projection does not use, then fills a TPanel from what is left.
 * CheckField handles one edited number: it corrects the entry, writes it into the
 * CCartographicNavigation object and returns the corrected text with a message if one is due. Both
 * change that object in place and invalidate its projection afterwards. List positions and
 * projection or spheroid codes are converted through two fixed lists.
 */
#include "overlays/MapOptionParameters.h"

#include "navigation/CartographicNavigation.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const kConic = "Conic - In polar aspect all parallels are concentric arcs of circle, all meridians are "
                           "straight lines perpendicular to every parallel.";
const char* const kEqualArea = "Equal-area - Any region in the map has area linearly proportional to the "
                               "corresponding region on the sphere. Generally more useful for geographical "
                               "comparisons and didactic purposes.";
const char* const kConformal = "Conformal - Locally preserved angles, shape (area) may not be preserved. Most "
                               "important for navigational purposes.";
const char* const kCylindrical = "Cylindrical - In equatorial aspect all parallels are straight horizontal, all "
                                 "meridians are straight vertical and uniformly spaced.";
const char* const kAzimuthal = "Azimuthal - Shows true directions and true scale from central point.";
const char* const kPlanar = "Planar - Shows true directions from central point.";
const char* const kEquidistant = "Equidistant - Scale is constant along standard, not necessarily straight, lines.";
// Used in the middle of sentences, and once with a plural "s" put straight after it, so it has to
// end in "line" without a full stop.
const char* const kGeodesic = "Geodesic (= Great Circle, = shortest distance path between two points) line";
const char* const kSep = "\r\n\r\n";

std::string Join(const char* a, const char* b)
{
    return std::string(a) + kSep + b;
}

// Each code in GetProjectionCodes has a case here. Any other code gives an empty text, which
// GetDescription takes as the sign that there is no description.
std::string DescriptionOf(int code)
{
    switch (code) {
    case 3:
        return Join(kConic, kEqualArea);
    case 4:
        return Join(kConic, kConformal);
    case 5:
        return Join(kCylindrical, kConformal) + "\r\n\r\nStraight lines anywhere on projection are " +
               "Loxodromes (= Rhumb line, = constant bearing path between two points)" +
               ".\r\n\r\nOnly possible conformal cylindrical projection.";
    case 6:
        return Join(kAzimuthal, kConformal) + "\r\n\r\nCircle-preserving - Shows at most a hemisphere.";
    case 7:
        return Join(kConic, kEquidistant);
    case 10:
        return Join(kPlanar, kConformal);
    case 11:
        return Join(kPlanar, kEqualArea) + "\r\n\r\nOnly possible azimuthal equal-area.";
    case 12:
        return Join(kPlanar, kEquidistant) + "\r\n\r\nAny straight line through centre is also a " + kGeodesic +
               ".\r\n\r\nCan be used for navigational or boundary limit purposes relative to centre.";
    case 13:
        return Join(kPlanar, kGeodesic) + "s anywhere on projection are straight lines.\r\n\r\nShows less than "
                                          "one hemisphere.";
    case 14:
        // The first operand is made a std::string because two C strings cannot be joined with +;
        // the cases that begin with Join already have one.
        return std::string(kAzimuthal) + "\r\n\r\nRealistic view of Earth as seen from space.";
    case 16:
        return std::string("Pseudo-cylindrical.\r\n\r\n") + kEqualArea;
    case 17:
        return Join(kCylindrical, kEquidistant);
    case 18:
        return std::string(kCylindrical) + "\r\n\r\nArbitrary compromise to Mercator.";
    case 19:
        return "Boundary is a circle, meridians and parallels are circular arcs.\r\n\r\nCompromise.";
    case 21:
        return "Pseudo-cylindrical compromise.";
    case 25:
    case 27:
        return kEqualArea;
    case 28:
    case 29:
        return "Neither conformal nor equal-area.";
    default:
        return std::string();
    }
}

// The spheroid code that Refresh sets for projections that do not use an ellipsoid. It must stay
// in GetSpheroidCodes, or the panel's spheroid index would become -1.
constexpr int kSphere = 19;

// The message takes low and high, in that order. The whole flag must agree with its placeholders,
// since it decides whether CheckField passes ints for %d or doubles for %.1f; a mismatch is
// undefined behaviour in printf-style formatting.
struct Range {
    double low, high;
    const char* message;
    bool whole; // width and height: "%d"
};

Range RangeOf(CMapOptionParameters::Field field)
{
    // Limits are inclusive and in the units the user types, so the longitude range applies to the
    // displayed sign, not to m_centralMeridian. A field without a case would fall through to the
    // range 0 to 0, and each entry for it would be forced to 0.
    switch (field) {
    case CMapOptionParameters::fieldLatitude:
        return {-89.9, 89.9, "The latitude must be between %.1f and %.1f degrees.", false};
    case CMapOptionParameters::fieldLongitude:
        return {-359.9, 359.9, "The longitude must be between %.1f and %.1f degrees.", false};
    case CMapOptionParameters::fieldFalseNorthing:
        return {-20000, 20000, "The false northing must be between %.1f and %.1f kilometres.", false};
    case CMapOptionParameters::fieldFalseEasting:
        return {-20000, 20000, "The false easting must be between %.1f and %.1f kilometres.", false};
    case CMapOptionParameters::fieldParallel1:
    case CMapOptionParameters::fieldParallel2:
        return {-89.9, 89.9,
                "The standard parallels must be between %.1f and %.1f degrees and on the same side of the equator.",
                false};
    case CMapOptionParameters::fieldWidth:
        return {16, 32000, "The image width must be between %d and %d pixels.", true};
    case CMapOptionParameters::fieldHeight:
        return {16, 32000, "The image height must be between %d and %d pixels.", true};
    case CMapOptionParameters::fieldResolution:
        return {0.1, 30, "The image resolution must be between %.1f and %.1f kilometres.", false};
    }
    return {0, 0, "", false};
}

// Gives a reference into n, so that assigning to it changes the setting itself. Longitude, width
// and height come back as scratch instead, because they are stored with the opposite sign or as
// integers; CheckField writes those three on its own.
double& ValueOf(CCartographicNavigation& n, CMapOptionParameters::Field field, double& scratch)
{
    switch (field) {
    case CMapOptionParameters::fieldLatitude:
        return n.m_originLatitude;
    case CMapOptionParameters::fieldFalseNorthing:
        return n.m_falseNorthing;
    case CMapOptionParameters::fieldFalseEasting:
        return n.m_falseEasting;
    case CMapOptionParameters::fieldParallel1:
        return n.m_firstParallel;
    case CMapOptionParameters::fieldParallel2:
        return n.m_secondParallel;
    case CMapOptionParameters::fieldResolution:
        return n.m_pixelSize;
    default:
        return scratch;
    }
}

std::string Number(double v)
{
    return plat::Format("%.4f", v);
}

} // namespace

const std::vector<int>& CMapOptionParameters::GetProjectionCodes()
{
    // The position in this list is the index the panel works with, so reordering it changes what
    // an index means, while the codes stay the same. Code 5, for instance, has index 7. A new code
    // also needs a case in DescriptionOf.
    static const std::vector<int> codes = {3, 12, 17, 13, 27, 11, 4, 5, 18, 25, 14, 6, 7, 21, 16, 10, 19, 28, 29};
    return codes;
}

const std::vector<int>& CMapOptionParameters::GetSpheroidCodes()
{
    static const std::vector<int> codes = {9,  14, 2,  20, 0,  1,  6,  24, 22, 23, 25, 21, 8, 26, 27, 16,
                                           28, 4,  3,  15, 11, 17, 18, 10, 13, 29, 19, 30, 7, 5,  12};
    return codes;
}

// Gives the position of the first match, or -1 for a code that is not listed, which the functions
// turning a code into an index pass on unchanged.
static int IndexIn(const std::vector<int>& list, int code)
{
    const auto it = std::find(list.begin(), list.end(), code);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

int CMapOptionParameters::ProjectionIndexOfCode(int code)
{
    return IndexIn(GetProjectionCodes(), code);
}

int CMapOptionParameters::SpheroidIndexOfCode(int code)
{
    return IndexIn(GetSpheroidCodes(), code);
}

int CMapOptionParameters::ProjectionCodeOfIndex(int index)
{
    const auto& list = GetProjectionCodes();
    // The lower bound is tested before the cast to size_t, since -1 would turn into a huge
    // position. An index outside the list gives -1, so the -1 of an unknown code stays -1 on the
    // way back.
    return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<size_t>(index)] : -1;
}

int CMapOptionParameters::SpheroidCodeOfIndex(int index)
{
    const auto& list = GetSpheroidCodes();
    return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<size_t>(index)] : -1;
}

std::string CMapOptionParameters::GetDescription(int code, bool easyMode)
{
    const std::string description = DescriptionOf(code);
    if (description.empty())
        return "No description available.";
    // The notes concern the false easting and northing and the standard parallels, whose fields
    // Refresh disables in easy mode, so they are left out there. They come before the description
    // and each ends in a blank line.
    std::string notes;
    if (!easyMode && CCartographicNavigation::UsesFalseEasting(code))
        notes += "Offset type false northings (-ve to move map northwards, and 90 to 110km = approximately 1\xC2\xB0) "
                 "are required if centre of map is not to be at either pole or the equator.\r\n\r\n";
    if (!easyMode && CCartographicNavigation::UsesFirstStandardParallel(code))
        notes += "Standard parallels must be on the same side of the equator.\r\n\r\n";
    return notes + description;
}

// Works in a fixed order: reset, clearing of unused settings, the station centre, the false
// northing, and only then the texts, so the panel shows the values as they finally stand. Both n
// and autoCentre may be changed for the caller.
CMapOptionParameters::TPanel CMapOptionParameters::Refresh(CCartographicNavigation& n, int32_t& autoCentre,
                                                           bool easyMode, bool reset, bool stationValid,
                                                           double stationLatitude, double stationLongitude,
                                                           const std::function<bool(double, double)>& moveCentre)
{
    TPanel panel;
    const int code = n.m_projectionCode;
    if (reset) {
        n.m_falseEasting = n.m_falseNorthing = 0;
        n.m_firstParallel = n.m_secondParallel = 0;
        // This has to come before the origin latitude can be cleared below. With code 4 and an
        // origin latitude of 50, both parallels become 50, which also keeps them on the same side
        // of the equator.
        if (code == 3 || code == 4)
            n.m_firstParallel = n.m_secondParallel = n.m_originLatitude;
    }
    // The spheroid chosen before is overwritten, so it does not come back when the user returns to
    // a projection that uses an ellipsoid.
    if (!CCartographicNavigation::UsesEllipsoid(code))
        n.m_spheroidCode = kSphere;

    const bool centreApplies = easyMode && CCartographicNavigation::UsesOriginLatitude(code);
    bool centreLocks = false;
    if (centreApplies) {
        // The centre fields are locked as soon as autoCentre is set, even without a valid station;
        // moved is reported only when moveCentre was called and returned true.
        if (autoCentre) {
            centreLocks = true;
            if (stationValid && moveCentre && moveCentre(stationLatitude, stationLongitude))
                panel.moved = true;
        }
    } else {
        // Reached outside easy mode or when the projection has no origin latitude. Centring on the
        // station does not apply then, so the caller's flag is switched off instead of coming back
        // into force at a later switch of mode.
        autoCentre = 0;
        if (!CCartographicNavigation::UsesOriginLatitude(code))
            n.m_originLatitude = 0;
        if (!CCartographicNavigation::UsesCentralMeridian(code))
            n.m_centralMeridian = 0;
        if (!CCartographicNavigation::UsesFalseNorthing(code))
            n.m_falseNorthing = 0;
    }
    if (!CCartographicNavigation::UsesFalseEasting(code))
        n.m_falseEasting = 0;
    if (!CCartographicNavigation::UsesFirstStandardParallel(code))
        n.m_firstParallel = 0;
    if (!CCartographicNavigation::UsesSecondStandardParallel(code))
        n.m_secondParallel = 0;
    // The settings above were written straight into the fields, so a projection prepared from the
    // old values must be dropped before AdjustFalseNorthing runs. What that call changes needs a
    // second invalidation.
    n.InvalidateProjection();

    if (easyMode) {
        panel.latitudeLabel = "Centre latitude:";
        panel.longitudeLabel = "Centre longitude:";
        n.AdjustFalseNorthing();
        n.InvalidateProjection();
    } else {
        // For these three codes the same stored value, m_originLatitude, is shown under another
        // label.
        panel.latitudeLabel = (code == 5 || code == 6 || code == 17) ? "Truescale latitude:" : "Origin latitude:";
        panel.longitudeLabel = "Central meridian:";
    }
    panel.latitudeEnabled = CCartographicNavigation::UsesOriginLatitude(code) && !centreLocks;
    panel.longitudeEnabled = CCartographicNavigation::UsesCentralMeridian(code) && !centreLocks;
    panel.falseEastingEnabled = CCartographicNavigation::UsesFalseEasting(code) && !easyMode;
    panel.falseNorthingEnabled = CCartographicNavigation::UsesFalseNorthing(code) && !easyMode && !centreLocks;
    // One flag serves both parallel fields and follows the first, so it is also set for a
    // projection that uses only one.
    panel.parallelsEnabled = CCartographicNavigation::UsesFirstStandardParallel(code) && !easyMode;
    panel.spheroidEnabled = CCartographicNavigation::UsesEllipsoid(code);
    panel.centreOnStationEnabled = centreApplies;
    panel.description = GetDescription(code, easyMode);

    panel.latitude = Number(n.m_originLatitude);
    // The panel shows the opposite sign of m_centralMeridian: a stored 100 appears as -100.0000.
    // CheckField turns the sign back when it stores an entry, and the two must be changed
    // together.
    panel.longitude = Number(-n.m_centralMeridian);
    panel.falseEasting = Number(n.m_falseEasting);
    panel.falseNorthing = Number(n.m_falseNorthing);
    panel.parallel1 = Number(n.m_firstParallel);
    panel.parallel2 = Number(n.m_secondParallel);
    panel.resolution = Number(n.m_pixelSize);
    panel.width = plat::Format("%d", n.m_width);
    panel.height = plat::Format("%d", n.m_height);
    panel.projectionIndex = ProjectionIndexOfCode(code);
    panel.spheroidIndex = SpheroidIndexOfCode(n.m_spheroidCode);
    return panel;
}

// Never rejects an entry: it stores the nearest value it can accept and returns that value, with a
// message when the entry was not finite, out of range or in conflict with the other parallel. The
// message is left empty otherwise.
CMapOptionParameters::TCheck CMapOptionParameters::CheckField(CCartographicNavigation& n, Field field, double entry,
                                                              bool easyMode)
{
    const Range range = RangeOf(field);
    double scratch = 0;
    // For the three fields that ValueOf does not map, scratch holds the current setting as the
    // user sees it, so an entry that is not finite can fall back to it.
    if (field == fieldLongitude)
        scratch = -n.m_centralMeridian;
    else if (field == fieldWidth)
        scratch = n.m_width;
    else if (field == fieldHeight)
        scratch = n.m_height;
    double& stored = ValueOf(n, field, scratch);

    TCheck check;
    double value = entry;
    bool warn = false;
    // This must come before the range checks, because comparisons with NaN are false and it would
    // pass through both. The stored value taken instead still goes through the steps below.
    if (!std::isfinite(value)) {
        value = stored;
        warn = true;
    }
    // Cutting the fraction before the range check lets a width of 32000.7 pass as 32000 without a
    // message, while 15.9 becomes 15 and is then raised to 16 with one.
    if (range.whole)
        value = std::trunc(value);
    if (value < range.low) {
        value = range.low;
        warn = true;
    } else if (value > range.high) {
        value = range.high;
        warn = true;
    }
    if (field == fieldParallel1 || field == fieldParallel2) {
        const double other = field == fieldParallel1 ? n.m_secondParallel : n.m_firstParallel;
        // Parallels on opposite sides of the equator are not accepted: with the other one at -30,
        // an entry of 45 is stored as 0. Zero goes with either sign, so to move both across the
        // equator the user can pass through 0.
        if ((value > 0 && other < 0) || (value < 0 && other > 0)) {
            value = 0;
            warn = true;
        }
    }
    if (warn)
        check.message = range.whole ? plat::Format(range.message, static_cast<int>(range.low),
                                                   static_cast<int>(range.high))
                                    : plat::Format(range.message, range.low, range.high);

    switch (field) {
    case fieldLongitude:
        n.m_centralMeridian = -value;
        break;
    case fieldWidth:
        n.m_width = static_cast<int32_t>(value);
        // The reference column follows the width, and the reference line the height, so the
        // reference point stays in the middle of the image; the integer division gives 400 for a
        // width of 801.
        n.m_referenceColumn = n.m_width / 2;
        break;
    case fieldHeight:
        n.m_height = static_cast<int32_t>(value);
        n.m_referenceLine = n.m_height / 2;
        break;
    default:
        // Writes through the reference into n. The three fields handled above need their own cases
        // because for them this would only change the local scratch.
        stored = value;
        break;
    }
    n.InvalidateProjection();
    // In easy mode the user cannot edit the false northing, so it is adjusted here after each
    // change of latitude, as Refresh does, with the new latitude already stored and the old
    // projection invalidated.
    if (field == fieldLatitude && easyMode) {
        n.AdjustFalseNorthing();
        n.InvalidateProjection();
    }
    check.value = value;
    // The text is made from the corrected value, not from the entry, so putting it back into the
    // field shows the user what was stored, rounded to four decimals unless it is a whole number
    // of pixels.
    check.text = range.whole ? plat::Format("%d", static_cast<int>(value)) : Number(value);
    return check;
}
