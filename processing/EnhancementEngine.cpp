/*
 * Turns pixel counts into per-plane lookup tables and applies those tables to images. The stages
 * run histogram, statistics, clip limits, curve table, output table, application, and each reads
 * what the one before left in the shared TImageEnhancement, so their order matters. Planes 0, 1
 * and 2 stand for red, green and blue, while the bytes of a pixel run blue, green, red. Images of
 * up to 8 bits are changed through their palette with plane 0 alone; deeper ones have their pixels
 * rewritten.
 */
#include "processing/EnhancementEngine.h"

#include "documents/ArchiveFile.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "platform/base/Dib.h"
#include "platform/base/PictureProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

// Ceiling for the 32-bit Count and WeightedSum: larger 64-bit totals stop here instead of wrapping
// round.
constexpr uint32_t kSaturated32 = 0xFFFFFFFFu;

// A pixel count worked out from a percentage that came from a file: never
// negative, never beyond what 64 bits hold.
uint64_t CountOf(double v)
{
    // Written as a negated test so that NaN also gives 0; converting NaN or a negative number to
    // an unsigned type is undefined.
    if (!(v > 0))
        return 0;
    // The limit lies just below 2 to the power 64, about 1.845e19, so the conversion stays in
    // range.
    return v >= 1.8e19 ? UINT64_MAX : uint64_t(v);
}

// Counts the pixels of rows [top, bottom) and columns [left, right) of a bitmap.
void CountPixels(TImageEnhancement& e, const plat::Dib& bitmap, int left, int top, int right, int bottom)
{
    // The bounds are in the bitmap's own coordinates and must already be clipped to it, since
    // nothing is checked here. Counts are added to what the histograms hold, which lets the
    // callers go tile by tile or row by row. Depths other than 8, 24 and 32 bits count nothing.
    const int bpp = bitmap.GetBitsPerPixel();
    const int step = bpp / 8;
    uint32_t* h0 = e.Planes[0].Histogram;
    uint32_t* h1 = e.Planes[1].Histogram;
    uint32_t* h2 = e.Planes[2].Histogram;
    for (int y = top; y < bottom; ++y) {
        const uint8_t* line = bitmap.GetLine(y);
        if (bpp == 8) {
            for (int x = left; x < right; ++x)
                ++h0[line[x]];
        } else if (bpp == 24 || bpp == 32) {
            for (int x = left; x < right; ++x) {
                const uint8_t* px = line + size_t(x) * size_t(step);
                ++h2[px[0]];
                ++h1[px[1]];
                ++h0[px[2]];
            }
        }
    }
}

// Needed before any counting, because CountPixels only adds.
void ZeroHistograms(TImageEnhancement& e)
{
    for (auto& p : e.Planes)
        std::fill(std::begin(p.Histogram), std::end(p.Histogram), 0u);
}

bool FinishHistograms(TImageEnhancement& e, int bitsPerPixel, plat::IProgressNotification* progress)
{
    for (auto& p : e.Planes)
        p.Histogram[0] = p.Histogram[255] = 0; // saturated pixels never count
    // Runs after the end levels are cleared, so Count, mean and limits cover levels 1 to 254 only:
    // 100 black pixels and 50 of level 10 give a Count of 50. With up to 8 bits only plane 0 gets
    // new statistics.
    CEnhancementEngine::ComputeStatistics(e, bitsPerPixel <= 8 ? 1 : 3);
    if (progress)
        progress->OnProgress(1.0);
    return true;
}

// Rewrites the pixels of rows [top, bottom) of target from source through the output tables.
void MapPixels(const TImageEnhancement& e, const plat::Dib& source, plat::Dib& target, int mode, int rows,
               int width)
{
    // The source's pixel size is used for both bitmaps, so they must have the same depth, and rows
    // and width must fit both. Source and target may be the same bitmap: each pixel's result is
    // complete in b, g and r before anything is written.
    const int bpp = source.GetBitsPerPixel();
    const int step = bpp / 8;
    const int32_t* o0 = e.Planes[0].OutputTable;
    const int32_t* o1 = e.Planes[1].OutputTable;
    const int32_t* o2 = e.Planes[2].OutputTable;
    if (mode < 0 || mode > 3)
        return;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = source.GetLine(y);
        uint8_t* out = target.GetLine(y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = in + size_t(x) * size_t(step);
            uint8_t* t = out + size_t(x) * size_t(step);
            uint8_t b, g, r;
            // Modes 0 to 2 show one plane as grey, read through that plane's own table; mode 3
            // maps the three planes separately and keeps the colour.
            switch (mode) {
            case 0: b = g = r = uint8_t(o0[s[2]]); break;
            case 1: b = g = r = uint8_t(o1[s[1]]); break;
            case 2: b = g = r = uint8_t(o2[s[0]]); break;
            default:
                b = uint8_t(o2[s[0]]);
                g = uint8_t(o1[s[1]]);
                r = uint8_t(o0[s[2]]);
                break;
            }
            t[0] = b;
            t[1] = g;
            t[2] = r;
            if (step == 4)
                t[3] = 255;
        }
    }
}

} // namespace

plat::DibRect CEnhancementEngine::GetHistogramRect(int width, int height, int dataFormat)
{
    plat::DibRect r{0, 0, width, height};
    if (dataFormat == 4) { // APT: leave out the sync and telemetry columns at both sides
        // A width of 200 or less puts right at or before left; both histogram methods take that as
        // nothing to count.
        r.left = 100;
        r.right = width - 100;
    }
    return r;
}

bool CEnhancementEngine::ComputeHistograms(TImageEnhancement& e, CTiledImage* image, int dataFormat,
                                           plat::IProgressNotification* progress)
{
    if (!image)
        return false;
    ZeroHistograms(e);
    const plat::DibRect rect = GetHistogramRect(image->GetWidth(), image->GetHeight(), dataFormat);
    const int rowsOfTiles = std::max(image->GetTileLineCount(), 1);
    int lastRow = -1;
    for (int index = 0; index < image->GetTileCount(); ++index) {
        const plat::DibRect t = image->GetTileRect(index);
        // Intersects the tile with the counted area in image coordinates; the call below subtracts
        // the tile's origin. In a wide APT image a tile over columns 0 to 256 is counted from its
        // column 100, and the next one, from 256 to 512, from its column 0.
        const int left = std::max(rect.left, t.left), right = std::min(rect.right, t.right);
        const int top = std::max(rect.top, t.top), bottom = std::min(rect.bottom, t.bottom);
        if (left < right && top < bottom) {
            CImageTile* tile = image->GetTile(index);
            // A tile that cannot be had adds no counts, and the method still goes on to the
            // statistics.
            if (tile && tile->GetBitmap())
                CountPixels(e, *tile->GetBitmap(), left - t.left, top - t.top, right - t.left, bottom - t.top);
        }
        const int row = image->GetTileRow(index);
        // Reports once per row of tiles, when the row number changes, not once per tile.
        if (progress && row != lastRow) {
            lastRow = row;
            progress->OnProgress(double(row + 1) / rowsOfTiles);
        }
    }
    return FinishHistograms(e, image->GetBitsPerPixel(), progress);
}

bool CEnhancementEngine::ComputeBitmapHistograms(TImageEnhancement& e, const plat::Dib* bitmap, int dataFormat,
                                                 plat::IProgressNotification* progress)
{
    if (!bitmap)
        return false;
    ZeroHistograms(e);
    plat::DibRect r = GetHistogramRect(bitmap->GetWidth(), bitmap->GetHeight(), dataFormat);
    r.left = std::max(r.left, 0);
    r.right = std::min(r.right, bitmap->GetWidth());
    const int height = std::max(r.Height(), 1);
    for (int y = r.top; y < r.bottom; ++y) {
        // Counting single rows costs little and lets progress be told after each.
        if (r.left < r.right)
            CountPixels(e, *bitmap, r.left, y, r.right, y + 1);
        if (progress)
            progress->OnProgress(double(y - r.top + 1) / height);
    }
    return FinishHistograms(e, bitmap->GetBitsPerPixel(), progress);
}

bool CEnhancementEngine::ComputeStatistics(TImageEnhancement& e, int planeCount)
{
    if (planeCount < 1 || planeCount > 3)
        return false;
    for (int n = 0; n < planeCount; ++n) {
        TEnhancementPlane& p = e.Planes[n];
        uint64_t count = 0, weighted = 0;
        for (int level = 0; level < 256; ++level) {
            count += p.Histogram[level];
            weighted += uint64_t(level) * p.Histogram[level];
        }
        // Only the stored copies are capped; the calculations below use the full 64-bit totals.
        p.Count = uint32_t(std::min<uint64_t>(count, kSaturated32));
        p.WeightedSum64 = weighted;
        p.WeightedSum = uint32_t(std::min<uint64_t>(weighted, kSaturated32));
        p.StatisticsLow = p.StatisticsHigh = 0;
        // An empty histogram still counts as valid, with both limits 0, so the tables are built
        // for it; leaving here also avoids dividing by a count of 0.
        if (count == 0) {
            p.Mean = p.StandardDeviation = 0.0;
            p.Valid = 1;
            continue;
        }
        // The clip is a percentage cut off at each end: with 400 pixels and a clip of 25, d is
        // 100, so the low level is sought at a running count of 100 and the high one at 300.
        const uint64_t d = CountOf(p.StatisticsClip / 100.0 * double(count));
        // At least one pixel is required, otherwise a clip of 0 would accept level 0 even when it
        // is empty.
        const uint64_t lowBound = std::max<uint64_t>(d, 1);
        // With a clip of 100 or more, count - d would wrap below zero; the high bound then falls
        // back to the low one.
        const uint64_t highBound = count > d ? std::max(count - d, lowBound) : lowBound;
        uint64_t running = 0;
        bool lowFound = false;
        for (int level = 0; level < 256; ++level) {
            running += p.Histogram[level];
            // A level whose pixels cross both bounds at once sets only the high limit. If all
            // pixels have level 90, the low limit stays 0 and the high one becomes 90.
            if (!lowFound && running >= lowBound && running < highBound) {
                p.StatisticsLow = uint32_t(level);
                lowFound = true;
            }
            if (running >= highBound) {
                p.StatisticsHigh = uint32_t(level);
                break;
            }
        }
        p.Mean = double(weighted) / double(count);
        // The deviation needs the finished mean, hence a second pass. It divides by the full
        // count, not by count - 1.
        double squares = 0.0;
        for (int level = 0; level < 256; ++level) {
            const double dev = level - p.Mean;
            squares += double(p.Histogram[level]) * dev * dev;
        }
        p.StandardDeviation = std::sqrt(squares / double(count));
        p.Valid = p.StatisticsHigh != 0;
    }
    return true;
}

int CEnhancementEngine::GetLowLimit(const TImageEnhancement& e, int plane)
{
    // A plane without valid statistics gets the widest range, 0 here and 255 from GetHighLimit.
    if (plane < 0 || plane > 2 || !e.Planes[plane].Valid)
        return 0;
    const TEnhancementPlane& p = e.Planes[plane];
    const double x = p.LowClip;
    const int i = int(std::min<uint32_t>(p.StatisticsLow, 256));
    // A positive clip is a percentage of Count to pass over, starting from the statistics' low
    // level. With 1000 pixels and a clip of 1, b is 10, and the level at which the sum reaches 11
    // is returned.
    if (x > 0) {
        const uint64_t b = CountOf(double(p.Count) * x / 100.0 + 0.5);
        uint64_t sum = 0;
        for (int level = i; level < 256; ++level) {
            sum += p.Histogram[level];
            if (sum > b)
                return level;
        }
        // Nothing exceeded the clip: 256 lies above every level, so a curve that uses the limits
        // becomes black throughout.
        return 256;
    }
    // A negative clip asks for the first level holding more than 0.005 percent of the pixels, for
    // instance over 50 in a million, which passes over stray ones. With a Count of 0 the quotient
    // is NaN, the test fails and 256 results.
    if (x < 0) {
        for (int level = i; level < 256; ++level)
            if (double(p.Histogram[level]) / double(p.Count) > 0.00005)
                return level;
        return 256;
    }
    return i;
}

int CEnhancementEngine::GetHighLimit(const TImageEnhancement& e, int plane)
{
    if (plane < 0 || plane > 2 || !e.Planes[plane].Valid)
        return 255;
    const TEnhancementPlane& p = e.Planes[plane];
    // Mirrors GetLowLimit: the same three cases of the clip, searched downwards from the
    // statistics' high level, with 0 when no level qualifies.
    const double x = p.HighClip;
    const int i = int(std::min<uint32_t>(p.StatisticsHigh, 255));
    if (x > 0) {
        const uint64_t b = CountOf(double(p.Count) * x / 100.0 + 0.5);
        uint64_t sum = 0;
        for (int level = i; level >= 0; --level) {
            sum += p.Histogram[level];
            if (sum > b)
                return level;
        }
        return 0;
    }
    if (x < 0) {
        for (int level = i; level >= 0; --level)
            if (double(p.Histogram[level]) / double(p.Count) > 0.00005)
                return level;
        return 0;
    }
    return i;
}

// The deviation must not be 0. BuildCurveTable passes half its span, which cannot be 0 because it
// moves equal limits apart first.
double CEnhancementEngine::GaussianDensity(double x, double mean, double deviation)
{
    const double z = x - mean;
    return 1.0 / (std::sqrt(2.0 * std::numbers::pi) * deviation) * std::exp(-(z * z) / (2.0 * deviation * deviation));
}

bool CEnhancementEngine::BuildCurveTable(TImageEnhancement& e, int plane)
{
    if (plane < 0 || plane > 2)
        return false;
    TEnhancementPlane& p = e.Planes[plane];
    int32_t* table = p.CurveTable;
    // A plane without valid statistics gets an all-black curve, though BuildOutputTable refuses
    // such a plane and leaves its output table as it was.
    if (!p.Valid) {
        std::fill(table, table + 256, 0);
        return true;
    }
    const int shape = e.CurveShape;
    if (shape == 0) {
        for (int i = 0; i < 256; ++i)
            table[i] = i;
        return true;
    }
    // An unknown shape leaves the previous curve in place and still reports success.
    if (shape < 0 || shape > 5)
        return true;
    // Equalisation maps each level to the share of pixels at or below it and ignores the clip
    // limits. With 100 pixels at level 10 and 300 at level 20, levels 10 to 19 give 63 and those
    // from 20 up give 255. The clamp matters when Count was capped and the sum exceeds it.
    if (shape == 2) {
        table[0] = 0;
        uint64_t sum = 0;
        for (int i = 1; i < 256; ++i) {
            sum += p.Histogram[i];
            // An empty histogram gives a black curve instead of a division by zero.
            table[i] = p.Count ? std::clamp(int(255.0 * double(sum) / double(p.Count)), 0, 255) : 0;
        }
        return true;
    }
    const uint32_t lo = uint32_t(GetLowLimit(e, plane));
    const uint32_t hi = uint32_t(GetHighLimit(e, plane));
    // Equal limits are moved one level apart, so that span can serve as a divisor.
    const uint32_t top = lo == hi ? lo + 1 : hi;
    const uint32_t span = top - lo;
    const double halfPi = std::numbers::pi / 2.0;
    const double s = span / 2.0;
    const double gLo = GaussianDensity(lo, lo, s), gTop = GaussianDensity(top, lo, s);
    for (uint32_t i = 0; i < 256; ++i) {
        // Levels outside the limits go to the ends. If clipping pushed the high limit below the
        // low one, the unsigned span wraps, but these two tests then catch every level and the
        // curve is a plain step from 0 to 255 at lo.
        if (i < lo) {
            table[i] = 0;
            continue;
        }
        if (i > top) {
            table[i] = 255;
            continue;
        }
        const double t = double(i - lo) / double(span);
        double v = 0.0;
        // For limits 50 and 150, level 100 gives 127 with min-max, 116 with Gaussian, 180 with
        // sine and 74 with cosine. The Gaussian falls from its peak at lo, so both differences are
        // negative and their quotient rises from 0 to 1.
        switch (shape) {
        case 1: v = double(i - lo) * (255.0 / double(span)); break;
        case 3: v = 255.0 * (GaussianDensity(i, lo, s) - gLo) / (gTop - gLo); break;
        case 4: v = 255.0 * std::sin(halfPi * t); break;
        default: v = 255.0 * (1.0 - std::cos(halfPi * t)); break;
        }
        table[i] = std::clamp(int(v), 0, 255);
    }
    return true;
}

bool CEnhancementEngine::BuildOutputTable(TImageEnhancement& e, int a)
{
    if (a < 0 || a > 2 || !e.Planes[a].Valid)
        return false;
    // A valid MasterPlane lends its contrast, offset, brightness and gamma to all planes; the
    // curve and the Negative flag are still the plane's own.
    const int b = e.MasterPlane >= 0 && e.MasterPlane <= 2 ? e.MasterPlane : a;
    const TEnhancementPlane& settings = e.Planes[b];
    TEnhancementPlane& p = e.Planes[a];
    // A contrast of -256 (possible only from a file) would make the slope 0 and
    // the pivot a division by zero: it is read as the flattest slope the
    // dialog offers. Other values from a file are used as they stand.
    const double contrast = settings.Contrast == -256 ? -255.0 : double(settings.Contrast);
    // The factor is 45/256, so contrast 0 gives 45 degrees and a slope of 1. The cap just below 90
    // degrees keeps the tangent positive and finite for contrasts of 256 and more.
    const double angle = std::min((contrast + 256.0) * 0.17578125, 89.99);
    // The computed tangent of 45 degrees can fall just short of 1, and truncation would then lower
    // levels by one; the exact 1.0 keeps the neutral setting neutral.
    const double slope = angle == 45.0 ? 1.0 : std::tan(angle * std::numbers::pi / 180.0);
    // Shifts the line so that, with offset 0, it turns about level 128: a slope of 2 gives k = (64
    // - 128) * 2 = -128, which leaves 128 at 128 and takes 64 to 0. With slope 1, an offset of 20
    // gives k = -20, so level 120 reads curve entry 100.
    const double k = std::trunc((std::trunc(256.0 / slope) * 0.5 - (double(settings.Offset) + 128.0)) * slope);
    // A gamma of 0 or less (or NaN) from a file gives the power 0: every level white.
    const double power = settings.Gamma > 0.0 ? 1.0 / settings.Gamma : 0.0;
    for (int i = 0; i < 256; ++i) {
        // Contrast and offset choose which curve entry is read, so the result must be clamped to a
        // valid index.
        const double j = std::clamp(std::trunc(i * slope) + k, 0.0, 255.0);
        double v = p.CurveTable[int(j)];
        if (p.Negative)
            v = 255.0 - v;
        // Brightness is added after the negation, so a positive value lightens a negative image
        // too.
        v += settings.Brightness;
        // A negative base with a fractional power would give NaN. Values above 255 may pass, as
        // the result is clamped afterwards.
        if (v < 0)
            v = 0;
        // A gamma above 1 lightens the middle levels: with gamma 2, a value of 64 becomes 127.
        p.OutputTable[i] = int(std::clamp(std::trunc(std::pow(v / 255.0, power) * 255.0), 0.0, 255.0));
    }
    return true;
}

// Enough after a change of contrast, offset, brightness, gamma or negation, since the curve tables
// do not depend on them. A plane without valid statistics keeps its old output table.
bool CEnhancementEngine::BuildOutputTables(TImageEnhancement& e)
{
    for (int plane = 0; plane < 3; ++plane)
        BuildOutputTable(e, plane);
    return true;
}

bool CEnhancementEngine::BuildLookUpTables(TImageEnhancement& e)
{
    for (int plane = 0; plane < 3; ++plane) {
        // The curve must come first, as the output table is read through it.
        BuildCurveTable(e, plane);
        BuildOutputTable(e, plane);
    }
    e.TablesBuilt = 1;
    return true;
}

bool CEnhancementEngine::CopyOutputTable(TImageEnhancement& e, int from, int to)
{
    if (from < 0 || from > 2 || to < 0 || to > 2)
        return false;
    // std::copy must not be given a destination that starts inside its own source range.
    if (from != to)
        std::copy(std::begin(e.Planes[from].OutputTable), std::end(e.Planes[from].OutputTable),
                  e.Planes[to].OutputTable);
    return true;
}

bool CEnhancementEngine::CopyStatistics(TImageEnhancement& e, const TImageEnhancement* other)
{
    if (!other)
        return false;
    for (int n = 0; n < 3; ++n) {
        TEnhancementPlane& p = e.Planes[n];
        const TEnhancementPlane& o = other->Planes[n];
        std::copy(std::begin(o.Histogram), std::end(o.Histogram), p.Histogram);
        p.Count = o.Count;
        p.WeightedSum = o.WeightedSum;
        p.WeightedSum64 = o.WeightedSum64;
        p.StatisticsLow = o.StatisticsLow;
        p.StatisticsHigh = o.StatisticsHigh;
        p.Mean = o.Mean;
        p.StandardDeviation = o.StandardDeviation;
        p.Valid = o.Valid;
        // The statistics clip comes along because the copied limits were worked out with it.
        // LowClip, HighClip, contrast, gamma and the other settings stay this record's own, so the
        // tables are rebuilt from the two together.
        p.StatisticsClip = o.StatisticsClip;
    }
    return BuildLookUpTables(e);
}

std::string CEnhancementEngine::GetCurveName(int shape)
{
    // The order must follow the shape numbers that BuildCurveTable tells apart.
    static const char* const kNames[] = {"Linear", "Min-max", "Histogram equalisation", "Gaussian", "Sine", "Cosine"};
    return shape >= 0 && shape <= 5 ? kNames[shape] : "(unknown)";
}

bool CEnhancementEngine::ApplyToTiledImage(const TImageEnhancement& e, CTiledImage* source, CTiledImage* target,
                                           int mode, plat::IProgressNotification* progress)
{
    if (!source || !target)
        return false;
    bool ok = true;
    // Palette images keep their pixel values: entry 70 receives plane 0's output for level 70, and
    // mode plays no part.
    if (source->GetBitsPerPixel() <= 8) {
        if (target->GetBitsPerPixel() != source->GetBitsPerPixel() && target != source &&
            !target->CopyFrom(*source)) {
            ok = false;
        }
        for (int i = 0; ok && i < 256; ++i) {
            const uint8_t grey = uint8_t(e.Planes[0].OutputTable[i]);
            const uint8_t entry[4] = {grey, grey, grey, 255};
            ok = target->SetPaletteEntry(i, entry);
            if (progress)
                progress->OnProgress(i / 256.0);
        }
    } else {
        // A separate target of another depth is first recreated like the source, because MapPixels
        // needs equal pixel sizes.
        if (target != source && target->GetBitsPerPixel() != source->GetBitsPerPixel() &&
            !target->CreateLike(source)) {
            ok = false;
        }
        const int rowsOfTiles = std::max(source->GetTileLineCount(), 1);
        int processed = 0;
        bool allBack = true;
        int lastRow = -1;
        for (int index = 0; ok && index < source->GetTileCount(); ++index) {
            CImageTile* in = source->GetTile(index);
            CImageTile* out = target == source ? in : target->GetTile(index);
            // A missing tile does not stop the others from being enhanced, but the final result is
            // then false.
            if (!in || !out || !in->GetBitmap() || !out->GetBitmap()) {
                allBack = false;
                continue;
            }
            MapPixels(e, *in->GetBitmap(), *out->GetBitmap(), mode, std::min(in->GetHeight(), out->GetHeight()),
                      std::min(in->GetWidth(), out->GetWidth()));
            // The flag is set before writing and cleared only on success, so a tile whose write
            // failed stays marked as modified.
            out->SetModified(true);
            if (target->WriteTile(*out))
                out->SetModified(false);
            else
                allBack = false;
            ++processed;
            const int row = source->GetTileRow(index);
            if (progress && row != lastRow) {
                lastRow = row;
                progress->OnProgress(double(row + 1) / rowsOfTiles);
            }
        }
        // An image from which no tile was processed counts as a failure too.
        ok = ok && processed > 0 && allBack;
    }
    if (progress)
        progress->OnProgress(1.0);
    return ok;
}

bool CEnhancementEngine::ApplyToBitmap(const TImageEnhancement& e, plat::Dib* source, plat::Dib* target, int mode,
                                       plat::IProgressNotification* progress)
{
    if (!source || !target)
        return false;
    bool ok = true;
    if (source->GetBitsPerPixel() <= 8) {
        // A palette target that differs in depth or size becomes a copy of the source first, since
        // only palette entries are set below.
        if (target != source && (target->GetBitsPerPixel() != source->GetBitsPerPixel() ||
                                 target->GetWidth() != source->GetWidth() ||
                                 target->GetHeight() != source->GetHeight()))
            *target = *source;
        for (int i = 0; i < 256; ++i) {
            const int grey = e.Planes[0].OutputTable[i];
            target->SetPaletteEntry(i, grey, grey, grey, 255);
            if (progress)
                progress->OnProgress(i / 256.0);
        }
    } else if (target->GetWidth() != source->GetWidth() || target->GetHeight() != source->GetHeight() ||
               target->GetBitsPerPixel() != source->GetBitsPerPixel()) {
        // Deeper bitmaps are neither copied nor resized: a target of another size or depth stays
        // untouched and false is returned.
        ok = false;
    } else {
        const int height = std::max(source->GetHeight(), 1);
        for (int y = 0; y < source->GetHeight(); ++y) {
            // One row at a time, so progress can be told per row.
            plat::Dib* s = source;
            plat::Dib* t = target;
            const int step = source->GetBitsPerPixel() / 8;
            for (int x = 0; x < source->GetWidth(); ++x) {
                const uint8_t* sp = s->GetLine(y) + size_t(x) * size_t(step);
                uint8_t* tp = t->GetLine(y) + size_t(x) * size_t(step);
                // All three bytes are read before any is written, so the target may be the source
                // itself.
                uint8_t b = sp[0], g = sp[1], r = sp[2];
                switch (mode) {
                case 0: b = g = r = uint8_t(e.Planes[0].OutputTable[sp[2]]); break;
                case 1: b = g = r = uint8_t(e.Planes[1].OutputTable[sp[1]]); break;
                case 2: b = g = r = uint8_t(e.Planes[2].OutputTable[sp[0]]); break;
                case 3:
                    b = uint8_t(e.Planes[2].OutputTable[sp[0]]);
                    g = uint8_t(e.Planes[1].OutputTable[sp[1]]);
                    r = uint8_t(e.Planes[0].OutputTable[sp[2]]);
                    break;
                // An unknown mode leaves the target's pixels as they are.
                default: continue;
                }
                tp[0] = b;
                tp[1] = g;
                tp[2] = r;
                if (step == 4)
                    tp[3] = 255;
            }
            if (progress)
                progress->OnProgress(double(y + 1) / height);
        }
    }
    if (progress)
        progress->OnProgress(1.0);
    return ok;
}

bool CEnhancementEngine::AutoEnhanceTiledImage(TImageEnhancement& e, int shape, CTiledImage* source,
                                               CTiledImage* target, int dataFormat,
                                               plat::IProgressNotification* progress)
{
    if (!source)
        return false;
    // The shape must be set before the tables are built. The record's curve shape, histograms and
    // statistics are overwritten; its contrast, gamma and clip settings are applied as they stand.
    e.CurveShape = shape;
    // Passes no progress receiver, so the caller sees progress run through once, during the
    // application.
    ComputeHistograms(e, source, dataFormat, nullptr);
    BuildLookUpTables(e);
    return ApplyToTiledImage(e, source, target ? target : source, 3, progress);
}

bool CEnhancementEngine::AutoEnhanceBitmap(TImageEnhancement& e, int shape, plat::Dib* source, plat::Dib* target,
                                           int dataFormat, plat::IProgressNotification* progress)
{
    if (!source)
        return false;
    e.CurveShape = shape;
    ComputeBitmapHistograms(e, source, dataFormat, nullptr);
    BuildLookUpTables(e);
    // Without a target the source is changed in place. A second run on a 24-bit bitmap then starts
    // from pixels already enhanced, while an 8-bit one keeps its pixel values and gives the same
    // counts again.
    return ApplyToBitmap(e, source, target ? target : source, 3, progress);
}

std::string GetEnhancementPresetsFolder(const std::string& dataFolder, bool create, bool* exists)
{
    return GetUserPresetFolder(dataFolder, kEnhancementPresetsFolder, create, exists);
}

std::string GetInstalledEnhancementPresetsFolder(const std::string& programPath)
{
    return GetFactoryPresetFolder(programPath, kEnhancementPresetsFolder);
}
