/*
 * Registers the frame commands that open the map options, default overlay, feature and series
 * dialogs. Each handler builds its dialog when the command runs, fills it from the application
 * object and shows it modally. The feature and series dialogs reach the application through two
 * adapters, which look up the active image view once, when constructed. Changes to series names
 * then go through the adapter to the documents, whose views are told to redraw.
 */
#include "overlays/gui/MapOptionsCommand.h"

#include "documents/ImageDoc.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/Overlays.h"
#include "overlays/gui/FeatureManagerDlg.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "overlays/gui/OverlaysDlg.h"
#include "overlays/gui/SeriesManagerDlg.h"
#include "platform/gui/Dialog.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

// The handler keeps a reference to app, so app must outlive the registered command; the other two
// register functions rely on the same.
void RegisterMapOptionsCommand(COstrelApp& app)
{
    RegisterFrameCommand(cmd::MapOptions, FrameCommandFolder::none, [&app](QWidget* parent, std::string*) {
        CMapOptionsManagerDlg manager(parent);
        HandPlacementKey(&manager, kStickyThingsKey);
        manager.SetTemporaryFolder(app.m_temporaryPath);
        manager.SetOverlaysFolder(app.m_mapOverlaysPath);
        manager.SetOverlaysMode(true);
        manager.SetPositionFormat(app.m_positionFormat);
        // The position last obtained, not the one in use: a station whose
        // position file went silent offers no position here.
        if (app.m_stationObtained.enabled)
            manager.SetInitialPosition(app.m_stationObtained.latitude, app.m_stationObtained.longitude);
        manager.SetMapOptionName(app.m_lastMapOptionName);
        manager.DoModal();
        // Whatever way it closed, the manager's choice is the one the next
        // reprojection starts from.
        app.m_lastMapOptionName = manager.GetMapOptionName();
    });
}

void RegisterDefaultOverlaysCommand(COstrelApp& app)
{
    RegisterFrameCommand(kDefaultOverlaysCommand, FrameCommandFolder::none, [&app](QWidget* parent, std::string*) {
        // Declared before the dialog, which is given its address, so the set is destroyed after
        // the dialog.
        COverlays set;
        app.CreateDefaultOverlaysKey(&set);
        COverlaysDlg dialog(parent);
        HandPlacementKey(&dialog, kStickyThingsKey);
        dialog.SetTitle("Default overlay settings");
        dialog.SetOverlays(&set);
        // Saving is tried only after OK, so cancelling neither writes the defaults nor shows the
        // message.
        if (dialog.DoModal() == plat::IDOK && !dialog.SaveAsDefaults())
            plat::MessageBox(parent, "The default overlay settings could not be saved.", std::string(),
                             plat::MB_OK | plat::MB_ICONEXCLAMATION);
    });
}

namespace {

// The open image documents and the application's default series, as the
// series manager changes them.
class CAppSeriesDocuments : public ISeriesDocuments {
public:
    // The active document stays null when there is no main frame or the active view is not an
    // image view.
    explicit CAppSeriesDocuments(COstrelApp& app) : m_app(app)
    {
        if (CMainFrame* frame = app.GetMainFrame())
            if (auto* view = dynamic_cast<CImageView*>(frame->GetActiveView()))
                m_active = view->GetDocument();
    }
    bool HasActiveDocument() const override { return m_active != nullptr; }
    bool IsActiveNavigated() const override { return m_active && m_active->Definition.Navigation; }
    std::string GetActiveSeriesName() const override
    {
        return m_active ? m_active->Definition.SeriesName : std::string();
    }
    // Does not test for navigation, unlike SetAllSeriesNames; IsActiveNavigated answers that
    // question separately.
    void SetActiveSeriesName(const std::string& name) override
    {
        if (m_active)
            Assign(m_active, name);
    }
    // Goes through the documents of every template, passing over those that are not images or have
    // no navigation. Assign then leaves alone the ones that already carry the name.
    void SetAllSeriesNames(const std::string& name) override
    {
        for (const auto& t : m_app.GetDocManager().GetTemplates())
            for (plat::Document* d : t->GetDocuments())
                if (auto* image = dynamic_cast<CImageDoc*>(d); image && image->Definition.Navigation)
                    Assign(image, name);
    }
    std::string GetDefaultSeriesName() const override { return m_app.m_defaultSeriesName; }
    void SetDefaultSeriesName(const std::string& name) override
    {
        // The name is replaced first, so that saving the settings and reloading the series both
        // run with the new one in place.
        m_app.m_defaultSeriesName = name;
        m_app.SaveSettingsAndReport();
        ReloadSeries();
    }
    void ReloadSeries() override
    {
        bool changed = false;
        m_app.LoadDefaultSeries(false, &changed);
        if (CMainFrame* frame = m_app.GetMainFrame()) {
            frame->UpdateAllDocuments(CImageView::hintRedrawAll, "Redrawing all documents...");
            frame->UpdateAllDocuments(CImageView::hintSeriesChanged, "Updating series...");
        }
    }

private:
    // An unchanged name returns early, so the document is not marked as modified and its views are
    // not redrawn for nothing.
    static void Assign(CImageDoc* doc, const std::string& name)
    {
        if (doc->Definition.SeriesName == name)
            return;
        doc->Definition.SeriesName = name;
        doc->SetModifiedFlag(true);
        doc->UpdateAllViews(nullptr, CImageView::hintSeriesChanged);
        doc->UpdateAllViews(nullptr, CImageView::hintRedrawAll);
    }

    COstrelApp& m_app;
    // Not owned, and not updated if another view becomes active later.
    CImageDoc* m_active = nullptr;
};

// The station and the image view that was active when the features manager opened.
class CAppFeatureHost : public IFeatureManagerHost {
public:
    explicit CAppFeatureHost(COstrelApp& app) : m_app(app)
    {
        if (CMainFrame* frame = app.GetMainFrame())
            m_view = dynamic_cast<CImageView*>(frame->GetActiveView());
    }
    // Uses the station position in use, whereas the map options command offers the one last
    // obtained.
    CFeaturePoint GetStationPoint() const override
    {
        CFeaturePoint p;
        p.m_enabled = true;
        p.m_latitude = m_app.m_stationInUse.latitude;
        p.m_longitude = m_app.m_stationInUse.longitude;
        p.m_title = m_app.m_stationTitle;
        return p;
    }
    bool GetCursorPosition(double* latitude, double* longitude) const override
    {
        COSTRELImageControl* control = m_view ? m_view->GetControl() : nullptr;
        // Returning here leaves the caller's latitude and longitude untouched, so they mean
        // something only when the answer is true.
        if (!control || control->GetMode() != 1002 || !control->HasCursorPoint())
            return false;
        const plat::DibPoint p = control->GetCursorPoint();
        m_view->PrepareOrbitNavigation();
        // The result is kept in a variable so that the release below runs whether or not the
        // conversion succeeds.
        const bool ok = m_view->PixelToLatLon(p.x, p.y, latitude, longitude);
        m_view->ReleaseOrbitNavigation();
        return ok;
    }
    bool HasImageView() const override { return m_view != nullptr; }
    // Does nothing without an image view; HasImageView lets the caller find that out beforehand.
    void CentreImageOn(double latitude, double longitude) override
    {
        if (m_view)
            m_view->CentreOnPosition(latitude, longitude, true);
    }
    void ReloadDefaultSeries(bool onlyIfChanged) override { m_app.ReloadDefaultSeries(onlyIfChanged); }

private:
    COstrelApp& m_app;
    CImageView* m_view = nullptr;
};

} // namespace

void RegisterFeatureCommands(COstrelApp& app)
{
    RegisterFrameCommand(kFeaturesCommand, FrameCommandFolder::none, [&app](QWidget* parent, std::string*) {
        // The dialog stores only a pointer to the host, so the host is declared first and outlives
        // it.
        CAppFeatureHost host(app);
        CFeatureManagerDlg dialog(parent);
        dialog.SetHost(&host);
        dialog.SetBaseFolder(app.m_dataFolder);
        // The dialog copies this name, so its note about where the feature is drawn goes by the
        // default series at opening.
        dialog.SetDefaultSeriesName(app.m_defaultSeriesName);
        dialog.DoModal();
    });
    RegisterFrameCommand(kSeriesCommand, FrameCommandFolder::none, [&app](QWidget* parent, std::string*) {
        CAppSeriesDocuments documents(app);
        // Built right after the documents adapter, so both start from the same active view. Both
        // adapters precede the dialog because it receives their addresses.
        CAppFeatureHost host(app);
        CSeriesManagerDlg dialog(parent);
        dialog.SetBaseFolder(app.m_dataFolder);
        dialog.SetDocuments(&documents);
        dialog.SetFeatureHost(&host);
        dialog.DoModal();
    });
}
