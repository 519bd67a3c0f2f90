/*
 * Keeps one ring's radius, colour, line style and width, with the same four values copied, reset,
 * stored in the registry and archived, and separately computes the points of a circle on a
 * spherical earth. The point function takes metres and knows nothing of the ring class, so a
 * caller must first convert a radius from its list's unit.
 */
#include "overlays/RangeRing.h"

#include "overlays/OverlayRegistry.h"
#include "platform/base/Archive.h"

#include <cmath>

using namespace overlayreg;

CRangeRing::CRangeRing()
{
    SetDefaults();
}

CRangeRing::CRangeRing(const CRangeRing& other) : CSettings()
{
    CopyFrom(other);
}

CRangeRing& CRangeRing::operator=(const CRangeRing& other)
{
    CopyFrom(other);
    return *this;
}

CRangeRing::~CRangeRing() = default;

CSettings& CRangeRing::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // A source of another settings class passes on its base part alone; self-assignment skips the
    // members.
    if (const auto* o = dynamic_cast<const CRangeRing*>(&other); o && o != this) {
        m_radius = o->m_radius;
        m_colour = o->m_colour;
        m_style = o->m_style;
        m_width = o->m_width;
    }
    return *this;
}

void CRangeRing::SetDefaults()
{
    Reset(true);
    m_radius = 0.0;
    // Pure red: a COLORREF keeps red in its lowest byte.
    m_colour = 255;
    m_style = 0;
    m_width = 0;
}

bool CRangeRing::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Defaults are set only once the key is open, so a failed open leaves the ring as it was.
    if (reset)
        SetDefaults();
    ReadFixed(&key, "Radius", m_radius, 8);
    ReadColour(&key, "Colour", m_colour);
    ReadInt(&key, "Style", m_style);
    ReadInt(&key, "Width", m_width);
    CloseKey(key, openKey);
    return true;
}

bool CRangeRing::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = WriteString(&key, "Radius", FormatFixed(m_radius, 8));
    // The write stands left of && so that it still runs after an earlier one failed.
    ok = WriteDword(&key, "Colour", m_colour) && ok;
    ok = WriteDword(&key, "Style", static_cast<uint32_t>(m_style)) && ok;
    ok = WriteDword(&key, "Width", static_cast<uint32_t>(m_width)) && ok;
    CloseKey(key, openKey);
    return ok;
}

void CRangeRing::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        ar << int32_t(1) << m_radius << static_cast<uint32_t>(m_colour) << static_cast<int32_t>(m_style)
           << static_cast<int32_t>(m_width);
        return;
    }
    int32_t version = 0, style = 0, width = 0;
    uint32_t colour = 0;
    // The order and integer widths must match the storing branch; the version is read to move past
    // it.
    ar >> version >> m_radius >> colour >> style >> width;
    m_colour = colour;
    m_style = style;
    m_width = width;
}

std::vector<TGeoPoint> ComputeRangeRingPoints(double latitude, double longitude, double metres)
{
    constexpr double kRadians = 0.017453292519943295;
    // Distance as an angle at the earth's centre in radians: 111195 m gives about 0.01745, one
    // degree.
    const double d = metres / 6371000.0;
    const double p1 = latitude * kRadians, l1 = longitude * kRadians;
    std::vector<TGeoPoint> points;
    points.reserve(361);
    for (int k = 0; k <= 360; ++k) {
        // Bearing 360 is computed as 0, since the sine of a rounded full turn is not exactly zero
        // and the ring would not close on an identical point.
        const double b = (k == 360 ? 0 : k) * kRadians;
        const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
        const double l2 =
            l1 + std::atan2(std::sin(b) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
        points.push_back({p2 / kRadians, l2 / kRadians});
    }
    return points;
}
