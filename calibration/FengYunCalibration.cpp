/*
 * Collects calibration views from the minor frames of a pass and turns counts into values from 0
 * to 100 for the visible channels and into Celsius for the thermal ones. AddLine gathers one
 * thermometer reading and the blackbody and space means per sampled line; once the set is full,
 * ComputeCoefficients fits a line from count to radiance, which GetThermalValue applies before
 * inverting the Planck function. The channel index decides which coefficients are stored, edited
 * or exchanged, so it has to be right before they are touched. The derived values sit beside the
 * coefficients, and m_c2nu at 0 marks them as not computed yet.
 */
#include "calibration/FengYunCalibration.h"

#include "calibration/CalibrationUtil.h"
#include "calibration/EditorList.h"
#include "calibration/EnhancedCalibration.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Format.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using TE = TEnhancedCalibration;
using calib_detail::Exchange;

namespace {

// Byte positions and sizes of the calibration views in a CHRPT minor frame.
constexpr uint64_t kPRTOffset = 24, kPRTSize = 20;
// The two views touch: 64 + 6 * 20 = 184, where the space view starts, and that one ends at 184 +
// 10 * 20 = 384. ViewMeans compares these ends with the frame length.
constexpr uint64_t kBackScanOffset = 64, kBackScanGroups = 6;
constexpr uint64_t kSpaceOffset = 184, kSpaceGroups = 10;
// Ten 16-bit words, one for each channel.
constexpr uint64_t kGroupSize = 20;

// The cast through int16_t keeps the sign: the word 0xFFFF comes out as -1, not 65535.
int Signed16(const uint8_t* p)
{
    return static_cast<int16_t>(plat::LoadLE16(p));
}

// Mean counts of channels 3, 4 and 5 over the groups of a view block, or false
// when the frame ends before the block does.
bool ViewMeans(const uint8_t* frame, uint64_t length, uint64_t offset, uint64_t groups, int means[3])
{
    // The whole block is checked before the first read, so a short frame leaves means unwritten.
    if (length < offset + groups * kGroupSize)
        return false;
    for (int c = 0; c < 3; ++c) {
        int sum = 0;
        // The 4 skips the words of channels 1 and 2 in each group, so c = 0 reads channel 3 at
        // byte 4 and c = 2 reads channel 5 at byte 8.
        for (uint64_t g = 0; g < groups; ++g)
            sum += Signed16(frame + offset + g * kGroupSize + 4 + 2 * uint64_t(c));
        // Integer division drops the fraction: a sum of 2999 over 6 groups gives 499.
        means[c] = sum / static_cast<int>(groups);
    }
    return true;
}

double Limit(double v, double low, double high)
{
    // Comparisons with NaN are false, so without this test std::max would return low and a missing
    // result would look like a real value at the lower limit.
    if (std::isnan(v))
        return v;
    return std::min(high, std::max(low, v));
}

// Record entries of the thermal channel index i (2..4): d0..d4 of PRT k.
int PRTEntry(int i, int k)
{
    // The record keeps five coefficients per thermometer in a row, so PRT index 2 of channel index
    // 3 starts at kCHRPTPRT4 + 10. The sixth, d5, lies elsewhere and is handled in
    // ExchangeEntries.
    static const int kFirst[3] = {TE::kPRT, TE::kCHRPTPRT4, TE::kCHRPTPRT5};
    return kFirst[i - 2] + 5 * k;
}

} // namespace

CFengYunCalibration::CFengYunCalibration() : CBaseAVHRRCalibration(kTypeId)
{
    // The name has to be set before Reset, because ResetCoefficients copies it into
    // m_calibrationType.
    m_instrumentName = "CAVHRR";
    Reset(true);
}

void CFengYunCalibration::Reset(bool includeBases)
{
    if (includeBases)
        CBaseAVHRRCalibration::Reset(true);
    ClearSamples();
    ResetCoefficients();
}

// Puts the coefficients back to a neutral state, in which a visible count maps to itself, and
// zeroes the derived values with them. The zero in m_c2nu makes GetThermalValue compute them
// again. Collected samples are kept, so new coefficients can be combined with the views already
// gathered.
void CFengYunCalibration::ResetCoefficients()
{
    m_calibrationType = m_instrumentName;
    m_slopeScale = 1.0f;
    m_slopeOffset = 0;
    m_infrared = TInfrared();
    m_c2nu = m_c1nu3 = m_cBB = m_cS = m_tBB = m_nBB = m_slope = m_intercept = 0;
}

// Zeroing the arrays matters as well as the count: AddLine leaves a position untouched when its
// frame is too short, and an old value must not show through there.
void CFengYunCalibration::ClearSamples()
{
    std::memset(m_prt, 0, sizeof m_prt);
    std::memset(m_backScan, 0, sizeof m_backScan);
    std::memset(m_space, 0, sizeof m_space);
    m_sampleCount = 0;
}

CSettings& CFengYunCalibration::CopyFrom(const CSettings& other)
{
    CBaseAVHRRCalibration::CopyFrom(other);
    // The derived values are copied with the coefficients, so the copy converts thermal counts at
    // once although it has no samples of its own.
    if (const auto* o = dynamic_cast<const CFengYunCalibration*>(&other); o && o != this) {
        m_calibrationType = o->m_calibrationType;
        m_slopeScale = o->m_slopeScale;
        m_slopeOffset = o->m_slopeOffset;
        m_infrared = o->m_infrared;
        m_c2nu = o->m_c2nu;
        m_c1nu3 = o->m_c1nu3;
        m_cBB = o->m_cBB;
        m_cS = o->m_cS;
        m_tBB = o->m_tBB;
        m_nBB = o->m_nBB;
        m_slope = o->m_slope;
        m_intercept = o->m_intercept;
    }
    return *this;
}

int CFengYunCalibration::GetChannelPlaneKind(int channelIndex) const
{
    if (channelIndex < 0 || channelIndex >= kChannels)
        return kPlaneNone;
    return channelIndex >= 2 && channelIndex <= 4 ? kPlaneInfrared : kPlaneVisible;
}

// Takes the samples of one line and starts the computation when the last position is filled. The
// base class can refuse the line, in which case no sample and no counter changes here.
bool CFengYunCalibration::AddLine(int lineNumber, const uint8_t* frame, uint64_t length)
{
    if (!CBaseAVHRRCalibration::AddLine(lineNumber, frame, length))
        return false;
    // This test comes before the sampling test, so a line that starts a new set is itself judged
    // with a count of 0.
    if (RestartsSampling(m_sampleCount))
        ClearSamples();
    if (IsSamplingLine(m_sampleCount)) {
        const int pos = m_sampleCount;
        // The thermometer reading is the word at byte 24 + 12 = 36 of the frame.
        if (length >= kPRTOffset + kPRTSize)
            m_prt[pos] = Signed16(frame + kPRTOffset + 12);
        int means[3];
        if (ViewMeans(frame, length, kBackScanOffset, kBackScanGroups, means))
            for (int c = 0; c < 3; ++c)
                m_backScan[c][pos] = means[c];
        if (ViewMeans(frame, length, kSpaceOffset, kSpaceGroups, means))
            for (int c = 0; c < 3; ++c)
                m_space[c][pos] = means[c];
        // The position counts even when a view was cut short. ComputeCoefficients assigns readings
        // to thermometers by position modulo 4, so skipping one would shift all later readings to
        // the wrong thermometer.
        ++m_sampleCount;
        if (m_sampleCount == kSamples)
            ComputeCoefficients();
    }
    ++m_lineCounter;
    return true;
}

// Derives the Planck factors, the blackbody temperature and radiance, and the line from count to
// radiance. False means that the samples do not suffice yet and that no member was changed. For a
// channel that is not thermal only the two Planck factors are set.
bool CFengYunCalibration::ComputeCoefficients()
{
    // The thermometers are read in turn, one per line, from the first sample
    // on; a mean over 25 readings needs all 100 samples, or the positions never
    // filled would enter it as zero counts.
    if (m_lineCounter < 100 || m_sampleCount < kSamples)
        return false;
    const TInfrared& ir = m_infrared;
    const float nu = ir.temperatureConstants[0];
    m_c2nu = static_cast<float>(kPlanckC2 * nu);
    m_c1nu3 = static_cast<float>(kPlanckC1 * nu * nu * nu);
    if (!IsThermalChannel())
        return true;
    int sums[4] = {0, 0, 0, 0};
    // Positions 0, 4, 8 and so on belong to the first thermometer, 1, 5, 9 to the second, which
    // gives 25 readings each.
    for (int k = 0; k < kSamples; ++k)
        sums[k % 4] += m_prt[k];
    double weighted = 0;
    for (int p = 0; p < 4; ++p) {
        // Both operands are integers, so the mean is a whole count: a sum of 7512 gives 300, not
        // 300.48.
        const double c = sums[p] / 25;
        const float* d = ir.prt[p];
        double t = 0;
        // Horner's scheme from the highest coefficient down gives d0 + d1 c + d2 c^2 up to d5 c^5.
        for (int j = 5; j >= 0; --j)
            t = t * c + d[j];
        // The weights are used as they stand and are not divided by their sum, so they have to add
        // up to 1 for a true mean.
        weighted += ir.weights[p] * static_cast<float>(t);
    }
    // A and B turn the weighted temperature into the one that the Planck function takes at the
    // single wave number nu_c.
    m_tBB = static_cast<float>(ir.temperatureConstants[1] + ir.temperatureConstants[2] * weighted);
    m_nBB = static_cast<float>(m_c1nu3 / (std::exp(static_cast<double>(m_c2nu) / m_tBB) - 1.0));
    const int c = m_channelIndex - 2;
    long sumBB = 0, sumS = 0;
    for (int i = 0; i < kSamples; ++i) {
        sumBB += m_backScan[c][i];
        sumS += m_space[c][i];
    }
    m_cBB = static_cast<float>(static_cast<double>(sumBB) / kSamples);
    m_cS = static_cast<float>(static_cast<double>(sumS) / kSamples);
    // The line passes through the space point and the blackbody point. With a space radiance of 0
    // at count 900 and a blackbody radiance of 100 at count 400, the slope is 100 / -500 = -0.2
    // and the intercept 0 + 0.2 * 900 = 180.
    m_slope = static_cast<float>((static_cast<double>(m_nBB) - ir.spaceRadiance) / (m_cBB - m_cS));
    m_intercept = static_cast<float>(ir.spaceRadiance - static_cast<double>(m_slope) * m_cS);
    return true;
}

double CFengYunCalibration::GetVisibleValue(int count)
{
    // With a scale of 0.1 and an offset of -4, count 300 gives 26, while count 20 gives -2 and is
    // raised to 0.
    return Limit(static_cast<double>(m_slopeScale) * count + m_slopeOffset, 0.0, 100.0);
}

double CFengYunCalibration::GetThermalValue(int count)
{
    if (m_c2nu == 0)
        ComputeCoefficients();
    const float a = m_infrared.temperatureConstants[1];
    const float b = m_infrared.temperatureConstants[2];
    double n = static_cast<double>(m_slope) * count + m_intercept;
    // A radiance of exactly 0 would divide by zero below; the small value stands for a very cold
    // scene instead.
    if (n == 0)
        n = 1e-6;
    // Counts beyond the space count give radiances below zero, colder than any
    // scene: as for the NOAA channels, the temperature of zero radiance (0 K),
    // where the logarithm would give no number.
    const double te = n < 0 && m_c2nu > 0 ? 0.0 : m_c2nu / std::log(m_c1nu3 / n + 1.0);
    return Limit((te - 273.15 - a) / b, -99.9, 99.9);
}

// Field order of the registry block: 24 PRT coefficients, 4 weights, the space radiance and 3
// temperature constants, 32 floats or 128 bytes. Reading and writing share this list, so a change
// of order makes stored blocks unreadable.
void CFengYunCalibration::SerializeInfrared(plat::Archive& ar)
{
    for (auto& prt : m_infrared.prt)
        for (float& d : prt)
            Exchange(ar, d);
    for (float& w : m_infrared.weights)
        Exchange(ar, w);
    Exchange(ar, m_infrared.spaceRadiance);
    for (float& t : m_infrared.temperatureConstants)
        Exchange(ar, t);
}

void CFengYunCalibration::SerializeVisible(plat::Archive& ar)
{
    Exchange(ar, m_slopeScale);
    Exchange(ar, m_slopeOffset);
}

// The archive has a layout of its own: each thermometer's weight follows its six coefficients,
// unlike in SerializeInfrared, so the two lists cannot be merged. The visible and the thermal
// values are both stored whatever the channel, and the derived ones too, so a loaded object
// converts without samples.
void CFengYunCalibration::Serialize(plat::Archive& ar)
{
    CBaseAVHRRCalibration::Serialize(ar);
    int32_t version = 1;
    Exchange(ar, version);
    SerializeVisible(ar);
    for (int p = 0; p < 4; ++p) {
        for (float& d : m_infrared.prt[p])
            Exchange(ar, d);
        Exchange(ar, m_infrared.weights[p]);
    }
    Exchange(ar, m_infrared.spaceRadiance);
    for (float& t : m_infrared.temperatureConstants)
        Exchange(ar, t);
    for (float* v : {&m_cBB, &m_cS, &m_tBB, &m_nBB, &m_c2nu, &m_c1nu3, &m_slope, &m_intercept})
        Exchange(ar, *v);
}

bool CFengYunCalibration::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Resetting comes before the reads, so a value absent from the registry keeps its default. It
    // also zeroes m_c2nu, and the derived values, which the blocks do not hold, are then computed
    // afresh.
    if (reset)
        ResetCoefficients();
    // The base class gets the key already opened here. From this point each way out has to pass
    // CloseKey.
    if (!CBaseAVHRRCalibration::ReadRegistry(root, keyPath, reset, key)) {
        CloseKey(key, openKey);
        return false;
    }
    calib_detail::ReadVersionAndType(key, m_calibrationType);
    if (IsThermalChannel())
        calib_detail::ReadBlock(key, "Infrared", [this](plat::Archive& ar) { SerializeInfrared(ar); });
    else
        calib_detail::ReadBlock(key, "Visible", [this](plat::Archive& ar) { SerializeVisible(ar); });
    CloseKey(key, openKey);
    return true;
}

bool CFengYunCalibration::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = CBaseAVHRRCalibration::WriteRegistry(root, keyPath, key);
    // Each step runs only if the one before it succeeded, and the key is closed in either case.
    if (ok) {
        ok = calib_detail::WriteVersionAndType(key, m_calibrationType);
        if (ok)
            ok = IsThermalChannel()
                     ? calib_detail::WriteBlock(key, "Infrared",
                                                [this](plat::Archive& ar) { SerializeInfrared(ar); })
                     : calib_detail::WriteBlock(key, "Visible",
                                                [this](plat::Archive& ar) { SerializeVisible(ar); });
    }
    CloseKey(key, openKey);
    return ok;
}

// Moves this channel's entries between the record and the members, in the direction given by
// toMembers. A channel index outside 0 to 9 moves nothing.
void CFengYunCalibration::ExchangeEntries(TEnhancedCalibration& record, bool toMembers)
{
    auto exchange = [&record, toMembers](int entry, float& member) {
        if (toMembers)
            member = record.GetFloat(entry);
        else
            record.SetFloat(entry, member);
    };
    const int i = m_channelIndex;
    if (i == 0 || i == 1) {
        exchange(TE::kGains + i, m_slopeScale);
        exchange(TE::kOffsets + i, m_slopeOffset);
    } else if (i >= 5 && i < kChannels) {
        // The record keeps channel indices 5 to 9 in a separate row, so index 5 uses kCHRPTGains +
        // 0 and index 9 kCHRPTGains + 4.
        exchange(TE::kCHRPTGains - 5 + i, m_slopeScale);
        exchange(TE::kCHRPTOffsets - 5 + i, m_slopeOffset);
    } else if (IsThermalChannel()) {
        for (int k = 0; k < 4; ++k) {
            for (int j = 0; j < 5; ++j)
                exchange(PRTEntry(i, k) + j, m_infrared.prt[k][j]);
            // The fifth coefficients sit in the rows of the NOAA correction table.
            exchange(43 + 4 * i + k, m_infrared.prt[k][5]);
            // There is no channel index in this entry: the three thermal channels share one set of
            // weights, and the last channel to fill a record decides them.
            exchange(TE::kPRTWeights + k, m_infrared.weights[k]);
        }
        // The fixed positions do not overlap: radiances take 45 to 47, the d5 values 51 to 62 and
        // the temperature constants 172 to 180 for channel indices 2 to 4.
        exchange(43 + i, m_infrared.spaceRadiance);
        for (int k = 0; k < 3; ++k)
            exchange(166 + 3 * i + k, m_infrared.temperatureConstants[k]);
    }
}

bool CFengYunCalibration::ApplyEnhancedCalibration(int satelliteNumber, const TEnhancedCalibration* record)
{
    if (!record || (satelliteNumber != 101 && satelliteNumber != 102))
        return false;
    // Taking the entries only reads the record.
    ExchangeEntries(const_cast<TE&>(*record), true);
    return true;
}

// Writes only the entries of this object's channel, so a complete record takes one call per
// channel on the same record.
bool CFengYunCalibration::FillEnhancedCalibration(TEnhancedCalibration* record) const
{
    if (!record)
        return false;
    // Giving the entries only reads the members.
    const_cast<CFengYunCalibration*>(this)->ExchangeEntries(*record, false);
    return true;
}

bool CFengYunCalibration::WriteEnhancedCalibrationFile(plat::Stream* file, const std::string& satelliteName,
                                                       const TEnhancedCalibration* record) const
{
    if (!file || !record)
        return false;
    // A name without "1C" counts as satellite 102. The text is made from the record passed in, not
    // from this object's coefficients.
    const int number = satelliteName.find("1C") != std::string::npos ? 101 : 102;
    const std::string t =
        EnhancedCalibrationFileText(*record, satelliteName, number, EnhancedFileKind::CHRPT);
    try {
        file->Write(t.data(), t.size());
    } catch (const plat::FileException&) {
        return false;
    }
    return true;
}

// Lists the editable values as pointers to the members, with their formats. FillEditorList and
// ReadEditorList both walk this list, so row and cell order tie a text to its member. The format
// limits what survives the trip: with "%.2f" a weight of 0.256 comes back as 0.26.
std::vector<CFengYunCalibration::EditorRow> CFengYunCalibration::GetEditorRows()
{
    std::vector<EditorRow> rows;
    if (!IsThermalChannel()) {
        if (m_channelIndex < 0 || m_channelIndex >= kChannels)
            return rows;
        rows.push_back({"VISIBLE CHANNEL:", {}});
        rows.push_back({"Slope offset:", {{&m_slopeOffset, "%.4f"}}});
        rows.push_back({"Slope scale:", {{&m_slopeScale, "%.4f"}}});
        return rows;
    }
    static const char* const kFormats[6] = {"%.5f", "%.6f", "%.6e", "%.6e", "%.6e", "%.6e"};
    rows.push_back({"THERMAL CHANNEL:", {}});
    for (int k = 0; k < 4; ++k) {
        EditorRow row{plat::Format("PRT-%1d coefficients:", k + 1), {}};
        for (int j = 0; j < 6; ++j)
            row.cells.push_back({&m_infrared.prt[k][j], kFormats[j]});
        rows.push_back(row);
    }
    EditorRow weights{"PRT weightings:", {}};
    for (float& w : m_infrared.weights)
        weights.cells.push_back({&w, "%.2f"});
    rows.push_back(weights);
    rows.push_back({"Space radiance:", {{&m_infrared.spaceRadiance, "%.3f"}}});
    float* t = m_infrared.temperatureConstants;
    rows.push_back({"Temperature conversion:", {{&t[0], "%.6f"}, {&t[1], "%.6f"}, {&t[2], "%.6f"}}});
    return rows;
}

bool CFengYunCalibration::FillEditorList(CEditorList* list) const
{
    if (!list)
        return false;
    list->Clear();
    list->InsertColumn(0, "Constant", CEditorList::alignLeft, 150);
    list->InsertColumn(1, "Coeff#0", CEditorList::alignRight, 80);
    if (IsThermalChannel()) {
        list->InsertColumn(2, "Coeff#1", CEditorList::alignRight, 80);
        list->InsertColumn(3, "Coeff#2", CEditorList::alignRight, 100);
        // Coefficient c goes to column c + 1, because column 0 holds the label.
        for (int c = 3; c < 6; ++c)
            list->InsertColumn(c + 1, plat::Format("Coeff#%d", c), CEditorList::alignRight, 100);
    }
    // The rows point at the members; filling only reads through them.
    for (const EditorRow& row : const_cast<CFengYunCalibration*>(this)->GetEditorRows()) {
        const int r = list->AddRow(row.label);
        for (size_t c = 0; c < row.cells.size(); ++c)
            list->SetCellText(
                r, static_cast<int>(c) + 1,
                plat::FormatExp3(row.cells[c].format, static_cast<double>(*row.cells[c].value)));
    }
    return true;
}

// Writes the cell texts back into the members by position, so the list has to come from
// FillEditorList with the same kind of channel. Text that is no number becomes 0 through atof. The
// table is built last, from the edited and recomputed values.
bool CFengYunCalibration::ReadEditorList(const CEditorList* list)
{
    if (!list)
        return false;
    const std::vector<EditorRow> rows = GetEditorRows();
    for (size_t r = 0; r < rows.size() && static_cast<int>(r) < list->GetRowCount(); ++r)
        for (size_t c = 0; c < rows[r].cells.size(); ++c)
            *rows[r].cells[c].value = static_cast<float>(
                std::atof(list->GetCellText(static_cast<int>(r), static_cast<int>(c) + 1).c_str()));
    // While the pass's samples are at hand the edited coefficients enter the
    // blackbody and slope too, not only the conversion of the table.
    if (m_sampleCount == kSamples)
        ComputeCoefficients();
    return BuildTable();
}
