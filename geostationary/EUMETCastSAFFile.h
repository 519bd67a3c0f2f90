#pragma once
// A received product file of the EUMETCast broadcast, of the GOES-R series
// distribution or of the GOES GVAR archive, described from its name alone:
// service, source, file type, compression, data set, product, band,
// satellite and time. The content is never read.
#include "polar/AcquiredFile.h"

class CEUMETCastSAFFile : public CAcquiredFile {
public:
    static constexpr int kTypeCode = 10;

    CEUMETCastSAFFile();
    CEUMETCastSAFFile(const CEUMETCastSAFFile& other);
    CEUMETCastSAFFile& operator=(const CEUMETCastSAFFile& other);
    ~CEUMETCastSAFFile() override;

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
    int GetBandKind(const std::string& channel, bool useCache) override;
    int GetBandNumber(const std::string& channel, bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    int GetSatelliteCode(bool useCache) override;
    bool IsInverted(const std::string& channel, bool useCache) override;
    CCalibration* CreateFileCalibration(bool useCache) override;
    int64_t GetImageTime(bool useCache) override;
    int GetMessageNumber(bool useCache) override;
    bool IsCompressed(bool useCache) override;
    int GetCompression(bool useCache) override;
    std::string GetCompressionName(bool showCode, bool hideKnownCode, bool useCache) override;
    std::string GetDecompressedName(bool fullPath, bool useCache) override;

    // The calibration type id that CreateFileCalibration asks the factory for.
    int GetCalibrationTypeId(bool useCache);
    // The name the answers are derived from, without opening a file.
    void SetName(const std::string& name);

private:
    std::string Product(bool useCache);
    int AbiChannel(bool useCache);
};
