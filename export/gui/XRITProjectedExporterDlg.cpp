/*
 * Runs the window that exports segmented geostationary images as a map in a chosen file format.
 * The base dialog finds the data in a folder and tells which time is selected; from that time the
 * product lists are filled here, while m_map holds the map option, the projected image and the
 * progress and reports of a run. Preview and export work on the same exporter, settings and map
 * navigation, and the export button waits for a preview that succeeded. Settings come from the
 * registry when the dialog starts and go back once, when it closes. One layer of subclasses picks
 * the format, a second the satellite, and a table at the end ties both to command numbers.
 */
#include "export/gui/XRITProjectedExporterDlg.h"

#include "controls/ProgressDlg.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "export/ProjectedExporters.h"
#include "export/SegmentedGeostationaryProjectedExporterSource.h"
#include "geostationary/AvailableData.h"
#include "geostationary/AvailableDataNodes.h"
#include "geostationary/SegmentedProjectedExporterSegment.h"
#include "geostationary/XRITAvailableData.h"
#include "geostationary/XRITMissionNavigation.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "platform/base/Format.h"
#include "platform/base/TimeFormat.h"
#include "platform/gui/Dialog.h"
#include "polar/gui/PolarOrbiterDlg.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

using plat::Format;

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The catalogue's name followed by a blank, as titles and keys begin.
std::string CataloguePrefix(const CAvailableData* catalogue)
{
    // The blank belongs to the name, so without a catalogue a title starts directly with what
    // follows it and not with a gap.
    return catalogue ? catalogue->GetName() + " " : std::string();
}

} // namespace

// ------------------------------------------------------------------ dialog

CXRITProjectedExporterDlg::CXRITProjectedExporterDlg(
    std::unique_ptr<CGeostationaryProjectedExporter> exporter, int filterId, CAvailableData* catalogue,
    QWidget* parent)
    : CXRITDlg(catalogue, 352, parent), m_exporter(std::move(exporter)),
      m_filter(GetProjectedSaveFilter(filterId)),
      m_map(this, m_exporter.get(), &m_settings.m_export, &m_settings.m_displayImageOverlays)
{
    // m_map was given the bare exporter pointer and addresses inside m_settings, so neither object
    // may be replaced or moved while the dialog lives.
    if (m_exporter)
        m_exporter->SetTempFolder(PolarDialogTemporaryFolder());
    // The preview draws one product in grey.
    m_settings.m_export.m_previewMultiPlane = false;
    // These are pointers, not copies: whoever reads or writes through them works on m_folderValue
    // and on the very flag that SaveOnce later writes to the registry.
    m_dataFolder = &m_folderValue;
    m_overlayFlag = &m_settings.m_displayPreviewOverlays;
    BuildControls();
}

CXRITProjectedExporterDlg::~CXRITProjectedExporterDlg() = default;

// The same path serves window placement, the saved settings and the map options manager. A
// catalogue named "A" and an exporter titled "B" give the key "A B" below kStickyThingsKey.
// Changing how it is put together makes earlier settings unreachable.
std::string CXRITProjectedExporterDlg::GetStickyKeyPath() const
{
    return Format("%s\\%s%s", kStickyThingsKey, CataloguePrefix(GetCatalogue()).c_str(),
                  m_exporter ? m_exporter->GetTitle().c_str() : "Unknown");
}

// Builds three columns: data browser, products with map options, projected image. BuildOptions and
// BuildImage have to come before the connections, because the panel's button pointers are null
// until its widgets are made.
void CXRITProjectedExporterDlg::BuildControls()
{
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    top->addLayout(left);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel("Path:", this));
    m_folderEdit = new QLineEdit(this);
    m_folderEdit->setReadOnly(true);
    pathRow->addWidget(m_folderEdit, 1);
    m_chooseButton = new QPushButton("Choose...", this);
    m_refreshButton = new QPushButton("Refresh", this);
    pathRow->addWidget(m_chooseButton);
    pathRow->addWidget(m_refreshButton);
    left->addLayout(pathRow);
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    left->addWidget(m_tree, 1);
    m_statusText = new QLabel(this);
    left->addWidget(m_statusText);
    auto* previewFrame = new QGroupBox(this);
    previewFrame->setMinimumSize(200, 200);
    auto* previewLayout = new QVBoxLayout(previewFrame);
    m_preview = new COSTRELImageControl(previewFrame);
    auto* noPreview = new QLabel("(no preview available)", previewFrame);
    noPreview->setAlignment(Qt::AlignCenter);
    previewLayout->addWidget(m_preview, 1);
    previewLayout->addWidget(noPreview, 1);
    m_firstPlaceholder = noPreview;
    m_previewOverlays = new QCheckBox("Show overlays", previewFrame);
    previewLayout->addWidget(m_previewOverlays);
    m_positionText = new QLabel(previewFrame);
    previewLayout->addWidget(m_positionText);
    // These two fields are kept out of every layout and hidden. They serve as carriers of a column
    // and a line: a change of their text is what calls UpdatePosition.
    m_columnEdit = new QLineEdit(this);
    m_lineEdit = new QLineEdit(this);
    m_columnEdit->hide();
    m_lineEdit->hide();
    left->addWidget(previewFrame, 1);

    auto* middle = new QVBoxLayout;
    top->addLayout(middle);
    middle->addWidget(new QLabel("Products:", this));
    m_products = new QListWidget(this);
    middle->addWidget(m_products, 1);
    middle->addWidget(new QLabel("Preview product:", this));
    m_previewProduct = new QComboBox(this);
    middle->addWidget(m_previewProduct);
    m_map.BuildOptions(middle);
    // The controls are read before the overview is made, so that it meets settings that match the
    // list. ShowOverview then also renews the control states, which depend on the chosen map
    // option.
    m_map.m_onMapOptionChosen = [this] {
        TransferFromControls();
        ShowOverview();
    };
    // The check marks are the record of the choice. The settings' products are emptied and rebuilt
    // from them in list order each time this runs, so anything that needs the current products has
    // to go through UpdateSummary first, as ExportTo does.
    m_map.m_collectProducts = [this] {
        CProjectedExporterSettings& e = m_settings.m_export;
        e.m_products.clear();
        for (int i = 0; i < m_products->count(); ++i)
            if (m_products->item(i)->checkState() == Qt::Checked)
                e.m_products.push_back(m_products->item(i)->text().toStdString());
    };

    auto* right = new QVBoxLayout;
    top->addLayout(right, 2);
    // Made before BuildImage, which places it in the panel's button row; its click is handled
    // here, since closing must save the settings.
    m_closeButton = new QPushButton("Close", this);
    m_map.BuildImage(right, m_closeButton);

    connect(m_chooseButton, &QPushButton::clicked, this, [this] {
        const std::string name = CataloguePrefix(GetCatalogue());
        BrowseDataFolder(Format("%sXRIT data path", name.c_str()),
                         Format("Choose a folder which contains decompressed %sXRIT data.", name.c_str()));
    });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] {
        UpdateData(true);
        RequestRefresh();
    });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelChanged(); });
    connect(m_columnEdit, &QLineEdit::textChanged, this, [this] { UpdatePosition(); });
    connect(m_lineEdit, &QLineEdit::textChanged, this, [this] { UpdatePosition(); });
    connect(m_previewOverlays, &QCheckBox::clicked, this, [this] { OnShowOverlays(); });
    MakeClickToggledList(m_products);
    connect(m_products, &QListWidget::itemChanged, this, [this] { m_map.UpdateSummary(); });
    // The activated signal comes from a choice by the user, not from setCurrentIndex.
    // OnTimeSelected therefore has to set m_previewGreyProduct itself after it refills the list.
    connect(m_previewProduct, qOverload<int>(&QComboBox::activated), this, [this](int) {
        m_settings.m_export.m_previewGreyProduct = m_previewProduct->currentIndex() < 0
                                                       ? std::string()
                                                       : m_previewProduct->currentText().toStdString();
    });
    connect(m_map.m_editButton, &QPushButton::clicked, this, [this] { OnEditMapOptions(); });
    connect(m_map.m_previewButton, &QPushButton::clicked, this, [this] { CreatePreview(); });
    connect(m_map.m_exportButton, &QPushButton::clicked, this, [this] { OnExportAs(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { OnCancel(); });
    resize(1100, 700);
}

// The program's last map option is put in first and the registry is read with its reset turned
// off, so that this name can stand where the key holds none. Controls are filled after both, and
// the overview after the controls.
void CXRITProjectedExporterDlg::InitControls()
{
    plat::WaitCursor wait;
    COstrelApp* app = GetOstrelApp();
    m_settings.m_export.m_mapOption = app ? app->m_lastMapOptionName : std::string();
    SetStickyKey(plat::HKEY_CURRENT_USER, GetStickyKeyPath());
    // Placement is remembered when windows float, and also when there is no application object to
    // ask.
    SetRemember(!app || app->m_floatingWindows != 0);
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, GetStickyKeyPath(), false);

    // The panel gets its own folder back as the argument, so a folder set on it before the dialog
    // opens stays in use. The parameter is a reference to that same member: Initialise must not
    // clear the member before it has read the argument.
    m_map.Initialise(PolarDialogTemporaryFolder(), m_map.m_mapOptionsFolder);
    if (m_exporter)
        m_exporter->SetStationDescription(app ? app->m_description : std::string());
    setWindowTitle(Q(Format("%s%s exporter", CataloguePrefix(GetCatalogue()).c_str(),
                            m_exporter ? m_exporter->GetTitle().c_str() : "Unknown")));
    TransferToControls();
    CXRITDlg::InitControls();
    ShowOverview();
    // A modal run shows the window itself; shown before, it would not be modal.
    if (!IsModal())
        show();
    RequestRefresh();
}

// The overlay flag travels both here and through TransferToControls and TransferFromControls. Both
// ways use the same variable, so they cannot drift apart.
void CXRITProjectedExporterDlg::DoDataExchange(plat::DataExchange& dx)
{
    CXRITDlg::DoDataExchange(dx);
    plat::DDX_Text(dx, m_folderEdit, m_folderValue);
    // The base shows or hides the product preview's overlays from this value after an exchange.
    plat::DDX_Check(dx, m_previewOverlays, m_settings.m_displayPreviewOverlays);
}

// Product lists are left out, because they depend on the selected time and are filled by
// OnTimeSelected. Setting the check box from code emits no clicked signal, so OnShowOverlays does
// not run from here.
void CXRITProjectedExporterDlg::TransferToControls()
{
    m_folderEdit->setText(Q(m_folderValue));
    m_map.TransferToControls();
    m_previewOverlays->setChecked(m_settings.m_displayPreviewOverlays != 0);
    m_map.UpdateSummary();
}

// The folder is not read here; it goes through DoDataExchange. SaveOnce writes the registry only
// when this returns true.
bool CXRITProjectedExporterDlg::TransferFromControls()
{
    m_map.TransferFromControls();
    m_settings.m_displayPreviewOverlays = m_previewOverlays->isChecked() ? 1 : 0;
    return true;
}

// Map controls need only that no refresh runs, since the overview can be drawn without data. The
// buttons that need a time, a product or a preview are set after UpdateStates, so that the
// stricter conditions have the last word. With a time selected and no preview yet, for example,
// "Create preview" can be enabled while nudging and exporting stay disabled.
void CXRITProjectedExporterDlg::UpdateControlStates()
{
    CXRITDlg::UpdateControlStates();
    const bool on = !IsRefreshing();
    const bool data = on && IsProductFound() && GetSelectedTime();
    m_map.UpdateStates(on);
    m_map.m_previewButton->setEnabled(data && !m_map.m_mapOptions->currentText().isEmpty());
    m_map.m_nudgeButton->setEnabled(data && m_map.m_previewShown);
    m_map.m_exportButton->setEnabled(data && m_map.m_previewShown);
    m_products->setEnabled(data);
    m_previewProduct->setEnabled(data);
    m_map.m_imageOverlays->setEnabled(on);
    m_previewOverlays->setEnabled(on);
}

// A preview belongs to the time it was drawn from, so it gives way to the overview when the
// selection moves. An overview already on screen is left as it is, because it does not depend on
// the data.
void CXRITProjectedExporterDlg::OnTimeSelected()
{
    if (m_map.m_previewShown || !m_map.m_projected->HasImage())
        ShowOverview();
    // Filling the list would otherwise raise itemChanged for items as they are set up, and remake
    // the summary from a half-filled list. It is made once, at the end.
    m_products->blockSignals(true);
    m_products->clear();
    m_previewProduct->clear();
    CAvailableDataTime* time = GetSelectedTime();
    if (time && IsProductFound()) {
        for (auto& [name, product] : time->GetProducts()) {
            // The first segment stands for the whole product: if it is still compressed, the
            // product is not offered. The test for an empty set has to come first, because there
            // is no first segment to look at then.
            const auto& segments = product->GetSegments();
            if (segments.empty() || segments.begin()->second->m_compressed)
                continue;
            AddCheckedName(m_products, Q(name));
            m_previewProduct->addItem(Q(name));
        }
    }
    m_products->blockSignals(false);
    CAvailableDataProduct* chosen = GetSelectedProduct();
    // The lists show the names under which the time keeps its products, so the product selected in
    // the tree is looked up by pointer to get its name.
    std::string chosenName;
    if (time && chosen)
        for (auto& [name, product] : time->GetProducts())
            if (product.get() == chosen)
                chosenName = name;
    // Adding the first item to an empty combo box makes it current, so the index is set even when
    // nothing matches. A selected product that was left out above gives -1, hence no current item
    // and an empty grey product.
    m_previewProduct->setCurrentIndex(m_previewProduct->findText(Q(chosenName), Qt::MatchFixedString));
    m_settings.m_export.m_previewGreyProduct =
        m_previewProduct->currentIndex() < 0 ? std::string() : m_previewProduct->currentText().toStdString();
    m_map.UpdateSummary();
}

bool CXRITProjectedExporterDlg::ShowOverview()
{
    const bool loaded = m_map.ShowOverview();
    UpdateControlStates();
    return loaded;
}

// Settings are read and the nudged offset is taken before the run, which needs both. Every failure
// on the way, including a missing time or a refused support test, ends in the same lines at the
// bottom, so flags, image and buttons agree again.
bool CXRITProjectedExporterDlg::CreatePreview()
{
    TransferFromControls();
    // Kept because the flag is cleared before the run; the end of the method needs to know whether
    // an older preview is still on screen.
    const bool hadPreview = m_map.m_previewShown;
    m_map.EndNudge();
    m_map.m_previewShown = false;
    bool ok = false;
    CAvailableDataTime* time = GetSelectedTime();
    // The support tests also answer for a map option that cannot be loaded.
    const bool loaded = m_exporter && time && (m_map.m_mapOptionLoaded || ShowOverview());
    if (m_exporter && time && m_map.SupportTests("\r\n\r\n") && loaded) {
        CProgressDlg progress(this);
        progress.Show(this, std::string());
        CProgressDlgProgressNotification notification(&progress, 1);
        // Progress passes from the exporter through the adapter and the notification to the
        // window. Each object points to the one declared before it, so this order of declaration
        // must stay, and the exporter may not hold on to them after the run.
        CExportProgress adapter(&notification);
        CPreviewTarget target(m_map.m_projected);
        ok = m_exporter->RunPreview(time, &m_settings.m_export, &m_map.m_mapOption.Navigation, &target,
                                    SegmentFinder(), &adapter, m_map.m_rebuild);
        // Asked while the progress window still exists, because the notification points to it. A
        // cancel counts as no preview even if the exporter reports success, but it brings up no
        // message.
        const bool cancelled = notification.IsCancelled();
        if (cancelled)
            ok = false;
        progress.DestroyWindow();
        if (!ok && !cancelled && !m_exporter->GetErrorText().empty())
            m_map.ShowMessage("The preview could not be created.\n\n" + m_exporter->GetErrorText() + ".",
                              plat::MB_ICONSTOP);
        // A preview left half drawn is no picture of the map: the map's overview comes back instead.
        if (!ok)
            m_map.m_projected->ReleaseImage();
    }
    // A good preview leaves m_rebuild false, and ExportTo hands that value to the exporter; after
    // a failure the next run is told to rebuild.
    m_map.m_previewShown = ok;
    m_map.m_rebuild = !ok;
    // Two cases need the overview: an older preview that no longer counts, and an image released
    // after a failed run. If the support tests refuse a first attempt, the overview is still there
    // and is not drawn again.
    if (!ok && (hadPreview || !m_map.m_projected->HasImage()))
        ShowOverview();
    UpdateControlStates();
    return ok;
}

// Gives null when there is no catalogue or when it is not a segment finder too. Callers pass the
// result on unchecked, so whatever receives it has to cope with null.
CXRITSegmentFinder* CXRITProjectedExporterDlg::SegmentFinder() const
{
    return dynamic_cast<CXRITSegmentFinder*>(GetCatalogue());
}

// Joins folder, source, map option and time. With folder "/data", service "A", data set "B", map
// option "Europe" and no product, the result is "/data/A B Europe 1970-01-01 23-59-59" and the
// extension. The extension must bring its own dot, as none is added here.
std::string CXRITProjectedExporterDlg::ProposedPath() const
{
    COstrelApp* app = GetOstrelApp();
    // 1970-01-01 23:59:59 UTC stands for a time without a product.
    int64_t when = GetSelectedProduct() ? GetSelectedProduct()->m_instant : 86399;
    // The bias is added to the instant itself, so the UTC breakdown below gives the shifted clock
    // time without a second formatting path.
    if (app && app->m_timeInFileNames == 2)
        when += GetTimeZoneBias().GetTotalSeconds();
    std::string text;
    if (auto tm = plat::BreakDownUTC(when))
        text = plat::FormatTime("%Y-%m-%d %H-%M-%S", *tm).value_or(std::string());
    std::string folder;
    // The folder of the last export comes first, then the documents folder.
    GetFolderPart(m_settings.m_export.m_fileName, folder);
    if (folder.empty() && app)
        folder = app->m_documentsPath;
    // Format puts in one slash itself, so trailing ones are removed: "/data//" becomes "/data".
    // The root "/" becomes empty and still gives a path that starts at the root.
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const std::string service = GetSelectedService() ? GetSelectedService()->m_name : std::string();
    const std::string subType = GetSelectedSubType() ? GetSelectedSubType()->m_name : std::string();
    // A satellite that sends its own images is both the service and the data set: named once.
    const std::string source = subType == service ? service : service + " " + subType;
    return Format("%s/%s %s %s", folder.c_str(), source.c_str(), m_settings.m_export.m_mapOption.c_str(),
                  text.c_str()) +
           (m_exporter ? m_exporter->GetExtension() : std::string());
}

// Returns false for a failed run, but true when the user declines the calibration question, since
// changing one's mind is no failure.
bool CXRITProjectedExporterDlg::ExportTo(const std::string& path)
{
    // Stored before anything can fail, so the next proposed path starts in this folder whatever
    // becomes of the run. The summary is then remade, which also collects the checked products for
    // the run.
    m_settings.m_export.m_fileName = path;
    m_map.UpdateSummary();
    CAvailableDataTime* time = GetSelectedTime();
    if (!m_exporter || !time || !m_map.m_mapOptionLoaded) {
        m_map.ReportRun(false, false);
        return false;
    }
    // Calibrated planes of products that cannot be calibrated hold no value:
    // said before the run, which goes on only when asked to.
    if (m_settings.m_export.m_calibrated) {
        std::string uncalibrated;
        int count = 0;
        std::string product;
        // The name is both result and cursor: GetNextProduct continues from the one it is given,
        // so the loop body must not change it.
        for (bool more = m_settings.m_export.GetFirstProduct(product); more;
             more = m_settings.m_export.GetNextProduct(product)) {
            CAvailableDataProduct* channel = nullptr;
            // Products that the selected time does not have are passed over and not named in the
            // question.
            if (time->FindProduct(product, &channel) && channel &&
                !CreateChannelCalibration(channel, std::string(), false, SegmentFinder())) {
                // Names are joined by commas and counted for the wording: "A" alone gives "its
                // calibrated plane", "A, B" gives "their calibrated planes".
                uncalibrated += (uncalibrated.empty() ? "" : ", ") + product;
                ++count;
            }
        }
        if (!uncalibrated.empty() &&
            plat::MessageBox(this,
                             "No calibration can be made for " + uncalibrated +
                                 " (for an MSG or Meteosat image, the prologue of its slot is not among the "
                                 "data found), so " +
                                 (count == 1 ? "its calibrated plane" : "their calibrated planes") +
                                 " will be named \"Uncalibrated\" and hold no data.\n\nDo you want to "
                                 "export all the same?",
                             kBoxCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
            return true;
    }
    // The file's rows are prepared on the workers the options allow.
    if (m_exporter->GetSink()) {
        // Without an application object or a limit in the options, 0 is passed in place of a
        // number of workers.
        const COstrelApp* app = GetOstrelApp();
        m_exporter->GetSink()->SetWorkerCount(app && app->m_limitWorkerThreads ? app->m_workerThreads : 0);
    }
    // The run captures local variables by reference. That holds because RunExport returns the
    // run's own result and so has finished with it before this method ends.
    return m_map.RunExport([&](IProjectedExportProgress* progress) {
        // The prologue of a slot may lie in another folder of the scan than its segments: the
        // calibrations find it through the catalogue.
        return m_exporter->Run(time, &m_settings.m_export, &m_map.m_mapOption.Navigation, SegmentFinder(),
                               progress, m_map.m_rebuild);
    });
}

// Controls are read before the path is proposed, because the name contains the map option. Ending
// the nudge first lets the export use the offset that was dragged.
void CXRITProjectedExporterDlg::OnExportAs()
{
    TransferFromControls();
    m_map.EndNudge();
    const std::string chosen = m_map.ChooseExportPath(ProposedPath(), m_filter);
    if (!chosen.empty())
        ExportTo(chosen);
}

// The true argument takes the map option again after any saving or deleting in the manager,
// because its content may have changed under the same name.
void CXRITProjectedExporterDlg::OnEditMapOptions()
{
    TransferFromControls();
    m_map.EditMapOptions(GetStickyKeyPath(), true);
}

// A close can pass through several of the methods below in a row, so the flag lets the first one
// do the work. It is set before anything else, so a call that comes back here during OnDestroy
// returns at once.
void CXRITProjectedExporterDlg::SaveOnce()
{
    if (m_saved)
        return;
    m_saved = true;
    if (TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, GetStickyKeyPath());
    OnDestroy();
}

// This and the two methods below save before they call the base, while the controls can still be
// read.
void CXRITProjectedExporterDlg::OnCancel()
{
    SaveOnce();
    CXRITDlg::OnCancel();
}

// QDialog sends both accept and reject through done, so a close that bypasses OnCancel is saved
// here.
void CXRITProjectedExporterDlg::done(int result)
{
    SaveOnce();
    CXRITDlg::done(result);
}

bool CXRITProjectedExporterDlg::DestroyWindow()
{
    SaveOnce();
    return CXRITDlg::DestroyWindow();
}

// ------------------------------------------------------------------ per format

CXRITPCIExporterDlg::CXRITPCIExporterDlg(CAvailableData* catalogue, QWidget* parent)
    : CXRITProjectedExporterDlg(std::make_unique<CXRITPCIExporter>(std::string()), 102, catalogue,
                                parent)
{
}

// The format layer pairs an exporter with the number that GetProjectedSaveFilter turns into the
// file filter. The two must match, or the file chooser offers another format than the one written.
CXRITENVIExporterDlg::CXRITENVIExporterDlg(CAvailableData* catalogue, QWidget* parent)
    : CXRITProjectedExporterDlg(std::make_unique<CXRITENVIExporter>(std::string()), 103, catalogue,
                                parent)
{
}

CXRITERDASExporterDlg::CXRITERDASExporterDlg(CAvailableData* catalogue, QWidget* parent)
    : CXRITProjectedExporterDlg(std::make_unique<CXRITERDASExporter>(std::string()), 104, catalogue,
                                parent)
{
}

CXRITGeoTIFFExporterDlg::CXRITGeoTIFFExporterDlg(CAvailableData* catalogue, QWidget* parent)
    : CXRITProjectedExporterDlg(std::make_unique<CXRITGeoTIFFExporter>(std::string()), 107, catalogue,
                                parent)
{
}

// The satellite layer adds nothing but a new catalogue. The bare pointer goes up through the
// format class to CXRITDlg, and the constructors on the way neither keep nor delete it.
CMSGXRITPCIExporterDlg::CMSGXRITPCIExporterDlg(QWidget* parent)
    : CXRITPCIExporterDlg(new CMSGXRITAvailableData, parent)
{
}

CMSGXRITENVIExporterDlg::CMSGXRITENVIExporterDlg(QWidget* parent)
    : CXRITENVIExporterDlg(new CMSGXRITAvailableData, parent)
{
}

CMSGXRITERDASExporterDlg::CMSGXRITERDASExporterDlg(QWidget* parent)
    : CXRITERDASExporterDlg(new CMSGXRITAvailableData, parent)
{
}

CMSGXRITGeoTIFFExporterDlg::CMSGXRITGeoTIFFExporterDlg(QWidget* parent)
    : CXRITGeoTIFFExporterDlg(new CMSGXRITAvailableData, parent)
{
}

// The command table lists the four dialogs with this catalogue under "GK-2A", although their class
// names say COMS.
CCOMSXRITPCIExporterDlg::CCOMSXRITPCIExporterDlg(QWidget* parent)
    : CXRITPCIExporterDlg(new CCOMSXRITAvailableData, parent)
{
}

CCOMSXRITERDASExporterDlg::CCOMSXRITERDASExporterDlg(QWidget* parent)
    : CXRITERDASExporterDlg(new CCOMSXRITAvailableData, parent)
{
}

CCOMSXRITENVIExporterDlg::CCOMSXRITENVIExporterDlg(QWidget* parent)
    : CXRITENVIExporterDlg(new CCOMSXRITAvailableData, parent)
{
}

CCOMSXRITGeoTIFFExporterDlg::CCOMSXRITGeoTIFFExporterDlg(QWidget* parent)
    : CXRITGeoTIFFExporterDlg(new CCOMSXRITAvailableData, parent)
{
}

CElectroXRITPCIExporterDlg::CElectroXRITPCIExporterDlg(QWidget* parent)
    : CXRITPCIExporterDlg(new CElectroXRITAvailableData, parent)
{
}

CElectroXRITERDASExporterDlg::CElectroXRITERDASExporterDlg(QWidget* parent)
    : CXRITERDASExporterDlg(new CElectroXRITAvailableData, parent)
{
}

CElectroXRITENVIExporterDlg::CElectroXRITENVIExporterDlg(QWidget* parent)
    : CXRITENVIExporterDlg(new CElectroXRITAvailableData, parent)
{
}

CElectroXRITGeoTIFFExporterDlg::CElectroXRITGeoTIFFExporterDlg(QWidget* parent)
    : CXRITGeoTIFFExporterDlg(new CElectroXRITAvailableData, parent)
{
}

// Exporter and file filter come from the format class, so support for another satellite takes a
// catalogue, one small class for each format and their rows in the command table.
CGOESLRITPCIExporterDlg::CGOESLRITPCIExporterDlg(QWidget* parent)
    : CXRITPCIExporterDlg(new CGOESLRITAvailableData, parent)
{
}

CGOESLRITERDASExporterDlg::CGOESLRITERDASExporterDlg(QWidget* parent)
    : CXRITERDASExporterDlg(new CGOESLRITAvailableData, parent)
{
}

CGOESLRITENVIExporterDlg::CGOESLRITENVIExporterDlg(QWidget* parent)
    : CXRITENVIExporterDlg(new CGOESLRITAvailableData, parent)
{
}

CGOESLRITGeoTIFFExporterDlg::CGOESLRITGeoTIFFExporterDlg(QWidget* parent)
    : CXRITGeoTIFFExporterDlg(new CGOESLRITAvailableData, parent)
{
}

CHimawariCastXRITPCIExporterDlg::CHimawariCastXRITPCIExporterDlg(QWidget* parent)
    : CXRITPCIExporterDlg(new CHimawariCastXRITAvailableData, parent)
{
}

CHimawariCastXRITERDASExporterDlg::CHimawariCastXRITERDASExporterDlg(QWidget* parent)
    : CXRITERDASExporterDlg(new CHimawariCastXRITAvailableData, parent)
{
}

CHimawariCastXRITENVIExporterDlg::CHimawariCastXRITENVIExporterDlg(QWidget* parent)
    : CXRITENVIExporterDlg(new CHimawariCastXRITAvailableData, parent)
{
}

CHimawariCastXRITGeoTIFFExporterDlg::CHimawariCastXRITGeoTIFFExporterDlg(QWidget* parent)
    : CXRITGeoTIFFExporterDlg(new CHimawariCastXRITAvailableData, parent)
{
}

// ------------------------------------------------------------------ commands

namespace {

// Gives each dialog class a plain function of the same signature, so that the table can hold them
// all. Dlg must derive from CXRITProjectedExporterDlg and be constructible from a parent widget
// alone.
template <typename Dlg> std::unique_ptr<CXRITProjectedExporterDlg> Make(QWidget* parent)
{
    return std::make_unique<Dlg>(parent);
}

} // namespace

// The table is built at the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<TXRITExportCommand>& GetXRITExportCommands()
{
    using C = TXRITExportCommand;
    // Command numbers have gaps, for example from 32996 to 33015 and from 33016 to 33018, and the
    // order of formats differs between satellites. Look a row up by its number and do not work it
    // out from a position.
    static const std::vector<C> commands = {
        C{32989, "MSG", "CMSGXRITPCIExporterDlg", Make<CMSGXRITPCIExporterDlg>},
        C{32990, "MSG", "CMSGXRITERDASExporterDlg", Make<CMSGXRITERDASExporterDlg>},
        C{32991, "MSG", "CMSGXRITENVIExporterDlg", Make<CMSGXRITENVIExporterDlg>},
        C{32992, "MSG", "CMSGXRITGeoTIFFExporterDlg", Make<CMSGXRITGeoTIFFExporterDlg>},
        C{32993, "GOES", "CGOESLRITPCIExporterDlg", Make<CGOESLRITPCIExporterDlg>},
        C{32994, "GOES", "CGOESLRITERDASExporterDlg", Make<CGOESLRITERDASExporterDlg>},
        C{32995, "GOES", "CGOESLRITENVIExporterDlg", Make<CGOESLRITENVIExporterDlg>},
        C{32996, "GOES", "CGOESLRITGeoTIFFExporterDlg", Make<CGOESLRITGeoTIFFExporterDlg>},
        C{33015, "Himawari", "CHimawariCastXRITPCIExporterDlg", Make<CHimawariCastXRITPCIExporterDlg>},
        C{33016, "Himawari", "CHimawariCastXRITERDASExporterDlg", Make<CHimawariCastXRITERDASExporterDlg>},
        C{33018, "Himawari", "CHimawariCastXRITENVIExporterDlg", Make<CHimawariCastXRITENVIExporterDlg>},
        C{33019, "Himawari", "CHimawariCastXRITGeoTIFFExporterDlg",
          Make<CHimawariCastXRITGeoTIFFExporterDlg>},
        C{33020, "GK-2A", "CCOMSXRITPCIExporterDlg", Make<CCOMSXRITPCIExporterDlg>},
        C{33021, "GK-2A", "CCOMSXRITERDASExporterDlg", Make<CCOMSXRITERDASExporterDlg>},
        C{33022, "GK-2A", "CCOMSXRITENVIExporterDlg", Make<CCOMSXRITENVIExporterDlg>},
        C{33023, "GK-2A", "CCOMSXRITGeoTIFFExporterDlg", Make<CCOMSXRITGeoTIFFExporterDlg>},
        C{33024, "Electro", "CElectroXRITPCIExporterDlg", Make<CElectroXRITPCIExporterDlg>},
        C{33025, "Electro", "CElectroXRITERDASExporterDlg", Make<CElectroXRITERDASExporterDlg>},
        C{33026, "Electro", "CElectroXRITENVIExporterDlg", Make<CElectroXRITENVIExporterDlg>},
        C{33027, "Electro", "CElectroXRITGeoTIFFExporterDlg", Make<CElectroXRITGeoTIFFExporterDlg>},
    };
    return commands;
}

void RegisterXRITExportCommands(COstrelApp&)
{
    for (const TXRITExportCommand& command : GetXRITExportCommands()) {
        // Copied so that the handler, which runs long after this loop, does not depend on the
        // loop's variable.
        auto create = command.create;
        RegisterFrameCommand(command.commandId, FrameCommandFolder::xrit,
                             [create](QWidget* parent, std::string* folder) {
                                 // Each command gets its own dialog, destroyed when the handler
                                 // ends. The folder has to be set before DoModal, so that the
                                 // first refresh looks there, and read back before the dialog is
                                 // gone. A null folder starts with an empty path and gets nothing
                                 // back.
                                 std::unique_ptr<CXRITProjectedExporterDlg> dialog = create(parent);
                                 dialog->SetDataFolder(folder ? *folder : std::string());
                                 dialog->DoModal();
                                 if (folder)
                                     *folder = dialog->GetDataFolder();
                             });
    }
}
