/*
 * Presents a recorded pass as an acquired file with image dimensions, times and frames.
 * CHRPTFileBase holds the shared state and generic answers, and CHRPTFile supplies the parts that
 * depend on the frame format. A reader asks GetFrameSize for the size of a frame and CreateFrame
 * for an object over the bytes it has loaded.
 */
#pragma once
// An archived HRPT pass: a raw file of unpacked minor frames, 22180 bytes
// each, back to back, beside its ".info" side file.
#include "polar/HRPTTimeCode.h"
#include "polar/PolarOrbiterFile.h"

#include <cstdint>
#include <memory>
#include <string>

// Enough for declaring the unique_ptr results below; code that destroys such a pointer needs the
// full type from polar/HRPTFrame.h.
class CHRPTFrameBase;

// Usable as an object, but without a frame format: its frame factories give null and its frame
// size is 0. A derived class should override CreateFrame, CreateEmptyFrame and GetFrameSize
// together, so that they describe the same frame.
class CHRPTFileBase : public CPolarOrbiterFile {
public:
    CHRPTFileBase();
    CHRPTFileBase(int64_t passStart, int64_t timeOffset, int direction, const CSatelliteSettings& settings,
                  double value1, double value2, double value3);
    CHRPTFileBase(const CHRPTFileBase& other);
    CHRPTFileBase& operator=(const CHRPTFileBase& other);
    ~CHRPTFileBase() override = default;

    void Copy(const CAcquiredFile& other) override;
    void Close() override;
    std::string GetName(bool standardName, bool fullPath, bool useCache) override;
    void Serialize(plat::Archive& ar) override;
    std::string GetDescription(bool useCache) override;
    int GetFileType(bool useCache) override;
    std::string GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache) override;
    std::string GetDataSetName(bool useCache) override;
    bool GetNextProduct(std::string& text, bool useCache) override;
    bool IsImageFile(bool useCache) override;
    int GetColumns(const std::string& channel, bool useCache) override;
    int GetLines(const std::string& channel, bool useCache) override;
    int GetBitsPerPixel(const std::string& channel, bool useCache) override;
    int GetChannelSize(const std::string& channel, bool useCache) override;
    double GetStartTimeOfDay() override;
    double GetEndTimeOfDay() override;
    bool HasDayData() override;
    bool HasNightData() override;
    // Returns what CreateEmptyFrame makes, as the general unit type.
    std::unique_ptr<CDataUnit> CreateDataUnit() override;

    // A frame over the caller's buffer (not owned), or none.
    virtual std::unique_ptr<CHRPTFrameBase> CreateFrame(uint8_t* buffer, uint64_t length);
    virtual std::unique_ptr<CHRPTFrameBase> CreateEmptyFrame();
    // Check for 0 before dividing a file length by this.
    virtual uint64_t GetFrameSize();

    // Reads the UTC fields of a standard name ("20240315_093012..."); no object needed.
    static bool ParseStandardName(const std::string& name, int64_t* time);

    // A reference to the member itself, so a later Close or Copy changes what the holder sees.
    const CHRPTTimeCode& GetFirstFrameTime() const { return m_firstFrameTime; }
    const CHRPTTimeCode& GetLastFrameTime() const { return m_lastFrameTime; }
    void SetFirstFrameTime(const CHRPTTimeCode& code) { m_firstFrameTime.CopyFrom(code); }
    void SetLastFrameTime(const CHRPTTimeCode& code) { m_lastFrameTime.CopyFrom(code); }
    void SetDayData(bool on) { m_dayData = on; }
    void SetNightData(bool on) { m_nightData = on; }

protected:
    // Has no folder or extension; the GetName overrides add those.
    std::string StandardName();

    // These two also give the start and end times of day. A field added here needs handling in
    // Copy, Close and Serialize as well.
    CHRPTTimeCode m_firstFrameTime;
    CHRPTTimeCode m_lastFrameTime;
    bool m_dayData = false;
    bool m_nightData = false;
};

class CHRPTFile : public CHRPTFileBase {
public:
    CHRPTFile();
    CHRPTFile(int64_t passStart, int64_t timeOffset, int direction, const CSatelliteSettings& settings,
              double value1, double value2, double value3);
    CHRPTFile(const CHRPTFile& other);
    CHRPTFile& operator=(const CHRPTFile& other);

    void Close() override;
    std::string GetName(bool standardName, bool fullPath, bool useCache) override;
    int GetService(bool useCache) override;
    std::string GetServiceName(bool useCache) override;
    std::string GetFileTypeName(bool useCache) override;
    std::unique_ptr<CHRPTFrameBase> CreateFrame(uint8_t* buffer, uint64_t length) override;
    std::unique_ptr<CHRPTFrameBase> CreateEmptyFrame() override;
    uint64_t GetFrameSize() override;

private:
    // Called by the constructors and again by Close, so that the statistics always match five
    // 10-bit channels.
    void SizeStatistics();
};
