/*
 * Declares the counters for one channel and the container that holds one per channel. Callers size
 * the histograms, fill the bins and public counters themselves, then merge partial results with
 * Add and ask for ranges.
 */
#pragma once
// Histograms of the raw values of an image, one per channel, with the number
// of values counted and their smallest and largest value.
#include <cstdint>
#include <vector>

namespace plat {
class Archive;
}

class CChannelStatistics {
public:
    CChannelStatistics() { Reset(); }
    CChannelStatistics(const CChannelStatistics& other) { CopyFrom(other); }
    CChannelStatistics& operator=(const CChannelStatistics& other)
    {
        CopyFrom(other);
        return *this;
    }
    virtual ~CChannelStatistics() = default;

    // Copy construction and assignment both come through here. Inside the constructor the call
    // resolves to this class's version, so a derived class has to copy its own fields itself.
    virtual void CopyFrom(const CChannelStatistics& other);
    void Reset();
    void Clear();
    bool SetHistogramSize(int n);
    int GetHistogramSize() const { return static_cast<int>(m_histogram.size()); }
    bool Add(const CChannelStatistics* other);
    bool GetRange(int* low, int* high, double fraction) const;
    bool GetBinnedRange(int* low, int* steps, int shift, double fraction) const;
    void Serialize(plat::Archive& ar);

    // Writing through this reference does not touch Count, Minimum or Maximum; whoever fills the
    // bins keeps those in step, as GetRange relies on them.
    std::vector<int32_t>& GetHistogram() { return m_histogram; }
    const std::vector<int32_t>& GetHistogram() const { return m_histogram; }

    int32_t Count = 0;
    int32_t Minimum = 2147483647;
    int32_t Maximum = -2147483647 - 1;

private:
    // Bin i counts the value i, starting at 0.
    std::vector<int32_t> m_histogram;
};

class CImageStatistics {
public:
    CImageStatistics() = default;
    CImageStatistics(const CImageStatistics& other) { CopyFrom(other); }
    CImageStatistics& operator=(const CImageStatistics& other)
    {
        CopyFrom(other);
        return *this;
    }
    virtual ~CImageStatistics() = default;

    virtual void CopyFrom(const CImageStatistics& other);
    virtual void Reset() { m_channels.clear(); }

    bool SetChannelCount(int m);
    int GetChannelCount() const { return static_cast<int>(m_channels.size()); }
    // Null when c is out of range. The pointer goes stale when the number of channels changes,
    // since the vector may move its elements.
    CChannelStatistics* GetChannel(int c);
    const CChannelStatistics* GetChannel(int c) const;
    bool SetHistogramSize(int n);
    void ClearAll();
    bool Add(const CImageStatistics* other);
    int GetHistogramSize(int channel) const;
    bool GetRange(int channel, int* low, int* high, double fraction) const;
    bool GetBinnedRange(int channel, int* low, int* steps, int shift, double fraction) const;
    // Reading runs Reset first; short archives throw to the caller.
    void Serialize(plat::Archive& ar);

private:
    std::vector<CChannelStatistics> m_channels;
};

int CountBinnedValues(int a, int b, int shift);
