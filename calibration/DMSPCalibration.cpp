/*
 * Turns four pairs of offset and scale into a look-up table of calibrated values, indexed by raw
 * count; the plane kind and the raw bits pick the pair. InitialiseFromSource and ReadEditorList
 * both end in BuildTable, which hands the table to the base class. Copying, the registry and the
 * archive treat the base class's data first and the constants after it, and do not call BuildTable
 * themselves.
 */
#include "calibration/DMSPCalibration.h"

#include "calibration/CalibrationUtil.h"
#include "calibration/EditorList.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

using calib_detail::Exchange;

CDMSPCalibration::CDMSPCalibration() : CTabularCalibration(kTypeId)
{
    // ResetConstants copies this name into the type text, so it is set before Reset.
    m_instrumentName = "DMSP";
    Reset(true);
}

void CDMSPCalibration::ResetConstants()
{
    // Offset 0 and scale 1 in the order of the enum: a smooth visible plane then maps counts 0 to
    // 100 to themselves and higher ones to NaN.
    static const double defaults[kConstants] = {0, 1.0, 0, 1.0, 0, 1.0, 0, 1.0};
    std::copy(defaults, defaults + kConstants, m_constants);
    m_calibrationType = m_instrumentName;
}

void CDMSPCalibration::Reset(bool includeBases)
{
    if (includeBases)
        CTabularCalibration::Reset(true);
    ResetConstants();
}

CSettings& CDMSPCalibration::CopyFrom(const CSettings& other)
{
    CTabularCalibration::CopyFrom(other);
    // A source of another calibration class has no such constants, so those of this object stay as
    // they are.
    if (const auto* o = dynamic_cast<const CDMSPCalibration*>(&other); o && o != this) {
        m_calibrationType = o->m_calibrationType;
        std::copy(o->m_constants, o->m_constants + kConstants, m_constants);
    }
    return *this;
}

void CDMSPCalibration::SerializeConstants(plat::Archive& ar)
{
    // The order of the enum is the stored layout in the archive and in the registry block;
    // reordering it would load stored data into the wrong constants.
    for (double& c : m_constants)
        Exchange(ar, c);
}

bool CDMSPCalibration::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // The defaults go in before reading, because ReadBlock leaves the members alone when the value
    // is missing or has another size.
    if (reset)
        ResetConstants();
    if (!CTabularCalibration::ReadRegistry(root, keyPath, reset, key)) {
        CloseKey(key, openKey);
        return false;
    }
    calib_detail::ReadVersionAndType(key, m_calibrationType);
    calib_detail::ReadBlock(key, "Constants", [this](plat::Archive& ar) { SerializeConstants(ar); });
    CloseKey(key, openKey);
    return true;
}

bool CDMSPCalibration::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = CTabularCalibration::WriteRegistry(root, keyPath, key);
    if (ok) {
        ok =
            calib_detail::WriteVersionAndType(key, m_calibrationType) &&
            calib_detail::WriteBlock(key, "Constants", [this](plat::Archive& ar) { SerializeConstants(ar); });
    }
    CloseKey(key, openKey);
    return ok;
}

void CDMSPCalibration::Serialize(plat::Archive& ar)
{
    CTabularCalibration::Serialize(ar);
    int32_t version = 1;
    Exchange(ar, version);
    SerializeConstants(ar);
    if (ar.IsLoading() && m_planeKind == kPlaneInfrared)
        m_inverted = true;
}

bool CDMSPCalibration::InitialiseFromSource(CRawDataSource* source)
{
    if (!CTabularCalibration::InitialiseFromSource(source))
        return false;
    // Thermal counts run from warm to cold.
    if (m_planeKind == kPlaneInfrared)
        m_inverted = true;
    // BuildTable chooses by plane kind and raw bits, so it runs after the base class's
    // initialisation.
    UnitKindFromPlaneKind();
    return BuildTable();
}

bool CDMSPCalibration::InitialiseFromFile(const CReceivedDataItem*, CRawDataSource* source,
                                          const std::string&)
{
    return InitialiseFromSource(source);
}

double CDMSPCalibration::GetWavelength() const
{
    return m_planeKind == kPlaneVisible ? 0.75 : m_planeKind == kPlaneInfrared ? 11.7 : 0.0;
}

bool CDMSPCalibration::BuildTable()
{
    // Cleared before the work, so that each early return leaves the plane marked as not
    // calibrated.
    m_calibrated = false;
    const bool fine = m_rawBits == 6;
    const int entries = fine ? 64 : 256;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    try {
        std::vector<double> table(size_t(entries), nan);
        for (int i = 0; i < entries; ++i) {
            double v = 0;
            if (m_planeKind == kPlaneVisible) {
                v = fine ? i * m_constants[kFineAlbedoScale] + m_constants[kFineAlbedoOffset]
                         : i * m_constants[kSmoothAlbedoScale] + m_constants[kSmoothAlbedoOffset];
                // Albedo is a percentage, and a result outside 0 to 100 becomes NaN. With scale
                // 0.5 and offset -10, smooth count 10 gives -5 and so NaN, while count 100 gives
                // 40.
                if (v < 0 || v > 100)
                    v = nan;
            } else if (m_planeKind == kPlaneInfrared) {
                // The constants give kelvins and the table holds Celsius. Smooth counts are
                // reversed first: with scale 0.5 and offset 190, count 55 gives 200 * 0.5 + 190 -
                // 273.15 = 16.85.
                v = fine ? i * m_constants[kFineThermalScale] + m_constants[kFineThermalOffset] - 273.15
                         : (255 - i) * m_constants[kSmoothThermalScale] + m_constants[kSmoothThermalOffset] -
                               273.15;
            } else {
                return false;
            }
            table[size_t(i)] = v;
        }
        SetTable(std::move(table));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

namespace {
// Editor rows and the constants (offset, scale) they show; row 2 is empty.
struct Row {
    const char* label;
    // The scale is found at offset + 1, so each offset in the enum must be followed directly by
    // its scale; -1 marks a row without constants.
    int offset;
};
const Row kRows[] = {{"Fine thermal (\xC2\xB0K):", CDMSPCalibration::kFineThermalOffset},
                     {"Fine albedo (%):", CDMSPCalibration::kFineAlbedoOffset},
                     {"", -1},
                     {"Smooth thermal (\xC2\xB0K):", CDMSPCalibration::kSmoothThermalOffset},
                     {"Smooth albedo (%):", CDMSPCalibration::kSmoothAlbedoOffset}};
} // namespace

bool CDMSPCalibration::FillEditorList(CEditorList* list) const
{
    if (!list)
        return false;
    list->Clear();
    list->InsertColumn(0, "Constant", CEditorList::alignLeft, 120);
    list->InsertColumn(1, "Offset", CEditorList::alignRight, 80);
    list->InsertColumn(2, "Scale", CEditorList::alignCentre, 80);
    for (const Row& row : kRows) {
        // The blank row is added too, which keeps the list's row numbers equal to the kRows
        // indexes that ReadEditorList relies on.
        const int r = list->AddRow(row.label);
        if (row.offset < 0)
            continue;
        list->SetCellText(r, 1, plat::Format("%.1f", m_constants[row.offset]));
        list->SetCellText(r, 2, plat::Format("%.4f", m_constants[row.offset + 1]));
    }
    return true;
}

bool CDMSPCalibration::ReadEditorList(const CEditorList* list)
{
    if (!list)
        return false;
    // The 5 is the length of kRows and must follow it; a shorter list changes only the constants
    // whose rows it has.
    for (int r = 0; r < 5 && r < list->GetRowCount(); ++r) {
        if (kRows[r].offset < 0)
            continue;
        // atof answers 0 for a text that does not start with a number, so an emptied cell sets its
        // constant to 0.
        m_constants[kRows[r].offset] = std::atof(list->GetCellText(r, 1).c_str());
        m_constants[kRows[r].offset + 1] = std::atof(list->GetCellText(r, 2).c_str());
    }
    return BuildTable();
}
