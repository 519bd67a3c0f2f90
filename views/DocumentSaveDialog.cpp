#include "views/DocumentSaveDialog.h"

#include "core/Path.h"
#include "core/gui/FileDialog.h"
#include "shell/OstrelApp.h"

#include <QString>

bool ChooseDocumentSavePath(const std::string& documentPath, const std::string& folder, bool copy,
                            const char* extension, const char* filter, QWidget* parent, std::string* path)
{
    COstrelApp* app = GetOstrelApp();
    std::string proposed;
    if (copy) {
        std::string title;
        GetFileTitle(documentPath, title);
        if (!title.empty())
            proposed = title + " copy." + extension;
    }
    CBrellinFileDialog dialog(false, extension, proposed, "Save", "Cancel", OFN_OVERWRITEPROMPT, filter,
                              parent, app ? app->m_timeDisplay : 0);
    dialog.setWindowTitle(copy ? "Save copy as" : "Save as");
    if (app)
        dialog.SetPreviewFolder(app->m_temporaryPath);
    dialog.SetStickyKey("Software\\Brellin\\Zelk\\Sticky things");
    if (!folder.empty())
        dialog.setDirectory(QString::fromStdString(folder));
    if (!proposed.empty())
        dialog.selectFile(QString::fromStdString(proposed));
    if (dialog.DoModal() != plat::IDOK)
        return false;
    *path = dialog.GetPathName();
    return true;
}
