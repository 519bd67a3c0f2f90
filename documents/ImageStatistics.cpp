/*
 * Collects, merges, queries and stores per-channel histograms of raw values. The image class owns
 * a vector of channels and forwards most calls to them after a bounds check, while the channel
 * class does the arithmetic. Running out of memory is caught here and shows up as a false result
 * or as emptied data. Sizes read from an archive are never used to allocate everything at once;
 * the arrays grow as values arrive.
 */
#include "documents/ImageStatistics.h"

#include "platform/base/Archive.h"

#include <algorithm>
#include <new>

namespace {

// Reads n int32 values; keeps them when the array could be sized, else drops
// them so that the archive stays in step.
void ReadValues(plat::Archive& ar, int32_t n, std::vector<int32_t>& out)
{
    // Expects n to be zero or more, since a negative count would turn into a huge size in the
    // reserve below; Serialize clamps it first.
    out.clear();
    bool keep = true;
    try {
        // Grow as values arrive, so that a damaged count cannot demand gigabytes up front.
        out.reserve(static_cast<size_t>(std::min<int32_t>(n, 1 << 16)));
    } catch (const std::bad_alloc&) {
        keep = false;
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = 0;
        ar >> v;
        if (!keep)
            continue;
        try {
            out.push_back(v);
        } catch (const std::bad_alloc&) {
            // A partial histogram would be misleading, so the result holds either all n values or
            // none.
            out.clear();
            keep = false;
        }
    }
}

} // namespace

// When memory runs out the histogram ends up empty, yet the count and the extremes are still
// copied.
void CChannelStatistics::CopyFrom(const CChannelStatistics& other)
{
    if (this == &other)
        return;
    try {
        m_histogram = other.m_histogram;
    } catch (const std::bad_alloc&) {
        m_histogram.clear();
    }
    Count = other.Count;
    Minimum = other.Minimum;
    Maximum = other.Maximum;
}

void CChannelStatistics::Reset()
{
    m_histogram.clear();
    Clear();
}

// Zeroes the bins but keeps their number, so the channel can count again at once; Reset drops the
// bins as well.
void CChannelStatistics::Clear()
{
    std::fill(m_histogram.begin(), m_histogram.end(), 0);
    Count = 0;
    // The extremes start crossed over, so the first real value replaces both, and merging an empty
    // channel in Add changes neither.
    Minimum = 2147483647;
    Maximum = -2147483647 - 1;
}

// The counters are cleared on success and on failure alike, because old counts would not match the
// new bins. A negative size counts as 0.
bool CChannelStatistics::SetHistogramSize(int n)
{
    try {
        m_histogram.assign(static_cast<size_t>(std::max(n, 0)), 0);
    } catch (const std::bad_alloc&) {
        m_histogram.clear();
        Clear();
        return false;
    }
    Clear();
    return true;
}

// Adds bin by bin and grows to the longer histogram first. A failed resize leaves the vector as it
// was, so false means that nothing has been merged.
bool CChannelStatistics::Add(const CChannelStatistics* other)
{
    if (!other)
        return false;
    try {
        if (m_histogram.size() < other->m_histogram.size())
            m_histogram.resize(other->m_histogram.size(), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < other->m_histogram.size(); ++i)
        m_histogram[i] += other->m_histogram[i];
    Count += other->Count;
    Minimum = std::min(Minimum, other->Minimum);
    Maximum = std::max(Maximum, other->Maximum);
    return true;
}

// Finds the range left after cutting the given fraction of the counted values from each end. With
// bins 1, 1, 6, 1, 1 and fraction 0.2 the limit is 2: the low end walks to 2 and steps back to 1,
// the high end walks to 2 and steps up to 3, giving 1 to 3.
bool CChannelStatistics::GetRange(int* low, int* high, double fraction) const
{
    if (!low || !high)
        return false;
    const int last = GetHistogramSize() - 1;
    const int64_t limit = static_cast<int64_t>(Count * fraction);
    // Bins begin at value 0, so a negative minimum starts the walk there.
    int lo = Minimum < 1 ? 0 : Minimum;
    int hi = std::min(Maximum, last);
    int64_t sum = 0;
    while (sum < limit && lo < hi) {
        if (lo >= 0 && lo <= last)
            sum += m_histogram[static_cast<size_t>(lo)];
        ++lo;
    }
    // The walk stops one past the bin that reached the limit, so this step takes that bin back in.
    // With a limit of 0 it widens the range by one level instead: a minimum of 5 gives 4.
    if (lo > 0)
        --lo;
    // Each end is cut by its own full limit, so the sum starts again.
    sum = 0;
    while (sum < limit && hi > lo) {
        if (hi >= 0 && hi <= last)
            sum += m_histogram[static_cast<size_t>(hi)];
        --hi;
    }
    if (hi < last)
        ++hi;
    *low = lo;
    *high = hi;
    return true;
}

// Gives the range as a start and a number of steps of 2^shift: 0 to 1023 with shift 2 gives 256
// steps.
bool CChannelStatistics::GetBinnedRange(int* low, int* steps, int shift, double fraction) const
{
    int lo = 0, hi = 0;
    if (!low || !steps || !GetRange(&lo, &hi, fraction))
        return false;
    *low = lo;
    *steps = CountBinnedValues(lo, hi, shift);
    return true;
}

void CChannelStatistics::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        ar << int32_t(1) << int32_t(m_histogram.size());
        for (int32_t v : m_histogram)
            ar << v;
        ar << Count << Minimum << Maximum;
        return;
    }
    int32_t version = 0, n = 0;
    ar >> version >> n;
    ReadValues(ar, std::max(n, 0), m_histogram);
    ar >> Count >> Minimum >> Maximum;
}

void CImageStatistics::CopyFrom(const CImageStatistics& other)
{
    if (this == &other)
        return;
    try {
        m_channels = other.m_channels;
    } catch (const std::bad_alloc&) {
        m_channels.clear();
    }
}

// Channels that remain keep their data, and added ones start without bins until SetHistogramSize
// or Add gives them some.
bool CImageStatistics::SetChannelCount(int m)
{
    try {
        m_channels.resize(static_cast<size_t>(std::max(m, 0)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

CChannelStatistics* CImageStatistics::GetChannel(int c)
{
    return c >= 0 && c < GetChannelCount() ? &m_channels[static_cast<size_t>(c)] : nullptr;
}

const CChannelStatistics* CImageStatistics::GetChannel(int c) const
{
    return c >= 0 && c < GetChannelCount() ? &m_channels[static_cast<size_t>(c)] : nullptr;
}

bool CImageStatistics::SetHistogramSize(int n)
{
    bool ok = true;
    // The call stands before "&& ok" so that the remaining channels are still sized after one has
    // failed.
    for (auto& ch : m_channels)
        ok = ch.SetHistogramSize(n) && ok;
    return ok;
}

void CImageStatistics::ClearAll()
{
    for (auto& ch : m_channels)
        ch.Clear();
}

// Channels are matched by index, and those beyond the other image's count stay untouched. One
// failing channel makes the result false, but the others are still merged.
bool CImageStatistics::Add(const CImageStatistics* other)
{
    if (!other)
        return false;
    if (GetChannelCount() < other->GetChannelCount() && !SetChannelCount(other->GetChannelCount()))
        return false;
    bool ok = true;
    for (int c = 0; c < other->GetChannelCount(); ++c)
        ok = m_channels[static_cast<size_t>(c)].Add(other->GetChannel(c)) && ok;
    return ok;
}

int CImageStatistics::GetHistogramSize(int channel) const
{
    const auto* ch = GetChannel(channel);
    return ch ? ch->GetHistogramSize() : 0;
}

bool CImageStatistics::GetRange(int channel, int* low, int* high, double fraction) const
{
    const auto* ch = GetChannel(channel);
    return ch && ch->GetRange(low, high, fraction);
}

bool CImageStatistics::GetBinnedRange(int channel, int* low, int* steps, int shift, double fraction) const
{
    const auto* ch = GetChannel(channel);
    return ch && ch->GetBinnedRange(low, steps, shift, fraction);
}

void CImageStatistics::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        ar << int32_t(1) << int32_t(m_channels.size());
        for (auto& ch : m_channels)
            ch.Serialize(ar);
        return;
    }
    // Records are appended below, so the old channels have to go first.
    Reset();
    int32_t version = 0, m = 0;
    ar >> version >> m;
    m = std::max(m, 0);
    // A damaged count must not size the array before the records prove it.
    for (int32_t c = 0; c < m; ++c) {
        CChannelStatistics ch;
        ch.Serialize(ar);
        try {
            m_channels.push_back(std::move(ch));
        } catch (const std::bad_alloc&) {
        }
    }
}

// Counts the steps of 2^shift that fit from a up to b, including a itself: 10 to 20 with shift 2
// gives 10 / 4 + 1 = 3, for 10, 14 and 18. The 64-bit difference cannot overflow, and the mask
// keeps the shift within 0 to 31.
int CountBinnedValues(int a, int b, int shift)
{
    return static_cast<int>((int64_t(b) - a) / (int64_t(1) << (shift & 31)) + 1);
}
