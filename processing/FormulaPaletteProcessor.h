#pragma once
// The two tiled processors that put a formula palette to work on a whole
// image: one paints every point in the palette's colour for the formula's
// value there, the other finds the smallest and largest value.
#include "core/DateTime.h"
#include "core/TimedLock.h"
#include "documents/TiledImageProcessor.h"

#include <atomic>
#include <cstdint>

class CFormulaPalette;
struct TPixelInfo;

// What the workers need of the image view: everything known about a point.
// The image view lives above image processing and implements this.
class IPixelInfoSource {
public:
    virtual ~IPixelInfoSource() = default;
    // Fills info for the point with its plane values from pixel (0x00RRGGBB
    // with the source's colour) and whatever is asked; radiances imply
    // calibrated values, calibrated values imply raw values. Safe to call from
    // several workers at once. False when the point lies outside the image.
    virtual bool GetPixelInfo(int column, int line, uint32_t pixel, TPixelInfo* info, bool raw,
                              bool calibrated, bool radiance, bool positionAndSun, bool satelliteGeometry,
                              bool lightning, int lightningHalfSize) = 0;
};

// The user data of a run: the palette to apply (each worker takes its own
// copy), the square over which lightning flashes are counted (0: the point
// alone) and the source of the points' information. The palettes manager
// fills it from its settings.
struct TFormulaPaletteRun {
    const CFormulaPalette* Palette = nullptr;
    int LightningHalfSize = 0;
    IPixelInfoSource* Points = nullptr;
};

// Paints the view image's tiles where the image keeps them; the data image is
// only read. A failed or cancelled run leaves the points it painted: the
// caller keeps an undo copy of the view and brings it back.
class CFormulaPaletteProcessor : public COstrelTiledImageProcessor {
public:
    CFormulaPaletteProcessor();
    ~CFormulaPaletteProcessor() override;
};

class CFormulaPaletteResultRangeProcessor : public COstrelTiledImageProcessor {
public:
    CFormulaPaletteResultRangeProcessor();
    ~CFormulaPaletteResultRangeProcessor() override;

    void ResetRange();
    // False when the last run failed; a cancelled run gives the range of the
    // points done before the cancellation.
    bool GetRange(double* minimum, double* maximum) const;
    // Widens the processor's range by a worker's; false when the lock could
    // not be had in time, which stops the run.
    bool MergeRange(double minimum, double maximum);
    // Results that were infinite or not a number: they are left out of the range.
    int64_t GetNonFiniteCount() const { return m_nonFinite; }

private:
    static unsigned RangeThread(void* processor);

    double m_minimum = 0.0;
    double m_maximum = 0.0;
    bool m_hasRange = false;
    std::atomic<int64_t> m_nonFinite{0};
    CTimedLock m_rangeLock;
};
