/*
 * Runs a macro's operations unattended over one image document and gathers an outcome for each.
 * RunMacro finds or opens the document, picks the operations that are switched on in the order of
 * kMacroRunOrder, and sends each through RunOperation to its handler with a shared TRunContext.
 * Some handlers work on the document and its view directly; others drive a dialog, which they
 * bind, set to run mode 1, create, fill, run and destroy, in that order. A cancel ends the run,
 * while a failed or refused operation only spoils the overall result and the next one still runs
 * on the image as it then stands.
 */
#include "automation/gui/MacroRunner.h"

#include "automation/Logger.h"
#include "core/Path.h"
#include "documents/ImageDoc.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "export/DataExportSettings.h"
#include "export/PrintExportSettings.h"
#include "export/ProjectedExporter.h"
#include "export/gui/DataExportDlg.h"
#include "export/gui/ImageExportDlg.h"
#include "navigation/Navigation.h"
#include "overlays/SeriesOverlay.h"
#include "platform/base/Format.h"
#include "platform/base/TimeFormat.h"
#include "platform/gui/DocView.h"
#include "processing/ConvolutionFilter.h"
#include "processing/EnhancementEngine.h"
#include "processing/RGBProduct.h"
#include "processing/ReprojectedImageSave.h"
#include "processing/gui/BlueMarbleMaskingDlg.h"
#include "processing/gui/DEMMaskingDlg.h"
#include "processing/gui/FormulaPaletteDlg.h"
#include "processing/gui/MaskApplication.h"
#include "processing/gui/ProjectionTransformDlg.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "views/AnimationCreation.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

using Outcome = TMacroOperationOutcome;

// A share of the macro's progress bar for one operation.
class CStepProgress : public IProjectedExportProgress {
public:
    // base and span are fractions of the whole run; whole may be null, and then progress goes
    // nowhere.
    CStepProgress(plat::IProgressNotification* whole, double base, double span)
        : m_whole(whole), m_base(base), m_span(span)
    {
    }
    void OnProgress(double fraction) override
    {
        // The clamp keeps an operation inside its own share: a fraction of 1.2 counts as 1, so the
        // bar cannot run into the next operation's part.
        if (m_whole)
            m_whole->OnProgress(m_base + m_span * std::clamp(fraction, 0.0, 1.0));
    }
    // Without a whole there is nobody to cancel, so the answer is false.
    bool IsCancelled() override { return m_whole && m_whole->IsCancelled(); }

private:
    // Borrowed, not owned; it has to outlive the step.
    plat::IProgressNotification* m_whole;
    double m_base, m_span;
};

// Gives the word that follows the operation's name in the log and in the summary. A value outside
// the listed states gives an empty string, never null, so the result can go straight into a format
// call.
const char* StateText(Outcome::EState state)
{
    switch (state) {
    case Outcome::done:
        return "done";
    case Outcome::failed:
        return "failed";
    case Outcome::refused:
        return "refused";
    case Outcome::cancelled:
        return "cancelled";
    case Outcome::skipped:
        return "skipped";
    }
    return "";
}

// Takes the first image view that has a control, so Filter can use the control without testing it.
// A null document gives null, which lets RunMacro call this before it knows whether a document was
// found.
CImageView* ImageViewOf(CImageDoc* doc)
{
    if (!doc)
        return nullptr;
    for (plat::View* v : doc->GetViews())
        if (auto* view = dynamic_cast<CImageView*>(v); view && view->GetControl())
            return view;
    return nullptr;
}

// The parent for the dialogs; null when there is no application object, and the dialogs are then
// made without a parent.
QWidget* Frame()
{
    COstrelApp* app = GetOstrelApp();
    return app ? app->GetMainFrame() : nullptr;
}

// The offset used for times in exported file names. Setting 1 takes the image's own local offset,
// 2 takes the one from plat::LocalOffsetNow, and anything else gives 0. Without an application the
// setting counts as 1.
int64_t TimeOffset(const CImageDefinition& d)
{
    const COstrelApp* app = GetOstrelApp();
    const int setting = app ? app->m_timeInFileNames : 1;
    return setting == 1 ? d.LocalTimeOffset : setting == 2 ? plat::LocalOffsetNow() : 0;
}

// A name built from the image (satellite, bands...) or taken from settings
// stays one file name inside the folder.
bool PlainFileName(const std::string& name, std::string* out)
{
    std::string plain = CPrintExportSettings::MakePlainFileName(name);
    // Nothing usable is left of the name; out keeps its old value, so callers must test the
    // result.
    if (plain.empty())
        return false;
    *out = plain;
    return true;
}

// Makes the folder of an export's path (the path empty: the layout gave none, for the reason
// already in error).
bool MakeOutputFolder(const std::string& path, std::string* error)
{
    if (path.empty())
        return false;
    // Only the folder part matters here, so ComposePath gets an empty file name.
    std::string folder;
    GetFolderPart(path, folder);
    if (!ComposePath(folder, std::string(), nullptr, true)) {
        *error = plat::Format("The output folder \"%s\" could not be created", folder.c_str());
        return false;
    }
    return true;
}

// Moves a written file into its dated archive folder when the archive is on.
void ArchiveOutput(const CDatedArchive& settings, const CImageDefinition& d, Outcome& o)
{
    // Only a finished operation with a written file is archived; a failed or cancelled export
    // passes through unchanged.
    if (!settings.m_enabled || o.state != Outcome::done || o.outputs.empty())
        return;
    // Works on a copy, because the settings belong to the macro, which the run must not change.
    CDatedArchive archive(settings);
    std::string archived;
    // A failure here turns an export that had succeeded into a failed one. The text then tells
    // both halves, and outputs still names the file at its first place.
    if (!archive.ArchiveFile(o.outputs.back(), d.AcquisitionTime, std::string(), false, true, &archived)) {
        o.state = Outcome::failed;
        o.text += plat::Format("; it could not be archived in \"%s\": %s", settings.m_path.c_str(),
                               archive.GetLastError().c_str());
        return;
    }
    // The outcome must name the place where the file now is, so the archived path replaces the
    // exported one.
    o.outputs.back() = archived;
    o.text += plat::Format(", archived as \"%s\"", archived.c_str());
}

// What the handlers share during one operation. Everything in it is borrowed and lives only as
// long as RunMacro's loop step; doc and view are not null, since RunMacro returns early without
// them. mayReplace may be an empty function and has to be tested before it is called.
struct TRunContext {
    const CAutoProcessingMacro& macro;
    CImageDoc* doc;
    CImageView* view;
    CStepProgress* progress;
    const ReplaceQuestion& mayReplace;
};

// The path an image document is written under: saving adds ".qim" to a name
// without it.
std::string DocumentFilePath(const std::string& path)
{
    // The comparison ignores case, so "scan.QIM" stays as it is, while "scan.png" becomes
    // "scan.png.qim" rather than losing its own extension.
    std::string extension;
    GetFileExtension(path, extension, 1, true);
    return QString::fromStdString(extension).compare(".qim", Qt::CaseInsensitive) == 0 ? path : path + ".qim";
}

// Whether an operation may write the image document at path: never over an
// open document (its unsaved changes and its files would be lost under it),
// and over an existing one only when the caller agrees. Otherwise the outcome
// says why and false.
bool MayWriteDocument(TRunContext& c, const std::string& path, const char* what, Outcome& o,
                      bool addExtension = true)
{
    // The tests must look at the name that will really be written. Save passes false for
    // addExtension because it writes its copy under exactly the given path.
    const std::string target = addExtension ? DocumentFilePath(path) : path;
    COstrelApp* app = GetOstrelApp();
    // This comes before the question about replacing, so the caller is never asked about a file
    // that is refused anyway.
    if (app && app->GetDocManager().FindOpenDocument(target)) {
        o.state = Outcome::failed;
        o.text = plat::Format("%s: \"%s\" is open, and the files of an open document are never "
                              "replaced; close it or choose another file name",
                              what, target.c_str());
        return false;
    }
    // With the error code, exists does not throw; a path that cannot be examined counts as not
    // existing. With an empty mayReplace nobody is asked and the operation goes ahead.
    std::error_code ec;
    if (c.mayReplace && std::filesystem::exists(target, ec) && !c.mayReplace(target)) {
        o.state = Outcome::refused;
        o.text = plat::Format("%s: \"%s\" exists and was kept", what, target.c_str());
        return false;
    }
    return true;
}

// A curve's name picks that profile, computed for this image; any other name
// is an enhancement preset, applied with the image's own statistics.
Outcome Enhance(TRunContext& c)
{
    Outcome o;
    // Handlers return early with only the text set, which leaves the state as the outcome was
    // constructed.
    const std::string& choice = c.macro.m_enhancement;
    if (choice.empty()) {
        o.text = "The image could not be enhanced: no preset or profile has been chosen";
        return o;
    }
    // -1 means that no curve matched and the choice is a preset. Curves 0 to 5 are tried first and
    // without regard to case, so a preset that shares a curve's name is not reached.
    int shape = -1;
    for (int s = 0; s <= 5 && shape < 0; ++s)
        if (QString::fromStdString(CEnhancementEngine::GetCurveName(s))
                .compare(QString::fromStdString(choice), Qt::CaseInsensitive) == 0)
            shape = s;
    // The work is done on a copy; the document takes it over only after success, so a failed or
    // cancelled run leaves its enhancement settings alone.
    TImageEnhancement e = c.doc->Enhancement;
    if (shape < 0) {
        const COstrelApp* app = GetOstrelApp();
        bool loaded = false;
        try {
            // A preset that throws while loading is treated like one that reports failure, so the
            // macro can go on to its next operation.
            loaded = e.LoadPreset(choice, app ? app->m_dataFolder : std::string());
        } catch (const std::exception&) {
            loaded = false;
        }
        if (!loaded) {
            o.text = plat::Format("The enhancement preset \"%s\" could not be loaded", choice.c_str());
            return o;
        }
        CEnhancementEngine::CopyStatistics(e, &c.doc->Enhancement);
    }
    CTiledImage* source = c.view->GetEnhanceSource();
    CTiledImage* target = c.view->GetEnhanceTarget();
    if (!source || !target) {
        o.text = "The image could not be enhanced: the view has no image";
        return o;
    }
    // The undo state has to exist before the first pixel changes, because a failure or cancel is
    // undone from it.
    if (!c.view->StoreView(false, false)) {
        o.text = "The image could not be enhanced: an undo state could not be created";
        return o;
    }
    // Redrawing stays off until the image is either finished or restored. No return may be placed
    // between this and the matching call, or the view would stay frozen.
    c.view->SetImageRedraw(false);
    // A profile is computed for this image and needs its data format; a preset is applied as
    // loaded and needs the plane view instead.
    const bool ok = shape >= 0
                        ? CEnhancementEngine::AutoEnhanceTiledImage(e, shape, source, target,
                                                                    c.doc->Definition.DataFormat, c.progress)
                        : CEnhancementEngine::ApplyToTiledImage(e, source, target,
                                                                c.doc->Definition.PlaneView, c.progress);
    // Read once, so that the restore, the state and the text below all follow the same answer even
    // if a cancel arrives in between.
    const bool cancelled = c.progress->IsCancelled();
    c.view->RestoreView(!ok || cancelled, true, false);
    c.view->SetImageRedraw(true);
    c.view->RedrawImage();
    // A cancel counts even when the engine reported success, since the image has already been put
    // back.
    if (!ok || cancelled) {
        o.state = cancelled ? Outcome::cancelled : Outcome::failed;
        o.text = cancelled ? "The enhancement was cancelled" : "The image could not be enhanced";
        return o;
    }
    c.doc->Enhancement = e;
    c.doc->SetModifiedFlag(true);
    o.state = Outcome::done;
    o.text = shape >= 0 ? plat::Format("The image was enhanced with the profile \"%s\"", choice.c_str())
                        : plat::Format("The image was enhanced with the preset \"%s\"", choice.c_str());
    return o;
}

// As OK in the image's overlay settings: the macro's set becomes the image's own.
Outcome Navigate(TRunContext& c)
{
    Outcome o;
    CImageDefinition& d = c.doc->Definition;
    // Overlays are placed by the image's navigation, so without a valid one the document is left
    // untouched.
    if (!d.Navigation || !d.Navigation->IsValid()) {
        o.text = "The overlays could not be drawn: the image is not navigated";
        return o;
    }
    // Custom: the macro's own set becomes the image's; otherwise the image
    // follows the user's default overlays, as after the dialog's reset.
    const COstrelApp* app = GetOstrelApp();
    if (c.macro.m_customOverlays) {
        // The whole set is copied over the image's, its folder included; that is why the
        // application's folder is written after it and not before.
        d.Overlays = c.macro.m_overlays;
        d.OwnOverlays = 1;
        if (app)
            d.Overlays.m_overlayFolder = app->m_mapOverlaysPath;
    } else {
        d.Overlays.SetDefaults();
        if (app)
            app->CreateDefaultOverlaysKey(&d.Overlays);
        else
            d.Overlays.LoadDefaults(true);
        d.OwnOverlays = 0;
    }
    // Set in both branches, and even if the new overlays equal the old ones.
    c.doc->SetModifiedFlag(true);
    c.view->RedrawOverlays();
    o.state = Outcome::done;
    o.text = plat::Format("The image's overlays were set (%u overlay files)",
                          static_cast<unsigned>(d.Overlays.GetOverlayCount()));
    return o;
}

// Gives the image the macro's series. An empty name is a valid choice and takes the series away;
// any other name must have its file, so the document is not left pointing at a series that does
// not exist.
Outcome AssignSeries(TRunContext& c)
{
    Outcome o;
    const std::string& name = c.macro.m_series;
    if (!name.empty()) {
        const COstrelApp* app = GetOstrelApp();
        const std::string path =
            CSeriesOverlay::GetFilePath(name, app ? app->m_dataFolder : std::string(), true, false);
        std::error_code ec;
        // The error code form reports a missing or unreadable path as false instead of throwing.
        if (!std::filesystem::is_regular_file(path, ec)) {
            o.text = plat::Format("The series \"%s\" could not be assigned: it does not exist", name.c_str());
            return o;
        }
    }
    // If the image already has this series, it is neither marked as modified nor redrawn, but the
    // operation still counts as done.
    if (c.doc->Definition.SeriesName != name) {
        c.doc->Definition.SeriesName = name;
        c.doc->SetModifiedFlag(true);
        // The views hear of the new series first and are then told to redraw, so the redraw
        // already works with it.
        c.doc->UpdateAllViews(nullptr, CImageView::hintSeriesChanged);
        c.doc->UpdateAllViews(nullptr, CImageView::hintRedrawAll);
    }
    o.state = Outcome::done;
    o.text = name.empty() ? std::string("The image was given no series")
                          : plat::Format("The series \"%s\" was assigned to the image", name.c_str());
    return o;
}

// The mask dialogs run unattended over the image, keeping what they applied
// as OK does, without storing the macro's choices as the user's.
template <class Dialog, class Settings>
Outcome Mask(TRunContext& c, const Settings& settings, const char* name, bool dem)
{
    Outcome o;
    Dialog dialog(Frame());
    // The image is bound before the window is created, so the dialog has its document and view
    // from the start.
    dialog.BindImage(c.doc, c.view);
    dialog.SetRunMode(1);
    if (!dialog.Create(Frame())) {
        o.text = plat::Format("The %s mask could not be applied: its dialog could not be made", name);
        return o;
    }
    // Settings go in after Create and are then sent to the controls, so that OnApplyMask finds the
    // controls and the settings in agreement.
    dialog.m_settings.CopyFrom(settings);
    dialog.TransferToControls();
    const bool ok = dialog.OnApplyMask();
    // dem tells the two masks apart: true for the DEM mask, false for Blue Marble.
    if (ok)
        MarkMaskKept(c.doc, dem);
    // Runs after success and failure alike; ok tells it which of the two it is closing.
    CloseMaskDialog(c.view, ok, true);
    // Copied before the window is destroyed, because the text below still needs it.
    const std::string failure = dialog.m_failure;
    dialog.DestroyWindow();
    if (!ok) {
        // An empty reason is how the dialog shows a cancel, so the text says so.
        o.text = plat::Format("The %s mask could not be applied: %s", name,
                              failure.empty() ? "it was cancelled" : failure.c_str());
        return o;
    }
    o.state = Outcome::done;
    o.text = plat::Format("The %s mask was applied", name);
    return o;
}

// Builds the path and its folder first, has the export dialog compose the picture, then writes it
// once the dialog is gone. The macro's own settings stay unchanged, since a copy is used.
Outcome ExportImage(TRunContext& c)
{
    Outcome o;
    CImageExportDlgSettings settings(c.macro.m_imageExport);
    CPrintExportSettings& s = settings.m_layout;
    const CImageDefinition& d = c.doc->Definition;
    const COstrelApp* app = GetOstrelApp();
    std::string error;
    std::string path = s.BuildFilePath(
        c.doc->GetPathName(), d.GetSatelliteName(), d.GetDataFormatName(false, false), -1, std::string(),
        &d.Characteristics, d.ImageTime, TimeOffset(d), app ? app->m_lastExportPath : std::string(), &error);
    // The file carries the format's extension whichever way its name was made.
    const std::string extension = "." + s.GetFormatExtension();
    // The length test must come first: for a path shorter than the extension the subtraction would
    // wrap around and substr would throw. The extension is added, not swapped: with ".png",
    // "map.PNG" stays and "map.v2" becomes "map.v2.png".
    if (!path.empty() && (path.size() < extension.size() ||
                          QString::fromStdString(path.substr(path.size() - extension.size()))
                                  .compare(QString::fromStdString(extension), Qt::CaseInsensitive) != 0))
        path += extension;
    // An empty path fails here too, with the reason BuildFilePath left in error.
    if (!MakeOutputFolder(path, &error)) {
        o.text = "The image could not be exported: " + error;
        return o;
    }
    CImageExportDlg dialog(Frame());
    dialog.BindImage(c.doc, c.view);
    dialog.SetRunMode(1);
    if (!dialog.Create(Frame())) {
        o.text = "The image could not be exported: its dialog could not be made";
        return o;
    }
    dialog.m_settings.CopyFrom(settings);
    // Declared outside the dialog so the composed picture outlives its window and can be written
    // afterwards.
    plat::Dib picture;
    bool cancelled = false;
    bool ok = dialog.ComposePicture(&picture, nullptr, &error, &cancelled);
    dialog.DestroyWindow();
    if (ok && !cancelled)
        ok = ExportComposedPicture(picture, c.view, s, path, c.progress, &error);
    // Tested before ok, so that a cancelled export is not reported as a failure with an empty or
    // misleading reason.
    if (cancelled || c.progress->IsCancelled()) {
        o.state = Outcome::cancelled;
        o.text = "The export was cancelled";
        return o;
    }
    if (!ok) {
        o.text = "The image could not be exported: " + error;
        return o;
    }
    o.state = Outcome::done;
    o.text = plat::Format("%s picture exported to \"%s\"", s.GetFormatName().c_str(), path.c_str());
    // State, text and output have to be complete before ArchiveOutput, which reads the first and
    // last of them and extends the text.
    o.outputs.push_back(path);
    ArchiveOutput(c.macro.m_imageExportArchive, d, o);
    return o;
}

// Writes the view's data without a dialog. Path, folder and writing share one error string, so the
// first step that fails supplies the reason.
Outcome ExportData(TRunContext& c)
{
    Outcome o;
    CDataExportDlgSettings settings(c.macro.m_dataExport);
    const CImageDefinition& d = c.doc->Definition;
    const COstrelApp* app = GetOstrelApp();
    std::string error;
    const std::string path = settings.BuildFilePath(d, c.doc->GetPathName(), app ? app->m_timeInFileNames : 1,
                                                    app ? app->m_lastExportPath : std::string(), &error);
    // The order matters: if the folder cannot be made, the second call is not evaluated and
    // nothing is written.
    if (!MakeOutputFolder(path, &error) || !ExportImageViewData(c.view, settings, path, c.progress, &error)) {
        o.text = error.empty() ? std::string("The data could not be exported")
                               : "The data could not be exported: " + error;
        return o;
    }
    o.state = Outcome::done;
    o.text = plat::Format("%s data exported to \"%s\"", settings.GetFormatName().c_str(), path.c_str());
    o.outputs.push_back(path);
    ArchiveOutput(c.macro.m_dataExportArchive, d, o);
    return o;
}

Outcome Filter(TRunContext& c)
{
    Outcome o;
    COSTRELImageControl* control = c.view->GetControl();
    std::unique_ptr<CConvolutionFilter> chosen;
    const std::string& name = c.macro.m_filterName;
    // Filter names must match exactly, case included, unlike the profile names in Enhance.
    if (name == "Blur")
        chosen = std::make_unique<CBlurFilter>();
    else if (name == "Sharpen")
        chosen = std::make_unique<CSharpenFilter>();
    else if (name == "Soften")
        chosen = std::make_unique<CSoftenFilter>();
    else if (name == "Extract edges")
        chosen = std::make_unique<CExtractEdgesFilter>();
    // An unknown name ends here, before an undo state is stored, so there is nothing to put back.
    if (!chosen) {
        o.text = plat::Format("The filter could not be applied: the filter \"%s\" is not known", name.c_str());
        return o;
    }
    CConvolutionFilter& filter = *chosen;
    // Strength is held to 1 to 10: a stored 0 runs as 1 and a stored 25 as 10. The text at the end
    // reports the strength taken from the filter.
    filter.SetStrength(std::clamp(c.macro.m_filter.m_strength, 1, 10));
    // As the filter dialog: from an undo copy, which a failure or a cancel
    // puts back and success lets go.
    if (!c.view->StoreView(false, false)) {
        o.text = "The filter could not be applied: an undo state could not be created";
        return o;
    }
    const bool ok = control->ApplyFilter(&filter, c.progress);
    // Read before the restore and used for both the restore and the state; a cancel takes
    // precedence over an error from the control.
    const bool cancelled = c.progress->IsCancelled();
    c.view->RestoreView(!ok || cancelled, true, false);
    control->Redraw(false);
    if (cancelled) {
        o.state = Outcome::cancelled;
        o.text = "The filter was cancelled";
        return o;
    }
    if (!ok) {
        o.text = "The filter could not be applied: " + control->GetLastErrorText();
        return o;
    }
    c.doc->SetModifiedFlag(true);
    o.state = Outcome::done;
    o.text = plat::Format("The \"%s\" filter was applied at strength %d", filter.GetName().c_str(),
                          filter.GetStrength());
    return o;
}

// Prints with the macro's layout in place of the view's, then puts the view's own settings back.
// The PDF name is chosen in advance, and whether that file exists afterwards tells where the
// output went.
Outcome Print(TRunContext& c)
{
    Outcome o;
    // Nobody is asked where a PDF goes: beside the document, never over a file.
    std::string base = c.doc->GetPathName();
    // Only a dot in the file name counts as the start of an extension: "/data/scan.qim" becomes
    // "/data/scan", but "/data.v2/scan" stays whole because a slash follows its dot.
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && base.find('/', dot) == std::string::npos)
        base.erase(dot);
    std::string pdf = base + ".pdf";
    std::error_code ec;
    // Numbering starts at 2: if "scan.pdf" and "scan (2).pdf" exist, the name becomes "scan
    // (3).pdf".
    for (int n = 2; std::filesystem::exists(pdf, ec) && n < 10000; ++n)
        pdf = base + " (" + std::to_string(n) + ").pdf";
    // The view's settings are only borrowed. They must be put back before any return, or the
    // user's next print would use the macro's layout.
    const CPrintExportSettings kept = c.view->m_printSettings;
    c.view->m_printSettings = c.macro.m_print.m_layout;
    const bool ok = c.view->PrintDocument(pdf, false);
    const std::string error = c.view->GetPrintError();
    c.view->m_printSettings = kept;
    if (!ok) {
        o.text = "The image could not be printed: " + (error.empty() ? std::string("no printer") : error);
        return o;
    }
    o.state = Outcome::done;
    // The file did not exist before printing, so its presence now means the output went to the
    // PDF; otherwise it is reported as printed, with no output path.
    if (std::filesystem::exists(pdf, ec)) {
        o.text = plat::Format("The image was printed to \"%s\"", pdf.c_str());
        o.outputs.push_back(pdf);
    } else {
        o.text = "The image was printed";
    }
    return o;
}

// The reprojection dialog unattended: the macro's map option, then "Save as"
// beside the document under the name the dialog proposes.
Outcome Reproject(TRunContext& c)
{
    Outcome o;
    const CProjectionTransformDlgSettings& settings = c.macro.m_reprojection;
    // Tested before any dialog is made, since the dialog would otherwise settle on a map option of
    // its own.
    if (settings.m_mapOptionName.empty()) {
        o.text = "The image could not be reprojected: no map option has been chosen";
        return o;
    }
    // The times of day the macro reprojects: an image of daytime only,
    // nighttime only, or both, each when its box is ticked.
    if (!(settings.m_day && settings.m_night && settings.m_dayAndNight) && c.doc->Definition.Navigation) {
        bool day = false, night = false;
        // If the times of day cannot be determined, or neither is found, the test is passed over
        // and the image is reprojected.
        if (ExamineDayNight(*c.doc->Definition.Navigation, c.doc->Definition.AcquisitionTime, &day, &night) &&
            (day || night)) {
            // An image with both day and night depends on m_dayAndNight alone. With m_day and
            // m_night ticked but m_dayAndNight not, such an image is skipped.
            const bool wanted = day && night ? settings.m_dayAndNight != 0
                                : day        ? settings.m_day != 0
                                             : settings.m_night != 0;
            if (!wanted) {
                // Skipped is a wanted result: RunMacro counts it like done when it works out
                // whether the run went well.
                o.state = Outcome::skipped;
                o.text =
                    plat::Format("The image was not reprojected: it shows %s, which the macro leaves out",
                                 day && night ? "daytime and nighttime"
                                 : day        ? "daytime"
                                              : "nighttime");
                return o;
            }
        }
    }
    CProjectionTransformDlg dialog(Frame());
    dialog.BindImage(c.doc, c.view);
    dialog.SetRunMode(1);
    if (!dialog.Create(Frame())) {
        o.text = "The image could not be reprojected: its dialog could not be made";
        return o;
    }
    dialog.m_settings.CopyFrom(settings);
    // Overrides the macro's stored choice, so the saved result is not opened as another document
    // in the middle of the run.
    dialog.m_settings.m_openAfterSaving = 0;
    dialog.TransferToControls();
    // The dialog falls back on the first map option; a macro must not.
    if (!dialog.m_mapOptionLoaded || dialog.m_settings.m_mapOptionName != settings.m_mapOptionName) {
        dialog.DestroyWindow();
        o.text = plat::Format("The image could not be reprojected: the map option \"%s\" could not be loaded",
                              settings.m_mapOptionName.c_str());
        return o;
    }
    std::string title, folder;
    GetFileTitle(c.doc->GetPathName(), title);
    GetFolderPart(c.doc->GetPathName(), folder);
    std::string name;
    // The proposed name joins the document's title with the map option's name, and either may hold
    // characters that do not fit in a file name.
    if (!PlainFileName(ProposeReprojectedImageName(title, settings.m_mapOptionName), &name)) {
        dialog.DestroyWindow();
        o.text = "The image could not be reprojected: no file name could be made for it";
        return o;
    }
    // A path chosen on the macro's page wins; without one the image is saved
    // beside its document.
    dialog.m_savePath = c.macro.m_reprojectedPath.empty() ? JoinPath(folder, name) : c.macro.m_reprojectedPath;
    // Asked before the reprojection starts, so a refusal costs no computing time.
    if (!MayWriteDocument(c, dialog.m_savePath, "The image was not reprojected", o)) {
        dialog.DestroyWindow();
        return o;
    }
    // Saving is tried only after a successful reprojection.
    bool ok = dialog.OnReproject() && dialog.OnSaveAs();
    // Both are copied out before the window goes; saved is the path the dialog really wrote, which
    // the outcome reports instead of the one requested.
    const std::string failure = dialog.m_failure, saved = dialog.m_lastSavedPath;
    // Cleared whatever the result was, so the dialog does not go away with a reprojection still
    // marked as unsaved.
    dialog.m_unsaved = false;
    dialog.DestroyWindow();
    if (!ok) {
        // No reason given means the dialog was cancelled; a cancel on the macro's progress counts
        // as one even if a reason was left.
        const bool cancelled = failure.empty() || c.progress->IsCancelled();
        o.state = cancelled ? Outcome::cancelled : Outcome::failed;
        o.text = cancelled ? std::string("The reprojection was cancelled")
                           : "The image could not be reprojected: " + failure;
        return o;
    }
    o.state = Outcome::done;
    o.text = plat::Format("The image was reprojected onto \"%s\" and saved as \"%s\"",
                          settings.m_mapOptionName.c_str(), saved.c_str());
    o.outputs.push_back(saved);
    return o;
}

// The palettes manager unattended: the macro's palette (and formula) painted
// over the image and saved as a product; the image itself goes back as it was.
Outcome Palette(TRunContext& c)
{
    Outcome o;
    const CFormulaPaletteDlgSettings& settings = c.macro.m_palette;
    CFormulaPaletteDlg dialog(Frame());
    dialog.BindImage(c.doc, c.view);
    dialog.SetRunMode(1);
    if (!dialog.Create(Frame())) {
        o.text = "The palette product could not be made: its dialog could not be made";
        return o;
    }
    // Set on the control itself, so the product is not opened after saving.
    dialog.OpenAfterSavingCheck()->setChecked(false);
    // The formula preset is passed only if the macro overrides it; a null pointer means no
    // override.
    bool ok = dialog.UsePresets(settings.m_palettePreset,
                                settings.m_overrideFormula ? &settings.m_formulaPreset : nullptr);
    std::string path = c.macro.m_productPath;
    // A path set in the macro wins; only without one is a name made from the title and the
    // palette, such as "scan Heat" for a document titled "scan".
    if (ok && path.empty()) {
        // Beside the document, named as the dialog proposes.
        std::string title, folder, name;
        GetFileTitle(c.doc->GetPathName(), title);
        GetFolderPart(c.doc->GetPathName(), folder);
        if (PlainFileName(plat::Format("%s %s", title.c_str(), settings.m_palettePreset.c_str()), &name))
            path = JoinPath(folder, name);
    }
    dialog.m_productPath = path;
    // Checked before the palette is painted, so a refusal leaves the image as it was.
    if (ok && !path.empty() && !MayWriteDocument(c, path, "The palette product was not made", o)) {
        dialog.DestroyWindow();
        return o;
    }
    // Each step runs only if the one before it succeeded, UsePresets included.
    ok = ok && dialog.ApplyPalette() && dialog.SaveAsProduct();
    const std::string failure = dialog.m_failure;
    dialog.DestroyWindow();
    if (!ok) {
        const bool cancelled = failure.empty();
        o.state = cancelled ? Outcome::cancelled : Outcome::failed;
        o.text = cancelled ? std::string("The palette product was cancelled")
                           : "The palette product could not be made: " + failure;
        return o;
    }
    // Works out the name that is reported, by the same rule as DocumentFilePath: ".qim" is added
    // unless the path already ends in it in any case.
    std::string saved = path;
    std::string extension;
    GetFileExtension(saved, extension, 1, true);
    if (QString::fromStdString(extension).compare(".qim", Qt::CaseInsensitive) != 0)
        saved += ".qim";
    o.state = Outcome::done;
    o.text = plat::Format("The palette \"%s\" was applied and the product saved as \"%s\"",
                          settings.m_palettePreset.c_str(), saved.c_str());
    o.outputs.push_back(saved);
    return o;
}

// Adds the image as one frame to the macro's animation file. Its path comes from m_animationPath
// and replaces whatever file name the copied settings hold.
Outcome Animate(TRunContext& c)
{
    Outcome o;
    CAnimationCreationDlgSettings settings(c.macro.m_animation);
    settings.fileName = c.macro.m_animationPath;
    if (settings.fileName.empty()) {
        o.text = "No frame was added: the animation's file name is not set";
        return o;
    }
    std::string error;
    // A false result with an empty error is a cancel; with a text it is a failure.
    if (!AddAnimationFrame(*c.doc, *c.view, settings, error, c.progress)) {
        o.state = error.empty() ? Outcome::cancelled : Outcome::failed;
        o.text = error.empty() ? std::string("The animation was cancelled") : "No frame was added: " + error;
        return o;
    }
    o.state = Outcome::done;
    o.text = plat::Format("A frame was added to the animation \"%s\"", settings.fileName.c_str());
    o.outputs.push_back(settings.fileName);
    return o;
}

// Without a copy path the document is saved under its own name and is no longer modified. With
// one, only a copy is written, and the document keeps its path and its modified flag.
Outcome Save(TRunContext& c)
{
    Outcome o;
    const std::string& copy = c.macro.m_copyPath;
    if (copy.empty()) {
        const std::string path = c.doc->GetPathName();
        // A document that has never had a file has an empty path and cannot be saved here, as
        // nobody can be asked for a name.
        if (path.empty() || !c.doc->OnSaveDocument(path)) {
            o.text = "The document could not be saved: " + c.doc->GetErrorText();
            return o;
        }
        c.doc->SetModifiedFlag(false);
        o.text = plat::Format("The document was saved to \"%s\"", path.c_str());
        o.outputs.push_back(path);
    } else {
        // The path is tested as given, without ".qim" added, because SaveCopy receives exactly
        // this string.
        if (!MayWriteDocument(c, copy, "The document was not copied", o, false))
            return o;
        std::string folder;
        GetFolderPart(copy, folder);
        // An empty folder means a bare file name, which needs no folder to be made.
        if (!folder.empty() && !ComposePath(folder, std::string(), nullptr, true)) {
            o.text = plat::Format("The document could not be copied: the folder \"%s\" could not be created",
                                  folder.c_str());
            return o;
        }
        if (!c.doc->SaveCopy(copy)) {
            o.text = "The document could not be copied: " + c.doc->GetErrorText();
            return o;
        }
        o.text = plat::Format("A copy of the document was saved to \"%s\"", copy.c_str());
        o.outputs.push_back(copy);
    }
    o.state = Outcome::done;
    return o;
}

// Turns the result of ArchiveDocumentCopy into an outcome, using the macro's own archive settings.
Outcome Archive(TRunContext& c)
{
    Outcome o;
    std::string path, error;
    if (!ArchiveDocumentCopy(*c.doc, c.macro.m_archive, &path, &error)) {
        o.text = "The document could not be archived: " + error;
        return o;
    }
    o.state = Outcome::done;
    o.text = plat::Format("The document was archived as \"%s\"", path.c_str());
    o.outputs.push_back(path);
    return o;
}

// Makes an outcome for an operation that was not attempted; why becomes its text and should have
// no final full stop, as the callers add one.
Outcome Refuse(const std::string& why)
{
    Outcome o;
    o.state = Outcome::refused;
    o.text = why;
    return o;
}

// Maps an operation to its handler. One without a case here is refused rather than passed over in
// silence, so it shows up in the log and the whole run counts as not ok.
Outcome RunOperation(EMacroOperation operation, TRunContext& c)
{
    switch (operation) {
    case EMacroOperation::Enhance:
        return Enhance(c);
    case EMacroOperation::Navigate:
        return Navigate(c);
    case EMacroOperation::AssignSeries:
        return AssignSeries(c);
    case EMacroOperation::BlueMarble:
        return Mask<CBlueMarbleMaskingDlg>(c, c.macro.m_blueMarble, "Blue Marble",
                                           false);
    case EMacroOperation::DEM:
        return Mask<CDEMMaskingDlg>(c, c.macro.m_dem, "DEM", true);
    case EMacroOperation::Reproject:
        return Reproject(c);
    case EMacroOperation::Palette:
        return Palette(c);
    case EMacroOperation::ExportImage:
        return ExportImage(c);
    case EMacroOperation::Filter:
        return Filter(c);
    case EMacroOperation::ExportData:
        return ExportData(c);
    case EMacroOperation::Print:
        return Print(c);
    case EMacroOperation::Animate:
        return Animate(c);
    case EMacroOperation::Save:
        return Save(c);
    case EMacroOperation::Archive:
        return Archive(c);
    default:
        break;
    }
    return Refuse("This operation cannot run unattended in this program");
}

} // namespace

// Writes a copy of the document into its archive folder, leaving the document under its own path.
// Both path and error must point to strings: path receives the copy's full name and error the
// reason when the result is false.
bool ArchiveDocumentCopy(CImageDoc& doc, const CDatedArchive& settings, std::string* path, std::string* error)
{
    CDatedArchive archive(settings);
    const CImageDefinition& d = doc.Definition;
    if (archive.m_path.empty()) {
        *error = "the archive folder is not set";
        return false;
    }
    const std::string source = doc.GetPathName();
    std::string name;
    GetFileName(source, name);
    std::string folder = archive.m_path;
    // The subfolder depends on the acquisition time, not on the time of the run. An empty one puts
    // the copy straight into the archive folder.
    const std::string sub = archive.GetArchiveFolder(source, d.AcquisitionTime);
    if (!sub.empty())
        folder = JoinPath(folder, sub);
    if (name.empty() || !ComposePath(folder, name, path, true)) {
        *error = plat::Format("the folder \"%s\" could not be created", folder.c_str());
        return false;
    }
    // Has to follow ComposePath, because the time is added to the finished path; the caller
    // therefore gets the name that is really written.
    if (archive.AppendTime)
        archive.AppendTimeToName(*path, d.AcquisitionTime);
    if (!doc.SaveCopy(*path)) {
        *error =
            doc.GetErrorText().empty() ? std::string("the copy could not be written") : doc.GetErrorText();
        return false;
    }
    // Reached only once the new copy is written, so a failed copy does not set off any pruning.
    archive.PruneNow();
    return true;
}

// Builds the text for the user: the run's error first, if there is one, then one line for each
// operation, and a closing line after a cancel. There is no line break at the end.
std::string TMacroRunResult::Summary() const
{
    std::string text = error;
    for (const Outcome& o : operations) {
        if (!text.empty())
            text += "\n";
        // The full stops are added here, so outcome texts are written without one: "Save: done.
        // The document was saved to ...".
        text +=
            plat::Format("%s: %s. %s.", MacroOperationName(o.operation), StateText(o.state), o.text.c_str());
    }
    if (cancelled)
        text += text.empty() ? "Cancelled." : "\nCancelled.";
    return text;
}

// Returns the first outcome of that operation, or null if it was not reached or not switched on.
// The pointer leads into operations, so it is valid only while this result exists and its list is
// unchanged.
const TMacroOperationOutcome* TMacroRunResult::Find(EMacroOperation operation) const
{
    for (const Outcome& o : operations)
        if (o.operation == operation)
            return &o;
    return nullptr;
}

// document, logger and progress may all be null: the document is then looked up by the macro's
// path, nothing is logged, and the run cannot be cancelled.
TMacroRunResult RunMacro(const CAutoProcessingMacro& macro, CImageDoc* document, CLogger* logger,
                         plat::IProgressNotification* progress, const ReplaceQuestion& mayReplace)
{
    TMacroRunResult result;
    const std::string name = const_cast<CAutoProcessingMacro&>(macro).GetDisplayName(nullptr, false);
    auto log = [&](const std::string& text) {
        if (logger)
            logger->Log(plat::Format("Macro \"%s\": %s", name.c_str(), text.c_str()));
    };

    // The document: the caller's, an open one, or opened here for the run.
    COstrelApp* app = GetOstrelApp();
    // True only while a document opened by this call is in use; it decides whether the document is
    // closed at the end.
    bool opened = false;
    if (!document && app) {
        plat::DocManager& manager = app->GetDocManager();
        // A document that is already open is preferred, so the macro works on what the user sees,
        // unsaved changes included.
        plat::Document* found = manager.FindOpenDocument(macro.GetPath());
        if (!found && !macro.GetPath().empty()) {
            found = manager.OpenDocumentFile(macro.GetPath());
            opened = found != nullptr;
        }
        document = dynamic_cast<CImageDoc*>(found);
        // Something was found but is not an image. It is closed only if it was opened here, and
        // opened is cleared so nothing closes it twice.
        if (found && !document) {
            result.error = plat::Format("\"%s\" is not an image document", macro.GetPath().c_str());
            if (opened)
                found->OnCloseDocument();
            opened = false;
        }
    }
    CImageView* view = ImageViewOf(document);
    // An error already set above is more exact and is kept.
    if (result.error.empty() && (!document || !view))
        result.error = macro.GetPath().empty()
                           ? std::string("The macro names no document")
                           : plat::Format("The document \"%s\" could not be opened", macro.GetPath().c_str());
    if (!result.error.empty()) {
        log(result.error);
        return result;
    }

    // The sequence comes from kMacroRunOrder, not from the order in which the user switched the
    // operations on.
    std::vector<EMacroOperation> steps;
    for (EMacroOperation operation : kMacroRunOrder)
        if (macro.IsOperationOn(operation))
            steps.push_back(operation);
    // Starts as true and can only be lowered, so a macro with no operation switched on succeeds.
    result.ok = true;
    for (size_t i = 0; i < steps.size(); ++i) {
        // Operations not yet started when a cancel arrives get no outcome at all.
        if (progress && progress->IsCancelled()) {
            result.cancelled = true;
            break;
        }
        // Every operation gets an equal share, whatever time it takes. With four steps the third
        // has i = 2, base 0.5 and span 0.25, so its own fraction of 0.5 shows as 0.625.
        const double span = 1.0 / static_cast<double>(steps.size());
        CStepProgress step(progress, span * static_cast<double>(i), span);
        step.OnProgress(0);
        TRunContext context{macro, document, view, &step, mayReplace};
        Outcome o = RunOperation(steps[i], context);
        // The handlers leave this field alone, so it is filled in here for the log, Summary and
        // Find.
        o.operation = steps[i];
        // Handlers that do not tell a cancel from an error report a failure; if the user did
        // cancel, it is renamed here, which also ends the loop. An operation that was done stays
        // done.
        if (o.state == Outcome::failed && step.IsCancelled())
            o.state = Outcome::cancelled;
        step.OnProgress(1);
        log(plat::Format("%s %s. %s.", MacroOperationName(o.operation), StateText(o.state), o.text.c_str()));
        result.ok = result.ok && (o.state == Outcome::done || o.state == Outcome::skipped);
        // Decided before the outcome is moved into the list, after which o must not be read.
        const bool stop = o.state == Outcome::cancelled;
        result.operations.push_back(std::move(o));
        if (stop) {
            result.cancelled = true;
            break;
        }
    }
    // A cancel between two operations changes no outcome, so it has to be brought into the result
    // separately.
    result.ok = result.ok && !result.cancelled;
    // A document passed in by the caller, or already open before the run, stays open with its
    // modified flag as the operations left it.
    if (opened) {
        // Whatever the macro did not save stays unsaved, as the macro said.
        document->SetModifiedFlag(false);
        document->OnCloseDocument();
    }
    return result;
}
