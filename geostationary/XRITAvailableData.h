/*
 * Each mission class derives from one shared xRIT catalogue, which overrides the path, preview,
 * navigation and drawing hooks of CAvailableData. A mission supplies its own file object and
 * replaces just the hooks in which it differs; the rest fall through to the shared class. The
 * shared catalogue is also a segment finder, so code working on one segment can ask it for the
 * path of another segment of the same image. Mission copies go through the constructor that takes
 * a CAvailableData, so a copy and a conversion from another catalogue follow the same path.
 */
#pragma once
// The catalogue of xRIT segment files, and one catalogue per mission with its
// name, file masks, file class and segment navigation.
#include "geostationary/AvailableData.h"
#include "geostationary/XRITMissionNavigation.h"

#include <memory>
#include <string>

// Has two roles through two bases: the catalogue itself and the finder interface. Calibrations use
// the finder of a catalogue item by reference, so a catalogue serving as finder has to stay alive
// while they initialise.
class CXRITAvailableData : public CAvailableData, public CXRITSegmentFinder {
public:
    // Both arguments are strings, so swapping them still compiles: the name comes first, the
    // preview folder second.
    CXRITAvailableData(const std::string& name, const std::string& previewFolder);
    // A single string is the catalogue's name here, whereas the mission classes below take a
    // single string as the preview folder.
    explicit CXRITAvailableData(const std::string& name);
    // Takes the other catalogue's tree and settings, not its masks: a copy scans nothing.
    CXRITAvailableData(const std::string& name, const CAvailableData& other);

    std::string GetPreviewPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                               bool withId) override;
    std::string GetNavigationPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                  bool withId) override;
    std::string GetOverlayMetafilePath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                       bool withId) override;
    bool UpdatePreview(CAcquiredFile* file, CNavigation* segmentNavigation, CAvailableDataProduct* product,
                       bool allowNonImage, bool alreadyLoaded) override;
    // The caller owns the navigation returned here, while the preview and drawing hooks take a
    // navigation as a plain pointer.
    std::unique_ptr<CNavigation> CreateSegmentNavigation(CAcquiredFile* file,
                                                         CAvailableDataProduct* product) override;
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;
    bool PreparePreview(CAcquiredFile* file, CNavigation* segmentNavigation,
                        CAvailableDataProduct* product) override;
    // None of the mission classes below overrides this, so a change to the drawing affects each of
    // them.
    bool DrawSegment(CAcquiredFile* file, CNavigation* segmentNavigation,
                     CAvailableDataProduct* product) override;

    // The path of a filed segment, for the navigations and calibrations that
    // need another segment of the image (the prologue).
    std::string FindSegment(const std::string& service, int fileTypeCode, const std::string& dataSet,
                            int64_t time, const std::string& product, int segment) override;
    using CAvailableData::FindSegment;

protected:
    // Makes a navigation of the type and initialises it from the segment with
    // this catalogue as the finder of further segments; none on failure.
    std::unique_ptr<CNavigation> InitialisedNavigation(int type, CAcquiredFile* file,
                                                       const CNavigation* seed);
    // The names the first filed segment of a multi-segment image chose.
    std::string FirstSegmentName(CAcquiredFile* file, const CAvailableDataProduct* product, int which);
};

// Replaces the file object, the preview update, the segment navigation and the scaling. The three
// path methods, PreparePreview and DrawSegment stay those of the shared class.
class CMSGXRITAvailableData : public CXRITAvailableData {
public:
    CMSGXRITAvailableData();
    // Explicit, so that a plain string, here a preview folder, is not silently converted into a
    // whole catalogue where one is expected.
    explicit CMSGXRITAvailableData(const std::string& previewFolder);
    explicit CMSGXRITAvailableData(const CAvailableData& other);
    // The cast selects the constructor that takes a CAvailableData. Without it the copy
    // constructor would match best and delegate to itself, which the language forbids. The other
    // missions repeat this pattern for the same reason.
    CMSGXRITAvailableData(const CMSGXRITAvailableData& other)
        : CMSGXRITAvailableData(static_cast<const CAvailableData&>(other))
    {
    }

    std::unique_ptr<CAcquiredFile> CreateFileObject() override;
    bool UpdatePreview(CAcquiredFile* file, CNavigation* segmentNavigation, CAvailableDataProduct* product,
                       bool allowNonImage, bool alreadyLoaded) override;
    std::unique_ptr<CNavigation> CreateSegmentNavigation(CAcquiredFile* file,
                                                         CAvailableDataProduct* product) override;
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;
};

// Departs furthest from the shared class: it has its own version of the three paths and of each
// preview step up to PreparePreview, and inherits just the drawing and the segment search. A
// change to the shared path or preview methods reaches this mission only where its overrides call
// them.
class CGOESLRITAvailableData : public CXRITAvailableData {
public:
    CGOESLRITAvailableData();
    explicit CGOESLRITAvailableData(const std::string& previewFolder);
    explicit CGOESLRITAvailableData(const CAvailableData& other);
    CGOESLRITAvailableData(const CGOESLRITAvailableData& other)
        : CGOESLRITAvailableData(static_cast<const CAvailableData&>(other))
    {
    }
    std::unique_ptr<CAcquiredFile> CreateFileObject() override;
    std::string GetPreviewPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                               bool withId) override;
    std::string GetNavigationPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                  bool withId) override;
    std::string GetOverlayMetafilePath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                       bool withId) override;
    bool UpdatePreview(CAcquiredFile* file, CNavigation* segmentNavigation, CAvailableDataProduct* product,
                       bool allowNonImage, bool alreadyLoaded) override;
    std::unique_ptr<CNavigation> CreateSegmentNavigation(CAcquiredFile* file,
                                                         CAvailableDataProduct* product) override;
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;
    // This is the one mission here with its own PreparePreview; the others run the shared one.
    bool PreparePreview(CAcquiredFile* file, CNavigation* segmentNavigation,
                        CAvailableDataProduct* product) override;
};

// Has its own three paths, segment navigation and scaling, but keeps the shared UpdatePreview and
// PreparePreview, so those two have to go on working with this mission's overrides.
class CHimawariCastXRITAvailableData : public CXRITAvailableData {
public:
    CHimawariCastXRITAvailableData();
    explicit CHimawariCastXRITAvailableData(const std::string& previewFolder);
    explicit CHimawariCastXRITAvailableData(const CAvailableData& other);
    CHimawariCastXRITAvailableData(const CHimawariCastXRITAvailableData& other)
        : CHimawariCastXRITAvailableData(static_cast<const CAvailableData&>(other))
    {
    }
    std::unique_ptr<CAcquiredFile> CreateFileObject() override;
    std::string GetPreviewPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                               bool withId) override;
    std::string GetNavigationPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                  bool withId) override;
    std::string GetOverlayMetafilePath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                       bool withId) override;
    std::unique_ptr<CNavigation> CreateSegmentNavigation(CAcquiredFile* file,
                                                         CAvailableDataProduct* product) override;
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;
};

// Overrides the preview path but neither the navigation path nor the overlay path, so those two
// still come from the shared class. Keep this in mind when changing how the preview is named.
class CCOMSXRITAvailableData : public CXRITAvailableData {
public:
    CCOMSXRITAvailableData();
    explicit CCOMSXRITAvailableData(const std::string& previewFolder);
    explicit CCOMSXRITAvailableData(const CAvailableData& other);
    CCOMSXRITAvailableData(const CCOMSXRITAvailableData& other)
        : CCOMSXRITAvailableData(static_cast<const CAvailableData&>(other))
    {
    }
    std::unique_ptr<CAcquiredFile> CreateFileObject() override;
    std::string GetPreviewPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                               bool withId) override;
    bool UpdatePreview(CAcquiredFile* file, CNavigation* segmentNavigation, CAvailableDataProduct* product,
                       bool allowNonImage, bool alreadyLoaded) override;
    std::unique_ptr<CNavigation> CreateSegmentNavigation(CAcquiredFile* file,
                                                         CAvailableDataProduct* product) override;
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;

private:
    // Private and not virtual, so only this class's own methods can ask it, and a derived
    // catalogue cannot change the answer.
    bool IsPictureProduct(CAcquiredFile* file);
};

// The thinnest mission: it replaces the file object and the segment navigation, and takes its
// paths, preview steps and scaling unchanged from the shared class.
class CElectroXRITAvailableData : public CXRITAvailableData {
public:
    CElectroXRITAvailableData();
    explicit CElectroXRITAvailableData(const std::string& previewFolder);
    explicit CElectroXRITAvailableData(const CAvailableData& other);
    CElectroXRITAvailableData(const CElectroXRITAvailableData& other)
        : CElectroXRITAvailableData(static_cast<const CAvailableData&>(other))
    {
    }
    std::unique_ptr<CAcquiredFile> CreateFileObject() override;
    std::unique_ptr<CNavigation> CreateSegmentNavigation(CAcquiredFile* file,
                                                         CAvailableDataProduct* product) override;
};
