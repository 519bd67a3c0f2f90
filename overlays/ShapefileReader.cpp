/*
 * Walks a shapefile's records in index order and checks offsets, lengths and counts read from the
 * files before they are used to seek, allocate or hand out views. Open must succeed first;
 * ReadFirstRecord then places the index behind its header, and each further read takes the next
 * 8-byte entry, follows it into the main file and fills one shared buffer. The accessors decode
 * that buffer without touching the files, so what they return depends on the last read.
 */
#include "overlays/ShapefileReader.h"

#include "platform/base/File.h"

#include <exception>
#include <new>

namespace {

constexpr int32_t kFileCode = 9994;
constexpr unsigned kHeaderBytes = 100;

// Each byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted by 24
// would overflow a signed int. The bytes 00 00 27 0A give 9994.
int32_t LoadBE32(const unsigned char* p)
{
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

int32_t LoadLE32(const unsigned char* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

size_t ReadFully(plat::File& file, void* out, size_t count)
{
    // One Read may deliver less than asked, so the loop goes on until the count is met or a read
    // gives nothing. A result below count means that the file ended early, which the callers test
    // for.
    size_t done = 0;
    while (done < count) {
        const size_t got = file.Read(static_cast<char*>(out) + done, count - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// The header's file code and its length (in 16-bit words) against the real size.
bool CheckHeader(plat::File& file, uint64_t* length)
{
    unsigned char header[kHeaderBytes];
    if (ReadFully(file, header, sizeof header) != sizeof header)
        return false;
    *length = file.GetLength();
    // Bytes 24 to 27 hold the length in 16-bit words: a 100-byte file must say 50. The sign is
    // tested before the cast, so a negative length cannot pass as a huge one.
    const int32_t words = LoadBE32(header + 24);
    return LoadBE32(header) == kFileCode && words > 0 && uint64_t(words) * 2 == *length;
}

} // namespace

CShapefileReader::CShapefileReader() = default;

CShapefileReader::~CShapefileReader()
{
    Close();
}

// May be called at any time, also twice or before Open. The record buffer is kept for the next
// file; its old bytes are out of reach because a record number of 0 makes GetShapeType answer 0.
bool CShapefileReader::Close()
{
    for (auto* file : {m_index.get(), m_main.get()}) {
        if (file) {
            // A failing close is swallowed so that the other file is still closed and the state
            // below is still reset, also when the destructor calls.
            try {
                file->Close();
            } catch (const std::exception&) {
            }
        }
    }
    m_index.reset();
    m_main.reset();
    m_open = false;
    m_indexLength = m_mainLength = 0;
    m_recordNumber = m_contentLength = m_shapeType = 0;
    return true;
}

bool CShapefileReader::Open(const std::string& shpPath)
{
    Close();
    if (shpPath.empty())
        return false;
    const size_t dot = shpPath.rfind('.');
    const size_t slash = shpPath.rfind('/');
    // A dot counts as an extension only behind the last slash: "/data/roads.shp" leads to
    // "/data/roads.shx", while "/data.v2/roads" has none and becomes "/data.v2/roads.shx".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string indexPath = (hasExtension ? shpPath.substr(0, dot) : shpPath) + ".shx";
    try {
        auto index = std::make_unique<plat::File>();
        auto main = std::make_unique<plat::File>();
        const unsigned mode = plat::File::modeRead | plat::File::shareDenyWrite;
        if (!index->Open(indexPath, mode) || !main->Open(shpPath, mode))
            return false;
        if (!CheckHeader(*index, &m_indexLength) || !CheckHeader(*main, &m_mainLength)) {
            m_indexLength = m_mainLength = 0;
            return false;
        }
        // Index entries are read in order: let the file read ahead in windows.
        index->SetReadAhead(1 << 16);
        // The members take the files only after both have opened and passed the header check; an
        // earlier return leaves the reader closed and the local pointers release the files.
        m_index = std::move(index);
        m_main = std::move(main);
    } catch (const std::exception&) {
        Close();
        return false;
    }
    m_open = true;
    return true;
}

bool CShapefileReader::AllocateRecordBuffer(unsigned size)
{
    m_recordSize = 0;
    if (size <= m_bufferCapacity && m_buffer) {
        m_recordSize = size;
        return true;
    }
    // The old buffer goes first, so two large ones never exist together, and the capacity is
    // zeroed so that a failed allocation leaves consistent fields.
    m_buffer.reset();
    m_bufferCapacity = 0;
    // An empty record still gets one byte, because the accessors take a null buffer as no record.
    m_buffer.reset(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!m_buffer)
        return false;
    m_bufferCapacity = size;
    m_recordSize = size;
    return true;
}

bool CShapefileReader::FreeRecordBuffer()
{
    m_buffer.reset();
    m_bufferCapacity = 0;
    m_recordSize = 0;
    return true;
}

bool CShapefileReader::ReadFirstRecord()
{
    if (!m_open)
        return false;
    m_recordNumber = m_contentLength = m_shapeType = 0;
    try {
        m_index->Seek(kHeaderBytes, plat::Stream::begin);
    } catch (const std::exception&) {
        return false;
    }
    return ReadRecord();
}

bool CShapefileReader::ReadNextRecord()
{
    if (!m_open)
        return false;
    return ReadRecord();
}

bool CShapefileReader::ReadRecord()
{
    m_recordSize = 0;
    try {
        unsigned char entry[8];
        if (ReadFully(*m_index, entry, sizeof entry) != sizeof entry)
            return false;
        // The entry counts in 16-bit words: 50 means byte 100, the first place behind the file
        // header. The 12 bytes tested next are the 8-byte record header and the 4-byte shape type.
        const int64_t offset = int64_t(LoadBE32(entry)) * 2;
        // The record header and its content must lie past the file header and
        // inside the main file, whatever the index claims.
        if (offset < kHeaderBytes || uint64_t(offset) + 12 > m_mainLength)
            return false;
        m_main->Seek(offset, plat::Stream::begin);
        unsigned char header[12];
        if (ReadFully(*m_main, header, sizeof header) != sizeof header)
            return false;
        m_recordNumber = LoadBE32(header);
        m_contentLength = LoadBE32(header + 4);
        m_shapeType = LoadLE32(header + 8);
        // The content length includes the shape type already read. A point record of 10 words has
        // 20 bytes, which leaves the 16 bytes of x and y that GetPoint wants.
        const int64_t contentBytes = int64_t(m_contentLength) * 2 - 4;
        if (contentBytes < 0 || uint64_t(offset) + 12 + uint64_t(contentBytes) > m_mainLength) {
            // The record number is already set here, so the type is cleared to make the accessors
            // refuse this record.
            m_shapeType = 0;
            return false;
        }
        if (!AllocateRecordBuffer(unsigned(contentBytes)))
            return false;
        const size_t got = contentBytes ? ReadFully(*m_main, m_buffer.get(), size_t(contentBytes)) : 0;
        if (got == 0 && contentBytes > 0)
            return false;
        // The size is what was really read, so the accessors measure a record cut short against
        // the bytes it has.
        m_recordSize = unsigned(got);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int CShapefileReader::GetShapeType() const
{
    return m_recordNumber < 1 ? 0 : m_shapeType;
}

bool CShapefileReader::GetPoint(double* x, double* y) const
{
    if (!x || !y || GetShapeType() != kShapePoint || !m_buffer || m_recordSize < 16)
        return false;
    std::memcpy(x, m_buffer.get(), 8);
    std::memcpy(y, m_buffer.get() + 8, 8);
    return true;
}

bool CShapefileReader::GetPoly(int type, TShapePolyHeader* header, TShapeParts* parts,
                               TShapePoints* points) const
{
    if (!header || GetShapeType() != type || !m_buffer)
        return false;
    *header = TShapePolyHeader();
    if (m_recordSize < 40)
        return false;
    const unsigned char* p = m_buffer.get();
    TShapePolyHeader h;
    std::memcpy(h.box, p, 32);
    h.numParts = LoadLE32(p + 32);
    h.numPoints = LoadLE32(p + 36);
    // The sum is made in 64 bits so that large counts cannot wrap. One part and two points need 40
    // + 4 + 32 = 76 bytes.
    if (h.numParts < 0 || h.numPoints < 0 ||
        40 + 4 * uint64_t(h.numParts) + 16 * uint64_t(h.numPoints) > m_recordSize)
        return false;
    TShapeParts partView{p + 40, h.numParts};
    // Every part starts inside the points and no earlier than the one before,
    // so a caller's walk from one part's start to the next stays in the record.
    for (int i = 0; i < h.numParts; ++i) {
        const int first = partView[i];
        if (first < 0 || first > h.numPoints || (i > 0 && first < partView[i - 1]))
            return false;
    }
    *header = h;
    if (parts)
        *parts = partView;
    if (points)
        *points = TShapePoints{p + 40 + 4 * size_t(h.numParts), h.numPoints};
    return true;
}

bool CShapefileReader::GetPolyLine(TShapePolyHeader* header, TShapeParts* parts, TShapePoints* points) const
{
    return GetPoly(kShapePolyLine, header, parts, points);
}

bool CShapefileReader::GetPolygon(TShapePolyHeader* header, TShapeParts* parts, TShapePoints* points) const
{
    return GetPoly(kShapePolygon, header, parts, points);
}

bool CShapefileReader::GetMultiPoint(TShapePolyHeader* header, TShapePoints* points) const
{
    if (!header || GetShapeType() != kShapeMultiPoint || !m_buffer)
        return false;
    *header = TShapePolyHeader();
    if (m_recordSize < 36)
        return false;
    const unsigned char* p = m_buffer.get();
    TShapePolyHeader h;
    std::memcpy(h.box, p, 32);
    h.numPoints = LoadLE32(p + 32);
    // A multipoint has no part table, so its points follow the 36 bytes of box and count: two
    // points need 68 bytes.
    if (h.numPoints < 0 || 36 + 16 * uint64_t(h.numPoints) > m_recordSize)
        return false;
    *header = h;
    if (points)
        *points = TShapePoints{p + 36, h.numPoints};
    return true;
}
