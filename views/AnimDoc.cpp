#include "views/AnimDoc.h"

#include "documents/DocumentCounter.h"
#include "platform/gui/Dialog.h"
#include "views/AnimView.h"

#include <filesystem>

namespace {

std::string FolderOf(const std::string& path)
{
    std::string folder = std::filesystem::absolute(std::filesystem::path(path)).parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

bool SamePath(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i])))
            return false;
    return true;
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

CAnimView* CAnimDoc::FindView() const
{
    for (plat::View* view : GetViews())
        if (auto* anim = dynamic_cast<CAnimView*>(view))
            return anim;
    return nullptr;
}

bool CAnimDoc::OnOpenDocument(const std::string& path)
{
    std::string why;
    if (!m_definition.ReadFromFile(path, true, &why)) {
        m_error = "The animation document \"" + path + "\" could not be opened.";
        plat::AppMessageBox(m_error, plat::MB_ICONSTOP);
        return false;
    }
    m_definition.DocumentFolder = FolderOf(path);
    // Only a bare name in the document's folder is followed, never a path elsewhere.
    m_definition.FrameDataFile = std::filesystem::path(m_definition.FrameDataFile).filename().string();
    SetModifiedFlag(false);
    return true;
}

bool CAnimDoc::OnSaveDocument(const std::string& path)
{
    CAnimView* view = FindView();
    if (!view) {
        m_error = "The document's view could not be obtained. The animation cannot be saved.";
        plat::AppMessageBox(m_error, plat::MB_ICONSTOP);
        return false;
    }
    const std::string folder = FolderOf(path);
    const std::string base = std::filesystem::path(path).stem().string();
    const bool compact = !SamePath(path, GetPathName());
    const std::string frames = folder + base + ".afd";
    bool ok = true;
    if (view->HasAnimation()) {
        if (view->SaveFrames(frames, compact)) {
            std::filesystem::remove(folder + base + ".avi");
            std::filesystem::remove(folder + base + ".mov");
        } else {
            m_error = "The animation \"" + frames + "\" could not be written.";
            ok = false;
        }
        view->StoreSettings(m_definition);
        CImageDefinition definition = m_definition;
        definition.FrameDataFile = base + ".afd";
        for (std::string* side :
             {&definition.ViewImageFile, &definition.DataImageFile, &definition.AncillaryFile,
              &definition.NavigationFile, &definition.OverlaysFile, &definition.EnhancementFile,
              &definition.LegacyFrameFile})
            side->clear();
        definition.PaletteFile.clear();
        std::string why;
        if (!definition.WriteToFile(path, false, &why)) {
            m_error = why;
            ok = false;
        } else if (ok) {
            m_definition = std::move(definition);
            m_definition.DocumentFolder = folder;
            SetModifiedFlag(false);
        }
    }
    if (!ok)
        plat::AppMessageBox(m_error, plat::MB_ICONSTOP);
    return ok;
}
