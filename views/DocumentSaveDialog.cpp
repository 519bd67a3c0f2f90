/*
 * Builds the file dialog and runs it modally; the save variant works out a title and a proposed
 * path and hands both on. The path is written only after the user confirms.
 */
#include "views/DocumentSaveDialog.h"

#include "core/Path.h"
#include "core/gui/FileDialog.h"
#include "shell/OstrelApp.h"

#include <QString>

bool ChooseDocumentFile(bool open, const std::string& title, const std::string& proposed,
                        const char* extension, const char* filter, uint32_t flags, QWidget* parent,
                        std::string* path)
{
    COstrelApp* app = GetOstrelApp();
    // A proposal such as "maps/" has no file name, so the dialog gets an empty name and the folder
    // is set separately below.
    const bool folderOnly = !proposed.empty() && proposed.back() == '/';
    CBrellinFileDialog dialog(open, extension, folderOnly ? std::string() : proposed, open ? "OK" : "Save",
                              "Cancel", flags, filter, parent, app ? app->m_timeDisplay : 0);
    dialog.setWindowTitle(QString::fromStdString(title));
    if (app)
        dialog.SetPreviewFolder(app->m_temporaryPath);
    dialog.SetStickyKey("Software\\Brellin\\Zelk\\Sticky things");
    if (folderOnly)
        dialog.setDirectory(QString::fromStdString(proposed));
    if (dialog.DoModal() != plat::IDOK)
        return false;
    *path = dialog.GetPathName();
    return true;
}

bool ChooseDocumentSavePath(const std::string& documentPath, const std::string& folder, bool copy,
                            const char* extension, const char* filter, QWidget* parent, std::string* path)
{
    std::string proposed;
    if (copy) {
        std::string title;
        GetFileTitle(documentPath, title);
        if (!title.empty())
            proposed = title + " copy." + extension;
    }
    // Folder "out" and title "sat" with extension "png" give "out/sat copy.png"; without a copy
    // the result is "out/", which counts as a folder only.
    if (!folder.empty())
        proposed = folder + "/" + proposed;
    return ChooseDocumentFile(false, copy ? "Save copy as" : "Save as", proposed, extension, filter,
                              OFN_OVERWRITEPROMPT, parent, path);
}
