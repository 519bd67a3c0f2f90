#pragma once
// Base of every raw data file the station leaves in its archive: path, name,
// acquisition time, time offset, unique id, byte order and type code, and the
// questions the rest of the system asks about a raw file. The base answers
// each with a neutral value; each family overrides what it knows.
#include "core/RawDataSource.h"
#include "platform/base/File.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class Archive;
}
class CCalibration;

namespace acquired {
// The system's mark of an unset instant: 1970-01-01 23:59:59 UTC.
inline constexpr int64_t kUnsetTime = 86399;
// Stored times and clock offsets lie within the years 1970 to 9999; anything
// else is damage, refused (archive exception) so that sums of times never overflow.
void CheckStoredTime(int64_t seconds, bool offset);
} // namespace acquired

class CAcquiredFile : public CRawDataSource {
public:
    CAcquiredFile();
    explicit CAcquiredFile(int64_t timeOffset);
    CAcquiredFile(const CAcquiredFile& other);
    CAcquiredFile& operator=(const CAcquiredFile& other);

    ~CAcquiredFile() override;
    virtual void Copy(const CAcquiredFile& other);
    virtual void Close();
    virtual std::string GetName(bool standardName, bool fullPath, bool useCache);
    virtual bool Open(const std::string& path, bool temporary);
    virtual bool WriteHeaders(plat::File& target);
    // Throws plat::ArchiveException (or plat::FileException) on short or damaged records.
    virtual void Serialize(plat::Archive& ar);
    virtual int64_t GetHeaderLength();
    int64_t GetDataOffset() override;
    virtual int64_t GetDataBits();
    virtual int64_t GetDataBytes();
    virtual std::string GetDescription(bool useCache);
    virtual int GetService(bool useCache);
    virtual std::string GetServiceName(bool useCache);
    virtual int GetDataFormat(bool useCache);
    virtual std::string GetFileTypeName(bool useCache);
    virtual int GetFileType(bool useCache);
    virtual std::string GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache);
    virtual std::string GetDataSetName(bool useCache);
    virtual bool GetFirstProduct(std::string& text, bool useCache);
    virtual bool GetNextProduct(std::string& text, bool useCache);
    int GetBandKind(const std::string& channel, bool useCache) override;
    virtual std::string GetBandKindName(const std::string& channel, bool shortName, bool useCache);
    virtual int GetBandKindCode(const std::string& channel, bool useCache);
    virtual int GetBandNumber(const std::string& channel, bool useCache);
    virtual double GetWavelength(const std::string& channel, bool useCache);
    virtual int GetSatelliteCode(bool useCache);
    virtual std::string GetSatelliteName(bool useCache);
    virtual int GetPassDirection();
    virtual std::string GetPassDirectionName(bool shortName);
    virtual int64_t GetFileTime();
    virtual int64_t GetImageTime(bool useCache);
    virtual int64_t GetTimeStamp();
    virtual int GetMessageNumber(bool useCache);
    virtual int GetSegmentNumber(bool useCache);
    virtual int GetFirstSegmentNumber(bool useCache);
    virtual int GetLastSegmentNumber(bool useCache);
    virtual int GetSegmentCount(bool useCache);
    virtual bool IsImageFile(bool useCache);
    virtual int GetColumns(const std::string& channel, bool useCache);
    virtual int GetLines(const std::string& channel, bool useCache);
    virtual int GetBitsPerPixel(const std::string& channel, bool useCache);
    int GetStoredBitsPerPixel(const std::string& channel, bool useCache) override;
    virtual int GetSegmentColumnOffset(const std::string& channel, bool useCache);
    virtual int GetSegmentLineOffset(const std::string& channel, bool useCache);
    virtual int GetChannelSize(const std::string& channel, bool useCache);
    bool IsInverted(const std::string& channel, bool useCache) override;
    virtual bool IsColumnOrderReversed(bool useCache);
    virtual bool IsLineOrderReversed(bool useCache);
    virtual bool IsEncrypted(bool useCache);
    virtual bool MarkDecrypted();
    virtual std::string GetDecryptedName(bool fullPath);
    virtual bool IsCompressed(bool useCache);
    virtual int GetCompression(bool useCache);
    virtual std::string GetCompressionName(bool showCode, bool hideKnownCode, bool useCache);
    virtual bool MarkDecompressed();
    virtual int IsBigEndian(bool useCache);
    // A new calibration owned by the caller, or none.
    virtual CCalibration* CreateFileCalibration(bool useCache);
    virtual std::string GetDecompressedName(bool fullPath, bool useCache);
    virtual std::string GetAcquisitionName(bool fullPath, bool useCache);
    virtual std::string GetPreviewName(const std::string& product, bool fullPath, bool withUniqueId,
                                       bool useCache);
    virtual std::string GetInfoFileName(bool fullPath, bool useCache);

    bool CloseFile();
    bool DeleteIfTemporary();
    void Reset(bool force);
    void ResetInfo(bool force);
    void SetPath(const std::string& path);
    const std::string& GetPath() const override { return m_path; }
    void SetByteOrder(int code);
    int64_t GetTimeOffset() const { return m_timeOffset; }
    bool IsTimeOffsetFixed() const { return m_timeOffsetFixed; }
    int GetTypeCode() const { return m_typeCode; }
    bool IsTemporary() const { return m_temporary; }
    void SetTemporary(bool on) { m_temporary = on; }
    uint64_t GetUniqueId() const { return m_uniqueId; }
    bool IsUniqueIdInName() const { return m_uniqueIdInName; }
    int64_t GetAcquisitionTime() const { return m_acquisitionTime; }
    bool IsTimeKnown() const { return m_timeKnown; }
    bool IsByteOrderKnown() const { return m_byteOrderKnown; }
    // Codes that survive an unforced reset and are carried by Copy.
    void FixSatelliteCode(int code);
    void FixFormatCode(int code);
    std::string GetProductsDescription(bool useCache);

    // Data fields above this are not read whole (16 GiB: far beyond any received image).
    static constexpr uint64_t kMaxDataBlockBytes = uint64_t(16) << 30;
    // The whole data field in a buffer from malloc, which the caller frees; never more than the
    // file holds after the data offset, whatever length the header claims.
    bool ReadDataBlock(uint8_t** buffer, uint64_t* size, uint64_t granule, bool shrink);
    // Opens the file at its data field for a reader with memory of its own: *length is the
    // field's length bounded by what the file holds after the offset (0 when the offset lies past
    // the end). False when the file cannot be read or the field has no length or is too long.
    bool OpenDataBlock(plat::File& file, uint64_t* length);
    bool ReadDataText(std::string& text);
    bool ExtractNameField(int n, const std::string& delimiter, std::string* field, bool toEnd) const;
    bool Rename(std::string* newPath);
    std::string GetByteOrderName();

    // The ".info" side file of this object.
    bool LoadInfo(const std::string& path);
    bool SaveInfo(const std::string& path);

protected:
    int m_typeCode = 1;
    std::string m_path;
    std::string m_name;
    bool m_temporary = false;
    plat::File m_file;
    uint64_t m_uniqueId = 0;
    bool m_uniqueIdInName = false;
    int64_t m_acquisitionTime = acquired::kUnsetTime;
    bool m_timeKnown = false;
    int64_t m_timeOffset = 0;
    bool m_timeOffsetFixed = false;
    int m_byteOrder = -1;
    bool m_byteOrderKnown = false;

    int m_formatCode = -1;
    bool m_formatKnown = false;
    bool m_formatFixed = false;
    int m_satelliteCode = -1;
    bool m_satelliteKnown = false;
    bool m_satelliteFixed = false;

    std::string m_description;
    std::string m_sourceName;
    std::string m_dataSetName;
    std::string m_productsDescription;
    std::vector<std::string> m_products;
    int m_productCursor = -1;

    // Single-channel caches with their known flags, and per-channel maps.
    struct CachedInt {
        int value = -1;
        bool known = false;
    };
    CachedInt m_bandKind, m_bandNumber, m_columns, m_lines, m_bitsPerPixel, m_storedBits, m_columnOffset,
        m_lineOffset, m_channelSize, m_inverted, m_calibrationType, m_messageNumber, m_fileType, m_imageFile;
    double m_wavelength = -1.0;
    bool m_wavelengthKnown = false;
    enum ChannelMap {
        mapBandKind,
        mapBandNumber,
        mapColumns,
        mapLines,
        mapBits,
        mapStoredBits,
        mapInverted,
        mapCalibration,
        mapCount
    };
    std::map<std::string, int> m_channelMaps[mapCount];
    std::map<std::string, double> m_wavelengthMap;

    bool m_encryptionKnown = false;
    bool m_encrypted = false;
    bool m_compressionKnown = false;
    bool m_compressed = false;
    bool m_calibrationKnown = false;
};

std::string GetDataTypeName(int kind, bool shortName);
std::string GetByteOrderText(int code);
std::string FormatCodeSuffix(int code);
std::string FormatUnknownValue(int code, bool showCode);
std::string FormatUnknownId(int code, bool showCode);
int BandKindToPlaneBandType(int kind);
bool ExtractDelimitedField(const std::string& text, int n, const std::string& delimiter, std::string* field,
                           bool toEnd);
