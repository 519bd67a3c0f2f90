/*
 * Shows the image export choices in controls, reads them back and keeps them in the registry
 * between runs, and works out the limited size of an exported picture. The choices live in
 * m_settings: TransferToControls shows them, TransferFromControls reads them back, and the
 * handlers do that before they act on a change. Area, decorations and preview are left to
 * m_choices, while size limits, format and naming are handled here. InitControls must load the
 * settings and fill the format list before it shows them, and only then marks the controls ready.
 * SaveChoices relies on that mark when the window is destroyed.
 */
#include "export/gui/ImageExportDlg.h"

#include "core/Registry.h"
#include "documents/ImageDoc.h"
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
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The window's sticky state and the export choices share this one key, so InitControls and
// SaveChoices both build it here.
std::string StickyKey()
{
    return std::string(kStickyThingsKey) + "\\" + CImageExportDlg::kStickyName;
}

// The list order of the picture formats.
const int kFormatOrder[] = {CPrintExportSettings::formatJPEG, CPrintExportSettings::formatPNG,
                            CPrintExportSettings::formatBMP, CPrintExportSettings::formatTIFF,
                            CPrintExportSettings::formatGeoTIFF};

} // namespace

// ---------------------------------------------------------------- settings

CImageExportDlgSettings::CImageExportDlgSettings()
{
    m_layout.SetStoreOptions(true);
    m_layout.SetStoreImage(true);
    m_layout.SetStoreFileName(true);
    m_layout.SetMigrateLegacy(true);
    // A virtual call in a constructor runs this class's own version, so the object starts with
    // valid choices even if nothing is ever read from the registry.
    SetDefaults();
}

// Settings of another class, or the object itself, leave everything as it was, without an error.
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
    m_displayOverlays = true;
}

// If the key cannot be opened the members stay untouched, even with reset set. Otherwise the base
// class and the layout read through the same open key, and CloseKey is reached on each way out.
bool CImageExportDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset) {
        m_layout.SetDefaults();
        m_displayOverlays = true;
    }
    if (!CSettings::ReadRegistry(root, keyPath, reset, key)) {
        CloseKey(key, openKey);
        return false;
    }
    // The present choice is the starting value, so with reset false a read that leaves it alone
    // changes nothing. Any stored number but 0 counts as on.
    uint32_t value = m_displayOverlays ? 1u : 0u;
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
    const uint32_t value = m_displayOverlays ? 1u : 0u;
    bool ok = WriteRegistryDword(&key, "Display overlays", &value) == 0;
    // The layout's write stands left of the && so that it still runs when the overlay flag could
    // not be written; the result is true only if both succeeded.
    ok = m_layout.WriteRegistry(root, keyPath, key) && ok;
    CloseKey(key, openKey);
    return ok;
}

// Scales by the width first, then checks the resulting height. A 4000 x 3000 area with a width
// limit of 1000 becomes 1000 x 750; a height limit of 375 on top of that makes it 500 x 375. An
// area within the limits keeps its size, as nothing is ever enlarged.
TExportImageSize ComputeExportImageSize(int areaWidth, int areaHeight, bool limitWidth, int widthLimit,
                                        bool limitHeight, int heightLimit)
{
    // An unticked limit falls back to kMaxSize, and a ticked one can only lower it: a limit of
    // 20000 still gives 12000.
    const int maxWidth =
        std::min(limitWidth ? widthLimit : CImageExportDlg::kMaxSize, int(CImageExportDlg::kMaxSize));
    const int maxHeight =
        std::min(limitHeight ? heightLimit : CImageExportDlg::kMaxSize, int(CImageExportDlg::kMaxSize));
    TExportImageSize s{areaWidth, areaHeight};
    // An empty area goes back as it came, which also keeps zero out of the divisions below.
    if (areaWidth <= 0 || areaHeight <= 0)
        return s;
    if (s.width > maxWidth) {
        s.width = maxWidth;
        s.height = int(double(maxWidth) / areaWidth * areaHeight);
    }
    // The width follows the area itself, not the rounded width-limited size.
    if (s.height > maxHeight) {
        // For 1000 x 333 limited to 500 wide and 100 high, the first step gives 500 x 166 (166.5
        // cut off). From the area the width is then 300; from the rounded size it would be 301.
        s.height = maxHeight;
        s.width = int(double(maxHeight) / areaHeight * areaWidth);
    }
    return s;
}

// ---------------------------------------------------------------- dialog

CImageExportDlg::SavePathChooser CImageExportDlg::s_saveChooser;
// Both hooks are static, so one that is set serves every dialog until it is replaced.
std::function<void(CProgressDlg&)> CImageExportDlg::s_progressHook;

void CImageExportDlg::SetSavePathChooser(SavePathChooser chooser)
{
    s_saveChooser = std::move(chooser);
}

void CImageExportDlg::SetProgressHook(std::function<void(CProgressDlg&)> hook)
{
    s_progressHook = std::move(hook);
}

// Only builds and connects the controls. Their values come later, from InitControls.
CImageExportDlg::CImageExportDlg(QWidget* parent) : CScriptableDialog(kTemplateId, parent)
{
    setWindowTitle("Image exporter");
    m_needsImage = true;
    const CImageLayoutControls::TColumns columns = m_choices.BuildColumns();
    QVBoxLayout* left = columns.choices;
    QVBoxLayout* right = columns.preview;

    m_choices.BuildChoices(left);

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
    // Each spin is the arrows beside its edit: it keeps the range, steps the edit's value and
    // follows what is typed; the edit stays the place the value is read from and checked.
    for (const auto& pair : {std::pair{m_widthEdit, m_widthSpin}, std::pair{m_heightEdit, m_heightSpin}}) {
        QLineEdit* edit = pair.first;
        QSpinBox* spin = pair.second;
        spin->setRange(1, kMaxSize);
        // As wide as it is high, the spin has room for little more than its arrows; the number is
        // read in the edit.
        spin->setFixedWidth(spin->sizeHint().height());
        spin->setAlignment(Qt::AlignRight);
        // Numbers are compared, not text, so an edit holding "0500" is not rewritten when the spin
        // is at 500.
        connect(spin, &QSpinBox::valueChanged, edit, [edit](int value) {
            if (edit->text().toInt() != value)
                edit->setText(QString::number(value));
        });
        // Text that is no number or is out of range leaves the spin at its last good value: typing
        // 13000 stops it at 1300, and the next step up puts 1301 in the edit.
        connect(edit, &QLineEdit::textChanged, spin, [spin](const QString& text) {
            bool ok = false;
            const int value = text.toInt(&ok);
            if (ok && value >= spin->minimum() && value <= spin->maximum() && value != spin->value()) {
                // Without the blocker the spin's valueChanged would come back to the edit while
                // the user is still typing in it.
                const QSignalBlocker quiet(spin);
                spin->setValue(value);
            }
        });
    }
    sizeGrid->addWidget(m_limitWidth, 0, 0);
    sizeGrid->addWidget(m_widthEdit, 0, 1);
    sizeGrid->addWidget(m_widthSpin, 0, 2);
    sizeGrid->addWidget(m_widthPixels, 0, 3);
    sizeGrid->addWidget(m_limitHeight, 1, 0);
    sizeGrid->addWidget(m_heightEdit, 1, 1);
    sizeGrid->addWidget(m_heightSpin, 1, 2);
    sizeGrid->addWidget(m_heightPixels, 1, 3);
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
    // This order must match the naming arrays in TransferToControls and TransferFromControls,
    // which pair box and setting by index.
    const char* namingNames[4] = {"Satellite", "Data", "Bands", "Date/time"};
    for (int i = 0; i < 4; ++i) {
        m_naming[i] = new QCheckBox(namingNames[i], nameBox);
        nameGrid->addWidget(m_naming[i], 1, i);
    }
    left->addWidget(nameBox);

    auto* buttons = new QHBoxLayout;
    m_export = new QPushButton("Export image...", this);
    m_close = new QPushButton("Close", this);
    // The dialog's default button is a hidden, disabled OK: Enter in a field neither exports nor
    // closes.
    m_ok = new QPushButton("OK", this);
    m_ok->setDefault(true);
    m_ok->setEnabled(false);
    m_ok->hide();
    buttons->addWidget(m_export);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    left->addLayout(buttons);
    left->addStretch(1);

    m_choices.BuildPreview(right);

    // clicked comes only from the user, not from setChecked. With toggled, TransferToControls
    // would set off a read-back while half the controls still held old values, and overwrite the
    // settings it is showing.
    for (QCheckBox* b : {m_limitWidth, m_limitHeight, m_buildName})
        connect(b, &QCheckBox::clicked, this, [this] {
            TransferFromControls();
            UpdateControlStates();
        });
    // activated, like clicked, stays silent when the code changes the selection.
    connect(m_format, &QComboBox::activated, this, [this](int) { OnFormatSelected(); });
    // editingFinished comes on Enter or when the field loses focus, so a half-typed number is not
    // checked.
    connect(m_widthEdit, &QLineEdit::editingFinished, this, [this] { OnWidthLimitDone(); });
    connect(m_heightEdit, &QLineEdit::editingFinished, this, [this] { OnHeightLimitDone(); });
    connect(m_choices.ShowOverlaysBox(), &QCheckBox::clicked, this, [this] { OnShowOverlays(); });
    connect(m_quality, &QSlider::valueChanged, this,
            [this](int v) { m_qualityText->setText(QString::fromStdString(plat::Format("%d%%", v))); });
    connect(m_choices.CursorX(), &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_choices.CursorY(), &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_export, &QPushButton::clicked, this, [this] { OnExportImage(); });
    connect(m_close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CImageExportDlg::~CImageExportDlg() = default;

// Null when there is no document or it is of another class; View works the same way.
CImageDoc* CImageExportDlg::Document() const
{
    return dynamic_cast<CImageDoc*>(m_imageDoc);
}

CImageView* CImageExportDlg::View() const
{
    return dynamic_cast<CImageView*>(m_imageView);
}

void CImageExportDlg::InitControls()
{
    plat::WaitCursor wait;
    const COstrelApp* app = GetOstrelApp();
    SetStickyKey(plat::HKEY_CURRENT_USER, StickyKey());
    // Without an application object the window's state is remembered.
    SetRemember(app ? app->m_floatingWindows != 0 : true);
    SetResizable(true);
    // reset is false and the result is ignored: on a first run, with no key yet, the defaults from
    // the constructor stand.
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, StickyKey(), false);
    m_widthSpin->setRange(1, kMaxSize);
    m_heightSpin->setRange(1, kMaxSize);
    m_format->clear();
    // List and map are filled together, so that row i of the list has the code m_formatMap[i].
    // Clearing both keeps a second run from doubling the entries.
    m_formatMap.clear();
    for (int code : kFormatOrder) {
        m_format->addItem(QString::fromStdString(CPrintExportSettings::GetImageFormatName(code)));
        m_formatMap.push_back(code);
    }
    m_quality->setRange(5, 100);
    m_quality->setTickInterval(5);
    m_quality->setTickPosition(QSlider::TicksBelow);

    CImageDoc* doc = Document();
    CImageView* view = View();
    m_choices.StartPreview(app, doc, view, m_settings.m_displayOverlays);
    CPrintExportSettings& l = m_settings.m_layout;
    // Comes after the registry read and before TransferToControls, so that any change it makes to
    // the layout wins over the stored values and reaches the controls.
    m_choices.TakeShownLayout(app, doc, view, l);
    TransferToControls();
    // Set only once the controls hold real values. A window destroyed earlier then does not write
    // empty controls over the stored choices.
    m_choices.SetControlsReady(true);
    CStickyDlg::InitControls();
}

// Gives -1 when no row is selected; UpdateControlStates then disables both the quality and the
// colour reduction.
int CImageExportDlg::SelectedFormat() const
{
    const int index = m_format->currentIndex();
    return index >= 0 && index < int(m_formatMap.size()) ? m_formatMap[size_t(index)] : -1;
}

void CImageExportDlg::TransferToControls()
{
    const CPrintExportSettings& l = m_settings.m_layout;
    m_choices.ShowLayout(l);
    m_limitWidth->setChecked(l.m_limitWidth);
    m_limitHeight->setChecked(l.m_limitHeight);
    // Setting the text also moves the spin, through the textChanged connection.
    m_widthEdit->setText(QString::number(l.m_width));
    m_heightEdit->setText(QString::number(l.m_height));
    // A stored code that is not in the list selects no row instead of a wrong one.
    const auto it = std::find(m_formatMap.begin(), m_formatMap.end(), l.m_format);
    m_format->setCurrentIndex(it == m_formatMap.end() ? -1 : int(it - m_formatMap.begin()));
    m_reduce->setChecked(l.m_format != CPrintExportSettings::formatJPEG && l.m_reduceColours);
    m_quality->setValue(l.m_quality);
    // The slider sends no valueChanged if it already has this value, so the text is set here as
    // well.
    m_qualityText->setText(QString::fromStdString(plat::Format("%d%%", l.m_quality)));
    m_buildName->setChecked(l.m_buildNameAutomatically);
    const bool naming[4] = {l.m_includeSatellite, l.m_includeDataType, l.m_includeChannels,
                            l.m_includeDateAndTime};
    for (int i = 0; i < 4; ++i)
        m_naming[i]->setChecked(naming[i]);
    m_choices.ShowOverlaysBox()->setChecked(m_settings.m_displayOverlays);
    // setChecked does not send clicked, so OnShowOverlays does not run and the preview has to be
    // told here.
    m_choices.Preview()->ShowMetafileOverlay(m_settings.m_displayOverlays, true);
    CScriptableDialog::TransferToControls();
}

// If the base class refuses, m_settings is left unchanged. The limits are read even when their
// boxes are unticked, so a typed number is kept for later.
bool CImageExportDlg::TransferFromControls()
{
    if (!CScriptableDialog::TransferFromControls())
        return false;
    CPrintExportSettings& l = m_settings.m_layout;
    m_choices.ReadLayout(l);
    l.m_limitWidth = m_limitWidth->isChecked();
    l.m_limitHeight = m_limitHeight->isChecked();
    l.m_width = CImageLayoutControls::TextToInt(m_widthEdit);
    l.m_height = CImageLayoutControls::TextToInt(m_heightEdit);
    l.m_format = SelectedFormat();
    l.m_quality = m_quality->value();
    // JPEG stores false but leaves the box ticked. Going from PNG to JPEG and back in one session
    // therefore restores the choice, while closing the dialog on JPEG saves it as off.
    l.m_reduceColours = l.m_format != CPrintExportSettings::formatJPEG && m_reduce->isChecked();
    l.m_buildNameAutomatically = m_buildName->isChecked();
    bool* naming[4] = {&l.m_includeSatellite, &l.m_includeDataType, &l.m_includeChannels,
                       &l.m_includeDateAndTime};
    for (int i = 0; i < 4; ++i)
        *naming[i] = m_naming[i]->isChecked();
    m_settings.m_displayOverlays = m_choices.ShowOverlaysBox()->isChecked();
    return true;
}

void CImageExportDlg::UpdateControlStates()
{
    m_choices.UpdateStates();
    const int format = SelectedFormat();
    const bool geo = format == CPrintExportSettings::formatGeoTIFF;
    m_choices.TitleBox()->setEnabled(!geo);
    m_choices.InformationBox()->setEnabled(!geo);
    // The casts give the braced list a single element type, which the loop needs.
    for (QWidget* w : {static_cast<QWidget*>(m_widthEdit), static_cast<QWidget*>(m_widthSpin),
                       static_cast<QWidget*>(m_widthPixels)})
        w->setEnabled(m_limitWidth->isChecked());
    for (QWidget* w : {static_cast<QWidget*>(m_heightEdit), static_cast<QWidget*>(m_heightSpin),
                       static_cast<QWidget*>(m_heightPixels)})
        w->setEnabled(m_limitHeight->isChecked());
    const bool jpeg = format == CPrintExportSettings::formatJPEG;
    m_qualityLabel->setEnabled(jpeg);
    m_quality->setEnabled(jpeg);
    m_qualityText->setEnabled(jpeg);
    m_reduce->setEnabled(format == CPrintExportSettings::formatBMP ||
                         format == CPrintExportSettings::formatTIFF ||
                         format == CPrintExportSettings::formatPNG || geo);
    for (QCheckBox* b : m_naming)
        b->setEnabled(m_buildName->isChecked());
    m_export->setEnabled(m_choices.AreaChosen());
}

void CImageExportDlg::OnSizeDelta(int dx, int dy)
{
    CScriptableDialog::OnSizeDelta(dx, dy);
    // After the base class has handled the new size, so the preview is fitted to the space it now
    // has.
    m_choices.FitPreview();
}

void CImageExportDlg::SaveChoices()
{
    // The ready mark is tested first, so controls that were never filled are not read. If the
    // read-back fails, the registry keeps its old values.
    if (m_choices.ControlsReady() && TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, StickyKey());
    // Cleared whatever the outcome, so a second DestroyWindow neither reads the controls nor
    // writes again.
    m_choices.SetControlsReady(false);
}

bool CImageExportDlg::DestroyWindow()
{
    // Must come before the base class takes the window down, as the choices are read from its
    // controls.
    SaveChoices();
    return CScriptableDialog::DestroyWindow();
}

// GeoTIFF goes without title and information band, so their boxes are cleared, and the second
// transfer brings that into the settings. Choosing another format afterwards enables the boxes
// again but does not tick them.
void CImageExportDlg::OnFormatSelected()
{
    TransferFromControls();
    if (SelectedFormat() == CPrintExportSettings::formatGeoTIFF) {
        m_choices.TitleBox()->setChecked(false);
        m_choices.InformationBox()->setChecked(false);
        TransferFromControls();
    }
    UpdateControlStates();
}

void CImageExportDlg::OnShowOverlays()
{
    TransferFromControls();
    m_choices.Preview()->ShowMetafileOverlay(m_settings.m_displayOverlays, true);
}

// The number itself is dropped here, since TransferFromControls reads it from the edit; callers
// get only whether it passed.
bool CImageExportDlg::OnWidthLimitDone()
{
    int value = 0;
    return ValidateSpinEdit(m_widthEdit, m_widthSpin, "The width limit must be between %d and %d pixels.",
                            "%d", &value);
}

bool CImageExportDlg::OnHeightLimitDone()
{
    int value = 0;
    return ValidateSpinEdit(m_heightEdit, m_heightSpin, "The height limit must be between %d and %d pixels.",
                            "%d", &value);
}

// Runs on every change of either cursor field, so also for each key typed.
void CImageExportDlg::OnCursorPosition()
{
    m_choices.OnCursorPosition(Document());
}
