/*
 * Lets the user pick an area, a kind of value and a file format for the image in a view, and
 * writes those values to a file. The choices live in m_settings: they are read from the registry,
 * put into the controls, and read back from them at each change that is handled, before an export
 * and at closing. Filling the controls would itself set off the change handlers, so m_filling
 * holds them off meanwhile. The export goes through ExportImageViewData, which makes an exporter
 * for the chosen format and hands it an adapter that answers from the view, its document and the
 * application's settings.
 */
#include "export/gui/DataExportDlg.h"

#include "controls/ProgressDlg.h"
#include "core/Path.h"
#include "core/gui/FileDialog.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "export/DataExporter.h"
#include "export/ProjectedExporter.h"
#include "navigation/Navigation.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Stream.h"
#include "platform/gui/Dialog.h"
#include "processing/FormulaPalette.h"
#include "processing/PixelInfo.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "views/DocumentSaveDialog.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>
#include <new>

using S = CDataExportDlgSettings;

namespace {

// While this is empty OnExportData opens the ordinary file dialog; once set it is asked instead,
// for every dialog of the process.
CDataExportDlg::SavePathChooser g_saveChooser;
// When set, ExportImageViewData takes its exporter from here before it looks at the format codes,
// so even unrecognised codes reach it.
CDataExportDlg::ExporterMaker g_exporterMaker;

// InitControls reads the settings under this key and SaveAndDetach writes them there, so both have
// to build it here or the choices would not come back.
std::string StickyKey()
{
    return std::string(kStickyThingsKey) + "\\" + CDataExportDlg::kStickyName;
}

// The data export's view of an image view of the running program.
class CImageViewDataExport : public IDataExportView {
public:
    // The view is borrowed, not owned, and has to outlive this object.
    explicit CImageViewDataExport(CImageView* view) : m_view(view) {}
    CImageDoc* GetDocument() override { return m_view->GetDocument(); }
    CTiledImage* GetSourceImage() override
    {
        // Null when the view has no control yet.
        return m_view->GetControl() ? m_view->GetControl()->GetSourceImage() : nullptr;
    }
    // The top byte of the pixel is cleared before the view sees it: 0xFF102030 is passed on as
    // 0x102030. Without an application object the lightning sampling is 1.
    bool GetPixelInfo(int x, int y, uint32_t pixel, TPixelInfo* info, const TRequest& r) override
    {
        const COstrelApp* app = GetOstrelApp();
        return m_view->GetPixelInfo(x, y, pixel & 0xFFFFFFu, info, r.planes, r.raw, r.calibrated, r.radiance,
                                    r.position, r.angles, r.lightning, app ? app->m_lightningSampling : 1,
                                    r.temperatureUnits);
    }
    // Reads the palette from the document's bytes at the first call that finds some, and answers
    // from m_palette afterwards. The palette belongs to this object, so the pointer is good only
    // as long as the object is. Null means there is no document, no palette bytes, or bytes that
    // could not be read.
    const CFormulaPalette* GetFormulaPalette() override
    {
        CImageDoc* doc = GetDocument();
        if (m_paletteRead || !doc || doc->FormulaPaletteBytes.empty())
            return m_palette.get();
        // Set before the read is tried, so that bytes that fail to load are not parsed again at
        // every later call; those calls get the empty m_palette.
        m_paletteRead = true;
        auto palette = std::make_unique<CFormulaPalette>();
        try {
            plat::MemoryStream stream(doc->FormulaPaletteBytes);
            plat::Archive ar(stream, plat::Archive::load);
            palette->Serialize(ar);
        } catch (const std::exception&) {
            return nullptr;
        }
        // Kept only after Serialize has finished, so a half-read palette is never handed out.
        m_palette = std::move(palette);
        return m_palette.get();
    }
    // The application's own marker for a cell without a value, by kind of value. Without an
    // application object, or for a kind not listed here, the base class decides.
    double GetNoDataValue(int kind, int plane) override
    {
        const COstrelApp* app = GetOstrelApp();
        if (!app)
            return IDataExportView::GetNoDataValue(kind, plane);
        const TNoDataValues& n = app->m_noData;
        // Raw, calibrated and radiance markers are held per plane; a plane outside 0 to 2, such as
        // -1, takes the entry of plane 0 instead of reading past the array.
        const int p = plane >= 0 && plane <= 2 ? plane : 0;
        switch (kind) {
        case S::kRawValues:
            return double(n.raw[p]);
        case S::kCalibratedValues:
            return n.calibrated[p];
        case S::kLatitudes:
            return n.position[0];
        case S::kLongitudes:
            return n.position[1];
        case S::kProductValues:
            return n.formula;
        case S::kSolarZenith:
            return n.sunAngle[0];
        case S::kSolarAzimuth:
            return n.sunAngle[1];
        case S::kNadir:
            return n.nadir;
        case S::kPhase:
            return n.inclination;
        case S::kSatelliteZenith:
            return n.satelliteAngle[0];
        case S::kSatelliteAzimuth:
            return n.satelliteAngle[1];
        case S::kRadianceValues:
            return n.radiance[p];
        case S::kLightningFlashes:
            return double(n.lightningFlashes);
        default:
            return IDataExportView::GetNoDataValue(kind, plane);
        }
    }

private:
    CImageView* m_view;
    std::unique_ptr<CFormulaPalette> m_palette;
    // True once a read has been tried, whether or not it succeeded; a null m_palette alone could
    // not tell the two apart.
    bool m_paletteRead = false;
};

// Passes the exporter's progress, status texts and cancel queries on to the progress dialog's
// notification, which is borrowed and has to outlive this object.
class CDataExportProgress : public IProjectedExportProgress {
public:
    explicit CDataExportProgress(CProgressDlgProgressNotification* n) : m_n(n) {}
    void OnProgress(double fraction) override { m_n->OnProgress(fraction); }
    bool IsCancelled() override { return m_n->IsCancelled(); }
    bool SetStatusText(const std::string& text) override { return m_n->SetStatusText(text); }

private:
    CProgressDlgProgressNotification* m_n;
};

} // namespace

// An empty function brings the ordinary file dialog back.
void CDataExportDlg::SetSavePathChooser(SavePathChooser chooser)
{
    g_saveChooser = std::move(chooser);
}

// An empty function brings back the choice of exporter by the settings' format codes.
void CDataExportDlg::SetExporterMaker(ExporterMaker maker)
{
    g_exporterMaker = std::move(maker);
}

// Builds the widgets and connects them, but leaves the lists empty: InitControls fills them once
// an image is bound. The widgets have Qt parents, which delete them, so the raw member pointers
// need no clean-up here.
CDataExportDlg::CDataExportDlg(QWidget* parent) : CScriptableDialog(kTemplateId, parent)
{
    setWindowTitle("Data exporter");
    m_needsImage = true;
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    top->addLayout(left);

    auto* areaBox = new QGroupBox("Area", this);
    auto* areaGrid = new QGridLayout(areaBox);
    m_wholeImage = new QCheckBox("Whole image", areaBox);
    areaGrid->addWidget(m_wholeImage, 0, 0, 1, 4);
    const char* areaTexts[4] = {"Left:", "Top:", "Width:", "Height:"};
    // Two label and edit pairs to a row, below the check box: Height, i = 3, lands in row 2 with
    // its label in column 2 and its edit in column 3. The order left, top, width, height is relied
    // on wherever m_area is indexed.
    for (int i = 0; i < 4; ++i) {
        m_areaLabels[i] = new QLabel(areaTexts[i], areaBox);
        m_area[i] = new QLineEdit(areaBox);
        areaGrid->addWidget(m_areaLabels[i], 1 + i / 2, (i % 2) * 2);
        areaGrid->addWidget(m_area[i], 1 + i / 2, (i % 2) * 2 + 1);
    }
    left->addWidget(areaBox);

    auto* valueBox = new QGroupBox("Data", this);
    auto* valueGrid = new QGridLayout(valueBox);
    valueGrid->addWidget(new QLabel("Values:", valueBox), 0, 0);
    m_values = new QComboBox(valueBox);
    valueGrid->addWidget(m_values, 0, 1);
    m_planeLabel = new QLabel("Plane:", valueBox);
    m_planes = new QComboBox(valueBox);
    valueGrid->addWidget(m_planeLabel, 1, 0);
    valueGrid->addWidget(m_planes, 1, 1);
    m_unitLabel = new QLabel("Units:", valueBox);
    m_units = new QComboBox(valueBox);
    valueGrid->addWidget(m_unitLabel, 2, 0);
    valueGrid->addWidget(m_units, 2, 1);
    left->addWidget(valueBox);

    auto* formatBox = new QGroupBox("Format", this);
    auto* formatGrid = new QGridLayout(formatBox);
    m_text = new QRadioButton("Text", formatBox);
    m_binary = new QRadioButton("Binary", formatBox);
    formatGrid->addWidget(m_text, 0, 0, 1, 2);
    m_textFormatLabel = new QLabel("Format:", formatBox);
    m_textFormat = new QComboBox(formatBox);
    formatGrid->addWidget(m_textFormatLabel, 1, 0);
    formatGrid->addWidget(m_textFormat, 1, 1);
    m_delimiterLabel = new QLabel("Delimiter:", formatBox);
    m_delimiter = new QComboBox(formatBox);
    m_otherDelimiter = new QLineEdit(formatBox);
    formatGrid->addWidget(m_delimiterLabel, 2, 0);
    formatGrid->addWidget(m_delimiter, 2, 1);
    formatGrid->addWidget(m_otherDelimiter, 2, 2);
    m_qualifierLabel = new QLabel("Qualifier:", formatBox);
    m_qualifier = new QComboBox(formatBox);
    formatGrid->addWidget(m_qualifierLabel, 3, 0);
    formatGrid->addWidget(m_qualifier, 3, 1);
    formatGrid->addWidget(m_binary, 4, 0, 1, 2);
    m_binaryFormatLabel = new QLabel("Format:", formatBox);
    m_binaryFormat = new QComboBox(formatBox);
    formatGrid->addWidget(m_binaryFormatLabel, 5, 0);
    formatGrid->addWidget(m_binaryFormat, 5, 1);
    m_binaryTypeLabel = new QLabel("Type:", formatBox);
    m_binaryType = new QComboBox(formatBox);
    formatGrid->addWidget(m_binaryTypeLabel, 6, 0);
    formatGrid->addWidget(m_binaryType, 6, 1);
    m_byteOrderLabel = new QLabel("Byte order:", formatBox);
    m_byteOrder = new QComboBox(formatBox);
    formatGrid->addWidget(m_byteOrderLabel, 7, 0);
    formatGrid->addWidget(m_byteOrder, 7, 1);
    m_binaryNoData = new QLabel(formatBox);
    formatGrid->addWidget(m_binaryNoData, 8, 0, 1, 3);
    left->addWidget(formatBox);

    auto* nameBox = new QGroupBox("File name", this);
    auto* nameGrid = new QGridLayout(nameBox);
    m_buildName = new QCheckBox("Build file name automatically", nameBox);
    nameGrid->addWidget(m_buildName, 0, 0, 1, 3);
    const char* parts[5] = {"Satellite", "Data", "Band", "Values", "Date/time"};
    // Three boxes to a row: Date/time, i = 4, goes to row 2, column 1. TransferToControls and
    // TransferFromControls use the same order of the five parts.
    for (int i = 0; i < 5; ++i) {
        m_nameParts[i] = new QCheckBox(parts[i], nameBox);
        nameGrid->addWidget(m_nameParts[i], 1 + i / 3, i % 3);
    }
    left->addWidget(nameBox);
    left->addStretch(1);

    auto* right = new QVBoxLayout;
    top->addLayout(right, 1);
    m_preview = new COSTRELImageControl(this);
    m_preview->setMinimumSize(320, 240);
    right->addWidget(m_preview, 1);
    auto* under = new QHBoxLayout;
    m_showOverlays = new QCheckBox("Show overlays", this);
    m_position = new QLabel(this);
    under->addWidget(m_showOverlays);
    under->addWidget(m_position, 1);
    right->addLayout(under);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_export = new QPushButton("Export data...", this);
    m_close = new QPushButton("Close", this);
    buttons->addWidget(m_export);
    buttons->addWidget(m_close);
    right->addLayout(buttons);

    // The preview reports its cursor into these; they stay hidden.
    m_cursorX = new QLineEdit(this);
    m_cursorY = new QLineEdit(this);
    m_cursorX->hide();
    m_cursorY->hide();

    // Reads the whole dialog into m_settings, then adjusts the controls to it. While m_filling is
    // set it does nothing, as half-filled lists would otherwise overwrite the settings being
    // shown.
    auto refresh = [this] {
        if (!m_filling) {
            TransferFromControls();
            UpdateControlStates();
        }
    };
    for (QComboBox* list : {m_values, m_units, m_textFormat, m_delimiter, m_qualifier, m_binaryFormat, m_binaryType,
                            m_byteOrder})
        connect(list, &QComboBox::currentIndexChanged, this, refresh);
    // The plane has a handler of its own because the kinds of value on offer depend on it, so
    // their list is rebuilt before the settings are read.
    connect(m_planes, &QComboBox::currentIndexChanged, this, [this] { OnPlaneChange(); });
    for (QRadioButton* b : {m_text, m_binary})
        connect(b, &QRadioButton::toggled, this, refresh);
    connect(m_buildName, &QCheckBox::toggled, this, refresh);
    // Of the four area edits only the height sets off a refresh. OnWholeImage writes it last, so
    // the other three already hold their new numbers by then. With the whole image ticked the
    // change is ignored, and OnWholeImage reads the controls itself.
    connect(m_area[3], &QLineEdit::textChanged, this, [this, refresh] {
        if (!m_wholeImage->isChecked())
            refresh();
    });
    // Connected to clicked, not toggled: Qt does not emit clicked for setChecked, so
    // TransferToControls can set the box without the area being remembered or restored as if the
    // user had asked.
    connect(m_wholeImage, &QCheckBox::clicked, this, [this] { OnWholeImage(); });
    connect(m_showOverlays, &QCheckBox::clicked, this,
            [this](bool on) { m_preview->ShowMetafileOverlay(on, true); });
    connect(m_cursorX, &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_cursorY, &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_export, &QPushButton::clicked, this, [this] { OnExportData(); });
    connect(m_close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

// A modal run ends without DestroyWindow: the choices are kept here then.
CDataExportDlg::~CDataExportDlg()
{
    // After a DestroyWindow that has already saved, this finds the preview no longer in use and
    // has nothing left to do.
    SaveAndDetach();
}

// Null when no document is bound or the bound one is of another class, so callers have to test it.
CImageDoc* CDataExportDlg::Document() const
{
    return dynamic_cast<CImageDoc*>(m_imageDoc);
}

CImageView* CDataExportDlg::View() const
{
    // Null in the same way as Document, when nothing or another class of view is bound.
    return dynamic_cast<CImageView*>(m_imageView);
}

void CDataExportDlg::ShowStop(const std::string& text)
{
    plat::MessageBox(this, text, kBoxCaption, plat::MB_ICONSTOP);
}

bool CDataExportDlg::OnInitDialog()
{
    return CScriptableDialog::OnInitDialog();
}

// The list's item i stands for codes[i]. The fallback is returned when nothing is selected (index
// -1) or the index has no code, as happens while a list is being filled.
int CDataExportDlg::CurrentCode(QComboBox* list, const std::vector<int>& codes, int fallback)
{
    const int i = list->currentIndex();
    return i >= 0 && i < int(codes.size()) ? codes[size_t(i)] : fallback;
}

// A code that is not in the list selects the first item, so the control always shows something
// valid; an empty list gets no selection. Callers that need the settings to agree have to read the
// controls back afterwards.
void CDataExportDlg::SelectCode(QComboBox* list, const std::vector<int>& codes, int code)
{
    int index = 0;
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == code)
            index = int(i);
    list->setCurrentIndex(codes.empty() ? -1 : index);
}

// Clears and refills the list and its codes together, which keeps item and code at the same index.
// Clearing and adding can change the current item and so emit its signal, which is why the callers
// set m_filling first.
void CDataExportDlg::FillCodes(QComboBox* list, std::vector<int>* codes, const std::vector<int>& values,
                               const std::function<std::string(int)>& text)
{
    list->clear();
    codes->clear();
    for (int v : values) {
        list->addItem(QString::fromStdString(text(v)));
        codes->push_back(v);
    }
}

// The plane's number, not its place in the list; 0 when no plane is listed.
int CDataExportDlg::SelectedPlane() const
{
    return CurrentCode(m_planes, m_planeCodes, 0);
}

// 0 when there is no document.
int CDataExportDlg::PlaneCalibrationType(int plane) const
{
    const CImageDoc* doc = Document();
    return doc ? doc->Definition.Characteristics.GetPlaneCalibrationType(plane) : 0;
}

// Runs in a fixed order: the stored settings are read, the fixed lists are filled, the preview is
// given the view's image, the planes are listed, and only then does TransferToControls put the
// settings into the controls. That last step needs the plane codes and the image size to be known.
void CDataExportDlg::InitControls()
{
    plat::WaitCursor wait;
    // Stays set until the base class has finished too, so nothing written to a control in between
    // is read back into m_settings.
    m_filling = true;
    const COstrelApp* app = GetOstrelApp();
    SetStickyKey(plat::HKEY_CURRENT_USER, StickyKey());
    SetRemember(app && app->m_floatingWindows);
    SetResizable(true);
    m_settings.SetApplicationTemperatureUnits(app ? app->m_temperatureUnits : 0);
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, StickyKey());

    FillCodes(m_units, &m_unitCodes, {0, 1, 2}, [](int c) { return S::GetTemperatureUnitText(c, false); });
    FillCodes(m_textFormat, &m_textFormatCodes, {S::kTextCSV, S::kTextCustom},
              [](int c) { return S::GetTextFormatText(c, true); });
    FillCodes(m_delimiter, &m_delimiterCodes, {0, 1, 2, 3, 4}, S::GetTextDelimiterText);
    // "None" is offered too: a stored "None" would otherwise come back as a double quote.
    FillCodes(m_qualifier, &m_qualifierCodes, {S::kQualifierDouble, S::kQualifierSingle, S::kQualifierNone},
              S::GetTextQualifierText);
    FillCodes(m_binaryFormat, &m_binaryFormatCodes, {S::kBinaryGeoTIFF, S::kBinaryCustom}, S::GetBinaryFormatText);
    FillCodes(m_binaryType, &m_binaryTypeCodes, {0, 1, 2, 3, 4, 5, 6, 7}, S::GetBinaryTypeText);
    FillCodes(m_byteOrder, &m_byteOrderCodes, {S::kLittleEndian, S::kBigEndian}, S::GetByteOrderText);

    m_preview->CreateControl(app ? app->m_temporaryPath : std::string(), nullptr, nullptr);
    m_preview->SetBackgroundColour(plat::RGB(64, 64, 64), false);
    CImageDoc* doc = Document();
    CImageView* view = View();
    m_navigated = doc && doc->HasNavigation;
    if (view && view->GetControl()) {
        COSTRELImageControl* source = view->GetControl();
        // The preview shows the view's own tiled image rather than loading one, which is why
        // SaveAndDetach has to let go of it before the preview's resources are freed.
        m_preview->SetTiledImage(source->GetTiledImage(), false, true, false, false);
        // The size is needed to recognise a stored area that covers the whole image, and to fill
        // the edits when the whole image is ticked.
        m_imageWidth = source->GetImageWidth();
        m_imageHeight = source->GetImageHeight();
        m_preview->ZoomToFit(false);
        if (m_navigated && doc) {
            if (plat::EnhMetafile* overlay = source->GetMetafileOverlay())
                m_preview->SetMetafileOverlay(overlay, false, m_settings.m_displayOverlays, false);
            // The overlay is moved by the negated navigation offsets: offsets of 100 and 50 give
            // -100 and -50.
            m_preview->SetOverlayOffset(-doc->NavigationOffsetX, -doc->NavigationOffsetY, false);
            // Only a navigated image fills the hidden cursor edits, so the position label stays
            // empty for any other.
            m_preview->SetReport(m_cursorX, 9, "%d", false);
            m_preview->SetReport(m_cursorY, 10, "%d", false);
        }
    }
    // Connects the preview to the area edits in their order, left, top, width and height, so a
    // selection drawn there arrives as if it had been typed.
    for (int i = 0; i < 4; ++i)
        m_preview->SetReport(m_area[i], 4 + i, "%d", false);

    m_planes->clear();
    m_planeCodes.clear();
    if (doc && view) {
        std::string names[3];
        view->GetPlaneNames(&names[0], &names[1], &names[2], false, true);
        const CImageCharacteristics& c = doc->Definition.Characteristics;
        const char* formats[3] = {doc->Definition.ImageType == 5 ? "Red (%s)" : "Grey (%s)", "Green (%s)",
                                  "Blue (%s)"};
        // Lists only the planes the image has and keeps their numbers beside them: with planes 0
        // and 2 present the second item stands for plane 2, not 1.
        for (int p = 0; p < 3; ++p) {
            if (!c.PlaneExists(p))
                continue;
            m_planes->addItem(QString::fromStdString(plat::Format(formats[p], names[p].c_str())));
            m_planeCodes.push_back(p);
        }
    }
    CStickyDlg::InitControls();
    m_filling = false;
    // Called with m_filling cleared; it sets the flag again for its own time.
    TransferToControls();
}

// Rebuilds the kinds of value that the selected plane can give and keeps the earlier choice where
// it is still on offer. The plane list has to hold its selection before this runs.
void CDataExportDlg::FillValueList()
{
    // The flag is put back as it was found rather than cleared: TransferToControls calls this in
    // the middle of its own filling, OnPlaneChange outside of any.
    const bool filling = m_filling;
    m_filling = true;
    // Taken before the list is cleared. With an empty list, as TransferToControls leaves it, the
    // choice comes from m_settings instead.
    const int previous = CurrentCode(m_values, m_valueCodes, m_settings.m_values);
    std::vector<int> kinds = {S::kPixelValues};
    const CImageDoc* doc = Document();
    const COstrelApp* app = GetOstrelApp();
    if (doc) {
        const CImageDefinition& d = doc->Definition;
        const CImageCharacteristics& c = d.Characteristics;
        const int plane = SelectedPlane();
        const int f = d.DataFormat, calibrationType = c.GetPlaneCalibrationType(plane);
        bool raw = false, calibrated = false;
        // Calibrations held by the definition itself are asked first; the rules by data format
        // below apply only to a plane that has none there.
        if (d.Calibrations.HasCalibratedValues(plane)) {
            raw = d.Calibrations.GetPlaneKind(plane) >= 0;
            calibrated = d.Calibrations.GetUnitKind(plane) > 0;
        } else if (f == 1 || f == 3 || f == 7) { // HRI-PDUS, WEFAX, GVAR
            raw = true;
            // These formats need a calibration in the document as well as a calibration type of 1
            // or 2; raw values are offered without either.
            calibrated = doc->HasCalibration && (calibrationType == 1 || calibrationType == 2);
        } else if (f == 4) { // APT
            raw = true;
            calibrated = doc->HasCalibration && calibrationType == 2;
        } else if (f == 5) { // HRPT and CHRPT
            const int band = c.GetPlaneBandType(plane);
            raw = band == 1 || band == 2;
            // Here the band type decides first: outside bands 1 and 2 neither raw nor calibrated
            // values are offered. The document's HasCalibration is not asked.
            calibrated = raw && (calibrationType == 1 || calibrationType == 2);
        }
        if (raw)
            kinds.push_back(S::kRawValues);
        // Calibrated values and radiances are offered together or not at all.
        if (calibrated) {
            kinds.push_back(S::kCalibratedValues);
            kinds.push_back(S::kRadianceValues);
        }
        if (doc->HasFormulaPalette || doc->HasColourTable)
            kinds.push_back(S::kProductValues);
        if (doc->HasNavigation) {
            for (int k : {S::kLatitudes, S::kLongitudes, S::kSolarZenith, S::kSolarAzimuth, S::kSatelliteZenith,
                          S::kSatelliteAzimuth})
                kinds.push_back(k);
            // The two angles below need either an SGP4 navigation or no navigation object at all,
            // with the data held by the document. Any other navigation object rules both out.
            const bool orbit = d.Navigation && d.Navigation->GetType() == navSGP4;
            const bool noObject = !d.Navigation;
            // The nadir and phase conditions differ: format 4 with an SGP4 navigation gets the
            // phase but not the nadir, and without a navigation object the nadir needs a
            // navigation grid where the phase needs ancillary data.
            if ((f == 5 || f == 6 || f == 10 || f == 11) &&
                (orbit || (noObject && doc->NavigationKind == 0 && !doc->NavigationGrid.empty())))
                kinds.push_back(S::kNadir);
            if ((f == 4 || f == 5 || f == 6 || f == 10 || f == 11) && (orbit || (noObject && doc->HasAncillaryData)))
                kinds.push_back(S::kPhase);
        }
    }
    // Depends on the application's setting alone, so it is offered whatever the plane, and even
    // without a document.
    if (app && app->m_lightningEnabled)
        kinds.push_back(S::kLightningFlashes);
    FillCodes(m_values, &m_valueCodes, kinds, S::GetValueKindText);
    // If the earlier kind is gone, the first item, pixel values, is selected.
    SelectCode(m_values, m_valueCodes, previous);
    m_filling = filling;
}

// Puts m_settings into the controls, then reads them back. Stored values can name a plane or a
// kind that this image lacks; they are replaced by what the controls settle on.
void CDataExportDlg::TransferToControls()
{
    m_filling = true;
    S& s = m_settings;
    if (!m_planeCodes.empty()) {
        bool listed = false;
        for (int p : m_planeCodes)
            listed |= p == s.m_plane;
        // A stored plane the image lacks moves to an end of the list: with planes 0 and 1, a
        // stored 2 becomes 1 and a stored -1 becomes 0. With planes 0 and 2, a stored 1 becomes 2.
        if (!listed)
            s.m_plane = s.m_plane < m_planeCodes.front() ? m_planeCodes.front() : m_planeCodes.back();
    }
    SelectCode(m_planes, m_planeCodes, s.m_plane);
    // Emptied first so that FillValueList takes the earlier choice from m_settings and not from
    // what the list happened to show. The plane is already selected above, as the kinds depend on
    // it.
    m_valueCodes.clear();
    m_values->clear();
    FillValueList();
    SelectCode(m_values, m_valueCodes, s.m_values);
    SelectCode(m_units, m_unitCodes, s.m_temperatureUnits);
    m_text->setChecked(s.m_format == S::kFormatText);
    m_binary->setChecked(s.m_format == S::kFormatBinary);
    SelectCode(m_textFormat, m_textFormatCodes, s.m_textFormat);
    SelectCode(m_delimiter, m_delimiterCodes, s.m_textDelimiter);
    m_otherDelimiter->setText(QString::fromStdString(s.m_textOtherDelimiter));
    SelectCode(m_qualifier, m_qualifierCodes, s.m_textQualifier);
    SelectCode(m_binaryFormat, m_binaryFormatCodes, s.m_binaryFormat);
    SelectCode(m_binaryType, m_binaryTypeCodes, s.m_binaryType);
    SelectCode(m_byteOrder, m_byteOrderCodes, s.m_binaryByteOrder);

    const CPrintExportSettings& e = s.m_printExport;
    // A stored rectangle that covers exactly this image also counts as the whole image, even if
    // the box was not ticked when it was stored.
    const bool whole = e.m_wholeImage ||
                       (e.m_left == 0 && e.m_top == 0 && e.m_right == m_imageWidth && e.m_bottom == m_imageHeight);
    m_wholeImage->setChecked(whole);
    // The settings hold edges and the edits hold sizes: left 10 and right 110 show as left 10 and
    // width 100.
    const int area[4] = {whole ? 0 : e.m_left, whole ? 0 : e.m_top, whole ? m_imageWidth : e.m_right - e.m_left,
                         whole ? m_imageHeight : e.m_bottom - e.m_top};
    for (int i = 0; i < 4; ++i)
        m_area[i]->setText(QString::number(area[i]));
    // Remembered even when the whole image is ticked, so that clearing the box can bring the
    // stored area back.
    m_rememberedArea = plat::WinRect{e.m_left, e.m_top, e.m_right, e.m_bottom};
    if (!whole && m_preview->HasImage()) {
        m_preview->SetSelectionRect(e.m_left, e.m_top, e.m_right, e.m_bottom, false);
        m_preview->SetMode(CImageControl::modeSelect);
    }
    m_buildName->setChecked(e.m_buildNameAutomatically);
    const bool flags[5] = {e.m_includeSatellite, e.m_includeDataType, e.m_includeChannels, e.m_includeValues,
                           e.m_includeDateAndTime};
    for (int i = 0; i < 5; ++i)
        m_nameParts[i]->setChecked(flags[i]);
    m_showOverlays->setChecked(s.m_displayOverlays);
    m_preview->ShowMetafileOverlay(s.m_displayOverlays, true);
    // Cleared before the controls are read back, so later changes by the user are handled again.
    m_filling = false;
    // Codes the lists do not offer now read as the items shown.
    TransferFromControls();
    UpdateControlStates();
}

// Reads every choice into m_settings without checking it; the result is always true. A list with
// nothing selected gives -1 for most choices, which ExportImageViewData turns into an error where
// it concerns the format.
bool CDataExportDlg::TransferFromControls()
{
    S& s = m_settings;
    // Without a plane in the list the earlier setting stays, unlike the other lists, which fall
    // back to a fixed code.
    s.m_plane = CurrentCode(m_planes, m_planeCodes, s.m_plane);
    s.m_values = CurrentCode(m_values, m_valueCodes, -1);
    s.m_temperatureUnits = CurrentCode(m_units, m_unitCodes, 0);
    s.m_format = m_text->isChecked() ? S::kFormatText : m_binary->isChecked() ? S::kFormatBinary : -1;
    s.m_textFormat = CurrentCode(m_textFormat, m_textFormatCodes, -1);
    s.m_textDelimiter = CurrentCode(m_delimiter, m_delimiterCodes, -1);
    s.m_textOtherDelimiter = m_otherDelimiter->text().toStdString();
    s.m_textQualifier = CurrentCode(m_qualifier, m_qualifierCodes, -1);
    s.m_binaryFormat = CurrentCode(m_binaryFormat, m_binaryFormatCodes, -1);
    s.m_binaryType = CurrentCode(m_binaryType, m_binaryTypeCodes, -1);
    s.m_binaryByteOrder = CurrentCode(m_byteOrder, m_byteOrderCodes, -1);
    CPrintExportSettings& e = s.m_printExport;
    int area[4];
    // Text that does not start with a number reads as 0, so an empty edit gives 0 and an empty
    // width leaves left and right equal.
    for (int i = 0; i < 4; ++i)
        area[i] = std::atoi(m_area[i]->text().toStdString().c_str());
    e.m_left = area[0];
    e.m_top = area[1];
    // Back from size to edge: left 10 and width 100 give right 110, the first column beyond the
    // area.
    e.m_right = area[0] + area[2];
    e.m_bottom = area[1] + area[3];
    e.m_wholeImage = m_wholeImage->isChecked();
    e.m_buildNameAutomatically = m_buildName->isChecked();
    e.m_includeSatellite = m_nameParts[0]->isChecked();
    e.m_includeDataType = m_nameParts[1]->isChecked();
    e.m_includeChannels = m_nameParts[2]->isChecked();
    e.m_includeValues = m_nameParts[3]->isChecked();
    e.m_includeDateAndTime = m_nameParts[4]->isChecked();
    s.m_displayOverlays = m_showOverlays->isChecked();
    return true;
}

// Shows and enables controls to suit the choices. It goes mostly by m_settings, so the callers run
// TransferFromControls first; the whole-image box, the name box and the area's size are read from
// the controls directly.
void CDataExportDlg::UpdateControlStates()
{
    const S& s = m_settings;
    const bool whole = m_wholeImage->isChecked();
    for (int i = 0; i < 4; ++i) {
        m_area[i]->setEnabled(!whole);
        m_areaLabels[i]->setEnabled(!whole);
    }
    const bool planeKind = S::IsPlaneKind(s.m_values);
    m_planeLabel->setVisible(planeKind);
    m_planes->setVisible(planeKind);
    // The units matter only for calibrated values of a plane whose calibration type is 2, so they
    // are hidden for everything else.
    const bool units = s.m_values == S::kCalibratedValues && PlaneCalibrationType(s.m_plane) == 2;
    m_unitLabel->setVisible(units);
    m_units->setVisible(units);

    const bool text = s.m_format == S::kFormatText, binary = s.m_format == S::kFormatBinary;
    m_textFormatLabel->setEnabled(text);
    m_textFormat->setEnabled(text);
    const bool custom = s.m_textFormat == S::kTextCustom;
    // Visible follows the text format, enabled also needs Text to be selected: with Binary chosen,
    // a custom text format keeps its controls in sight but greyed.
    for (QWidget* w : std::initializer_list<QWidget*>{m_delimiterLabel, m_delimiter, m_qualifierLabel, m_qualifier,
                                                      m_otherDelimiter}) {
        w->setVisible(custom);
        w->setEnabled(custom && text);
    }
    // Comes after the loop, which has just enabled this edit along with the others; it is narrowed
    // here to the "other" delimiter.
    m_otherDelimiter->setEnabled(custom && text && s.m_textDelimiter == S::kDelimiterOther);
    m_binaryFormatLabel->setEnabled(binary);
    m_binaryFormat->setEnabled(binary);
    const bool customBinary = s.m_binaryFormat == S::kBinaryCustom;
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_binaryTypeLabel, m_binaryType, m_byteOrderLabel, m_byteOrder}) {
        w->setVisible(customBinary);
        w->setEnabled(customBinary && binary);
    }
    // A custom binary file carries no header: the dialog says what marks a cell without a value.
    m_binaryNoData->setVisible(customBinary);
    m_binaryNoData->setEnabled(customBinary && binary);
    // Shows the marker after GetBinaryRange has fitted it to the chosen type, for the same kind
    // and plane as the export. Without a view, or for a type code without a size, the label is
    // emptied so that no earlier number stays.
    if (CImageView* view = View(); view && customBinary && S::GetBinaryTypeSize(s.m_binaryType) > 0) {
        CImageViewDataExport source(view);
        const double noData = CDefaultDataExporter::GetBinaryRange(
                                  s.m_binaryType, source.GetNoDataValue(s.m_values, s.m_plane))
                                  .noData;
        m_binaryNoData->setText(QString::fromStdString(plat::Format("No data: %.10g", noData)));
    } else {
        m_binaryNoData->clear();
    }
    for (QCheckBox* b : m_nameParts)
        b->setEnabled(m_buildName->isChecked());
    // An area needs a positive width and height to be exported; text that is not a number counts
    // as 0 and disables the button. The whole image passes without this test.
    const int width = std::atoi(m_area[2]->text().toStdString().c_str());
    const int height = std::atoi(m_area[3]->text().toStdString().c_str());
    m_export->setEnabled(whole || (width > 0 && height > 0));
}

// The list of kinds is rebuilt for the new plane first and read afterwards, so m_settings gets the
// kind the list settled on, which may no longer be the earlier one.
void CDataExportDlg::OnPlaneChange()
{
    if (m_filling)
        return;
    m_settings.m_plane = SelectedPlane();
    FillValueList();
    TransferFromControls();
    UpdateControlStates();
}

// Ticking the box remembers the area in the edits and shows the whole image's; clearing it brings
// the remembered area back.
void CDataExportDlg::OnWholeImage()
{
    if (m_wholeImage->isChecked()) {
        // Read before the loop below replaces the four numbers, or the user's area would be lost.
        const int area[4] = {std::atoi(m_area[0]->text().toStdString().c_str()),
                             std::atoi(m_area[1]->text().toStdString().c_str()),
                             std::atoi(m_area[2]->text().toStdString().c_str()),
                             std::atoi(m_area[3]->text().toStdString().c_str())};
        m_rememberedArea = plat::WinRect{area[0], area[1], area[0] + area[2], area[1] + area[3]};
        m_preview->ClearSelection(true);
        m_preview->SetMode(CImageControl::modePlain);
        const int whole[4] = {0, 0, m_imageWidth, m_imageHeight};
        for (int i = 0; i < 4; ++i)
            m_area[i]->setText(QString::number(whole[i]));
    } else {
        // The edits are left to the preview's report here.
        m_preview->SetSelectionRect(m_rememberedArea, true);
        m_preview->SetMode(CImageControl::modeSelect);
        // The preview reports the selection; without an image the edits take the area themselves.
        if (!m_preview->HasImage()) {
            const int area[4] = {m_rememberedArea.left, m_rememberedArea.top, m_rememberedArea.Width(),
                                 m_rememberedArea.Height()};
            for (int i = 0; i < 4; ++i)
                m_area[i]->setText(QString::number(area[i]));
        }
    }
    // Done here in any case, as the height's handler is silent while the box is ticked or when the
    // number does not change.
    TransferFromControls();
    UpdateControlStates();
}

// Runs for a change of either cursor edit, so when both change the first run pairs one new number
// with one old; the second run puts it right.
void CDataExportDlg::OnCursorPosition()
{
    // Cleared first, so that each early return below leaves no position of an earlier pixel
    // standing.
    m_position->clear();
    const std::string xs = m_cursorX->text().toStdString(), ys = m_cursorY->text().toStdString();
    CImageView* view = View();
    CImageDoc* doc = Document();
    if (xs.empty() || ys.empty() || !view || !doc || !doc->Definition.Navigation)
        return;
    char* end = nullptr;
    const long x = std::strtol(xs.c_str(), &end, 10);
    // Anything left after the number, as in "12a", rejects the text. Empty texts were turned away
    // above, since strtol would read them as 0.
    if (*end)
        return;
    const long y = std::strtol(ys.c_str(), &end, 10);
    if (*end)
        return;
    double lat = 0, lon = 0;
    // A pixel without a position, for which the view answers false, leaves the label empty.
    if (!view->PixelToLatLon(int(x), int(y), &lat, &lon))
        return;
    const COstrelApp* app = GetOstrelApp();
    const int style = app ? app->m_positionFormat : 1;
    m_position->setText(QString::fromStdString(plat::Format("Lat: %s, Lon: %s", FormatLatitude(lat, style).c_str(),
                                                            FormatLongitude(lon, style).c_str())));
}

// Empty without a document; OnExportData then proposes no name of its own.
std::string CDataExportDlg::GetDefaultFileName() const
{
    const CImageDoc* doc = Document();
    if (!doc)
        return std::string();
    const COstrelApp* app = GetOstrelApp();
    return m_settings.GetDefaultFileName(doc->Definition, doc->DocumentPath, app ? app->m_timeInFileNames : 1);
}

// Stores the choices and lets go of the view's image. Both DestroyWindow and the destructor call
// it, as either may be the way the dialog ends; the test at the top skips a dialog whose preview
// was never started or has been freed.
void CDataExportDlg::SaveAndDetach()
{
    if (!m_preview || !m_preview->IsActive())
        return;
    // Stored at closing whether or not anything was exported, and while the controls still exist
    // to be read.
    if (TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, StickyKey());
    // The preview shows the view's own image and overlay, which stay the view's.
    m_preview->DetachMetafileOverlay(false, false);
    m_preview->ReleaseImage();
    m_preview->FreeResources();
}

bool CDataExportDlg::DestroyWindow()
{
    // Has to come before the base class takes the window down, as it reads the controls.
    SaveAndDetach();
    return CScriptableDialog::DestroyWindow();
}

// Gathers the first error found and skips the later steps once there is one. Run modes 1 and 2 use
// m_exportPath without asking; mode 1 also shows no messages, so its caller has to go by the
// result and m_lastExportPath. True is returned only when the file was written.
bool CDataExportDlg::OnExportData()
{
    // Emptied at the start, so that after a failed or cancelled run it does not name an earlier
    // export.
    m_lastExportPath.clear();
    // Read again because typing in the left, top and width edits alone sets off no refresh.
    TransferFromControls();
    const std::string formatName = m_settings.GetFormatName();
    CImageDoc* doc = Document();
    CImageView* view = View();
    COstrelApp* app = GetOstrelApp();
    std::string error;
    if (!doc || !view)
        error = "The associated image has not been set";
    else if (doc->Definition.ImageType == 4)
        error = "Data cannot be exported from charts";
    else if (doc->Definition.ImageType == 7)
        error = "Data cannot be exported from classifications";

    // In the interactive modes this is replaced by the path chosen below.
    std::string path = m_exportPath;
    if (error.empty() && m_runMode != 1 && m_runMode != 2) {
        const std::string extension = m_settings.GetFileExtension();
        const std::string proposed =
            JoinPath(app ? app->m_lastExportPath : std::string(), GetDefaultFileName());
        std::string chosen;
        const bool ok =
            g_saveChooser
                ? g_saveChooser(proposed, &chosen)
                : ChooseDocumentFile(false, "Save exported data as", proposed, extension.c_str(),
                                     plat::Format("%s file (*.%s)|*.%s|Any file (*.*)|*.*||",
                                                  formatName.c_str(), extension.c_str(), extension.c_str())
                                         .c_str(),
                                     OFN_OVERWRITEPROMPT, this, &chosen);
        // Leaving the file dialog is not an error, so nothing is reported.
        if (!ok)
            return false;
        path = chosen;
        if (app) {
            // The folder is remembered for the next proposal even if the export then fails.
            std::string folder;
            GetFolderPart(path, folder);
            app->m_lastExportPath = folder;
        }
    }
    if (error.empty() && path.empty()) {
        if (m_runMode != 1)
            ShowStop("A name for the exported data has not been specified.");
        return false;
    }
    if (error.empty()) {
        // A missing folder is created with its parents; a path without a folder part is refused.
        std::string folder;
        GetFolderPart(path, folder);
        if (folder.empty())
            error = plat::Format("The output path could not be extracted from \"%s\"", path.c_str());
        else if (!plat::FolderExists(folder) && !CreateNestedFolder(folder))
            error = plat::Format("The output path \"%s\" could not be created", folder.c_str());
    }
    bool cancelled = false;
    bool failed = !error.empty();
    if (!failed) {
        CProgressDlg progressDialog(this);
        progressDialog.Show(this, std::string());
        progressDialog.EnableCancel(true);
        progressDialog.SetStatusText("Preparing to export data...");
        // The notification refers to the dialog and the adapter to the notification, so they are
        // declared in this order and go in the reverse one.
        CProgressDlgProgressNotification notification(&progressDialog, 1);
        CDataExportProgress progress(&notification);
        // Redrawing of the view is switched off during the export. A return added between here and
        // the call that switches it on again would leave the view frozen.
        view->GetControl()->SetRedraw(false, false, false);

        if (progress.IsCancelled()) {
            error = "The export was cancelled";
            failed = true;
        } else {
            failed = !ExportImageViewData(view, m_settings, path, &progress, &error);
        }
        // Asked before the dialog is destroyed. A cancel that comes too late to stop the exporter
        // is ignored: only cancelled and failed together end the run quietly.
        cancelled = progressDialog.IsCancelled();
        view->GetControl()->SetRedraw(true, true, false);
        progressDialog.DestroyWindow();
    }
    // A stop the user asked for is no failure to report: the exporter left
    // any earlier file of that name as it was and wrote nothing.
    if (cancelled && failed)
        return false;
    if (failed) {
        // The full stop is added here, so the error texts carry none of their own. An exporter
        // that gives no text gets the plain sentence.
        if (m_runMode != 1)
            ShowStop(error.empty() ? std::string("The data could not be exported.")
                                   : "The data could not be exported.\n\n" + error + ".");
        return false;
    }
    // Set only once the export has succeeded.
    m_lastExportPath = path;
    if (m_runMode != 1)
        plat::MessageBox(this, plat::Format("The data were exported to \"%s\".", path.c_str()), kBoxCaption,
                         plat::MB_ICONINFORMATION);
    return true;
}

// Makes the exporter that suits the settings and runs it, without needing the dialog. The progress
// is handed on as given; error may be null and is otherwise always written, with an empty text on
// success.
bool ExportImageViewData(CImageView* view, CDataExportDlgSettings& settings, const std::string& path,
                         IProjectedExportProgress* progress, std::string* error)
{
    std::string failure;
    bool failed = false;
    std::unique_ptr<CDataExporter> exporter;
    try {
        if (!view || !view->GetDocument())
            failure = "The associated image has not been set";
        else if (g_exporterMaker)
            exporter = g_exporterMaker(settings);
        else if (settings.m_format == S::kFormatText) {
            // CSV and custom text share one exporter, which is given the settings with the export
            // and so can tell them apart; the same class also writes custom binary files.
            if (settings.m_textFormat == S::kTextCustom || settings.m_textFormat == S::kTextCSV)
                exporter = std::make_unique<CDefaultDataExporter>();
            else
                failure = "The selected text format is not recognised";
        } else if (settings.m_format == S::kFormatBinary) {
            if (settings.m_binaryFormat == S::kBinaryCustom)
                exporter = std::make_unique<CDefaultDataExporter>();
            else if (settings.m_binaryFormat == S::kBinaryGeoTIFF)
                exporter = std::make_unique<CGeoTIFFDataExporter>();
            else
                failure = "The selected binary format is not recognised";
        } else {
            failure = "The selected format is not recognised";
        }
    } catch (const std::bad_alloc&) {
    }
    // Reached with no text when memory ran out while making the exporter, or when the maker that
    // was set returned none.
    if (!exporter && failure.empty())
        failure = plat::Format("The %s exporter could not be created", settings.GetFormatName().c_str());
    if (exporter) {
        // Lives for this one export, so the document's palette is read at most once in it.
        CImageViewDataExport source(view);
        if (!exporter->Export(&source, &settings, path, progress)) {
            failed = true;
            failure = exporter->GetErrorText();
        }
    } else {
        failed = true;
    }
    if (error)
        *error = failure;
    return !failed;
}

// Ties the export command to a modal dialog. The image is bound before DoModal because
// InitControls takes the document, the view and the image size from it; the dialog's destructor
// stores the choices when the function ends.
void RegisterDataExportCommand()
{
    RegisterImageViewDialog(viewcmd::ExportData, [](CImageView& view, QWidget* parent) {
        CDataExportDlg dialog(parent);
        dialog.BindImage(view.GetDocument(), &view);
        dialog.DoModal();
    });
}
