#include "automation/gui/RGBProductRunner.h"

#include "automation/gui/AutoProcessingMacro.h"
#include "automation/gui/MacroRunner.h"
#include "core/Path.h"
#include "documents/ImageDoc.h"
#include "platform/base/Format.h"
#include "platform/gui/DocView.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "views/AnimationCreation.h"
#include "views/ImageView.h"
#include "views/RGBChefDlg.h"

#include <functional>

namespace {

// Runs work on the saved product, open in the program (opened for it when it was not).
bool WithProduct(const std::string& productPath, const std::function<bool(CImageDoc&, CImageView&)>& work,
                 std::string* error)
{
    COstrelApp* app = GetOstrelApp();
    if (!app) {
        *error = "the program is not running";
        return false;
    }
    plat::DocManager& manager = app->GetDocManager();
    plat::Document* found = manager.FindOpenDocument(productPath);
    const bool opened = !found;
    if (!found)
        found = manager.OpenDocumentFile(productPath);
    auto* doc = dynamic_cast<CImageDoc*>(found);
    CImageView* view = nullptr;
    if (doc)
        for (plat::View* v : doc->GetViews())
            if (!view)
                view = dynamic_cast<CImageView*>(v);
    bool ok = false;
    if (!doc || !view)
        *error = plat::Format("the product \"%s\" could not be opened", productPath.c_str());
    else
        ok = work(*doc, *view);
    if (opened && found) {
        found->SetModifiedFlag(false);
        found->OnCloseDocument();
    }
    return ok;
}

// The saved product as the newest frame of the animation beside it.
bool AddFrame(CImageDoc& doc, CImageView& view, std::string* animationPath, std::string* error)
{
    CAnimationCreationDlgSettings settings;
    std::string base = doc.GetPathName();
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && base.find('/', dot) == std::string::npos)
        base.erase(dot);
    settings.fileName = base + ".qam";
    if (!AddAnimationFrame(doc, view, settings, *error)) {
        if (error->empty())
            *error = "the animation was cancelled";
        return false;
    }
    *animationPath = settings.fileName;
    return true;
}

} // namespace

TRGBProductRunResult RunRGBProduct(const CAutoProcessingRGBProduct& product, bool animate)
{
    TRGBProductRunResult result;
    const CRGBChefDlgSettings& composer = product.m_composer;
    COstrelApp* app = GetOstrelApp();
    QWidget* frame = app ? app->GetMainFrame() : nullptr;
    if (composer.m_recipeName.empty()) {
        result.text = "The RGB product names no recipe";
        return result;
    }
    CRGBChefDlg dialog(frame);
    dialog.SetRunMode(1);
    if (!dialog.Create(frame)) {
        result.text = "The RGB product could not be made: the RGB chef could not be opened";
        return result;
    }
    dialog.m_settings.CopyFrom(composer);
    dialog.m_settings.m_openLastSaved = 0;
    dialog.TransferToControls();
    // The chef falls back on the first recipe and map option it lists; an
    // unattended product must not become another.
    std::string failure;
    if (dialog.m_settings.m_recipeName != composer.m_recipeName)
        failure = plat::Format("The recipe \"%s\" could not be found", composer.m_recipeName.c_str());
    else if (!composer.m_mapOptionName.empty() &&
             dialog.m_settings.m_mapOptionName != composer.m_mapOptionName)
        failure = plat::Format("The map option \"%s\" could not be found", composer.m_mapOptionName.c_str());
    const std::string path = composer.GetOutputPath(app ? app->m_documentsPath : std::string());
    if (failure.empty() && path.empty())
        failure = "The product's file name is not set";
    bool ok = failure.empty();
    if (ok) {
        dialog.m_savePath = path;
        ok = dialog.OnCreateProduct() && dialog.OnSaveAs();
        if (!ok)
            failure = dialog.m_failure.empty() ? std::string("It was cancelled") : dialog.m_failure;
    }
    const std::string saved = dialog.m_lastSavedPath;
    dialog.m_productUnsaved = false;
    dialog.DestroyWindow();
    if (!ok) {
        result.text = "The RGB product could not be made: " + failure;
        return result;
    }
    result.outputs.push_back(saved);
    result.text = plat::Format("The RGB product \"%s\" was saved as \"%s\"", composer.m_recipeName.c_str(),
                               saved.c_str());
    if (product.m_archive.m_enabled) {
        std::string archived, error;
        if (!WithProduct(
                saved,
                [&](CImageDoc& doc, CImageView&) {
                    return ArchiveDocumentCopy(doc, product.m_archive, &archived, &error);
                },
                &error)) {
            result.text += "; it could not be archived: " + error;
            return result;
        }
        result.outputs.push_back(archived);
        result.text += plat::Format(", archived as \"%s\"", archived.c_str());
    }
    if (animate) {
        std::string animation, error;
        if (!WithProduct(
                saved,
                [&](CImageDoc& doc, CImageView& view) { return AddFrame(doc, view, &animation, &error); },
                &error)) {
            result.text += "; no frame was added to its animation: " + error;
            return result;
        }
        result.outputs.push_back(animation);
        result.text += plat::Format(", and added as a frame of \"%s\"", animation.c_str());
    }
    result.ok = true;
    return result;
}
