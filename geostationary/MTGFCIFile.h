#pragma once
// A file of the Flexible Combined Imager of the MTG imaging satellites
// (level-1c image chunks and the level-2 products that travel with them),
// described from its name: channels with their kinds, wavelengths and grid
// sizes, chunk numbering, satellite and repeat-cycle time. The content is
// never read.
#include "polar/AcquiredFile.h"

class CMTGFCIFile : public CAcquiredFile {
public:
    static constexpr int kTypeCode = 20;
    static constexpr int kCalibrationTypeId = 38;

    CMTGFCIFile();
    CMTGFCIFile(const CMTGFCIFile& other);
    CMTGFCIFile& operator=(const CMTGFCIFile& other);
    ~CMTGFCIFile() override;

    bool Open(const std::string& path, bool temporary) override;
    int GetService(bool useCache) override;
    std::string GetServiceName(bool useCache) override;
    int GetDataFormat(bool useCache) override;
    std::string GetFileTypeName(bool useCache) override;
    int GetFileType(bool useCache) override;
    std::string GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache) override;
    bool IsImageFile(bool useCache) override;
    std::string GetDataSetName(bool useCache) override;
    bool GetNextProduct(std::string& text, bool useCache) override;
    int GetSatelliteCode(bool useCache) override;
    int GetBandKind(const std::string& channel, bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    int GetColumns(const std::string& channel, bool useCache) override;
    int GetChannelSize(const std::string& channel, bool useCache) override;
    bool IsInverted(const std::string& channel, bool useCache) override;
    int GetSegmentNumber(bool useCache) override;
    int GetLastSegmentNumber(bool useCache) override;
    int GetSegmentCount(bool useCache) override;
    bool IsLineOrderReversed(bool useCache) override;
    int64_t GetImageTime(bool useCache) override;
    std::string GetAcquisitionName(bool fullPath, bool useCache) override;
    CCalibration* CreateFileCalibration(bool useCache) override;

    // The name the answers are derived from, without opening a file.
    void SetName(const std::string& name);

private:
    // Part k by "-" of the descriptor; false when the name has no descriptor.
    bool Descriptor(std::string* d) const;
    std::string DescriptorPart(int k, char delimiter) const;
    int ChannelRow(const std::string& channel) const;
};
