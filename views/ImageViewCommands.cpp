/*
 * Decides which image commands are enabled or ticked, runs them, keeps undo copies of the pictures
 * and prints the page. Facts from the document and the application are gathered into a
 * TImageCommandContext, which GetImageCommandState judges without touching the view. OnCommand
 * then does the work, opens a dialog, or looks in a map of dialogs registered by command id. Turns
 * and flips copy both the source and the view image first, so that failure or cancelling can put
 * them back. Printing runs from PrintWithDialog or PrintDocument through PrintOn, which manages
 * the canvas and output file, to PrintPage, which draws.
 */
#include "views/ImageViewCommands.h"

#include "calibration/gui/APTTemperatureAdjustmentDlg.h"
#include "calibration/gui/CalibrationEditorDlg.h"
#include "controls/ProgressDlg.h"
#include "core/Path.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "export/ImageExporter.h"
#include "export/gui/ImageExportDlg.h"
#include "export/gui/PrintSettingsDlg.h"
#include "navigation/Navigation.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "overlays/Overlays.h"
#include "overlays/gui/OverlaysDlg.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "platform/base/Picture.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/PrinterCanvas.h"
#include "processing/ConvolutionFilter.h"
#include "processing/gui/KeyDlg.h"
#include "processing/gui/ProjectionTransformDlg.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/PrintDialog.h"
#include "shell/SetMagnificationDlg.h"
#include "shell/SwatheAngleDlg.h"
#include "views/DocumentSaveDialog.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QPrinter>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

COstrelApp* App()
{
    return GetOstrelApp();
}

// Null when there is no application object, so callers that use the frame itself test the result
// first.
CMainFrame* MainFrame()
{
    return App() ? App()->GetMainFrame() : nullptr;
}

void StopBox(const std::string& text)
{
    plat::MessageBox(MainFrame(), text, kBoxCaption, plat::MB_OK | plat::MB_ICONSTOP);
}

// Shown when StoreImage or StoreView cannot make its copy; kNotLocated below belongs to the
// opposite step, when RestoreView cannot bring a stored view back.
const char* const kNotCreated =
    "A required temporary file could not be created.\n\nPlease check that the temporary storage path is not full.";
const char* const kNotLocated = "A required temporary file could not be located.\n\nPlease check that the "
                                "temporary storage path is accessible.";

// Runs the command between suspending and resuming the automatic update.
struct SuspendedCommand {
    SuspendedCommand()
    {
        if (App())
            App()->SuspendAutoUpdate();
    }
    // Runs on each way out of the command, early returns and exceptions that are caught further up
    // included, so a suspension cannot outlive the block that asked for it. Declare the object
    // before the dialog: locals are destroyed in reverse order, so the update resumes only after
    // the dialog is gone.
    ~SuspendedCommand()
    {
        if (App())
            App()->ResumeAutoUpdate();
    }
};

// The map is a local static, built on the first call. A dialog can therefore be registered during
// static initialisation without depending on the order in which source files are initialised.
std::map<int, ImageViewDialogRun>& ImageViewDialogs()
{
    static std::map<int, ImageViewDialogRun> dialogs;
    return dialogs;
}

} // namespace

// Registering an id a second time replaces the earlier function, and an empty function takes the
// entry out. After that HasImageViewDialog is false for the id, and OnCommand reports it as not
// handled unless it has a case of its own.
void RegisterImageViewDialog(int id, ImageViewDialogRun run)
{
    if (run)
        ImageViewDialogs()[id] = std::move(run);
    else
        ImageViewDialogs().erase(id);
}

bool HasImageViewDialog(int id)
{
    return ImageViewDialogs().count(id) != 0;
}

// ---------------------------------------------------------------------------

bool TImageCommandContext::ProcessingAllowed() const
{
    // Stricter than the noPalette test in GetImageCommandState, since it also refuses image type 8
    // and pixels of fewer than 8 bits. An 8-bit image of type 8 without palette or colour table
    // can thus be restored to its original but not sharpened or blurred.
    return !hasFormulaPalette && !hasColourTable && imageType != 4 && imageType != 7 && imageType != 8 &&
           bitsPerPixel > 7;
}

// True for a document flagged as navigated as well as for one with a valid navigation object.
// Commands that need the object itself must test the navigated field, as Reproject does.
bool TImageCommandContext::Navigated() const
{
    return documentNavigated || navigated;
}

// Tests for the mere presence of a navigation object, valid or not. Once an image has one this
// turns false, so Navigate is disabled and SwatheAngle then depends on the object's type.
bool TImageCommandContext::PolarLegacyImage() const
{
    return hasAncillaryData && !hasNavigationObject && !projected &&
           (satellite == 7 || satellite == 8 || satellite == 9 || satellite == 11 || satellite == 12);
}

// Works from the context alone, so the caller must have filled in what the command's rule reads.
// Either output may be null. An id without a rule returns false before anything is written,
// leaving the caller's values as they were.
bool GetImageCommandState(int id, const TImageCommandContext& c, bool* enabled, bool* checked)
{
    bool on = true, tick = false;
    const bool noPalette = !c.hasFormulaPalette && !c.hasColourTable && c.imageType != 4 && c.imageType != 7;
    switch (id) {
    case viewcmd::Save:
    case viewcmd::SaveAs:
    case viewcmd::SaveCopy:
    case viewcmd::ExportImage:
    case viewcmd::Print:
        on = !c.locked;
        break;
    case viewcmd::ExportData:
        // Type 5 is refused only in data formats 1 and 3: an unlocked 8-bit image of type 5 in
        // format 4 can be exported, the same image in format 3 cannot.
        on = c.bitsPerPixel >= 8 && !c.locked && c.imageType != 4 && c.imageType != 7 &&
             !(c.imageType == 5 && (c.dataFormat == 1 || c.dataFormat == 3));
        break;
    case viewcmd::CentreOnStation:
        on = c.Navigated() && c.stationValid;
        break;
    case viewcmd::AutoCentreOnStation:
        tick = c.centreOnStation;
        on = c.Navigated() && !c.locked;
        break;
    case viewcmd::PanMode:
        // The mode numbers tested in these cases must stay the same as those OnCommand hands to
        // SetMouseMode, or the tick would no longer follow the chosen mode.
        tick = c.mouseMode == 2;
        break;
    case viewcmd::MagnifyMode:
        tick = c.mouseMode == 3;
        break;
    case viewcmd::CursorMode:
        tick = c.mouseMode == 1002;
        break;
    case viewcmd::NudgeMode:
        tick = c.mouseMode == 1000;
        on = c.Navigated() && c.dataFormat != 1;
        break;
    case viewcmd::ProfileMode:
        tick = c.mouseMode == 1001;
        on = c.Navigated();
        break;
    case viewcmd::RestoreOriginal:
        on = noPalette;
        break;
    case viewcmd::Enhance:
    case viewcmd::Sharpen:
    case viewcmd::Soften:
    case viewcmd::ExtractEdges:
    case viewcmd::Blur:
        on = c.ProcessingAllowed();
        break;
    case viewcmd::CreatePaletteProduct:
        on = noPalette && c.bitsPerPixel >= 8 && !c.locked;
        break;
    case viewcmd::EditCalibration:
        on = c.hasCalibratedValues;
        break;
    case viewcmd::TemperatureAdjustment:
        on = c.hasCalibration && c.dataFormat == 4 && (c.imageType == 2 || c.imageType == 5);
        break;
    case viewcmd::Rotate90:
    case viewcmd::Rotate180:
    case viewcmd::Rotate270:
    case viewcmd::FlipHorizontal:
    case viewcmd::FlipVertical:
        // Turned pixels would leave the read-outs, station, features and legends on the
        // old geometry.
        on = !c.Navigated();
        break;
    case viewcmd::Navigate:
        // GetCommandContext does not fill in passNavigationReady, because finding it means looking
        // the pass up. CImageView::GetCommandState sets it for Navigate and SwatheAngle before
        // coming here; another caller has to do the same.
        on = c.PolarLegacyImage() && c.passNavigationReady && !c.locked;
        break;
    case viewcmd::OverlaySettings:
        on = c.ownOverlays;
        break;
    case viewcmd::SwatheAngle:
        // An image navigated by SGP4 takes a new angle; a pass image not yet navigated is
        // navigated with it, when its pass can be followed.
        on = (c.hasNavigationObject && c.navigationType == 7) ||
             (c.PolarLegacyImage() && c.passNavigationReady);
        break;
    case viewcmd::Reproject:
        // Reads the field, not Navigated(): reprojection needs a valid navigation object, and a
        // document that merely carries the navigation flag does not qualify.
        on = c.navigated && !c.locked;
        break;
    case viewcmd::BlueMarbleMask:
    case viewcmd::DEMMask:
        // The masks place pixels through the view, which also places those of an image
        // navigated by its own records.
        on = c.Navigated();
        break;
    case viewcmd::SetMagnification:
    // Both keep the starting values, enabled and not ticked. AddAnimationFrame has no case in
    // CImageView::GetCommandState, so the view answers for it only while a dialog is registered
    // under its id.
    case viewcmd::AddAnimationFrame:
        break;
    default:
        return false;
    }
    if (enabled)
        *enabled = on;
    if (checked)
        *checked = tick;
    return true;
}

// Maps a list index to a scale in two runs that meet at actual size. Indexes 0 to 30 are
// reductions, from 1/32 through 1/(32 - 30) = 1/2; index 31 gives 31 - 30 = 1 and index 46 gives
// 16. An index outside 0 to 46 falls back to 1.
double MagnificationFromIndex(int index)
{
    if (index >= 0 && index < 31)
        return 1.0 / (32 - index);
    if (index >= 31 && index <= 46)
        return index - 30;
    return 1.0;
}

// Converts a difference between temperatures, not a reading, so the 32 degrees are left out: an
// offset of 10 °C becomes 18 °F, and 0 stays 0.
double OffsetCelsiusToFahrenheit(double celsius)
{
    return celsius * 9.0 / 5.0;
}

double OffsetFahrenheitToCelsius(double fahrenheit)
{
    return fahrenheit * 5.0 / 9.0;
}

// Pure arithmetic in device dots, from the outside inwards: page, title, frame, drawing. At 600
// dots per inch on 5100 by 6600 the margin is 150 and the gap 93 (93.75 cut off), so the page is
// 150, 150 to 4950, 6450. A title 200 high puts the frame's top at 443, information 300 high puts
// its bottom at 6057, and the drawing becomes 243, 536 to 4857, 5964.
TPrintLayout ComputePrintLayout(int width, int height, int dotsX, int dotsY, int titleHeight, int informationHeight)
{
    TPrintLayout l;
    // The two directions are scaled separately because a printer may have different resolutions
    // across and down; the margin is a quarter of an inch in both.
    const int marginX = static_cast<int>(dotsX * 0.25), marginY = static_cast<int>(dotsY * 0.25);
    l.margin = marginX;
    l.gapX = static_cast<int>(dotsX * 0.15625);
    l.gapY = static_cast<int>(dotsY * 0.15625);
    l.page = {marginX, marginY, width - marginX, height - marginY};
    l.frame = l.page;
    if (titleHeight > 0) {
        l.title = {l.page.left, l.page.top, l.page.right, l.page.top + titleHeight};
        l.frame.top = l.title.bottom + l.gapY;
    }
    // A height of zero reserves neither the block nor its gap, so an omitted title or information
    // text gives all its space to the picture.
    if (informationHeight > 0)
        l.frame.bottom -= informationHeight + l.gapY;
    l.drawing = {l.frame.left + l.gapX, l.frame.top + l.gapY, l.frame.right - l.gapX, l.frame.bottom - l.gapY};
    return l;
}

// ---------------------------------------------------------------------------

CImageViewProgressNotification::CImageViewProgressNotification(int pass, bool quarterSteps)
    : m_pass(pass), m_quarterSteps(quarterSteps)
{
    Recompute();
}

// Clears the frame's progress bar only if this object ever reported, so one that was created but
// not used leaves the progress of other work alone.
CImageViewProgressNotification::~CImageViewProgressNotification()
{
    if (m_reported && m_mainFrame)
        m_mainFrame->SetProgress(0);
}

void CImageViewProgressNotification::Recompute()
{
    m_scale = m_quarterSteps ? 0.25 : 0.5;
    m_offset = m_pass == 2 ? m_scale * (m_quarterSteps ? 2 : 1) : 0.0;
}

void CImageViewProgressNotification::SetPass(int pass)
{
    m_pass = pass;
    Recompute();
}

void CImageViewProgressNotification::SetQuarterSteps(bool quarterSteps)
{
    m_quarterSteps = quarterSteps;
    Recompute();
}

void CImageViewProgressNotification::OnProgress(double done)
{
    const double value = done * m_scale + m_offset;
    const int step = static_cast<int>(value * kSteps);
    // The frame is looked up at the first report and kept, so the destructor resets the bar on the
    // same frame that showed the progress.
    if (!m_reported) {
        m_mainFrame = MainFrame();
        m_reported = true;
    }
    // Progress may be reported far more often than the bar can show. Values that fall into the
    // same one of the kSteps steps are dropped, which spares the frame needless repaints.
    if (step == m_lastStep)
        return;
    m_lastStep = step;
    if (m_mainFrame)
        m_mainFrame->SetProgress(value);
}

// ---------------------------------------------------------------------------

TImageCommandContext CImageView::GetCommandContext() const
{
    // A snapshot taken afresh for each question, so nothing has to be kept up to date when the
    // document changes. Without a document the application's part is still filled in and the rest
    // keeps its defaults.
    TImageCommandContext c;
    const CImageDoc* doc = GetDocument();
    if (const COstrelApp* app = App()) {
        c.locked = app->IsLocked();
        c.stationValid = app->m_stationInUse.HasPosition();
        c.mouseMode = app->m_mouseMode;
    }
    if (!doc)
        return c;
    const CImageDefinition& d = doc->Definition;
    // Presence and validity are recorded apart: an object that exists but is not valid still stops
    // the image from counting as an unnavigated polar one, yet does not make it navigated.
    c.hasNavigationObject = d.Navigation != nullptr;
    c.navigated = d.Navigation && d.Navigation->IsValid();
    c.documentNavigated = doc->HasNavigation != 0;
    c.navigationType = d.Navigation ? d.Navigation->GetType() : -1;
    c.centreOnStation = d.CentreOnStation != 0;
    c.hasFormulaPalette = doc->HasFormulaPalette != 0;
    c.hasColourTable = doc->HasColourTable != 0;
    c.imageType = d.ImageType;
    c.bitsPerPixel = d.Characteristics.BitsPerPixel;
    c.dataFormat = d.DataFormat;
    c.hasAncillaryData = doc->HasAncillaryData != 0;
    c.projected = doc->IsProjected != 0 || d.Characteristics.Projected != 0;
    c.satellite = d.Satellite;
    c.hasCalibratedValues = d.Calibrations.HasCalibratedValues(-1);
    c.hasCalibration = doc->HasCalibration != 0;
    c.ownOverlays = d.OwnOverlays != 0;
    return c;
}

// An empty text means there is nothing to explain: another command, an unknown one, or one that is
// enabled. The state is asked first, so the text cannot contradict a menu item that works.
std::string CImageView::GetDisabledReason(int id)
{
    if (id != viewcmd::Navigate && id != viewcmd::CentreOnStation)
        return std::string();
    bool enabled = false, checked = false;
    if (!GetCommandState(id, &enabled, &checked) || enabled)
        return std::string();
    if (id == viewcmd::CentreOnStation) {
        const TImageCommandContext c = GetCommandContext();
        if (!c.Navigated())
            return "This image is not navigated, so the station has no place in it.";
        // The image is navigated here and the command still disabled, so by its rule in
        // GetImageCommandState the missing station position is the one cause left.
        return "No station position is known: enter one under Utilities > Configuration..., Station, or "
               "let the receiver write its position file.";
    }
    TImageNavigationSource source;
    CSatelliteSettings settings;
    return GetPassNavigationSource(true, &source, &settings);
}

bool CImageView::GetCommandState(int id, bool* enabled, bool* checked)
{
    // Only the commands carried out here are answered: the others of the
    // table belong to the frame or the application, or have no dialog yet.
    switch (id) {
    case viewcmd::Save:
    case viewcmd::SaveAs:
    case viewcmd::SaveCopy:
    case viewcmd::Print:
    case viewcmd::ExportImage:
    case viewcmd::CentreOnStation:
    case viewcmd::AutoCentreOnStation:
    case viewcmd::RestoreOriginal:
    case viewcmd::Blur:
    case viewcmd::Rotate90:
    case viewcmd::Rotate180:
    case viewcmd::Rotate270:
    case viewcmd::FlipHorizontal:
    case viewcmd::FlipVertical:
    case viewcmd::PanMode:
    case viewcmd::MagnifyMode:
    case viewcmd::CursorMode:
    case viewcmd::NudgeMode:
    case viewcmd::ProfileMode:
    case viewcmd::Reproject:
    case viewcmd::TemperatureAdjustment:
    case viewcmd::OverlaySettings:
    case viewcmd::SetMagnification:
    case viewcmd::EditCalibration:
        return GetImageCommandState(id, GetCommandContext(), enabled, checked);
    case viewcmd::SwatheAngle:
    case viewcmd::Navigate: {
        // Only these commands follow the orbit, so only they pay for the look-up.
        TImageCommandContext c = GetCommandContext();
        // Other images fail the rule for Navigate whatever the pass says, so the look-up is
        // skipped for them. An empty reason from GetPassNavigationSource means that the pass can
        // be followed.
        if (c.PolarLegacyImage()) {
            TImageNavigationSource source;
            CSatelliteSettings settings;
            c.passNavigationReady = GetPassNavigationSource(true, &source, &settings).empty();
        }
        return GetImageCommandState(id, c, enabled, checked);
    }
    default:
        // The registration is tested first, so an id that is not the view's own costs only a map
        // look-up. An id needs both a registered dialog and a rule in the table to be answered.
        return HasImageViewDialog(id) && GetImageCommandState(id, GetCommandContext(), enabled, checked);
    }
}

// True means that the command was dealt with here, not that it succeeded: a cancelled dialog or a
// failed save returns true as well. False is left for a view without a document and for ids that
// have neither a case nor a registered dialog. The enabled state is not tested again, so callers
// should ask GetCommandState first.
bool CImageView::OnCommand(int id)
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return false;
    switch (id) {
    case viewcmd::Save:
        // A document without a file of its own is saved under a chosen name.
        if (doc->GetPathName().empty())
            SaveDocumentAs();
        else
            SaveDocument(doc->GetPathName());
        return true;
    case viewcmd::SaveAs:
        SaveDocumentAs();
        return true;
    case viewcmd::SaveCopy:
        SaveDocumentAs(true);
        return true;
    case viewcmd::Blur:
        TransformImage(0);
        return true;
    case viewcmd::Rotate90:
        TransformImage(90);
        return true;
    case viewcmd::Rotate180:
        TransformImage(180);
        return true;
    case viewcmd::Rotate270:
        TransformImage(270);
        return true;
    case viewcmd::FlipHorizontal:
        TransformImage(-1);
        return true;
    case viewcmd::FlipVertical:
        TransformImage(-2);
        return true;
    case viewcmd::CentreOnStation:
        CentreOnStation(true);
        return true;
    case viewcmd::AutoCentreOnStation:
        // Switching the option on also centres at once; switching it off leaves the picture where
        // it is. The choice is kept in the image's definition, hence the modified mark in both
        // directions.
        doc->Definition.CentreOnStation = doc->Definition.CentreOnStation ? 0 : 1;
        if (doc->Definition.CentreOnStation)
            CentreOnStation(true);
        doc->SetModifiedFlag(true);
        return true;
    case viewcmd::Navigate:
        // The second argument asks for a zero offset, as do the look-ups in GetCommandState and
        // GetDisabledReason. Keep the three alike, so that the menu judges the same navigation
        // that the command carries out.
        Navigate(true, true);
        return true;
    case viewcmd::Reproject: {
        SuspendedCommand suspended;
        CProjectionTransformDlg dialog(MainFrame());
        dialog.BindImage(doc, this);
        dialog.DoModal();
        return true;
    }
    case viewcmd::PanMode:
    case viewcmd::MagnifyMode:
    case viewcmd::CursorMode:
    case viewcmd::NudgeMode:
    case viewcmd::ProfileMode:
        // The modes are the frame's; the view only answers their state.
        if (CMainFrame* frame = MainFrame())
            frame->SetMouseMode(id == viewcmd::PanMode      ? 2
                                : id == viewcmd::MagnifyMode ? 3
                                : id == viewcmd::CursorMode  ? 1002
                                : id == viewcmd::NudgeMode   ? 1000
                                                             : 1001,
                                true);
        return true;
    case viewcmd::RestoreOriginal: {
        // Any answer but Yes leaves the image alone, and still returns true because the command
        // was handled.
        if (plat::MessageBox(MainFrame(),
                             "This will destroy all processing applied to the image.\n\nAre you sure you want to do "
                             "this?",
                             kBoxCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
            return true;
        plat::WaitCursor wait;
        ShowStatus("Restoring view from original data...");
        // Painting is held back while the view image is rebuilt, and both ways of rebuilding are
        // told not to redraw. The user sees one redraw of the finished picture instead of
        // intermediate states.
        GetControl()->setUpdatesEnabled(false);
        if (doc->HasMask())
            ResetToOriginal(true, false);
        else
            RebuildFromSource(false);
        GetControl()->setUpdatesEnabled(true);
        GetControl()->Redraw(false);
        // The read-outs bar is shared between views, so the size is written only while the bar
        // shows this view; otherwise it would overwrite another image's text.
        if (CReadoutsDialogBar* bar = ReadoutsBar(); bar && bar->GetReadoutSource() == this)
            bar->SetReadout(7, GetImageSizeText());
        // The enhancement and the key describe the processed picture, which is gone.
        if (CMainFrame* frame = MainFrame())
            frame->UpdateToolWindows(false);
        doc->SetModifiedFlag(true);
        ShowStatus(std::string());
        return true;
    }
    case viewcmd::OverlaySettings: {
        SuspendedCommand suspended;
        CImageDefinition& d = doc->Definition;
        COverlays defaults;
        ReadDefaultOverlays(&defaults);
        // The dialog edits a copy, so Cancel leaves the definition untouched. An image without a
        // set of its own starts from the user's defaults, and OK turns the result into its own
        // set. The overlay folder comes from the defaults in either case, replacing one stored
        // with the image.
        COverlays edited = d.OwnOverlays ? d.Overlays : defaults;
        edited.m_overlayFolder = defaults.m_overlayFolder;
        COverlaysDlg dialog(MainFrame());
        dialog.SetStickyKey(plat::HKEY_CURRENT_USER, kStickyThingsKey);
        dialog.SetOverlays(&edited, &defaults);
        dialog.ShowResetToDefaults(true);
        if (dialog.DoModal() == plat::IDOK) {
            d.Overlays = edited;
            d.OwnOverlays = 1;
            if (GetCommandContext().PolarLegacyImage())
                Navigate(false, false);
            // The set lives in the image's definition: a change not marked
            // would be lost without a word when the image is closed.
            doc->SetModifiedFlag(true);
            // Also an image navigated by its own records: its legends take the new spacing.
            if (doc->HasNavigation)
                RedrawOverlays();
        }
        return true;
    }
    case viewcmd::SetMagnification: {
        SuspendedCommand suspended;
        CSetMagnificationDlg dialog(MainFrame());
        dialog.m_index = CSetMagnificationDlg::kActualSize;
        if (dialog.DoModal() == plat::IDOK) {
            // The comparison below narrows the chosen value to float, because 1/3 as a float
            // differs from 1/3 as a double and choosing the current scale again would look like a
            // change.
            const double m = CSetMagnificationDlg::MagnificationOf(dialog.m_index);
            // The user keeps looking at the same place: the picture grows or shrinks about the centre.
            if (COSTRELImageControl* control = GetControl();
                control && doc->Definition.Magnification != float(m))
                control->ZoomAtCentre(m);
        }
        return true;
    }
    case viewcmd::EditCalibration: {
        SuspendedCommand suspended;
        CCalibrationEditorDlg dialog(&doc->Definition.Calibrations, MainFrame());
        const COstrelApp* app = GetOstrelApp();
        // The editor itself keeps its placement under the key it is handed, whatever the
        // "Floating windows" setting says.
        dialog.SetStickyKey(plat::HKEY_CURRENT_USER,
                            plat::Format("%s\\%s", kStickyThingsKey, "Calibration editor"));
        // Set from the floating windows option; the placement key above is handed over regardless
        // of it.
        dialog.SetRemember(app && app->m_floatingWindows);
        if (dialog.DoModal() == plat::IDOK) {
            dialog.GetCalibrations(&doc->Definition.Calibrations);
            doc->SetModifiedFlag(true);
        }
        return true;
    }
    case viewcmd::SwatheAngle: {
        SuspendedCommand suspended;
        CSwatheAngleSettingsDlg dialog(MainFrame());
        dialog.BindImage(doc, this);
        dialog.DoModal();
        return true;
    }
    case viewcmd::TemperatureAdjustment: {
        SuspendedCommand suspended;
        CImageDefinition& d = doc->Definition;
        // The offset is a difference of temperatures: shown in Fahrenheit it is
        // scaled only, so 0 °C of offset is 0 °F of offset.
        CAPTTemperatureAdjustmentDlg dialog(MainFrame());
        // The stored offset is in Celsius whatever unit is shown, and TemperatureOffsetUnit 0
        // stands for Fahrenheit. An offset of 5 °C appears as 9 when shown in Fahrenheit, and 18
        // entered in Fahrenheit is stored as 10.
        const bool fahrenheit = d.TemperatureOffsetUnit == 0;
        dialog.m_unit = fahrenheit ? CAPTTemperatureAdjustmentDlg::kFahrenheit : CAPTTemperatureAdjustmentDlg::kCelsius;
        dialog.m_offset = fahrenheit ? OffsetCelsiusToFahrenheit(d.TemperatureOffset) : d.TemperatureOffset;
        if (dialog.DoModal() == plat::IDOK) {
            // The unit is read again from the dialog, since the user may have switched it there;
            // using the earlier value would convert the number by the wrong rule.
            const bool inFahrenheit = dialog.m_unit == CAPTTemperatureAdjustmentDlg::kFahrenheit;
            d.TemperatureOffset = inFahrenheit ? OffsetFahrenheitToCelsius(dialog.m_offset) : dialog.m_offset;
            d.TemperatureOffsetUnit = inFahrenheit ? 0 : 1;
            doc->SetModifiedFlag(true);
        }
        return true;
    }
    case viewcmd::Print: {
        SuspendedCommand suspended;
        CPrintSettingsDlg dialog(MainFrame());
        dialog.BindImage(doc, this);
        if (dialog.DoModal() == plat::IDOK) {
            // The layout is copied only after OK and stays in the view, so PrintPage reads it
            // during this print and later ones. PrintWithDialog then shows the printer's own
            // dialog and reports its failures itself, so its result is not needed here.
            dialog.CopyLayoutTo(&m_printSettings);
            PrintWithDialog();
        }
        return true;
    }
    case viewcmd::ExportImage: {
        SuspendedCommand suspended;
        CImageExportDlg dialog(MainFrame());
        dialog.BindImage(doc, this);
        dialog.DoModal();
        return true;
    }
    default: {
        auto it = ImageViewDialogs().find(id);
        if (it == ImageViewDialogs().end())
            return false;
        // A copy: the dialog may register or replace commands while it runs.
        const ImageViewDialogRun run = it->second;
        SuspendedCommand suspended;
        run(*this, MainFrame());
        // A mask applied or taken away changes what the information window says of the image.
        if (id == viewcmd::DEMMask || id == viewcmd::BlueMarbleMask)
            RefreshInfoWindow();
        return true;
    }
    }
}

// ---------------------------------------------------------------------------

bool CImageView::SaveDocument(const std::string& path)
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return false;
    plat::WaitCursor wait;
    // The document reports its own failure, naming the file and the reason.
    return doc->OnSaveDocument(path);
}

bool CImageView::SaveDocumentAs(bool copy)
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return false;
    SuspendedCommand suspended;
    COstrelApp* app = App();
    std::string folder;
    // The starting folder is the document's own; a document without one starts in the folder last
    // saved to, and failing that in the general documents folder.
    GetFolderPart(doc->GetPathName(), folder);
    if (folder.empty() && app)
        folder = !app->m_currentDocumentsPath.empty() ? app->m_currentDocumentsPath : app->m_documentsPath;
    std::string path;
    if (!ChooseDocumentSavePath(doc->GetPathName(), folder, copy, "qim", "Zelk images (*.qim)|*.qim||", MainFrame(),
                                &path))
        return false;
    bool ok = false;
    {
        plat::WaitCursor wait;
        // The file dialog's place over the image is drawn again before the long write starts.
        repaint();
        // A failed save leaves the document's name and any file at the chosen path as they were;
        // a copy leaves the document's own name and state as they were in any case.
        ok = copy ? doc->SaveCopy(path) : doc->SaveAs(path);
    }
    // Only a successful save moves the remembered folder, and a saved copy moves it too.
    if (ok && app) {
        GetFolderPart(path, folder);
        app->m_currentDocumentsPath = folder;
    }
    return ok;
}

// ---------------------------------------------------------------------------

plat::WinRect CImageView::GetExportedImageRect() const
{
    return GetControl() ? GetControl()->GetImageRect() : plat::WinRect{};
}

// Makes the source's undo copy. Without replace an existing copy counts as success, so a row of
// changes still goes back to the oldest state. With replace the old copy is deleted before the new
// one is written, so after a failure there is none.
bool CImageView::StoreImage(bool replace)
{
    COSTRELImageControl* c = GetControl();
    if (c->SourceHoldsPendingCopy()) {
        if (!replace)
            return true;
        c->DeleteSourcePendingCopy();
    }
    plat::WaitCursor wait;
    ShowStatus("Storing current image...");
    CImageViewProgressNotification progress(0, false);
    const bool ok = c->StoreSourceCopy(&progress);
    ShowStatus(std::string());
    if (!ok)
        StopBox(kNotCreated);
    return ok;
}

bool CImageView::StoreView(bool replace, bool waitCursor)
{
    COSTRELImageControl* c = GetControl();
    if (c->HasUndoCopy()) {
        if (!replace)
            return true;
        c->DiscardUndoCopy();
    }
    // The wait cursor is optional but must last to the end of the function, so it is held by a
    // pointer rather than declared inside the if.
    std::unique_ptr<plat::WaitCursor> wait;
    if (waitCursor)
        wait = std::make_unique<plat::WaitCursor>();
    ShowStatus("Storing current view...");
    if (CImageDoc* doc = GetDocument()) {
        // The mask flags belong to the copy being made. When an existing copy is kept the function
        // has already returned, so its flags stay paired with it and RestoreView puts back the
        // matching ones.
        m_storedDEMMask = doc->HasDEMMask != 0;
        m_storedBlueMarbleMask = doc->HasBlueMarbleMask != 0;
    }
    CImageViewProgressNotification progress(0, false);
    const bool ok = c->StoreUndoCopy(&progress);
    ShowStatus(std::string());
    if (!ok)
        StopBox(kNotCreated);
    return ok;
}

// Asking for a restore when no copy exists is not an error: nothing changes and the result is
// true. The third argument decides only whether the control redraws, so a caller with more to put
// back can redraw once at the end.
bool CImageView::RestoreView(bool restore, bool final, bool redraw)
{
    COSTRELImageControl* c = GetControl();
    bool ok = true;
    if (restore && c->HasUndoCopy()) {
        plat::WaitCursor wait;
        ShowStatus("Restoring previous view...");
        CImageViewProgressNotification progress(0, false);
        ok = c->RestoreUndoCopy(final, redraw, &progress);
        ShowStatus(std::string());
        if (ok) {
            if (CImageDoc* doc = GetDocument()) {
                // Each mask flag is kept twice, on the document and in the definition's
                // characteristics. Both are set together so that a later save agrees with the
                // picture shown.
                doc->HasDEMMask = doc->Definition.Characteristics.ExtraFlag1 = m_storedDEMMask;
                doc->HasBlueMarbleMask = doc->Definition.Characteristics.ExtraFlag2 = m_storedBlueMarbleMask;
            }
        } else {
            StopBox(kNotLocated);
        }
    }
    // The copy is dropped even when the restore failed or was not asked for. Calling with restore
    // false and final true therefore simply accepts the current view.
    if (final)
        c->DiscardUndoCopy();
    return ok;
}

namespace {
// One hook for the whole program, not one for each view. TransformImage calls it once the progress
// window is up and before any copy is made; an empty function switches it off.
std::function<void(CProgressDlg&)> g_progressHook;
}

void SetImageViewProgressHook(std::function<void(CProgressDlg&)> hook)
{
    g_progressHook = std::move(hook);
}

void NotifyImageViewProgressShown(CProgressDlg& dialog)
{
    if (g_progressHook)
        g_progressHook(dialog);
}

// Works in three stages: store copies, change the pixels, then keep the result or go back. Kind 0
// blurs the view image only, while turns and flips change the source and then the view. True is
// returned only when the change was made and not cancelled.
bool CImageView::TransformImage(int kind)
{
    CImageDoc* doc = GetDocument();
    COSTRELImageControl* c = GetControl();
    if (!doc)
        return false;
    const bool blur = kind == 0;
    const bool flip = kind < 0;
    // The progress window serves events: nothing may close the image under its work.
    plat::Document::BusyScope busy(doc, "being processed");
    CProgressDlg dialog(MainFrame());
    dialog.Show(MainFrame(), std::string());
    dialog.EnableCancel(true);
    dialog.SetStatusText("Preparing...");
    // A blur is one piece of work; a turn or flip is two, source and view, and NextPart moves the
    // bar between them.
    CProgressDlgProgressNotification progress(&dialog, blur ? 1 : 2);
    if (g_progressHook)
        g_progressHook(dialog);
    // A blur leaves the source alone and needs no copy of it. The two store functions show their
    // own message when they fail, so leaving quietly here is enough.
    if (!blur && !StoreImage(false))
        return false;
    if (!StoreView(false, true))
        return false;

    CBlurFilter filter;
    std::string text;
    // The texts must agree with the direction RotateSource and RotateImage are asked for: the
    // default case is 270, a three-quarter turn clockwise, which the user knows as 90 degrees
    // anti-clockwise.
    switch (kind) {
    case 0:
        text = plat::Format("%s...", filter.GetProgressText().c_str());
        break;
    case -1:
        text = "Flipping horizontally...";
        break;
    case -2:
        text = "Flipping vertically...";
        break;
    case 90:
        text = "Rotating 90\xC2\xB0 clockwise...";
        break;
    case 180:
        text = "Rotating 180\xC2\xB0...";
        break;
    default:
        text = "Rotating 90\xC2\xB0 anti-clockwise...";
        break;
    }
    dialog.SetStatusText(text);

    bool ok = false, sourceChanged = false;
    if (blur) {
        ok = c->ApplyFilter(&filter, &progress);
    } else {
        // The source goes first and sourceChanged is set only once it has succeeded. If the view's
        // turn then fails, restoreSource knows that there is something to undo; if the source's
        // own turn failed, it leaves the source as it is.
        ok = flip ? c->FlipSource(kind == -1, &progress) : c->RotateSource(kind, &progress);
        if (ok) {
            sourceChanged = true;
            progress.NextPart();
            ok = flip ? c->FlipImage(kind == -1, &progress) : c->RotateImage(kind, &progress);
        }
    }
    // Cancelling can be noticed after the last pixels were written, so a successful result is
    // still taken back when the user asked to stop.
    const bool cancelled = progress.IsCancelled();
    // The source must never keep a change the view does not show: it is put
    // back from its copy whenever the view goes back to its own.
    const auto restoreSource = [&] {
        if (sourceChanged)
            c->RestoreSource(false, nullptr);
    };
    if (ok) {
        if (cancelled) {
            // Neither step redraws, because between them the view and the source have different
            // orientations. The single Redraw below comes after both have been put back.
            RestoreView(true, false, false);
            restoreSource();
        } else {
            doc->SetModifiedFlag(true);
            // The change is accepted, so the view's copy goes. If it stayed, the next
            // StoreView(false, ...) would keep it, and cancelling that later command would undo
            // this one too.
            c->DiscardUndoCopy();
        }
        c->Redraw(false);
        return !cancelled;
    }
    std::string message = blur ? plat::Format("The %s filter could not be applied.", filter.GetName().c_str())
                               : (flip ? "The image could not be flipped." : "The image could not be rotated.");
    if (!c->GetLastErrorText().empty())
        message += "\n\n" + c->GetLastErrorText();
    dialog.DestroyWindow();
    StopBox(message);
    RestoreView(true, false, false);
    restoreSource();
    c->Redraw(false);
    return false;
}

// ---------------------------------------------------------------------------

namespace {

// Draws the four edges one dot thick inside the rectangle. Right and bottom are exclusive, so for
// a rectangle from 10 to 20 the far edge fills dot 19 and nothing spills outside.
void FrameRect(plat::Canvas* dc, const plat::WinRect& r)
{
    const plat::COLORREF black = plat::RGB(0, 0, 0);
    dc->FillSolidRect({r.left, r.top, r.right, r.top + 1}, black);
    dc->FillSolidRect({r.left, r.bottom - 1, r.right, r.bottom}, black);
    dc->FillSolidRect({r.left, r.top, r.left + 1, r.bottom}, black);
    dc->FillSolidRect({r.right - 1, r.top, r.right, r.bottom}, black);
}

// Returns the height of the text wrapped to the width, measured with the font selected at that
// moment, so the font must be set first. DT_CALCRECT enlarges the rectangle without drawing. Empty
// text gives 0, which ComputePrintLayout takes as no block at all.
int MeasureText(plat::Canvas* dc, const std::string& text, int width)
{
    if (text.empty() || width <= 0)
        return 0;
    plat::DrawRect r{0, 0, width, 0};
    dc->DrawText(text, r, plat::DT_CALCRECT | plat::DT_WORDBREAK | plat::DT_NOPREFIX);
    return r.bottom - r.top;
}

// The palette key at the right of the drawing rectangle, from a key window
// that is never shown; the drawing rectangle gives up the key's width and a gap.
bool PrintPaletteKey(plat::View* view, plat::Canvas* dc, plat::WinRect* drawing, int gap, plat::WinRect* keyRect,
                     std::string* error)
{
    CKeyDlg keyWindow;
    if (!keyWindow.Create()) {
        *error = "The palette key could not not be created";
        return false;
    }
    bool drawn = false;
    plat::DrawRect used{};
    // Attaching or drawing the key may throw. The window is destroyed on this path too, and the
    // reason goes back to PrintPage as text, without a closing full stop because the message there
    // adds one.
    try {
        drawn = keyWindow.AttachImage(view, false) &&
                keyWindow.DrawKeyToDC(dc, {drawing->left, drawing->top, drawing->right, drawing->bottom}, &used);
    } catch (const std::exception& e) {
        keyWindow.DestroyWindow();
        *error = plat::Format("The palette key could not not be inserted - %s", TrimmedMessage(e.what()).c_str());
        return false;
    }
    keyWindow.DestroyWindow();
    if (!drawn) {
        *error = "The palette key could not not be inserted";
        return false;
    }
    *keyRect = {used.left, used.top, used.right, used.bottom};
    // Reached only when the key was drawn, so a failure leaves the drawing rectangle whole. A key
    // 600 wide with a gap of 93 moves a right edge of 4857 to 4164.
    drawing->right -= (used.right - used.left) + gap;
    return true;
}

} // namespace

// The first line is the document's title without asterisks at its end, so "pass*" prints as
// "pass"; the second line is the document's own title text.
std::string ImageTitleText(const CImageDoc& doc)
{
    std::string title = doc.GetTitle();
    while (!title.empty() && title.back() == '*')
        title.pop_back();
    return title + "\n" + doc.GetTitleText();
}

bool CImageView::PrintPage(plat::Canvas* dc)
{
    CImageDoc* doc = GetDocument();
    COSTRELImageControl* c = GetControl();
    // Separates two kinds of failure for PrintWithDialog: false in m_printOK means that the user
    // has already been told here, while a false result with m_printOK still true has not been
    // reported. The steps below test the flag instead of returning, so that RestoreDC is reached.
    m_printOK = true;
    m_printError.clear();
    m_printedKey = {};
    if (!dc || !doc)
        return false;
    dc->SaveDC();
    dc->SelectFont(dc->MakeFont("Microsoft Sans Serif", 9));
    dc->SetBkMode(plat::TRANSPARENT);
    dc->SetTextColor(plat::RGB(0, 0, 0));

    const std::string title = ImageTitleText(*doc);
    const std::string information = doc->GetInformationText();

    const int width = dc->GetDeviceCaps(plat::HORZRES), height = dc->GetDeviceCaps(plat::VERTRES);
    const int dotsX = dc->GetDeviceCaps(plat::LOGPIXELSX), dotsY = dc->GetDeviceCaps(plat::LOGPIXELSY);
    // A first layout without title or information, needed just for the page width. The texts are
    // wrapped to that width and measured, and their heights then go into the real layout below.
    const TPrintLayout base = ComputePrintLayout(width, height, dotsX, dotsY, 0, 0);
    const int titleHeight = m_printSettings.m_title ? MeasureText(dc, title, base.page.Width()) : 0;

    plat::Dib logo;
    plat::WinRect logoRect;
    int informationHeight = 0;
    if (m_printSettings.m_information) {
        const std::string logoPath = App() ? App()->m_logoFilePath : std::string();
        int logoWidth = 0, logoHeight = 0;
        if (!logoPath.empty()) {
            try {
                logo = plat::PictureDecoder::DecodeFile(logoPath);
                // The logo is one inch wide. Its height follows the picture's proportions,
                // corrected for unequal resolutions: a 200 by 100 logo at 600 dots both ways is
                // 600 by 300, and with 1200 dots down it becomes 600 by 600 dots, still half an
                // inch high.
                logoWidth = dotsX;
                logoHeight = static_cast<int>(dotsX / (double(logo.GetWidth()) / logo.GetHeight()) *
                                              (double(dotsY) / dotsX));
            } catch (const std::exception& e) {
                m_printOK = false;
                m_printError = plat::Format("The logo file \"%s\" could not be loaded - %s", logoPath.c_str(),
                                            TrimmedMessage(e.what()).c_str());
            }
        }
        // Measured in the width left beside the logo, because the text is later drawn there;
        // measuring across the full page would reserve too little height.
        const int textHeight = MeasureText(dc, information, base.page.Width() - (logoWidth ? logoWidth + base.gapX : 0));
        informationHeight = std::max(textHeight, logoHeight);
        if (logoWidth)
            logoRect = {base.page.right - logoWidth, base.page.bottom - logoHeight, base.page.right, base.page.bottom};
    }

    if (m_printOK) {
        const TPrintLayout l = ComputePrintLayout(width, height, dotsX, dotsY, titleHeight, informationHeight);
        plat::WinRect infoRect{l.page.left, l.page.bottom - informationHeight,
                               logoRect.IsEmpty() ? l.page.right : logoRect.left - l.gapX, l.page.bottom};
        if (titleHeight > 0) {
            plat::DrawRect r{l.title.left, l.title.top, l.title.right, l.title.bottom};
            dc->DrawText(title, r, plat::DT_WORDBREAK | plat::DT_NOPREFIX);
        }
        FrameRect(dc, l.frame);


        plat::WinRect drawing = l.drawing, keyRect;
        // The key must be drawn before the image, since it takes its width off the drawing
        // rectangle. It appears only with the information text switched on and for an image that
        // has a palette or colour table.
        if (m_printSettings.m_information && (doc->HasFormulaPalette || doc->HasColourTable))
            m_printOK = PrintPaletteKey(this, dc, &drawing, l.gapX, &keyRect, &m_printError);
        if (m_printOK)
            m_printedKey = keyRect;
        const CPrintExportSettings& p = m_printSettings;
        const plat::WinRect area{p.m_left, p.m_top, p.m_right, p.m_bottom};
        // An empty print area counts as no selection, so the whole image is printed rather than
        // nothing.
        const plat::WinRect source =
            p.m_wholeImage || area.IsEmpty() ? plat::WinRect{0, 0, c->GetImageWidth(), c->GetImageHeight()} : area;
        if (m_printOK) {
            // The control draws with the print settings' overlays, then gets its own back.
            CDecorationSwitches switches(c, p);
            c->DrawToDC(dc, source, drawing, true, true, true);
        }

        if (m_printOK && !logoRect.IsEmpty())
            dc->StretchDib(logo, {0, 0, logo.GetWidth(), logo.GetHeight()},
                           {logoRect.left, logoRect.top, logoRect.right, logoRect.bottom}, plat::SRCCOPY);
        if (m_printOK && m_printSettings.m_information && !information.empty()) {
            // The key may reach below the frame, and the text must clear whichever ends lower.
            // With the frame ending at 6057 and a gap of 93 the text starts at 6150; a key ending
            // at 6100 pushes it to 6193. The bottom limit stays at the page edge.
            const int below = std::max(l.frame.bottom, keyRect.bottom) + l.gapY;
            if (below > infoRect.top)
                infoRect.top = below;
            plat::DrawRect r{infoRect.left, infoRect.top, infoRect.right, l.page.bottom};
            dc->DrawText(information, r, plat::DT_WORDBREAK | plat::DT_NOPREFIX);
        }
    }
    dc->RestoreDC(-1);
    if (!m_printOK) {
        std::string message = "The image could not be printed.";
        if (!m_printError.empty())
            message += "\n\n" + m_printError + ".";
        StopBox(message);
    }
    return m_printOK;
}

bool CImageView::PrintDocument(const std::string& pdfPath, bool forcePdf)
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return false;
    std::string target = pdfPath;
    const bool besideDocument = target.empty();
    if (besideDocument) {
        // The PDF takes the document's path, or its title when it has not been saved. An ending is
        // cut off only if no slash follows the last dot, so "/a.b/pass.qim" becomes "/a.b/pass"
        // while "/a.b/pass" stays whole.
        std::string base = doc->GetPathName();
        if (base.empty())
            base = doc->GetTitle();
        const size_t dot = base.rfind('.');
        base = dot != std::string::npos && base.find('/', dot) == std::string::npos ? base.substr(0, dot) : base;
        // Nobody was asked where the PDF goes, so it never takes the place of
        // a file that is already there: the first free "name (N).pdf".
        target = base + ".pdf";
        std::error_code error;
        for (int n = 2; std::filesystem::exists(target, error) && n < 10000; ++n)
            target = base + " (" + std::to_string(n) + ").pdf";
    }
    std::unique_ptr<QPrinter> printer = plat::PrinterCanvas::CreatePrinter(target, forcePdf);
    if (!printer || !PrintOn(*printer))
        return false;
    // The output format is tested because the printer may be a real one, in which case the
    // proposed name was not used. The message is given only when the name was made up here; a
    // caller who passed a path knows it.
    if (besideDocument && printer->outputFormat() == QPrinter::PdfFormat) {
        const std::string message = plat::Format("The image was printed to the PDF file \"%s\".", target.c_str());
        ShowStatus(message);
        std::fprintf(stdout, "%s\n", message.c_str());
        std::fflush(stdout);
    }
    return true;
}

bool CImageView::PrintOn(QPrinter& printer)
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return false;
    // A PDF is written beside its final name and put in place only when complete.
    const std::string target = printer.outputFileName().toStdString();
    // An empty output name means a real printer: the steps for the partial file, here and after
    // printing, are then skipped.
    const bool toFile = !target.empty();
    const std::filesystem::path final(target);
    const std::filesystem::path partial =
        toFile ? final.parent_path() / ("." + final.filename().string() + "." + std::to_string(getpid()) + ".part")
               : std::filesystem::path();
    // The partial file lies in the same folder as the final one, so the rename stays within one
    // file system. With process id 4242 "pass.pdf" is first written as ".pass.pdf.4242.part", and
    // the id keeps two running programs apart.
    if (toFile)
        printer.setOutputFileName(QString::fromStdString(partial.string()));
    m_printing = 1;
    ShowStatus("Printing...");
    bool ok = false;
    {
        plat::PrinterCanvas canvas(printer);
        if (canvas.StartDoc(doc->GetTitle()) && canvas.StartPage()) {
            ok = PrintPage(&canvas);
            // EndPage and EndDoc stand before ok in the conditions so that they are called even
            // when the page failed; the other way round the short circuit would leave the page and
            // the document open.
            ok = canvas.EndPage() && ok;
            ok = canvas.EndDoc() && ok;
        } else {
            canvas.AbortDoc();
        }
    }
    m_printing = 0;
    ShowStatus(std::string());
    if (toFile) {
        // The printer may be the one the whole application shares, and PrintWithDialog reads the
        // name back for its messages, so the partial name must not remain in it.
        printer.setOutputFileName(QString::fromStdString(target));
        std::error_code error;
        if (ok)
            std::filesystem::rename(partial, final, error);
        // A failed print and a failed rename end alike: the partial file is removed, an existing
        // file under the final name stays as it was, and the caller gets false. An error from the
        // removal itself is ignored.
        if (!ok || error) {
            std::filesystem::remove(partial, error);
            ok = false;
        }
    }
    return ok;
}

bool CImageView::PrintWithDialog()
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return false;
    // The print dialog and the boxes after the pages serve events while the image is still used.
    plat::Document::BusyScope busy(doc, "being printed");
    // A reference to the shared value, so the assignment after a successful print is what the next
    // print proposes.
    std::string& lastPdfFolder = COSTRELPrintDialog::LastPdfFolder();
    QPrinter& printer = COSTRELPrintDialog::ApplicationPrinter();
    if (printer.outputFormat() == QPrinter::PdfFormat) {
        // Proposed: the document's name, in the folder of the last PDF, else the document's own.
        std::string folder = lastPdfFolder, title;
        std::error_code error;
        // A remembered folder may have been deleted or unmounted since, so it is checked before it
        // is proposed.
        if (folder.empty() || !std::filesystem::is_directory(folder, error))
            GetFolderPart(doc->GetPathName(), folder);
        GetFileTitle(doc->GetPathName(), title);
        if (title.empty())
            title = "image";
        printer.setOutputFileName(QString::fromStdString(JoinPath(folder, title + ".pdf")));
    }
    COSTRELPrintDialog dialog(false, &printer, MainFrame());
    // Cancelling also returns false, but without a message. The printer is already set up with the
    // proposed name by then.
    if (dialog.DoModal() != plat::IDOK)
        return false;
    // A file has no unprintable edge; a printer has.
    const bool toFile = printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty();
    // Set in both directions on each print, because the printer object is shared and would
    // otherwise keep the choice made for the previous output.
    printer.setFullPage(toFile);
    bool ok = false;
    {
        plat::WaitCursor wait;
        ok = PrintOn(printer);
    }
    const std::string file = printer.outputFileName().toStdString();
    // Only a file that was really written moves the remembered folder; file is the final name,
    // which PrintOn has put back.
    if (ok && toFile)
        GetFolderPart(file, lastPdfFolder);
    if (ok && toFile)
        plat::MessageBox(MainFrame(), plat::Format("The image was printed to the PDF file \"%s\".", file.c_str()),
                         kBoxCaption, plat::MB_OK | plat::MB_ICONINFORMATION);
    else if (!ok && m_printOK)
        // A failure of the page itself was reported where it happened.
        StopBox(toFile ? plat::Format("The PDF file \"%s\" could not be written.", file.c_str())
                       : std::string("The image could not be printed."));
    return ok;
}

// Prints without the dialogs. The empty path lets PrintDocument choose a free name beside the
// document if the output turns out to be a PDF.
bool CImageView::OnFilePrint()
{
    return PrintDocument(std::string(), false);
}
