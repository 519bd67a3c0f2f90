/*
 * Provides the common behaviour of an acquired data file: one object keeps the handle, the path
 * and name, and cached facts about the content. Open drops the previous file, opens the new one
 * and records its time and id; later calls answer from the cached fields or reopen the file by
 * path. Many getters return neutral values such as -1, 0 or "Unknown", which the composed
 * descriptions and names build on. Reset and ResetInfo blank the object but keep values marked as
 * fixed unless forced. Data reads combine the name, offset and length getters, and free functions
 * at the end turn codes into text and cut fields from names.
 */
#include "polar/AcquiredFile.h"

#include "core/Path.h"
#include "documents/ImageDefinition.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The high-resolution counter that makes each opened file's id unique.
bool ReadPerformanceCounter(uint64_t& value)
{
    // The monotonic clock does not jump when the wall time is set, so ids do not run backwards
    // within one boot.
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    // Joins seconds and nanoseconds into one count: 2 s and 5 ns give 2000000005.
    value = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
    return true;
}

std::string UniqueIdText(uint64_t id)
{
    // Sixteen hex digits and the terminator fit in 24 characters. The zero padding gives each id
    // the same width: 255 becomes 00000000000000FF.
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIX64, id);
    return text;
}

// Moves a file without ever replacing one at the target, as the platform's
// move does.
bool MoveWithoutReplacing(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL and ENOSYS mean that the file system or kernel lacks the no-replace rename, so the
    // link method is tried. Another error, such as an existing target, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A hard link fails when the target name exists, which keeps the no-replace rule without a
    // separate check that another process could overtake. It also fails across file systems.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

CAcquiredFile::CAcquiredFile()
{
    // Forced, so that the fixed flags and the values they protect start out cleared too.
    Reset(true);
}

CAcquiredFile::CAcquiredFile(int64_t timeOffset)
{
    // The offset and its flag must be set before Reset(false), which would otherwise zero the
    // offset.
    m_timeOffset = timeOffset;
    m_timeOffsetFixed = true;
    Reset(false);
}

CAcquiredFile::CAcquiredFile(const CAcquiredFile& other)
{
    // Copy relies on ResetInfo(false), which reads the fixed flags, so a new object needs them
    // cleared first.
    Reset(true);
    CAcquiredFile::Copy(other);
}

CAcquiredFile& CAcquiredFile::operator=(const CAcquiredFile& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

CAcquiredFile::~CAcquiredFile()
{
    // The handle is closed before the file is unlinked, and both steps need the path that is still
    // in m_path.
    CloseFile();
    DeleteIfTemporary();
}

void CAcquiredFile::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    // The old file has to be closed and, if temporary, deleted before m_path is overwritten, since
    // the deletion goes by that path.
    CloseFile();
    DeleteIfTemporary();
    // Clears the time and byte order, so it must run before they are copied below. A satellite or
    // format code fixed on this object survives unless the source has a fixed one of its own.
    ResetInfo(false);
    m_path = other.m_path;
    m_name = other.m_name;
    m_acquisitionTime = other.m_acquisitionTime;
    m_timeKnown = other.m_timeKnown;
    m_timeOffset = other.m_timeOffset;
    m_timeOffsetFixed = other.m_timeOffsetFixed;
    m_byteOrder = other.m_byteOrder;
    m_byteOrderKnown = other.m_byteOrderKnown;
    // The copy shares the id of its source and does not take over the open handle; functions that
    // read data reopen the file by path.
    m_uniqueId = other.m_uniqueId;
    m_uniqueIdInName = other.m_uniqueIdInName;
    if (other.m_satelliteFixed)
        FixSatelliteCode(other.m_satelliteCode);
    if (other.m_formatFixed)
        FixFormatCode(other.m_formatCode);
}

void CAcquiredFile::Close()
{
    Reset(false);
}

std::string CAcquiredFile::GetName(bool, bool fullPath, bool)
{
    return fullPath ? m_path : m_name;
}

bool CAcquiredFile::Open(const std::string& path, bool temporary)
{
    // Runs before the new file is tried, so a failed open still leaves the object without its
    // former file, and a former temporary file is deleted.
    Reset(false);
    if (path.empty() || !m_file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
        return false;
    SetPath(path);
    m_temporary = temporary;
    int64_t created = 0;
    // The creation time stands in for the acquisition time; where the file cannot supply one, the
    // current time is used.
    m_acquisitionTime = m_file.GetCreationTime(created) ? created : static_cast<int64_t>(std::time(nullptr));
    uint64_t counter = 0;
    if (ReadPerformanceCounter(counter))
        m_uniqueId = counter;
    return true;
}

bool CAcquiredFile::WriteHeaders(plat::File& target)
{
    // Nothing is written here, in keeping with the header length of 0; the result only tells
    // whether the target could take data.
    return target.IsOpen();
}

void acquired::CheckStoredTime(int64_t seconds, bool offset)
{
    // Caps both kinds of value. A time must lie in 0..kLatest, while a clock offset may be
    // negative down to -kLatest, so -3600 passes as an offset but throws as a time.
    constexpr int64_t kLatest = 253402300799; // 9999-12-31 23:59:59 UTC
    if (seconds > kLatest || seconds < (offset ? -kLatest : 0))
        throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                     offset ? "Damaged record: clock offset out of range"
                                            : "Damaged record: time out of range");
}

void CAcquiredFile::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        // The version comes first so that loading knows which fields follow. The order of the
        // writes must match the reads below, and a new field needs a higher version and a branch
        // there.
        ar << int32_t(2);
        ar << m_name;
        ar.WriteTime64(m_acquisitionTime);
        ar << m_timeOffset;
        ar << int32_t(m_byteOrder);
        return;
    }
    // Drops facts cached for the former content before the stored values arrive. The path is not
    // part of the record and is left alone.
    ResetInfo(false);
    int32_t version = 0;
    ar >> version;
    ar >> m_name;
    m_acquisitionTime = ar.ReadTime64();
    m_timeKnown = true;
    ar >> m_timeOffset;
    acquired::CheckStoredTime(m_acquisitionTime, false);
    acquired::CheckStoredTime(m_timeOffset, true);
    // Records before version 2 end after the time offset. Reading a byte order from them would
    // consume bytes of whatever comes next in the archive.
    if (version < 2) {
        m_byteOrder = -1;
        m_byteOrderKnown = false;
    } else {
        int32_t order = -1;
        ar >> order;
        m_byteOrder = order;
        m_byteOrderKnown = true;
    }
}

int64_t CAcquiredFile::GetHeaderLength()
{
    return 0;
}

int64_t CAcquiredFile::GetDataOffset()
{
    return 0;
}

int64_t CAcquiredFile::GetDataBits()
{
    return GetDataBytes() * 8;
}

int64_t CAcquiredFile::GetDataBytes()
{
    // With a header length of 0 the data is the whole file. A second handle is opened, so the
    // position of m_file is not disturbed; an empty path or a failed open counts as 0 bytes.
    if (m_path.empty())
        return 0;
    plat::File f;
    if (!f.Open(m_path, plat::File::modeRead | plat::File::shareDenyNone))
        return 0;
    return static_cast<int64_t>(f.GetLength());
}

std::string CAcquiredFile::GetDescription(bool useCache)
{
    // An empty string means not built yet; ResetInfo empties it, so a new file gets a new
    // description.
    if (useCache && !m_description.empty())
        return m_description;
    std::string products;
    std::string product;
    bool more = GetFirstProduct(product, useCache);
    if (more)
        products = product;
    while (more) {
        // GetNextProduct may take its text argument as input, so the previous product must not be
        // left in it.
        product.clear();
        more = GetNextProduct(product, useCache);
        if (!more)
            break;
        if (!products.empty())
            products += "+";
        products += product;
    }
    // Five parts joined by commas, the last being the products joined by plus signs: A and B give
    // "A+B".
    m_description = GetServiceName(useCache) + ", " + GetFileTypeName(useCache) + ", " +
                    GetFileTypeText(false, true, useCache) + ", " + GetDataSetName(useCache) + ", " +
                    products;
    return m_description;
}

int CAcquiredFile::GetService(bool)
{
    return -1;
}

std::string CAcquiredFile::GetServiceName(bool)
{
    return "Unknown";
}

int CAcquiredFile::GetDataFormat(bool)
{
    return -1;
}

std::string CAcquiredFile::GetFileTypeName(bool)
{
    return "Unknown";
}

int CAcquiredFile::GetFileType(bool)
{
    return -1;
}

std::string CAcquiredFile::GetFileTypeText(bool showCode, bool, bool useCache)
{
    return FormatUnknownId(GetFileType(useCache), showCode);
}

std::string CAcquiredFile::GetDataSetName(bool)
{
    return "Unknown";
}

bool CAcquiredFile::GetFirstProduct(std::string& text, bool useCache)
{
    // Without the cache the list is emptied, so GetNextProduct records the product anew. Otherwise
    // the cursor goes back to the first entry, which restarts a walk already under way on this
    // object.
    if (!useCache && !m_products.empty())
        m_products.clear();
    m_productCursor = m_products.empty() ? -1 : 0;
    return GetNextProduct(text, true);
}

bool CAcquiredFile::GetNextProduct(std::string& text, bool)
{
    if (!m_products.empty()) {
        if (m_productCursor < 0 || m_productCursor >= static_cast<int>(m_products.size()))
            return false;
        text = m_products[static_cast<size_t>(m_productCursor++)];
        return true;
    }
    // Reached only with an empty list: the caller's text, or "Unknown" if it is empty, becomes the
    // sole entry. The cursor of -1 makes the next call return false, which ends the caller's loop
    // after one product.
    if (text.empty())
        text = "Unknown";
    m_products.push_back(text);
    m_productCursor = -1;
    return true;
}

int CAcquiredFile::GetBandKind(const std::string&, bool)
{
    return -1;
}

std::string CAcquiredFile::GetBandKindName(const std::string& channel, bool shortName, bool useCache)
{
    return GetDataTypeName(GetBandKind(channel, useCache), shortName);
}

int CAcquiredFile::GetBandKindCode(const std::string& channel, bool useCache)
{
    // Maps the kinds that GetDataTypeName names to another numbering, with 0 for an unknown kind.
    // BandKindToPlaneBandType uses a different one: near infra-red, kind 2, is 6 here and 4 there,
    // so the two are not interchangeable.
    switch (GetBandKind(channel, useCache)) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 6;
    case 3:
        return 3;
    case 4:
        return 7;
    case 5:
        return 4;
    case 6:
        return 8;
    default:
        return 0;
    }
}

int CAcquiredFile::GetBandNumber(const std::string&, bool)
{
    return 0;
}

double CAcquiredFile::GetWavelength(const std::string&, bool)
{
    return 0.0;
}

int CAcquiredFile::GetSatelliteCode(bool)
{
    return -1;
}

std::string CAcquiredFile::GetSatelliteName(bool useCache)
{
    // Both -1 and 0 count as no satellite and give an empty name rather than "Unknown".
    const int code = GetSatelliteCode(useCache);
    if (code == -1 || code == 0)
        return std::string();
    return GetSatelliteNameText(code);
}

int CAcquiredFile::GetPassDirection()
{
    return 0;
}

std::string CAcquiredFile::GetPassDirectionName(bool)
{
    return std::string();
}

int64_t CAcquiredFile::GetFileTime()
{
    // Asks the file system again by path, so the answer may differ from the acquisition time,
    // which serves only as the fallback.
    int64_t created = 0;
    if (!m_path.empty() && plat::GetCreationTime(m_path, created))
        return created;
    return m_acquisitionTime;
}

int64_t CAcquiredFile::GetImageTime(bool)
{
    return m_acquisitionTime;
}

int64_t CAcquiredFile::GetTimeStamp()
{
    return m_acquisitionTime;
}

int CAcquiredFile::GetMessageNumber(bool)
{
    return 1;
}

int CAcquiredFile::GetSegmentNumber(bool)
{
    // Number, first, last and count all default to 1, so an unsegmented file gets line offset (1 -
    // 1) * lines = 0 and a channel size equal to its own line count.
    return 1;
}

int CAcquiredFile::GetFirstSegmentNumber(bool)
{
    return 1;
}

int CAcquiredFile::GetLastSegmentNumber(bool)
{
    return 1;
}

int CAcquiredFile::GetSegmentCount(bool)
{
    return 1;
}

bool CAcquiredFile::IsImageFile(bool)
{
    return false;
}

int CAcquiredFile::GetColumns(const std::string&, bool)
{
    return 0;
}

int CAcquiredFile::GetLines(const std::string&, bool)
{
    return 0;
}

int CAcquiredFile::GetBitsPerPixel(const std::string&, bool)
{
    return 0;
}

int CAcquiredFile::GetStoredBitsPerPixel(const std::string& channel, bool useCache)
{
    return GetBitsPerPixel(channel, useCache);
}

int CAcquiredFile::GetSegmentColumnOffset(const std::string&, bool)
{
    return 0;
}

int CAcquiredFile::GetSegmentLineOffset(const std::string& channel, bool useCache)
{
    // The numbers and the line count are the file's: an offset or a size no
    // int holds is none.
    const int64_t offset = (int64_t(GetSegmentNumber(useCache)) - GetFirstSegmentNumber(useCache)) *
                           GetLines(channel, useCache);
    // Segment 3 of a series starting at 1, with 464 lines each, begins at (3 - 1) * 464 = 928. The
    // cast on the first operand makes the whole calculation 64-bit, so the range test sees the
    // true product.
    return offset >= INT32_MIN && offset <= INT32_MAX ? int(offset) : 0;
}

int CAcquiredFile::GetChannelSize(const std::string& channel, bool useCache)
{
    // Eight segments of 464 lines make 3712. This assumes that each segment has as many lines as
    // this one.
    const int64_t size = int64_t(GetLines(channel, useCache)) * GetSegmentCount(useCache);
    return size >= INT32_MIN && size <= INT32_MAX ? int(size) : 0;
}

bool CAcquiredFile::IsInverted(const std::string&, bool)
{
    return false;
}

bool CAcquiredFile::IsColumnOrderReversed(bool)
{
    return false;
}

bool CAcquiredFile::IsLineOrderReversed(bool)
{
    return false;
}

bool CAcquiredFile::IsEncrypted(bool)
{
    return false;
}

bool CAcquiredFile::MarkDecrypted()
{
    m_encryptionKnown = true;
    m_encrypted = false;
    return true;
}

std::string CAcquiredFile::GetDecryptedName(bool fullPath)
{
    return fullPath ? m_path : m_name;
}

bool CAcquiredFile::IsCompressed(bool)
{
    return false;
}

int CAcquiredFile::GetCompression(bool)
{
    return -1;
}

std::string CAcquiredFile::GetCompressionName(bool showCode, bool, bool)
{
    return FormatUnknownValue(-1, showCode);
}

bool CAcquiredFile::MarkDecompressed()
{
    m_compressionKnown = true;
    m_compressed = false;
    return true;
}

int CAcquiredFile::IsBigEndian(bool)
{
    // Returns a code, not a truth value: 1 is big-endian, 0 little-endian and -1 unknown. A plain
    // if would take -1 for true.
    return m_byteOrder;
}

CCalibration* CAcquiredFile::CreateFileCalibration(bool)
{
    return nullptr;
}

std::string CAcquiredFile::GetDecompressedName(bool fullPath, bool)
{
    return fullPath ? m_path : m_name;
}

std::string CAcquiredFile::GetAcquisitionName(bool fullPath, bool)
{
    return fullPath ? m_path : m_name;
}

std::string CAcquiredFile::GetPreviewName(const std::string& product, bool fullPath, bool withUniqueId,
                                          bool useCache)
{
    std::string name;
    const std::string acquisition = GetAcquisitionName(fullPath, useCache);
    if (!RemoveExtension(acquisition, name))
        name = acquisition;
    // The product is added only when it tells more than the file's own products description, so a
    // file with a single product does not repeat it.
    if (!product.empty() && product != GetProductsDescription(useCache))
        name += " " + product;
    // The id appears only if Rename had to put it in the file name and the caller asks for it.
    if (m_uniqueIdInName && withUniqueId)
        name += " " + UniqueIdText(m_uniqueId);
    return name + " preview";
}

std::string CAcquiredFile::GetInfoFileName(bool fullPath, bool useCache)
{
    std::string name;
    const std::string acquisition = GetAcquisitionName(fullPath, useCache);
    if (!RemoveExtension(acquisition, name))
        name = acquisition;
    return name + ".info";
}

bool CAcquiredFile::CloseFile()
{
    if (!m_file.IsOpen())
        return true;
    // The destructor calls this, and an exception must not escape from there, so a failed close
    // becomes false. Having nothing open counts as success.
    try {
        m_file.Close();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool CAcquiredFile::DeleteIfTemporary()
{
    if (!m_temporary || m_path.empty())
        return false;
    return ::unlink(m_path.c_str()) == 0;
}

void CAcquiredFile::Reset(bool force)
{
    // Close, delete, then clear the path: the deletion needs the path, so clearing it first would
    // leave a temporary file behind.
    CloseFile();
    DeleteIfTemporary();
    m_path.clear();
    m_name.clear();
    // An offset given to the constructor outlives changes of file; only a forced reset drops it.
    if (!m_timeOffsetFixed || force) {
        m_timeOffset = 0;
        m_timeOffsetFixed = false;
    }
    ResetInfo(force);
}

void CAcquiredFile::ResetInfo(bool force)
{
    m_description.clear();
    // A fixed format code, and likewise a fixed satellite code below, was set from outside and not
    // derived from the file, so it outlives a change of file unless force is set.
    if (!m_formatFixed || force) {
        m_formatCode = -1;
        m_formatKnown = false;
        m_formatFixed = false;
    }
    m_fileType = CachedInt{};
    m_bandKind = CachedInt{};
    m_messageNumber = CachedInt{0, false};
    m_sourceName.clear();
    m_dataSetName.clear();
    m_productsDescription.clear();
    m_products.clear();
    m_productCursor = -1;
    for (auto& map : m_channelMaps)
        map.clear();
    m_wavelengthMap.clear();
    m_bandNumber = CachedInt{};
    m_wavelength = -1.0;
    m_wavelengthKnown = false;
    if (!m_satelliteFixed || force) {
        m_satelliteCode = -1;
        m_satelliteKnown = false;
        m_satelliteFixed = false;
    }
    m_acquisitionTime = acquired::kUnsetTime;
    m_timeKnown = false;
    // Value and known flag are replaced together, so no field can keep a stale value marked as
    // known.
    for (CachedInt* c : {&m_columns, &m_lines, &m_bitsPerPixel, &m_storedBits, &m_columnOffset, &m_lineOffset,
                         &m_channelSize, &m_inverted, &m_calibrationType, &m_imageFile})
        *c = CachedInt{};
    m_byteOrder = -1;
    m_byteOrderKnown = false;
    m_encryptionKnown = false;
    m_encrypted = false;
    m_compressionKnown = false;
    m_compressed = false;
    m_calibrationKnown = false;
}

void CAcquiredFile::SetPath(const std::string& path)
{
    m_path = path;
    m_name.clear();
    // If no file name can be extracted, the name is left empty rather than partly filled.
    if (!path.empty() && !GetFileName(path, m_name))
        m_name.clear();
}

void CAcquiredFile::SetByteOrder(int code)
{
    m_byteOrder = code;
    m_byteOrderKnown = true;
}

void CAcquiredFile::FixSatelliteCode(int code)
{
    m_satelliteCode = code;
    m_satelliteKnown = true;
    // This flag is what makes the code survive ResetInfo(false) and be passed on by Copy.
    m_satelliteFixed = true;
}

void CAcquiredFile::FixFormatCode(int code)
{
    m_formatCode = code;
    m_formatKnown = true;
    m_formatFixed = true;
}

std::string CAcquiredFile::GetProductsDescription(bool useCache)
{
    if (!useCache || m_productsDescription.empty()) {
        std::string product;
        if (!GetFirstProduct(product, useCache)) {
            m_productsDescription = "Unknown";
        } else {
            m_productsDescription = product;
            std::string next;
            // The second call only probes for another product. One product is shown by name, while
            // two or more become "(multiple products)".
            if (GetNextProduct(next, useCache))
                m_productsDescription = "(multiple products)";
        }
    }
    return m_productsDescription;
}

bool CAcquiredFile::ReadDataBlock(uint8_t** buffer, uint64_t* size, uint64_t granule, bool shrink)
{
    // Outputs are cleared before anything can fail, so a caller that receives false does not see
    // an old pointer or size.
    if (buffer)
        *buffer = nullptr;
    if (size)
        *size = 0;
    if (!buffer || !size)
        return false;
    uint8_t* data = nullptr;
    try {
        plat::File f;
        uint64_t length = 0;
        if (!OpenDataBlock(f, &length))
            return false;
        // An empty block is a success with a null buffer and size 0, so callers must test the
        // buffer as well as the result.
        if (length == 0)
            return true;
        uint64_t allocated = length;
        if (granule > 1 && length % granule > 0)
            allocated = length + length % granule;
        data = static_cast<uint8_t*>(std::malloc(allocated));
        if (!data)
            return false;
        const uint64_t got = f.Read(data, length);
        uint64_t reported = allocated;
        if (got < allocated) {
            if (shrink && got < length) {
                const uint64_t want = got + (granule > 1 ? got % granule : 0);
                if (want == 0) {
                    std::free(data);
                    return false;
                }
                auto* smaller = static_cast<uint8_t*>(std::realloc(data, want));
                if (!smaller) {
                    std::free(data);
                    return false;
                }
                data = smaller;
                reported = want;
                if (want > got)
                    std::memset(data + got, 0, want - got);
            } else {
                // Without shrink a short read keeps its full size, and the tail is zeroed so that
                // no uninitialised heap bytes reach the caller.
                std::memset(data + got, 0, allocated - got);
            }
        }
        // A read that delivered nothing is a failure, even though the buffer may now be full of
        // zeros. On success the memory comes from malloc and passes to the caller, who has to
        // release it with free.
        if (got == 0) {
            std::free(data);
            return false;
        }
        *buffer = data;
        *size = reported;
        return true;
    } catch (const std::exception&) {
        std::free(data);
        *size = 0;
        return false;
    }
}

bool CAcquiredFile::OpenDataBlock(plat::File& f, uint64_t* length)
{
    *length = 0;
    if (!f.Open(GetName(false, true, true), plat::File::modeRead | plat::File::shareDenyWrite))
        return false;
    const int64_t offset = GetDataOffset();
    // An offset at or past the end means there is no data, which is reported as success with
    // length 0. A negative or zero data length, by contrast, fails below.
    if (offset < 0 || static_cast<uint64_t>(offset) >= f.GetLength())
        return true;
    // 64-bit lengths throughout: data fields of 4 GiB and more are read whole.
    const int64_t bytes = GetDataBytes();
    if (bytes <= 0)
        return false;
    // The length comes from a header: what the file really holds after the offset bounds it,
    // so a damaged or hostile header cannot ask for more memory than the file could fill.
    const uint64_t remaining = f.GetLength() - static_cast<uint64_t>(offset);
    // If the header claims 5000000 bytes in a file of 1000000 with the data at 400, the result is
    // 999600. The size limit is tested after this, so an inflated claim on a small file does not
    // reject it.
    const uint64_t bounded = std::min(static_cast<uint64_t>(bytes), remaining);
    if (bounded > kMaxDataBlockBytes)
        return false;
    f.Seek(offset, plat::Stream::begin);
    *length = bounded;
    return true;
}

bool CAcquiredFile::ReadDataText(std::string& text)
{
    text.clear();
    try {
        int64_t length = GetDataBytes();
        // Caps text at 2 GiB less one byte; longer data is cut there rather than refused.
        length = std::min<int64_t>(length, 0x7FFFFFFF);
        plat::File f;
        if (!f.Open(GetName(false, true, true), plat::File::modeRead | plat::File::shareDenyWrite))
            return false;
        const int64_t offset = GetDataOffset();
        // Unlike OpenDataBlock, which reports an offset past the end as an empty block, this
        // treats it as a failure.
        if (offset < 0 || static_cast<uint64_t>(offset) >= f.GetLength())
            return false;
        // Never more than the file holds after the offset, whatever the header claims.
        length = std::min<int64_t>(length, static_cast<int64_t>(f.GetLength() - static_cast<uint64_t>(offset)));
        f.Seek(offset, plat::Stream::begin);
        std::string data(static_cast<size_t>(std::max<int64_t>(length, 0)), '\0');
        // Trims the string to the bytes that were read; after a short read the leftover zero bytes
        // would otherwise make the next test reject the text.
        data.resize(f.Read(data.data(), data.size()));
        // A zero byte is taken as a sign of binary content, so the whole text is refused and the
        // output stays empty.
        if (data.find('\0') != std::string::npos)
            return false;
        text = std::move(data);
        return true;
    } catch (const std::exception&) {
        text.clear();
        return false;
    }
}

bool CAcquiredFile::ExtractNameField(int n, const std::string& delimiter, std::string* field,
                                     bool toEnd) const
{
    return ExtractDelimitedField(m_name, n, delimiter, field, toEnd);
}

bool CAcquiredFile::Rename(std::string* newPath)
{
    std::string target = GetName(true, true, true);
    bool moved = false;
    bool withId = false;
    // GetName as defined here returns m_path, so nothing moves unless an override builds another
    // name.
    if (target != m_path && !m_path.empty() && !target.empty()) {
        moved = MoveWithoutReplacing(m_path, target);
        if (!moved) {
            std::string stem, extension;
            if (!RemoveExtension(target, stem))
                stem = target;
            if (!GetFileExtension(target, extension, 1, true))
                extension.clear();
            if (!stem.empty() || !extension.empty()) {
                // The plain target was refused, for instance because it exists, so one more
                // attempt puts the id between stem and extension. If that fails too, the file
                // stays where it is.
                target = stem + " " + UniqueIdText(m_uniqueId) + extension;
                moved = MoveWithoutReplacing(m_path, target);
                withId = moved;
            }
        }
    }
    if (moved) {
        // Path, name and id flag change only after a successful move, so they keep matching the
        // file on disk.
        SetPath(target);
        m_uniqueIdInName = withId;
    }
    // Filled in on failure as well, then with the unchanged path, so only the return value tells
    // whether the file moved.
    if (newPath)
        *newPath = m_path;
    return moved;
}

std::string CAcquiredFile::GetByteOrderName()
{
    return GetByteOrderText(IsBigEndian(true));
}

std::string GetDataTypeName(int kind, bool shortName)
{
    switch (kind) {
    case 0:
        return shortName ? "Vis" : "Visible";
    case 1:
        return shortName ? "IR" : "Infra-red";
    case 2:
        return shortName ? "NIR" : "Near infra-red";
    case 3:
        return shortName ? "WV" : "Water vapour";
    case 4:
        return shortName ? "Class" : "Classification";
    case 5:
        return "Chart";
    case 6:
        return "Product";
    default:
        return "Unknown";
    }
}

std::string GetByteOrderText(int code)
{
    switch (code) {
    case 0:
        return "Little-endian";
    case 1:
        return "Big-endian";
    default:
        return "Unknown";
    }
}

std::string FormatCodeSuffix(int code)
{
    return " (" + std::to_string(code) + ")";
}

std::string FormatUnknownValue(int code, bool showCode)
{
    return showCode ? "Unknown" + FormatCodeSuffix(code) : std::string("Unknown");
}

std::string FormatUnknownId(int code, bool showCode)
{
    // Unlike FormatUnknownValue, this hides -1, the mark for no id: with showCode set, 7 gives
    // "Unknown (7)" and -1 gives "Unknown".
    return showCode && code != -1 ? "Unknown" + FormatCodeSuffix(code) : std::string("Unknown");
}

int BandKindToPlaneBandType(int kind)
{
    // Chart, kind 5, has no plane type here and falls to 0 along with unknown kinds.
    switch (kind) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 3;
    case 4:
        return 5;
    case 6:
        return 9;
    default:
        return 0;
    }
}

bool ExtractDelimitedField(const std::string& text, int n, const std::string& delimiter, std::string* field,
                           bool toEnd)
{
    // An empty delimiter would be found at each position without moving forward, so no field could
    // be told apart.
    if (delimiter.empty())
        return false;
    // Negative numbers count from the end by searching the reversed text. In "a_b_c" with "_", 1
    // gives "b" and -1 gives "c".
    const bool fromEnd = n < 0;
    const std::string subject = fromEnd ? std::string(text.rbegin(), text.rend()) : text;
    const int index = fromEnd ? -n - 1 : n;
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        const size_t at = subject.find(delimiter, start);
        // Too few delimiters means the field does not exist, and *field is left as it was.
        if (at == std::string::npos)
            return false;
        start = at + delimiter.size();
    }
    // The last field needs no closing delimiter. With toEnd, field 1 of "a_b_c" is "b_c"; counted
    // from the end it runs to the start of the text, so -2 gives "a_b".
    size_t end = toEnd ? std::string::npos : subject.find(delimiter, start);
    std::string result = subject.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (fromEnd)
        result.assign(result.rbegin(), result.rend());
    if (field)
        *field = result;
    return true;
}
