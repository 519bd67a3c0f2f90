/*
 * Turns old fixed-size binary map records into current map options in two steps. Parsing only cuts
 * the bytes into records and judges no values; converting reads the numbers from the text fields,
 * fills the navigation, checks it and then sets up the overlays.
 */
#include "processing/LegacyMapDefinition.h"

#include "processing/ReprojectionDefinition.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

int32_t Int32At(const uint8_t* p)
{
    // The bytes are widened before shifting, as a top byte of 128 or more would overflow a signed
    // int. The result does not depend on the host's byte order.
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}

float FloatAt(const uint8_t* p)
{
    const uint32_t bits = uint32_t(Int32At(p));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The decimal number at the start of a text field (0 when there is none).
double NumberOf(const char* text)
{
    return std::strtod(text, nullptr);
}

} // namespace

std::vector<TLegacyMapDefinition> ParseLegacyMapDefinitions(const uint8_t* data, size_t size,
                                                            size_t maxRecords)
{
    std::vector<TLegacyMapDefinition> out;
    if (!data)
        return out;
    // The subtraction cannot wrap, since offset moves on only after a full record was found: 100
    // bytes give records at 0 and 44, and the last 12 are ignored.
    for (size_t offset = 0; out.size() < maxRecords && size - offset >= TLegacyMapDefinition::kSize;
         offset += TLegacyMapDefinition::kSize) {
        const uint8_t* p = data + offset;
        TLegacyMapDefinition r;
        r.projection = Int32At(p);
        // Copies one byte less than the array holds, so the zero at the end remains for strtod.
        std::memcpy(r.longitude, p + 4, 12);
        std::memcpy(r.latitude, p + 16, 16);
        r.pixelSize = FloatAt(p + 32);
        r.width = Int32At(p + 36);
        r.height = Int32At(p + 40);
        out.push_back(r);
    }
    return out;
}

bool ConvertLegacyMapDefinition(const TLegacyMapDefinition& record, CReprojectionDefinition* definition,
                                std::string* error)
{
    if (!definition)
        return false;
    CCartographicNavigation& n = definition->Navigation;
    n.m_projectionCode = record.projection == 0 ? 14 : record.projection == 1 ? 6 : 5;
    n.m_spheroidCode = 5;
    n.m_originLatitude = NumberOf(record.latitude);
    // The record counts west as positive, so "75.5" becomes -75.5.
    n.m_centralMeridian = -NumberOf(record.longitude);
    n.m_pixelSize = double(record.pixelSize);
    n.m_width = record.width;
    n.m_height = record.height;
    // A damaged record must not become a map option that every later
    // reprojection would fail on (or allocate without bound for).
    if (!CReprojectionDefinition::IsUsable(n, error))
        return false;
    if (std::fabs(n.m_centralMeridian) > 360.0) {
        if (error)
            *error = "the longitude is out of range";
        return false;
    }
    n.InvalidateProjection();
    n.AdjustFalseNorthing();
    definition->Overlays.SetDefaults();
    definition->Overlays.LoadDefaults(true);
    return true;
}
