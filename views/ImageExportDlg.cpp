/*
 * Runs the image export dialog: it picks an area, decorations, size limits, format and file
 * naming, next to a live preview. The choices live in a settings object that is read from the
 * registry when the controls are set up, copied to the widgets, copied back by nearly every
 * handler, and written out when the dialog is cancelled or destroyed. A ready flag brackets that
 * span, because the preview and the widgets send change signals before the settings are shown. The
 * preview writes the selection and the cursor position into line edits, so text fields are the
 * path by which its data reaches the dialog. A separate function scales an area down to the size
 * limits.
 */
#include "views/ImageExportDlg.h"

#include "core/Registry.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "platform/base/Format.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The window's sticky state and the export settings both use this one key.
std::string StickyKey()
{
    return std::string(kStickyThingsKey) + "\\" + CImageExportDlg::kStickyName;
}

// The strings are UTF-8 with a degree sign. TransferToControls looks an entry up by its exact
// text, and TransferFromControls reads the leading digits back, so a new entry must keep the form
// of a whole number followed by the sign.
const char* const kFrequencies[] = {"1\xC2\xB0",  "2\xC2\xB0",  "5\xC2\xB0",
                                    "10\xC2\xB0", "15\xC2\xB0", "20\xC2\xB0"};
// The list order of the picture formats.
const int kFormatOrder[] = {CPrintExportSettings::formatJPEG, CPrintExportSettings::formatPNG,
                            CPrintExportSettings::formatBMP, CPrintExportSettings::formatTIFF,
                            CPrintExportSettings::formatGeoTIFF};

// Blank or non-numeric text gives 0, which the callers treat as an ordinary value.
int TextToInt(const QLineEdit* edit)
{
    return std::atoi(edit->text().toStdString().c_str());
}

} // namespace

// ---------------------------------------------------------------- settings

CImageExportDlgSettings::CImageExportDlgSettings()
{
    m_layout.SetStoreOptions(true);
    m_layout.SetStoreImage(true);
    m_layout.SetStoreFileName(true);
    m_layout.SetMigrateLegacy(true);
    SetDefaults();
}

// Settings of another type, and the object itself, are ignored without an error.
CSettings& CImageExportDlgSettings::CopyFrom(const CSettings& other)
{
    if (const auto* o = dynamic_cast<const CImageExportDlgSettings*>(&other); o && o != this) {
        m_layout.CopyFrom(o->m_layout);
        m_displayOverlays = o->m_displayOverlays;
    }
    return *this;
}

void CImageExportDlgSettings::SetDefaults()
{
    CSettings::Reset();
    m_layout.SetDefaults();
    m_displayOverlays = 1;
}

// The key opened here is handed on to the base class and to the layout, so all three read from the
// same place. Each return after a successful open goes through CloseKey first.
bool CImageExportDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset) {
        m_layout.SetDefaults();
        m_displayOverlays = 1;
    }
    if (!CSettings::ReadRegistry(root, keyPath, reset, key)) {
        CloseKey(key, openKey);
        return false;
    }
    // The current flag seeds the value before the read. Any non-zero number that comes back is
    // stored as 1.
    uint32_t value = uint32_t(m_displayOverlays);
    ReadRegistryDword(&key, "Display overlays", &value, value);
    m_displayOverlays = value != 0;
    const bool ok = m_layout.ReadRegistry(root, keyPath, reset, key);
    CloseKey(key, openKey);
    return ok;
}

bool CImageExportDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    const uint32_t value = uint32_t(m_displayOverlays);
    bool ok = WriteRegistryDword(&key, "Display overlays", &value) == 0;
    // The layout is written before ok is tested, so a failure with the overlay value doesn't keep
    // the rest from being saved.
    ok = m_layout.WriteRegistry(root, keyPath, key) && ok;
    CloseKey(key, openKey);
    return ok;
}

// Shrinks the area to fit both limits and keeps its proportions; it never enlarges. With limits of
// 1000 by 400, both below kMaxSize, an area of 4000 by 2000 first becomes 1000 by 500. That is
// still too high, so the height drops to 400 and the width to 400 / 500 * 1000 = 800.
TExportImageSize ComputeExportImageSize(int areaWidth, int areaHeight, bool limitWidth, int widthLimit,
                                        bool limitHeight, int heightLimit)
{
    // kMaxSize holds even when the user sets no limit or a larger one.
    const int maxWidth =
        std::min(limitWidth ? widthLimit : CImageExportDlg::kMaxSize, int(CImageExportDlg::kMaxSize));
    const int maxHeight =
        std::min(limitHeight ? heightLimit : CImageExportDlg::kMaxSize, int(CImageExportDlg::kMaxSize));
    TExportImageSize s{areaWidth, areaHeight};
    // An empty or inverted area comes back as it is, which also keeps zero out of the divisions
    // below.
    if (areaWidth <= 0 || areaHeight <= 0)
        return s;
    if (s.width > maxWidth) {
        s.width = maxWidth;
        s.height = int(double(maxWidth) / areaWidth * areaHeight);
    }
    if (s.height > maxHeight) {
        // The scale must come from the height left by the width step, not from the area's own
        // height, because s.width has been reduced already.
        const int h = s.height;
        s.height = maxHeight;
        s.width = int(double(maxHeight) / h * s.width);
    }
    return s;
}

// ---------------------------------------------------------------- dialog

CImageExportDlg::SavePathChooser CImageExportDlg::s_saveChooser;
std::function<void(CProgressDlg&)> CImageExportDlg::s_progressHook;

// The chooser is static, so it serves every export dialog and a later call replaces it.
void CImageExportDlg::SetSavePathChooser(SavePathChooser chooser)
{
    s_saveChooser = std::move(chooser);
}

void CImageExportDlg::SetProgressHook(std::function<void(CProgressDlg&)> hook)
{
    s_progressHook = std::move(hook);
}

// Builds the widgets and connects them, but fills in no settings; that is left to InitControls.
// The widgets have Qt parents, which own and delete them.
CImageExportDlg::CImageExportDlg(QWidget* parent) : CScriptableDialog(kTemplateId, parent)
{
    setWindowTitle("Image exporter");
    m_needsImage = true;
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    top->addLayout(left, 0);
    top->addLayout(right, 1);

    auto* areaBox = new QGroupBox("Area", this);
    auto* areaGrid = new QGridLayout(areaBox);
    m_wholeImage = new QCheckBox("Whole image", areaBox);
    areaGrid->addWidget(m_wholeImage, 0, 0, 1, 4);
    const char* areaNames[4] = {"Left:", "Top:", "Width:", "Height:"};
    // Index 0 to 3 means left, top, width, height throughout the dialog. Two pairs go on each row:
    // the height, i = 3, lands in row 2 with its label in column 2 and its edit in column 3.
    for (int i = 0; i < 4; ++i) {
        m_areaLabels[i] = new QLabel(areaNames[i], areaBox);
        m_area[i] = new QLineEdit(areaBox);
        m_area[i]->setMaximumWidth(70);
        areaGrid->addWidget(m_areaLabels[i], 1 + i / 2, (i % 2) * 2);
        areaGrid->addWidget(m_area[i], 1 + i / 2, (i % 2) * 2 + 1);
    }
    left->addWidget(areaBox);

    auto* includeBox = new QGroupBox("Include", this);
    auto* includeGrid = new QGridLayout(includeBox);
    m_title = new QCheckBox("Title", includeBox);
    m_information = new QCheckBox("Information", includeBox);
    includeGrid->addWidget(m_title, 0, 0);
    includeGrid->addWidget(m_information, 0, 1);
    // The order must match the arrays of six in TransferToControls and TransferFromControls, which
    // pair boxes and settings by index alone.
    const char* decorationNames[6] = {"Map overlays",   "Station position", "Points features",
                                      "Track features", "Range rings",      "Lightning"};
    for (int i = 0; i < 6; ++i) {
        m_decorations[i] = new QCheckBox(decorationNames[i], includeBox);
        includeGrid->addWidget(m_decorations[i], 1 + i / 2, i % 2);
    }
    m_legends = new QCheckBox("Lat/lon legends", includeBox);
    m_frequencyLabel = new QLabel("Frequency:", includeBox);
    m_frequency = new QComboBox(includeBox);
    for (const char* f : kFrequencies)
        m_frequency->addItem(QString::fromUtf8(f));
    includeGrid->addWidget(m_legends, 4, 0);
    auto* frequencyRow = new QHBoxLayout;
    frequencyRow->addWidget(m_frequencyLabel);
    frequencyRow->addWidget(m_frequency);
    includeGrid->addLayout(frequencyRow, 4, 1);
    left->addWidget(includeBox);

    auto* sizeBox = new QGroupBox("Size", this);
    auto* sizeGrid = new QGridLayout(sizeBox);
    m_limitWidth = new QCheckBox("Limit width to:", sizeBox);
    m_widthEdit = new QLineEdit(sizeBox);
    m_widthSpin = new QSpinBox(sizeBox);
    m_widthPixels = new QLabel("pixels", sizeBox);
    m_limitHeight = new QCheckBox("Limit height to:", sizeBox);
    m_heightEdit = new QLineEdit(sizeBox);
    m_heightSpin = new QSpinBox(sizeBox);
    m_heightPixels = new QLabel("pixels", sizeBox);
    // The spins keep the range; the edits are what the user types in.
    m_widthSpin->hide();
    m_heightSpin->hide();
    sizeGrid->addWidget(m_limitWidth, 0, 0);
    sizeGrid->addWidget(m_widthEdit, 0, 1);
    sizeGrid->addWidget(m_widthPixels, 0, 2);
    sizeGrid->addWidget(m_limitHeight, 1, 0);
    sizeGrid->addWidget(m_heightEdit, 1, 1);
    sizeGrid->addWidget(m_heightPixels, 1, 2);
    left->addWidget(sizeBox);

    auto* formatBox = new QGroupBox("Format", this);
    auto* formatGrid = new QGridLayout(formatBox);
    m_format = new QComboBox(formatBox);
    m_reduce = new QCheckBox("Reduce to 256 colours", formatBox);
    m_qualityLabel = new QLabel("Compression quality:", formatBox);
    m_quality = new QSlider(Qt::Horizontal, formatBox);
    m_qualityText = new QLabel(formatBox);
    formatGrid->addWidget(m_format, 0, 0);
    formatGrid->addWidget(m_reduce, 0, 1, 1, 2);
    formatGrid->addWidget(m_qualityLabel, 1, 0);
    formatGrid->addWidget(m_quality, 1, 1);
    formatGrid->addWidget(m_qualityText, 1, 2);
    left->addWidget(formatBox);

    auto* nameBox = new QGroupBox("File name", this);
    auto* nameGrid = new QGridLayout(nameBox);
    m_buildName = new QCheckBox("Build file name automatically", nameBox);
    nameGrid->addWidget(m_buildName, 0, 0, 1, 4);
    // This order is also repeated in both transfer methods.
    const char* namingNames[4] = {"Satellite", "Data", "Bands", "Date/time"};
    for (int i = 0; i < 4; ++i) {
        m_naming[i] = new QCheckBox(namingNames[i], nameBox);
        nameGrid->addWidget(m_naming[i], 1, i);
    }
    left->addWidget(nameBox);

    auto* buttons = new QHBoxLayout;
    m_export = new QPushButton("Export image...", this);
    m_close = new QPushButton("Close", this);
    buttons->addWidget(m_export);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    left->addLayout(buttons);
    left->addStretch(1);

    m_preview = new COSTRELImageControl(this);
    m_preview->setMinimumSize(320, 280);
    right->addWidget(m_preview, 1);
    auto* below = new QHBoxLayout;
    m_showOverlays = new QCheckBox("Show overlays", this);
    m_position = new QLabel(this);
    m_position->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    below->addWidget(m_showOverlays);
    below->addWidget(m_position, 1);
    right->addLayout(below);
    // The preview reports its cursor into these; they stay hidden.
    m_cursorX = new QLineEdit(this);
    m_cursorY = new QLineEdit(this);
    m_cursorX->hide();
    m_cursorY->hide();

    // Qt sends clicked and activated for user actions only, so ticking a box from code runs no
    // handler. The text signals also fire on changes made by code, which is why their handlers
    // test m_controlsReady.
    connect(m_wholeImage, &QCheckBox::clicked, this, [this] { OnWholeImage(); });
    connect(m_area[3], &QLineEdit::textChanged, this, [this] {
        // The preview's first reports arrive before the settings are shown.
        if (m_controlsReady && !m_wholeImage->isChecked()) {
            TransferFromControls();
            UpdateControlStates();
        }
    });
    for (QCheckBox* b : {m_legends, m_limitWidth, m_limitHeight, m_buildName})
        connect(b, &QCheckBox::clicked, this, [this] {
            TransferFromControls();
            UpdateControlStates();
        });
    connect(m_format, &QComboBox::activated, this, [this](int) { OnFormatSelected(); });
    connect(m_widthEdit, &QLineEdit::editingFinished, this, [this] { OnWidthLimitDone(); });
    connect(m_heightEdit, &QLineEdit::editingFinished, this, [this] { OnHeightLimitDone(); });
    connect(m_showOverlays, &QCheckBox::clicked, this, [this] { OnShowOverlays(); });
    connect(m_quality, &QSlider::valueChanged, this,
            [this](int v) { m_qualityText->setText(QString::fromStdString(plat::Format("%d%%", v))); });
    connect(m_cursorX, &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_cursorY, &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_export, &QPushButton::clicked, this, [this] { OnExportImage(); });
    connect(m_close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CImageExportDlg::~CImageExportDlg() = default;

// Null when there is no image or it is of another document type, so callers must test the result.
CImageDoc* CImageExportDlg::Document() const
{
    return dynamic_cast<CImageDoc*>(m_imageDoc);
}

CImageView* CImageExportDlg::View() const
{
    return dynamic_cast<CImageView*>(m_imageView);
}

bool CImageExportDlg::OnInitDialog()
{
    return CScriptableDialog::OnInitDialog();
}

// The order matters: settings are read, ranges and the format list are set, the preview gets its
// image, and only then are the values shown. m_controlsReady goes up after that.
void CImageExportDlg::InitControls()
{
    plat::WaitCursor wait;
    const COstrelApp* app = GetOstrelApp();
    SetStickyKey(plat::HKEY_CURRENT_USER, StickyKey());
    SetRemember(app ? app->m_floatingWindows != 0 : true);
    SetResizable(true);
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, StickyKey(), false);
    // A Qt spin box starts with the range 0 to 99 and clamps what it is given, so the range has to
    // be widened before any limit is shown.
    m_widthSpin->setRange(1, kMaxSize);
    m_heightSpin->setRange(1, kMaxSize);
    // The list and m_formatMap run in parallel, since SelectedFormat uses the list index to find
    // the code. Clearing both prevents doubled entries if the setup runs again.
    m_format->clear();
    m_formatMap.clear();
    for (int code : kFormatOrder) {
        m_format->addItem(QString::fromStdString(CPrintExportSettings::GetImageFormatName(code)));
        m_formatMap.push_back(code);
    }
    m_quality->setRange(5, 100);
    m_quality->setTickInterval(5);
    m_quality->setTickPosition(QSlider::TicksBelow);
    m_preview->CreateControl(app ? app->m_temporaryPath : std::string(), nullptr, nullptr);
    m_preview->SetBackgroundColour(plat::RGB(64, 64, 64), false);

    CImageDoc* doc = Document();
    CImageView* view = View();
    // Decides whether overlays, legends and the cursor's latitude and longitude are available at
    // all.
    m_navigated = doc && doc->Definition.Navigation && doc->Definition.Navigation->IsValid();
    COSTRELImageControl* source = view ? view->GetControl() : nullptr;
    if (source && source->GetTiledImage()) {
        m_preview->SetTiledImage(source->GetTiledImage(), false, true, false, false);
        m_imageWidth = source->GetImageWidth();
        m_imageHeight = source->GetImageHeight();
        m_preview->ZoomToFit(false);
    }
    // The cursor fields are connected to the preview only for a navigated image. Otherwise they
    // get no reports from it and OnCursorPosition shows no position.
    if (m_navigated && source) {
        if (source->GetMetafileOverlay())
            m_preview->SetMetafileOverlay(source->GetMetafileOverlay(), false,
                                          m_settings.m_displayOverlays != 0, false);
        m_preview->SetOverlayOffset(-doc->NavigationOffsetX, -doc->NavigationOffsetY, false);
        m_preview->SetReport(m_cursorX, 9, "%d", false);
        m_preview->SetReport(m_cursorY, 10, "%d", false);
    }
    // The four reports feed the area edits in index order. Texts that arrive now are ignored by
    // the change handler, because the controls aren't ready yet.
    for (int i = 0; i < 4; ++i)
        m_preview->SetReport(m_area[i], 4 + i, "%d", true);

    CPrintExportSettings& l = m_settings.m_layout;
    // What the program shows at present replaces the stored choices for these seven items. Without
    // an application object the stored ones stand.
    if (app) {
        l.m_mapOverlays = app->m_autoOverlay != 0;
        l.m_stationPosition = app->m_autoStation != 0;
        l.m_pointFeatures = app->m_pointsFeaturesVisible != 0;
        l.m_trackFeatures = app->m_trackFeaturesVisible != 0;
        l.m_rangeRings = app->m_rangeRingsVisible != 0;
        l.m_lightning = app->m_lightningVisible != 0;
        l.m_latLonLegends = app->m_latLonLegendsVisible != 0;
    }
    if (m_navigated && doc && view) {
        // A document with its own overlay metafile brings its own spacing; otherwise the view's
        // control supplies it. The fraction is cut off, and a spacing missing from the list, such
        // as 7, leaves the frequency box without a selection.
        const double spacing = !doc->OverlayMetafileBits.empty() ? doc->Definition.Overlays.m_majorSpacing
                                                                 : view->GetControl()->GetLegendSpacing();
        l.m_legendsFrequency = int(spacing);
    }
    TransferToControls();
    // From here on signals may change the settings and SaveChoices may write them. Raised earlier,
    // half-filled controls could overwrite what was just read.
    m_controlsReady = true;
    CStickyDlg::InitControls();
}

// Turns edges into position and size: an area from (10, 20) to (110, 70) is shown as 10, 20, 100,
// 50. Signals are blocked so that setting the height doesn't start a transfer; callers that want
// the new area stored must call TransferFromControls themselves.
void CImageExportDlg::ShowArea(const plat::WinRect& area)
{
    const int values[4] = {area.left, area.top, area.Width(), area.Height()};
    for (int i = 0; i < 4; ++i) {
        const QSignalBlocker block(m_area[i]);
        m_area[i]->setText(QString::number(values[i]));
    }
}

// The reverse of ShowArea: right and bottom are the position plus the size, and a blank field
// counts as 0.
plat::WinRect CImageExportDlg::AreaFromEdits() const
{
    const int left = TextToInt(m_area[0]), top = TextToInt(m_area[1]);
    return {left, top, left + TextToInt(m_area[2]), top + TextToInt(m_area[3])};
}

// Gives -1 when nothing is selected, which matches no real format and is stored as such.
int CImageExportDlg::SelectedFormat() const
{
    const int index = m_format->currentIndex();
    return index >= 0 && index < int(m_formatMap.size()) ? m_formatMap[size_t(index)] : -1;
}

// Copies the settings to the widgets. It needs the image size, the format list and the ranges from
// InitControls.
void CImageExportDlg::TransferToControls()
{
    const CPrintExportSettings& l = m_settings.m_layout;
    const plat::WinRect area{l.m_left, l.m_top, l.m_right, l.m_bottom};
    // A stored area that covers the image exactly also counts as whole. For an 800 by 600 image,
    // (0, 0) to (800, 600) ticks the box even if the flag is off.
    const bool whole = l.m_wholeImage || area == plat::WinRect{0, 0, m_imageWidth, m_imageHeight};
    m_wholeImage->setChecked(whole);
    ShowArea(whole ? plat::WinRect{0, 0, m_imageWidth, m_imageHeight} : area);
    // Keeps the stored area for OnWholeImage to bring back when the box is unticked.
    m_lastArea = area;
    m_title->setChecked(l.m_title);
    m_information->setChecked(l.m_information);
    const bool values[6] = {l.m_mapOverlays,   l.m_stationPosition, l.m_pointFeatures,
                            l.m_trackFeatures, l.m_rangeRings,      l.m_lightning};
    // Without navigation the boxes appear unticked whatever the settings say.
    for (int i = 0; i < 6; ++i)
        m_decorations[i]->setChecked(m_navigated && values[i]);
    m_legends->setChecked(m_navigated && l.m_latLonLegends);
    // An interval of 10 is looked up as "10" plus the degree sign. If nothing matches, findText
    // returns -1, which clears the selection.
    m_frequency->setCurrentIndex(
        m_frequency->findText(QString::fromStdString(plat::Format("%d\xC2\xB0", l.m_legendsFrequency)),
                              Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_limitWidth->setChecked(l.m_limitWidth);
    m_limitHeight->setChecked(l.m_limitHeight);
    m_widthEdit->setText(QString::number(l.m_width));
    m_heightEdit->setText(QString::number(l.m_height));
    // The spins clamp to their range, while the edits above show the stored numbers unchanged.
    m_widthSpin->setValue(l.m_width);
    m_heightSpin->setValue(l.m_height);
    const auto it = std::find(m_formatMap.begin(), m_formatMap.end(), l.m_format);
    m_format->setCurrentIndex(it == m_formatMap.end() ? -1 : int(it - m_formatMap.begin()));
    // JPEG never goes with reduced colours; TransferFromControls applies the same rule.
    m_reduce->setChecked(l.m_format != CPrintExportSettings::formatJPEG && l.m_reduceColours);
    m_quality->setValue(l.m_quality);
    // The slider signals only real changes, so the label is set here as well in case the quality
    // equals the slider's present value.
    m_qualityText->setText(QString::fromStdString(plat::Format("%d%%", l.m_quality)));
    m_buildName->setChecked(l.m_buildNameAutomatically);
    const bool naming[4] = {l.m_includeSatellite, l.m_includeDataType, l.m_includeChannels,
                            l.m_includeDateAndTime};
    for (int i = 0; i < 4; ++i)
        m_naming[i]->setChecked(naming[i]);
    m_showOverlays->setChecked(m_settings.m_displayOverlays != 0);
    m_preview->ShowMetafileOverlay(m_settings.m_displayOverlays != 0, true);
    CScriptableDialog::TransferToControls();
}

// Copies all widgets back into the settings. If the base class refuses, it returns false before
// any of them is changed.
bool CImageExportDlg::TransferFromControls()
{
    if (!CScriptableDialog::TransferFromControls())
        return false;
    CPrintExportSettings& l = m_settings.m_layout;
    l.m_wholeImage = m_wholeImage->isChecked();
    const plat::WinRect area = AreaFromEdits();
    l.m_left = area.left;
    l.m_top = area.top;
    l.m_right = area.right;
    l.m_bottom = area.bottom;
    l.m_title = m_title->isChecked();
    l.m_information = m_information->isChecked();
    bool* values[6] = {&l.m_mapOverlays,   &l.m_stationPosition, &l.m_pointFeatures,
                       &l.m_trackFeatures, &l.m_rangeRings,      &l.m_lightning};
    for (int i = 0; i < 6; ++i)
        *values[i] = m_decorations[i]->isChecked();
    l.m_latLonLegends = m_legends->isChecked();
    // atoi stops at the degree sign, so the entry for 15 degrees gives 15. No selection is stored
    // as 0.
    l.m_legendsFrequency =
        m_frequency->currentIndex() >= 0 ? std::atoi(m_frequency->currentText().toUtf8().constData()) : 0;
    l.m_limitWidth = m_limitWidth->isChecked();
    l.m_limitHeight = m_limitHeight->isChecked();
    l.m_width = TextToInt(m_widthEdit);
    l.m_height = TextToInt(m_heightEdit);
    l.m_format = SelectedFormat();
    l.m_quality = m_quality->value();
    // Relies on l.m_format having been set just above.
    l.m_reduceColours = l.m_format != CPrintExportSettings::formatJPEG && m_reduce->isChecked();
    l.m_buildNameAutomatically = m_buildName->isChecked();
    bool* naming[4] = {&l.m_includeSatellite, &l.m_includeDataType, &l.m_includeChannels,
                       &l.m_includeDateAndTime};
    for (int i = 0; i < 4; ++i)
        *naming[i] = m_naming[i]->isChecked();
    m_settings.m_displayOverlays = m_showOverlays->isChecked();
    return true;
}

// Works from the widgets rather than from the settings and changes no values, only what is
// enabled.
void CImageExportDlg::UpdateControlStates()
{
    const bool whole = m_wholeImage->isChecked();
    for (int i = 0; i < 4; ++i) {
        m_areaLabels[i]->setEnabled(!whole);
        m_area[i]->setEnabled(!whole);
    }
    const int format = SelectedFormat();
    // GeoTIFF takes neither title nor information; OnFormatSelected also unticks them.
    const bool geo = format == CPrintExportSettings::formatGeoTIFF;
    m_title->setEnabled(!geo);
    m_information->setEnabled(!geo);
    for (QCheckBox* b : m_decorations)
        b->setEnabled(m_navigated);
    m_legends->setEnabled(m_navigated);
    m_frequencyLabel->setEnabled(m_navigated && m_legends->isChecked());
    m_frequency->setEnabled(m_navigated && m_legends->isChecked());
    for (QWidget* w : {static_cast<QWidget*>(m_widthEdit), static_cast<QWidget*>(m_widthSpin),
                       static_cast<QWidget*>(m_widthPixels)})
        w->setEnabled(m_limitWidth->isChecked());
    for (QWidget* w : {static_cast<QWidget*>(m_heightEdit), static_cast<QWidget*>(m_heightSpin),
                       static_cast<QWidget*>(m_heightPixels)})
        w->setEnabled(m_limitHeight->isChecked());
    // Quality belongs to JPEG and colour reduction to the other four formats. With no format
    // selected both are disabled.
    const bool jpeg = format == CPrintExportSettings::formatJPEG;
    m_qualityLabel->setEnabled(jpeg);
    m_quality->setEnabled(jpeg);
    m_qualityText->setEnabled(jpeg);
    m_reduce->setEnabled(format == CPrintExportSettings::formatBMP ||
                         format == CPrintExportSettings::formatTIFF ||
                         format == CPrintExportSettings::formatPNG || geo);
    for (QCheckBox* b : m_naming)
        b->setEnabled(m_buildName->isChecked());
    // A partial area needs a positive width and height. An empty field reads as 0 and so disables
    // the button.
    m_export->setEnabled(whole || (TextToInt(m_area[2]) > 0 && TextToInt(m_area[3]) > 0));
}

void CImageExportDlg::OnSizeDelta(int dx, int dy)
{
    CScriptableDialog::OnSizeDelta(dx, dy);
    // Resizing refits the image only when the preview exists and is active.
    if (m_preview && m_preview->IsActive())
        m_preview->ZoomToFit(true);
}

// Clearing the flag makes a second call do nothing, so OnCancel followed by DestroyWindow writes
// the registry once. Later signals from the preview are ignored too.
void CImageExportDlg::SaveChoices()
{
    if (m_controlsReady && TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, StickyKey());
    m_controlsReady = false;
}

void CImageExportDlg::OnCancel()
{
    // A modal run ends here without its window being destroyed.
    SaveChoices();
    CScriptableDialog::OnCancel();
}

bool CImageExportDlg::DestroyWindow()
{
    // The choices are saved first, while the widgets can still be read.
    SaveChoices();
    return CScriptableDialog::DestroyWindow();
}

// Switches between the whole image and the last selection. On an 800 by 600 image with 100, 50,
// 200, 150 in the edits, ticking the box saves that area and shows 0, 0, 800, 600; unticking it
// brings the four numbers back.
void CImageExportDlg::OnWholeImage()
{
    TransferFromControls();
    if (m_wholeImage->isChecked()) {
        // Must come before ShowArea, which overwrites the edits that hold the selection.
        m_lastArea = AreaFromEdits();
        m_preview->SetMode(0);
        m_preview->ClearSelection(true);
        // ShowArea comes after the preview calls, so the edits end up with the full size whatever
        // the preview has reported in between.
        ShowArea({0, 0, m_imageWidth, m_imageHeight});
    } else {
        m_preview->SetSelectionRect(m_lastArea, true);
        m_preview->SetMode(1);
        ShowArea(m_lastArea);
    }
    // ShowArea blocks the signals, so without this second transfer the settings would keep the
    // area from before the switch.
    TransferFromControls();
    UpdateControlStates();
}

// Choosing GeoTIFF unticks title and information for good: going back to another format enables
// the boxes but doesn't tick them again.
void CImageExportDlg::OnFormatSelected()
{
    TransferFromControls();
    if (SelectedFormat() == CPrintExportSettings::formatGeoTIFF) {
        m_title->setChecked(false);
        m_information->setChecked(false);
        // Unticking from code sends no clicked signal, so the change has to be transferred here.
        TransferFromControls();
    }
    UpdateControlStates();
}

void CImageExportDlg::OnShowOverlays()
{
    // The transfer comes first because the next line reads the flag from the settings, not from
    // the box.
    TransferFromControls();
    m_preview->ShowMetafileOverlay(m_settings.m_displayOverlays != 0, true);
}

// Runs when editing of the width ends. The hidden spin takes the typed number and clamps it to 1
// through kMaxSize, so 0 becomes 1, before the edit is checked against it. The value handed back
// isn't used here; the settings take the width from the edit at the next transfer.
bool CImageExportDlg::OnWidthLimitDone()
{
    int value = 0;
    m_widthSpin->setValue(TextToInt(m_widthEdit));
    return ValidateSpinEdit(m_widthEdit, m_widthSpin, "The width limit must be between %d and %d pixels.",
                            "%d", &value);
}

// The same check for the height, with its own edit and spin.
bool CImageExportDlg::OnHeightLimitDone()
{
    int value = 0;
    m_heightSpin->setValue(TextToInt(m_heightEdit));
    return ValidateSpinEdit(m_heightEdit, m_heightSpin, "The height limit must be between %d and %d pixels.",
                            "%d", &value);
}

// Called when either cursor field changes. The label is cleared before the tests, so an old
// position doesn't linger once the cursor fields are empty or a point has no latitude and
// longitude.
void CImageExportDlg::OnCursorPosition()
{
    if (!m_controlsReady)
        return;
    TransferFromControls();
    m_position->clear();
    CImageDoc* doc = Document();
    if (m_cursorX->text().isEmpty() || m_cursorY->text().isEmpty() || !m_navigated || !doc)
        return;
    double lat = 0, lon = 0;
    // m_navigated was set only if Navigation existed and was valid, so the test above also guards
    // this access. When the conversion fails the label stays empty.
    if (doc->Definition.Navigation->ImageToLatLon(TextToInt(m_cursorX), TextToInt(m_cursorY), &lat, &lon)) {
        const COstrelApp* app = GetOstrelApp();
        // Style 1 is used when there is no application object to ask.
        const int style = app ? app->m_positionFormat : 1;
        m_position->setText(QString::fromStdString(plat::Format(
            "Lat: %s, Lon: %s", FormatLatitude(lat, style).c_str(), FormatLongitude(lon, style).c_str())));
    }
}
