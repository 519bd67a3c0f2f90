/*
 * Turns the counts of AVHRR channels in HRPT minor frames into albedo in percent or temperature in
 * degrees Celsius. AddLine gathers thermometer, back-scan and space samples; when the buffer is
 * full, ComputeCoefficients reduces them through ComputeBlackbody and ComputeThermalLine to a line
 * of radiance against count, which GetThermalValue then inverts with Planck's law. The classes for
 * NOAA-12, NOAA-14 and KLM supply the visible formula, the band correction and the editor rows
 * through overrides. The coefficients in m_thermal and the visible set must be in place before the
 * samples are reduced; they come from the registry, an archive, an enhanced calibration record or
 * the editor list. m_channelIndex decides which of these sets apply.
 */
#include "calibration/HRPTCalibration.h"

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
using calib_detail::ReadBlock;
using calib_detail::WriteBlock;

namespace {

// Byte positions and sizes of the calibration views in an HRPT minor frame.
constexpr uint64_t kIdOffset = 12, kIdSize = 4;
// The blocks lie back to back: each offset is the previous offset plus its size (16 + 8 = 24, 24 +
// 20 = 44, 44 + 60 = 104), so a frame of 204 bytes holds all of them.
constexpr uint64_t kTimeCodeOffset = 16, kTimeCodeSize = 8;
constexpr uint64_t kPRTOffset = 24, kPRTSize = 20;
constexpr uint64_t kBackScanOffset = 44, kBackScanSize = 60;
constexpr uint64_t kSpaceOffset = 104, kSpaceSize = 100;

// The word is stored low byte first whatever the host; the cast extends its sign, so the bytes FF
// FF give -1 and not 65535.
int Signed16(const uint8_t* p)
{
    return static_cast<int16_t>(plat::LoadLE16(p));
}

// The whole block must fit: a frame of 44 bytes still has the thermometer block (24 + 20), but not
// the back scan, which needs 104.
bool HasBlock(uint64_t length, uint64_t offset, uint64_t size)
{
    return length >= offset + size;
}

double Limit(double celsius)
{
    // A NaN means "no value" and must get through: std::max(-99.9, NaN) returns its first
    // argument, so without this test it would come out as a real -99.9.
    if (std::isnan(celsius))
        return celsius;
    return std::min(99.9, std::max(-99.9, celsius));
}

} // namespace

// ---------------------------------------------------------------------------
// CHRPTCalibration

CHRPTCalibration::CHRPTCalibration(int typeId) : CBaseAVHRRCalibration(typeId) {}

// With includeBases false only the members of this level are cleared, which lets ResetCoefficients
// walk down the hierarchy without resetting a base twice.
void CHRPTCalibration::Reset(bool includeBases)
{
    if (includeBases)
        CBaseAVHRRCalibration::Reset(true);
    ClearSamples();
    m_thermal = TAVHRRThermalCoefficients();
    m_calibrationType = m_instrumentName;
    // A c2 nu of 0 also serves as the mark "not computed yet" on which GetThermalValue starts the
    // computation.
    m_c2nu = m_c1nu3 = m_cBB = m_cS = m_tBB = m_nBB = m_slope = m_intercept = 0;
}

void CHRPTCalibration::ResetCoefficients()
{
    // The qualified name keeps the call at this level, whatever the class of the object.
    CHRPTCalibration::Reset(false);
}

// Empties the sample buffer for a new round. The counts must fall together with the arrays, as the
// 3A decision compares m_count3A with m_sampleCount. m_lineCounter goes on, because it counts all
// accepted lines and not the samples.
void CHRPTCalibration::ClearSamples()
{
    std::memset(m_prt, 0, sizeof m_prt);
    std::memset(m_backScan, 0, sizeof m_backScan);
    std::memset(m_space, 0, sizeof m_space);
    m_sampleCount = 0;
    m_addressSum = 0;
    m_count3A = 0;
}

CSettings& CHRPTCalibration::CopyFrom(const CSettings& other)
{
    CBaseAVHRRCalibration::CopyFrom(other);
    // Settings of another class give only what the base copies. The derived slope and intercept go
    // along with the coefficients, so the copy can convert counts without having seen a frame; the
    // samples are not assigned here.
    if (const auto* o = dynamic_cast<const CHRPTCalibration*>(&other); o && o != this) {
        m_calibrationType = o->m_calibrationType;
        m_thermal = o->m_thermal;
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

// After this ComputeBlackbody refuses to work until 100 more lines have been accepted; samples
// already taken stay in the buffer.
bool CHRPTCalibration::RestartLineCount()
{
    m_lineCounter = 0;
    return false;
}

// Takes one minor frame. Each block is read only if the frame is long enough for it. The time code
// comes first, so that the day of year is known if this very frame completes the buffer.
bool CHRPTCalibration::AddLine(int lineNumber, const uint8_t* frame, uint64_t length)
{
    if (!CBaseAVHRRCalibration::AddLine(lineNumber, frame, length))
        return false;
    TakeFrameExtras(frame, length);
    // A restart has to come before the sampling test, since both look at m_sampleCount and the
    // frame at hand may be the first sample of the new round.
    if (RestartsSampling(m_sampleCount))
        ClearSamples();
    if (IsSamplingLine(m_sampleCount)) {
        const int pos = m_sampleCount;
        if (HasBlock(length, kIdOffset, kIdSize)) {
            // Takes bits 3 to 6 of the byte: 0x28 shifted by 3 gives 5.
            m_addressSum = static_cast<int16_t>(m_addressSum + ((frame[kIdOffset] >> 3) & 0xF));
            CountSampledFrame(frame, length);
        }
        if (HasBlock(length, kPRTOffset, kPRTSize)) {
            const uint8_t* b = frame + kPRTOffset;
            // The mean of three consecutive words in integer arithmetic, so the fraction is
            // dropped: 300, 301 and 301 give 902 / 3 = 300.
            m_prt[pos] = (Signed16(b + 10) + Signed16(b + 12) + Signed16(b + 14)) / 3;
        }
        if (HasBlock(length, kBackScanOffset, kBackScanSize)) {
            const uint8_t* b = frame + kBackScanOffset;
            // Ten groups of three words, 6 bytes a group; c stands for channel index c + 2. For c
            // = 1 and k = 2 the word is at byte 12 + 2 = 14 of the block.
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int k = 0; k < 10; ++k)
                    sum += Signed16(b + 6 * k + 2 * c);
                m_backScan[c][pos] = sum / 10;
            }
        }
        if (HasBlock(length, kSpaceOffset, kSpaceSize)) {
            const uint8_t* b = frame + kSpaceOffset;
            // Ten groups of five words, 10 bytes a group. The 4 passes over the first two words,
            // so that c means the same channel as in the back scan. The last word read starts at
            // 90 + 4 + 4 = 98, within the 100 bytes.
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int k = 0; k < 10; ++k)
                    sum += Signed16(b + 10 * k + 4 + 2 * c);
                m_space[c][pos] = sum / 10;
            }
        }
        ++m_sampleCount;
        // The equality makes this run once per filled buffer. m_lineCounter is raised only
        // afterwards, so the 100 lines ComputeBlackbody asks for are lines before this one.
        if (m_sampleCount == kSamples)
            ComputeCoefficients(GetPendingDayOfYear());
    }
    ++m_lineCounter;
    return true;
}

// Reduces the thermometer samples to four mean counts, turns each into a temperature with its own
// fourth-degree polynomial and adds them up by weight. On false the output is left untouched, so
// callers must test the result.
bool CHRPTCalibration::ComputeBlackbody(float* weightedTemperature) const
{
    // Only the samples actually collected take part: positions never filled
    // would enter the means as zero counts.
    if (m_lineCounter < 100 || m_sampleCount <= 0)
        return false;
    int means[4];
    if (!ComputePRTMeans(m_prt, m_sampleCount, means))
        return false;
    double t = 0;
    for (int k = 0; k < 4; ++k) {
        // The 20 coefficients are four rows of five, constant term first. With 276, 0.05, 0, 0, 0
        // a mean count of 300 gives 276 + 15 = 291.
        const float* d = &m_thermal.prt[5 * k];
        const double c = means[k];
        const float ti =
            static_cast<float>(d[0] + d[1] * c + d[2] * c * c + d[3] * c * c * c + d[4] * c * c * c * c);
        // The weights are not normalised: four weights of 0.25 give the plain mean, while a sum
        // other than 1 would scale the temperature.
        t += m_thermal.weights[k] * ti;
    }
    *weightedTemperature = static_cast<float>(t);
    return true;
}

// Lays the calibration line through two known points, the space view and the blackbody, whose
// radiance follows from tBB by Planck's law. Call it only after ComputeBlackbody succeeded: that
// guarantees at least one sample for the divisions by n below.
void CHRPTCalibration::ComputeThermalLine(float tBB, float nu)
{
    m_tBB = tBB;
    m_c2nu = static_cast<float>(kPlanckC2 * nu);
    m_c1nu3 = static_cast<float>(kPlanckC1 * nu * nu * nu);
    m_nBB = static_cast<float>(m_c1nu3 / (std::exp(static_cast<double>(m_c2nu) / tBB) - 1.0));
    if (!UsesThermalSlope())
        return;
    // The sample arrays start at channel index 2. For KLM the test above lets only the indices 2
    // to 4 through, so c stays within 0 to 2.
    const int c = m_channelIndex - 2;
    const int n = m_sampleCount;
    long sumBB = 0, sumS = 0;
    for (int i = 0; i < n; ++i) {
        sumBB += m_backScan[c][i];
        sumS += m_space[c][i];
    }
    m_cBB = static_cast<float>(static_cast<double>(sumBB) / n);
    m_cS = static_cast<float>(static_cast<double>(sumS) / n);
    // Example: space radiance 0 at count 990 and blackbody radiance 96 at count 390 give a slope
    // of 96 / (390 - 990) = -0.16 and an intercept of 0.16 * 990 = 158.4; count 690 then has
    // radiance 48.
    m_slope = static_cast<float>((static_cast<double>(m_nBB) - m_thermal.spaceRadiance) / (m_cBB - m_cS));
    m_intercept = static_cast<float>(m_thermal.spaceRadiance - static_cast<double>(m_slope) * m_cS);
}

// Count to radiance by the line, then the radiance correction, the inverse Planck function, the
// band correction of ToCelsius and the limits. The coefficients are computed on first use if no
// full buffer has done it.
double CHRPTCalibration::GetThermalValue(int count)
{
    if (m_c2nu == 0)
        ComputeCoefficients(GetPendingDayOfYear());
    double n = static_cast<double>(m_slope) * count + m_intercept;
    // An exact zero is lifted just above zero before the correction, so that by itself it still
    // goes through the logarithm and not to the lower limit below.
    if (n == 0)
        n = 1e-6;
    n = CorrectRadiance(n);
    // Counts beyond the space count give radiances below zero, colder than any scene: the lower
    // limit, as the temperature of a radiance falling to zero runs down to 0 K. The logarithm
    // would give no number there. Without coefficients (c2 nu of 0) there is still no value.
    if (n <= 0 && m_c2nu > 0)
        return Limit(ToCelsius(0.0));
    // Without coefficients both constants are 0, so this is 0 / log(1) = 0 / 0, a NaN that Limit
    // hands on as "no value".
    const double te = m_c2nu / std::log(m_c1nu3 / n + 1.0);
    return Limit(ToCelsius(te));
}

// A visible plane needs the visible set; an infra-red one needs at least one thermometer
// coefficient and one weight other than zero, besides the thermal constants. A plane of neither
// kind needs nothing and passes.
bool CHRPTCalibration::HasCoefficients() const
{
    const int kind = GetChannelPlaneKind(m_channelIndex);
    if (kind == kPlaneVisible)
        return HasVisibleCoefficients();
    if (kind != kPlaneInfrared)
        return true;
    const TAVHRRThermalCoefficients& t = m_thermal;
    const bool prt = std::any_of(std::begin(t.prt), std::end(t.prt), [](float d) { return d != 0; });
    const bool weights = std::any_of(std::begin(t.weights), std::end(t.weights), [](float w) { return w != 0; });
    return prt && weights && HasThermalConstants();
}

// The polynomial is a correction added to n, so a[1] is the deviation from a factor of 1. With 1,
// -0.05 and 0.001 a radiance of 100 becomes 100 + 1 - 5 + 10 = 106; three zeros leave n unchanged.
double CHRPTCalibration::CorrectRadiance(double n) const
{
    const float* a = m_thermal.radianceCorrection;
    return n + a[0] + a[1] * n + a[2] * n * n;
}

// Expects 24 floats in a row: the four polynomials of five, then the four weights. For a channel
// without a thermal set nothing is copied, but the table is still rebuilt.
bool CHRPTCalibration::SetPRTCoefficients(const float* coefficients)
{
    if (!coefficients)
        return false;
    if (HasThermalSet()) {
        std::memcpy(m_thermal.prt, coefficients, sizeof m_thermal.prt);
        std::memcpy(m_thermal.weights, coefficients + 20, sizeof m_thermal.weights);
    }
    return RebuildAfterEdit();
}

bool CHRPTCalibration::RebuildAfterEdit()
{
    // While the pass's samples are at hand the edited coefficients enter the
    // blackbody and slope too, not only the conversion of the table.
    if (m_sampleCount == kSamples)
        ComputeCoefficients(GetPendingDayOfYear());
    return BuildTable();
}

// The rows hold pointers into this object and are valid only while it lives. Their order is a
// contract between FillEditorList and ReadEditorList, which find a row by its position alone; both
// therefore have to be called for the same channel state.
std::vector<CHRPTCalibration::EditorRow> CHRPTCalibration::GetEditorRows()
{
    std::vector<EditorRow> rows;
    AddVisibleEditorRows(rows);
    if (HasThermalSet())
        AddThermalEditorRows(rows);
    return rows;
}

void CHRPTCalibration::AddPRTEditorRows(std::vector<EditorRow>& rows)
{
    static const char* const kFormats[5] = {"%.5f", "%.6f", "%.6e", "%.5f", "%.5f"};
    // A heading has no cells: filling shows just its label, and reading passes over it while still
    // counting it as a row.
    rows.push_back({"THERMAL CHANNEL:", {}});
    for (int k = 0; k < 4; ++k) {
        EditorRow row{plat::Format("PRT-%1d coefficients:", k + 1), {}};
        for (int j = 0; j < 5; ++j)
            row.cells.push_back({&m_thermal.prt[5 * k + j], nullptr, kFormats[j]});
        rows.push_back(row);
    }
    EditorRow weights{"PRT weightings:", {}};
    for (float& w : m_thermal.weights)
        weights.cells.push_back({&w, nullptr, "%.2f"});
    rows.push_back(weights);
}

bool CHRPTCalibration::FillEditorList(CEditorList* list) const
{
    if (!list)
        return false;
    list->Clear();
    list->InsertColumn(0, "Constant", CEditorList::alignLeft, 150);
    list->InsertColumn(1, "Coeff#0", CEditorList::alignRight, 80);
    // A thermometer row has five coefficients, hence six columns with the label; the visible rows
    // have a single value and do with two.
    if (HasThermalSet()) {
        list->InsertColumn(2, "Coeff#1", CEditorList::alignRight, 80);
        list->InsertColumn(3, "Coeff#2", CEditorList::alignRight, 100);
        list->InsertColumn(4, "Coeff#3", CEditorList::alignRight, 80);
        list->InsertColumn(5, "Coeff#4", CEditorList::alignRight, 80);
    }
    // The rows point at the members; filling only reads through them.
    for (const EditorRow& row : const_cast<CHRPTCalibration*>(this)->GetEditorRows()) {
        const int r = list->AddRow(row.label);
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const EditorCell& cell = row.cells[c];
            // Exponents with three digits, as the Windows program shows them.
            const std::string text = cell.integer
                                         ? plat::FormatExp3(cell.format, *cell.integer)
                                         : plat::FormatExp3(cell.format, static_cast<double>(*cell.value));
            list->SetCellText(r, static_cast<int>(c) + 1, text);
        }
    }
    return true;
}

// Writes the texts of the list back through the pointers of the rows. A shorter list leaves the
// remaining members as they are, text that is no number gives 0, and a member takes its value at
// the precision the row's format printed.
bool CHRPTCalibration::ReadEditorList(const CEditorList* list)
{
    if (!list)
        return false;
    const std::vector<EditorRow> rows = GetEditorRows();
    for (size_t r = 0; r < rows.size() && static_cast<int>(r) < list->GetRowCount(); ++r) {
        for (size_t c = 0; c < rows[r].cells.size(); ++c) {
            const std::string text = list->GetCellText(static_cast<int>(r), static_cast<int>(c) + 1);
            const EditorCell& cell = rows[r].cells[c];
            if (cell.integer)
                *cell.integer = std::atoi(text.c_str());
            else
                *cell.value = static_cast<float>(std::atof(text.c_str()));
        }
    }
    return RebuildAfterEdit();
}

// The order is the archive format: each weight follows its own five coefficients, and the two sets
// of three constants alternate. Reading and writing share this code, so a changed order would make
// stored archives unreadable.
void CHRPTCalibration::SerialiseThermalBlock(plat::Archive& ar)
{
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 5; ++j)
            Exchange(ar, m_thermal.prt[5 * k + j]);
        Exchange(ar, m_thermal.weights[k]);
    }
    Exchange(ar, m_thermal.spaceRadiance);
    for (int k = 0; k < 3; ++k) {
        Exchange(ar, m_thermal.radianceCorrection[k]);
        Exchange(ar, m_thermal.temperatureConstants[k]);
    }
    Exchange(ar, m_thermal.centralWaveNumber);
}

void CHRPTCalibration::SerialiseThermalDerived(plat::Archive& ar)
{
    Exchange(ar, m_c2nu);
    Exchange(ar, m_c1nu3);
    Exchange(ar, m_slope);
    Exchange(ar, m_intercept);
}

// toMembers gives the direction, so that a single list of entry numbers in ExchangeEntries serves
// both taking a record and filling one.
void CHRPTCalibration::TEntryExchange::Float(int entry, float& member) const
{
    if (toMembers)
        member = record.GetFloat(entry);
    else
        record.SetFloat(entry, member);
}

void CHRPTCalibration::TEntryExchange::Int(int entry, int32_t& member) const
{
    if (toMembers)
        member = record.GetInt(entry);
    else
        record.SetInt(entry, member);
}

// Takes the coefficients only; neither the slope nor the table is computed again here. Nothing is
// changed when the record is missing or the satellite number is not accepted.
bool CHRPTCalibration::ApplyEnhancedCalibration(int satelliteNumber, const TEnhancedCalibration* record)
{
    if (!record || !AcceptsSatelliteNumber(satelliteNumber))
        return false;
    // Taking the entries only reads the record.
    ExchangeEntries({const_cast<TE&>(*record), true});
    return true;
}

bool CHRPTCalibration::FillEnhancedCalibration(TEnhancedCalibration* record) const
{
    if (!record)
        return false;
    // Giving the entries only reads the members.
    const_cast<CHRPTCalibration*>(this)->ExchangeEntries({*record, false});
    return true;
}

void CHRPTCalibration::ExchangeEntries(const TEntryExchange& x)
{
    if (!HasThermalSet())
        return;
    const int i = m_channelIndex;
    // The cast also accepts classes derived from the KLM calibration under a type id of their own,
    // which a comparison of m_typeId would miss.
    const bool klm = dynamic_cast<const CHRPTKLMCalibration*>(this) != nullptr;
    for (int k = 0; k < 20; ++k)
        x.Float(TE::kPRT + k, m_thermal.prt[k]);
    for (int k = 0; k < 4; ++k)
        x.Float(TE::kPRTWeights + k, m_thermal.weights[k]);
    x.Float(43 + i, m_thermal.spaceRadiance);
    x.Float(46 + i, m_thermal.centralWaveNumber);
    if (klm || m_typeId == CHRPT14Calibration::kTypeId)
        for (int k = 0; k < 3; ++k)
            x.Float(157 + 3 * i + k, m_thermal.radianceCorrection[k]);
    if (klm)
        for (int k = 0; k < 3; ++k)
            x.Float(166 + 3 * i + k, m_thermal.temperatureConstants[k]);
}

bool CHRPTCalibration::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // The reset has to come before any reading, or it would wipe out what was read. The results of
    // the blocks below are not tested, so a missing block does not fail the call.
    if (reset)
        ResetCoefficients();
    // The key already opened is passed on, so that the base reads from the same one; each way out
    // from here goes through CloseKey.
    if (!CBaseAVHRRCalibration::ReadRegistry(root, keyPath, reset, key)) {
        CloseKey(key, openKey);
        return false;
    }
    calib_detail::ReadVersionAndType(key, m_calibrationType);
    if (HasVisibleSet())
        ReadBlock(key, "Visible", [this](plat::Archive& ar) { SerializeVisibleSet(ar); });
    if (HasThermalSet())
        ReadBlock(key, "Infrared", [this](plat::Archive& ar) { m_thermal.SerializeRegistryBlock(ar); });
    ReadExtraRegistry(key);
    CloseKey(key, openKey);
    return true;
}

// Unlike reading, writing stops at the first step that fails and reports it; blocks written before
// that stay in the registry. The key is closed in both cases.
bool CHRPTCalibration::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = CBaseAVHRRCalibration::WriteRegistry(root, keyPath, key);
    if (ok) {
        ok = calib_detail::WriteVersionAndType(key, m_calibrationType);
        if (ok && HasVisibleSet())
            ok = WriteBlock(key, "Visible", [this](plat::Archive& ar) { SerializeVisibleSet(ar); });
        if (ok && HasThermalSet())
            ok = WriteBlock(key, "Infrared",
                            [this](plat::Archive& ar) { m_thermal.SerializeRegistryBlock(ar); });
        if (ok)
            ok = WriteExtraRegistry(key);
    }
    CloseKey(key, openKey);
    return ok;
}

bool CHRPTCalibration::WriteEnhancedCalibrationFile(plat::Stream* file, const std::string& satelliteName,
                                                    const TEnhancedCalibration* record) const
{
    if (!file || !record)
        return false;
    const bool klm = dynamic_cast<const CHRPTKLMCalibration*>(this) != nullptr;
    // The layout of the text follows the class: KLM and whatever derives from it, NOAA-12 by its
    // type id, and the NOAA-14 layout for the rest. The values come from the record, not from the
    // members.
    const EnhancedFileKind kind = klm                                       ? EnhancedFileKind::KLM
                                  : m_typeId == CHRPT12Calibration::kTypeId ? EnhancedFileKind::NOAA12
                                                                            : EnhancedFileKind::NOAA14;
    const std::string t =
        EnhancedCalibrationFileText(*record, satelliteName, GetFileSatelliteNumber(satelliteName), kind);
    try {
        file->Write(t.data(), t.size());
    } catch (const plat::FileException&) {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// NOAA-12 and NOAA-14

CHRPTPODCalibration::CHRPTPODCalibration(int typeId, int satelliteNumber)
    : CHRPTCalibration(typeId), m_satelliteNumber(satelliteNumber)
{
}

void CHRPTPODCalibration::Reset(bool includeBases)
{
    if (includeBases)
        CHRPTCalibration::Reset(true);
    m_dayOfYear = 0;
    // Lets the next frame with a time code set the day again.
    m_dayKnown = false;
    m_launchDay = 183;
    m_launchYear = 2000;
    m_slopeScale = 0;
    m_slopeOffset = 0;
    // A stress of 1 and a decay of 0 are neutral: only the sun distance is then left in the factor
    // of ComputeCoefficients.
    m_stress = 1.0f;
    m_decay = 0;
    m_effectiveScale = 0;
    m_effectiveOffset = 0;
    m_computed = false;
}

void CHRPTPODCalibration::ResetCoefficients()
{
    CHRPTCalibration::ResetCoefficients();
    CHRPTPODCalibration::Reset(false);
}

CSettings& CHRPTPODCalibration::CopyFrom(const CSettings& other)
{
    CHRPTCalibration::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CHRPTPODCalibration*>(&other); o && o != this) {
        m_launchDay = o->m_launchDay;
        m_launchYear = o->m_launchYear;
        m_slopeScale = o->m_slopeScale;
        m_slopeOffset = o->m_slopeOffset;
        m_stress = o->m_stress;
        m_decay = o->m_decay;
        m_effectiveScale = o->m_effectiveScale;
        m_effectiveOffset = o->m_effectiveOffset;
        m_computed = o->m_computed;
    }
    return *this;
}

// Stores the inputs only. The effective scale and offset that GetVisibleValue works with keep
// their values until ComputeCoefficients succeeds.
void CHRPTPODCalibration::SetVisibleCoefficients(int launchDay, int launchYear, float slopeScale,
                                                 float slopeOffset, float stress, float decay)
{
    m_launchDay = launchDay;
    m_launchYear = launchYear;
    m_slopeScale = slopeScale;
    m_slopeOffset = slopeOffset;
    m_stress = stress;
    m_decay = decay;
}

// The sequence of the calls is the archive format. SerialiseLinearisation is the place where
// NOAA-12 puts its table, between the thermal block and the derived values.
void CHRPTPODCalibration::Serialize(plat::Archive& ar)
{
    CBaseAVHRRCalibration::Serialize(ar);
    int32_t version = 1;
    Exchange(ar, version);
    SerializeVisibleSet(ar);
    SerialiseThermalBlock(ar);
    SerialiseLinearisation(ar);
    Exchange(ar, m_effectiveScale);
    Exchange(ar, m_effectiveOffset);
    Exchange(ar, m_cBB);
    Exchange(ar, m_cS);
    Exchange(ar, m_tBB);
    Exchange(ar, m_nBB);
    Exchange(ar, m_computed);
    SerialiseThermalDerived(ar);
}

int CHRPTPODCalibration::GetChannelPlaneKind(int channelIndex) const
{
    if (channelIndex == 0 || channelIndex == 1)
        return kPlaneVisible;
    if (channelIndex >= 2 && channelIndex <= 4)
        return kPlaneInfrared;
    return kPlaneNone;
}

void CHRPTPODCalibration::TakeFrameExtras(const uint8_t* frame, uint64_t length)
{
    // The first frame with a whole time code settles the day for the pass; later frames are
    // ignored until a reset.
    if (m_dayKnown || !HasBlock(length, kTimeCodeOffset, kTimeCodeSize))
        return;
    const unsigned word = plat::LoadLE16(frame + kTimeCodeOffset);
    // The day is the nine bits above bit 0: a word of 400 gives day 200.
    m_dayOfYear = static_cast<int>((word >> 1) & 0x1FF);
    m_dayKnown = true;
}

// The visible factor is computed only after the blackbody succeeded, so with too few lines the
// visible channels keep their former scale as well. m_computed is set even then.
bool CHRPTPODCalibration::ComputeCoefficients(int dayOfYear)
{
    m_computed = true;
    float weighted = 0;
    if (!ComputeBlackbody(&weighted))
        return false;
    ComputeThermalLine(weighted, m_thermal.centralWaveNumber);
    // The sun-earth distance varies by 1.67 percent over the year and enters as its square: for
    // day 365 it is 1.0167, and the factor with neutral stress and decay becomes 1 / 1.0337 =
    // 0.967; around day 183 it is about 1.034.
    const double sun = 1.0 + 0.0167 * std::cos(2.0 * M_PI * dayOfYear / 365.0);
    const double factor = (1.0 + m_decay) * m_stress / (sun * sun);
    m_effectiveScale = static_cast<float>(factor * m_slopeScale);
    m_effectiveOffset = static_cast<float>(factor * m_slopeOffset);
    return true;
}

double CHRPTPODCalibration::GetVisibleValue(int count)
{
    // A scale of 0 means "not computed yet". If the computation is still not possible, scale and
    // offset stay as they are and the value follows from them.
    if (m_effectiveScale == 0)
        ComputeCoefficients(GetDayOfYear());
    const double v = static_cast<double>(m_effectiveScale) * count + m_effectiveOffset;
    return std::min(100.0, std::max(0.0, v));
}

void CHRPTPODCalibration::AddVisibleEditorRows(std::vector<EditorRow>& rows)
{
    if (m_channelIndex != 0 && m_channelIndex != 1)
        return;
    rows.push_back({"VISIBLE CHANNEL:", {}});
    rows.push_back({"Launch day:", {{nullptr, &m_launchDay, "%3d"}}});
    rows.push_back({"Launch year:", {{nullptr, &m_launchYear, "%4d"}}});
    rows.push_back({"Slope offset:", {{&m_slopeOffset, nullptr, "%.4f"}}});
    rows.push_back({"Slope scale:", {{&m_slopeScale, nullptr, "%.4f"}}});
    rows.push_back({"Stress:", {{&m_stress, nullptr, "%.4f"}}});
    rows.push_back({"Decay:", {{&m_decay, nullptr, "%.4f"}}});
}

void CHRPTPODCalibration::AddThermalEditorRows(std::vector<EditorRow>& rows)
{
    AddPRTEditorRows(rows);
    rows.push_back({"Space radiance:", {{&m_thermal.spaceRadiance, nullptr, "%.3f"}}});
    rows.push_back({"Central wave:", {{&m_thermal.centralWaveNumber, nullptr, "%.4f"}}});
    float* a = m_thermal.radianceCorrection;
    // Only NOAA-14 shows the radiance correction, matching ExchangeEntries, which exchanges it for
    // that type and for KLM.
    if (m_typeId == CHRPT14Calibration::kTypeId)
        rows.push_back({"Radiance correction:",
                        {{&a[0], nullptr, "%.4f"}, {&a[1], nullptr, "%.4f"}, {&a[2], nullptr, "%.7f"}}});
}

// Used for the archive and for the "Visible" block of the registry alike, so a new order or field
// changes both formats.
void CHRPTPODCalibration::SerializeVisibleSet(plat::Archive& ar)
{
    Exchange(ar, m_launchDay);
    Exchange(ar, m_launchYear);
    Exchange(ar, m_slopeScale);
    Exchange(ar, m_slopeOffset);
    Exchange(ar, m_stress);
    Exchange(ar, m_decay);
}

// The launch date is shared by the channels; the other values have one entry for each of the
// channel indices 0 and 1, such as 17 and 18 for the stress and 19 and 20 for the decay.
void CHRPTPODCalibration::ExchangeEntries(const TEntryExchange& x)
{
    if (HasVisibleSet()) {
        const int i = m_channelIndex;
        x.Int(TE::kLaunchDay, m_launchDay);
        x.Int(TE::kLaunchYear, m_launchYear);
        x.Float(2 + i, m_slopeScale);
        x.Float(8 + i, m_slopeOffset);
        x.Float(17 + i, m_stress);
        x.Float(19 + i, m_decay);
    }
    CHRPTCalibration::ExchangeEntries(x);
}

// ---------------------------------------------------------------------------
// NOAA-12

void CHRPT12Calibration::Reset(bool includeBases)
{
    if (includeBases)
        CHRPTPODCalibration::Reset(true);
    std::memset(m_linearisation, 0, sizeof m_linearisation);
}

void CHRPT12Calibration::ResetCoefficients()
{
    CHRPTPODCalibration::ResetCoefficients();
    CHRPT12Calibration::Reset(false);
}

CSettings& CHRPT12Calibration::CopyFrom(const CSettings& other)
{
    CHRPTPODCalibration::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CHRPT12Calibration*>(&other); o && o != this)
        std::memcpy(m_linearisation, o->m_linearisation, sizeof m_linearisation);
    return *this;
}

// The archive holds the table column by column, while the registry block of
// SerializeLinearisationRows goes row by row. The two must not be merged.
void CHRPT12Calibration::SerialiseLinearisation(plat::Archive& ar)
{
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < kRows; ++row)
            Exchange(ar, m_linearisation[row][col]);
}

// Adds the non-linearity correction of NOAA-12, interpolated first over the scene temperature in
// column 0 and then over the blackbody temperature m_tBB. Column 0 must fall from row to row. A
// temperature outside the table, or a table of zeros, gets no correction, only the step to
// Celsius.
double CHRPT12Calibration::ToCelsius(double te) const
{
    const auto& t = m_linearisation;
    if (te < t[0][0] && te > t[kRows - 1][0]) {
        int l = 0;
        // Finds the row pair that encloses te; a value equal to the lower row belongs to this
        // pair. Stopping at kRows - 2 keeps l + 1 inside the table.
        while (l < kRows - 2 && !(t[l][0] > te && t[l + 1][0] <= te))
            ++l;
        // Example: rows of 320 and 315 K with te = 318 give x = 0.4; corrections of 1 and 2 in a
        // column then give 1.4.
        const double x = (t[l][0] - te) / (t[l][0] - t[l + 1][0]);
        double c[3];
        for (int j = 0; j < 3; ++j)
            c[j] = t[l][j + 1] - (t[l][j + 1] - t[l + 1][j + 1]) * x;
        // The three columns belong to a blackbody of 10, 15 and 20 degrees Celsius, and the outer
        // ones hold beyond that range. At 12 degrees, 1.4 and 2.4 give 1.4 + 1.0 * 2 / 5 = 1.8, so
        // 318 K becomes 319.8 K or 46.65 degrees.
        const double internal = m_tBB - 273.15;
        double correction;
        if (internal < 10.0)
            correction = c[0];
        else if (internal <= 15.0)
            correction = c[0] + (c[1] - c[0]) * (internal - 10.0) / 5.0;
        else if (internal <= 20.0)
            correction = c[1] + (c[2] - c[1]) * (internal - 15.0) / 5.0;
        else
            correction = c[2];
        te += correction;
    }
    return te - 273.15;
}

void CHRPT12Calibration::ExchangeEntries(const TEntryExchange& x)
{
    CHRPTPODCalibration::ExchangeEntries(x);
    if (m_channelIndex == 3 || m_channelIndex == 4) {
        // The record stores a table row by row with four entries each; channel index 2 has none,
        // and so gets no table rows in the editor either.
        const int base = m_channelIndex == 3 ? TE::kChannel4Table : TE::kChannel5Table;
        for (int row = 0; row < kRows; ++row)
            for (int col = 0; col < 4; ++col)
                x.Float(base + 4 * row + col, m_linearisation[row][col]);
    }
}

void CHRPT12Calibration::AddThermalEditorRows(std::vector<EditorRow>& rows)
{
    CHRPTPODCalibration::AddThermalEditorRows(rows);
    if (m_channelIndex != 3 && m_channelIndex != 4)
        return;
    for (int r = 0; r < kRows; ++r)
        rows.push_back({r == 0 ? "Linearisation:" : " ",
                        {{&m_linearisation[r][0], nullptr, "%5.1f"},
                         {&m_linearisation[r][1], nullptr, "%6.2f"},
                         {&m_linearisation[r][2], nullptr, "%6.2f"},
                         {&m_linearisation[r][3], nullptr, "%6.2f"}}});
}

void CHRPT12Calibration::SerializeLinearisationRows(plat::Archive& ar)
{
    for (auto& row : m_linearisation)
        for (float& value : row)
            Exchange(ar, value);
}

void CHRPT12Calibration::ReadExtraRegistry(plat::HKEY key)
{
    if (HasThermalSet())
        ReadBlock(key, "Linearisation", [this](plat::Archive& ar) { SerializeLinearisationRows(ar); });
}

bool CHRPT12Calibration::WriteExtraRegistry(plat::HKEY key)
{
    // A channel without a thermal set has nothing to write, which counts as success and must not
    // fail WriteRegistry.
    return !HasThermalSet() ||
           WriteBlock(key, "Linearisation", [this](plat::Archive& ar) { SerializeLinearisationRows(ar); });
}

// ---------------------------------------------------------------------------
// NOAA KLM

CHRPTKLMCalibration::CHRPTKLMCalibration() : CHRPTCalibration(kTypeId) {}

CHRPTKLMCalibration::CHRPTKLMCalibration(int typeId) : CHRPTCalibration(typeId) {}

void CHRPTKLMCalibration::Reset(bool includeBases)
{
    if (includeBases)
        CHRPTCalibration::Reset(true);
    // Scales of 1 and offsets of 0 pass the count through as the value, up to the limits of 0 and
    // 100.
    m_slopeAScale = 1.0f;
    m_slopeBScale = 1.0f;
    m_slopeAOffset = 0;
    m_slopeBOffset = 0;
    m_breakPoint = 0;
    m_is3B = false;
}

void CHRPTKLMCalibration::ResetCoefficients()
{
    CHRPTCalibration::ResetCoefficients();
    CHRPTKLMCalibration::Reset(false);
}

CSettings& CHRPTKLMCalibration::CopyFrom(const CSettings& other)
{
    CHRPTCalibration::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CHRPTKLMCalibration*>(&other); o && o != this) {
        m_slopeAScale = o->m_slopeAScale;
        m_slopeBScale = o->m_slopeBScale;
        m_slopeAOffset = o->m_slopeAOffset;
        m_slopeBOffset = o->m_slopeBOffset;
        m_breakPoint = o->m_breakPoint;
        m_is3B = o->m_is3B;
    }
    return *this;
}

void CHRPTKLMCalibration::SetVisibleCoefficients(float slopeAScale, float slopeAOffset, float slopeBScale,
                                                 float slopeBOffset, int breakPoint)
{
    m_slopeAScale = slopeAScale;
    m_slopeAOffset = slopeAOffset;
    m_slopeBScale = slopeBScale;
    m_slopeBOffset = slopeBOffset;
    m_breakPoint = breakPoint;
}

// Here each scale is followed by its offset, whereas SerializeVisibleSet puts both scales first.
// That is why the fields are listed again and the function is not called.
void CHRPTKLMCalibration::Serialize(plat::Archive& ar)
{
    CBaseAVHRRCalibration::Serialize(ar);
    int32_t version = 1;
    Exchange(ar, version);
    Exchange(ar, m_slopeAScale);
    Exchange(ar, m_slopeAOffset);
    Exchange(ar, m_slopeBScale);
    Exchange(ar, m_slopeBOffset);
    Exchange(ar, m_breakPoint);
    SerialiseThermalBlock(ar);
    Exchange(ar, m_cBB);
    Exchange(ar, m_cS);
    Exchange(ar, m_tBB);
    Exchange(ar, m_nBB);
    Exchange(ar, m_is3B);
    SerialiseThermalDerived(ar);
}

std::string CHRPTKLMCalibration::Channel3Letter() const
{
    return m_channelIndex != 2 ? "" : m_is3B ? "B" : "A";
}

std::string CHRPTKLMCalibration::GetChannelName() const
{
    return CHRPTCalibration::GetChannelName() + Channel3Letter();
}

std::string CHRPTKLMCalibration::GetPlaneKindName() const
{
    return CHRPTCalibration::GetPlaneKindName() + Channel3Letter();
}

double CHRPTKLMCalibration::GetWavelength() const
{
    if (m_channelIndex == 2 && m_is3B)
        return 3.74;
    return CHRPTCalibration::GetWavelength();
}

// The kind of channel index 2 follows m_is3B, so it can change when ComputeCoefficients decides
// between 3A and 3B; HasCoefficients then asks for the other set.
int CHRPTKLMCalibration::GetChannelPlaneKind(int channelIndex) const
{
    switch (channelIndex) {
    case 0:
    case 1:
        return kPlaneVisible;
    case 2:
        return m_is3B ? kPlaneInfrared : kPlaneVisible;
    case 3:
    case 4:
        return kPlaneInfrared;
    default:
        return kPlaneNone;
    }
}

// AddLine calls this only after checking that the identification block is in the frame, so the
// byte can be read without looking at the length.
void CHRPTKLMCalibration::CountSampledFrame(const uint8_t* frame, uint64_t)
{
    if (frame[kIdOffset] & 1)
        ++m_count3A;
}

bool CHRPTKLMCalibration::UsesThermalSlope() const
{
    return (m_channelIndex == 2 && m_is3B) || m_channelIndex == 3 || m_channelIndex == 4;
}

bool CHRPTKLMCalibration::ComputeCoefficients(int)
{
    // Channel 3 worked as 3B unless most of the sampled lines selected 3A.
    m_is3B = m_count3A * 2 <= m_sampleCount;
    float weighted = 0;
    if (!ComputeBlackbody(&weighted))
        return false;
    const float* tc = m_thermal.temperatureConstants;
    // The blackbody temperature is taken to the effective one of the band before Planck's law;
    // ToCelsius undoes the same step for the scene. With A = 0.5 and B = 0.998, 290 K becomes
    // 289.92 K, and back again 290 K or 16.85 degrees.
    const float tBB = tc[1] + tc[2] * weighted;
    ComputeThermalLine(tBB, tc[0]);
    return true;
}

double CHRPTKLMCalibration::ToCelsius(double te) const
{
    // The band correction works on kelvin: T = (T_e - A) / B, then Celsius.
    const float* tc = m_thermal.temperatureConstants;
    return (te - tc[1]) / tc[2] - 273.15;
}

// Two lines that meet at the break point. With slopes of 0.05 and 0.15, offsets of -2 and -52 and
// a break point of 500, count 500 gives 23 and 501 gives 23.15; count 10 gives -1.5, which is
// raised to 0.
double CHRPTKLMCalibration::GetVisibleValue(int count)
{
    // The intersection count itself still belongs to the low-albedo slope (NOAA KLM User's Guide:
    // albedo = S1 * C + I1 for C <= I).
    const double v = count <= m_breakPoint ? static_cast<double>(m_slopeAScale) * count + m_slopeAOffset
                                           : static_cast<double>(m_slopeBScale) * count + m_slopeBOffset;
    return std::min(100.0, std::max(0.0, v));
}

void CHRPTKLMCalibration::AddVisibleEditorRows(std::vector<EditorRow>& rows)
{
    // Index 2 shows its visible rows whether it worked as 3A or 3B; the empty row at the end sets
    // them apart from the thermal rows that follow.
    if (m_channelIndex < 0 || m_channelIndex > 2)
        return;
    rows.push_back({"VISIBLE CHANNEL:", {}});
    rows.push_back({"Slope A offset:", {{&m_slopeAOffset, nullptr, "%.4f"}}});
    rows.push_back({"Slope A scale:", {{&m_slopeAScale, nullptr, "%.4f"}}});
    rows.push_back({"Slope B offset:", {{&m_slopeBOffset, nullptr, "%.4f"}}});
    rows.push_back({"Slope B scale:", {{&m_slopeBScale, nullptr, "%.4f"}}});
    rows.push_back({"Breakpoint:", {{nullptr, &m_breakPoint, "%0d"}}});
    if (m_channelIndex == 2)
        rows.push_back({"", {}});
}

void CHRPTKLMCalibration::AddThermalEditorRows(std::vector<EditorRow>& rows)
{
    AddPRTEditorRows(rows);
    float* a = m_thermal.radianceCorrection;
    float* t = m_thermal.temperatureConstants;
    rows.push_back({"Space radiance:", {{&m_thermal.spaceRadiance, nullptr, "%.3f"}}});
    rows.push_back({"Radiance correction:",
                    {{&a[0], nullptr, "%.4f"}, {&a[1], nullptr, "%.4f"}, {&a[2], nullptr, "%.7f"}}});
    rows.push_back({"Temperature conversion:",
                    {{&t[0], nullptr, "%.6f"}, {&t[1], nullptr, "%.6f"}, {&t[2], nullptr, "%.6f"}}});
}

void CHRPTKLMCalibration::SerializeVisibleSet(plat::Archive& ar)
{
    Exchange(ar, m_slopeAScale);
    Exchange(ar, m_slopeBScale);
    Exchange(ar, m_slopeAOffset);
    Exchange(ar, m_slopeBOffset);
    Exchange(ar, m_breakPoint);
}

void CHRPTKLMCalibration::ExchangeEntries(const TEntryExchange& x)
{
    // Five groups of three entries, one for each of the channel indices 0 to 2: the slope A scales
    // are 2 to 4, the break points 14 to 16.
    if (HasVisibleSet()) {
        const int i = m_channelIndex;
        x.Float(2 + i, m_slopeAScale);
        x.Float(5 + i, m_slopeBScale);
        x.Float(8 + i, m_slopeAOffset);
        x.Float(11 + i, m_slopeBOffset);
        x.Int(14 + i, m_breakPoint);
    }
    // Channel 3 takes both its visible and its thermal entries.
    CHRPTCalibration::ExchangeEntries(x);
}

// Reads the number after "NOAA", passing over blanks, hyphens and underscores: "NOAA-18" gives 18.
// A name without it, without digits or with a number below 15 gives 15, the lowest number
// returned.
int CHRPTKLMCalibration::GetFileSatelliteNumber(const std::string& name) const
{
    const size_t at = name.find("NOAA");
    if (at == std::string::npos)
        return 15;
    size_t i = at + 4;
    while (i < name.size() && (name[i] == ' ' || name[i] == '-' || name[i] == '_'))
        ++i;
    const int number = std::atoi(name.c_str() + i);
    return std::max(15, number);
}
