/*
 * Writes polylines as little-endian records and reads such records back one at a time.
 * WriteOverlayRecords cuts a long line into blocks and repeats the last point at each joint, so
 * the pieces connect. On the reading side ReadRecord takes its bytes through Read, which buffers
 * the stream and advances m_offset by what it hands out, so damage can be tied to a byte position.
 * A cut-off record ends the reading for good, while empty records and out-of-range points are
 * merely counted; GetReport turns these findings into text.
 */
#include "overlays/OverlayFile.h"

#include "platform/base/ByteOrder.h"
#include "platform/base/Format.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Stores the bit patterns of the two floats, latitude first, so the bytes do not depend on the
// machine's byte order. The caller provides kOverlayPointSize bytes at p.
void PutPoint(uint8_t* p, float latitude, float longitude)
{
    plat::StoreLE32(p, std::bit_cast<uint32_t>(latitude));
    plat::StoreLE32(p + 4, std::bit_cast<uint32_t>(longitude));
}

constexpr size_t kReadBufferSize = 64 * 1024;

} // namespace

// The latitude list alone decides how many points are written: a missing longitude becomes
// kOverlayMissingCoordinate, and surplus longitudes are dropped. With 70000 points the records
// hold 32767, 32767 and 4468 points, because the second and third each begin with a repeated one.
int WriteOverlayRecords(plat::Stream* file, std::vector<float>* latitudes, std::vector<float>* longitudes,
                        TOverlayRecordHeader* header)
{
    if (!file || !latitudes || !longitudes || !header || latitudes->empty() || longitudes->empty())
        return 0;
    const size_t total = latitudes->size();
    size_t remaining = total;
    size_t next = 0; // index of the next new point
    int records = 0;
    std::vector<uint8_t> bytes;
    while (remaining > 0) {
        size_t count = std::min<size_t>(remaining, kOverlayMaxRecordPoints);
        const bool continuation = remaining < total;
        // Makes room for the repeated point. A full record has no room left, so there it displaces
        // a new point: 32766 new ones and the joint, which keeps the count within a signed 16-bit
        // field.
        if (continuation && count < static_cast<size_t>(kOverlayMaxRecordPoints))
            ++count;
        bytes.assign(kOverlayRecordHeaderSize + count * kOverlayPointSize, 0);
        plat::StoreLE32(bytes.data(), static_cast<uint32_t>(header->sequenceNumber));
        plat::StoreLE16(bytes.data() + 4, static_cast<uint16_t>(header->recordType));
        plat::StoreLE16(bytes.data() + 6, static_cast<uint16_t>(count));
        uint8_t* p = bytes.data() + kOverlayRecordHeaderSize;
        if (continuation) {
            // The joint point keeps the drawn line continuous across records.
            const size_t joint = next - 1;
            PutPoint(p, (*latitudes)[joint],
                     joint < longitudes->size() ? (*longitudes)[joint] : kOverlayMissingCoordinate);
            p += kOverlayPointSize;
            // From here count means new points only; otherwise remaining would also shrink by the
            // joint and the line would lose its end.
            --count;
        }
        for (size_t i = 0; i < count; ++i, ++next, p += kOverlayPointSize)
            PutPoint(p, next < latitudes->size() ? (*latitudes)[next] : kOverlayMissingCoordinate,
                     next < longitudes->size() ? (*longitudes)[next] : kOverlayMissingCoordinate);
        file->Write(bytes.data(), bytes.size());
        ++header->sequenceNumber;
        ++records;
        remaining -= count;
    }
    latitudes->clear();
    longitudes->clear();
    return records;
}

bool IsOverlayPositionValid(double latitude, double longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90.0 && latitude <= 90.0 &&
           longitude >= -720.0 && longitude <= 720.0;
}

COverlayFileReader::COverlayFileReader(plat::Stream& stream) : m_stream(stream), m_buffer(kReadBufferSize) {}

COverlayFileReader::~COverlayFileReader() = default;

size_t COverlayFileReader::Read(void* buffer, size_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        // The stream is touched only once the buffer is used up, which keeps the bytes in order
        // when a block bypasses it. A full record's 262136 bytes of points exceed the 65536 of the
        // buffer.
        if (m_bufferPos == m_bufferEnd) {
            // Large blocks of points go straight to the caller.
            if (count - done >= m_buffer.size()) {
                const size_t n = m_stream.Read(out + done, count - done);
                if (n == 0)
                    break;
                done += n;
                continue;
            }
            m_bufferPos = 0;
            m_bufferEnd = m_stream.Read(m_buffer.data(), m_buffer.size());
            if (m_bufferEnd == 0)
                break;
        }
        const size_t n = std::min(count - done, m_bufferEnd - m_bufferPos);
        std::memcpy(out + done, m_buffer.data() + m_bufferPos, n);
        m_bufferPos += n;
        done += n;
    }
    m_offset += done;
    return done;
}

bool COverlayFileReader::ReadRecord(TOverlayRecordHeader& header, std::vector<TOverlayPoint>& points)
{
    points.clear();
    if (m_truncated)
        return false;
    for (;;) {
        const uint64_t headerOffset = m_offset;
        uint8_t head[kOverlayRecordHeaderSize];
        const size_t got = Read(head, sizeof head);
        if (got < sizeof head) {
            // Zero bytes is the regular end between two records; 1 to 7 bytes is a cut header,
            // whose point count is unknown and marked -1.
            if (got > 0) {
                m_truncated = true;
                m_truncatedAt = headerOffset;
                m_truncatedCount = -1;
            }
            return false;
        }
        header.sequenceNumber = static_cast<int32_t>(plat::LoadLE32(head));
        header.recordType = static_cast<int16_t>(plat::LoadLE16(head + 4));
        header.pointCount = static_cast<int16_t>(plat::LoadLE16(head + 6));
        // Tested before the conversion to size_t, where a count of -1 would turn into a huge size.
        if (header.pointCount <= 0) {
            if (m_emptyRecords++ == 0)
                m_firstEmptyAt = headerOffset;
            if (m_keepEmpty) {
                ++m_records;
                return true;
            }
            continue;
        }
        const size_t bytes = static_cast<size_t>(header.pointCount) * kOverlayPointSize;
        // Sized by a 16-bit count, so a damaged header can ask for 262136 bytes at most.
        m_recordBytes.resize(bytes);
        if (Read(m_recordBytes.data(), bytes) < bytes) {
            m_truncated = true;
            m_truncatedAt = headerOffset;
            m_truncatedCount = header.pointCount;
            return false;
        }
        points.resize(static_cast<size_t>(header.pointCount));
        const uint8_t* p = m_recordBytes.data();
        for (auto& point : points) {
            point.latitude = std::bit_cast<float>(plat::LoadLE32(p));
            point.longitude = std::bit_cast<float>(plat::LoadLE32(p + 4));
            p += kOverlayPointSize;
            const bool marked =
                point.latitude == kOverlayMissingCoordinate || point.longitude == kOverlayMissingCoordinate;
            // Such a point is counted but stays in points, so the caller still receives it. The
            // longitude limit is tighter than that of IsOverlayPositionValid: 500 passes there and
            // is counted here.
            if (!marked && !(IsOverlayPositionValid(point.latitude, point.longitude) &&
                             point.longitude >= -360.5f && point.longitude <= 360.5f)) {
                if (m_invalidPoints++ == 0)
                    m_firstInvalidAt = headerOffset;
            }
        }
        ++m_records;
        return true;
    }
}

std::string COverlayFileReader::GetReport() const
{
    std::string report;
    if (m_truncated) {
        if (m_truncatedCount < 0)
            report += plat::Format("The file ends inside a record header at byte %llu.\n",
                                   static_cast<unsigned long long>(m_truncatedAt));
        else
            report +=
                plat::Format("The record at byte %llu announces %d points but the file ends before them.\n",
                             static_cast<unsigned long long>(m_truncatedAt), m_truncatedCount);
    }
    if (m_emptyRecords > 0)
        report += plat::Format("%d record(s) with a point count of 0 or less, the first at byte %llu.\n",
                               m_emptyRecords, static_cast<unsigned long long>(m_firstEmptyAt));
    if (m_invalidPoints > 0)
        report +=
            plat::Format("%d point(s) outside the valid latitude and longitude ranges, the first in the "
                         "record at byte %llu.\n",
                         m_invalidPoints, static_cast<unsigned long long>(m_firstInvalidAt));
    return report;
}

bool IsUsableOverlayName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // Without the unsigned conversion, bytes above 127, as in UTF-8 names, would be negative where
    // char is signed and be refused as control characters.
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127)
            return false;
    return true;
}
