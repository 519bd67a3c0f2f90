/*
 * Opens, saves, reloads and describes an image document: a definition file plus the side files it
 * names in the same folder. Opening reads the definition first, then LoadSideFiles fills the
 * blocks and flags, where later steps use what earlier ones found. Saving runs the other way: side
 * file names are rebuilt from the new path, the files are queued in one CFileSetWriter, and a
 * single Commit puts the set in place. A side file that cannot be read costs its own content and a
 * warning, while an unreadable definition fails the open. Settings shared by all documents reach
 * the code through optional callbacks.
 */
#include "documents/ImageDoc.h"

#include "calibration/Calibration.h"
#include "calibration/GeostationaryCalibration.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "documents/ArchiveFile.h"
#include "documents/AutoProcessing.h"
#include "documents/DocumentCounter.h"
#include "documents/TileFile.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/GOESNavigation.h"
#include "navigation/Navigation.h"
#include "platform/base/Archive.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/TimeFormat.h"
#include "platform/gui/Dialog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These callbacks serve all documents of the process and are empty until the matching setter runs.
// Test each one before calling it, as the code below does, because calling an empty std::function
// throws.
std::function<int()> g_timeDisplay;
std::function<std::string()> g_stationDescription;
std::function<bool()> g_isLocked;
std::function<bool()> g_isQuiet;
std::function<bool(const TBlock&, std::string*)> g_paletteCheck;
CImageDoc::FormulaPaletteDescriber g_paletteDescriber;

// A palette file above this size is not a palette.
constexpr uint64_t kMaxPaletteFileSize = 16u << 20;
// Overlays drawn over the largest image stay far below this.
constexpr uint64_t kMaxOverlayFileSize = 256u << 20;
// The coverage file of the largest image the program makes.
constexpr uint64_t kMaxCoverageFileSize =
    CCoverageMask::kHeaderSize +
    (uint64_t(CCoverageMask::kMaxSide) + 7) / 8 * uint64_t(CCoverageMask::kMaxSide);

// Reads a signed little-endian word. An offset that does not fit gives 0, so a short or empty
// block reads as zeros instead of running past its end.
int16_t I16(const TBlock& b, size_t at)
{
    return at + 2 <= b.size() ? static_cast<int16_t>(plat::LoadLE16(b.data() + at)) : 0;
}

// The big-endian counterpart of I16, with the same 0 for an offset that does not fit: bytes 01 2C
// give 300, and FF FE give -2.
int16_t BigEndianI16(const TBlock& b, size_t at)
{
    return at + 2 <= b.size() ? static_cast<int16_t>((b[at] << 8) | b[at + 1]) : 0;
}

// Does not check the size: the caller must make sure that at + 2 bytes exist. Only the low 16 bits
// are kept, so -2 is stored as FF FE and BigEndianI16 reads it back as -2.
void StoreBigEndian16(TBlock& b, size_t at, int v)
{
    b[at] = static_cast<uint8_t>((v >> 8) & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

int32_t I32(const TBlock& b, size_t at)
{
    return at + 4 <= b.size() ? static_cast<int32_t>(plat::LoadLE32(b.data() + at)) : 0;
}

// memcpy is used because the offset need not be aligned for a float. As with the integer readers,
// a value that does not fit completely reads as 0.
float F32(const TBlock& b, size_t at)
{
    float f = 0;
    if (at + 4 <= b.size())
        std::memcpy(&f, b.data() + at, 4);
    return f;
}

// The GVAR navigation that the ancillary block describes; its fields follow the
// block's order, then the header's satellite and navigation word.
std::unique_ptr<CNavigation> MakeGVARNavigation(const TBlock& block, const TGVARHeader& header)
{
    auto nav = std::make_unique<CGVARNavigation>();
    // Image sizes are divided by the factor: a damaged one leaves the image unscaled.
    if (std::isfinite(header.Subsampling) && header.Subsampling > 0)
        nav->m_subsampling = double(header.Subsampling);
    nav->m_valid = I32(block, 40);
    // The order of this list is the order of six consecutive 16-bit words at offsets 44, 46, 48,
    // 50, 52 and 54 of the block. Reordering the pointers would silently swap lines and columns.
    int32_t* lines[6] = {&nav->m_firstLine,  &nav->m_lastLine,      &nav->m_firstColumn,
                         &nav->m_lastColumn, &nav->m_referenceLine, &nav->m_referenceColumn};
    for (size_t k = 0; k < 6; ++k)
        *lines[k] = I16(block, 44 + 2 * k);
    nav->m_subLatitude = double(F32(block, 56));
    nav->m_subLongitude = double(F32(block, 60));
    nav->m_value1 = I16(block, 64);
    nav->m_value2 = I16(block, 66);
    // These two values come from the file header, not from the block, so the header must have been
    // read before this function is called.
    nav->m_satellite = header.SatelliteNumber;
    nav->m_navigationWord = header.NavigationWord;
    return nav;
}

// Eight bytes must fit from the offset on, otherwise the result is 0; the same rule as in F32.
double F64(const TBlock& b, size_t at)
{
    double d = 0;
    if (at + 8 <= b.size())
        std::memcpy(&d, b.data() + at, 8);
    return d;
}

// Text of a block from an offset to its first zero byte, never past the block's end.
std::string BlockText(const TBlock& b, size_t at, size_t maxLength = SIZE_MAX)
{
    if (at >= b.size())
        return std::string();
    // The limit is applied to the remaining length before at is added, so the default SIZE_MAX
    // cannot overflow the sum. In a 128-byte block, at 4 with maxLength 47 gives an end of 51.
    const size_t end = std::min(b.size(), at + std::min(maxLength, b.size() - at));
    size_t n = at;
    while (n < end && b[n] != 0)
        ++n;
    // Without a zero byte before the end the whole range is returned; the text does not have to be
    // terminated.
    return std::string(reinterpret_cast<const char*>(b.data() + at), n - at);
}

std::string TrimRight(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// The comparison is case-sensitive and wants no dot: a tail of "nav" matches "x.nav" but not
// "x.NAV".
bool EndsWith(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The result keeps its dot, and the last dot counts: "a.b.itd" gives ".itd", a name without a dot
// gives an empty string. Pass a bare file name, since a dot in a folder name would count as well.
std::string ExtensionOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string LowerCase(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Callers append a side file name directly to the result, so it has to end in the separator.
std::string FolderWithSlash(const std::string& documentPath)
{
    std::string folder;
    GetFolderPart(documentPath, folder);
    std::string composed;
    ComposePath(folder, std::string(), &composed);
    return composed;
}

// Reads up to size bytes from the start of a file; answers how many were read,
// -1 when the file cannot be opened.
int64_t ReadBlock(plat::File& f, TBlock& block, size_t size)
{
    // The block has the full size afterwards whatever was read, with zeros behind the part that
    // arrived. The caller must therefore compare the returned count with the size it asked for,
    // not look at block.size().
    block.assign(size, 0);
    size_t got = 0;
    // One Read may deliver less than was asked for, so the loop goes on until the block is full or
    // the file ends. It continues at the file's current position, which lets ReadAncillaryBlocks
    // take one block after another.
    while (got < size) {
        const size_t n = f.Read(block.data() + got, size - got);
        if (n == 0)
            break;
        got += n;
    }
    return static_cast<int64_t>(got);
}

// The warning of a side file left out; every kind says it the same way.
std::string SideFileWarning(const char* kind, const std::string& path, const std::string& reason,
                            const char* consequence = "the image opens without it")
{
    return plat::Format("The %s \"%s\" cannot be read (%s); %s.", kind, path.c_str(), reason.c_str(),
                        consequence);
}

std::string ProjectedFormatText(const TBlock& pnv)
{
    // The first 32-bit word of the projection record is the index into this table: 2 gives
    // "Mercator projected format". A record too short for the word, or a code outside 0 to 3,
    // gives "Projected format" without a name.
    static const char* const kNames[] = {"Orthographic", "Stereographic", "Mercator", "Mercator E005 (WGS-72)"};
    const int32_t code = pnv.size() >= 4 ? I32(pnv, 0) : -1;
    if (code >= 0 && code <= 3)
        return plat::Format("%s p", kNames[code]) + "rojected format";
    return std::string("P") + "rojected format";
}

// Widens a pass geometry of 2060 lines into the 10 920-line layout.
void WidenLegacyGrid(const TBlock& old, TBlock& grid)
{
    // Both layouts have 16 leading bytes, three arrays of 24 bytes per line, one array of 2 bytes
    // per line, then 16 and 2 bytes. The offsets follow from the line count: 16 + 2060 * 24 =
    // 49456 in the old form, 16 + 10920 * 24 = 262096 in the new one.
    constexpr size_t kOldLines = 2060, kLines = 10920, kTriple = 24;
    // Lines from 2060 on have no source data and stay zero. Neither buffer's size is checked here:
    // the caller must have sized both for their full layouts, as LoadNavigationFile does.
    std::fill(grid.begin(), grid.end(), 0);
    std::memcpy(grid.data(), old.data(), 16);
    const size_t oldArrays[3] = {16, 49456, 98896}, newArrays[3] = {16, 262096, 524176};
    for (int a = 0; a < 3; ++a)
        std::memcpy(grid.data() + newArrays[a], old.data() + oldArrays[a], kOldLines * kTriple);
    std::memcpy(grid.data() + 786256, old.data() + 148336, kOldLines * 2);
    std::memcpy(grid.data() + 808096, old.data() + 152456, 16);
    std::memcpy(grid.data() + 808112, old.data() + 152472, 2);
    (void)kLines;
}

// The bytes of an overlays metafile; false (and none) when the file cannot be
// read or is too large to be one, with the reason.
bool ReadOverlayFile(const std::string& path, std::vector<uint8_t>& bits, std::string* reason)
{
    // ReadSideFile fails with an empty reason when the file is missing. Callers of this function
    // put the reason into a message, so the empty one gets a text here.
    if (ReadSideFile(path, bits, kMaxOverlayFileSize, *reason))
        return true;
    if (reason->empty())
        *reason = "it is missing";
    return false;
}

// The size of the document's image as its tile files give it; false when neither is one.
bool TileImageSize(const std::string& folder, const CImageDefinition& d, int& width, int& height)
{
    // The data image is asked first and the view image only when that one gives no size; the first
    // file with a positive width decides.
    for (const std::string* name : {&d.DataImageFile, &d.ViewImageFile}) {
        if (name->empty())
            continue;
        CTileFile tiles;
        if (tiles.Open(folder + *name, false) && tiles.GetGrid().GetWidth() > 0) {
            width = tiles.GetGrid().GetWidth();
            height = tiles.GetGrid().GetHeight();
            return true;
        }
    }
    // With no size to compare, LoadSideFiles leaves the coverage mask unchecked and keeps it.
    return false;
}

void RestoreFileTimes(const std::string& path, const struct stat& st)
{
    // The state must have been taken before the file was written. The write replaces the file by a
    // renamed temporary one, so permissions are put back as well as times; the mask drops the file
    // type bits, turning 0100644 into 0644. A failure of either call is ignored.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    ::chmod(path.c_str(), st.st_mode & 07777);
}

} // namespace

// Storing and loading must name the same fields in the same order, because nothing in the stream
// marks where a field begins. The arrays are written without a length, so their sizes are part of
// the format.
void TCalibrationKey::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        ar << Value1 << Value2 << Word1 << Word2 << Count;
        for (uint16_t w : Table)
            ar << w;
        for (float c : Coefficients)
            ar << c;
        for (const auto& t : Texts)
            ar << t;
        return;
    }
    ar >> Value1 >> Value2 >> Word1 >> Word2 >> Count;
    for (uint16_t& w : Table)
        ar >> w;
    for (float& c : Coefficients)
        ar >> c;
    for (auto& t : Texts)
        ar >> t;
}

// Gives null when there is no frame, no active child or no document, and also when the active
// document is of another kind.
CImageDoc* GetActiveImageDocument(plat::MDIFrame* mainFrame)
{
    plat::MDIChildFrame* child = mainFrame ? mainFrame->MDIGetActive() : nullptr;
    return child ? dynamic_cast<CImageDoc*>(child->GetActiveDocument()) : nullptr;
}

// The callback's result selects the time in the title: 1 adds the image's own local offset, 2 the
// time zone bias, and other values or no callback show the time without an offset.
void CImageDoc::SetTimeDisplay(std::function<int()> setting)
{
    g_timeDisplay = std::move(setting);
}

// The text is appended at the very end of GetInformationText.
void CImageDoc::SetStationDescription(std::function<std::string()> text)
{
    g_stationDescription = std::move(text);
}

// While the callback answers true, WriteBackViewState leaves the document's file alone.
void CImageDoc::SetLockQuery(std::function<bool()> isLocked)
{
    g_isLocked = std::move(isLocked);
}

// Answering true suppresses the message boxes of this class. The texts stay available in m_error
// and m_sideFileWarnings.
void CImageDoc::SetQuietQuery(std::function<bool()> isQuiet)
{
    g_isQuiet = std::move(isQuiet);
}

// The check answers false, with a reason, for palette bytes that cannot be used. Without a check,
// the bytes of an ".fpp" file are accepted as read.
void CImageDoc::SetFormulaPaletteCheck(std::function<bool(const TBlock&, std::string*)> check)
{
    g_paletteCheck = std::move(check);
}

// The describer supplies the palette's name and formula for the information text. Without one, or
// when it answers false, the palette paragraph is left out.
void CImageDoc::SetFormulaPaletteDescriber(FormulaPaletteDescriber describer)
{
    g_paletteDescriber = std::move(describer);
}

CImageDoc::CImageDoc()
{
    // Paired with NotifyDocumentDestroyed in the destructor, so that the document count stays
    // balanced.
    NotifyDocumentCreated();
}

CImageDoc::~CImageDoc()
{
    // Runs while the members still exist: it needs DocumentPath and Definition to write the view
    // state back, and it takes the document out of the update registry before the object is gone.
    DeleteContents();
    NotifyDocumentDestroyed();
}

bool CImageDoc::OnNewDocument()
{
    return false; // image documents come only from files and from the subsystems that write definitions
}

void CImageDoc::ReportSaveLoadException(const std::string& text)
{
    // The text is stored before the quiet query, so a caller can still fetch it when no box is
    // shown.
    m_error = text;
    if (!g_isQuiet || !g_isQuiet())
        plat::AppMessageBox(text, plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

// Fails only when an interrupted save cannot be completed or the definition cannot be read.
// Trouble with side files ends in warnings, and the result of LoadSideFiles is ignored on purpose.
bool CImageDoc::OnOpenDocument(const std::string& path)
{
    plat::Document::OnOpenDocument(path);
    std::string error;
    // A save killed between its renames left a record of the rest: finish it,
    // so the document opens as the whole set it saved.
    if (!plat::CompleteInterruptedSet(path, &error)) {
        ReportSaveLoadException(error);
        return false;
    }
    // Must be set before LoadSideFiles, which derives the folder of the side files from it.
    DocumentPath = path;
    if (!Definition.ReadFromFile(path, true, &error)) {
        DocumentPath.clear(); // nothing is written back to a file that could not be read
        ReportSaveLoadException(error);
        return false;
    }
    // A damaged side file leaves out only what it holds: the image opens
    // without it, and the user is told which file and why.
    LoadSideFiles();
    if (!g_isQuiet || !g_isQuiet())
        for (const std::string& warning : m_sideFileWarnings)
            plat::AppMessageBox(warning, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    if (CAutoProcessing* watched = GetDocumentUpdateRegistry())
        watched->RegisterDocument(this, path);
    return true;
}

// Wraps Save for the framework: a failure is reported with the text Save left in m_error, and the
// base class learns of the save only after it succeeded.
bool CImageDoc::OnSaveDocument(const std::string& path)
{
    if (!Save(path)) {
        ReportSaveLoadException(m_error);
        return false;
    }
    plat::Document::OnSaveDocument(path);
    // Our own save is no change from outside; a copy elsewhere is not watched.
    if (CAutoProcessing* watched = GetDocumentUpdateRegistry(); watched && !SavingCopy)
        watched->UpdateDocumentPath(this, path);
    return true;
}

void CImageDoc::SetModifiedFlag(bool modified)
{
    // The comparison needs the old state, so it comes before the base class call. The title
    // changes only on a real transition, for example from "x" to "x*", and a document without a
    // path keeps its title.
    if (modified != IsModified() && !GetPathName().empty()) {
        std::string name;
        GetFileName(GetPathName(), name);
        if (!name.empty())
            SetTitle(modified ? name + "*" : name);
    }
    plat::Document::SetModifiedFlag(modified);
}

// Takes the first attached view that implements the interface. Null means that no such view
// exists, and Save then refuses to run.
IImageDocumentView* CImageDoc::GetImageView() const
{
    for (plat::View* v : GetViews())
        if (auto* iv = dynamic_cast<IImageDocumentView*>(v))
            return iv;
    return nullptr;
}

bool CImageDoc::SaveAs(const std::string& path)
{
    // Cleared so that OnSaveDocument moves the update registry to the new path; the document lives
    // there from now on.
    SavingCopy = 0;
    if (!OnSaveDocument(path))
        return false; // the file at the chosen path, if any, is untouched
    SetPathName(path);
    GetFolderPart(path, Definition.DocumentFolder);
    return true;
}

// Saves elsewhere while the document stays on its own files. Save switches DocumentPath and the
// side file names to the target when it succeeds, so both are put back afterwards, whatever the
// outcome.
bool CImageDoc::SaveCopy(const std::string& path)
{
    const std::string oldPath = DocumentPath;
    const bool wasModified = IsModified();
    const CImageDefinition names = Definition;
    // While this is set, OnSaveDocument does not register the copy's path for watching. It has to
    // be reset before any later ordinary save.
    SavingCopy = 1;
    const bool ok = OnSaveDocument(path);
    SavingCopy = 0;
    DocumentPath = oldPath;
    // The document keeps naming its own side files.
    Definition.ViewImageFile = names.ViewImageFile;
    Definition.DataImageFile = names.DataImageFile;
    Definition.AncillaryFile = names.AncillaryFile;
    Definition.NavigationFile = names.NavigationFile;
    Definition.OverlaysFile = names.OverlaysFile;
    Definition.PaletteFile = names.PaletteFile;
    Definition.FrameDataFile = names.FrameDataFile;
    Definition.ExtraSideFile2 = names.ExtraSideFile2;
    Definition.EnhancementFile = names.EnhancementFile;
    Definition.LegacyFrameFile = names.LegacyFrameFile;
    // The document's own file still lacks the changes, so the modified state is restored in case
    // saving the copy cleared it.
    if (wasModified)
        SetModifiedFlag(true);
    return ok;
}

// Builds the content of the ancillary file from the blocks in memory. The order within each format
// must match the order in which ReadAncillaryBlocks consumes them, since the file holds no block
// markers. An empty block adds nothing.
std::vector<uint8_t> CImageDoc::AncillaryBytes() const
{
    std::vector<uint8_t> out;
    auto add = [&out](const TBlock& b) { out.insert(out.end(), b.begin(), b.end()); };
    switch (Definition.DataFormat) {
    case 1:
    case 3: add(PDUSHeader); break;
    case 2: add(FaxHeader); break;
    case 4:
        add(PassHeader);
        add(APTCalibration);
        break;
    case 5:
        add(PassHeader);
        add(HRPTHeader);
        add(HRPTCalibration);
        break;
    case 7: {
        plat::MemoryStream m;
        {
            plat::Archive ar(m, plat::Archive::store);
            // The header is written as version 3 whatever version was read, so a document loaded
            // from version 1 or 2 gains the satellite number and both offsets at its next save.
            ar << int16_t(3) << GVARHeader.FrameWord;
            for (int16_t c : GVARHeader.PlaneChannels)
                ar << c;
            ar << GVARHeader.SingleChannel << GVARHeader.Subsampling << GVARHeader.Reserved
               << GVARHeader.NavigationWord << GVARHeader.SatelliteNumber << NavigationOffsetX << NavigationOffsetY;
            // The archive has to be closed before the stream's bytes are taken, or data still in
            // its buffer would be lacking.
            ar.Close();
        }
        out = m.data();
        add(GVARBlock);
        // Without records the count is written as 0, so that a reader does not look for records
        // that are not there.
        const int16_t count = GVARRecords.empty() ? 0 : GVARRecordCount;
        plat::AppendLE16(out, static_cast<uint16_t>(count));
        add(GVARRecords);
        break;
    }
    default: break;
    }
    return out;
}

// Writes the whole set under the title of path, and either all of it replaces the old files or the
// document keeps its former path and names. The images come from the view; everything else is held
// by this object.
bool CImageDoc::Save(const std::string& path)
{
    m_error.clear();
    // The view loads the overlays metafile when it first draws; a save before
    // that would otherwise delete the file instead of carrying it over.
    if (OverlayMetafileBits.empty() && !Definition.OverlaysFile.empty() && !DocumentPath.empty()) {
        // Uses the path from before the save, which is why this step stands ahead of the
        // assignment to DocumentPath. A file that does not exist is no error, but one that exists
        // and cannot be read stops the save.
        const std::string old = FolderWithSlash(DocumentPath) + Definition.OverlaysFile;
        std::string reason;
        if (plat::FileExists(old) && !ReadOverlayFile(old, OverlayMetafileBits, &reason)) {
            // Saving on would delete the file it could not carry over.
            m_error = "Cannot carry the overlays \"" + old + "\" over: " + reason + ".";
            return false;
        }
    }
    // The pixels are not held by the document: the view writes both image files, so nothing can be
    // saved without it.
    IImageDocumentView* view = GetImageView();
    if (!view) {
        m_error = "Cannot save \"" + path + "\": the document has no image view to save its images.";
        return false;
    }
    view->ShowSaveStatus(true);
    // The destructor ends the status display on every way out, including the many early returns
    // through fail.
    struct StatusEnd {
        IImageDocumentView* view;
        ~StatusEnd() { view->ShowSaveStatus(false); }
    } statusEnd{view};
    // A failed save leaves the document on its own files: a reload and the
    // view state written back at closing go there, not to the failed path.
    const std::string previousPath = DocumentPath;
    DocumentPath = path;
    const std::string folder = FolderWithSlash(path);
    std::string base;
    GetFileTitle(path, base);
    // Taken before any name is changed. Only the file names are restored from it on failure; the
    // rest of the definition is not altered by a save.
    const CImageDefinition before = Definition;
    CImageDefinition& d = Definition;
    // Returns false so that an error can be handled in one statement, as return fail(text). New
    // steps that can fail must leave through it, otherwise the document would keep pointing at the
    // unsaved path.
    auto fail = [&](const std::string& text) {
        m_error = text;
        DocumentPath = previousPath;
        // The document keeps the names of the set that is still on disk.
        d.ViewImageFile = before.ViewImageFile;
        d.DataImageFile = before.DataImageFile;
        d.AncillaryFile = before.AncillaryFile;
        d.NavigationFile = before.NavigationFile;
        d.OverlaysFile = before.OverlaysFile;
        d.PaletteFile = before.PaletteFile;
        d.FrameDataFile = before.FrameDataFile;
        d.ExtraSideFile2 = before.ExtraSideFile2;
        d.EnhancementFile = before.EnhancementFile;
        d.LegacyFrameFile = before.LegacyFrameFile;
        return false;
    };

    CFileSetWriter set;
    std::string oldData, oldView;
    // The extensions are read before the names are overwritten below, since they decide whether a
    // former image file becomes superfluous.
    const std::string dataExt = ExtensionOf(d.DataImageFile), viewExt = ExtensionOf(d.ViewImageFile);
    // Images are written as ".iti" and ".itd" whatever form they were loaded from. With the title
    // "a", a view image "a.bmp" becomes "a.iti", and "a.bmp" is removed at the commit. The name is
    // formed from the new title, so saving under another title leaves the former files alone.
    if (!d.ViewImageFile.empty() && viewExt != ".iti")
        oldView = base + viewExt;
    if (!d.DataImageFile.empty() && dataExt != ".itd")
        oldData = base + dataExt;
    if (!d.ViewImageFile.empty())
        d.ViewImageFile = base + ".iti";
    if (!d.DataImageFile.empty())
        d.DataImageFile = base + ".itd";
    // These files keep their extension, because it tells the loader which kind of content to
    // expect: "old.pnv" becomes "new.pnv". An empty name means that there is no such file and
    // stays empty.
    for (std::string* name : {&d.AncillaryFile, &d.NavigationFile, &d.OverlaysFile, &d.FrameDataFile,
                              &d.ExtraSideFile2})
        if (!name->empty())
            *name = base + ExtensionOf(*name);
    // A palette that was not loaded, for instance a damaged one, loses its name here, so the saved
    // definition does not refer to a file that is not written.
    if (!d.PaletteFile.empty())
        d.PaletteFile = HasFormulaPalette || HasColourTable ? base + ExtensionOf(d.PaletteFile) : std::string();
    if (!d.LegacyFrameFile.empty())
        set.RemoveOnCommit(folder + base + ".frm");
    d.LegacyFrameFile.clear();
    // The enhancement file is part of each save, even if the document had none before.
    d.EnhancementFile = base + ".enh";

    // The two images are most of the work: the view shows their progress.
    struct ProgressEnd {
        IImageDocumentView* view;
        // Stage 0 ends the progress display. This object is declared after statusEnd and so is
        // destroyed before it: the progress closes first, then the save status.
        ~ProgressEnd() { view->GetSaveProgress(0); }
    } progressEnd{view};
    plat::IProgressNotification* progress = view->GetSaveProgress(1);
    std::string temporary, reason;
    if (!d.DataImageFile.empty()) {
        // Add supplies the temporary name to write to. The view gets that name and not the final
        // one, so the existing image stays intact until the commit.
        if (!set.Add(folder + d.DataImageFile, temporary))
            return fail(set.GetError());
        if (!view->SaveDataImage(temporary, &reason, progress))
            return fail("Cannot write \"" + folder + d.DataImageFile + "\": " + reason);
        if (!oldData.empty())
            set.RemoveOnCommit(folder + oldData);
    }
    // Stage 2 covers the view image. The pointer returned for a stage may be null, which the check
    // further down allows for.
    progress = view->GetSaveProgress(2);
    if (!d.ViewImageFile.empty()) {
        if (!set.Add(folder + d.ViewImageFile, temporary))
            return fail(set.GetError());
        if (!view->SaveViewImage(temporary, &reason, progress))
            return fail("Cannot write \"" + folder + d.ViewImageFile + "\": " + reason);
        if (!oldView.empty())
            set.RemoveOnCommit(folder + oldView);
    }
    // What remains is small compared with the images, so the display is filled before it is
    // written.
    if (progress)
        progress->OnProgress(1.0);
    if (!d.AncillaryFile.empty()) {
        // The ancillary file is written only when its leading blocks are in memory; format 5 needs
        // both the pass header and the HRPT header. If they are absent nothing is queued, so a
        // file already at that path is not replaced by an incomplete one.
        const bool holdsFirst = d.DataFormat == 5   ? !PassHeader.empty() && !HRPTHeader.empty()
                                : d.DataFormat == 7 ? !GVARBlock.empty()
                                : d.DataFormat == 1 || d.DataFormat == 3 ? !PDUSHeader.empty()
                                : d.DataFormat == 2                      ? !FaxHeader.empty()
                                : d.DataFormat == 4                      ? !PassHeader.empty()
                                                                         : false;
        if (holdsFirst) {
            const std::vector<uint8_t> bytes = AncillaryBytes();
            if (!set.AddBytes(folder + d.AncillaryFile, bytes.data(), bytes.size()))
                return fail(set.GetError());
        }
    }
    if (!d.NavigationFile.empty()) {
        const std::string p = folder + d.NavigationFile;
        // The same two kinds that LoadNavigationFile accepts: a grid for formats 4 and 5,
        // otherwise a projection record. If the matching block is absent the name is cleared, and
        // a name with another ending is kept without writing anything.
        if (EndsWith(p, "nav") && (d.DataFormat == 4 || d.DataFormat == 5)) {
            if (NavigationGrid.empty())
                d.NavigationFile.clear();
            else if (!set.AddBytes(p, NavigationGrid.data(), NavigationGrid.size()))
                return fail(set.GetError());
        } else if (EndsWith(p, "pnv")) {
            if (!IsProjected || ProjectedNavigation.empty())
                d.NavigationFile.clear();
            else if (!set.AddBytes(p, ProjectedNavigation.data(), ProjectedNavigation.size()))
                return fail(set.GetError());
        }
    }
    if (!d.OverlaysFile.empty()) {
        if (!OverlayMetafileBits.empty()) {
            if (!set.AddBytes(folder + d.OverlaysFile, OverlayMetafileBits.data(), OverlayMetafileBits.size()))
                return fail(set.GetError());
        } else {
            // No bytes at this point means that there are no overlays to keep: those still on disk
            // were brought into memory at the start of the save.
            set.RemoveOnCommit(folder + d.OverlaysFile);
        }
    }
    if (!d.PaletteFile.empty()) {
        const std::string p = folder + d.PaletteFile;
        // The formula palette comes first: if both flags were set, the colour table would not be
        // written.
        if (HasFormulaPalette) {
            if (!set.AddBytes(p, FormulaPaletteBytes.data(), FormulaPaletteBytes.size()))
                return fail(set.GetError());
        } else if (HasColourTable) {
            if (!set.AddArchive(p, [this](plat::Archive& ar) { ColourTable.Serialize(ar); }))
                return fail(set.GetError());
        }
    }
    // An empty mask drops the name as well, so that the next open does not warn about a missing
    // coverage file.
    if (CCoverageMask::IsFileName(d.ExtraSideFile2)) {
        if (Coverage.IsEmpty()) {
            d.ExtraSideFile2.clear();
        } else {
            const std::vector<uint8_t> bytes = Coverage.ToBytes();
            if (!set.AddBytes(folder + d.ExtraSideFile2, bytes.data(), bytes.size()))
                return fail(set.GetError());
        }
    }
    if (!set.AddArchive(folder + d.EnhancementFile, [this](plat::Archive& ar) { Enhancement.Serialize(ar); }))
        return fail(set.GetError());
    // The definition is queued after all side files because the steps above may still clear names
    // in it, and those changes must be in what is serialized.
    if (!set.AddArchive(path, [&d](plat::Archive& ar) { d.Serialize(ar); }))
        return fail(set.GetError());
    // Until this call the new content lies under temporary names; from here the new files take
    // their places and the superseded ones go.
    if (!set.Commit())
        return fail(set.GetError());
    return true;
}

// Swapping with an empty block gives the memory back, which clear() alone need not do. Palette
// bytes are not in the list, since LoadSideFiles drops those itself.
void CImageDoc::FreeBlocks()
{
    for (TBlock* b : {&PassHeader, &ProjectedNavigation, &APTCalibration, &HRPTHeader, &HRPTCalibration, &PDUSHeader,
                      &FaxHeader, &NavigationGrid, &GVARBlock, &GVARRecords})
        TBlock().swap(*b);
    OverlayMetafileBits.clear();
    OverlayMetafileBits.shrink_to_fit();
    Coverage.Clear();
}

bool CImageDoc::LoadNavigationFile(const std::string& p)
{
    // The grid form is recognised only for formats 4 and 5; a "pnv" ending counts for any format.
    // Every other name is skipped and reported as success.
    const bool grid = EndsWith(p, "nav") && (Definition.DataFormat == 4 || Definition.DataFormat == 5);
    const bool projected = !grid && EndsWith(p, "pnv");
    if (!grid && !projected)
        return true;
    // Set before the file is opened: it says which kind of navigation the document names, not that
    // it was loaded. HasNavigation tells the latter.
    if (projected)
        NavigationKind = 1;
    TBlock().swap(grid ? NavigationGrid : ProjectedNavigation);
    plat::File f;
    if (!f.Open(p, plat::File::modeRead | plat::File::shareDenyWrite)) {
        // A missing file leaves the image without it.
        const std::string reason = SideFileOpenFailure(p);
        // An empty reason stands for a missing file, which passes without a warning. Other causes,
        // such as denied access, are reported.
        if (reason.empty())
            return true;
        m_sideFileWarnings.push_back(SideFileWarning("navigation file", p, reason));
        return false;
    }
    try {
        // The one-byte probe below moves the file position, but it runs only for lengths that
        // match none of the known sizes, and those end in a warning. The reads of real blocks
        // therefore still begin at the first byte.
        const uint64_t length = f.GetLength();
        // A file that cannot be read (a device, /proc/self/mem) may report any length: a read
        // says what it is before its length is blamed.
        if (TBlock probe; length != kNavigationGridSize && length != kLegacyNavigationGridSize &&
                          length != kProjectedNavigationSize)
            ReadBlock(f, probe, 1);
        if (grid && length == kNavigationGridSize) {
            // The flag is set only after a complete read. A file that ends early leaves neither a
            // partial grid nor the flag.
            if (ReadBlock(f, NavigationGrid, kNavigationGridSize) == int64_t(kNavigationGridSize))
                HasNavigation = 1;
            else
                TBlock().swap(NavigationGrid);
        } else if (grid && length == kLegacyNavigationGridSize) {
            TBlock old;
            // The older form is widened at once, so the rest of the program deals with one layout.
            // The next save then writes the wide form.
            if (ReadBlock(f, old, kLegacyNavigationGridSize) == int64_t(kLegacyNavigationGridSize)) {
                NavigationGrid.assign(kNavigationGridSize, 0);
                WidenLegacyGrid(old, NavigationGrid);
                HasNavigation = 1;
            }
        } else if (grid) {
            m_sideFileWarnings.push_back(plat::Format("The navigation file \"%s\" is %llu bytes long; a "
                                                      "navigation grid has %zu bytes (%zu in its older "
                                                      "form). The image opens without it.",
                                                      p.c_str(), static_cast<unsigned long long>(length),
                                                      kNavigationGridSize, kLegacyNavigationGridSize));
        } else if (length != kProjectedNavigationSize) {
            m_sideFileWarnings.push_back(plat::Format("The navigation file \"%s\" is %llu bytes long; a "
                                                      "station projection record has %zu bytes. The "
                                                      "image opens without it.",
                                                      p.c_str(), static_cast<unsigned long long>(length),
                                                      kProjectedNavigationSize));
        } else if (ReadBlock(f, ProjectedNavigation, kProjectedNavigationSize) ==
                   int64_t(kProjectedNavigationSize)) {
            HasNavigation = 1;
            IsProjected = 1;
        } else {
            TBlock().swap(ProjectedNavigation);
        }
    } catch (const std::exception& e) {
        // A read that threw may have left a block partly filled, so the block and both flags go
        // back to the state without navigation.
        TBlock().swap(grid ? NavigationGrid : ProjectedNavigation);
        HasNavigation = IsProjected = 0;
        m_sideFileWarnings.push_back(SideFileWarning("navigation file", p, SideFileReadFailure(e, p)));
        return false;
    }
    return true;
}

// Answers false when the palette, colour table or enhancement file fails. Coverage, navigation and
// ancillary problems only add to the warnings. It can run again on a document already in use, as
// Reload does, so flags are reset before each part is loaded.
bool CImageDoc::LoadSideFiles()
{
    m_sideFileWarnings.clear();
    bool ok = true;
    std::string folderPart;
    GetFolderPart(DocumentPath, folderPart);
    Definition.DocumentFolder = folderPart;
    const std::string folder = FolderWithSlash(DocumentPath);
    CImageDefinition& d = Definition;

    HasFormulaPalette = HasColourTable = 0;
    IsRGBProduct = d.RGBRecipe ? 1 : 0;
    TBlock().swap(FormulaPaletteBytes);
    if (!d.PaletteFile.empty()) {
        const std::string p = folder + d.PaletteFile;
        // The extension selects the reader, regardless of its case: ".fpp" is kept as raw bytes,
        // ".cpt" is read through an archive, and another extension is ignored.
        const std::string ext = LowerCase(ExtensionOf(d.PaletteFile));
        if (ext == ".fpp") {
            std::string reason;
            if (ReadSideFile(p, FormulaPaletteBytes, kMaxPaletteFileSize, reason)) {
                // A palette that cannot be read would leave the image without its key and
                // products while claiming one: the image opens without it instead.
                if (!g_paletteCheck || g_paletteCheck(FormulaPaletteBytes, &reason)) {
                    HasFormulaPalette = 1;
                } else {
                    TBlock().swap(FormulaPaletteBytes);
                    ok = false;
                    m_sideFileWarnings.push_back("The palette \"" + p + "\" is damaged (" + reason +
                                                 "); the image opens without it.");
                }
            } else if (!reason.empty()) {
                // Reached only with a reason, so a palette file that is simply missing neither
                // warns nor changes the result.
                ok = false;
                m_sideFileWarnings.push_back(SideFileWarning("palette", p, reason));
            }
        } else if (ext == ".cpt") {
            try {
                // A false result means that the file could not be opened, while damaged content
                // arrives as an exception; hence the two separate ways to a warning.
                if (LoadArchiveFile(p, [this](plat::Archive& ar) { ColourTable.Serialize(ar); })) {
                    HasColourTable = 1;
                    // The sea surface temperature product (type 20) takes five coefficients from
                    // the table, the vegetation index product (type 21) two.
                    if (d.DataFormat == 5 && d.ImageType == 20)
                        std::copy(ColourTable.Coefficients, ColourTable.Coefficients + 5, ProductCoefficients);
                    else if (d.DataFormat == 5 && d.ImageType == 21)
                        std::copy(ColourTable.Coefficients, ColourTable.Coefficients + 2, ProductCoefficients);
                } else if (const std::string reason = SideFileOpenFailure(p); !reason.empty()) {
                    ok = false;
                    m_sideFileWarnings.push_back(SideFileWarning("colour table", p, reason));
                }
            } catch (const std::exception& e) {
                HasColourTable = 0;
                ok = false;
                m_sideFileWarnings.push_back(SideFileWarning("colour table", p, SideFileReadFailure(e, p)));
            }
        }
    }

    Coverage.Clear();
    if (CCoverageMask::IsFileName(d.ExtraSideFile2)) {
        // Without its coverage an image would show the blank parts of a map as data: the image
        // opens all the same, and says so.
        const std::string p = folder + d.ExtraSideFile2;
        // One reason serves all failures below: the read, the decoding and the comparison of
        // sizes. Unlike the other side files, a missing mask also gets a text, because the user
        // should know that blank areas will read as values.
        std::string reason;
        TBlock bytes;
        if (ReadSideFile(p, bytes, kMaxCoverageFileSize, reason))
            Coverage.FromBytes(bytes, &reason);
        else if (reason.empty())
            reason = "it is missing";
        // A mask of another size describes another image: kept, it would hide or show the
        // wrong pixels.
        int width = 0, height = 0;
        // The test needs the tile files' size; if neither image file gives one, the mask is kept
        // as it is.
        if (!Coverage.IsEmpty() && TileImageSize(folder, d, width, height) &&
            (Coverage.GetWidth() != width || Coverage.GetHeight() != height)) {
            reason = plat::Format("it covers %d x %d pixels, the image has %d x %d", Coverage.GetWidth(),
                                  Coverage.GetHeight(), width, height);
            Coverage.Clear();
        }
        if (Coverage.IsEmpty())
            m_sideFileWarnings.push_back(
                "The coverage file \"" + p + "\" cannot be read (" + reason +
                "); the image opens without it, and its pixels outside the data read "
                "as values.");
    }

    HasDEMMask = d.Characteristics.ExtraFlag1;
    HasBlueMarbleMask = d.Characteristics.ExtraFlag2;
    // Cleared before the choice below, because LoadNavigationFile sets flags only on success and
    // would otherwise leave those of an earlier load.
    NavigationKind = HasNavigation = IsProjected = 0;
    if (d.Navigation && d.Navigation->IsValid()) {
        // Valid navigation inside the definition takes precedence, and the navigation file is then
        // not read. The kinds are 0 for none, 1 for a navigation file with a projection record and
        // 2 for the object in the definition.
        HasNavigation = 1;
        NavigationKind = 2;
        NavigationOffsetX = d.Navigation->m_cropColumnOffset;
        NavigationOffsetY = d.Navigation->m_cropLineOffset;
        IsProjected = d.Navigation->GetType() == navCartographic;
    } else if (!d.NavigationFile.empty()) {
        LoadNavigationFile(folder + d.NavigationFile); // a file left out is in the warnings
    }

    // LoadAncillaryData returns at once while this flag is set, so it has to be cleared to force a
    // fresh read.
    HasAncillaryData = 0;
    // This value stands only for a document that names no ancillary file. Otherwise
    // LoadAncillaryData clears it and decides from the file, so the two lines must keep this
    // order.
    HasCalibration = d.Calibrations.HasCalibratedValues(-1);
    LoadAncillaryData();

    // The planes begin with defaults and marked not valid; only a successful load of the
    // enhancement file changes that.
    Enhancement.Reset();
    for (auto& plane : Enhancement.Planes)
        plane.Valid = 0;
    if (!d.EnhancementFile.empty()) {
        const std::string p = folder + d.EnhancementFile;
        std::string reason;
        try {
            // False means that the file could not be opened. If it is missing, the reason stays
            // empty and the defaults remain without a warning.
            if (!Enhancement.LoadFromFile(p))
                reason = SideFileOpenFailure(p);
        } catch (const std::exception& e) {
            reason = SideFileReadFailure(e, p);
        }
        if (!reason.empty()) {
            // The load may have filled some planes before it failed, so the defaults are set
            // again.
            Enhancement.Reset();
            for (auto& plane : Enhancement.Planes)
                plane.Valid = 0;
            ok = false;
            m_sideFileWarnings.push_back(
                SideFileWarning("enhancement file", p, reason, "the image opens with a default enhancement"));
        }
    }

    // The flags are copied to the characteristics only here, after every loader that can change
    // them has run.
    auto& c = d.Characteristics;
    c.Navigated = HasNavigation;
    c.Projected = IsProjected;
    c.Calibrated = HasCalibration;
    c.HasFormulaPalette = HasFormulaPalette;
    c.HasColourTable = HasColourTable;
    bool anyPlane = false;
    for (int k = 0; k < 3; ++k) {
        TPlaneCharacteristics* p = c.GetPlane(k);
        // A record with a band type below 1 does not count as a plane. If no record passes this
        // test, the planes are rebuilt below.
        if (!p || p->BandType < 1)
            continue;
        anyPlane = true;
        bool named = false;
        if (p->Name.empty()) {
            p->Name = d.Calibrations.GetDescription(k);
            named = true;
        }
        // Wavelengths count as usable from 0.1 up to, but not including, 50. A stored 0 is
        // replaced by a calibration value of 10.8, while a calibration value of 60 is refused. A
        // plane that just got its name from the calibration also takes the wavelength from there,
        // even if its own was in range.
        if (p->Wavelength < 0.1 || p->Wavelength >= 50 || named) {
            const double w = d.Calibrations.GetWavelength(k);
            if (w >= 0.1 && w < 50)
                p->Wavelength = w;
        }
    }
    // Has to come after the ancillary data, because the channels of formats 5 and 7 are found in
    // their headers.
    if (!anyPlane)
        RebuildLegacyPlanes();
    if (d.DataFormat == 7 && !d.Calibrations.HasCalibratedValues(-1))
        CreateGVARCalibrations();
    return ok;
}

void CImageDoc::CreateGVARCalibrations()
{
    // Image type 5 has three planes, each with a channel of its own; other types use one plane and
    // the single channel of the header.
    const bool multiPlane = Definition.ImageType == 5;
    for (int plane = 0; plane < (multiPlane ? 3 : 1); ++plane) {
        // The pointer from dynamic_cast only borrows the object. Ownership stays with made until
        // SetAt takes it, and a plane for which no such object results is skipped.
        std::unique_ptr<CCalibration> made = CreateCalibration(CGVARCalibration::kTypeId);
        auto* gvar = dynamic_cast<CGVARCalibration*>(made.get());
        if (!gvar)
            continue;
        gvar->SetSatellite(GVARHeader.SatelliteNumber);
        gvar->SelectChannel(multiPlane ? GVARHeader.PlaneChannels[plane] : GVARHeader.SingleChannel);
        // Follows the choice of satellite and channel, since the coefficients are worked out for
        // that pair.
        gvar->UpdateCoefficients();
        Definition.Calibrations.SetAt(plane, std::move(made));
    }
}

// Derives the plane records from data format, image type and headers when the definition holds no
// usable ones. Existing records are removed first, so a combination not covered below ends without
// planes.
void CImageDoc::RebuildLegacyPlanes()
{
    auto& c = Definition.Characteristics;
    const int format = Definition.DataFormat, type = Definition.ImageType;
    c.RemoveAllPlanes();
    // One record is reused for all inserts. The lambda sets all four varying fields each time, so
    // none of them carries over from the previous plane.
    TPlaneCharacteristics r;
    auto insert = [&](int plane, int band, int calibration, int channel = 0) {
        r.Plane = plane;
        r.BandType = band;
        r.CalibrationType = calibration;
        r.Channel = channel;
        c.InsertPlane(&r, true);
    };
    // Types 23, 24 and 25 are treated like 1, 2 and 3: format 1 with type 24 gives one plane of
    // band 2 with calibration type 2 at 8 bits. Type 5 of that format sets 24 bits but inserts no
    // plane.
    switch (format) {
    case 1:
        if (type == 1 || type == 23)
            insert(0, 1, 1), c.BitsPerPixel = 8;
        else if (type == 2 || type == 24)
            insert(0, 2, 2), c.BitsPerPixel = 8;
        else if (type == 3 || type == 25)
            insert(0, 3, 2), c.BitsPerPixel = 8;
        else if (type == 5)
            c.BitsPerPixel = 24;
        break;
    case 2: c.BitsPerPixel = 1; break;
    case 3:
        if (type >= 1 && type <= 3)
            insert(0, type, 0), c.BitsPerPixel = 8;
        break;
    case 4:
        if (type == 1)
            insert(0, 1, 0), c.BitsPerPixel = 8;
        else if (type == 2)
            insert(0, 2, 2), c.BitsPerPixel = 8;
        else if (type == 5) {
            // In this three-plane image the first two planes are of band 1 and the third is of
            // band 2, which also has a calibration type.
            insert(0, 1, 0);
            insert(1, 1, 0);
            insert(2, 2, 2);
            c.BitsPerPixel = 24;
        }
        break;
    case 5: {
        if (HRPTHeader.empty())
            break;
        // Each bit of this word stands for a calibrated channel; it is tested below for the
        // channel of each plane.
        const int mask = I16(HRPTHeader, 8);
        int band = 0, calibration = 0;
        for (int i = 0; i < 3; ++i) {
            // The channels of the three planes are the words at offsets 80, 82 and 84. A value
            // below 1 marks an unused plane, which gets no record.
            const int ch = I16(HRPTHeader, 80 + 2 * size_t(i));
            if (ch < 1)
                continue;
            // Channels 1, 2 and 6 to 10 are visible (1), channels 4 and 5 infrared (2), and
            // channel 3 can be either.
            if (ch == 1 || ch == 2 || (ch >= 6 && ch <= 10))
                band = calibration = 1;
            else if (ch == 3) {
                // Without the enhanced-calibration block channel 3 counts as the visible 3A.
                const bool infrared = HRPTCalibration.size() >= 848 && I32(HRPTCalibration, 844) != 0;
                band = calibration = infrared ? 2 : 1;
            } else if (ch == 4 || ch == 5)
                band = calibration = 2;
            // One record serves the three planes: a channel above 10 keeps what the
            // plane before it was left with, these resets included.
            if (HasCalibration && !HasEnhancedCalibration)
                band = 0;
            // Channels 1 to 5 use bits 0 to 4, higher ones the bit of their own number: channel 4
            // tests bit 3, channel 6 tests bit 6. A clear bit, or one outside the 16-bit word,
            // leaves the plane without a calibration type.
            const int bit = (ch - 1) >= 5 ? ch : ch - 1;
            if (!(bit >= 0 && bit < 16 && (mask >> bit) & 1))
                calibration = 0;
            insert(i, band, calibration, ch);
        }
        break;
    }
    case 7: {
        // Without the ancillary file the header keeps its defaults: the planes still take
        // their kinds from the image type.
        if (type == 5) {
            // Declared outside the loop, so a channel not listed below repeats the kinds of the
            // plane before it: channels 1, 9 and 4 give bands 1, 1 and 2. An unlisted first
            // channel gives 0.
            int band = 0, calibration = 0;
            for (int i = 0; i < 3; ++i) {
                const int ch = GVARHeader.PlaneChannels[i];
                switch (ch) {
                case 1: band = 1, calibration = 1; break;
                case 2: band = 4, calibration = 1; break;
                case 3: band = 3, calibration = 2; break;
                case 4:
                case 5: band = 2, calibration = 2; break;
                default: break;
                }
                insert(i, band, calibration, ch);
            }
        } else {
            // With a single plane the image type decides, not the channel: type 6 gives band 4
            // with calibration type 1, and an unlisted type gives 0 for both.
            const int band = type == 1 ? 1 : type == 2 ? 2 : type == 3 ? 3 : type == 6 ? 4 : 0;
            const int calibration = type == 1 ? 1 : type == 2 ? 2 : type == 3 ? 2 : type == 6 ? 1 : 0;
            insert(0, band, calibration, GVARHeader.SingleChannel);
        }
        break;
    }
    default: break;
    }
}

// Reads the ancillary file once and then derives navigation and calibration values from it. A
// missing file counts as success and leaves the flags cleared; an unreadable one adds a warning
// and returns false.
bool CImageDoc::LoadAncillaryData()
{
    CImageDefinition& d = Definition;
    // HasAncillaryData doubles as the mark that the file has been read. Whoever wants it read
    // again must clear the flag first.
    if (HasAncillaryData || d.AncillaryFile.empty())
        return true;
    HasCalibration = HasAncillaryData = 0;
    const std::string p = FolderWithSlash(DocumentPath) + d.AncillaryFile;
    plat::File f;
    if (!f.Open(p, plat::File::modeRead | plat::File::shareDenyWrite)) {
        // A missing file leaves the image without it.
        const std::string reason = SideFileOpenFailure(p);
        if (reason.empty())
            return true;
        m_sideFileWarnings.push_back(SideFileWarning("ancillary file", p, reason));
        return false;
    }
    auto freeBlocks = [this] {
        for (TBlock* b : {&PDUSHeader, &PassHeader, &FaxHeader, &HRPTHeader, &HRPTCalibration,
                          &APTCalibration, &GVARBlock, &GVARRecords})
            TBlock().swap(*b);
    };
    // Blocks of an earlier load go first, so that a block absent from this file does not survive
    // from the previous one.
    freeBlocks();
    // Remembers whether the navigation belonged to the definition. After a failed read only an
    // object created by that read may be dropped.
    const bool hadNavigation = d.Navigation != nullptr;
    try {
        ReadAncillaryBlocks(f);
    } catch (const std::exception& e) {
        // Nothing of a file that failed half-way is kept.
        freeBlocks();
        HasCalibration = HasAncillaryData = HasEnhancedCalibration = 0;
        GVARHeader = TGVARHeader();
        if (!hadNavigation)
            d.Navigation.reset();
        m_sideFileWarnings.push_back(SideFileWarning("ancillary file", p, SideFileReadFailure(e, p)));
        return false;
    }
    f.Close();
    // DeriveFromAncillary indexes the headers at fixed offsets, partly without checking their
    // size. The flag guarantees that the header it needs was read in full.
    if (HasAncillaryData)
        DeriveFromAncillary();
    return true;
}

// Reads the blocks in file order, each starting where the last one ended, so no step may be moved
// or skipped. Read errors pass through as exceptions to LoadAncillaryData, which discards
// everything.
void CImageDoc::ReadAncillaryBlocks(plat::File& f)
{
    CImageDefinition& d = Definition;
    size_t firstSize = 0;
    TBlock* first = nullptr;
    switch (d.DataFormat) {
    case 1:
    case 3: first = &PDUSHeader, firstSize = kPDUSHeaderSize; break;
    case 2: first = &FaxHeader, firstSize = kFaxHeaderSize; break;
    case 4:
    case 5: first = &PassHeader, firstSize = kPassHeaderSize; break;
    case 7: first = &GVARBlock, firstSize = kGVARBlockSize; break;
    default:
        return;
    }
    if (d.DataFormat == 7) {
        TBlock h;
        if (ReadBlock(f, h, 2) < 2)
            return;
        // The version word decides how long the rest of the header is, so it is read alone first.
        GVARHeader.Version = I16(h, 0);
        TBlock rest;
        // Version 1 has 22 bytes after the version word, version 2 adds 2 for the satellite number
        // (24), and version 3 adds 8 for the two offsets (32).
        const size_t restSize = 4 + 8 + 4 + 4 + 2 + (GVARHeader.Version > 1 ? 2 : 0) +
                                (GVARHeader.Version > 2 ? 8 : 0);
        if (ReadBlock(f, rest, restSize) < int64_t(restSize))
            return;
        GVARHeader.FrameWord = I32(rest, 0);
        for (int i = 0; i < 3; ++i)
            GVARHeader.PlaneChannels[i] = I16(rest, 4 + 2 * size_t(i));
        GVARHeader.SingleChannel = I16(rest, 10);
        GVARHeader.Subsampling = F32(rest, 12);
        GVARHeader.Reserved = I32(rest, 16);
        GVARHeader.NavigationWord = I16(rest, 20);
        // Version 1 files carry no satellite number; 8 is assumed for them.
        GVARHeader.SatelliteNumber = GVARHeader.Version > 1 ? I16(rest, 22) : 8;
        if (GVARHeader.Version > 2) {
            NavigationOffsetX = I32(rest, 24);
            NavigationOffsetY = I32(rest, 28);
        }
    }
    // A first block that is not complete is dropped, and the flag stays clear. For format 5 the
    // HRPT header below has the last word on the flag.
    if (ReadBlock(f, *first, firstSize) == int64_t(firstSize))
        HasAncillaryData = 1;
    else
        TBlock().swap(*first);
    // Navigation already in the definition is kept; otherwise one is built from the block, which
    // must be complete for that.
    if (d.DataFormat == 7 && HasAncillaryData && !d.Navigation)
        d.Navigation = MakeGVARNavigation(GVARBlock, GVARHeader);
    if (d.DataFormat == 5) {
        // Format 5 needs this second header as well: without all of it the document counts as
        // having no ancillary data, even if the pass header was read.
        const int64_t got = ReadBlock(f, HRPTHeader, kHRPTHeaderSize);
        HasAncillaryData = got > 0;
        if (got < int64_t(kHRPTHeaderSize)) // a part-read block is never used beyond what it holds
            TBlock().swap(HRPTHeader), HasAncillaryData = 0;
    }
    if (d.DataFormat == 4) {
        // This block is optional. If it is cut short it is dropped, and the image is treated as
        // uncalibrated while its pass header stays in use.
        if (ReadBlock(f, APTCalibration, kAPTCalibrationSize) < int64_t(kAPTCalibrationSize))
            TBlock().swap(APTCalibration);
    } else if (d.DataFormat == 5) {
        // Here a part-read block is kept: ReadBlock filled the remainder with zeros, so the
        // offsets stay readable. The block is dropped only when nothing at all was read.
        const int64_t got = ReadBlock(f, HRPTCalibration, kHRPTCalibrationSize);
        HasEnhancedCalibration = got > 0;
        if (got <= 0)
            TBlock().swap(HRPTCalibration);
    } else if (d.DataFormat == 7) {
        TBlock countBytes;
        if (ReadBlock(f, countBytes, 2) == 2) {
            GVARRecordCount = I16(countBytes, 0);
            // A count of zero or below means that there are no records, and it is tested before
            // the conversion to size_t, where a negative number would become huge.
            if (GVARRecordCount > 0) {
                const size_t size = size_t(GVARRecordCount) * kGVARRecordSize;
                const int64_t got = ReadBlock(f, GVARRecords, size);
                if (got > 0)
                    HasCalibration = 1;
                // ReadBlock leaves the buffer at the requested size, so it is cut to the bytes
                // that really came from the file.
                if (got < int64_t(size))
                    GVARRecords.resize(size_t(got));
            }
        }
    }
}

// Turns header fields into navigation offsets, scales and calibration constants, depending on the
// data format. Expects complete headers and a HasCalibration that LoadAncillaryData has just
// cleared.
void CImageDoc::DeriveFromAncillary()
{
    CImageDefinition& d = Definition;
    const TBlock& H = PDUSHeader;
    switch (d.DataFormat) {
    case 1: {
        // The zeros are written into the held header itself, so a later save of the ancillary data
        // contains them too.
        for (size_t at : {1403u, 1453u, 1465u, 1477u})
            PDUSHeader[at] = 0;
        HasNavigation = 1;
        // Both scales are a 16-bit word times the same 32-bit factor at offset 1528. The switch
        // below may still double or halve them.
        GeoScaleX = float(I16(H, 1520)) * float(I32(H, 1528));
        GeoScaleY = float(I16(H, 1522)) * float(I32(H, 1528));
        const int a = I16(H, 32);
        // With words 2 and 100 in the product, a = 10 and 5 at offset 1484, t is 2 * 100 + 10 + 5
        // = 215.
        const int t = I16(H, 1420) * I16(H, 1520) + a + I16(H, 1484);
        const int u = I16(H, 1486) + I16(H, 34);
        // The letter selects the scaling of the image section. For t = 215, 'A' gives an X origin
        // of 2500 - 215 = 2285, 'L' gives 2 * (1250 - 215) = 2070 with doubled scales, and 'a'
        // gives 2500 - 107 = 2393 with halved scales, the division being an integer one. 'b'
        // halves only X. Another letter leaves the origin unchanged.
        switch (H[1446]) {
        case 'A':
        case 'B': GeoOriginX = 2500 - t, GeoOriginY = u; break;
        case 'L':
            GeoOriginX = 2 * (1250 - t), GeoOriginY = 2 * u;
            GeoScaleX *= 2, GeoScaleY *= 2;
            break;
        case 'a':
            GeoOriginX = 2500 - t / 2, GeoOriginY = u / 2;
            GeoScaleX /= 2, GeoScaleY /= 2;
            break;
        case 'b':
            GeoOriginX = 2500 - t / 2, GeoOriginY = u;
            GeoScaleX /= 2;
            break;
        case 'p':
            GeoOriginX = (5000 - a - t) / 2, GeoOriginY = (I16(H, 34) + u) / 2;
            GeoScaleX /= 2, GeoScaleY /= 2;
            break;
        default: break;
        }
        // Cleared first because several branches below set only some of these values, or none.
        CalibrationSpaceCount = CalibrationGain = CalibrationA = CalibrationB = 0;
        HasCalibration = 0;
        const int type = d.ImageType;
        if (d.Satellite == 1) {
            // The satellite's number is looked for as a digit in this text, first 7, then 6 down
            // to 2; the first one found wins. Without such a digit the image stays uncalibrated.
            std::string id = TrimRight(BlockText(H, 1442, 8));
            int m = 0;
            if (id.find('7') != std::string::npos)
                m = 7;
            else
                for (char digit = '6'; digit >= '2' && !m; --digit)
                    if (id.find(digit) != std::string::npos)
                        m = digit - '0';
            if (!m)
                break;
            // One row for each number from 2 to 7, so number 5 uses row 3. The first two columns
            // serve types 2 and 24, the last two types 3 and 25.
            static const float kConstants[6][4] = {{6.1401f, -1267.0f, 8.7698f, -2180.5f},
                                                   {6.1694f, -1262.7f, 8.8812f, -2167.9f},
                                                   {6.73f, -1272.2f, 9.0921f, -2255.7f},
                                                   {6.7348f, -1272.2f, 9.2361f, -2266.7f},
                                                   {6.7615f, -1267.2f, 9.1124f, -2264.9f},
                                                   {6.9618f, -1255.5465f, 9.2477f, -2233.4883f}};
            // Parses a fixed number of characters, since the neighbouring fields may follow
            // without a separator. Text that is no number gives 0.
            auto number = [&H](size_t at, size_t n) { return std::atof(std::string(BlockText(H, at, n)).c_str()); };
            const float* k = kConstants[m - 2];
            if (type == 2 || type == 24) {
                // The header holds these values as plain digits with an implied decimal point:
                // "050" becomes 5.0, and "07312" in the gain field becomes 0.07312.
                CalibrationSpaceCount = float(number(100, 3) / 10);
                CalibrationGain = float(number(95, 5) / 100000);
                CalibrationA = k[0], CalibrationB = k[1];
                HasCalibration = 1;
            } else if (type == 3 || type == 25) {
                CalibrationSpaceCount = float(number(113, 3) / 10);
                CalibrationGain = float(number(108, 5) / 100000);
                CalibrationA = k[2], CalibrationB = k[3];
                HasCalibration = 1;
            } else if (type == 5) {
                HasCalibration = 1;
            }
        } else if (d.Satellite == 2) {
            // For this satellite and the next, the constants are fixed and not read from the
            // header.
            if (type == 1 || type == 23)
                HasCalibration = 1;
            else if (type == 2 || type == 24)
                CalibrationGain = 80.0f, CalibrationA = 163.0f, CalibrationB = 405.0f, HasCalibration = 1;
        } else if (d.Satellite == 3) {
            if (type == 1 || type == 23)
                HasCalibration = 1;
            else if (type == 2 || type == 24)
                CalibrationA = 318.1f, CalibrationB = 159.1f, HasCalibration = 1;
        } else if (d.Satellite == 4) {
            HasCalibration = type == 1 || type == 2 || type == 23 || type == 24;
        }
        break;
    }
    case 3:
        HasCalibration = 0;
        // The stored step is scaled by slightly different factors in X and Y: 1000 becomes 997.5
        // in X and about 995.8 in Y.
        GeoScaleX = float(F64(H, 1488) * 2394 / 2400);
        GeoScaleY = float(F64(H, 1488) * 2390 / 2400);
        GeoOriginX = I16(H, 32);
        GeoOriginY = I16(H, 34);
        NavigationOffsetX = I16(H, 1520);
        NavigationOffsetY = I16(H, 1522);
        break;
    case 2:
        // The zeros close the text fields that GetInformationText shows: a field from 0 with 39
        // bytes ends at 39, one from 4 with 47 at 51, and one from 8 with 83 at 91.
        for (size_t at : {39u, 51u, 91u})
            FaxHeader[at] = 0;
        HasCalibration = 0;
        break;
    case 4:
        // Calibrated means that the block is present and its status word at offset 32 is not 0.
        HasCalibration = !APTCalibration.empty() && I16(APTCalibration, 32) != 0;
        // The pass header carries the calibration status that the information
        // text reports, and keeps it when the document is saved.
        if (HasCalibration && d.ImageType != 20 && d.ImageType != 21 && PassHeader.size() >= 58)
            plat::StoreLE16(PassHeader.data() + 56, 2);
        // With a navigation object the offsets were already taken from its crop values in
        // LoadSideFiles and must not be overwritten by the header's.
        if (!d.Navigation) {
            NavigationOffsetX = I16(PassHeader, 98);
            NavigationOffsetY = I16(PassHeader, 100);
        }
        break;
    case 5: {
        if (!d.Navigation) {
            // These two words are big-endian, unlike the other fields read from this header.
            // SetAncillaryOffset writes them the same way.
            NavigationOffsetX = BigEndianI16(HRPTHeader, 8326);
            NavigationOffsetY = BigEndianI16(HRPTHeader, 8328);
        }
        const int mask = I16(HRPTHeader, 8);
        for (size_t at : {80u, 82u, 84u}) {
            const int ch = I16(HRPTHeader, at);
            // One calibrated channel among the three shown is enough. Channel n is tested at bit n
            // - 1, so channel 4 counts when the mask contains 8.
            if (ch >= 1 && ch <= 16 && ((mask >> (ch - 1)) & 1))
                HasCalibration = 1;
        }
        if (HasEnhancedCalibration)
            HasCalibration = 1;
        break;
    }
    case 7: HasNavigation = 1; break;
    default: break;
    }
}

// Takes the overlays from the given bytes or, without any, from the overlays file. Bytes passed in
// replace what was held and are not checked or converted.
bool CImageDoc::LoadOverlayMetafile(const std::vector<uint8_t>* metafileBits)
{
    OverlayMetafileBits.clear();
    if (metafileBits) {
        OverlayMetafileBits = *metafileBits;
    } else if (!Definition.OverlaysFile.empty() && (Definition.Overlays.m_enabled || !Definition.OwnOverlays)) {
        const std::string p = FolderWithSlash(DocumentPath) + Definition.OverlaysFile;
        std::string reason;
        // Cleared with each attempt, so the warning describes the latest read. A missing file
        // leaves it empty.
        OverlayReadWarning.clear();
        if (!ReadSideFile(p, OverlayMetafileBits, kMaxOverlayFileSize, reason) && !reason.empty())
            OverlayReadWarning = SideFileWarning("overlays file", p, reason);
        // Documents of older versions hold their overlays as an old Windows metafile: it is
        // converted, and the next save writes the enhanced form.
        plat::EmfHeader header;
        // A readable enhanced metafile header means that no conversion is needed; anything else is
        // tried as the old form.
        if (!OverlayMetafileBits.empty() &&
            !plat::EmfPlayer::ReadHeader(OverlayMetafileBits.data(), OverlayMetafileBits.size(), &header)) {
            std::unique_ptr<plat::EnhMetafile> converted =
                plat::EnhMetafile::FromWindowsMetafile(OverlayMetafileBits);
            if (converted)
                OverlayMetafileBits = converted->GetBits();
            else
                OverlayMetafileBits.clear();
        }
    }
    if (!OverlayMetafileBits.empty()) {
        Definition.OwnOverlays = 1;
        return true;
    }
    // Without bytes the answer is true only for a document with overlays of its own that are
    // switched off, a state in which the file is not read at all.
    return Definition.OwnOverlays && !Definition.Overlays.m_enabled;
}

// Writes the offsets to the places from which DeriveFromAncillary reads them. Formats other than 4
// and 5 are left unchanged, as is a document whose navigation object holds the offsets.
void CImageDoc::SetAncillaryOffset(int x, int y)
{
    if (Definition.Navigation)
        return;
    if (Definition.DataFormat == 4 && PassHeader.size() >= 102) {
        // The sizes tested are the last offset plus 2, so both words fit: 102 here, 8330 below. A
        // negative offset survives the conversion: -3 is stored as FFFD and I16 returns -3 again.
        plat::StoreLE16(PassHeader.data() + 98, uint16_t(x));
        plat::StoreLE16(PassHeader.data() + 100, uint16_t(y));
    } else if (Definition.DataFormat == 5 && HRPTHeader.size() >= 8330) {
        StoreBigEndian16(HRPTHeader, 8326, x);
        StoreBigEndian16(HRPTHeader, 8328, y);
    }
}

bool CImageDoc::WriteAncillaryFile(const std::string& path, bool useOffset, int x, int y)
{
    m_error.clear();
    if (Definition.AncillaryFile.empty())
        return true;
    // The new offsets are meant for the written file only. Both headers are copied here and put
    // back once the bytes are built, so the open document keeps its own offsets.
    const TBlock passHeader = PassHeader, hrptHeader = HRPTHeader;
    if (useOffset)
        SetAncillaryOffset(x, y);
    const std::vector<uint8_t> bytes = AncillaryBytes();
    PassHeader = passHeader;
    HRPTHeader = hrptHeader;
    // A set of one file gives this write the same behaviour as a full save: the target is replaced
    // only at the commit. A document without an ancillary file returned true earlier, with nothing
    // written.
    CFileSetWriter set;
    if (set.AddBytes(path, bytes.data(), bytes.size()) && set.Commit())
        return true;
    m_error = set.GetError();
    return false;
}

// Reads the document again from its own path but keeps how the user is looking at it:
// magnification, scroll position, cursor and centring.
bool CImageDoc::Reload()
{
    FreeBlocks();
    const float magnification = Definition.Magnification;
    const int32_t sx = Definition.ScrollX, sy = Definition.ScrollY, cx = Definition.CursorX,
                  cy = Definition.CursorY, centre = Definition.CentreOnStation;
    HasAncillaryData = HasNavigation = 0;
    Definition.Characteristics.Navigated = 0;
    bool ok = Definition.ReadFromFile(DocumentPath, true, &m_error);
    if (ok)
        ok = LoadSideFiles();
    // Restored after a failure too, because a failed read resets the definition and would lose the
    // view state with it.
    Definition.Magnification = magnification;
    Definition.ScrollX = sx;
    Definition.ScrollY = sy;
    Definition.CursorX = cx;
    Definition.CursorY = cy;
    Definition.CentreOnStation = centre;
    return ok;
}

// Stores magnification and scroll position in the document's file at closing. Problems are passed
// over silently: without a path, while locked, or when the file cannot be read, nothing is
// written.
void CImageDoc::WriteBackViewState()
{
    if (DocumentPath.empty() || (g_isLocked && g_isLocked()))
        return;
    struct stat st {};
    // The state is taken before the write, since the times to restore would be lost afterwards.
    if (::stat(DocumentPath.c_str(), &st) != 0)
        return;
    // The file is read into a separate definition and only three values in it are replaced.
    // Writing Definition itself would also store changes that the user has not saved.
    CImageDefinition stored;
    if (!stored.ReadFromFile(DocumentPath, false))
        return;
    // The file holds scroll positions in 16 bits, so the comparison uses the clamped values. A
    // position of 40000 is stored as 32767; compared unclamped, it would cause a rewrite at every
    // close.
    const int16_t sx = int16_t(std::clamp(Definition.ScrollX, -32768, 32767)),
                  sy = int16_t(std::clamp(Definition.ScrollY, -32768, 32767));
    if (stored.Magnification == Definition.Magnification && stored.ScrollX == sx && stored.ScrollY == sy)
        return; // nothing to write: the file stays exactly as it is
    stored.Magnification = Definition.Magnification;
    stored.ScrollX = Definition.ScrollX;
    stored.ScrollY = Definition.ScrollY;
    if (stored.WriteToFile(DocumentPath, true))
        RestoreFileTimes(DocumentPath, st); // automatic update must not see a change
}

void CImageDoc::DeleteContents()
{
    // Has to come first, while the path and the definition still describe the open document.
    WriteBackViewState();
    if (CAutoProcessing* watched = GetDocumentUpdateRegistry())
        watched->UnregisterDocument(this);
    FreeBlocks();
    plat::Document::DeleteContents();
}

std::string CImageDoc::GetTitleText() const
{
    const CImageDefinition& d = Definition;
    std::string text = plat::Format("%s, %s (%s) - ", d.GetSatelliteName().c_str(),
                                    d.GetDataFormatName(false, false).c_str(), d.GetImageTypeName(false, false).c_str());
    int64_t offset = 0;
    const int timeDisplay = g_timeDisplay ? g_timeDisplay() : 0;
    if (timeDisplay == 1)
        offset = d.LocalTimeOffset;
    else if (timeDisplay == 2)
        offset = GetTimeZoneBias().GetTimeSpan();
    // The offset is added to the time itself and the sum is formatted with gmtime_r, so the
    // computer's own time zone has no further influence. An offset of 3600 shows 13:00 for an
    // image taken at 12:00.
    const time_t shown = static_cast<time_t>(d.AcquisitionTime + offset);
    std::tm tm{};
    std::optional<std::string> when;
    // gmtime_r fails for times whose year cannot be represented. The optional then stays empty and
    // the title says that the time is unknown.
    if (::gmtime_r(&shown, &tm))
        when = plat::FormatTime("%A, %B %d, %Y @ %H:%M:%S (", tm);
    if (when && !when->empty())
        text += plat::Format("%s%s)", when->c_str(), FormatUTCOffset(CTimeSpan(offset), "").c_str());
    else
        text += "(unknown time)";
    const std::string planes = d.GetPlanesText();
    if (!planes.empty())
        text += " - " + planes;
    return text;
}

std::string CImageDoc::GetInformationText() const
{
    const CImageDefinition& d = Definition;
    std::string text;
    // With both masks the text reads " with DEM mask and Blue Marble mask"; the leading blank lets
    // it follow directly on the format name.
    auto maskText = [this]() {
        std::string t;
        if (HasDEMMask)
            t += " with DEM mask";
        if (HasBlueMarbleMask)
            t += plat::Format(" %s Blue Marble mask", HasDEMMask ? "and" : "with");
        return t;
    };
    // With ancillary data the text is built from the headers; otherwise it comes from the
    // navigation and calibration flags alone.
    if (HasAncillaryData) {
        switch (d.DataFormat) {
        case 1:
        case 3:
            if (!PDUSHeader.empty()) {
                // The description ends at its first zero byte or at the end of the block.
                const std::string description = TrimRight(BlockText(PDUSHeader, 604));
                if (!description.empty())
                    text += description + "\r\n\r\n";
            }
            break;
        case 2:
            if (!FaxHeader.empty()) {
                text += plat::Format("Data: %s", TrimRight(BlockText(FaxHeader, 0, 39)).c_str());
                text += plat::Format("\r\nGeo: %s", TrimRight(BlockText(FaxHeader, 4, 47)).c_str());
                text += plat::Format("\r\nLevel: %s", TrimRight(BlockText(FaxHeader, 8, 83)).c_str());
                text += plat::Format("\r\nStation: %s", TrimRight(BlockText(FaxHeader, 12, 80)).c_str());
                text += "\r\n\r\nNo descriptive information at this time.\r\n\r\n";
            }
            break;
        case 4:
        case 5:
            if (!PassHeader.empty()) {
                text += plat::Format("Satellite: %s", TrimRight(BlockText(PassHeader, 2)).c_str()) + "\r\n\r\n";
                // Follows the kinds set by LoadSideFiles: 0 for none, 1 for the record of a
                // projection file, 2 for the navigation object.
                if (NavigationKind == 0)
                    text += "Raw (unprojected) format";
                else if (NavigationKind == 1)
                    text += ProjectedFormatText(ProjectedNavigation);
                else if (d.Navigation && d.Navigation->GetType() == navCartographic) {
                    // The static cast relies on the GetType test just above and must not be moved
                    // out of that branch.
                    auto* cart = static_cast<CCartographicNavigation*>(d.Navigation.get());
                    text += plat::Format("%s projection", cart->GetProjectionAndEllipsoidName().c_str());
                    if (!d.MapOptionName.empty())
                        text += plat::Format(" (%s)", d.MapOptionName.c_str());
                }
                text += maskText() + ". ";
                if (d.ImageType == 20)
                    text += "Sea Surface Temperature (MCSST) product.";
                else if (d.ImageType == 21)
                    text += "Normalized Difference Vegetation Index (NDVI) product.";
                else if (d.DataFormat == 5)
                    text += std::string("Standard channel data, ") +
                            (HasCalibration && HasEnhancedCalibration ? "enhanced calibration."
                             : HasCalibration                         ? "calibrated values only."
                                                                      : "uncalibrated.");
                else if (HasCalibration)
                    text += "Calibrated.";
                else {
                    std::string reason = "no calibration record";
                    if (!APTCalibration.empty()) {
                        // The block is either complete or empty, so this offset can be read
                        // without a further check. The word explains why calibration failed; for a
                        // bad correlation the next word holds the value in hundredths, so 85 is
                        // shown as 0.85.
                        switch (plat::LoadLE16(APTCalibration.data() + 34)) {
                        case 10: reason = "image too small"; break;
                        case 20: reason = "can't find image edge"; break;
                        case 30: reason = "noisy IR wedge"; break;
                        case 40: reason = "not band 4 or 5"; break;
                        case 50: reason = plat::Format("bad correlation [%.2f]", I16(APTCalibration, 36) / 100.0); break;
                        default: reason.clear(); break;
                        }
                    }
                    text += "Uncalibrated (" + reason + ").";
                }
                text += "\r\n\r\n";
            }
            break;
        default: break;
        }
    } else {
        if (!HasNavigation)
            text += "Not navigated";
        else if (NavigationKind != 1) {
            // An object without a description of its own is reported as raw format, the same as
            // when only a navigation grid was loaded.
            std::string description = d.Navigation ? d.Navigation->GetProjectionDescription() : std::string();
            text += description.empty() ? std::string("Raw (unprojected) format") : description;
            if (!d.MapOptionName.empty())
                text += plat::Format(" (%s)", d.MapOptionName.c_str());
        } else {
            text += ProjectedFormatText(ProjectedNavigation);
        }
        text += maskText() + ".\r\n";
        if (HasCalibration)
            text += "Data is calibrated.\r\n";
        if (!text.empty())
            text += "\r\n";
    }
    if (HasFormulaPalette && g_paletteDescriber) {
        std::string name, formula;
        if (g_paletteDescriber(FormulaPaletteBytes, &name, &formula))
            text += TrimRight(plat::Format("Palette was generated using the \"%s\" formula:\r\n%s",
                                           name.c_str(), formula.c_str())) +
                    "\r\n\r\n";
    }
    // Happens when ancillary data is present but yields no text, as with a header whose
    // description is blank. The station text below is appended in either case.
    if (text.empty())
        text = "No additional information.\r\n\r\n";
    if (g_stationDescription)
        text += g_stationDescription();
    return text;
}
