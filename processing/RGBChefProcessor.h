#pragma once
// Fills the 32-bit data image of an RGB product: every product pixel is a
// map option pixel whose position each of the three sources looks up in its
// own image; the recipe's formula of that colour computes the component from
// everything known about the source pixel there.
#include "documents/TiledImageProcessor.h"
#include "processing/FormulaPaletteProcessor.h"

#include <vector>

class CImageDoc;
class CRGBChefDlgSettings;
class CTiledImage;

// What the workers need of a source's image view. The image view lives above
// image processing and implements this.
class IRGBChefSourceView : public IPixelInfoSource {
public:
    // The view's data image.
    virtual CTiledImage* GetSourceImage() = 0;
    // The source pixel at a position; false off the image. Safe to call from
    // several workers at once.
    virtual bool LatLonToPixel(double latitude, double longitude, int* x, int* y) = 0;
    // The smooth raw position of a point: its floor is the raw pixel that
    // RawToPixel turns into what LatLonToPixel gives. Views without one keep
    // the default, and their positions are then looked up pixel by pixel.
    // Both are safe to call from several workers at once.
    virtual bool LatLonToRaw(double, double, double*, double*) { return false; }
    // The pixel of a raw pixel; false off the image.
    virtual bool RawToPixel(int, int, int*, int*) { return false; }
    // GetPixelInfo for count pixels, each info cleared beforehand; ok[i] is
    // its answer. Views whose look-ups take turns take one turn for all.
    virtual void GetPixelInfos(int count, const int* columns, const int* lines, const uint32_t* pixels,
                               TPixelInfo* infos, bool* ok, bool raw, bool calibrated, bool radiance,
                               bool positionAndSun, bool satelliteGeometry, bool lightning,
                               int lightningHalfSize);
};

struct TRGBChefInputPlane {
    IRGBChefSourceView* View = nullptr;
    CImageDoc* Document = nullptr; // gives the acquisition time
    bool OpenedByChef = false;
};

// The run's user parameter is the chef's CRGBChefDlgSettings: its working
// recipe, working map option and lightning read-out size.
class CRGBChefProcessor : public CTiledImageProcessor {
public:
    CRGBChefProcessor();
    // Not owned; must outlive the run.
    void SetInputPlanes(const std::vector<TRGBChefInputPlane>* planes) { m_planes = planes; }
    const std::vector<TRGBChefInputPlane>* GetInputPlanes() const { return m_planes; }
    // How long a worker waits for a source data image's lock; tests shorten it.
    void SetSourceLockTimeoutMs(uint64_t ms) { m_sourceLockTimeoutMs = ms; }
    uint64_t GetSourceLockTimeoutMs() const { return m_sourceLockTimeoutMs; }

    static unsigned ThreadFunction(void* processor);
    // A formula's value as a colour byte: limited to 0..255, truncated toward
    // zero; not a number gives 0.
    static uint8_t ToComponent(double value);

private:
    const std::vector<TRGBChefInputPlane>* m_planes = nullptr;
    uint64_t m_sourceLockTimeoutMs = 30000; // the images' own time-out
};
