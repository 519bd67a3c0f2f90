/*
 * Makes, counts and stores a mask of one bit per pixel. Create sets the size and a zeroed bit
 * array, ToBytes writes a header followed by those bits, and FromBytes checks such a block before
 * it rebuilds the mask through Create. Create and FromBytes both clear the mask first, so a
 * failure leaves it empty instead of with its former contents.
 */
#include "documents/CoverageMask.h"

#include "platform/base/ByteOrder.h"
#include "platform/base/Format.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <new>

namespace {

constexpr char kMagic[4] = {'Z', 'C', 'O', 'V'};
constexpr uint32_t kVersion = 1;

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace

bool CCoverageMask::IsFileName(const std::string& name)
{
    // At least one character must stand before the extension: "a.COV" passes, ".cov" alone does
    // not.
    if (name.size() <= 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == kExtension;
}

bool CCoverageMask::Create(int width, int height)
{
    Clear();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    try {
        m_bits.assign((size_t(width) + 7) / 8 * size_t(height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The size is set only once the bits exist, so a failed allocation leaves the width at 0 and
    // IsEmpty true.
    m_width = width;
    m_height = height;
    return true;
}

void CCoverageMask::Clear()
{
    m_width = m_height = 0;
    // Swapping with a temporary gives the memory back, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(m_bits);
}

size_t CCoverageMask::CountCovered() const
{
    size_t n = 0;
    const size_t rowBytes = RowBytes();
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* row = m_bits.data() + size_t(y) * rowBytes;
        // Whole bytes are counted, padding included, so this equals the number of covered pixels
        // as long as the padding bits are zero, as Create leaves them.
        for (size_t i = 0; i < rowBytes; ++i)
            n += size_t(std::popcount(row[i]));
    }
    return n;
}

std::vector<uint8_t> CCoverageMask::ToBytes() const
{
    std::vector<uint8_t> out(kHeaderSize + m_bits.size());
    std::memcpy(out.data(), kMagic, 4);
    PutLE32(out.data() + 4, kVersion);
    PutLE32(out.data() + 8, uint32_t(m_width));
    PutLE32(out.data() + 12, uint32_t(m_height));
    if (!m_bits.empty())
        std::memcpy(out.data() + kHeaderSize, m_bits.data(), m_bits.size());
    return out;
}

bool CCoverageMask::FromBytes(const std::vector<uint8_t>& bytes, std::string* reason)
{
    Clear();
    auto refuse = [reason](const std::string& text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0)
        return refuse("it is no coverage file");
    if (plat::LoadLE32(bytes.data() + 4) != kVersion)
        return refuse(plat::Format("its version %u is not known", plat::LoadLE32(bytes.data() + 4)));
    const uint32_t width = plat::LoadLE32(bytes.data() + 8), height = plat::LoadLE32(bytes.data() + 12);
    if (width == 0 || height == 0 || width > uint32_t(kMaxSide) || height > uint32_t(kMaxSide))
        return refuse(plat::Format("its size %u x %u is out of range", width, height));
    // 10 x 3 pixels take 2 * 3 = 6 bytes, so the whole file has 22. Comparing before Create means
    // that a header whose size does not fit the data allocates nothing.
    const uint64_t wanted = (uint64_t(width) + 7) / 8 * height;
    if (bytes.size() - kHeaderSize != wanted)
        return refuse(plat::Format("it holds %llu bytes of bits where %u x %u pixels take %llu",
                                   static_cast<unsigned long long>(bytes.size() - kHeaderSize), width, height,
                                   static_cast<unsigned long long>(wanted)));
    if (!Create(int(width), int(height)))
        return refuse("there is not enough memory for it");
    std::memcpy(m_bits.data(), bytes.data() + kHeaderSize, m_bits.size());
    return true;
}
