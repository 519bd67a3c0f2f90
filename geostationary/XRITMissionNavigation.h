#pragma once
// The xRIT navigation adapted to the segments of one mission each: where a
// segment lies inside the whole image, and the corrections some missions'
// navigation records need.
#include "geostationary/JMAXRITFile.h"
#include "navigation/XRITNavigation.h"

#include <cstdint>
#include <string>

class CXRITFile;

// Finds another segment of the same image (the prologue) for the navigations
// and calibrations that need one: the catalogue implements it. Answers the
// path, empty when there is no such segment.
class CXRITSegmentFinder {
public:
    virtual ~CXRITSegmentFinder() = default;
    virtual std::string FindSegment(const std::string& service, int fileTypeCode, const std::string& dataSet,
                                    int64_t time, const std::string& product, int segment) = 0;
};

// The finder without a catalogue: the segment of the EUMETSAT naming in the
// folder of a given segment.
class CXRITFolderSegmentFinder : public CXRITSegmentFinder {
public:
    explicit CXRITFolderSegmentFinder(std::string folder) : m_folder(std::move(folder)) {}
    std::string FindSegment(const std::string& service, int fileTypeCode, const std::string& dataSet,
                            int64_t time, const std::string& product, int segment) override;

private:
    std::string m_folder;
};

// The image description record of the SEVIRI prologue, in machine order.
struct TSEVIRIGrid {
    int32_t lines = 0;
    int32_t columns = 0;
    float lineStep = 0;
    float columnStep = 0;
    uint8_t origin = 0;
};
struct TSEVIRIImageDescription {
    uint8_t projectionType = 0;
    float longitude = 0;
    TSEVIRIGrid visir;
    TSEVIRIGrid hrv;
    // VIS/IR south, north, east, west; HRV lower south, north, east, west; upper the same.
    int32_t coverage[12] = {};
    uint8_t processingDirection = 0;
    uint8_t pixelDirection = 0;
    uint8_t channels[12] = {};
};

class CMSGXRITNavigation : public CXRITNavigation {
public:
    CMSGXRITNavigation();
    CMSGXRITNavigation(const CMSGXRITNavigation& other);
    void Assign(const CNavigation& other) override;
    int Reset() override;
    void Serialize(plat::Archive& ar) override;
    // source: the segment (a CXRITNavigationSource of a CMSGXRITFile); arg2: a CXRITSegmentFinder or 0.
    bool Initialise(const void* source, intptr_t arg1, intptr_t arg2) override;
    bool PixelToIndex(int column, int line, unsigned* index) override;
    bool IndexToPixel(int index, int out[2]) override;

    bool IsPrologueLoaded() const { return m_prologueLoaded != 0; }
    const TSEVIRIImageDescription& GetImageDescription() const { return m_description; }
    int32_t GetHRVBoundary() const { return m_hrvBoundary; }
    int32_t GetHRVColumnShift() const { return m_hrvColumnShift; }
    bool IsHRVShiftActive() const { return m_hrvShiftActive != 0; }
    // A navigation of both HRV windows at once has no split.
    void SetHRVShiftActive(bool on) { m_hrvShiftActive = on ? 1 : 0; }
    // The repeat cycle's HRV window data, as another navigation of the cycle read it from the
    // prologue.
    void TakeHRVWindowData(const CMSGXRITNavigation& from);
    // The image description from a prologue's buffer; false when it is too short.
    static bool ReadImageDescription(const uint8_t* buffer, size_t length, TSEVIRIImageDescription* out);

private:
    void ClearMSG();

    int32_t m_prologueLoaded = 0;
    TSEVIRIImageDescription m_description;
    int32_t m_hrvBoundary = 0;
    int32_t m_hrvColumnShift = 0;
    int32_t m_hrvShiftActive = 0;
};

// JMA and COMS: the segment's place in the image from its record 128.
class CLineSegmentXRITNavigation : public CXRITNavigation {
public:
    void Assign(const CNavigation& other) override;
    int Reset() override;
    void Serialize(plat::Archive& ar) override;
    bool ImageToRaw(int column, int line, int out[2]) override;
    bool RawToImage(double column, double line, double* x, double* y) override;
    bool RawToImagePixel(int column, int line, int out[2]) override;
    bool PixelToIndex(int column, int line, unsigned* index) override;
    bool IndexToPixel(int index, int out[2]) override;

    const XRITImageSegmentIdentification& GetSegmentRecord() const { return m_segment; }
    void SetSegmentRecord(const XRITImageSegmentIdentification& record) { m_segment = record; }

protected:
    // Added to the raw line of the base; 0 without a record.
    int LineCorrection() const { return m_segment.length ? 1 - int(m_segment.firstLine) : 0; }
    XRITImageSegmentIdentification m_segment;
};

class CJMAXRITNavigation : public CLineSegmentXRITNavigation {
public:
    CJMAXRITNavigation();
    CJMAXRITNavigation(const CJMAXRITNavigation& other);
    bool Initialise(const void* source, intptr_t arg1, intptr_t arg2) override;
};

class CCOMSXRITNavigation : public CLineSegmentXRITNavigation {
public:
    CCOMSXRITNavigation();
    CCOMSXRITNavigation(const CCOMSXRITNavigation& other);
    bool Initialise(const void* source, intptr_t arg1, intptr_t arg2) override;
};

class CElectroXRITNavigation : public CXRITNavigation {
public:
    CElectroXRITNavigation();
    CElectroXRITNavigation(const CElectroXRITNavigation& other);
    void Assign(const CNavigation& other) override;
    int Reset() override;
    void Serialize(plat::Archive& ar) override;
    bool Initialise(const void* source, intptr_t arg1, intptr_t arg2) override;
    bool ImageToRaw(int column, int line, int out[2]) override;
    bool RawToImage(double column, double line, double* x, double* y) override;
    bool RawToImagePixel(int column, int line, int out[2]) override;
    bool PixelToIndex(int column, int line, unsigned* index) override;
    bool IndexToPixel(int index, int out[2]) override;

    int32_t GetLineOffset() const { return m_lineOffset; }
    const XRITSegmentIdentification& GetSegmentRecord() const { return m_segment; }

private:
    int Correction() const { return m_structure.length && m_segment.length ? m_lineOffset : 0; }
    XRITSegmentIdentification m_segment;
    int32_t m_lineOffset = 0;
};

// Makes the factory of the navigation subsystem answer the mission types; the
// programs call it once at start, and opening any xRIT segment does too.
void RegisterXRITMissionNavigations();
