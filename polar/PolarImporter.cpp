/*
 * Turns recorded satellite passes from a source folder into archive entries, with an optional copy
 * of the raw frames beside navigation, overlay, preview and information files. Refresh rescans the
 * source list, GetListOrder orders it by time without moving it, and RunImport works through
 * indexes into it one pass at a time. The HRPT layer reads frame after frame into one shared data
 * unit, which feeds the copy, line map, statistics, calibrations and preview bitmap. After that
 * the copy is committed and the side files are written. Source, destination, unit and preview are
 * shared members, so they are released between passes.
 */
#include "polar/PolarImporter.h"

#include "calibration/BaseAVHRRCalibration.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "core/TextFunctions.h"
#include "navigation/Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Picture.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/Text.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"
#include "polar/PassNavigation.h"
#include "processing/EnhancementEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <sys/stat.h>

using plat::Format;

namespace {

constexpr unsigned kYesNoQuestion = 0x04 | 0x20; // MB_YESNO | MB_ICONQUESTION
constexpr unsigned kStop = 0x10;                 // MB_OK | MB_ICONSTOP
constexpr int kIdYes = 6;

// The current value doubles as the fallback handed to the registry read, so a default set
// beforehand can stand when there is no stored value. Any number other than zero reads as true.
void ReadBool(HKEY* key, const char* name, bool& value)
{
    uint32_t v = value ? 1 : 0;
    ReadRegistryDword(key, name, &v, v);
    value = v != 0;
}

bool WriteDword(HKEY* key, const char* name, uint32_t value)
{
    return WriteRegistryDword(key, name, &value) == 0;
}

std::string FileNameOf(const std::string& path)
{
    std::string name;
    if (!GetFileName(path, name))
        name = path;
    return name;
}

// An empty folder stays empty and so keeps meaning the current folder; adding a slash to it would
// turn it into the root.
std::string Trailing(const std::string& folder)
{
    return !folder.empty() && folder.back() != '/' ? folder + "/" : folder;
}

// Gives one spelling per folder so that folders can be compared as text: links and dots are
// resolved as far as the path exists, and "/data/in/" and "/data/in" both become "/data/in". If
// resolving fails, the text is used as given. The root keeps its slash, since a string of one
// character is not shortened.
std::string Canonical(const std::string& folder)
{
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(std::filesystem::path(folder), ec);
    std::string s = ec ? folder : p.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

// ------------------------------------------------------------------ settings

CPolarOrbiterImporterDlgSettings::CPolarOrbiterImporterDlgSettings()
{
    SetDefaults();
}

CPolarOrbiterImporterDlgSettings::CPolarOrbiterImporterDlgSettings(const CPolarOrbiterImporterDlgSettings& other)
    : CSettings(other)
{
    CopyFrom(other);
}

CSettings& CPolarOrbiterImporterDlgSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // Settings of another class pass on just their CSettings part. The test against this skips the
    // member copies on self-assignment.
    if (auto* o = dynamic_cast<const CPolarOrbiterImporterDlgSettings*>(&other); o && o != this) {
        m_inputPath = o->m_inputPath;
        m_outputToOtherPath = o->m_outputToOtherPath;
        m_outputPath = o->m_outputPath;
        m_outputPurge = o->m_outputPurge;
        m_displayOverlays = o->m_displayOverlays;
        m_previewEnhancementCurve = o->m_previewEnhancementCurve;
        m_previewOverlays = o->m_previewOverlays;
    }
    return *this;
}

void CPolarOrbiterImporterDlgSettings::SetDefaults()
{
    CSettings::SetDefaults();
    m_inputPath.clear();
    m_outputToOtherPath = false;
    m_outputPath.clear();
    m_outputPurge = false;
    m_displayOverlays = true;
    m_previewEnhancementCurve = 1;
    // The overlay settings get their own defaults first, so the grid and the four preview overlays
    // set below have the last word.
    m_previewOverlays.SetDefaults();
    m_previewOverlays.m_majorGrid = true;
    m_previewOverlays.m_majorSpacing = 10.0;
    m_previewOverlays.AddOverlay(true, "Preview borders", plat::RGB(255, 0, 0), 0, 0);
    m_previewOverlays.AddOverlay(true, "Preview lakes", plat::RGB(0, 0, 255), 0, 0);
    m_previewOverlays.AddOverlay(true, "Preview coastlines", plat::RGB(0, 255, 0), 0, 0);
    m_previewOverlays.AddOverlay(true, "Preview Antarctica", plat::RGB(0, 255, 0), 0, 0);
}

bool CPolarOrbiterImporterDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset,
                                                    HKEY openKey)
{
    // When the key cannot be opened the settings stay as they were, even if a reset was asked for,
    // because the defaults are set after this test.
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    // Reset is passed as false here and for the overlays below: SetDefaults has already run if it
    // was wanted, and a second reset could undo values set since.
    CSettings::ReadRegistry(root, keyPath, false, key);
    ReadRegistryString(&key, "Input path", &m_inputPath, m_inputPath);
    ReadBool(&key, "Output to other path", m_outputToOtherPath);
    ReadRegistryString(&key, "Output path", &m_outputPath, m_outputPath);
    ReadBool(&key, "Output purge", m_outputPurge);
    ReadBool(&key, "Display overlays", m_displayOverlays);
    uint32_t curve = static_cast<uint32_t>(m_previewEnhancementCurve);
    ReadRegistryDword(&key, "Preview enhancement curve", &curve, curve);
    m_previewEnhancementCurve = static_cast<int>(curve);
    CloseKey(key, openKey);
    // The overlay settings live in a subkey of their own, so they are read by path and not through
    // the key opened above.
    m_previewOverlays.ReadRegistry(root, keyPath + "\\Preview overlays", false);
    return true;
}

bool CPolarOrbiterImporterDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = CSettings::WriteRegistry(root, keyPath, key);
    // The write stands before "&& ok" on purpose: an earlier failure then does not short-circuit
    // the later writes. As many values as possible are stored, and the result is true when all of
    // them succeeded.
    ok = WriteRegistryString(&key, "Input path", &m_inputPath) == 0 && ok;
    ok = WriteDword(&key, "Output to other path", m_outputToOtherPath) && ok;
    ok = WriteRegistryString(&key, "Output path", &m_outputPath) == 0 && ok;
    ok = WriteDword(&key, "Output purge", m_outputPurge) && ok;
    ok = WriteDword(&key, "Display overlays", m_displayOverlays) && ok;
    ok = WriteDword(&key, "Preview enhancement curve", static_cast<uint32_t>(m_previewEnhancementCurve)) && ok;
    CloseKey(key, openKey);
    return m_previewOverlays.WriteRegistry(root, keyPath + "\\Preview overlays") && ok;
}

// ------------------------------------------------------------------ importer base

CPolarOrbiterImporter::CPolarOrbiterImporter(const std::string& importerName, int previewHeight,
                                             double lineFactor)
    : m_importerName(importerName), m_previewHeight(previewHeight), m_lineFactor(lineFactor)
{
}

// Closing the destination also deletes a temporary copy that was never committed, so destroying
// the importer in mid-pass leaves none behind.
CPolarOrbiterImporter::~CPolarOrbiterImporter()
{
    CloseSource();
    CloseDestination();
}

std::string CPolarOrbiterImporter::GetSettingsKey() const
{
    return "Software\\Brellin\\Zelk\\Sticky things\\" + m_importerName;
}

// Without a separate output folder the raw pass is not copied, and its side files go into the
// input folder.
std::string CPolarOrbiterImporter::GetOutputFolder() const
{
    return m_settings.m_outputToOtherPath ? m_settings.m_outputPath : m_settings.m_inputPath;
}

int CPolarOrbiterImporter::Message(const std::string& text, unsigned flags)
{
    if (m_message)
        return m_message(text, flags);
    std::fprintf(stderr, "%s\n", text.c_str());
    // With no handler to ask, a yes/no question is answered 7 (IDNO) and anything else 1 (IDOK),
    // so nothing is overwritten unasked. The mask keeps the button bits and drops the icon: 0x24 &
    // 0xF is 4.
    return (flags & 0xF) == 0x04 ? 7 : 1;
}

void CPolarOrbiterImporter::SetStatus(const std::string& text)
{
    if (m_status)
        m_status(text);
}

bool CPolarOrbiterImporter::IsCancelled() const
{
    return m_progress && m_progress->IsCancelled();
}

// Maps progress within one pass onto the whole run: halfway through the second of four passes is
// (1 + 0.5) / 4 = 0.375. The clamp matters because a pass may hold more frames than its expected
// line count. Outside a run m_parts is 0 and nothing is reported.
void CPolarOrbiterImporter::SetPartProgress(double fraction)
{
    if (m_progress && m_parts > 0)
        m_progress->OnProgress((m_part + std::clamp(fraction, 0.0, 1.0)) / m_parts);
}

// Resets what a scan gathers besides the entries, which Refresh clears. It also allows one new
// refresh of the satellite list, see FindListedSatellite.
void CPolarOrbiterImporter::ScanSourceFolder()
{
    m_satellitesRefreshed = false;
    m_unlistedCount = 0;
    m_unlistedNames.clear();
    m_unlistedOrder.clear();
    m_scanNotes.clear();
}

bool CPolarOrbiterImporter::ShowPreview(CPolarOrbiterFile* file)
{
    return file != nullptr;
}

std::string CPolarOrbiterImporter::GetPreviewPicture(CPolarOrbiterFile*)
{
    return std::string();
}

std::string CPolarOrbiterImporter::GetPreviewOverlay(CPolarOrbiterFile*)
{
    return std::string();
}

// A read error is reported like the end of the file, so the caller keeps the frames read so far.
// Skip is always false here; the import loop also copes with a reader that sets it for units which
// are not frames.
bool CPolarOrbiterImporter::ReadNextFrame(bool* skip)
{
    if (!m_unit || !m_source.IsOpen() || !skip)
        return false;
    *skip = false;
    try {
        return m_unit->ReadFromFile(m_source);
    } catch (const std::exception&) {
        return false;
    }
}

// Gathers frames in memory and writes once a mebibyte or more is waiting, which spares a system
// call per frame. True may therefore mean that the frame is merely buffered; a full disk can show
// up many frames later or in CommitDestination, which flushes the rest.
bool CPolarOrbiterImporter::WriteFrame()
{
    constexpr size_t kWriteSize = 1 << 20;
    if (!m_unit || !m_destination.IsOpen() || !m_unit->GetData() || m_unit->GetHeldBytes() == 0)
        return false;
    const uint8_t* bytes = m_unit->GetData();
    m_pendingFrames.insert(m_pendingFrames.end(), bytes, bytes + m_unit->GetHeldBytes());
    return m_pendingFrames.size() < kWriteSize || FlushFrames();
}

bool CPolarOrbiterImporter::FlushFrames()
{
    if (m_pendingFrames.empty())
        return true;
    if (!m_destination.IsOpen())
        return false;
    try {
        m_destination.Write(m_pendingFrames.data(), m_pendingFrames.size());
    } catch (const std::exception&) {
        return false;
    }
    // The buffer is emptied only after a successful write. After a failure it stays until
    // CloseDestination drops it together with the temporary file.
    m_pendingFrames.clear();
    return true;
}

bool CPolarOrbiterImporter::ConfigureNavigation(CNavigation* navigation)
{
    return navigation && SetPassNavigationSubSampling(navigation, m_lineFactor);
}

std::unique_ptr<CPolarOrbiterFile> CPolarOrbiterImporter::ImportFile(CPolarOrbiterFile*, std::string&)
{
    return nullptr;
}

bool CPolarOrbiterImporter::OpenSource(CPolarOrbiterFile* file)
{
    // Closing first also drops the data unit of the previous pass, so a failure below cannot leave
    // frames of another file type in use.
    CloseSource();
    m_sourceFile = file;
    if (!file)
        return false;
    m_unit = file->CreateDataUnit();
    if (!m_unit)
        return false;
    return m_source.Open(file->GetPath(), plat::File::modeRead | plat::File::shareDenyNone);
}

bool CPolarOrbiterImporter::OpenDestination(const std::string& path)
{
    // Abandons a copy still open from before, including its temporary file. Callers must commit a
    // finished copy before they open the next.
    CloseDestination();
    // The copy is written beside its final name and takes that name only once
    // it is complete, so a failed or cancelled import leaves no half file.
    std::string folder;
    GetFolderPart(path, folder);
    std::string temp;
    // The pass becomes a file of the archive like its side files: the user's umask decides its mode.
    if (!MakeTempFileName(folder, "IMP", temp, 0666))
        return false;
    // The temporary file was made empty: truncating it again would have the
    // file system flush the whole copy when it is closed.
    if (!m_destination.Open(temp, plat::File::modeCreate | plat::File::modeNoTruncate | plat::File::modeWrite |
                                      plat::File::shareExclusive)) {
        // m_destinationTemp is not set yet, so CloseDestination would not know of this file and it
        // has to be removed here.
        std::remove(temp.c_str());
        return false;
    }
    m_destinationPath = path;
    m_destinationTemp = temp;
    return true;
}

void CPolarOrbiterImporter::CloseSource()
{
    try {
        if (m_source.IsOpen())
            m_source.Close();
    } catch (const std::exception&) {
    }
    m_unit.reset();
}

// Discards whatever was not committed. It can be called repeatedly: after a successful commit the
// temporary name is empty, so nothing is deleted and just the remaining state is cleared.
void CPolarOrbiterImporter::CloseDestination()
{
    try {
        if (m_destination.IsOpen())
            m_destination.Close();
    } catch (const std::exception&) {
    }
    if (!m_destinationTemp.empty())
        std::remove(m_destinationTemp.c_str());
    m_destinationTemp.clear();
    m_destinationPath.clear();
    m_pendingFrames.clear();
}

bool CPolarOrbiterImporter::CommitDestination()
{
    // An import without a copy has no temporary file, and committing it counts as success.
    if (m_destinationTemp.empty())
        return true;
    bool ok = FlushFrames();
    try {
        // The file is closed before it is synced and renamed, because closing can itself report a
        // failed write, which must prevent the rename.
        m_destination.Close();
    } catch (const std::exception&) {
        ok = false;
    }
    // The bytes reach the disk before the name does, and the name before the
    // import is reported done: a power cut cannot leave an empty copy under
    // the final name.
    ok = ok && plat::SyncFileToDisk(m_destinationTemp);
    ok = ok && std::rename(m_destinationTemp.c_str(), m_destinationPath.c_str()) == 0;
    if (ok) {
        // The temporary name now belongs to no file. Clearing it keeps CloseDestination below from
        // trying to delete it; after a failure it stays set, and that call removes the rejected
        // copy.
        m_destinationTemp.clear();
        std::string folder;
        GetFolderPart(m_destinationPath, folder);
        plat::SyncFolderToDisk(folder.empty() ? std::string(".") : folder);
    }
    CloseDestination();
    return ok;
}

// Counts images in total and per name, while the order list takes each name when it is first met.
// Images of A, B and A give a count of 3 and the order A, B.
void CPolarOrbiterImporter::CountUnlistedSatellite(const std::string& name)
{
    ++m_unlistedCount;
    if (m_unlistedNames[name]++ == 0)
        m_unlistedOrder.push_back(name);
}

// If the name is missing, the satellite list is refreshed and searched once more. The flag limits
// this to one refresh per scan, so a folder full of unknown satellites does not trigger one for
// each file.
bool CPolarOrbiterImporter::FindListedSatellite(const std::string& name, CSatelliteSettings* out)
{
    if (!m_environment.satellites)
        return false;
    if (m_environment.satellites->FindByName(name, out))
        return true;
    if (m_satellitesRefreshed || !m_environment.refreshSatellites)
        return false;
    m_satellitesRefreshed = true;
    m_environment.refreshSatellites();
    return m_environment.satellites->FindByName(name, out);
}

void CPolarOrbiterImporter::AddScanNote(const std::string& path, const char* why)
{
    m_scanNotes.push_back(Format("\"%s\" %s", FileNameOf(path).c_str(), why));
}

void CPolarOrbiterImporter::CheckWholeUnits(const std::string& path, uint64_t unitSize)
{
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // A file of 250 bytes with units of 100 leaves a remainder of 50 and gets the note. Testing
    // unitSize before the remainder avoids a division by zero, and a file whose size cannot be
    // read gets no note.
    if (!ec && unitSize > 0 && size % unitSize != 0)
        AddScanNote(path, "ends in an incomplete frame, which is skipped.");
}

void CPolarOrbiterImporter::Refresh()
{
    m_sourceList.clear();
    ScanSourceFolder();
}

// Returns indexes in time order and leaves m_sourceList alone, so they stay valid as input to
// RunImport. The stable sort keeps passes of equal time in the order in which the scan found them.
std::vector<size_t> CPolarOrbiterImporter::GetListOrder()
{
    std::vector<size_t> order(m_sourceList.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return m_sourceList[a]->GetImageTime(true) < m_sourceList[b]->GetImageTime(true);
    });
    return order;
}

std::string CPolarOrbiterImporter::GetUnlistedWarning() const
{
    if (m_unlistedCount <= 0)
        return std::string();
    std::string names;
    for (size_t i = 0; i < m_unlistedOrder.size(); ++i) {
        // The last name is joined with "and", those between with commas: three names read "A", "B"
        // and "C", two read "A" and "B".
        if (i > 0)
            names += i + 1 == m_unlistedOrder.size() ? " and " : ", ";
        names += "\"" + m_unlistedOrder[i] + "\"";
    }
    const bool one = m_unlistedCount == 1;
    return Format("%d%s image%s found but cannot be imported because the satellite%s %s %s not exist. "
                  "Please use File > Import > Satellites to add %s.",
                  m_unlistedCount, m_sourceList.empty() ? "" : " additional", one ? " was" : "s were",
                  one ? "" : "s", names.c_str(), one ? "does" : "do", one ? "it" : "them");
}

std::string CPolarOrbiterImporter::GetDetailsText(CPolarOrbiterFile* file)
{
    if (!file)
        return std::string();
    return Format("%s, %s, %d lines", file->GetSatelliteName(true).c_str(),
                  file->GetPassDirectionName(false).c_str(), file->GetLines(std::string(), true));
}

// Returns false in two ways. With a refusal text the folder was not touched and the run must stop;
// without one some files could not be deleted, and RunImport carries on.
bool CPolarOrbiterImporter::PurgeOutputFolder(std::string* refusal)
{
    // Only another folder than the source is ever emptied, never a folder
    // whose loss would take unrelated files with it, and only of what an
    // import leaves: the archived entries and their side files.
    const std::string folder = Canonical(m_settings.m_outputPath);
    std::string home;
    GetSpecialFolder(5, home);
    // Both sides are in canonical form, so a link or a trailing slash cannot disguise one of these
    // folders as another.
    const std::vector<std::string> forbidden = {"/", Canonical(home), Canonical(m_environment.hrptPath),
                                                Canonical(m_settings.m_inputPath)};
    if (m_settings.m_outputPath.empty() ||
        std::find(forbidden.begin(), forbidden.end(), folder) != forbidden.end()) {
        if (refusal)
            *refusal = Format("The files in \"%s\" cannot be removed: choose a folder of its own for the "
                              "imported images.",
                              m_settings.m_outputPath.c_str());
        return false;
    }
    // Names are gathered before anything is deleted, because the information files are needed to
    // find the raw files they describe.
    std::vector<std::string> doomed;
    for (const std::string& info : FindImportFiles(folder, "*.info")) {
        auto entry = LoadInfoFile(info, 0);
        if (entry) {
            std::string raw = entry->GetPath(), rawFolder;
            GetFolderPart(raw, rawFolder);
            // An entry imported without a copy can point to a recording elsewhere. Such a
            // recording is not part of this folder and is kept.
            if (Canonical(rawFolder) == folder)
                doomed.push_back(raw);
        }
        doomed.push_back(info);
    }
    for (const std::string& side : FindImportFiles(folder, "* preview.*"))
        if (IsPreviewFileName(FileNameOf(side)))
            doomed.push_back(side);
    // A file that is already gone counts as removed, which also covers a raw file named by two
    // information files. Other failures are remembered, but the remaining files are still tried.
    bool ok = true;
    for (const std::string& path : doomed)
        if (std::remove(path.c_str()) != 0 && errno != ENOENT)
            ok = false;
    return ok;
}

// The indexes refer to m_sourceList and are handled in the order given. True means that the run
// took place, even if passes were skipped or it was cancelled; the summary tells these apart.
// False means that it was refused before the first pass.
bool CPolarOrbiterImporter::RunImport(const std::vector<size_t>& ticked)
{
    // A refused run must not leave the previous run's summary to be shown as its own.
    m_importSummary.clear();
    // One navigation serves every pass of the run: without it the run does nothing.
    std::unique_ptr<CNavigation> navigation;
    try {
        navigation = CreatePassNavigation();
    } catch (const std::bad_alloc&) {
    }
    if (!navigation)
        return false;
    m_parts = static_cast<int>(ticked.size());
    m_part = 0;
    SetStatus("Importing...");
    if (m_settings.m_outputToOtherPath && m_settings.m_outputPurge) {
        SetStatus("Removing existing files...");
        std::string refusal;
        if (!PurgeOutputFolder(&refusal) && !refusal.empty()) {
            Message(refusal, kStop);
            return false;
        }
    }
    int passes = 0, skipped = 0;
    long long lines = 0;
    std::string where;
    for (size_t index : ticked) {
        if (IsCancelled())
            break;
        // An index beyond the list gives no file, and that pass is counted as skipped.
        CPolarOrbiterFile* file = index < m_sourceList.size() ? m_sourceList[index].get() : nullptr;
        bool done = false;
        if (file) {
            SetStatus(Format("Importing \"%s\"...", FileNameOf(file->GetPath()).c_str()));
            // The preview is reduced across the line by the same factor as along the track: 2048
            // columns with a factor of 8 give 256 pixels.
            m_previewWidth = static_cast<int>(file->GetColumns(std::string(), true) / m_lineFactor);
            bool bitmap = m_previewWidth > 0 && m_previewHeight > 0;
            if (bitmap) {
                try {
                    m_preview.Create(m_previewWidth, m_previewHeight, 32);
                    m_preview.Fill(plat::RGB(0, 0, 0));
                } catch (const std::exception&) {
                    bitmap = false;
                }
            }
            if (bitmap) {
                std::string outputFolder = GetOutputFolder();
                std::unique_ptr<CPolarOrbiterFile> imported = ImportFile(file, outputFolder);
                // The source is no longer needed once the frames are read, and it is closed before
                // the copy takes its final name.
                CloseSource();
                // The copy is committed before the side files are written, so no information file
                // is made for a copy that failed to get its name. Resetting the entry below turns
                // such a failure into a skipped pass.
                if (imported && !IsCancelled() && !CommitDestination()) {
                    Message(Format("The destination file \"%s\" could not be written.",
                                   FileNameOf(imported->GetPath()).c_str()),
                            kStop);
                    imported.reset();
                }
                // Removes the temporary copy of a pass that failed or was cancelled before its
                // commit. After a commit there is nothing left to remove.
                CloseDestination();
                if (imported && !IsCancelled() && WriteSideFiles(*imported, outputFolder, navigation.get())) {
                    ++passes;
                    lines += imported->GetLines(std::string(), true);
                    where = outputFolder;
                    done = true;
                }
            }
            m_preview = plat::Dib();
        }
        // The pass during which the user cancels counts as neither imported nor skipped.
        if (!done && !IsCancelled())
            ++skipped;
        ++m_part;
        SetPartProgress(0.0);
    }
    // Ends progress reporting, since SetPartProgress stays silent while there are no parts.
    m_parts = 0;
    m_importSummary = Format("%d %s with %lld lines imported", passes, passes == 1 ? "pass" : "passes", lines);
    if (passes > 0)
        m_importSummary += " into " + where;
    m_importSummary += Format("; %d skipped", skipped);
    if (IsCancelled())
        m_importSummary += "; the import was cancelled";
    m_importSummary += ".";
    return true;
}

bool CPolarOrbiterImporter::WriteSideFiles(CPolarOrbiterFile& file, const std::string& outputFolder,
                                           CNavigation* navigation)
{
    file.BuildLineIndex(true);
    std::string base;
    ComposePath(outputFolder, file.GetPreviewName(std::string(), false, true, true), &base);
    // The navigation object is shared by all passes and set up anew for each. If any of these
    // steps fails, the pass loses its navigation file and overlay but still goes on to its
    // preview.
    if (navigation && SetUpPassNavigation(navigation, &file, m_environment.station) && ConfigureNavigation(navigation) &&
        navigation->SaveToFile(base + ".nav")) {
        m_settings.m_previewOverlays.m_overlayFolder = m_environment.mapOverlaysPath;
        // A pass whose overlay cannot be drawn still gets its preview and
        // information file: without them its raw copy would be an orphan
        // that no pass list shows.
        // A half-drawn metafile goes; a folder of that name is not ours.
        std::error_code ec;
        if (!m_settings.m_previewOverlays.WriteMetafile(base + ".nmf", navigation, 16) &&
            std::filesystem::is_regular_file(base + ".nmf", ec))
            std::remove((base + ".nmf").c_str());
    }
    if (IsCancelled())
        return false;
    TImageEnhancement enhancement;
    // Works on the bitmap that ImportFile has just filled, so this method must run before
    // RunImport releases it.
    CEnhancementEngine::AutoEnhanceBitmap(enhancement, m_settings.m_previewEnhancementCurve, &m_preview,
                                          nullptr, 0);
    bool previewWritten = false;
    try {
        plat::PictureEncodeOptions options;
        options.pngCompressionLevel = 3;
        const std::vector<uint8_t> png = plat::PictureEncoder::EncodeMemory(m_preview, plat::PictureFormat::png,
                                                                            options);
        previewWritten = plat::WriteWholeFile(base + ".png", png.data(), png.size());
    } catch (const std::exception&) {
    }
    if (!previewWritten) {
        // Without its preview the pass gets no information file either, so
        // no list shows it: the user is told rather than left to wonder.
        Message(Format("The preview \"%s\" could not be written.", (base + ".png").c_str()), kStop);
        return false;
    }
    if (IsCancelled())
        return false;
    // The information file comes last: a cancel or failure above then leaves no entry pointing to
    // missing side files.
    std::string info;
    ComposePath(outputFolder, file.GetInfoFileName(false, true), &info);
    if (!file.SaveInfo(info)) {
        Message(Format("The information file \"%s\" could not be written.", info.c_str()), kStop);
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ HRPT layer

CHRPTImporter::CHRPTImporter(const std::string& importerName) : CPolarOrbiterImporter(importerName, 680, 8.0)
{
}

// Works on a new entry of the same kind as the listed one, so the frame times, line map and
// statistics of this import are set there. A null result, for a file that is not HRPT or an import
// that failed, makes RunImport skip the pass.
std::unique_ptr<CPolarOrbiterFile> CHRPTImporter::ImportFile(CPolarOrbiterFile* file, std::string& outputFolder)
{
    if (!file)
        return nullptr;
    std::unique_ptr<CAcquiredFile> made = CreateAcquiredFileLike(file);
    auto* hrpt = dynamic_cast<CHRPTFileBase*>(made.get());
    if (!hrpt)
        return nullptr;
    hrpt->Copy(*file);
    if (!ImportFrames(hrpt, outputFolder))
        return nullptr;
    if (m_settings.m_outputToOtherPath) {
        // The entry now describes the copy. Byte order 0 is the value DetectByteOrder gives to
        // frames whose sync is found without swapping. The path is the final name, although the
        // rename follows later, because CloseDestination clears m_destinationPath.
        hrpt->SetByteOrder(0);
        hrpt->SetPath(m_destinationPath);
    }
    // Ownership passes from the first pointer to the returned one; hrpt is the same object, so it
    // must be released here to avoid deleting it twice.
    made.release();
    return std::unique_ptr<CPolarOrbiterFile>(hrpt);
}

// Reads the pass once and works out the line of each frame from its time code. A line number needs
// a first time, which is not trusted until three frames in a row have consecutive times. A break
// ends the run, and mapping resumes once a new run is three frames long.
bool CHRPTImporter::ImportFrames(CHRPTFileBase* file, const std::string& outputFolder)
{
    if (!file)
        return false;
    // Clears times taken over from the listed file, so they cannot survive if no run of frames is
    // found in this pass.
    file->SetFirstFrameTime(CHRPTTimeCode());
    file->SetLastFrameTime(CHRPTTimeCode());
    const bool copying = m_settings.m_outputToOtherPath;
    if (copying) {
        std::string path;
        ComposePath(outputFolder, file->GetName(false, false, true), &path, true);
        std::string folder;
        GetFolderPart(path, folder);
        if (plat::FileExists(path) &&
            Message(Format("The image \"%s\" already exists in \"%s\".\n\nDo you want to overwrite it?",
                           file->GetName(false, false, true).c_str(), folder.c_str()),
                    kYesNoQuestion) != kIdYes)
            return false;
        if (!OpenDestination(path)) {
            Message(Format("The destination file \"%s\" could not be opened.", path.c_str()), kStop);
            return false;
        }
    }
    if (!OpenSource(file)) {
        Message(Format("The source file \"%s\" could not be opened.", file->GetPath().c_str()), kStop);
        return false;
    }
    auto* frame = dynamic_cast<CHRPTFrameBase*>(m_unit.get());
    if (!frame)
        return false;

    CHRPTTimeCode current, previous, secondPrevious, reference, firstTime;
    bool previousValid = false, referenceValid = false, firstSet = false, noTime = false;
    bool previousConsecutive = false, runStartMapped = false;
    int frameNumber = 0, framesLeft = hrpt::kMaxPassLines, lastPreviewRow = -1;
    // Entries address the frames of the file the pass is read from later: with
    // a copy, the units it leaves out (header units) are not counted.
    int position = 0;
    const bool reversed = file->IsLineOrderReversed(true);
    // At least 1, because it divides the frame count for the progress.
    const int total = std::max(file->GetLines(std::string(), true), 1);
    std::map<int32_t, int32_t>& map = file->GetLineMap();
    // Old entries would point to frame positions of an earlier reading.
    map.clear();
    CCalibrationArray& calibrations = file->GetSatelliteSettings().GetCalibrations();
    // The pixels are copied unchecked into a preview line, so drawing requires a bitmap of exactly
    // the width that the row buffer was sized for.
    const bool drawing = m_preview.GetWidth() == m_previewWidth && m_previewWidth > 0;
    std::vector<uint32_t> row(static_cast<size_t>(std::max(m_previewWidth, 1)));

    bool skip = false;
    bool more = ReadNextFrame(&skip);
    while (more) {
        if (IsCancelled())
            break;
        if (!skip) {
            // The same frame object is reused for each read, so the flag of the previous frame has
            // to be cleared.
            frame->SetConsecutive(false);
            // A frame the destination refuses (a full disk) ends the import of
            // the pass: a copy missing frames must not pass for the recording.
            if (copying && !WriteFrame()) {
                Message(Format("The destination file \"%s\" could not be written.",
                               FileNameOf(m_destinationPath).c_str()),
                        kStop);
                return false;
            }
            int line = -1, key = -1;
            const bool valid = frame->GetTimeCode(current) && current.IsPlausible();
            if (valid && previousValid) {
                if (!current.IsNotConsecutiveTo(&previous))
                    frame->SetConsecutive(true);
                else if (current.IsAllZero() && current == previous) {
                    frame->SetNoTimeFrame(true);
                    noTime = true;
                }
            }
            bool addData = false;
            if (noTime) {
                line = key = position;
            } else if (frame->IsConsecutive() && firstSet) {
                line = key = frame->GetLineNumber(&firstTime);
                // A time before the first line gives no usable line, so the frame breaks the run.
                if (line < 0) {
                    frame->SetConsecutive(false);
                    referenceValid = false;
                } else {
                    addData = true;
                    // Guards against a jump in time that the rest of a pass could not contain.
                    // With 100 frames left, a result of 101 gives 100 and the frame loses its
                    // consecutive mark; a result of 100 gives 99 and it keeps it.
                    if (referenceValid && std::max(current.LinesMissingSince(&reference) - 1, 0) >= framesLeft) {
                        frame->SetConsecutive(false);
                        referenceValid = false;
                    }
                }
            }
            if (addData) {
                frame->AddToStatistics(file->GetStatistics());
                int previewRow = line / 8;
                if (previewRow <= m_previewHeight - 1) {
                    if (reversed)
                        previewRow = m_previewHeight - 1 - previewRow;
                    if (previewRow != lastPreviewRow) {
                        lastPreviewRow = previewRow;
                        const uint8_t* earth = nullptr;
                        uint64_t size = 0;
                        if (drawing && frame->GetEarthData(earth, size) &&
                            frame->GetColourPixels(row.data(), reversed ? 2047 : 0, m_previewWidth, 0, 1, 3, 8.0,
                                                   reversed, 0, 4, 0, 4, 0, 4))
                            std::copy(row.begin(), row.end(),
                                      reinterpret_cast<uint32_t*>(m_preview.GetLine(previewRow)));
                    }
                }
                for (const auto& [plane, calibration] : calibrations.GetCalibrations())
                    if (auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(calibration.get()))
                        avhrr->AddLine(line, frame->GetData(), frame->GetHeldBytes());
            }
            if (frame->IsConsecutive() && !noTime && previousConsecutive && !runStartMapped && position >= 2) {
                runStartMapped = true;
                if (!firstSet) {
                    firstTime = secondPrevious;
                    file->SetFirstFrameTime(firstTime);
                    firstSet = true;
                }
                line = frame->GetLineNumber(&firstTime);
                if (line >= 2) {
                    map[line - 2] = position - 2;
                    map[line - 1] = position - 1;
                }
                key = line;
            }
            // A frame that breaks a run maps nothing: its line is unknown.
            if (line >= 0 && ((frame->IsConsecutive() && previousConsecutive && runStartMapped) || noTime))
                map[key] = position;
            if (frame->IsConsecutive())
                file->SetLastFrameTime(current);
            if (valid) {
                secondPrevious = previous;
                previous = current;
                previousValid = true;
                if (frame->IsConsecutive()) {
                    reference = current;
                    referenceValid = true;
                    previousConsecutive = true;
                } else {
                    // The frame that breaks a run may itself start the next one, so its time is
                    // kept as "previous" while the count towards three frames starts over.
                    previousConsecutive = false;
                    runStartMapped = false;
                }
            } else {
                // Without a valid time there is nothing to compare the next frame with. The run
                // ends, and at least three more valid frames are needed before mapping resumes.
                previous = CHRPTTimeCode();
                secondPrevious = CHRPTTimeCode();
                previousValid = previousConsecutive = runStartMapped = false;
            }
            if (frame->HoldsDayData())
                file->SetDayData(true);
            else if (frame->HoldsNoDayData())
                file->SetNightData(true);
            ++position;
        } else if (!copying) {
            // Without a copy the pass is read from the source later, where a skipped unit still
            // takes up a place.
            ++position;
        }
        ++frameNumber;
        --framesLeft;
        SetPartProgress(double(frameNumber) / total);
        more = ReadNextFrame(&skip);
    }
    // Done once all lines have been added. The calibrations get the entry with its final times and
    // line map.
    for (const auto& [plane, calibration] : calibrations.GetCalibrations())
        if (calibration)
            calibration->InitialiseFromSource(file);
    // A cancelled pass also ends here with true; RunImport checks for the cancel itself before it
    // commits.
    return true;
}

// Needs a source opened by OpenSource. Reads frames until one shows its sync, first as read and
// then with its bytes swapped. A frame that shows it neither way decides nothing and the next one
// is tried, so a damaged start does no harm; if the file ends first, the order stays unknown.
void CHRPTImporter::DetectByteOrder(CPolarOrbiterFile* file)
{
    auto* frame = dynamic_cast<CHRPTFrameBase*>(m_unit.get());
    if (!frame)
        return;
    bool skip = false;
    while (file->IsBigEndian(false) < 0 && ReadNextFrame(&skip)) {
        if (skip)
            continue;
        if (frame->HasSync()) {
            file->SetByteOrder(0);
        } else {
            frame->SwapBytes();
            if (frame->HasSync())
                file->SetByteOrder(1);
        }
    }
}

std::vector<std::string> FindImportFiles(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> found;
    plat::FileFinder finder;
    bool more = finder.FindFile(Trailing(folder) + pattern);
    while (more) {
        // The finder must be advanced before the first name can be read, and it returns false on
        // the last match while still holding it. The match is therefore examined after the call,
        // whatever it returned.
        more = finder.FindNextFile();
        if (!finder.IsDirectory() && !finder.IsDots())
            found.push_back(finder.GetFilePath());
    }
    // Sorting makes the result independent of the order in which the file system lists the folder.
    std::sort(found.begin(), found.end());
    return found;
}
