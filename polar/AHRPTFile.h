#pragma once
// One raw file of an AHRPT pass: the source packets of one APID stored back
// to back, named after the pass time and the APID (20240305_101112_0103.ahrpt).
#include "polar/CCSDSLevel1TimeCode.h"
#include "polar/PolarOrbiterFile.h"

#include <cstdint>
#include <memory>
#include <string>

class CAHRPTPacket;
class CCalibrationArray;

class CAHRPTFile : public CPolarOrbiterFile {
public:
    CAHRPTFile();
    CAHRPTFile(uint8_t spacecraft, uint16_t apid, int64_t passStart, int64_t timeOffset, int direction,
               const CSatelliteSettings& settings, double value1, double value2, double value3);
    CAHRPTFile(const CAHRPTFile& other);
    CAHRPTFile& operator=(const CAHRPTFile& other);
    ~CAHRPTFile() override = default;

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
    bool GetNextProduct(std::string& text, bool useCache) override;
    bool IsImageFile(bool useCache) override;
    int GetColumns(const std::string& channel, bool useCache) override;
    int GetLines(const std::string& channel, bool useCache) override;
    int GetBitsPerPixel(const std::string& channel, bool useCache) override;
    int GetChannelSize(const std::string& channel, bool useCache) override;
    std::string GetPreviewName(const std::string& product, bool fullPath, bool withUniqueId,
                               bool useCache) override;
    double GetStartTimeOfDay() override;
    double GetEndTimeOfDay() override;
    bool HasDayData() override;
    bool HasNightData() override;
    std::unique_ptr<CDataUnit> CreateDataUnit() override;

    // The caller owns the packet.
    std::unique_ptr<CAHRPTPacket> CreatePacket() const;
    std::unique_ptr<CAHRPTPacket> CreatePacketOnBuffer(uint8_t* buffer, uint64_t length) const;
    static bool ParseFileName(const std::string& name, uint16_t* apid, int64_t* time);

    // Instrument code, instrument name, data set and product of an APID.
    static int GetInstrumentCode(uint16_t apid);
    static std::string GetInstrumentName(int code);
    static std::string GetPacketName(uint16_t apid);
    static std::string GetProductName(uint16_t apid);

    // Millisecond of the day (with the microseconds as a fraction) of the first
    // and last packet; 0 when that time code is not valid.
    double GetFirstPacketTime() const;
    double GetLastPacketTime() const;

    bool IsAVHRR() const { return m_apid == 103 || m_apid == 104; }

    uint8_t m_spacecraft = 0;
    uint16_t m_apid = 0xFFFF;
    CCCSDSLevel1TimeCode m_firstPacketTime;
    CCCSDSLevel1TimeCode m_lastPacketTime;
    bool m_packetsHaveHeader = true;

private:
    void ResetAHRPT(bool closing);
    std::string DateTimeName() const;
    std::string InFolder(const std::string& name, bool fullPath) const;
};

// Feeds the AVHRR lines of a pass (its day and night files; either may be
// null) in line order to the calibrations of the array that take AHRPT packets
// and have no table yet, then has each build its table from what it gathered.
// Reading stops once every one of them holds a complete run. Answers how many
// calibrations are calibrated afterwards.
int CalibrateFromAHRPTPass(CCalibrationArray& calibrations, CAHRPTFile* dayFile, CAHRPTFile* nightFile);
