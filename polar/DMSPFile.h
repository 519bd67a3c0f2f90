/*
 * Declares the file class for one part of a pass, which overrides the questions of the general
 * orbiter file and answers them from a few fields fixed per part. Those fields are set by the
 * constructor, Copy or Serialize and have no public setters, while availability and times are
 * supplied later by whoever has scanned the pass. ParseFileName is static, so a name can be
 * examined before an object exists.
 */
#pragma once
// One part file of a DMSP OLS pass: the raw frames, an image channel at fine
// (6-bit) or smooth (8-bit) resolution, the SSP analysis or the DMDM message,
// named after the pass time and the part (20240305_101112_fv.image).
#include "polar/PolarOrbiterFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace dmsp {
// The values are stored by Serialize and index the name tables in DMSPFile.cpp, so they must not
// be renumbered.
enum PartKind : int { kRawPart = 0, kImagePart = 1, kSSPPart = 2, kDMDMPart = 3 };
}

// A copy made through Copy, the copy constructor or assignment carries the part fields only when
// the source is a CDMSPFile too.
class CDMSPFile : public CPolarOrbiterFile {
public:
    CDMSPFile();
    CDMSPFile(int partKind, int channel, int storedBits, int64_t passStart, int64_t timeOffset, int direction,
              const CSatelliteSettings& settings, double value1, double value2, double value3);
    CDMSPFile(const CDMSPFile& other);
    CDMSPFile& operator=(const CDMSPFile& other);
    ~CDMSPFile() override = default;

    void Copy(const CAcquiredFile& other) override;
    void Close() override;
    std::string GetName(bool standardName, bool fullPath, bool useCache) override;
    void Serialize(plat::Archive& ar) override;
    std::string GetDescription(bool useCache) override;
    int GetService(bool useCache) override;
    std::string GetServiceName(bool useCache) override;
    int GetDataFormat(bool useCache) override;
    std::string GetFileTypeName(bool useCache) override;
    int GetFileType(bool useCache) override;
    std::string GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache) override;
    std::string GetDataSetName(bool useCache) override;
    // Returns the part's one product on the first call and leaves later calls to the base class.
    bool GetNextProduct(std::string& text, bool useCache) override;
    int GetBandKind(const std::string& channel, bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    bool IsImageFile(bool useCache) override;
    int GetColumns(const std::string& channel, bool useCache) override;
    int GetLines(const std::string& channel, bool useCache) override;
    int GetBitsPerPixel(const std::string& channel, bool useCache) override;
    int GetStoredBitsPerPixel(const std::string& channel, bool useCache) override;
    int GetChannelSize(const std::string& channel, bool useCache) override;
    std::string GetPreviewName(const std::string& product, bool fullPath, bool withUniqueId,
                               bool useCache) override;
    double GetStartTimeOfDay() override;
    double GetEndTimeOfDay() override;
    bool HasDayData() override;
    bool HasNightData() override;
    std::unique_ptr<CDataUnit> CreateDataUnit() override;

    // False for a name without date, time and ending, or with a date that cannot be made.
    static bool ParseFileName(const std::string& name, int* partKind, int* channel, int* storedBits,
                              int64_t* time);

    int GetPartKind() const { return m_partKind; }
    int GetChannel() const { return m_channel; }
    int GetStoredBits() const { return m_storedBits; }
    void SetAvailability(int day, int night)
    {
        // Any value other than zero counts as available; closing the file clears both.
        m_dayData = day;
        m_nightData = night;
    }
    // Seconds of the day.
    void SetTimesOfDay(double start, double end)
    {
        // Kept in seconds, while GetStartTimeOfDay and GetEndTimeOfDay return milliseconds.
        m_startTime = start;
        m_endTime = end;
    }

private:
    void ResetDMSP(bool closing, bool full);
    std::string DateTimeName() const;
    std::string InFolder(const std::string& name, bool fullPath) const;

    // A PartKind, or -1 while unknown; kept as int so that the unknown state fits.
    int m_partKind = -1;
    // 0 or 1 for image parts, -1 for parts without a channel.
    int m_channel = -1;
    // 6 for fine and 8 for smooth images. It decides the histogram size and the first letter of
    // the name.
    int m_storedBits = 0;
    int m_dayData = 0;
    int m_nightData = 0;
    double m_startTime = 0;
    double m_endTime = 0;
};
