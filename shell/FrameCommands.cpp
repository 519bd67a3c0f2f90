#include "shell/FrameCommands.h"

#include "core/Path.h"
#include "core/gui/FileDialog.h"
#include "core/gui/StickyDlg.h"
#include "documents/ImageDefinition.h"
#include "platform/base/FileSystem.h"
#include "platform/gui/Dialog.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

struct Command {
    FrameCommandFolder folder;
    FrameCommandRun run;
};

std::map<int, Command>& Commands()
{
    static std::map<int, Command> commands;
    return commands;
}

// The folder the user last ended in, not the archive setting: browsing in a
// dialog changes where the next one opens, never the configured archive.
std::string* FolderOf(COstrelApp& app, FrameCommandFolder folder)
{
    switch (folder) {
    case FrameCommandFolder::hrpt:
        return &app.m_currentHRPTPath;
    case FrameCommandFolder::ahrpt:
        return &app.m_currentAHRPTPath;
    case FrameCommandFolder::dmsp:
        return &app.m_currentDMSPPath;
    case FrameCommandFolder::xrit:
        return &app.m_currentXRITPath;
    default:
        return nullptr;
    }
}

// The folder a name lies in, itself a name the file system can be asked about.
std::string FolderOfName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void RegisterFrameCommand(int id, FrameCommandFolder folder, FrameCommandRun run)
{
    Commands()[id] = Command{folder, std::move(run)};
}

void UnregisterFrameCommand(int id)
{
    Commands().erase(id);
}

bool HasFrameCommand(int id)
{
    return Commands().count(id) != 0;
}

bool RunFrameCommand(int id, QWidget* parent, COstrelApp& app)
{
    auto it = Commands().find(id);
    if (it == Commands().end())
        return false;
    app.SuspendAutoUpdate();
    std::string* current = FolderOf(app, it->second.folder);
    std::string folder = current ? *current : std::string();
    // A command that fails with an exception says so instead of ending as if it had run.
    std::string failure;
    try {
        it->second.run(parent, current ? &folder : nullptr);
        if (current)
            *current = folder;
    } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty())
            failure = "an unexpected error";
    } catch (...) {
        failure = "an unexpected error";
    }
    app.ResumeAutoUpdate();
    if (!failure.empty())
        plat::MessageBox(parent, "The command could not be completed: " + failure + ".", std::string(),
                         plat::MB_OK | plat::MB_ICONSTOP);
    return true;
}

namespace {

// The side files a document names, each an entry of its definition (empty when unused).
std::array<const std::string*, 10> SideFileNames(const CImageDefinition& d)
{
    return {&d.EnhancementFile, &d.ExtraSideFile2, &d.FrameDataFile,  &d.PaletteFile,  &d.LegacyFrameFile,
            &d.DataImageFile,   &d.AncillaryFile,  &d.NavigationFile, &d.OverlaysFile, &d.ViewImageFile};
}

std::string LowerExtension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

// Whether the name is an animation document's (".qam"); any other document is an image's.
bool IsAnimationDocument(const std::filesystem::path& path)
{
    return LowerExtension(path) == ".qam";
}

// The files a document names, as it reads them: an animation follows the names of its frame
// file (frames or a movie) and palette only as bare names in its own folder.
std::vector<std::string> NamedFiles(const CImageDefinition& d, const std::string& folder, bool animation)
{
    std::vector<std::string> named;
    for (const std::string* name : SideFileNames(d)) {
        if (name->empty())
            continue;
        const bool bare = animation && (name == &d.FrameDataFile || name == &d.PaletteFile);
        std::string path;
        ComposePath(folder, bare ? std::filesystem::path(*name).filename().string() : *name, &path);
        named.push_back(path);
    }
    return named;
}

// A file another document names, and that document.
struct TNamedElsewhere {
    std::string file;
    std::string document;
};

// The files the other documents of the folder, images and animations alike, name: a document
// copied by hand names the original's files, which are not the copy's to delete. Only the name
// deleted goes, with the links that lead to it: another name of the same file (a hard link, or
// the file a deleted link led to) stays and reads them still.
std::vector<TNamedElsewhere> NamedByOtherDocuments(const std::string& folder, const std::string& path)
{
    std::vector<TNamedElsewhere> named;
    const std::string deleted = std::filesystem::path(path).filename().string();
    const std::string deletedEntry =
        (std::filesystem::path(plat::ResolvedFileName(FolderOfName(path))) / deleted).string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
        const std::string other = entry.path().string();
        const std::string extension = LowerExtension(entry.path());
        std::error_code typeError;
        if ((extension != ".qim" && extension != ".qam") || !entry.is_regular_file(typeError) ||
            entry.path().filename() == deleted || plat::ResolvedFileName(other) == deletedEntry)
            continue;
        CImageDefinition definition;
        if (!definition.ReadFromFile(other, false))
            continue;
        for (std::string& file : NamedFiles(definition, folder, IsAnimationDocument(entry.path())))
            named.push_back({std::move(file), entry.path().filename().string()});
    }
    return named;
}

} // namespace

bool DeleteDocumentFiles(const std::string& path, std::string* why, std::string* kept)
{
    if (kept)
        kept->clear();
    CImageDefinition definition;
    if (!definition.ReadFromFile(path, false)) {
        if (why)
            *why = "it cannot be read as a document, so the data files that belong to it are not known";
        return false;
    }
    std::string folder;
    GetFolderPart(path, folder);
    const std::string own = FolderOfName(path);
    const std::vector<TNamedElsewhere> othersFiles = NamedByOtherDocuments(folder, path);
    std::string keptText;
    for (const std::string& side : NamedFiles(definition, folder, IsAnimationDocument(path))) {
        // A document names its files; one that leads out of the document's own folder (an
        // absolute or "../" name from a damaged or foreign file) is never deleted.
        if (!plat::SameFile(FolderOfName(plat::ResolvedFileName(side)), own) ||
            std::filesystem::is_directory(side))
            continue;
        const auto other =
            std::find_if(othersFiles.begin(), othersFiles.end(),
                         [&side](const TNamedElsewhere& named) { return plat::SameFile(named.file, side); });
        if (other != othersFiles.end()) {
            // Told only for a file that is there: one already gone was no file to keep.
            if (std::filesystem::exists(side) && keptText.find("\"" + side + "\"") == std::string::npos)
                keptText += std::string(keptText.empty() ? "" : " ") + "\"" + side + "\" was kept: \"" +
                            other->document + "\" still uses it.";
            continue;
        }
        std::remove(side.c_str());
    }
    if (std::remove(path.c_str()) == 0) {
        if (kept)
            *kept = keptText;
        return true;
    }
    if (why)
        *why = std::strerror(errno);
    return false;
}

namespace {

plat::Document* FindOpenDocumentFile(COstrelApp& app, const std::string& path)
{
    return app.GetDocManager().FindOpenDocument(path);
}

} // namespace

void OnSaveAllModified(QWidget*, COstrelApp& app)
{
    int saved = 0, failed = 0;
    {
        plat::WaitCursor wait;
        for (const auto& t : app.GetDocManager().GetTemplates())
            for (plat::Document* d : t->GetDocuments()) {
                if (!d->IsModified() || d->GetPathName().empty())
                    continue;
                if (d->OnSaveDocument(d->GetPathName()))
                    ++saved;
                else
                    ++failed;
            }
    }
    if (CMainFrame* frame = app.GetMainFrame()) {
        std::string text = saved == 1 ? "1 document saved" : std::to_string(saved) + " documents saved";
        if (failed)
            text += ", " + std::to_string(failed) + " could not be saved";
        frame->ShowStatusMessage(text);
    }
}

void OnDeleteDocuments(QWidget* parent, COstrelApp& app)
{
    app.SuspendAutoUpdate();
    const std::string filter = "Zelk images (*.qim)|*.qim|Zelk animations (*.qam)|*.qam|All Zelk documents "
                               "(*.qim, *.qam)|*.qim;*.qam||";
    CBrellinFileDialog dialog(true, std::string(), std::string(), "Delete", "Cancel", OFN_ALLOWMULTISELECT,
                              filter, parent, app.m_timeDisplay);
    dialog.SetPreviewFolder(app.m_temporaryPath);
    dialog.SetStickyKey(kStickyThingsKey);
    dialog.setWindowTitle("Delete");
    const QStringList filters = CBrellinFileDialog::ConvertFilter(filter);
    if (app.m_lastDocumentType >= 1 && app.m_lastDocumentType <= filters.size())
        dialog.selectNameFilter(filters[app.m_lastDocumentType - 1]);
    dialog.setDirectory(QString::fromStdString(app.m_documentsPath));
    if (dialog.DoModal() == plat::IDOK) {
        const std::vector<std::string> paths = dialog.GetPathNames();
        if (!paths.empty() &&
            plat::MessageBox(parent,
                             "The selected documents and all their associated data files will be permanently "
                             "deleted.  Are you sure you want to delete them?",
                             std::string(), plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES) {
            plat::WaitCursor wait;
            auto* frame = app.GetMainFrame();
            if (frame)
                frame->ShowStatusMessage("Deleting selected documents...");
            for (size_t i = 0; i < paths.size(); ++i) {
                // An open document's window would go on showing, and saving, what is gone.
                if (FindOpenDocumentFile(app, paths[i])) {
                    plat::MessageBox(parent,
                                     "\"" + paths[i] + "\" is open and was not deleted: close it first.",
                                     std::string(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
                } else if (std::string why, kept; !DeleteDocumentFiles(paths[i], &why, &kept)) {
                    // The user was told the documents will go: one that stays is said.
                    plat::MessageBox(parent, "\"" + paths[i] + "\" was not deleted: " + why + ".",
                                     std::string(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
                } else if (!kept.empty()) {
                    // So is a file of the document that another document still reads.
                    plat::MessageBox(parent, "\"" + paths[i] + "\" was deleted. " + kept, std::string(),
                                     plat::MB_OK | plat::MB_ICONINFORMATION);
                }
                if (i == 0) {
                    app.m_lastDocumentType =
                        static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
                    GetFolderPart(paths[0], app.m_documentsPath);
                }
            }
            if (frame)
                frame->SetStatusMessage();
        }
    }
    app.ResumeAutoUpdate();
}
