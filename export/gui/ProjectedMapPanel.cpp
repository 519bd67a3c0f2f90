/*
 * Runs the map side of a projected-export dialog: plane kinds, map option, projected picture with
 * its overlays, nudging, and the export with its closing message. The owner calls BuildOptions and
 * BuildImage to make the widgets, then Initialise, and only then the methods that touch them. User
 * choices go straight into the settings the panel was given by pointer, and the summary, the
 * overview and the support tests work from those and from the loaded map option. ShowOverview
 * loads that option and withdraws a shown preview, which m_previewShown records. m_rebuild notes
 * that the projected result is out of date; a new overview or nudge sets it and a successful run
 * clears it. The settings classes and the small adapters between exporter, progress dialog and
 * image control are here too.
 */
#include "export/gui/ProjectedMapPanel.h"

#include "controls/CheckStateImages.h"
#include "controls/ProgressDlg.h"
#include "controls/ResourceIcons.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "core/gui/HintLine.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/Navigation.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/Format.h"
#include "platform/gui/ComboBoxList.h"
#include "platform/gui/Dialog.h"
#include "polar/gui/PolarOrbiterDlg.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "views/OstrelImageControl.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <cctype>

using plat::Format;

namespace {

// A projection code that names no projection: every exporter refuses it.
constexpr int32_t kNoProjection = -1;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Folds names for comparison one byte at a time. The unsigned char parameter matters, because
// tolower is undefined for a negative char, which bytes above 127 can be.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

void MakeClickToggledList(QListWidget* list)
{
    SetListCheckImages(list);
    // The items are not user-checkable, so that the click on the box is not
    // turned over twice; a double click is two turns, as two clicks would be.
    const auto toggle = [](QListWidgetItem* item) {
        if (item)
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    };
    QObject::connect(list, &QListWidget::itemClicked, list, toggle);
    QObject::connect(list, &QListWidget::itemDoubleClicked, list, toggle);
}

// Creating the item with the list as parent appends it and makes the list its owner, so the
// returned pointer lasts only as long as the item does. With the user-checkable flag cleared, a
// click changes the box only through the handlers of MakeClickToggledList.
QListWidgetItem* AddCheckedName(QListWidget* list, const QString& name)
{
    auto* item = new QListWidgetItem(name, list);
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    return item;
}

// Copies only between settings of this class or one derived from it; another kind of settings
// object leaves this one unchanged, with no sign to the caller.
CSettings& CProjectedExportDlgSettings::CopyFrom(const CSettings& other)
{
    const auto* o = dynamic_cast<const CProjectedExportDlgSettings*>(&other);
    if (!o || o == this)
        return *this;
    m_displayPreviewOverlays = o->m_displayPreviewOverlays;
    m_displayImageOverlays = o->m_displayImageOverlays;
    m_export = o->m_export;
    return *this;
}

// The chain flag decides only whether the base class part is reset as well; the export settings go
// back to their defaults in both cases.
void CProjectedExportDlgSettings::Reset(bool chain)
{
    if (chain)
        CSettings::Reset(true);
    m_displayPreviewOverlays = 1;
    m_displayImageOverlays = 1;
    m_export.Reset(true);
}

// When the key cannot be opened the method returns before the reset, so the present values
// survive. Otherwise the result is that of the Settings subkey alone, and the two display flags
// have been taken over even if that read fails.
bool CProjectedExportDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset,
                                               HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // The qualified call stays with this class's own part, whatever Reset a derived class
    // declares.
    if (reset)
        CProjectedExportDlgSettings::Reset(false);
    // The present value goes in both as the content of v and as the last argument, so a read that
    // leaves v alone keeps the setting.
    uint32_t v = uint32_t(m_displayPreviewOverlays);
    ReadRegistryDword(&key, "Display preview overlays", &v, v);
    m_displayPreviewOverlays = int(v);
    v = uint32_t(m_displayImageOverlays);
    ReadRegistryDword(&key, "Display image overlays", &v, v);
    m_displayImageOverlays = int(v);
    CloseKey(key, openKey);
    // No reset here: if one was asked for, the Reset above has already covered m_export, and if
    // not, its values have to stay.
    return m_export.ReadRegistry(root, keyPath + "\\Settings", false);
}

bool CProjectedExportDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    const bool ok = WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        const uint32_t preview = uint32_t(m_displayPreviewOverlays), image = uint32_t(m_displayImageOverlays);
        return WriteRegistryDword(key, "Display preview overlays", &preview) == 0 &&
               WriteRegistryDword(key, "Display image overlays", &image) == 0;
    });
    // The subkey is written before ok is looked at, so a failure with the display flags does not
    // keep the export settings from being saved. The result is true only if both writes succeeded.
    return m_export.WriteRegistry(root, keyPath + "\\Settings") && ok;
}

// This and the four methods below pass straight through to the notification. RunExport keeps both
// adapter and notification on its stack, so an exporter must not hold on to the adapter after its
// run.
void CExportProgress::OnProgress(double fraction)
{
    m_n->OnProgress(fraction);
}

bool CExportProgress::IsCancelled()
{
    return m_n->IsCancelled();
}

void CExportProgress::SetParts(int parts, bool restart)
{
    m_n->SetParts(parts, restart);
}

void CExportProgress::NextPart()
{
    m_n->NextPart();
}

bool CExportProgress::SetStatusText(const std::string& text)
{
    return m_n->SetStatusText(text);
}

// Puts a 32-bit image in place of the 8-bit one that ShowOverview made, and hands out the
// control's own image to be drawn into. Null means that the image could not be created.
CTiledImage* CPreviewTarget::CreatePreviewImage(int width, int height)
{
    // The preview keeps the magnification the map was shown at; the exporter puts
    // the view back to its corner once the preview is drawn.
    if (!m_control->CreateImage(width, height, 32, 0, false, false, false))
        return nullptr;
    return m_control->GetTiledImage();
}

void CPreviewTarget::SetRedraw(bool on)
{
    m_control->SetRedraw(on, on, false);
}

void CPreviewTarget::ResetScrollPosition()
{
    m_control->SetScrollPosition(0, 0, false);
}

// The settings and the overlay flag stay with the caller and are changed in place, so they must
// live as long as the panel is used. The summary and the file dialog can do without an exporter;
// the support tests and the run report need one.
CProjectedMapPanel::CProjectedMapPanel(QWidget* owner, CProjectedExporter* exporter,
                                       CProjectedExporterSettings* settings, int* displayImageOverlays)
    : m_owner(owner), m_exporter(exporter), m_settings(settings), m_displayImageOverlays(displayImageOverlays)
{
}

// The widgets are children of the owner, which deletes them. The owner is also the context of the
// connections, so they end with it.
void CProjectedMapPanel::BuildOptions(QBoxLayout* column)
{
    QWidget* owner = m_owner;
    auto* kinds = new QGroupBox("Planes", owner);
    auto* kindsLayout = new QVBoxLayout(kinds);
    const char* names[3] = {"Raw", "Calibrated", "Additional data"};
    // The order of the boxes is fixed: 0 is raw, 1 calibrated, 2 additional data. The transfer
    // methods and OnPlaneKind rely on these indices.
    for (int i = 0; i < 3; ++i) {
        m_kindBoxes[i] = new QCheckBox(names[i], kinds);
        kindsLayout->addWidget(m_kindBoxes[i]);
        QCheckBox* box = m_kindBoxes[i];
        // The clicked signal comes from the user and not from setChecked, so filling the boxes
        // from the settings, or ticking one again in OnPlaneKind, does not call the handler.
        QObject::connect(box, &QCheckBox::clicked, owner, [this, box] { OnPlaneKind(box); });
    }
    column->addWidget(kinds);
    column->addWidget(new QLabel("Summary:", owner));
    m_summary = new QLabel(owner);
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);
    m_mapOptions = new QComboBox(owner);
    column->addWidget(new QLabel("Map option:", owner));
    auto* mapRow = new QHBoxLayout;
    mapRow->addWidget(m_mapOptions, 1);
    m_editButton = new QPushButton("Edit...", owner);
    mapRow->addWidget(m_editButton);
    column->addLayout(mapRow);
    m_mapOptionHint = new QLabel("There is no map option yet. Make one with \"Edit...\".", owner);
    m_mapOptionHint->setWordWrap(true);
    m_mapOptionHint->hide();
    ReserveHintLine(m_mapOptionHint);
    column->addWidget(m_mapOptionHint);
    // The activated signal is sent for a choice by the user, not for setCurrentIndex. Code that
    // selects an entry itself, as EditMapOptions does, therefore has to refresh the overview on
    // its own.
    QObject::connect(m_mapOptions, qOverload<int>(&QComboBox::activated), owner, [this](int) {
        // This has to come first, because ShowOverview takes the name from the settings and not
        // from the combo box.
        TransferFromControls();
        // A callback replaces the overview rather than adding to it, so it must call ShowOverview
        // itself if the new map is to appear.
        if (m_onMapOptionChosen)
            m_onMapOptionChosen();
        else
            ShowOverview();
    });
}

void CProjectedMapPanel::BuildImage(QBoxLayout* column, QPushButton* closeButton)
{
    QWidget* owner = m_owner;
    m_projected = new COSTRELImageControl(owner);
    m_projected->setMinimumSize(320, 320);
    column->addWidget(m_projected, 1);
    auto* zoomRow = new QHBoxLayout;
    m_zoomOut = new QPushButton(ResourceIcon(kIconZoomOut, owner), QString(), owner);
    m_zoomOut->setToolTip("Zoom out");
    m_zoomIn = new QPushButton(ResourceIcon(kIconZoomIn, owner), QString(), owner);
    m_zoomIn->setToolTip("Zoom in");
    zoomRow->addWidget(m_zoomOut);
    zoomRow->addWidget(m_zoomIn);
    m_imageOverlays = new QCheckBox("Show overlays", owner);
    zoomRow->addWidget(m_imageOverlays);
    zoomRow->addStretch(1);
    column->addLayout(zoomRow);
    m_projectedPosition = new QLabel(owner);
    column->addWidget(m_projectedPosition);
    // These two fields are never seen. The image control writes the pointer's column and line into
    // them as text, and their textChanged signals drive the position label.
    m_projectedColumn = new QLineEdit(owner);
    m_projectedLine = new QLineEdit(owner);
    m_projectedColumn->hide();
    m_projectedLine->hide();
    auto* buttons = new QHBoxLayout;
    m_previewButton = new QPushButton("Create preview", owner);
    m_nudgeButton = new QPushButton("Nudge overlays", owner);
    m_nudgeButton->setCheckable(true);
    m_exportButton = new QPushButton("Export as...", owner);
    buttons->addWidget(m_previewButton);
    buttons->addWidget(m_nudgeButton);
    buttons->addStretch(1);
    buttons->addWidget(m_exportButton);
    buttons->addWidget(closeButton);
    column->addLayout(buttons);

    QObject::connect(m_zoomOut, &QPushButton::clicked, owner, [this] { m_projected->ZoomOut(); });
    QObject::connect(m_zoomIn, &QPushButton::clicked, owner, [this] { m_projected->ZoomIn(); });
    QObject::connect(m_imageOverlays, &QCheckBox::clicked, owner, [this](bool on) {
        *m_displayImageOverlays = on ? 1 : 0;
        m_projected->ShowMetafileOverlay(on, true);
    });
    QObject::connect(m_projectedColumn, &QLineEdit::textChanged, owner, [this] { UpdatePosition(); });
    QObject::connect(m_projectedLine, &QLineEdit::textChanged, owner, [this] { UpdatePosition(); });
    // Unlike clicked, toggled is also sent when code changes the button, which is how EndNudge can
    // release it and have the offset taken over.
    QObject::connect(m_nudgeButton, &QPushButton::toggled, owner, [this](bool on) { OnNudge(on); });
}

void CProjectedMapPanel::FillMapOptions()
{
    plat::ComboBoxList list(m_mapOptions);
    CMapOptionStore::FillComboBox(&list, m_mapOptionsFolder, false, true, false);
    m_mapOptionHint->setVisible(m_mapOptions->count() == 0);
}

// Lets the user manage the map options and then takes up the chosen one. With takeAfterChanges the
// overview is loaded again after changes even when the name is still the same, since the option's
// content may differ.
void CProjectedMapPanel::EditMapOptions(const std::string& stickyKey, bool takeAfterChanges)
{
    CMapOptionsManagerDlg manager(m_owner);
    COstrelApp* app = GetOstrelApp();
    if (!app || app->m_floatingWindows)
        manager.SetStickyKey(plat::HKEY_CURRENT_USER, stickyKey);
    if (app)
        manager.TakeProgramSettings(*app);
    manager.SetMapOptionName(m_settings->m_mapOption);
    manager.DoModal();
    const std::string current = m_settings->m_mapOption;
    std::string chosen = manager.GetMapOptionName();
    const bool changed = manager.GetMapOptionsChanged();
    if (changed)
        FillMapOptions();
    // Names are compared without regard to case, in line with Qt::MatchFixedString below. Going
    // from "Europe" to "europe" is no new choice, so unless changes are to be taken, the settings,
    // the overview and the remembered name stay as they are.
    if (Lower(chosen) == Lower(current) && !(changed && takeAfterChanges)) {
        // The refill may have left another entry selected, so the unchanged name is selected
        // again.
        if (changed)
            m_mapOptions->setCurrentIndex(m_mapOptions->findText(Q(current), Qt::MatchFixedString));
        return;
    }
    // If the manager returns no name, the first entry stands in. With an empty list the name stays
    // empty, and ShowOverview then ends without a map.
    if (chosen.empty() && m_mapOptions->count() > 0)
        chosen = m_mapOptions->itemText(0).toStdString();
    m_settings->m_mapOption = chosen;
    m_mapOptions->setCurrentIndex(m_mapOptions->findText(Q(chosen), Qt::MatchFixedString));
    if (m_onMapOptionChosen)
        m_onMapOptionChosen();
    else
        ShowOverview();
    if (app)
        app->m_lastMapOptionName = chosen;
}

// Needs the widgets of both build methods. The folder is stored before the list is filled, because
// FillMapOptions reads it from the member.
void CProjectedMapPanel::Initialise(const std::string& tempFolder, const std::string& mapOptionsFolder)
{
    m_mapOptionsFolder = mapOptionsFolder;
    FillMapOptions();
    m_projected->Initialise(tempFolder);
    // The shifts bind tighter than the ors, so this is 0x404040, a dark grey with 64 in each
    // channel.
    m_projected->SetBackgroundColour(plat::COLORREF(64 | 64 << 8 | 64 << 16), false);
    m_projected->SetReport(m_projectedColumn, 9, "%d", false);
    m_projected->SetReport(m_projectedLine, 10, "%d", false);
    m_projected->SetMode(CImageControl::modePan);
}

// Turns the pointer's pixel into latitude and longitude through the loaded map option. An empty
// field fails toInt, and that, a missing map or a pixel without a position clears the label
// instead of leaving an old one.
void CProjectedMapPanel::UpdatePosition()
{
    double lat = 0, lon = 0;
    bool okColumn = false, okLine = false;
    const int column = m_projectedColumn->text().toInt(&okColumn),
              line = m_projectedLine->text().toInt(&okLine);
    if (okColumn && okLine && m_mapOptionLoaded &&
        m_mapOption.Navigation.ImageToLatLon(column, line, &lat, &lon)) {
        const int style = PolarDialogPositionFormat();
        m_projectedPosition->setText(Q(Format("Lat: %s, Lon: %s", FormatLatitude(lat, style).c_str(),
                                              FormatLongitude(lon, style).c_str())));
    } else {
        m_projectedPosition->clear();
    }
}

void CProjectedMapPanel::TransferToControls()
{
    const CProjectedExporterSettings& e = *m_settings;
    m_kindBoxes[0]->setChecked(e.m_raw);
    m_kindBoxes[1]->setChecked(e.m_calibrated);
    m_kindBoxes[2]->setChecked(e.m_additional);
    // If the stored name is empty or no longer listed, the first entry is shown instead. Only the
    // combo box changes here; the settings keep the old name until TransferFromControls runs, so
    // that has to happen before ShowOverview if the shown entry is to count.
    int index = e.m_mapOption.empty() ? -1 : m_mapOptions->findText(Q(e.m_mapOption), Qt::MatchFixedString);
    if (index < 0 && m_mapOptions->count() > 0)
        index = 0;
    m_mapOptions->setCurrentIndex(index);
    m_imageOverlays->setChecked(*m_displayImageOverlays != 0);
}

void CProjectedMapPanel::TransferFromControls()
{
    m_settings->m_raw = m_kindBoxes[0]->isChecked();
    m_settings->m_calibrated = m_kindBoxes[1]->isChecked();
    m_settings->m_additional = m_kindBoxes[2]->isChecked();
    m_settings->m_mapOption = m_mapOptions->currentText().toStdString();
    *m_displayImageOverlays = m_imageOverlays->isChecked() ? 1 : 0;
}

void CProjectedMapPanel::UpdateStates(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_kindBoxes[0], m_kindBoxes[1], m_kindBoxes[2],
                                                      m_mapOptions, m_editButton, m_projected})
        w->setEnabled(on);
    m_zoomIn->setEnabled(on && m_projected->HasImage());
    m_zoomOut->setEnabled(on && m_projected->HasImage());
    // A preview needs a map option, while nudging and exporting need a shown preview. ShowOverview
    // drops the preview without calling this method, so the owner has to call it afterwards to
    // bring the buttons into line.
    m_previewButton->setEnabled(on && !m_mapOptions->currentText().isEmpty());
    m_nudgeButton->setEnabled(on && m_previewShown);
    m_exportButton->setEnabled(on && m_previewShown);
}

void CProjectedMapPanel::UpdateSummary()
{
    // The hook runs before the description is made, so that whatever it changes in the settings is
    // already included.
    if (m_collectProducts)
        m_collectProducts();
    m_summary->setText(Q(m_exporter ? m_exporter->GetDescription(m_settings) : std::string()));
}

// Loads the chosen map option and shows its area with overlays but without image data. Returns
// true only if the option was loaded and an image of its size could be created. There is no early
// return, so the redraw switched off at the start is switched on again on every path.
bool CProjectedMapPanel::ShowOverview()
{
    m_previewShown = false;
    m_rebuild = true;
    m_projected->SetRedraw(false, false, false);
    m_projected->ReleaseImage();
    m_projected->DetachMetafileOverlay(true, false);
    m_mapOptionLoaded = false;
    const std::string name = m_settings->m_mapOption;
    if (!name.empty() && CMapOptionStore::LoadByName(m_mapOption, name, m_mapOptionsFolder)) {
        COstrelApp* app = GetOstrelApp();
        bool moved = false;
        // With a known station position the map may be centred on it. If MoveCentre reports a
        // move, the option is saved, so the file and the map on screen agree.
        if (app && app->m_stationInUse.HasPosition() &&
            m_mapOption.MoveCentre(app->m_stationInUse.latitude, app->m_stationInUse.longitude)) {
            moved = true;
            CMapOptionStore::Save(m_mapOption, name, m_mapOptionsFolder);
        }
        const std::string cache = CMapOptionStore::GetCompanionPath(
            CMapOptionStore::GetFilePath(name, m_mapOptionsFolder, true, false), ".nmf");
        const bool show = *m_displayImageOverlays != 0;
        // After a move the cached overlay file belongs to the old area, so it is not even tried;
        // the overlays are drawn anew and replace it. Without a move the cache is used, and if it
        // cannot be loaded the overlays are drawn for this display but not written.
        if (moved || !m_projected->LoadMetafileOverlay(cache, true, show, false)) {
            std::unique_ptr<plat::EnhMetafile> overlay =
                m_mapOption.Overlays.CreateMetafile(&m_mapOption.Navigation, 16);
            if (overlay) {
                if (moved)
                    overlay->Save(cache);
                // The release hands the metafile over to the control; the smart pointer must not
                // delete it as well.
                m_projected->SetMetafileOverlay(overlay.release(), true, show, false);
            }
        }
        m_mapOptionLoaded = m_projected->CreateImage(
            m_mapOption.Navigation.m_width, m_mapOption.Navigation.m_height, 8, 0, true, false, false);
        if (m_mapOptionLoaded)
            m_projected->ZoomToFit(false);
    } else {
        // No map stands behind a map option that cannot be loaded, neither the
        // one shown before nor a default: the support tests refuse it with
        // their message.
        m_mapOption.Reset();
        m_mapOption.Navigation.m_projectionCode = kNoProjection;
        m_mapOption.Navigation.InvalidateProjection();
    }
    m_projected->SetRedraw(true, true, false);
    return m_mapOptionLoaded;
}

void CProjectedMapPanel::ShowMessage(const std::string& text, unsigned icon)
{
    plat::MessageBox(m_owner, text, kBoxCaption, plat::MB_OK | icon);
}

// Checks the map option last loaded by ShowOverview, so that must have run first. The tests go
// from the projection to its earth model to the full settings, and the first failure shows its
// message and ends them. In the first two messages beforePlease separates the sentences: a single
// space keeps them on one line, two line breaks make a new paragraph.
bool CProjectedMapPanel::SupportTests(const std::string& beforePlease)
{
    const CCartographicNavigation& n = m_mapOption.Navigation;
    const std::string format = m_exporter->GetFormatName();
    if (!m_exporter->IsProjectionSupported(n.m_projectionCode)) {
        ShowMessage(
            Format("The %s projection is not supported by the %s exporter.%sPlease choose a different map "
                   "option.",
                   n.GetProjectionName().c_str(), format.c_str(), beforePlease.c_str()),
            plat::MB_ICONEXCLAMATION);
        return false;
    }
    if (!m_exporter->IsEarthModelSupported(n.m_projectionCode, n.m_spheroidCode)) {
        ShowMessage(
            Format("The %s earth model is not supported by the %s exporter for the %s projection.%sPlease "
                   "choose a different map option.",
                   n.GetEllipsoidName().c_str(), format.c_str(), n.GetProjectionName().c_str(),
                   beforePlease.c_str()),
            plat::MB_ICONEXCLAMATION);
        return false;
    }
    if (!m_exporter->IsSupported(&n)) {
        ShowMessage(
            Format("The current projection settings are not supported by the %s exporter. The most likely "
                   "reason is that one or more corners of the projected image are in space and therefore "
                   "undefined. Please adjust the projection settings and try again.",
                   format.c_str()),
            plat::MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

void CProjectedMapPanel::OnNudge(bool checked)
{
    if (!checked) {
        const plat::DibPoint offset = m_projected->GetOverlayOffset();
        // The nudge is the overlay's offset with the sign turned: overlays moved by (3, -2) are
        // stored as (-3, 2). Only a real difference asks for a rebuild, so switching nudging on
        // and off without moving anything costs nothing.
        if (m_settings->m_nudgeX != -offset.x || m_settings->m_nudgeY != -offset.y) {
            m_settings->m_nudgeX = -offset.x;
            m_settings->m_nudgeY = -offset.y;
            m_rebuild = true;
        }
    }
    m_projected->SetMode(checked ? int(COSTRELImageControl::modeNudge) : int(CImageControl::modePan));
}

void CProjectedMapPanel::EndNudge()
{
    // If the button was down, this already runs OnNudge through the toggled signal. The direct
    // call below covers a button that was up, and after the signal it finds the offset already
    // stored.
    m_nudgeButton->setChecked(false);
    OnNudge(false);
}

void CProjectedMapPanel::OnPlaneKind(QCheckBox* clicked)
{
    // At least one kind has to stay chosen. If only Raw was ticked and the user clears it, all
    // three are off and the clicked box is ticked again before the settings are read.
    if (!m_kindBoxes[0]->isChecked() && !m_kindBoxes[1]->isChecked() && !m_kindBoxes[2]->isChecked())
        clicked->setChecked(true);
    m_settings->m_raw = m_kindBoxes[0]->isChecked();
    m_settings->m_calibrated = m_kindBoxes[1]->isChecked();
    m_settings->m_additional = m_kindBoxes[2]->isChecked();
    UpdateSummary();
}

// An empty result means that no file was chosen.
std::string CProjectedMapPanel::ChooseExportPath(const std::string& proposed, const std::string& filter)
{
    std::string chosen;
    if (!ShowFileDialog(false, proposed, m_exporter ? m_exporter->GetExtension() : std::string(),
                        "Export image as", filter, OFN_OVERWRITEPROMPT, m_owner, &chosen, false))
        return std::string();
    // Paints the owner at once, without waiting for the event loop, so the area the file dialog
    // covered is not left stale when a long run follows.
    m_owner->repaint();
    return chosen;
}

// Success lists the files written, failure gives the exporter's reason, and a cancelled run shows
// nothing.
void CProjectedMapPanel::ReportRun(bool ok, bool cancelled)
{
    if (ok && !cancelled) {
        std::string text;
        std::string file;
        CProjectedExporterSink* sink = m_exporter->GetSink();
        // Each file adds a line break and its quoted name, so the list starts with a blank line
        // after "to:". Without a sink, or with no file named, the plain sentence is used.
        for (bool more = sink && sink->GetFirstOutputFile(file); more; more = sink->GetNextOutputFile(file))
            text += "\n\"" + file + "\"";
        text = text.empty() ? std::string("The image was exported.")
                            : "The image was exported as " + m_exporter->GetFormatName() + " to:\n" + text;
        // The full stop is added here and for the error text below, so those texts should come
        // without one.
        if (m_exporter->GetSource() && !m_exporter->GetSource()->GetNoticeText().empty())
            text += "\n\n" + m_exporter->GetSource()->GetNoticeText() + ".";
        ShowMessage(text, plat::MB_ICONINFORMATION);
    }
    if (!ok && !cancelled) {
        std::string text =
            "The image could not be exported.\n\nPlease check the file is not open in another program "
            "and try again.";
        if (!m_exporter->GetErrorText().empty())
            text += "\n\n" + m_exporter->GetErrorText() + ".";
        ShowMessage(text, plat::MB_ICONSTOP);
    }
}

// Returns false only for a real failure; a cancel counts as true, so a caller cannot tell it from
// success by the result.
bool CProjectedMapPanel::RunExport(const std::function<bool(IProjectedExportProgress*)>& run)
{
    CProgressDlg progress(m_owner);
    progress.Show(m_owner, std::string());
    CProgressDlgProgressNotification notification(&progress, 1);
    CExportProgress adapter(&notification);
    const bool ok = run(&adapter);
    // A cancel counts only if the run did not finish. If it was pressed too late to stop the
    // export, the result is reported as a success.
    const bool cancelled = !ok && notification.IsCancelled();
    // The progress window goes before the message box opens, and after IsCancelled has been asked,
    // since the notification works on that window.
    progress.DestroyWindow();
    // After a failed or cancelled run the flag keeps its value, so a rebuild that was due is still
    // due next time.
    if (ok)
        m_rebuild = false;
    ReportRun(ok, cancelled);
    return ok || cancelled;
}
