/*
 * Computes font heights and chains affine transforms.
 */
#include "platform/base/EmfTypes.h"

#include <cmath>

namespace plat {

int Font::HeightFromPoints(double points, int dotsPerInch)
{
    if (points < 1)
        return 0;
    // 12 points at 96 dpi give -16.
    return -int(std::floor(points * dotsPerInch / 72.0 + 0.5));
}

Transform Transform::Then(const Transform& o) const
{
    Transform r;
    r.m11 = m11 * o.m11 + m12 * o.m21;
    r.m12 = m11 * o.m12 + m12 * o.m22;
    r.m21 = m21 * o.m11 + m22 * o.m21;
    r.m22 = m21 * o.m12 + m22 * o.m22;
    // This transform's offset goes through o's matrix before o's own offset is added.
    r.dx = dx * o.m11 + dy * o.m21 + o.dx;
    r.dy = dx * o.m12 + dy * o.m22 + o.dy;
    return r;
}

} // namespace plat
