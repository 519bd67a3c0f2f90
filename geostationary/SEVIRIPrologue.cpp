/*
 * Reads the data field of a prologue segment into memory, turns its big-endian numbers into
 * machine order and serves them by buffer offset. Open collects the bytes in a local buffer,
 * ConvertFields turns them once, and only then does the buffer become the member that the getters
 * read through Load. A failed Open therefore leaves the object empty, with the reason in the error
 * text.
 */
#include "geostationary/SEVIRIPrologue.h"

#include "platform/base/File.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// A big-endian field of the given size at a data-field offset, turned in place.
void Swap(std::vector<uint8_t>& b, size_t dataOffset, size_t size)
{
    if constexpr (std::endian::native == std::endian::big)
        return;
    // The buffer starts with one unused byte, so data-field offset 0 is at index 1. There is no
    // bounds check here; callers pass offsets within the full-size buffer.
    uint8_t* p = b.data() + dataOffset + 1;
    std::reverse(p, p + size);
}

// A six-byte time stamp: a 16-bit day count followed by 32-bit milliseconds of the day.
void SwapDayAndMilliseconds(std::vector<uint8_t>& b, size_t dataOffset)
{
    Swap(b, dataOffset, 2);
    Swap(b, dataOffset + 2, 4);
}

void SwapDoubles(std::vector<uint8_t>& b, size_t dataOffset, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        Swap(b, dataOffset + 8 * i, 8);
}

// Must run exactly once on freshly read bytes, since a second run would turn the fields back.
// Fields not listed here stay big-endian, so a getter for a new field needs its swap added.
void ConvertFields(std::vector<uint8_t>& b)
{
    // Satellite status.
    Swap(b, 0, 2);
    Swap(b, 2, 4);
    for (size_t at : {8, 14, 22, 28, 35})
        SwapDayAndMilliseconds(b, at);
    for (size_t e = 0; e < 100; ++e) { // orbit polynomials
        // Each record has two time stamps (12 bytes) and 48 doubles (384 bytes), hence the step of
        // 396; 100 of them from 47 end at 39647, where the next field starts.
        const size_t at = 47 + 396 * e;
        SwapDayAndMilliseconds(b, at);
        SwapDayAndMilliseconds(b, at + 6);
        SwapDoubles(b, at + 12, 48);
    }
    SwapDayAndMilliseconds(b, 39647);
    Swap(b, 39659, 8);
    for (size_t e = 0; e < 100; ++e) { // attitude coefficients
        // The same layout with 24 doubles: 12 + 192 = 204 bytes a record, ending at 60067.
        const size_t at = 39667 + 204 * e;
        SwapDayAndMilliseconds(b, at);
        SwapDayAndMilliseconds(b, at + 6);
        SwapDoubles(b, at + 12, 24);
    }
    Swap(b, 60067, 8);
    SwapDayAndMilliseconds(b, 60075);
    SwapDayAndMilliseconds(b, 60081);
    Swap(b, 60094, 8);
    // Image description.
    Swap(b, 386893, 4);
    for (size_t at : {386897, 386901, 386905, 386909, 386914, 386918, 386922, 386926})
        Swap(b, at, 4);
    for (size_t i = 0; i < 12; ++i)
        Swap(b, 386931 + 4 * i, 4);
    // Radiometric processing from its offset 72 on, as 64-bit values.
    SwapDoubles(b, 387065, 4608 / 8);
}

} // namespace

CSEVIRIPrologue::CSEVIRIPrologue() = default;

CSEVIRIPrologue::CSEVIRIPrologue(const CSEVIRIPrologue& other) : CStructuredFile()
{
    CopyFrom(other);
}

CSEVIRIPrologue& CSEVIRIPrologue::operator=(const CSEVIRIPrologue& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CSEVIRIPrologue::~CSEVIRIPrologue() = default;

CStructuredFile& CSEVIRIPrologue::CopyFrom(const CStructuredFile& other)
{
    const auto* prologue = dynamic_cast<const CSEVIRIPrologue*>(&other);
    // Clear comes first, so copying from itself would lose the data. A source of another type
    // leaves this object unchanged.
    if (prologue && prologue != this) {
        Clear();
        m_buffer = prologue->m_buffer;
    }
    return *this;
}

void CSEVIRIPrologue::Clear()
{
    m_buffer.clear();
    // Clearing alone keeps the capacity, which is over 400 KB here.
    m_buffer.shrink_to_fit();
}

bool CSEVIRIPrologue::Close()
{
    const bool closed = CStructuredFile::Close();
    Clear();
    return closed;
}

bool CSEVIRIPrologue::OpenFrom(CRawDataSource* raw)
{
    return CStructuredFile::OpenFrom(raw);
}

bool CSEVIRIPrologue::Open(const std::string& path, uint64_t offset)
{
    Clear();
    m_error.clear();
    if (!CStructuredFile::Open(path, offset)) {
        m_error = "The prologue segment cannot be opened";
        return false;
    }
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(kBufferSize, 0);
        size_t got = 0;
        while (got < kDataFieldSize) {
            // A read may return fewer bytes than asked for, so the loop goes on until the field is
            // full or a read returns nothing.
            const size_t n = GetFile().Read(buffer.data() + 1 + got, kDataFieldSize - got);
            if (n == 0)
                break;
            got += n;
        }
        CloseFile();
        // A prologue cut short would hand its users zeros for orbit, attitude
        // and calibration as if they had been received.
        if (got < kDataFieldSize) {
            m_error = "The prologue holds " + std::to_string(got) + " of its " +
                      std::to_string(kDataFieldSize) + " bytes";
            return false;
        }
    } catch (const std::exception&) {
        CloseFile();
        m_error = "The prologue segment cannot be read";
        return false;
    }
    ConvertFields(buffer);
    m_buffer = std::move(buffer);
    return true;
}

template <typename T> T CSEVIRIPrologue::Load(size_t offset) const
{
    T value{};
    // The size test comes first so that the subtraction cannot wrap on an empty buffer. The copy
    // by memcpy is needed because fields lie at unaligned offsets.
    if (m_buffer.size() >= sizeof(T) && offset <= m_buffer.size() - sizeof(T))
        std::memcpy(&value, m_buffer.data() + offset, sizeof(T));
    return value;
}

uint16_t CSEVIRIPrologue::GetUInt16(size_t offset) const
{
    return Load<uint16_t>(offset);
}

int32_t CSEVIRIPrologue::GetInt32(size_t offset) const
{
    return Load<int32_t>(offset);
}

float CSEVIRIPrologue::GetFloat(size_t offset) const
{
    return Load<float>(offset);
}

double CSEVIRIPrologue::GetDouble(size_t offset) const
{
    return Load<double>(offset);
}

double CSEVIRIPrologue::GetCalibrationSlope(int channel) const
{
    // Slope and offset alternate as doubles, 16 bytes per channel: channel 3 has its slope at
    // 387114 and its offset at 387122. The range test precedes the cast, which would turn a
    // negative channel into a huge offset.
    return channel < 0 || channel > 11 ? 0.0 : GetDouble(387066 + 16 * static_cast<size_t>(channel));
}

double CSEVIRIPrologue::GetCalibrationOffset(int channel) const
{
    return channel < 0 || channel > 11 ? 0.0 : GetDouble(387074 + 16 * static_cast<size_t>(channel));
}
