/*
 * Makes an RGB product without user input, by driving the RGB chef dialog with a copy of the
 * product's settings. Run settles the output path, lets the chef load the settings, confirms that
 * it found the named recipe and map option, and applies the time-of-day rule before it creates and
 * saves. The saved file can then be archived and added to an animation, each through WithProduct,
 * which works on the opened document. Problems come back as text in the result, and ok is set only
 * when every requested step succeeded. RunRGBProduct wraps this and logs the text.
 */
#include "automation/gui/RGBProductRunner.h"

#include "automation/Logger.h"
#include "automation/gui/AutoProcessingMacro.h"
#include "automation/gui/MacroRunner.h"
#include "controls/ProgressDlg.h"
#include "core/Path.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Format.h"
#include "platform/gui/DocView.h"
#include "processing/RGBProduct.h"
#include "processing/gui/RGBChefDlg.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "views/AnimationCreation.h"
#include "views/ImageView.h"

#include <QApplication>
#include <algorithm>
#include <functional>

namespace {

// Runs work on the saved product, open in the program (opened for it when it was not).
bool WithProduct(const std::string& productPath, const std::function<bool(CImageDoc&, CImageView&)>& work,
                 std::string* error)
{
    // error must not be null. It is filled here when the program or the product cannot be reached;
    // a failure inside work has to write its own reason.
    COstrelApp* app = GetOstrelApp();
    if (!app) {
        *error = "the program is not running";
        return false;
    }
    plat::DocManager& manager = app->GetDocManager();
    plat::Document* found = manager.FindOpenDocument(productPath);
    // Remembers who opened the document, because only one opened by this call is closed at the
    // end.
    const bool opened = !found;
    if (!found)
        found = manager.OpenDocumentFile(productPath);
    // The document may be of another kind or have no image view; both cases count as not opened,
    // and work is not called.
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
    // This also closes a document that proved unsuitable above. One that was already open stays
    // open with its modified flag untouched. The flag is cleared first because changes left by
    // work are to be dropped, not kept as unsaved edits.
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
    // The last dot starts an extension only when no slash follows it. "/out/scene.qim" becomes
    // "/out/scene.qam", while "/out.d/scene" keeps its dot and becomes "/out.d/scene.qam".
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && base.find('/', dot) == std::string::npos)
        base.erase(dot);
    settings.fileName = base + ".qam";
    // The frame file is read and written beside the window's thread, which serves this window's
    // progress and Cancel meanwhile.
    COstrelApp* app = GetOstrelApp();
    // The progress window goes over an active modal dialog if there is one, otherwise over the
    // main frame.
    QWidget* over = QApplication::activeModalWidget();
    if (!over && app)
        over = app->GetMainFrame();
    CProgressDlg progressDialog(nullptr);
    progressDialog.Show(over, std::string());
    progressDialog.EnableCancel(true);
    progressDialog.SetStatusText("Preparing to animate...");
    CProgressDlgProgressNotification progress(&progressDialog, 1);
    const bool ok = AddAnimationFrame(doc, view, settings, *error, &progress, [&](const std::string& text) {
        progressDialog.SetStatusText(text, true);
    });
    progressDialog.DestroyWindow();
    if (!ok) {
        // A failure without a reason is taken as the user's cancel, so the caller has a text to
        // append.
        if (error->empty())
            *error = "the animation was cancelled";
        return false;
    }
    *animationPath = settings.fileName;
    return true;
}

// The latest acquisition time of the sources that can be read (the chef
// stamps the product with it); false when none can be read.
bool LatestSourceTime(const CRGBChefDlgSettings& composer, int64_t* latest)
{
    bool any = false;
    *latest = 86399; // the chef's floor: 1970-01-01 23:59:59
    // Empty paths and unreadable files are skipped, so one good source is enough for true. Times
    // below the floor are raised to it: 50000 alone gives 86399, while 100000 and 200000 give
    // 200000.
    for (const std::string& path : composer.m_sourcePaths) {
        CImageDefinition source;
        std::string error;
        if (path.empty() || !source.ReadFromFile(path, false, &error))
            continue;
        any = true;
        *latest = std::max(*latest, source.AcquisitionTime);
    }
    return any;
}

// Why the chef's loaded recipe does not suit its loaded map option at the
// sources' time; empty when it does or when that cannot be told.
std::string TimeOfDayRefusal(const CRGBChefDlgSettings& loaded)
{
    // Expects settings that the chef has already loaded, because the recipe and the map navigation
    // are taken from them and not looked up by name.
    const TRGBRecipe& recipe = loaded.m_recipe;
    // A recipe for both times cannot mismatch, so the source files need not be read.
    if (recipe.ApplicableToDaytime && recipe.ApplicableToNighttime)
        return std::string();
    int64_t time = 0;
    if (!LatestSourceTime(loaded, &time))
        return std::string(); // the chef says why the sources cannot be used
    // A copy, so examining the map cannot alter the chef's settings.
    CCartographicNavigation map = loaded.m_mapOption.Navigation;
    bool day = false, night = false;
    // When day and night cannot be determined the product is not held back.
    if (!ExamineDayNight(map, time, &day, &night))
        return std::string();
    return DescribeTimeOfDayMismatch(recipe, day, night);
}

// Declared ahead because RunRGBProduct calls it before its definition.
TRGBProductRunResult Run(const CAutoProcessingRGBProduct& product, bool animate);

} // namespace

// Answers a phrase without capital or full stop, since Run puts it after "The RGB product was not
// made:". An empty string means no mismatch, which callers use as the test.
std::string DescribeTimeOfDayMismatch(const TRGBRecipe& recipe, bool day, bool night)
{
    // Fits recipes limited to one time of day; one that allows daytime is named "daytime" even if
    // it allows both, but TimeOfDayRefusal returns before that case.
    const char* only = recipe.ApplicableToDaytime ? "daytime" : "nighttime";
    switch (GetTimeOfDayMismatch(recipe, day, night)) {
    case ETimeOfDayMismatch::partial:
        return plat::Format("the recipe is only applicable to entirely %s data, but the map area is "
                            "partially daytime and nighttime",
                            only);
    case ETimeOfDayMismatch::nighttime:
        return plat::Format("the recipe is only applicable to %s data, but the map area is entirely nighttime",
                            only);
    case ETimeOfDayMismatch::daytime:
        return plat::Format("the recipe is only applicable to %s data, but the map area is entirely daytime",
                            only);
    case ETimeOfDayMismatch::none:
        break;
    }
    return std::string();
}

// Answers the full path of the product, or an empty string with the reason in error, which must
// not be null. A typed file name is checked as a whole, a built one only for its folder.
std::string GetRGBProductPath(const CRGBChefDlgSettings& composer, const std::string& defaultFolder,
                              std::string* error)
{
    // A fixed name must start at the root and contain a file name: "/out/scene.qim" passes,
    // "scene.qim" is refused as not being a full path.
    if (!composer.m_buildFileName) {
        const std::string path = composer.GetOutputPath(defaultFolder);
        std::string name;
        GetFileName(path, name);
        if (path.empty())
            *error = "The product's file name is not set";
        else if (path.front() != '/' || name.empty())
            *error = plat::Format("The product's file name \"%s\" is not a full path", path.c_str());
        else
            return path;
        return std::string();
    }
    // Only the folder that will be used is tested, so an empty output folder does not matter while
    // the default folder is chosen.
    if ((composer.m_useDefaultFolder ? defaultFolder : composer.m_outputFolder).empty()) {
        *error = "The product's folder is not set";
        return std::string();
    }
    return composer.GetOutputPath(defaultFolder);
}

TRGBProductRunResult RunRGBProduct(const CAutoProcessingRGBProduct& product, bool animate, CLogger* logger)
{
    TRGBProductRunResult result = Run(product, animate);
    if (logger) {
        // The cast is needed because GetDisplayName is called on a non-const object, while the
        // product is const here.
        const std::string name = const_cast<CAutoProcessingRGBProduct&>(product).GetDisplayName(nullptr, false);
        // The full stop is added here, so the result texts must not end in one.
        logger->Log(plat::Format("RGB product \"%s\": %s.", name.c_str(), result.text.c_str()));
    }
    return result;
}

namespace {

TRGBProductRunResult Run(const CAutoProcessingRGBProduct& product, bool animate)
{
    TRGBProductRunResult result;
    const CRGBChefDlgSettings& composer = product.m_composer;
    COstrelApp* app = GetOstrelApp();
    QWidget* frame = app ? app->GetMainFrame() : nullptr;
    if (composer.m_recipeName.empty()) {
        result.text = "The RGB product names no recipe";
        return result;
    }
    std::string pathError;
    // Settled before the chef is opened, so a product without a usable path fails without creating
    // the dialog. Without a running app the default folder is empty, which is refused if the
    // product depends on it.
    const std::string path =
        GetRGBProductPath(composer, app ? app->m_documentsPath : std::string(), &pathError);
    if (path.empty()) {
        result.text = "The RGB product could not be made: " + pathError;
        return result;
    }
    CRGBChefDlg dialog(frame);
    dialog.SetRunMode(1);
    if (!dialog.Create(frame)) {
        result.text = "The RGB product could not be made: the RGB chef could not be opened";
        return result;
    }
    // The chef works on a copy, so what it changes while loading does not reach the macro's
    // product. The copy must be complete before TransferToControls, and the original composer
    // serves for the comparison below.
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
    // Checked only when the right recipe and map option are loaded, since judging a substitute
    // would give a misleading reason.
    if (failure.empty() && composer.m_respectTimeOfDay) {
        const std::string mismatch = TimeOfDayRefusal(dialog.m_settings);
        if (!mismatch.empty()) {
            dialog.DestroyWindow();
            // Marks a product held back by its time-of-day rule, so callers can tell it from one
            // that failed.
            result.refused = true;
            result.text = plat::Format("The RGB product was not made: %s", mismatch.c_str());
            return result;
        }
    }
    bool ok = failure.empty();
    if (ok) {
        // The path must be in place before saving. OnSaveAs runs only if the product was created,
        // and a failure without a reason from the chef is reported as a cancel.
        dialog.m_savePath = path;
        ok = dialog.OnCreateProduct() && dialog.OnSaveAs();
        if (!ok)
            failure = dialog.m_failure.empty() ? std::string("It was cancelled") : dialog.m_failure;
    }
    // Taken from the dialog before its window goes. The later steps use this path, the one the
    // chef reports as saved, and not the one requested.
    const std::string saved = dialog.m_lastSavedPath;
    dialog.m_productUnsaved = false;
    dialog.DestroyWindow();
    if (!ok) {
        result.text = "The RGB product could not be made: " + failure;
        return result;
    }
    // From here on a product exists, so later failures keep it in outputs and add their reason to
    // the text, but leave ok unset. The order is product, archived copy, animation.
    result.outputs.push_back(saved);
    result.text = plat::Format("The RGB product \"%s\" was saved as \"%s\"", composer.m_recipeName.c_str(),
                               saved.c_str());
    if (product.m_archive.m_enabled) {
        // The page offers a day at least: a limit of none would prune every
        // earlier product the moment a new one arrives.
        CDatedArchive archive(product.m_archive);
        // Changes the local copy and not the product's setting: a limit of 0 becomes 1, a limit of
        // 5 stays 5.
        archive.m_limit = std::max(archive.m_limit, 1);
        std::string archived, error;
        // Both WithProduct and the archiving write to the same error string, so the text below has
        // the reason whichever of them failed. Returning here also skips the animation.
        if (!WithProduct(
                saved,
                [&](CImageDoc& doc, CImageView&) {
                    return ArchiveDocumentCopy(doc, archive, &archived, &error);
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
        // Opens the saved product again unless it is already open, because the archiving step
        // closed what it had opened.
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

} // namespace
