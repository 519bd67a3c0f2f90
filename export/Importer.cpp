/*
 * Reads one picture into a tiled image, describes it and saves it as a document with side files.
 * Import builds its state step by step: tiles, file type, pixels from ReadFile, navigation from
 * MakeNavigation, an overlay metafile, then the definition filled in by MakeDocument. A failure or
 * cancel on the way goes through Fail, which drops that state again, while an empty error text
 * marks a cancel. SaveDocument needs the state a successful Import left behind and keeps it when
 * the save fails, so it can be called again. WriteSet gathers the files in one CFileSetWriter and
 * puts them in place with a single commit.
 */
#include "export/Importer.h"

#include "calibration/Calibration.h"
#include "calibration/PlaneCharacteristics.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "documents/ArchiveFile.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "export/ImportFileTypes.h"
#include "navigation/GeoTIFFNavigation.h"
#include "navigation/Navigation.h"
#include "platform/base/Archive.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/TimeFormat.h"
#include "processing/EnhancementEngine.h"
#include "processing/ImageDocumentFiles.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <set>
#include <thread>

namespace {

// A side-file name read from an old document may only name a file beside it.
bool IsPlainFileName(const std::string& name)
{
    // WriteSet appends the name to the document's folder and deletes the result on commit, so a
    // name such as "../other.iti" must not pass. Both separators are refused on whatever platform
    // this runs, because the old document may come from another one.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

} // namespace

// ------------------------------------------------------------------ progress

bool IImportProgress::Wait(int ms)
{
    // The steady clock keeps the wait's length independent of changes to the system time. With ms
    // at zero or below the loop is skipped and only the cancel state decides the answer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (IsCancelled())
            return false;
        // The remaining time is taken anew for the last slice: a wait of 120 ms sleeps about 50,
        // 50 and 20 ms, so a cancel is noticed within roughly 50 ms.
        const auto left = end - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
    // Looks once more, since a cancel may have come during the last slice.
    return !IsCancelled();
}

// ------------------------------------------------------------------ importer

CImporter::CImporter()
{
    // A virtual call from a constructor reaches only this class's version anyway; the qualified
    // name says so. A derived class has to set up its own fields itself.
    CImporter::Reset();
}

// Delegates first, so the setters work on a reset object. The file type array is held as a bare
// pointer and must outlive the importer's use of it.
CImporter::CImporter(const std::string& temporaryFolder, const std::string& presetFolder,
                     const CImportFileTypeParametersArray* fileTypes)
    : CImporter()
{
    SetTemporaryFolder(temporaryFolder);
    SetPresetFolder(presetFolder);
    SetFileTypes(fileTypes);
}

CImporter::~CImporter()
{
    Clear();
}

// Goes further than Clear: the folders and the file type array go too, so Import fails until
// SetFileTypes is called again. The importer's own overwrite question stays.
void CImporter::Reset()
{
    m_temporaryFolder.clear();
    m_presetFolder.clear();
    m_fileTypes = nullptr;
    Clear();
    m_savedDocumentPath.clear();
    m_error.clear();
}

// Drops what one import produced and keeps the settings, the error text and the saved path. Fail
// depends on m_error surviving this call. With m_image gone, the getters for the image,
// definition, palette and metafile answer null.
void CImporter::Clear()
{
    m_filePath.clear();
    m_image.reset();
    m_fileType = nullptr;
    m_definition.Reset();
    m_savedDefinition.Reset();
    m_palette.Reset();
    m_metafile.reset();
}

// An empty argument does not erase a folder set earlier; GetTempFolder is asked only when there is
// none yet.
void CImporter::SetTemporaryFolder(const std::string& folder)
{
    if (!folder.empty())
        m_temporaryFolder = folder;
    if (m_temporaryFolder.empty())
        GetTempFolder(m_temporaryFolder);
}

// Returns false so that callers can return its result directly. The whole import state goes, so no
// half-built image is visible after a failed import.
bool CImporter::Fail(const std::string& text)
{
    // After a failed ReadFile the argument is m_error itself. Assigning it to itself is harmless,
    // and the order matters little as long as Clear leaves m_error alone.
    m_error = text;
    Clear();
    return false;
}

// The base reads nothing, so a plain CImporter cannot import. An override is called with m_image,
// m_filePath and m_fileType already set, and should leave its reason in m_error before it returns
// false.
bool CImporter::ReadFile(int64_t*, bool, IImportProgress*)
{
    return false;
}

// Null is a valid answer: the import goes on without navigation and without a navigation note. The
// call comes after ReadFile, so an override can use what was read there.
std::unique_ptr<CNavigation> CImporter::MakeNavigation()
{
    return nullptr;
}

bool CImporter::Retry(int attempts, bool retry, IImportProgress* progress,
                      const std::function<bool()>& attempt)
{
    // At least one try is made, even for an attempts value of zero or less.
    const int tries = retry ? std::max(1, attempts) : 1;
    for (int i = 0; i < tries; ++i) {
        // The wait stands before a repeated try, not after a failed one, so the last failure is
        // reported without delay. Sixty attempts mean at most 59 waits of one second. Without a
        // progress object the thread simply sleeps, and the comma expression yields false to carry
        // on.
        if (i > 0) {
            // A wait the user cancels ends the tries at once.
            if (progress ? !progress->Wait(kRetryDelayMs)
                         : (std::this_thread::sleep_for(std::chrono::milliseconds(kRetryDelayMs)), false))
                return false;
        }
        // Success is reported even if a cancel arrived during the try; callers look at Cancelled
        // themselves where it matters.
        if (attempt())
            return true;
        if (Cancelled(progress))
            return false;
    }
    return false;
}

bool CImporter::Import(const TImportFileDetails* details, const COverlays* overlays, int64_t* readTime,
                       bool retry, IImportProgress* progress)
{
    // Clear leaves these two texts alone, so they are emptied here; otherwise a message from the
    // previous import would be taken for this one's.
    m_error.clear();
    m_navigationNote.clear();
    Clear();
    if (!m_fileTypes)
        return Fail("No parameters database has been specified");
    if (!details)
        return Fail("No file has been specified");
    if (!overlays)
        return Fail("No overlays have been specified");
    try {
        m_image = std::make_unique<CTiledImage>(m_temporaryFolder);
    } catch (const std::exception& e) {
        const std::string why = e.what();
        return Fail("The image tiles could not be created" +
                    (why.empty() ? std::string() : " (" + why + ")"));
    }
    m_filePath = details->path;
    if (m_filePath.empty())
        return Fail("The file path is empty");
    // The result is a bare pointer that MakeDocument and GetDefaultDocumentName use later, so the
    // array must stay unchanged while this import is in use.
    m_fileType = m_fileTypes->Lookup(details->id);
    if (!m_fileType)
        return Fail("The file's associated parameters could not be obtained");
    if (progress) {
        progress->EnableCancel(true);
        progress->SetStatusText(plat::Format("Importing %s file...", m_name.c_str()));
    }
    if (!ReadFile(readTime, retry, progress))
        return Fail(m_error);
    // Checked even after a successful read, because a read may finish although the user has
    // cancelled. The empty text lets the caller tell a cancel from an error.
    if (Cancelled(progress))
        return Fail(std::string());
    if (progress) {
        progress->NextPart();
        progress->SetStatusText("Creating navigation...");
    }
    // A navigation that cannot be initialised does not fail the import: the picture is kept, the
    // reason goes to m_navigationNote and the pointer is reset. The overlay step below is then
    // skipped.
    std::unique_ptr<CNavigation> navigation = MakeNavigation();
    if (navigation && !navigation->Initialise(&m_filePath, 0, 0)) {
        // Only the GeoTIFF navigation can give a reason of its own; other kinds, or an empty
        // reason, get the general text.
        const auto* geo = dynamic_cast<const CGeoTIFFNavigation*>(navigation.get());
        const std::string why = geo ? geo->GetRefusalText() : std::string();
        m_navigationNote =
            why.empty()
                ? plat::Format("\"%s\" holds no georeference this program understands (an unknown "
                               "projection, datum or key), so the image has no navigation and no map "
                               "overlays",
                               m_filePath.c_str())
                : plat::Format("The picture of \"%s\" was imported without navigation or map overlays: %s",
                               m_filePath.c_str(), why.c_str());
        navigation.reset();
    }
    m_definition.Navigation = std::move(navigation);
    if (m_definition.Navigation) {
        if (progress) {
            progress->OnProgress(0.33);
            progress->SetStatusText("Creating overlays...");
        }
        // A copy, so later changes to this image's overlays leave the caller's settings untouched,
        // and RedrawOverlays can draw from the definition alone.
        m_definition.Overlays = *overlays;
        // With drawing switched off the image comes in navigated, without an overlay.
        if (m_definition.Overlays.m_enabled) {
            // A null metafile is an error only when nobody cancelled. After a cancel the code
            // falls through to the check below, which ends the import with an empty error text.
            m_metafile = m_definition.Overlays.CreateMetafile(m_definition.Navigation.get(), 16);
            if (m_metafile)
                m_definition.OwnOverlays = 1;
            else if (!Cancelled(progress))
                return Fail("The overlays meta-file could not be created");
        }
    }
    if (Cancelled(progress))
        return Fail(std::string());
    return MakeDocument(progress);
}

// Needs m_image and m_fileType, which Import has checked. Fills the definition from the file type,
// then from what the file records about itself, then plane by plane.
bool CImporter::MakeDocument(IImportProgress* progress)
{
    if (progress) {
        progress->OnProgress(0.66);
        progress->SetStatusText("Creating document...");
    }
    const CImportFileTypeParameters& type = *m_fileType;
    CImageDefinition& d = m_definition;
    CImageCharacteristics& c = d.Characteristics;
    // HasFormulaPalette is set when the palette preset loads and the formula, if the type names
    // one, loads as well. A failure here is not an error: the flag stays unset and WriteSet writes
    // no ".fpp" file.
    if (!type.m_formulaPalette.empty() && m_palette.LoadPreset(type.m_formulaPalette, m_presetFolder)) {
        bool formula = true;
        if (!type.m_formula.empty()) {
            m_palette.Formula.SetName(type.m_formula);
            formula = m_palette.Formula.LoadPreset(type.m_formula, m_presetFolder);
        }
        if (formula)
            c.HasFormulaPalette = 1;
    }
    c.BitsPerPixel = m_image->GetBitsPerPixel();
    d.ImageTime = type.ParseFileTime(m_filePath);
    // The name's time is UTC whatever the data format, so the acquisition is it too.
    d.AcquisitionTime = d.ImageTime;
    d.LocalTimeOffset = GetTimeZoneBias().GetTimeSpan();
    d.Satellite = type.m_satellite;
    d.SatelliteName = type.m_satelliteName;
    // A picture this program exported names its pass; a file type that names neither a
    // time nor a satellite would otherwise lose them on the way back.
    int64_t recordedTime = 0;
    std::string recordedSatellite;
    // The recorded values only fill gaps. The time is taken if it is above zero and the type's
    // file names hold none; the satellite is taken if the type has a negative code and no name.
    if (ReadAcquisition(&recordedTime, &recordedSatellite)) {
        if (recordedTime > 0 && !type.NameHoldsTime())
            d.ImageTime = d.AcquisitionTime = recordedTime;
        if (!recordedSatellite.empty() && type.m_satellite < 0 && type.m_satelliteName.empty()) {
            d.Satellite = GetSatelliteCodeOfName(recordedSatellite);
            d.SatelliteName = recordedSatellite;
        }
    }
    d.DataFormat = type.m_imageFormat;
    d.ImageType = type.m_imageBand;
    d.ProductName = type.m_productName;
    // An m_imageBand of 5 selects three planes, with red, green and blue as planes 0, 1 and 2. Any
    // other value gives one plane from m_single, and the two null entries are not reached.
    const TImportPlaneSet* sets[3] = {&type.m_single, nullptr, nullptr};
    int planes = 1;
    if (type.m_imageBand == 5) {
        sets[0] = &type.m_red;
        sets[1] = &type.m_green;
        sets[2] = &type.m_blue;
        planes = 3;
    }
    bool calibrated = false;
    for (int i = 0; i < planes; ++i) {
        const TImportPlaneSet& set = *sets[i];
        TPlaneCharacteristics record;
        record.Plane = i;
        record.BandType = set.rawDataType;
        record.CalibrationType = set.calibratedDataType;
        record.Channel = set.channel;
        record.Name = set.channelName;
        record.Wavelength = set.wavelength;
        c.InsertPlane(&record, true);
        // The plane is already inserted at this point, so a plane without calibration, or one
        // whose calibration cannot be set up, still belongs to the image and merely stays
        // uncalibrated.
        if (set.calibration == -1)
            continue;
        std::unique_ptr<CCalibration> calibration = CreateCalibration(set.calibration);
        if (!calibration || !calibration->InitialiseFromPlane(&record))
            continue;
        calibration->SetValueFormat(set.calibratedFormat);
        calibration->SetUnitsText(set.calibratedUnits);
        d.Calibrations.SetAt(i, std::move(calibration));
        calibrated = true;
    }
    // One calibrated plane is enough to set the flag, so code that reads it must still check the
    // plane it wants.
    c.Calibrated = calibrated ? 1 : 0;
    c.Navigated = d.Navigation ? 1 : 0;
    if (Cancelled(progress))
        return Fail(std::string());
    // The second of the two NextPart calls on the import path, after the one following ReadFile;
    // GetImportPartCount answers 2 to match.
    if (progress)
        progress->NextPart();
    return true;
}

// The old metafile is replaced even when drawing fails. OwnOverlays then becomes 0 and the next
// save writes no ".nmf" file.
bool CImporter::RedrawOverlays()
{
    if (!m_image || !m_definition.Navigation)
        return false;
    m_metafile = m_definition.Overlays.CreateMetafile(m_definition.Navigation.get(), 16);
    m_definition.OwnOverlays = m_metafile ? 1 : 0;
    return m_metafile != nullptr;
}

// ------------------------------------------------------------------ saving

namespace {
OverwriteQuestion& DefaultOverwriteQuestion()
{
    // A local static is built on first use, so the question can be installed from start-up code
    // without depending on the order in which globals are constructed. No lock guards it, so
    // install it before saves run on other threads.
    static OverwriteQuestion question;
    return question;
}
} // namespace

void CImporter::SetDefaultOverwriteQuestion(OverwriteQuestion question)
{
    DefaultOverwriteQuestion() = std::move(question);
}

bool CImporter::SaveDocument(const std::string& documentPath, bool confirmOverwrite, bool retry,
                             IImportProgress* progress)
{
    // Filled again only after a commit, so a non-empty path means that the latest save succeeded.
    m_savedDocumentPath.clear();
    m_error.clear();
    if (!m_image) {
        m_error = "No image has been imported";
        return false;
    }
    if (documentPath.empty()) {
        m_error = "No document file name was specified";
        return false;
    }
    if (progress) {
        progress->EnableCancel(true);
        progress->SetStatusText("Saving imported image...");
    }
    // The extension is added before the existence check, so the check, the question and the write
    // all concern the same final name.
    const std::string path = WithDocumentExtension(documentPath);
    const bool exists = plat::FileExists(path);
    const OverwriteQuestion& ask = m_askOverwrite ? m_askOverwrite : DefaultOverwriteQuestion();
    if (exists && confirmOverwrite && (!ask || !ask(path))) {
        m_error = "Permission was not given to overwrite the document";
        return false;
    }
    const bool ok = WriteSet(path, retry, progress);
    // The saved copy keeps the side-file names, while the working definition loses five of them
    // because its image is still the one in memory. This also runs after a failed save, so ask
    // GetSavedDocumentPath whether the files exist.
    m_savedDefinition = m_definition;
    for (std::string* name :
         {&m_definition.ViewImageFile, &m_definition.DataImageFile, &m_definition.EnhancementFile,
          &m_definition.OverlaysFile, &m_definition.PaletteFile})
        name->clear();
    return ok;
}

// Writes data image, view image, enhancement, overlays, palette and finally the document that
// names them. The definition's file names must be set before the document is serialized. On a
// cancel it returns false and leaves m_error empty.
bool CImporter::WriteSet(const std::string& path, bool retry, IImportProgress* progress)
{
    CImageDefinition& d = m_definition;
    std::string folder, title;
    GetFolderPart(path, folder);
    GetFileTitle(path, title);

    // The new set is written under temporary names beside the old one and
    // replaces it only once every file is complete: a failure or a cancel
    // leaves the old document whole.
    CFileSetWriter set;
    // Stays empty for a document without a folder part; a lone "/" would point at the root instead
    // of the current folder.
    const std::string slashFolder = folder.empty() ? std::string() : folder + "/";
    if (plat::FileExists(path)) {
        CImageDefinition old;
        // Saving over a document keeps how it was viewed: magnification, scroll position, cursor
        // and series name. If the old definition cannot be read, the save still goes on, without
        // these values and without removing any old side files.
        if (Retry(kReadDefinitionAttempts, retry, progress, [&] { return old.ReadFromFile(path, false); })) {
            d.Magnification = old.Magnification;
            d.ScrollX = old.ScrollX;
            d.ScrollY = old.ScrollY;
            d.SeriesName = old.SeriesName;
            d.CursorX = old.CursorX;
            d.CursorY = old.CursorY;
            d.CentreOnStation = old.CentreOnStation;
            // Side files of the old document that the new one does not have
            // would otherwise be taken for its own when it is opened.
            const std::set<std::string> kept = {title + ".itd", title + ".iti", title + ".enh",
                                                title + ".nmf", title + ".fpp"};
            // For a document titled "pass", an old "pass.nav" is removed, while "pass.itd" stays
            // because the new file takes its place. An old "pass.nmf" is removed only if this
            // image has no metafile, and "pass.fpp" only if it has no formula palette.
            for (const std::string* name : {&old.ViewImageFile, &old.DataImageFile, &old.AncillaryFile,
                                            &old.NavigationFile, &old.OverlaysFile, &old.PaletteFile,
                                            &old.FrameDataFile, &old.ExtraSideFile2, &old.EnhancementFile})
                if (IsPlainFileName(*name) &&
                    (!kept.count(*name) || (*name == title + ".nmf" && !m_metafile) ||
                     (*name == title + ".fpp" && !d.Characteristics.HasFormulaPalette)))
                    set.RemoveOnCommit(slashFolder + *name);
        }
    }
    if (Cancelled(progress))
        return false;
    std::string composed;
    ComposePath(folder, "", &composed, true);
    if (composed.empty())
        composed = slashFolder;
    d.DocumentFolder = folder;
    d.DataImageFile = title + ".itd";
    d.ViewImageFile = title + ".iti";
    d.EnhancementFile = title + ".enh";
    // An empty name means that the document has no such file. The writing steps below test these
    // names, so overlays and palette are skipped when theirs is empty.
    d.OverlaysFile = m_metafile ? title + ".nmf" : std::string();
    d.PaletteFile = d.Characteristics.HasFormulaPalette ? title + ".fpp" : std::string();
    // This save writes none of these files, so their names are emptied rather than left pointing
    // at something that is not in the set.
    d.AncillaryFile.clear();
    d.NavigationFile.clear();
    d.FrameDataFile.clear();
    d.ExtraSideFile2.clear();
    d.LegacyFrameFile.clear();

    // Returns false in all cases, so callers can return it directly. After a cancel it leaves
    // m_error empty. The format must hold exactly one %s, for the target.
    auto failure = [&](const char* format, const std::string& target, const std::string& reason) {
        if (!Cancelled(progress))
            m_error =
                plat::Format(format, target.c_str()) + (reason.empty() ? std::string() : " - " + reason);
        return false;
    };
    auto writeTiles = [&](const std::string& target, const char* format) {
        const bool written = Retry(kTileAttempts, retry, progress, [&] {
            std::string temporary;
            // Add supplies the temporary path that the tiles are written to; the target itself is
            // not touched before the commit. A repeated try goes through Add again.
            return set.Add(target, temporary) && m_image->SaveTo(temporary, progress);
        });
        // Only the document's own failure carries the reason.
        return written || failure(format, target, std::string());
    };

    if (!writeTiles(composed + d.DataImageFile, "The data image could not be written to \"%s\""))
        return false;
    if (progress)
        progress->NextPart();
    // The view image starts out as the same tiles as the data image, written a second time under
    // its own name.
    if (!writeTiles(composed + d.ViewImageFile, "The view image could not be written to \"%s\""))
        return false;
    if (progress)
        progress->NextPart();

    TImageEnhancement enhancement;
    // Done once without Retry, since this is computation on the image in memory and not a file
    // that might be locked for a moment.
    if (!CEnhancementEngine::ComputeHistograms(enhancement, m_image.get(), d.DataFormat, progress) ||
        !CEnhancementEngine::BuildLookUpTables(enhancement)) {
        if (!Cancelled(progress))
            m_error = plat::Format("The enhancement settings could not be written to \"%s\"",
                                   (composed + d.EnhancementFile).c_str());
        return false;
    }
    // The reason is fetched only after a failure, since the right side of the || runs only then.
    // Just the document's own write asks for it.
    auto writeArchive = [&](int attempts, const std::string& target, const char* format,
                            const std::function<void(plat::Archive&)>& write, bool withReason = false) {
        const bool written = Retry(attempts, retry, progress, [&] { return set.AddArchive(target, write); });
        return written || failure(format, target, withReason ? set.GetError() : std::string());
    };
    if (!writeArchive(kEnhancementAttempts, composed + d.EnhancementFile,
                      "The enhancement settings could not be written to \"%s\"",
                      [&](plat::Archive& ar) { enhancement.Serialize(ar); }))
        return false;
    if (progress) {
        progress->NextPart();
        progress->OnProgress(0.25);
    }
    if (Cancelled(progress))
        return false;
    if (!d.OverlaysFile.empty()) {
        const std::string target = composed + d.OverlaysFile;
        // Safe to dereference here because OverlaysFile is non-empty only when m_metafile exists.
        // The bytes belong to the metafile, which must not be replaced during the write.
        const std::vector<uint8_t>& bits = m_metafile->GetBits();
        if (!Retry(kOverlayAttempts, retry, progress,
                   [&] { return set.AddBytes(target, bits.data(), bits.size()); }))
            return failure("The overlays could not be written to \"%s\"", target, std::string());
    }
    if (progress)
        progress->OnProgress(0.5);
    if (Cancelled(progress))
        return false;
    if (!d.PaletteFile.empty() && !writeArchive(kPaletteAttempts, composed + d.PaletteFile,
                                                "The palette settings could not be written to \"%s\"",
                                                [&](plat::Archive& ar) { m_palette.Serialize(ar); }))
        return false;
    if (progress)
        progress->OnProgress(0.75);
    if (Cancelled(progress))
        return false;
    if (!writeArchive(
            kDocumentAttempts, path, "The imported image could not be written to \"%s\"",
            [&](plat::Archive& ar) { d.Serialize(ar); }, true))
        return false;
    // A commit is tried once: a failed one has given up its temporary files.
    if (!set.Commit())
        return failure("The imported image could not be written to \"%s\"", path, set.GetError());
    // Set only once the commit has put the files in place. There is no cancel check after that,
    // and the NextPart below is the fourth of the save, matching GetSavePartCount.
    m_savedDocumentPath = path;
    if (progress)
        progress->NextPart();
    return true;
}

// ------------------------------------------------------------------ naming

std::string CImporter::GetDefaultDocumentName(bool useFileTitle, bool addSatellite, bool addTime,
                                              int64_t timeOffset, const std::string& imageType) const
{
    if (!m_image)
        return {};
    std::string name;
    // The picture's own file title wins over the other options, which are then ignored.
    if (useFileTitle) {
        GetFileTitle(m_filePath, name);
        return name;
    }
    if (!m_fileType)
        return {};
    name = imageType.empty() ? m_fileType->m_name : imageType;
    if (addSatellite)
        name += " " + m_definition.GetSatelliteName();
    if (addTime) {
        // The shifted time is formatted as if it were UTC, so a local time needs the zone's offset
        // in seconds: time 0 with offset 3600 gives " 1970-01-01 01-00-00". Hyphens replace colons
        // to suit file names. If the time cannot be broken down, the name simply ends without it.
        const std::time_t t = static_cast<std::time_t>(m_definition.ImageTime + timeOffset);
        std::tm tm{};
        if (gmtime_r(&t, &tm))
            name += plat::FormatTime(" %Y-%m-%d %H-%M-%S", tm).value_or(std::string());
    }
    return name;
}
