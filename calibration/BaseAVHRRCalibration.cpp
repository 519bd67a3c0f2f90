/*
 * Carries the line-run bookkeeping, storage and table building shared by the AVHRR calibrations.
 * Lines pass the sequence test in AddPacket or AddLine, and m_lineCounter, which a derived class
 * advances, decides when views are sampled. Once the run is long enough, InitialiseMapping takes
 * the plane kind from the channel and BuildTable asks the virtual GetVisibleValue or
 * GetThermalValue for the 1024 entries. So the lines must be fed, and the channel index set,
 * before the mapping is initialised.
 */
#include "calibration/BaseAVHRRCalibration.h"

#include "calibration/CalibrationUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <new>

void TAVHRRThermalCoefficients::SerializeRegistryBlock(plat::Archive& ar)
{
    using calib_detail::Exchange;
    // The order is the stored format: 20 + 4 + 1 + 3 + 3 + 1 = 32 floats make the 128 bytes.
    for (float& f : prt)
        Exchange(ar, f);
    for (float& f : weights)
        Exchange(ar, f);
    Exchange(ar, spaceRadiance);
    for (float& f : radianceCorrection)
        Exchange(ar, f);
    for (float& f : temperatureConstants)
        Exchange(ar, f);
    Exchange(ar, centralWaveNumber);
}

CBaseAVHRRCalibration::CBaseAVHRRCalibration(int typeId) : CTabularCalibration(typeId)
{
    m_instrumentName = "AVHRR";
    m_calibrationType = m_instrumentName;
}

void CBaseAVHRRCalibration::Reset(bool includeBases)
{
    if (includeBases)
        CTabularCalibration::Reset(true);
    m_channelIndex = -1;
    m_lastLineNumber = -1;
    m_lineCounter = 0;
}

CSettings& CBaseAVHRRCalibration::CopyFrom(const CSettings& other)
{
    CTabularCalibration::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CBaseAVHRRCalibration*>(&other); o && o != this) {
        m_channelIndex = o->m_channelIndex;
        m_lineCounter = o->m_lineCounter;
    }
    return *this;
}

void CBaseAVHRRCalibration::Serialize(plat::Archive& ar)
{
    CTabularCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t{1} << static_cast<int32_t>(m_channelIndex) << static_cast<int32_t>(m_lineCounter);
        return;
    }
    int32_t version, channel, lines;
    ar >> version >> channel >> lines;
    // A channel is a plane of the pass (or none, -1): a number far beyond any
    // pass's planes is damage, and would overflow as a channel number.
    if (channel < -1 || channel > kMaxStoredChannel)
        throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                     "Damaged calibration: the channel is out of range");
    m_channelIndex = channel;
    m_lineCounter = lines;
}

std::string CBaseAVHRRCalibration::GetChannelName() const
{
    return plat::Format("%d", GetChannelNumber());
}

std::string CBaseAVHRRCalibration::GetPlaneKindName() const
{
    return plat::Format("Channel %d", GetChannelNumber());
}

double CBaseAVHRRCalibration::GetWavelength() const
{
    static const double kWavelengths[5] = {0.63, 0.86, 1.61, 10.8, 12.0};
    return m_channelIndex >= 0 && m_channelIndex < 5 ? kWavelengths[m_channelIndex] : 0.0;
}

bool CBaseAVHRRCalibration::InitialiseMapping(int planeKind, int rawBits, bool inverted)
{
    if (!CTabularCalibration::InitialiseMapping(planeKind, rawBits, inverted) || m_channelIndex < 0)
        return false;
    // The base was given the kind the source reported; the channel's own kind replaces it, and the
    // unit kind must be derived again to match.
    m_planeKind = GetChannelPlaneKind(m_channelIndex);
    UnitKindFromPlaneKind();
    return m_lineCounter >= 300 ? BuildTable() : false;
}

bool CBaseAVHRRCalibration::InitialiseFromFile(const CReceivedDataItem*, CRawDataSource* source,
                                               const std::string&)
{
    return InitialiseFromSource(source);
}

void CBaseAVHRRCalibration::ApplySequenceTest(int lineNumber)
{
    if (lineNumber != m_lastLineNumber + 1)
        m_lineCounter = 0;
    m_lastLineNumber = lineNumber;
}

bool CBaseAVHRRCalibration::RestartsSampling(int sampleCount)
{
    if (m_lineCounter != 0)
        return false;
    if (sampleCount == kSamples) {
        m_lineCounter = 301;
        return false;
    }
    return true;
}

bool CBaseAVHRRCalibration::AddPacket(int lineNumber, const void* packet, bool)
{
    // A null packet leaves m_lastLineNumber alone, so the line after it counts as a gap and
    // restarts the run.
    if (!packet)
        return false;
    ApplySequenceTest(lineNumber);
    return true;
}

bool CBaseAVHRRCalibration::AddLine(int lineNumber, const uint8_t* frame, uint64_t)
{
    if (!frame)
        return false;
    ApplySequenceTest(lineNumber);
    return true;
}

bool CBaseAVHRRCalibration::BuildTable()
{
    // Cleared first, so that a refused plane kind or a failed allocation leaves the calibration
    // marked as uncalibrated. The table is built aside and replaces the old one only when
    // complete.
    m_calibrated = false;
    if (m_planeKind != kPlaneVisible && m_planeKind != kPlaneInfrared)
        return false;
    try {
        std::vector<double> table(kTableSize);
        for (int i = 0; i < kTableSize; ++i)
            table[static_cast<size_t>(i)] =
                m_planeKind == kPlaneVisible ? GetVisibleValue(i) : GetThermalValue(i);
        m_table = std::move(table);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_calibrated = true;
    return true;
}

bool CBaseAVHRRCalibration::ComputePRTMeans(const int* readings, int count, int means[4])
{
    // A group of four PRT readings must fit behind its start.
    const int limit = std::min(kSamples, count) - 4;
    int start = -1;
    // There is no break, so the last reference among the first 15 readings wins. With references
    // at 2, 7 and 12, start is 13.
    for (int i = 0; i < 15 && i < count; ++i)
        if (readings[i] < 10)
            start = i + 1;
    if (start < 0 || start >= limit)
        return false;
    int sums[4] = {0, 0, 0, 0};
    int readingsOf[4] = {0, 0, 0, 0};
    int pos = start;
    while (pos < limit) {
        if (readings[pos] > 10) {
            for (int k = 0; k < 4 && pos < count && readings[pos] > 10; ++k, ++pos) {
                sums[k] += readings[pos];
                ++readingsOf[k];
            }
            // Readings beyond the fourth are skipped up to the next one of 10 or less, which the
            // step after this loop passes over.
            while (pos < limit && readings[pos] > 10)
                ++pos;
        }
        ++pos;
    }
    for (int k = 0; k < 4; ++k) {
        // From start 13, groups begin at 13, 18 and so on to 93, giving 17 readings per PRT, so
        // two may be missing.
        if (readingsOf[k] < 15)
            return false;
        means[k] = sums[k] / readingsOf[k];
    }
    return true;
}
