/*
 * Places the fields of a shortened frame at fixed byte offsets and supplies the file class that
 * creates such frames. The getters pass an offset and a size to Field and return its answer;
 * together they cover bytes 0 to 22015 without gap or overlap, so moving one field means moving
 * its neighbours. CLegacyHRPTFile sizes its statistics on construction and again after closing,
 * and its two factory methods yield the frame type whose getters these are.
 */
#include "polar/LegacyHRPTFile.h"

#include <new>

CLegacyHRPTFrame::CLegacyHRPTFrame() : CHRPTFrame(false)
{
    m_nominalSize = legacyhrpt::kFrameSize;
}

CLegacyHRPTFrame::CLegacyHRPTFrame(uint8_t* buffer, uint64_t length) : CHRPTFrame(false, buffer, length, false, true)
{
    m_nominalSize = legacyhrpt::kFrameSize;
}

bool CLegacyHRPTFrame::GetSyncField(const uint8_t*& field, uint64_t& size) const
{
    return Field(0, 2, field, size);
}

bool CLegacyHRPTFrame::GetIdField(const uint8_t*& field, uint64_t& size) const
{
    return Field(2, 4, field, size);
}

bool CLegacyHRPTFrame::GetTimeCodeField(const uint8_t*& field, uint64_t& size) const
{
    // Bytes 6 to 13: four 16-bit words, the eight bytes that a CHRPTTimeCode holds.
    return Field(6, 8, field, size);
}

bool CLegacyHRPTFrame::GetTelemetryField(const uint8_t*& field, uint64_t& size) const
{
    return Field(14, 20, field, size);
}

bool CLegacyHRPTFrame::GetBackScanField(const uint8_t*& field, uint64_t& size) const
{
    return Field(34, 60, field, size);
}

bool CLegacyHRPTFrame::GetSpaceDataField(const uint8_t*& field, uint64_t& size) const
{
    return Field(94, 100, field, size);
}

bool CLegacyHRPTFrame::GetSyncDeltaField(const uint8_t*& field, uint64_t& size) const
{
    return Field(194, 2, field, size);
}

bool CLegacyHRPTFrame::GetTIPField(const uint8_t*& field, uint64_t& size) const
{
    return Field(196, 1040, field, size);
}

bool CLegacyHRPTFrame::GetSpareField(const uint8_t*& field, uint64_t& size) const
{
    return Field(1236, 254, field, size);
}

bool CLegacyHRPTFrame::GetEarthData(const uint8_t*& field, uint64_t& size) const
{
    // 20480 bytes are 2048 samples of five channels at two bytes each.
    return Field(1490, 20480, field, size);
}

bool CLegacyHRPTFrame::GetAuxSyncField(const uint8_t*& field, uint64_t& size) const
{
    // The last field: 21970 + 46 is the frame size of 22016.
    return Field(21970, 46, field, size);
}

CLegacyHRPTFile::CLegacyHRPTFile()
{
    m_typeCode = 234;
    SizeStatistics();
}

CLegacyHRPTFile::CLegacyHRPTFile(int64_t passStart, int64_t timeOffset, int direction,
                                 const CSatelliteSettings& settings, double value1, double value2, double value3)
    : CHRPTFileBase(passStart, timeOffset, direction, settings, value1, value2, value3)
{
    m_typeCode = 234;
    SizeStatistics();
}

CLegacyHRPTFile::CLegacyHRPTFile(const CLegacyHRPTFile& other) : CHRPTFileBase()
{
    m_typeCode = 234;
    SizeStatistics();
    CHRPTFileBase::Copy(other);
}

CLegacyHRPTFile& CLegacyHRPTFile::operator=(const CLegacyHRPTFile& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

void CLegacyHRPTFile::SizeStatistics()
{
    // Five channels, and one histogram bin for each value of a 10-bit sample, 0 to 1023.
    m_statistics.SetChannelCount(5);
    m_statistics.SetHistogramSize(1024);
}

void CLegacyHRPTFile::Close()
{
    CHRPTFileBase::Close();
    // Comes after the base's Close so that the sizes set here are the ones that stand.
    SizeStatistics();
}

std::unique_ptr<CHRPTFrameBase> CLegacyHRPTFile::CreateFrame(uint8_t* buffer, uint64_t length)
{
    try {
        // Running out of memory is reported as null, so the caller must test the result.
        return std::make_unique<CLegacyHRPTFrame>(buffer, length);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<CHRPTFrameBase> CLegacyHRPTFile::CreateEmptyFrame()
{
    try {
        return std::make_unique<CLegacyHRPTFrame>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

uint64_t CLegacyHRPTFile::GetFrameSize()
{
    return legacyhrpt::kFrameSize;
}

std::string CLegacyHRPTFile::GetRawName(bool, bool fullPath)
{
    // The first parameter has no effect; only fullPath is passed on.
    return CAcquiredFile::GetName(false, fullPath, true);
}
