#include "views/AnimDoc.h"

#include "documents/ArchiveFile.h"
#include "documents/DocumentCounter.h"
#include "platform/base/Archive.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Stream.h"
#include "platform/gui/Dialog.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "views/AnimView.h"

#include <filesystem>

namespace {

// The main frame's status line; an empty text puts it back to idle.
void ShowStatus(const std::string& text)
{
    if (COstrelApp* app = GetOstrelApp(); app && app->GetMainFrame()) {
        if (text.empty())
            app->GetMainFrame()->SetStatusMessage();
        else
            app->GetMainFrame()->ShowStatusMessage(text);
    }
}

std::function<bool()> g_framesWrittenHook;
// A palette holds at most 256 entries: anything far larger is not one.
constexpr uint64_t kMaxPaletteFileSize = 16u << 20;

std::string FolderOf(const std::string& path)
{
    std::string folder = std::filesystem::absolute(std::filesystem::path(path)).parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// The settings a reload keeps from memory rather than from the file.
void KeepPlaybackSettings(const CImageDefinition& from, CImageDefinition& to)
{
    to.AnimationLoop = from.AnimationLoop;
    to.FirstPlayFrame = from.FirstPlayFrame;
    to.LastPlayFrame = from.LastPlayFrame;
    to.AnimationSpeed = from.AnimationSpeed;
    to.CurrentFrame = from.CurrentFrame;
    to.LoopPause = from.LoopPause;
}

} // namespace

CAnimDoc::CAnimDoc()
{
    NotifyDocumentCreated();
}

CAnimDoc::~CAnimDoc()
{
    NotifyDocumentDestroyed();
}

std::string CAnimDoc::GetFrameFilePath() const
{
    return m_definition.DocumentFolder + m_definition.FrameDataFile;
}

bool CAnimDoc::OnOpenDocument(const std::string& path)
{
    std::string why;
    // A save killed between its renames left a record of the rest: finished
    // first, so the pair opens as the whole set that was saved.
    if (!plat::CompleteInterruptedSet(path, &why) || !m_definition.ReadFromFile(path, true, &why)) {
        m_error = "The animation document \"" + path + "\" could not be opened.";
        plat::AppMessageBox(m_error, plat::MB_ICONSTOP);
        return false;
    }
    m_definition.DocumentFolder = FolderOf(path);
    // Only a bare name in the document's folder is followed, never a path elsewhere.
    m_definition.FrameDataFile = std::filesystem::path(m_definition.FrameDataFile).filename().string();
    std::string warning;
    if (!LoadPalette(&warning))
        plat::AppMessageBox(warning, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    SetModifiedFlag(false);
    if (CAutoProcessing* watched = GetDocumentUpdateRegistry())
        watched->RegisterDocument(this, path);
    return true;
}

void CAnimDoc::SetModifiedFlag(bool modified)
{
    m_unsavedMovieOnly = false;
    const std::string name = std::filesystem::path(GetPathName()).filename().string();
    if (modified != IsModified() && !name.empty())
        SetTitle(modified ? name + "*" : name);
    plat::Document::SetModifiedFlag(modified);
}

void CAnimDoc::MarkUnsavedMovie()
{
    SetModifiedFlag(true);
    m_unsavedMovieOnly = true;
}

void CAnimDoc::FramesAddedOutside()
{
    CAnimView* view = FindView();
    if (!view || HoldsUserEdits() || IsBusy() || !ReloadImageDefinition())
        return;
    UpdateAllViews(nullptr, CAutoProcessing::kHintAnimationReloaded, nullptr);
    // Read now: no change for the automatic update to find again.
    if (CAutoProcessing* watched = GetDocumentUpdateRegistry())
        watched->RefreshDocumentTime(this);
}

bool CAnimDoc::FramesChangedOutside(CAnimView& view) const
{
    const std::string held = GetFrameFilePath();
    CImageDefinition onDisk;
    if (!GetPathName().empty() && onDisk.ReadFromFile(GetPathName(), false) &&
        !onDisk.FrameDataFile.empty()) {
        const std::string named =
            m_definition.DocumentFolder + std::filesystem::path(onDisk.FrameDataFile).filename().string();
        if (!plat::SameFile(named, held))
            return true;
    }
    return view.FrameFileChangedOutside(held);
}

void CAnimDoc::DeleteContents()
{
    if (CAutoProcessing* watched = GetDocumentUpdateRegistry())
        watched->UnregisterDocument(this);
    plat::Document::DeleteContents();
}

bool CAnimDoc::CanCloseFrame(plat::MDIChildFrame* frame)
{
    if (!plat::Document::CanCloseFrame(frame))
        return false;
    ClosePlayers();
    return true;
}

void CAnimDoc::OnCloseDocument()
{
    if (!IsBusy())
        ClosePlayers();
    plat::Document::OnCloseDocument();
}

void CAnimDoc::ClosePlayers()
{
    BusyScope busy(this, "being closed");
    for (plat::View* v : std::vector<plat::View*>(GetViews()))
        if (auto* view = dynamic_cast<CAnimView*>(v))
            view->ClosePlayer();
}

bool CAnimDoc::ReloadImageDefinition()
{
    const std::string path = GetPathName();
    CImageDefinition reread;
    if (path.empty() || !reread.ReadFromFile(path, false))
        return false;
    KeepPlaybackSettings(m_definition, reread);
    reread.DocumentFolder = FolderOf(path);
    reread.FrameDataFile = std::filesystem::path(reread.FrameDataFile).filename().string();
    // A reload asked for while an earlier one has not ended yet keeps what goes with the frames
    // that are still shown.
    if (!m_beforeReload)
        m_beforeReload = TBeforeReload{m_definition, m_palette, m_hasPaletteFile, m_isRGBProduct};
    m_definition = std::move(reread);
    LoadPalette();
    return true;
}

void CAnimDoc::EndReload(bool framesReloaded)
{
    if (!m_beforeReload)
        return;
    if (!framesReloaded) {
        // Playback settings the user changed meanwhile belong to the frames still shown.
        KeepPlaybackSettings(m_definition, m_beforeReload->definition);
        m_definition = std::move(m_beforeReload->definition);
        m_palette = std::move(m_beforeReload->palette);
        m_hasPaletteFile = m_beforeReload->hasPaletteFile;
        m_isRGBProduct = m_beforeReload->isRGBProduct;
    }
    m_beforeReload.reset();
}

bool CAnimDoc::LoadPalette(std::string* warning)
{
    m_isRGBProduct = m_definition.RGBRecipe != nullptr;
    m_palette.Reset();
    m_hasPaletteFile = false;
    // Only a bare name in the document's folder is followed, never a path elsewhere.
    const std::string name = std::filesystem::path(m_definition.PaletteFile).filename().string();
    std::string ext = std::filesystem::path(name).extension().string();
    for (char& c : ext)
        c = char(std::tolower(uint8_t(c)));
    if (ext != ".fpp")
        return true;
    const std::string path = m_definition.DocumentFolder + name;
    std::vector<uint8_t> bytes;
    std::string reason;
    if (ReadSideFile(path, bytes, kMaxPaletteFileSize, reason)) {
        try {
            plat::MemoryStream stream(std::move(bytes));
            plat::Archive ar(stream, plat::Archive::load);
            m_palette.Serialize(ar);
            m_hasPaletteFile = true;
            return true;
        } catch (const std::exception& e) {
            m_palette.Reset();
            reason = SideFileReadFailure(e, path);
        }
    }
    if (reason.empty())
        return true; // a missing palette leaves the frames in their own colours
    if (warning)
        *warning =
            "The palette \"" + path + "\" cannot be read (" + reason + "); the animation opens without it.";
    return false;
}

CAnimView* CAnimDoc::FindView()
{
    return CAnimView::FindAnimView(this);
}

CAnimDoc* GetActiveAnimDoc(plat::MDIFrame* mainFrame)
{
    plat::MDIChildFrame* child = mainFrame ? mainFrame->MDIGetActive() : nullptr;
    return child ? dynamic_cast<CAnimDoc*>(child->GetActiveDocument()) : nullptr;
}

bool CAnimDoc::OnSaveDocument(const std::string& path)
{
    // The frames are written with a progress window that serves events: nothing may close the
    // animation under its save.
    BusyScope busy(this, "being saved");
    CAnimView* view = FindView();
    if (!view) {
        m_error = "The document's view could not be obtained. The animation cannot be saved.";
        plat::AppMessageBox(m_error, plat::MB_ICONSTOP);
        return false;
    }
    if (!view->HasAnimation())
        return true;
    if (plat::SameFile(path, GetPathName()) && FramesChangedOutside(*view)) {
        const int answer = plat::AppMessageBox(
            "The animation document \"" + path +
                "\" has been changed outside Zelk. Do you want to preserve these changes?\n\nIf you click "
                "\"Yes\", changes made in Zelk will be lost.\n\nIf you click \"No\", changes made outside "
                "Zelk "
                "will be lost.\n\nIf you click \"Cancel\", the save will be aborted and no changes will be "
                "lost.",
            plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
        if (answer == plat::IDCANCEL)
            return false;
        if (answer == plat::IDYES) {
            ShowStatus("Reloading document...");
            // The frames come from the file the document names now.
            ReloadImageDefinition();
            view->LoadAnimation();
            ShowStatus(std::string());
            return true;
        }
    }
    const std::string folder = FolderOf(path);
    const std::string base = std::filesystem::path(path).stem().string();
    const bool compact = !plat::SameFile(path, GetPathName());
    const std::string frames = folder + base + ".afd";
    // The frames and the definition replace the old pair together: both are
    // written beside their targets first, and a failure of either leaves the
    // old pair as it was.
    ShowStatus("Saving animation...");
    struct IdleAfter {
        ~IdleAfter() { ShowStatus(std::string()); }
    } idleAfter;
    CFileSetWriter set;
    std::string framesTemp, definitionTemp, why;
    const auto fail = [&](const std::string& text) {
        set.Abort();
        m_error = text;
        plat::AppMessageBox(m_error, plat::MB_ICONSTOP);
        return false;
    };
    if (!set.Add(frames, framesTemp))
        return fail("The animation \"" + frames + "\" could not be written.");
    if (!view->SaveFrames(framesTemp, compact)) {
        // The user's own Cancel needs no box: nothing was replaced, as the user asked.
        if (view->GetPlayer()->WasSaveCancelled()) {
            set.Abort();
            m_error = "Cancelled";
            return false;
        }
        const std::string reason = view->GetPlayer()->GetSaveError();
        return fail("The animation \"" + frames + "\" could not be written" +
                    (reason.empty() ? std::string(".") : " - " + reason));
    }
    if (g_framesWrittenHook && !g_framesWrittenHook())
        return fail("The save was stopped after the frames were written");
    // The frames, read back by the player's save, now replace the movie they were read from,
    // when the saved animation's movie name reaches that very file; a movie this animation never
    // read is the user's. Only the document's own file stops naming the movie: after a save
    // under another name, or a copy, the old document still reads it. The name beside the target
    // goes: another name of the same file may be what another document reads.
    const std::string source = GetFrameFilePath();
    if (!m_savingCopy && plat::SameFile(path, GetPathName()))
        for (const char* extension : {".avi", ".mov"})
            if (const std::string own = folder + base + extension; plat::SameFile(source, own))
                set.RemoveOnCommit(own);
    ShowStatus("Saving document...");
    view->StoreSettings(m_definition);
    CImageDefinition definition = m_definition;
    definition.FrameDataFile = base + ".afd";
    for (std::string* side : {&definition.ViewImageFile, &definition.DataImageFile, &definition.AncillaryFile,
                              &definition.NavigationFile, &definition.OverlaysFile,
                              &definition.EnhancementFile, &definition.LegacyFrameFile})
        side->clear();
    definition.PaletteFile = m_hasPaletteFile ? base + ".fpp" : std::string();
    if (m_hasPaletteFile && !set.AddArchive(folder + definition.PaletteFile,
                                            [this](plat::Archive& ar) { m_palette.Serialize(ar); }))
        return fail("The palette file \"" + folder + definition.PaletteFile + "\" could not be written - " +
                    set.GetError());
    if (!set.Add(path, definitionTemp))
        return fail(set.GetError());
    if (!definition.WriteToFile(definitionTemp, false, &why))
        return fail(why.empty() ? "The document could not be written" : why);
    if (!set.Commit())
        return fail(set.GetError());
    // A copy is no new state of the document: it keeps naming its own files.
    if (m_savingCopy)
        return true;
    m_definition = std::move(definition);
    m_definition.DocumentFolder = folder;
    view->RememberFrameFileTime(frames);
    SetModifiedFlag(false);
    // Our own save is no change from outside.
    if (CAutoProcessing* watched = GetDocumentUpdateRegistry())
        watched->UpdateDocumentPath(this, path);
    return true;
}

bool CAnimDoc::SaveAs(const std::string& path)
{
    m_savingCopy = false;
    if (!OnSaveDocument(path))
        return false;
    SetPathName(path);
    return true;
}

bool CAnimDoc::SaveCopy(const std::string& path)
{
    const bool wasModified = IsModified(), movieOnly = m_unsavedMovieOnly;
    m_savingCopy = true;
    const bool ok = OnSaveDocument(path);
    m_savingCopy = false;
    if (wasModified) {
        SetModifiedFlag(true);
        m_unsavedMovieOnly = movieOnly;
    }
    return ok;
}

void CAnimDoc::SetFramesWrittenHook(std::function<bool()> hook)
{
    g_framesWrittenHook = std::move(hook);
}
