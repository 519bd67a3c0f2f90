/*
 * Ties an image document to the control that draws it, and to the main frame's status line,
 * read-outs and tool windows. On start-up the feature series and lightning are read first and
 * LoadImages comes last, since the first drawing and PlaceFlashes use what was read. Later changes
 * arrive as hints in OnUpdate, which rereads only what a hint concerns and then redraws, or
 * reloads the images altogether. Enhancement computes the view image from the source image through
 * tables kept in the document; navigation builds a geometry object from the pass record and then
 * has the overlays drawn from it. The document's Definition holds the state these paths share:
 * plane, magnification, scroll position, overlays and navigation.
 */
#include "views/ImageView.h"

#include "core/Path.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "navigation/StationProjection.h"
#include "overlays/Overlays.h"
#include "overlays/SeriesOverlay.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/Format.h"
#include "platform/gui/Dialog.h"
#include "processing/EnhancementEngine.h"
#include "processing/FormulaPalette.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "views/ImageChildFrame.h"
#include "views/InfoWind.h"
#include "views/OstrelImageControl.h"
#include "views/ViewFinder.h"

#include <QApplication>
#include <QCursor>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <strings.h>

namespace {

COstrelApp* App()
{
    return GetOstrelApp();
}

// A document is being opened without display (an input another window reads).
bool OpeningQuietly()
{
    return App() && App()->m_openingMinimised;
}

// The characteristics' two extra flags mirror the document's mask flags.
void ClearMaskFlags(CImageDoc& doc)
{
    doc.HasDEMMask = doc.HasBlueMarbleMask = 0;
    doc.Definition.Characteristics.ExtraFlag1 = doc.Definition.Characteristics.ExtraFlag2 = 0;
}

// Tile files carry these extensions; any other source is a picture to decode.
bool IsTileFileName(const std::string& name)
{
    // The comparison ignores case, so "PASS.ITD" counts as a tile file. A name with no extension
    // gives an empty string here and is treated as a picture.
    const std::string extension = std::filesystem::path(name).extension().string();
    return strcasecmp(extension.c_str(), ".itd") == 0 || strcasecmp(extension.c_str(), ".iti") == 0;
}

} // namespace

CImageView::CImageView()
{
    m_control = new COSTRELImageControl(this);
}

CImageView::~CImageView()
{
    // The bar must not keep pointing at a view that is going.
    if (CReadoutsDialogBar* bar = ReadoutsBar(); bar && bar->GetReadoutSource() == this)
        bar->ResetReadouts();
    // The control is detached and emptied while this view's own members still exist, since they
    // are destroyed only after this body has run.
    if (m_control) {
        m_control->Detach();
        m_control->Clear();
    }
}

CImageDoc* CImageView::GetDocument() const
{
    // The cast yields null both when no document is attached and when it is of another type, so
    // callers test the result before they use it.
    return dynamic_cast<CImageDoc*>(plat::View::GetDocument());
}

CImageView* CImageView::FindImageView(plat::Document* document, plat::MDIFrame* mainFrame)
{
    // With neither a document nor a frame given, the search falls back to the application's main
    // frame. When a document is given, the frame is passed on as it came.
    if (!document && !mainFrame && App())
        mainFrame = App()->GetMainFrame();
    return FindViewOfType<CImageView>(document, mainFrame);
}

void CImageView::ReadDefaultOverlays(COverlays* overlays)
{
    // The built-in defaults go in first, so a setting that the next step does not supply still has
    // a value.
    overlays->SetDefaults();
    if (const COstrelApp* app = App())
        app->CreateDefaultOverlaysKey(overlays);
    else
        overlays->LoadDefaults(true);
}

CReadoutsDialogBar* CImageView::ReadoutsBar() const
{
    // Each link may be absent, the application, its frame or the bar, so the result can be null
    // and callers check it.
    COstrelApp* app = App();
    CMainFrame* frame = app ? app->GetMainFrame() : nullptr;
    return frame ? frame->GetReadoutsBar() : nullptr;
}

bool CImageView::IsReadoutView() const
{
    CReadoutsDialogBar* bar = ReadoutsBar();
    return bar && bar->GetReadoutSource() == this;
}

// ------------------------------------------------------------ set-up and loading

void CImageView::OnInitialUpdate()
{
    plat::View::OnInitialUpdate();
    // Minus one is no valid pixel position, so no pixel counts as the one last read out.
    // OnActivateView resets the pair in the same way.
    m_readoutX = m_readoutY = -1;
    m_keepDrawnOnResize = false;
    COstrelApp* app = App();
    const std::string temp = app ? app->m_temporaryPath : std::string();
    m_control->setGeometry(0, 0, width(), height());
    m_control->CreateControl(temp, GetDocument(), this);
    m_control->SetBackgroundColour(kBackground, false);
    m_control->ShowScrollBars(true, false);
    m_control->SetOwnerFlag(true, false);
    m_control->show();
    if (auto* child = dynamic_cast<CChildFrame*>(GetParentFrame()))
        child->SplitWith(this);
    // The signal is sent for the whole MDI area, with null when no window is active, so each view
    // compares the window with its own frame to learn whether it gained or lost activation.
    // Passing this as the context ends the connection when the view is destroyed.
    if (QMdiSubWindow* frame = GetParentFrame())
        if (QMdiArea* area = frame->mdiArea())
            connect(area, &QMdiArea::subWindowActivated, this,
                    [this, frame](QMdiSubWindow* active) { OnActivateView(active == frame); });
    // A document opened without display leaves the read-outs to the image they show, and
    // draws no features. Otherwise the series is read before the image comes up, so the
    // first drawing has its features.
    if (!OpeningQuietly()) {
        // The frame must refresh its read-outs here because loading has not begun yet; the image's
        // own values can only follow once LoadImages has run.
        if (app && app->GetMainFrame())
            app->GetMainFrame()->UpdateReadouts(false);
        ShowStatus("Reading series...");
        ReadSeries(false);
    }
    if (app && app->m_lightningEnabled) {
        ShowStatus("Getting lightning...");
        ReadLightning(false, nullptr);
    }
    ShowStatus(std::string());
    // This must stay last: LoadImages places the flashes read above on the image, and it empties
    // the position caches so that features are converted against the new image.
    LoadImages();
}

// An empty text brings back the frame's idle message, so a caller that shows a progress text ends
// with an empty one. Without a main frame nothing happens.
void CImageView::ShowStatus(const std::string& text)
{
    if (COstrelApp* app = App(); app && app->GetMainFrame()) {
        if (text.empty())
            app->GetMainFrame()->SetStatusMessage();
        else
            app->GetMainFrame()->ShowStatusMessage(text);
    }
}

// Loads the source (data) image and the view (display) image into the control, then restores the
// document's enhancement, overlay, cursor, magnification and scroll position. Returns false when
// there is no document, no file name or a failed load; after a failed load the control is left
// empty.
bool CImageView::LoadImages()
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return false;
    plat::WaitCursor wait;
    CImageDefinition& d = doc->Definition;
    // An input another window reads (the RGB chef's) is opened minimised for its pixels and
    // closed by its reader when done: the display work is left out, and the main frame's
    // profile, mouse mode and tool windows stay with the image shown.
    const bool quiet = OpeningQuietly();
    // The control stays marked as not ready until the end of the load, so a resize that arrives
    // meanwhile does not centre on the station: resizeEvent tests IsReady first.
    m_control->SetReady(false);
    m_control->Clear();
    // Everything derived from the document's side files is taken afresh.
    m_grid.reset();
    m_gridChecked = false;
    m_formulaPalette.reset();
    m_projectedBlock.clear();
    m_orbitNavigationReady = false;
    ClearPositionCaches();

    const std::string folder = d.DocumentFolder.empty() ? std::string() : d.DocumentFolder;
    // Each name stands in for the other when it is empty. A document with only a view file "a.iti"
    // therefore loads that file twice, once as the source and once as the view.
    const std::string sourceName = d.DataImageFile.empty() ? d.ViewImageFile : d.DataImageFile;
    const std::string viewName = d.ViewImageFile.empty() ? d.DataImageFile : d.ViewImageFile;
    std::vector<std::string> failed;
    // With both names empty neither load is tried and the failure list stays empty, so the method
    // returns false without a message box.
    bool ok = !sourceName.empty() && !viewName.empty();
    CImageViewProgressNotification progress(1, false);
    if (!sourceName.empty()) {
        // A picture is decoded and then tiled: its loader reports both in one run.
        progress.SetQuarterSteps(!IsTileFileName(sourceName));
        if (!m_control->LoadSourceTiledImage(JoinPath(folder, sourceName), &progress)) {
            failed.push_back(sourceName);
            ok = false;
        }
    }
    // The view image is the second pass of the same progress run, so this comes after the source
    // load whether or not that load succeeded.
    progress.SetPass(2);
    if (!viewName.empty() &&
        !m_control->LoadTiledImage(JoinPath(folder, viewName), 0, 0, true, &progress, true, false)) {
        // When one file serves as both source and view and has already failed as the source, it is
        // not listed again, so the message uses the singular form.
        if (viewName != sourceName || failed.empty())
            failed.push_back(viewName);
        ok = false;
    }
    if (!failed.empty()) {
        // A missing or damaged tile file is named, never shown as black data; also for a quiet
        // open, whose reader only says that it failed.
        std::string names;
        for (const std::string& n : failed)
            names += (names.empty() ? "\"" : ", \"") + JoinPath(folder, n) + "\"";
        plat::AppMessageBox((failed.size() == 1 ? "The image file " + names + " is missing or damaged"
                                                : "The image files " + names + " are missing or damaged") +
                                "; the image cannot be shown.",
                            plat::MB_OK | plat::MB_ICONSTOP);
    }
    // One image may have loaded although the other failed. Clearing both keeps the control from
    // holding a source without its view, or the reverse.
    if (!ok)
        m_control->Clear();

    // Recipes and products count the flashes at a pixel, so a quiet input places them as a
    // shown one does: a result must not depend on whether its source was open before.
    if (ok && App() && App()->m_lightningEnabled)
        PlaceFlashes();
    if (ok && !quiet) {
        if (d.Characteristics.BitsPerPixel < 1)
            d.Characteristics.BitsPerPixel = m_control->GetBitsPerPixel();
        // Tables that are already built belong to the document and are kept, so user adjustments
        // survive a reload. ApplyEnhancement makes its own choice of image types and changes the
        // view only for types 1, 2, 3 and 5.
        if (!doc->Enhancement.TablesBuilt && d.ImageType != 4 && d.ImageType != 7) {
            if (CEnhancementEngine::ComputeHistograms(doc->Enhancement, m_control->GetSourceImage(), d.DataFormat))
                CEnhancementEngine::BuildLookUpTables(doc->Enhancement);
            ApplyEnhancement(-1);
        }
        const bool ownOverlays = doc->LoadOverlayMetafile(nullptr);
        if (!doc->OverlayReadWarning.empty())
            plat::AppMessageBox(doc->OverlayReadWarning, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        if (ownOverlays && !doc->OverlayMetafileBits.empty()) {
            std::unique_ptr<plat::EnhMetafile> metafile = plat::EnhMetafile::FromMemory(doc->OverlayMetafileBits);
            const bool show = App() ? App()->m_autoOverlay != 0 : true;
            if (metafile && m_control->SetMetafileOverlay(metafile.get(), true, show, false)) {
                // Ownership passes to the control only once it has accepted the metafile. If it
                // refuses, release is not reached and the unique_ptr frees the object.
                metafile.release();
                // The sign is reversed because the document's offset says where this image starts
                // within the full one: with an offset of 40 columns the overlay is shifted by -40.
                m_control->CallSetOverlayOffset(-doc->NavigationOffsetX, -doc->NavigationOffsetY, false);
            }
        }
        ApplySettingsToControl();
        m_control->SetLegendSpacing(d.Overlays.m_majorSpacing, false);
        m_control->SetCursorPoint(d.CursorX, d.CursorY, false);
        // The clamped value is written back to the document, so a stored magnification outside the
        // limits is corrected there and not just in the display.
        d.Magnification = float(std::clamp(double(d.Magnification), kMinMagnification, kMaxMagnification));
        m_control->SetMagnification(d.Magnification, false, false, true);
        // Scrolling follows the magnification, as the stored scroll position belongs to the image
        // at that size.
        m_control->CallScrollTo(d.ScrollX, d.ScrollY, true, true, false);
    }
    // Also reached after a failed load, so the control does not stay blocked while it is empty.
    m_control->SetReady(true);
    // Through the main frame, which turns a mode this image cannot hold back to panning.
    if (!quiet && App() && App()->GetMainFrame())
        App()->GetMainFrame()->SetMouseMode(App()->m_mouseMode, false);
    if (!quiet && App() && App()->GetMainFrame()) {
        // An open profiler reads the values along its line from the new pixels,
        // and an open enhancement window takes the new pixels' histograms.
        App()->GetMainFrame()->UpdateProfile();
        App()->GetMainFrame()->UpdateToolWindows(false);
    }
    return ok;
}

// Copies the application's visibility switches to the control. The last argument is false here
// because LoadImages still has to set magnification and scroll position; the single-setting hints
// in OnUpdate pass true, as no Redraw follows them.
void CImageView::ApplySettingsToControl()
{
    COstrelApp* app = App();
    if (!app)
        return;
    m_control->SetShowStation(app->m_autoStation, false);
    m_control->SetShowFeaturePoints(app->m_pointsFeaturesVisible, false);
    m_control->SetShowFeatureLines(app->m_trackFeaturesVisible, false);
    m_control->SetShowRangeRings(app->m_rangeRingsVisible, false);
    m_control->SetShowLegends(app->m_latLonLegendsVisible, false);
    m_control->SetShowLightning(app->m_lightningVisible, false);
}

// Recomputes the view image from the source image through the document's look-up tables. A
// planeView of -1 keeps the plane the document already shows; another value is stored in the
// document first and then used.
void CImageView::ApplyEnhancement(int planeView)
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return;
    const int type = doc->Definition.ImageType;
    if (type != 1 && type != 2 && type != 3 && type != 5)
        return;
    plat::WaitCursor wait;
    ShowStatus("Creating view...");
    if (planeView != -1)
        doc->Definition.PlaneView = planeView;
    CTiledImage* view = m_control->GetTiledImage();
    // Both images must be loaded: the source is read and the view is written. If either is missing
    // the pixels stay as they are, but the redraw still follows.
    if (view && m_control->GetSourceImage())
        CEnhancementEngine::ApplyToTiledImage(doc->Enhancement, m_control->GetSourceImage(), view,
                                              doc->Definition.PlaneView);
    m_control->Redraw(false);
    ShowStatus(std::string());
}

// Rebuilds the view image from the source and drops the user's adjustments, so histograms and
// tables again describe the plain source pixels.
void CImageView::RebuildFromSource(bool redraw)
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return;
    m_control->RebuildViewImage(true, redraw, nullptr);
    TImageEnhancement& e = doc->Enhancement;
    // The adjustments are zeroed before the tables are built below, so that the new tables do not
    // carry old brightness, contrast or offset values.
    for (TEnhancementPlane& p : e.Planes) {
        p.Brightness = p.Contrast = p.Offset = p.Negative = 0;
    }
    if (CEnhancementEngine::ComputeHistograms(e, m_control->GetSourceImage(), doc->Definition.DataFormat))
        CEnhancementEngine::BuildLookUpTables(e);
}

// Undoes a mask by rebuilding the view from the source. With clearMasks the mask flags go too, and
// the document counts as modified even if it had no mask. Returns false only when there is no
// document.
bool CImageView::ResetToOriginal(bool clearMasks, bool redraw)
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return false;
    // Read before the flags are cleared; afterwards the document would no longer report a mask and
    // the rebuild below would be skipped.
    const bool hadMask = doc->HasMask();
    if (clearMasks) {
        ClearMaskFlags(*doc);
    }
    if (hadMask) {
        // A mask painted in colour made the source true colour; an 8-bit image goes back to 8 bits.
        if (m_control->GetSourceBitsPerPixel() > 8 && doc->Definition.Characteristics.BitsPerPixel == 8)
            m_control->ConvertSourceTo8Bit();
        // This has to follow the conversion to 8 bits, because the histograms are computed from
        // the source in its final depth.
        RebuildFromSource(redraw);
        RefreshInfoWindow();
    }
    if (clearMasks || hadMask)
        doc->SetModifiedFlag(true);
    return true;
}

// True means the caller may go on, either because there is no mask or because the user agreed. The
// two switches are independent: reset rebuilds the pixels, while clearMasks only drops the flags.
bool CImageView::ConfirmMaskRemoval(const std::string& operation, bool reset, bool clearMasks, bool redraw)
{
    CImageDoc* doc = GetDocument();
    if (!doc || !doc->HasMask())
        return true;
    const std::string text = operation +
                             " will destroy the mask currently applied to the image.\n\nAre you sure you want "
                             "to do this?";
    if (plat::AppMessageBox(text, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return false;
    // The flags are left alone here, so that the document still reports its mask when
    // ResetToOriginal checks for it. The step below clears them if that was asked for.
    if (reset)
        ResetToOriginal(false, redraw);
    if (clearMasks) {
        ClearMaskFlags(*doc);
        doc->SetModifiedFlag(true);
    }
    return true;
}

// ------------------------------------------------------------ hints, activation, sizing

void CImageView::RefreshInfoWindow()
{
    if (auto* child = dynamic_cast<CChildFrame*>(GetParentFrame()))
        if (CInfoWind* info = child->GetInfoWindow())
            info->RefreshText();
}

// The order within one hint matters: the information strip and the series are brought up to date
// first, then the overlay settings and position caches, and only then does the switch redraw from
// them.
void CImageView::OnUpdate(plat::View*, intptr_t hint, void*)
{
    // The information strip is no view of its own: it follows the document through this view.
    if (hint == hintReloaded || hint == hintConfiguration)
        if (auto* child = dynamic_cast<CChildFrame*>(GetParentFrame()); child && child->GetInfoWindow())
            child->GetInfoWindow()->OnUpdate(hint);
    CImageDoc* doc = GetDocument();
    COstrelApp* app = App();
    // A document's own series is watched here: the timer's series hints come
    // every interval, and only an edited series or member is drawn anew.
    bool seriesReloaded = false;
    // The first argument asks for a reread only if something has changed, and seriesReloaded
    // reports whether it had. A timer hint with an unchanged series thus costs no redraw here.
    if ((hint == hintSeriesChanged || hint == hintSeriesAndLightning) && doc)
        ReadSeries(true, &seriesReloaded);
    if (hint == hintStationDisplay || hint == hintConfiguration || hint == hintStationMoved ||
        hint == hintSeriesChanged)
        SyncOverlayState();
    if (seriesReloaded) {
        // Cached positions belong to the old series' points, so they must go before the redraw;
        // otherwise the features would be drawn where the old ones lay.
        ClearPositionCaches();
        m_control->Redraw(false);
    }
    switch (hint) {
    case hintStationDisplay:
    case hintConfiguration:
        // The result is ignored because a redraw follows in any case; the call matters for the
        // flashes it reads and places.
        RefreshLightning();
        m_control->Redraw(false);
        break;
    case hintRedrawAll:
        // A view that draws a series of its own keeps its converted positions: only the default
        // series was reloaded. Taking the settings again also empties the drawing's position caches.
        if (doc && doc->Definition.SeriesName.empty()) {
            SyncOverlayState();
            m_featurePoints.clear();
            m_featureRingPoints.clear();
            m_featurePointIndex.clear();
            m_featureRingIndex.clear();
            m_control->Redraw(false);
        }
        break;
    case hintLightningChanged:
    case hintSeriesAndLightning:
        // RefreshLightning stands first in the condition so that flashes are read and placed even
        // while they are hidden. Only the redraw depends on their being visible.
        if (RefreshLightning() && app && app->m_lightningVisible)
            m_control->Redraw(false);
        break;
    case hintStationMoved:
        if (doc && doc->Definition.CentreOnStation)
            CentreOnStation(false);
        break;
    case hintReloaded:
        // The reloaded definition may name another series, or its file may have changed.
        ShowStatus("Updating series...");
        ReadSeries(false);
        if (app && app->m_lightningEnabled) {
            ShowStatus("Updating lightning...");
            ReadLightning(false, nullptr);
        }
        ShowStatus(std::string());
        // After a failed load the control is empty, so there is nothing to centre and no pixel to
        // read out.
        if (!LoadImages())
            break;
        if (doc && doc->Definition.CentreOnStation)
            CentreOnStation(false);
        if (IsReadoutView()) {
            // A reload may change the image's size and planes.
            UpdateReadoutHeader(false);
            // The point under the pointer now, whether or not the control holds the mouse.
            if (m_control->GetMode() == COSTRELImageControl::modeCursor && m_control->HasCursorPoint())
                UpdateReadouts(m_control->GetCursorPoint().x, m_control->GetCursorPoint().y);
            else
                UpdateReadoutsAtCursor(true);
        }
        break;
    case hintMouseMode:
        if (app)
            m_control->SetMode(app->m_mouseMode);
        break;
    case hintAutoOverlay:
        if (app)
            m_control->ShowMetafileOverlay(app->m_autoOverlay, true);
        break;
    case hintAutoStation:
        // Without an application object the switch counts as off, here and in the similar cases
        // below.
        m_control->SetShowStation(app && app->m_autoStation, true);
        break;
    case hintPointsVisible:
        m_control->SetShowFeaturePoints(app && app->m_pointsFeaturesVisible, true);
        break;
    case hintTracksVisible:
        m_control->SetShowFeatureLines(app && app->m_trackFeaturesVisible, true);
        break;
    case hintRangeRingsVisible:
        m_control->SetShowRangeRings(app && app->m_rangeRingsVisible, true);
        break;
    case hintLegendsVisible:
        m_control->SetShowLegends(app && app->m_latLonLegendsVisible, true);
        break;
    case hintLightningVisible:
        m_control->SetShowLightning(app && app->m_lightningVisible, true);
        break;
    default:
        break;
    }
}

// Returns true only if lightning is enabled, the read succeeded and the flashes differ from those
// held before; only then are they placed on the image again. Callers use the result to save a
// needless redraw.
bool CImageView::RefreshLightning()
{
    COstrelApp* app = App();
    if (!app || !app->m_lightningEnabled)
        return false;
    bool changed = false;
    if (!ReadLightning(true, &changed) || !changed)
        return false;
    PlaceFlashes();
    return true;
}

void CImageView::RedrawOverlays()
{
    CImageDoc* doc = GetDocument();
    COstrelApp* app = App();
    if (!doc)
        return;
    plat::WaitCursor wait;
    ShowStatus("Redrawing overlays...");
    COverlays& overlays = doc->Definition.Overlays;
    if (app)
        overlays.m_overlayFolder = app->m_mapOverlaysPath;
    std::unique_ptr<plat::EnhMetafile> metafile = overlays.CreateMetafile(doc->Definition.Navigation.get(), 16);
    std::vector<uint8_t> bits;
    if (metafile)
        bits = metafile->GetBits();
    // The document takes the bytes first, and the metafile for display is then made from the
    // document's copy, so what is shown matches what is stored. An empty metafile leaves the old
    // overlay in place and the document unmodified.
    if (!bits.empty() && doc->LoadOverlayMetafile(&bits)) {
        doc->SetModifiedFlag(true);
        std::unique_ptr<plat::EnhMetafile> shown = plat::EnhMetafile::FromMemory(doc->OverlayMetafileBits);
        const bool show = app ? app->m_autoOverlay != 0 : true;
        if (shown && m_control->SetMetafileOverlay(shown.get(), true, show, false)) {
            shown.release();
            m_control->CallSetOverlayOffset(-doc->NavigationOffsetX, -doc->NavigationOffsetY, false);
        }
    }
    // Done even when no new metafile was made, because the legends follow the spacing setting and
    // not the metafile.
    m_control->SetLegendSpacing(overlays.m_majorSpacing, true);
    ShowStatus(std::string());
}

namespace {

// Reads a 16-bit value at a byte offset, or gives 0 if the block ends too early: offset 8280 needs
// at least 8282 bytes. Copying bytes avoids an unaligned read; the value is taken in the machine's
// own byte order.
int16_t BlockI16(const TBlock& b, size_t at)
{
    int16_t v = 0;
    if (at + 2 <= b.size())
        std::memcpy(&v, b.data() + at, 2);
    return v;
}

// Works like BlockI16 for a four-byte float. A block that is too short gives 0, which
// GetPassNavigationSource relies on to reject a missing step value.
float BlockF32(const TBlock& b, size_t at)
{
    float v = 0;
    if (at + 4 <= b.size())
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The satellite text of the pass record, without its padding.
std::string PassSatelliteName(const TBlock& passHeader)
{
    constexpr size_t kAt = 2, kLength = 24;
    std::string name;
    // The text ends at the first zero byte, at the end of the field (byte 25 of the record) or at
    // the end of a shorter record, whichever comes first. A field of blanks gives an empty name,
    // which the caller refuses.
    for (size_t n = kAt; n < passHeader.size() && n < kAt + kLength && passHeader[n] != 0; ++n)
        name += static_cast<char>(passHeader[n]);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.erase(name.begin());
    return name;
}

// 4 when the satellite runs north at the given time, 5 when south, 0 when its
// orbit cannot be followed to that time.
int PassDirectionAt(const CSatelliteSettings& settings, int64_t time)
{
    // A fixed station at zero height, longitude and latitude is enough, as only the satellite's
    // own latitude is read from the result.
    TStationRecord station;
    std::snprintf(station.height, sizeof station.height, "0");
    std::snprintf(station.westLongitude, sizeof station.westLongitude, "0");
    std::snprintf(station.latitude, sizeof station.latitude, "0");
    double latitude[2] = {};
    // The satellite is located at the given time and again ten seconds later, and the two
    // latitudes are compared. If they are 51.0 and 51.6 it runs north and the result is 4; falling
    // or equal latitudes give 5.
    for (int n = 0; n < 2; ++n) {
        const time_t t = static_cast<time_t>(time + n * 10);
        std::tm tm{};
        if (!gmtime_r(&t, &tm))
            return 0;
        TObservation observation;
        // Clamping keeps each number within its fixed width, so the year takes at most four
        // characters and the month and day two each.
        std::snprintf(observation.year, sizeof observation.year, "%4d",
                      std::clamp(tm.tm_year + 1900, 0, 9999));
        std::snprintf(observation.month, sizeof observation.month, "%2d", std::clamp(tm.tm_mon + 1, 1, 12));
        std::snprintf(observation.day, sizeof observation.day, "%2d", std::clamp(tm.tm_mday, 1, 31));
        // Seconds are kept as a fraction of a minute: 12:34:30 becomes 754.5.
        observation.startMinutes = tm.tm_hour * 60.0 + tm.tm_min + tm.tm_sec / 60.0;
        // The record and the engine are set up anew for each time, so nothing carries over from
        // the first position to the second.
        TOrbitRecord record;
        settings.GetOrbitRecord(&record);
        COrbitEngine engine;
        if (engine.LocateAtPassStart(station, &record, &observation) != 0)
            return 0;
        latitude[n] = observation.latitude;
    }
    return latitude[1] > latitude[0] ? 4 : 5;
}

} // namespace

// Returns an empty string on success, otherwise the reason to show the user. The source is filled
// only after the last check has passed, whereas settings may already have been written by then.
// The source keeps a pointer to settings, so the caller must keep that object alive for as long as
// it uses the source.
std::string CImageView::GetPassNavigationSource(bool zeroOffset, TImageNavigationSource* source,
                                                CSatelliteSettings* settings) const
{
    const CImageDoc* doc = GetDocument();
    if (!doc || !source || !settings)
        return "No image is open.";
    const CImageDefinition& d = doc->Definition;
    if (d.Navigation)
        return "The image is navigated already.";
    TImageCommandContext c;
    c.hasAncillaryData = doc->HasAncillaryData != 0;
    c.projected = doc->IsProjected != 0 || d.Characteristics.Projected != 0;
    c.satellite = d.Satellite;
    if (!c.PolarLegacyImage() || (d.DataFormat != 4 && d.DataFormat != 5))
        return "Only an APT or HRPT image of a polar-orbiter pass can be navigated.";
    if (doc->PassHeader.size() < CImageDoc::kPassHeaderSize)
        return "The image carries no pass record to navigate it from.";
    // Format 5 takes its step and first column from the HRPT frame record. Format 4 has no such
    // record and uses a step of 1.
    const bool fromRawData = d.DataFormat == 5;
    // The read comes before the size check below, which is harmless: a short block gives 0, and a
    // step of 0 is refused.
    const float step = fromRawData ? BlockF32(doc->HRPTHeader, 8284) : 1.0f;
    if (fromRawData && (doc->HRPTHeader.size() < CImageDoc::kHRPTHeaderSize || !std::isfinite(step) ||
                        step <= 0.0f || step > 2048.0f))
        return "The image carries no HRPT frame record to navigate it from.";
    const std::string name = PassSatelliteName(doc->PassHeader);
    if (name.empty())
        return "The image's pass record names no satellite.";
    const COstrelApp* app = App();
    if (!app || !app->m_satellites || !app->m_satellites->FindByName(name, settings))
        return plat::Format("The image's satellite \"%s\" is not among the satellites set up here.", name.c_str());
    TOrbitRecord record;
    settings->GetOrbitRecord(&record);
    // Written as a negated comparison so that a not-a-number value is refused along with zero and
    // negative ones.
    if (!(record.meanMotion > 0) || !(record.epoch > 0))
        return plat::Format("No orbital elements are held for %s.", name.c_str());
    // The rate is a divisor in the line timing below, so zero has to be refused here.
    if (settings->m_scanRate <= 0)
        return plat::Format("No scan rate is set for %s.", name.c_str());
    if (d.AcquisitionTime <= 0)
        return "The image has no acquisition time.";
    // The size comes from the control and not from the definition, so the image must have been
    // loaded before it can be navigated.
    const int width = m_control ? m_control->GetImageWidth() : 0;
    const int height = m_control ? m_control->GetImageHeight() : 0;
    if (width <= 0 || height <= 0)
        return "The image has not been loaded.";
    const int direction = PassDirectionAt(*settings, d.AcquisitionTime);
    if (direction == 0)
        return plat::Format("The orbit of %s cannot be followed to the image's time.", name.c_str());

    *source = TImageNavigationSource();
    source->settings = settings;
    source->passDirection = direction;
    source->fromRawData = fromRawData;
    source->hasFrameRecord = fromRawData;
    source->width = width;
    source->height = height;
    source->imageTime = d.AcquisitionTime;
    if (fromRawData) {
        source->firstColumn = BlockI16(doc->HRPTHeader, 8280);
        source->frameSubsampling = step;
        // The acquisition time is that of the pass's first scan; a northbound image
        // shows its last scan at the top.
        const int64_t day = d.AcquisitionTime - ((d.AcquisitionTime % 86400) + 86400) % 86400;
        // Turns the time into milliseconds since midnight UTC. For 100000 seconds the day starts
        // at 86400, leaving 13600 seconds, or 13600000 ms.
        double first = (d.AcquisitionTime - day) * 1000.0;
        // The directions are 4 for north and 5 for south, so an even value means northbound. With
        // 1000 lines, a step of 2 and 6 scans a second, the top line lies 1999 scans after the
        // first, which adds about 333167 ms.
        if (!(direction & 1))
            first += (std::floor(height * double(step)) - 1) * 1000.0 / settings->m_scanRate;
        source->firstLineMsOfDay = first;
    }
    // With zeroOffset the image is treated as starting at the first column and line of the pass;
    // otherwise the document's offsets place a cropped part within it.
    source->cropColumnOffset = zeroOffset ? 0 : doc->NavigationOffsetX;
    source->cropLineOffset = zeroOffset ? 0 : doc->NavigationOffsetY;
    return std::string();
}

// Computes the pass geometry, attaches it to the document and redraws the overlays. An image that
// already has a navigation object returns true at once. False means that the user declined, there
// is no document or the geometry failed, and the last of these is reported in a message box.
bool CImageView::Navigate(bool confirm, bool zeroOffset)
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return false;
    CImageDefinition& d = doc->Definition;
    if (d.Navigation)
        return true;
    // This asks only when the document is flagged as navigated but holds no navigation object,
    // since the case with an object has returned above.
    if (doc->HasNavigation && confirm &&
        plat::AppMessageBox("This image has already been navigated. If you continue, this image will be renavigated "
                            "using the latest navigation algorithms and the overlays will be redrawn using the current "
                            "default settings.\n\nAre you sure you want to do this?",
                            plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return false;
    plat::WaitCursor wait;
    ShowStatus("Navigating image...");
    TImageNavigationSource source;
    CSatelliteSettings settings;
    std::string reason = GetPassNavigationSource(zeroOffset, &source, &settings);
    bool navigated = false;
    if (reason.empty()) {
        // A document with overlay settings of its own keeps them; any other takes the current
        // defaults before the overlays are drawn.
        if (!d.OwnOverlays) {
            COverlays defaults;
            ReadDefaultOverlays(&defaults);
            d.Overlays = defaults;
        }
        std::unique_ptr<CNavigation> navigation = CreateNavigation(7);
        auto* pass = dynamic_cast<CSGP4Navigation*>(navigation.get());
        // The object is initialised and checked while still held locally, so the document does not
        // receive a geometry that failed.
        if (pass && pass->InitialiseForImage(source) && pass->IsValid()) {
            d.Navigation = std::move(navigation);
            // Only the stem of the view file is used, without folder or extension: "pass1.itd"
            // gives "pass1.nmf".
            d.OverlaysFile = std::filesystem::path(d.ViewImageFile).stem().string() + ".nmf";
            doc->HasNavigation = 1;
            d.Characteristics.Navigated = 1;
            doc->SetModifiedFlag(true);
            navigated = true;
            // Must follow the move above, because RedrawOverlays takes the geometry from
            // Definition.Navigation.
            RedrawOverlays();
        } else {
            reason = "The pass geometry could not be computed.";
        }
    }
    if (!navigated)
        plat::AppMessageBox("The image could not be navigated.\n\n" + reason, plat::MB_OK | plat::MB_ICONSTOP);
    ShowStatus(std::string());
    return navigated;
}

void CImageView::OnActivateView(bool activate)
{
    // A window opened without display leaves the read-outs and the mode to the image shown.
    if (!activate || OpeningQuietly())
        return;
    // A mode the last image held (profile, nudge) may not suit this one.
    if (COstrelApp* app = App();
        app && app->GetMainFrame() && GetDocument() && !GetDocument()->Definition.ViewImageFile.empty())
        app->GetMainFrame()->SetMouseMode(app->m_mouseMode, false);
    // While the mouse rests over another image view, the read-outs stay with it;
    // but a document just opened takes them, wherever the pointer rests, as its
    // window comes up where the pointer may still find the one below.
    bool takeOver = true;
    // The search starts at the widget under the pointer and climbs through its parents to the
    // nearest image view. If it finds none, for instance because the pointer is outside the
    // application, this view takes the read-outs.
    if (m_activatedBefore)
        for (QWidget* w = QApplication::widgetAt(QCursor::pos()); w; w = w->parentWidget())
            if (auto* other = qobject_cast<CImageView*>(w)) {
                takeOver = other == this;
                break;
            }
    m_activatedBefore = true;
    if (takeOver) {
        m_readoutX = m_readoutY = -1;
        UpdateReadoutHeader(false);
        // In cursor mode the marked point decides what is read out; otherwise the position of the
        // pointer does.
        if (m_control->GetMode() == COSTRELImageControl::modeCursor && m_control->HasCursorPoint())
            UpdateReadouts(m_control->GetCursorPoint().x, m_control->GetCursorPoint().y);
        else
            UpdateReadoutsAtCursor(true);
    }
    // A click into the information strip that brought the window forward keeps the keys there.
    const auto* frame = dynamic_cast<CChildFrame*>(GetParentFrame());
    const CInfoWind* info = frame ? frame->GetInfoWindow() : nullptr;
    if (!info || !info->isAncestorOf(QApplication::focusWidget()))
        m_control->setFocus();
}

void CImageView::resizeEvent(QResizeEvent* e)
{
    plat::View::resizeEvent(e);
    if (m_control && !isMinimized()) {
        // The keep-drawn flag holds for one resize only: it is passed on here and reset below,
        // even when the window was minimised and this branch was skipped.
        m_control->ResizeWindow(e->size().width(), e->size().height(), m_keepDrawnOnResize);
        QMdiSubWindow* frame = GetParentFrame();
        m_control->SetOwnerFlag(!(frame && frame->isMaximized()), true);
        // A new window size moves the centre, so a view tied to the station is centred again, but
        // not while LoadImages has the control marked as not ready.
        if (CImageDoc* doc = GetDocument(); doc && doc->Definition.CentreOnStation && m_control->IsReady())
            CentreOnStation(false);
    }
    m_keepDrawnOnResize = false;
    m_sizedByUser = false;
}

// ------------------------------------------------------------ read-outs

std::string CImageView::GetMagnificationText() const
{
    CImageDoc* doc = GetDocument();
    const double m = doc ? doc->Definition.Magnification : m_control->GetMagnification();
    // The figure is rounded to a whole ratio: 2.0 gives "2:1", 0.25 gives "1:4" and 0.9 gives
    // "1:1". Below 0.9 the reciprocal is rounded, so 0.66 reads "1:2" while 0.67 still reads
    // "1:1".
    if (m >= 0.9)
        return plat::Format("%d:1", int(m + 0.5));
    return plat::Format("1:%d", int(1.0 / m + 0.5));
}

std::string CImageView::GetImageSizeText() const
{
    return plat::Format("%d x %d", m_control->GetImageWidth(), m_control->GetImageHeight());
}

void CImageView::RemoveProfile()
{
    m_control->RemoveProfile(true);
}

void CImageView::ShowMagnificationReadout()
{
    // The bar shows one view at a time, so a view that is not its source must not overwrite the
    // figure there.
    if (CReadoutsDialogBar* bar = ReadoutsBar(); bar && bar->GetReadoutSource() == this)
        bar->SetReadout(6, GetMagnificationText());
}

// ------------------------------------------------------------ document and plane interfaces

namespace {

// Why a save of the control's image failed: a tiled image keeps its own text, a picture leaves
// it with the control.
std::string SaveFailure(const CTiledImage* image, const plat::Dib* picture, const CImageControl& control,
                        const char* missing)
{
    // With neither kind of image present the caller's own text is returned. A failed write that
    // left no error text gets a general one, so the user does not see an empty reason.
    if (!image && !picture)
        return missing;
    const std::string text = image ? image->GetErrorText() : control.GetLastErrorText();
    return text.empty() ? "the image could not be written" : text;
}

} // namespace

// The error text is written only on failure and only if the caller passed a place for it; after a
// success it keeps its old content.
bool CImageView::SaveDataImage(const std::string& path, std::string* error,
                               plat::IProgressNotification* progress)
{
    if (m_control->SaveSourceImage(path, progress))
        return true;
    if (error)
        *error = SaveFailure(m_control->GetSourceImage(), m_control->GetSourcePicture(), *m_control,
                             "the view holds no data image");
    return false;
}

bool CImageView::SaveViewImage(const std::string& path, std::string* error,
                               plat::IProgressNotification* progress)
{
    if (m_control->SavePicture(path, progress))
        return true;
    if (error)
        *error = SaveFailure(m_control->GetTiledImage(), m_control->GetPicture(), *m_control,
                             "the view holds no view image");
    return false;
}

void CImageView::ShowSaveStatus(bool saving)
{
    // The idle text comes back once the save is over, whatever its outcome.
    ShowStatus(saving ? "Saving document..." : std::string());
}

// A stage of zero or less ends the run. Otherwise the same object serves all stages; the view owns
// it, so the returned pointer is valid only until the run is ended or the view is destroyed.
plat::IProgressNotification* CImageView::GetSaveProgress(int stage)
{
    if (stage <= 0) {
        m_saveProgress.reset(); // the progress pane is cleared
        return nullptr;
    }
    if (!m_saveProgress)
        m_saveProgress = std::make_unique<CImageViewProgressNotification>(stage, false);
    m_saveProgress->SetPass(stage);
    return m_saveProgress.get();
}

int CImageView::GetDisplayedPlane() const
{
    CImageDoc* doc = GetDocument();
    return doc ? doc->Definition.PlaneView : 3;
}

// Only stores the choice. The pixels change when ApplyEnhancement next runs, which with -1 uses
// the plane stored here.
void CImageView::SetDisplayedPlane(int plane)
{
    if (CImageDoc* doc = GetDocument())
        doc->Definition.PlaneView = plane;
}

void CImageView::SetModifiedFlag()
{
    if (CImageDoc* doc = GetDocument())
        doc->SetModifiedFlag(true);
}

