/*
 * Keeps one calibration object per plane number and answers questions about a plane by handing
 * them to that object, found through Lookup; a plane without one gives a neutral answer, not an
 * error. Archive and file loading rebuild the whole collection, while import and registry reading
 * only update planes already present. Storing and importing mark the planes they handled in
 * m_planeFlags and m_anyFlagged, and GetPlaneListText turns those marks into the start of the
 * report, so the report has to be built before the flags are cleared.
 */
#include "calibration/CalibrationArray.h"

#include "calibration/EnhancedCalibration.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <strings.h>
#include <vector>

void CCalibrationArray::Reset(bool includeBases)
{
    if (includeBases)
        CSettings::Reset(true);
    m_reportText.clear();
    RemoveAll();
}

void CCalibrationArray::RemoveAll()
{
    m_calibrations.clear();
    m_planeFlags.clear();
    m_anyFlagged = false;
}

// Makes a deep copy: each plane gets its own duplicate, so the two arrays share no calibration
// objects. The report text and plane flags of the source are not taken over.
CSettings& CCalibrationArray::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    const auto* o = dynamic_cast<const CCalibrationArray*>(&other);
    // The self check must come before RemoveAll, which would otherwise empty the source as well.
    // Settings of another class pass on only their base part, and the planes here stay as they
    // are.
    if (!o || o == this)
        return *this;
    RemoveAll();
    for (const auto& [plane, calibration] : o->m_calibrations) {
        if (!calibration)
            continue;
        // A plane whose calibration cannot be duplicated is left out, not stored as a null entry.
        if (auto copy = DuplicateCalibration(calibration.get()))
            m_calibrations[plane] = std::move(copy);
    }
    return *this;
}

// Uses find, not the subscript operator, so asking about an unknown plane adds no entry. The
// pointer is non-const although the method is const, because several calibration methods, such as
// RawToValue, are not const. It stays owned by the array and dies with its entry.
CCalibration* CCalibrationArray::Lookup(int plane) const
{
    const auto it = m_calibrations.find(plane);
    return it == m_calibrations.end() ? nullptr : it->second.get();
}

// Takes ownership and destroys the plane's previous calibration, so pointers obtained earlier from
// Lookup become invalid. A null calibration leaves an entry that queries treat like a missing
// plane, but that makes ExportEnhancedCalibration fail.
void CCalibrationArray::SetAt(int plane, std::unique_ptr<CCalibration> calibration)
{
    m_calibrations[plane] = std::move(calibration);
}

bool CCalibrationArray::RawToRadiance(int plane, int raw, double* radiance) const
{
    if (!radiance)
        return false;
    const CCalibration* c = Lookup(plane);
    return c && c->RawToRadiance(raw, radiance);
}

int CCalibrationArray::GetPlaneKind(int plane) const
{
    const CCalibration* c = Lookup(plane);
    // The fallback is -1 and not 0, because 0 is kPlaneVisible, a real plane kind.
    return c ? c->GetPlaneKind() : kPlaneNone;
}

int CCalibrationArray::GetUnitKind(int plane) const
{
    const CCalibration* c = Lookup(plane);
    return c ? c->GetUnitKind() : kUnitNone;
}

std::string CCalibrationArray::GetValueFormat(int plane) const
{
    const CCalibration* c = Lookup(plane);
    return c ? c->GetValueFormat() : std::string();
}

std::string CCalibrationArray::GetUnitsText(int plane, int temperatureUnit) const
{
    const CCalibration* c = Lookup(plane);
    return c ? c->GetUnitsText(temperatureUnit) : std::string();
}

// The fallback of 0 equals the base class's own answer, so 0 does not tell a caller whether the
// plane exists.
int CCalibrationArray::GetChannelNumber(int plane) const
{
    const CCalibration* c = Lookup(plane);
    return c ? c->GetChannelNumber() : 0;
}

std::string CCalibrationArray::GetDescription(int plane) const
{
    const CCalibration* c = Lookup(plane);
    return c ? c->GetChannelName() : std::string();
}

double CCalibrationArray::GetWavelength(int plane) const
{
    const CCalibration* c = Lookup(plane);
    return c ? c->GetWavelength() : 0.0;
}

bool CCalibrationArray::HasCalibratedValues(int plane) const
{
    // Plane -1 asks whether at least one plane is calibrated, and is therefore not usable as a
    // plane number here.
    if (plane == -1)
        return std::any_of(m_calibrations.begin(), m_calibrations.end(),
                           [](const auto& entry) { return entry.second && entry.second->IsCalibrated(); });
    const CCalibration* c = Lookup(plane);
    return c && c->IsCalibrated();
}

std::string DescribeChannelsWithoutCoefficients(const std::vector<std::string>& channels)
{
    if (channels.empty())
        return {};
    std::string names;
    // The separator depends on the position: nothing before the first name, " and " before the
    // last, a comma otherwise. Three channels A, B and C give "A, B and C"; two give "A and B".
    for (size_t i = 0; i < channels.size(); ++i)
        names += (i == 0 ? "" : i + 1 == channels.size() ? " and " : ", ") + channels[i];
    if (channels.size() == 1)
        return "Channel " + names + " has no calibration coefficients, so its calibrated plane is left out";
    return "Channels " + names + " have no calibration coefficients, so their calibrated planes are left out";
}

// Asks about coefficients, not about IsCalibrated. The base class answers true, so a calibration
// class that does not override HasCoefficients counts as usable.
bool CCalibrationArray::HasUsableCalibration(int plane) const
{
    const CCalibration* c = Lookup(plane);
    return c && c->HasCoefficients();
}

bool CCalibrationArray::PixelToRaw(int plane, int pixel, int* raw) const
{
    if (!raw)
        return false;
    const CCalibration* c = Lookup(plane);
    return c && c->PixelToRaw(pixel, raw);
}

bool CCalibrationArray::PixelToValue(int plane, int pixel, double* value, int temperatureUnit) const
{
    if (!value)
        return false;
    CCalibration* c = Lookup(plane);
    return c && c->PixelToValue(pixel, value, temperatureUnit);
}

bool CCalibrationArray::RawToValue(int plane, int raw, double* value, int temperatureUnit) const
{
    if (!value)
        return false;
    CCalibration* c = Lookup(plane);
    return c && c->RawToValue(raw, value, temperatureUnit);
}

int CCalibrationArray::RawToValues(int plane, const uint16_t* raw, int count, double* values,
                                   int temperatureUnit) const
{
    if (!raw || !values || count <= 0)
        return 0;
    if (CCalibration* c = Lookup(plane))
        return c->RawToValues(raw, count, values, temperatureUnit);
    // A missing plane yields NaN for the whole run, the same marker the calibration uses for a
    // count without a value, so the caller never reads stale buffer contents. The early return
    // above leaves the buffer untouched.
    std::fill(values, values + count, std::numeric_limits<double>::quiet_NaN());
    return 0;
}

bool CCalibrationArray::Calibrate(int plane, int raw, double sunZenith, double* value,
                                  int temperatureUnit) const
{
    if (!value)
        return false;
    CCalibration* c = Lookup(plane);
    return c && c->CalibratePixel(raw, sunZenith, value, temperatureUnit);
}

bool CCalibrationArray::CalibrateWithGeometry(int plane, int raw, double latitude, double longitude,
                                              CTime time, double* value, int temperatureUnit) const
{
    if (!value)
        return false;
    CCalibration* c = Lookup(plane);
    return c && c->CalibrateWithGeometry(raw, latitude, longitude, time, value, temperatureUnit);
}

// Changes the value in place; it is the second step after RawToValue for calibrations whose
// CalibratesCountThenSun answers true. For others, Calibrate has to be used instead.
bool CCalibrationArray::NormaliseForSunZenith(int plane, double* value, double sunZenith) const
{
    if (!value)
        return false;
    const CCalibration* c = Lookup(plane);
    return c && c->NormaliseForSunZenith(value, sunZenith);
}

bool CCalibrationArray::FormatRaw(int plane, int raw, std::string* text, const std::string& format,
                                  int temperatureUnit) const
{
    if (!text)
        return false;
    CCalibration* c = Lookup(plane);
    return c && c->FormatRaw(raw, text, format, temperatureUnit);
}

bool CCalibrationArray::FormatPixel(int plane, int pixel, std::string* text, const std::string& format,
                                    int temperatureUnit) const
{
    if (!text)
        return false;
    CCalibration* c = Lookup(plane);
    return c && c->FormatPixel(pixel, text, format, temperatureUnit);
}

bool CCalibrationArray::FormatCalibratedPixel(int plane, int raw, double sunZenith, std::string* text,
                                              const std::string& format, int temperatureUnit) const
{
    if (!text)
        return false;
    CCalibration* c = Lookup(plane);
    return c && c->FormatCalibratedPixel(raw, sunZenith, text, format, temperatureUnit);
}

bool CCalibrationArray::FormatWithGeometry(int plane, int raw, double latitude, double longitude, CTime time,
                                           std::string* text, const std::string& format,
                                           int temperatureUnit) const
{
    if (!text)
        return false;
    CCalibration* c = Lookup(plane);
    return c && c->FormatWithGeometry(raw, latitude, longitude, time, text, format, temperatureUnit);
}

// Layout: the base settings, a version, the number of records, then for each record the plane
// number and the calibration's own data, which starts with its type id. Storing also flags the
// planes written, which SaveToFile reads for its report.
void CCalibrationArray::Serialize(plat::Archive& ar)
{
    CSettings::Serialize(ar);
    if (ar.IsStoring()) {
        // Null entries are not written, so they must not be counted either: three entries with one
        // null give a count of 2. A count of 3 would make the loader read past the last record.
        int32_t count = 0;
        for (const auto& entry : m_calibrations)
            if (entry.second)
                ++count;
        ar << int32_t{1} << count;
        for (const auto& [plane, calibration] : m_calibrations) {
            if (!calibration)
                continue;
            ar << static_cast<int32_t>(plane);
            calibration->Serialize(ar);
            m_planeFlags[plane] = 1;
            m_anyFlagged = true;
        }
        return;
    }
    RemoveAll();
    int32_t version, count;
    // The version is read to keep the archive in step; its value does not influence how the
    // records are read.
    ar >> version >> count;
    for (int32_t k = 0; k < count; ++k) {
        int32_t plane;
        ar >> plane;
        auto calibration = CreateCalibrationFromArchive(ar);
        // A record that cannot be read leaves the archive out of step; what
        // follows cannot be trusted.
        if (!calibration)
            throw plat::ArchiveException(plat::ArchiveException::badSchema, "unreadable calibration record");
        m_calibrations[plane] = std::move(calibration);
    }
}

// Answers false only when the path is empty or the file does not open. Unreadable contents surface
// as an exception from Serialize, with the old planes already removed, so ImportFile loads into a
// separate array and catches it.
bool CCalibrationArray::LoadFromFile(const std::string& path)
{
    plat::File file;
    if (path.empty() || !file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
        return false;
    plat::Archive ar(file, plat::Archive::load);
    Serialize(ar);
    ar.Close();
    return true;
}

bool CCalibrationArray::SaveToFile(const std::string& path)
{
    m_reportText.clear();
    m_anyFlagged = false;
    // Clears the marks of earlier operations, since Serialize only ever sets flags and the report
    // would otherwise name planes that were not written this time.
    for (auto& [plane, flag] : m_planeFlags)
        flag = 0;
    const bool ok =
        !path.empty() && plat::SaveArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
    // Planes written into a file that never took the old one's place were not exported.
    if (!ok) {
        m_planeFlags.clear();
        m_anyFlagged = false;
    }
    // The flags are still needed here: a successful save of planes 0 and 2 gives "Planes 1, 3 were
    // exported.", a failed one "No planes were exported."
    m_reportText = plat::Format("%sexported.\r\n\r\n", GetPlaneListText().c_str());
    if (ok)
        m_reportText += "The calibration data was exported successfully.";
    else
        m_reportText += plat::Format("The calibration data could not be exported to \"%s\".", path.c_str());
    m_planeFlags.clear();
    return ok;
}

bool CCalibrationArray::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (!CSettings::ReadRegistry(root, keyPath, reset, key)) {
        CloseKey(key, openKey);
        return false;
    }
    // Only planes already in the array are read, each from the subkey named after its number, such
    // as "\3" for plane 3. Subkeys of other planes create no calibration.
    for (const auto& [plane, calibration] : m_calibrations)
        if (calibration)
            calibration->ReadRegistry(root, keyPath + plat::Format("\\%d", plane), true, nullptr);
    CloseKey(key, openKey);
    return true;
}

bool CCalibrationArray::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (!CSettings::WriteRegistry(root, keyPath, key)) {
        CloseKey(key, openKey);
        return false;
    }
    std::string name;
    // Removes the subkeys left by earlier writes, so planes no longer present do not linger. Index
    // 0 is asked for each time because deleting a key moves the next one into its place. This has
    // to happen before the planes are written, or it would delete the new data.
    for (int guard = 0; guard < 100000 && EnumRegistryKey(key, 0, &name) == 0; ++guard) {
        // After a failed deletion the same key would be enumerated again, so the loop stops; the
        // guard bounds it in any case.
        if (DeleteRegistryKeyTree(&key, name) != 0)
            break;
    }
    bool ok = true;
    // One plane's failure does not stop the others; it only turns the final answer to false.
    for (const auto& [plane, calibration] : m_calibrations)
        if (calibration && !calibration->WriteRegistry(root, keyPath + plat::Format("\\%d", plane), nullptr))
            ok = false;
    CloseKey(key, openKey);
    return ok;
}

// Builds the opening of a report sentence, ending in a space so that the caller can append
// "imported." or "exported."
std::string CCalibrationArray::GetPlaneListText() const
{
    std::vector<int> planes;
    for (const auto& [plane, flag] : m_planeFlags)
        if (flag)
            planes.push_back(plane);
    if (!m_anyFlagged || planes.empty())
        return "No planes were ";
    std::sort(planes.begin(), planes.end());
    std::string text = plat::Format("Plane%s ", planes.size() > 1 ? "s" : "");
    // Plane numbers count from 0 internally but from 1 in the text, so plane 0 is shown as 1.
    for (size_t i = 0; i < planes.size(); ++i)
        text = plat::Format("%s%s%d", text.c_str(), i ? ", " : "", planes[i] + 1);
    text += planes.size() > 1 ? " were " : " was ";
    return text;
}

namespace {

bool HasEnhancedExtension(const std::string& path)
{
    std::string extension;
    // The comparison ignores case, so "ECF" selects the enhanced format too; a path without an
    // extension is treated as an array file.
    return GetFileExtension(path, extension) && strcasecmp(extension.c_str(), "ecf") == 0;
}

} // namespace

// Works in two stages: the file is first read completely into locals, so a damaged one leaves the
// calibrations here unchanged, and only then is each existing plane updated. Planes found only in
// the file are not added.
bool CCalibrationArray::ImportFile(const std::string& path)
{
    CCalibrationArray other;
    const bool enhanced = HasEnhancedExtension(path);
    int satelliteNumber = 0;
    TEnhancedCalibration record;
    std::string reason;
    bool outcome = false;
    try {
        if (enhanced) {
            outcome = ReadEnhancedCalibrationFile(path, &satelliteNumber, &record, &reason);
        } else {
            // An array file that cannot be opened leaves every plane without a
            // partner: the report then names no plane as imported.
            if (!other.LoadFromFile(path))
                other.RemoveAll();
            outcome = true;
        }
    } catch (const std::exception& e) {
        outcome = false;
        reason = plat::Format("The file is damaged or of another kind (%s).", e.what());
    }
    if (!outcome) {
        m_reportText = plat::Format("The calibration data could not be imported from \"%s\".", path.c_str());
        if (!reason.empty())
            m_reportText += "\r\n\r\n" + reason;
        return false;
    }

    m_reportText.clear();
    m_anyFlagged = false;
    bool answer = true;
    for (const auto& [plane, calibration] : m_calibrations) {
        m_planeFlags[plane] = 0;
        if (!calibration)
            continue;
        bool took = false;
        if (enhanced) {
            took = calibration->ApplyEnhancedCalibration(satelliteNumber, &record);
        } else if (const CCalibration* source = other.Lookup(plane);
                   source && source->GetTypeId() == calibration->GetTypeId()) {
            calibration->CopyFrom(*source);
            took = true;
        }
        if (took) {
            m_planeFlags[plane] = 1;
            m_anyFlagged = true;
        } else {
            // One plane without a match makes the answer false, but planes already updated keep
            // their new values and are still named in the report.
            answer = false;
        }
    }
    m_reportText = plat::Format("%simported.\r\n\r\n", GetPlaneListText().c_str());
    if (answer)
        m_reportText += "The calibration data was imported successfully.";
    else
        m_reportText += plat::Format("The calibration data could not be imported from \"%s\".", path.c_str());
    m_planeFlags.clear();
    return answer;
}

// Collects the coefficients of all planes in one record, then either writes it to the file or
// copies it to the caller. When a file is given, the record argument is not filled; with neither,
// the answer is false.
bool CCalibrationArray::ExportEnhancedCalibration(plat::Stream* file, const std::string& satelliteName,
                                                  TEnhancedCalibration* record) const
{
    // The record carries coefficients, not tables: the satellites' own calibrations, which both
    // exporters hand over, hold their coefficients but never see a pass's lines to build a table.
    const bool anyCoefficients = std::any_of(m_calibrations.begin(), m_calibrations.end(), [](const auto& entry) {
        return entry.second && entry.second->HasCoefficients();
    });
    if (!HasCalibratedValues(-1) && !anyCoefficients)
        return false;
    // Filling a local record first means that a failure halfway leaves the caller's record and the
    // file untouched.
    auto local = std::make_unique<TEnhancedCalibration>();
    const CCalibration* last = nullptr;
    for (const auto& [plane, calibration] : m_calibrations) {
        // All or nothing: a null entry, or a calibration that cannot fill its part, ends the
        // export.
        if (!calibration || !calibration->FillEnhancedCalibration(local.get()))
            return false;
        last = calibration.get();
    }
    // Any calibration could be asked to write, since the record already holds what every plane
    // filled in; the last one visited is used.
    if (file)
        return last && last->WriteEnhancedCalibrationFile(file, satelliteName, local.get());
    if (record) {
        *record = *local;
        return true;
    }
    return false;
}
