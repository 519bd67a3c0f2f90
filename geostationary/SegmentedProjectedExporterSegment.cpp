/*
 * Gives out the samples of one received segment by raw column and line. Initialise takes the bit
 * layout from the file and derives a shift and a mask, LoadData brings the data field into memory,
 * and GetSample or FindLineRun then turn a pixel into an index through the segment's navigation.
 * They must run in that order: before a successful load both lookups answer false. The segment and
 * its navigation are borrowed pointers, while the buffer belongs to the object.
 * CreateChannelCalibration stands apart and builds a channel's calibration from one of its segment
 * files.
 */
#include "geostationary/SegmentedProjectedExporterSegment.h"

#include "calibration/Calibration.h"
#include "core/RawDataSource.h"
#include "geostationary/AvailableDataNodes.h"
#include "geostationary/XRITCalibration.h"
#include "navigation/Navigation.h"
#include "navigation/XRITNavigation.h"
#include "platform/base/File.h"
#include "polar/AcquiredFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

// The first segment of a channel that holds a file.
CAvailableDataSegment* FirstFiledSegment(CAvailableDataProduct* channel)
{
    // A null channel is accepted, because CreateChannelCalibration hands its own argument on
    // unchecked.
    if (!channel)
        return nullptr;
    for (auto& [number, segment] : channel->GetSegments())
        if (segment && segment->GetFile())
            return segment.get();
    return nullptr;
}

CSegmentedProjectedExporterSegment::~CSegmentedProjectedExporterSegment()
{
    FreeData();
}

void CSegmentedProjectedExporterSegment::FreeData()
{
    m_buffer.Release();
    m_data = nullptr;
    m_dataLength = 0;
    m_bitLength = 0;
}

void CSegmentedProjectedExporterSegment::ResetFields()
{
    FreeData();
    m_segment = nullptr;
    m_navigation = nullptr;
    m_bitsPerPixel = m_storedBits = 0;
    m_swapBytes = m_invert = false;
    m_shift = 0;
    m_mask = 0xFFFF;
    m_runColumns = 0;
}

bool CSegmentedProjectedExporterSegment::Initialise(int /*number*/, CAvailableDataProduct* channel,
                                                    CAvailableDataSegment* segment, int outputBits)
{
    // Resetting first means that a refused segment leaves nothing of an earlier one behind,
    // neither its data nor its layout.
    ResetFields();
    CAcquiredFile* file = segment ? segment->GetFile() : nullptr;
    if (!channel || !file || file->IsEncrypted(true))
        return false;
    m_segment = segment;
    m_navigation = segment->GetNavigation();
    m_bitsPerPixel = file->GetBitsPerPixel("", true);
    m_storedBits = file->GetStoredBitsPerPixel("", true);
    m_swapBytes = file->IsBigEndian(true) == 1;
    m_invert = file->IsInverted("", true);
    // The xRIT navigations index a line's samples from its first column backwards, each line
    // moved (if at all) as a whole.
    if (const auto* xrit = dynamic_cast<const CXRITNavigation*>(m_navigation))
        m_runColumns = xrit->GetStructure().NC;
    // A sample is read as one 16-bit word: wider ones, or none, cannot be.
    if (m_bitsPerPixel > 16 || m_storedBits > 16) {
        // Zero bits per pixel also makes GetSample and FindLineRun refuse, should a caller go on
        // in spite of the false.
        m_bitsPerPixel = m_storedBits = 0;
        return false;
    }
    if (m_bitsPerPixel > 0 && m_storedBits > 0) {
        // The shift puts the top output bits of a sample at the bottom of a word. With 10 bits
        // packed and stored and 8 wanted it is 2 - 10 + 16 = 8, and the mask is 0xFF; with 16
        // wanted it is 6, and the mask is 0x3FF.
        m_shift = static_cast<int16_t>(std::max(m_storedBits - outputBits, 0) - m_bitsPerPixel + 16);
        m_mask = static_cast<uint16_t>(0xFFFFu >> (16 - std::min(outputBits, m_storedBits)));
    }
    return true;
}

bool CSegmentedProjectedExporterSegment::LoadData()
{
    // The base class knows no data layout, so only a subclass that overrides this can hold
    // samples.
    return false;
}

bool CSegmentedProjectedExporterSegment::GetSample(int column, int line, uint16_t* sample,
                                                   uint16_t* raw) const
{
    if (!sample || !m_navigation || !m_data || m_bitsPerPixel <= 0)
        return false;
    unsigned index = 0;
    if (!m_navigation->PixelToIndex(column, line, &index))
        return false;
    // The product needs 64 bits: index 300,000,000 at 16 bits is bit 4,800,000,000, past what 32
    // bits hold.
    const uint64_t bit = uint64_t(index) * uint64_t(m_bitsPerPixel);
    // Samples past what the file really held are no samples.
    if (bit + uint64_t(m_bitsPerPixel) > m_bitLength)
        return false;
    const uint16_t value = static_cast<uint16_t>(SampleAt(bit));
    if (raw)
        *raw = value;
    *sample = m_invert ? static_cast<uint16_t>(~value & m_mask) : value;
    return true;
}

bool CSegmentedProjectedExporterSegment::FindLineRun(int column, int line, TLineRun* run) const
{
    unsigned index = 0;
    // A run width above zero was taken from a navigation, so the pointer needs no test of its own
    // here.
    if (m_runColumns <= 0 || !m_data || m_bitsPerPixel <= 0 ||
        !m_navigation->PixelToIndex(column, line, &index))
        return false;
    // The pixel's place in its line, counted from the line's first column.
    const int64_t k = int64_t(index) % m_runColumns;
    // With 100 columns, column 50 at index 230 gives k = 30: the run goes from column -19 to 80
    // and its base is 280, so column 80 has index 200 and column -19 index 299.
    const int64_t first = std::max<int64_t>(int64_t(column) + k - m_runColumns + 1, INT32_MIN);
    const int64_t last = std::min<int64_t>(int64_t(column) + k, INT32_MAX);
    run->segment = this;
    run->line = line;
    run->first = int(first);
    run->last = int(last);
    run->base = int64_t(index) + column;
    return true;
}

bool CXRITProjectedExporterSegment::LoadData()
{
    CAcquiredFile* file = m_segment ? m_segment->GetFile() : nullptr;
    if (m_data || !file)
        return false;
    // The data field as the file's block reader reads it (the samples past what was read zero),
    // into memory of its own kind.
    try {
        plat::File f;
        uint64_t length = 0;
        // The length is rounded up to an even count, 5 bytes becoming 6, so that the last 16-bit
        // word is whole; the bound keeps the size within size_t.
        if (!file->OpenDataBlock(f, &length) || length == 0 || length > SIZE_MAX / 2 ||
            !m_buffer.Allocate(size_t(length) + length % 2))
            return false;
        const uint64_t got = f.Read(m_buffer.data(), length);
        if (got == 0) {
            m_buffer.Release();
            return false;
        }
        std::memset(m_buffer.data() + got, 0, size_t(length + length % 2 - got));
        m_data = m_buffer.data();
        m_dataLength = length + length % 2;
    } catch (const std::exception&) {
        m_buffer.Release();
        m_data = nullptr;
        return false;
    }
    // A file that declares fewer bits than the buffer holds sets the limit, and a negative count
    // leaves no samples at all.
    m_bitLength = std::min<uint64_t>(m_dataLength * 8, uint64_t(std::max<int64_t>(0, file->GetDataBits())));
    return true;
}

std::unique_ptr<CCalibration> CreateChannelCalibration(CAvailableDataProduct* channel,
                                                       const std::string& folder, bool uncalibratedToo,
                                                       CXRITSegmentFinder* catalogue)
{
    CAvailableDataSegment* first = nullptr;
    // The segment numbered as the channel's first is preferred; when it is absent or has no file,
    // the lowest entry that has one serves instead.
    if (!channel || !channel->FindSegment(channel->m_firstSegment, &first) || !first || !first->GetFile())
        first = FirstFiledSegment(channel);
    CAcquiredFile* file = first ? first->GetFile() : nullptr;
    if (!file)
        return nullptr;
    std::unique_ptr<CCalibration> calibration(file->CreateFileCalibration(true));
    if (!calibration)
        return nullptr;
    const std::string where =
        folder.empty() ? std::filesystem::path(file->GetName(false, true, true)).parent_path().string()
                       : folder;
    CXRITCatalogueItem item(channel->m_bandKind, catalogue);
    if (!calibration->InitialiseFromFile(&item, file, where) ||
        (!uncalibratedToo && !calibration->IsCalibrated()))
        return nullptr;
    return calibration;
}
