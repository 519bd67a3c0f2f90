#pragma once
// Reprojects a navigated image onto the grid of a map option: every
// destination pixel is traced back through the map's navigation to a latitude
// and longitude and through the source image's navigation to the nearest
// source pixel, whose view and data values it takes. Runs on the tiled
// processor's workers, each with its own source tile caches and its own copies
// of both navigations.
#include "documents/TiledImageProcessor.h"
#include "platform/base/Dib.h"

#include <atomic>
#include <cstdint>
#include <string>

class CCoverageMask;
class CNavigation;
class CReprojectionDefinition;
class CTiledImage;

// What one run needs besides its images: the dialog's settings as the workers read them.
struct TProjectionTransformRun {
    const CReprojectionDefinition* mapOption = nullptr;
    int slice = 0; // percent
    bool applyMask = false;
    plat::COLORREF maskColour = plat::RGB(0, 128, 0);
    bool recalculateEnhancement = false;
};

// The destination images are fresh (a base image or blank ones) and their
// tiles are rendered where the images keep them: a failed or cancelled run
// leaves a part rendered, so the caller puts fresh images in their place.
class CProjectionTransformProcessor : public COstrelTiledImageProcessor {
public:
    CProjectionTransformProcessor();

    // An 8-bit picture of the map's size; 0 paints the mask colour. Not owned.
    void SetMask(const plat::Dib* mask) { m_mask = mask; }
    // Marks the destination pixels that take a source value; a mask of the map's size, cleared
    // by the caller. Null: none kept. Not owned.
    void SetCoverage(CCoverageMask* coverage) { m_coverage = coverage; }
    CCoverageMask* GetCoverage() const { return m_coverage; }
    // The source view and data images and the navigation their pixels follow. Not owned.
    void SetSource(CTiledImage* viewImage, CTiledImage* dataImage, const CNavigation* navigation);

    // Threshold below which source values leave the destination alone; -1 takes every value.
    static int SliceThreshold(int slice);

    // The next tile a worker renders, -1 when none is left. Workers take tiles as they finish
    // the last one: tiles cost very different times (coverage, the map's dear corners), and a
    // fixed share leaves the others waiting for the slowest worker or a core the system took away.
    int ClaimTile();
    void Reset() override;

    const plat::Dib* GetMask() const { return m_mask; }
    CTiledImage* GetSourceViewImage() const { return m_sourceView; }
    CTiledImage* GetSourceDataImage() const { return m_sourceData; }
    const CNavigation* GetSourceNavigation() const { return m_sourceNavigation; }

private:
    const plat::Dib* m_mask = nullptr;
    CCoverageMask* m_coverage = nullptr;
    CTiledImage* m_sourceView = nullptr;
    CTiledImage* m_sourceData = nullptr;
    const CNavigation* m_sourceNavigation = nullptr;
    std::atomic<int> m_nextTile{0};
};
