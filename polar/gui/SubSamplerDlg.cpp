/*
 * Turns a recorded polar-orbiter pass into a smaller image: the user picks a pass, channels, 8-bit
 * limits, an area of the preview and a reduction factor, then creates, views and saves the result.
 * A shared base dialog runs this workflow, while the HRPT, AHRPT and DMSP dialogs supply channels,
 * pass loading and row sources. Loading fills the pass statistics and calibrations, from which the
 * channel limits come. Creating reads rows through those limits into a source image, then enhances
 * a view image from it. Saving needs the navigation, calibrations and enhancement that a
 * successful creation leaves behind; m_created and m_saved tell whether an image exists and is
 * stored.
 */
#include "polar/gui/SubSamplerDlg.h"

#include "calibration/Calibration.h"
#include "calibration/CalibrationArray.h"
#include "controls/ComboBoxes.h"
#include "controls/GraphControl.h"
#include "controls/Popup.h"
#include "controls/ProgressDlg.h"
#include "core/Path.h"
#include "core/gui/FileDialog.h"
#include "documents/ImageDefinition.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "overlays/gui/OverlaysDlg.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/Format.h"
#include "platform/gui/ScrollablePage.h"
#include "polar/AHRPTFile.h"
#include "polar/HRPTFile.h"
#include "polar/PolarDataTypes.h"
#include "polar/SubSampleNavigation.h"
#include "processing/EnhancementEngine.h"
#include "processing/gui/EnhancementCombos.h"
#include "processing/gui/PlaneBitmaps.h"
#include "shell/FrameCommands.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/OstrelImageControl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

// Graph colours of the grey, red, green and blue rows, indexed by row. A COLORREF keeps red in its
// lowest byte, so 0x8080FF is light red and 0xFF8080 light blue.
constexpr plat::COLORREF kRowColours[4] = {0xC0C0C0, 0x8080FF, 0x80FF80, 0xFF8080};
constexpr plat::COLORREF kBackground = 0x404040;
// Fields of a limits row: minimum count and value, maximum count and value, divisor.
enum { fieldMinCount, fieldMinValue, fieldMaxCount, fieldMaxValue, fieldDivisor };

// Makes an edit that shows text but takes no typing. A width of 0 leaves the sizing to the layout.
QLineEdit* ReadOnlyEdit(QWidget* parent, int width = 0)
{
    auto* e = new QLineEdit(parent);
    e->setReadOnly(true);
    if (width > 0)
        e->setFixedWidth(width);
    return e;
}

// Makes an invisible edit used as a mailbox: a graph or image control writes a number into it as
// text, and its textChanged signal carries the change to a handler of the dialog.
QLineEdit* HiddenEdit(QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->hide();
    return e;
}

std::string FolderOf(const std::string& path)
{
    std::string folder;
    GetFolderPart(path, folder);
    return folder;
}

} // namespace

// countRange sets the histogram's horizontal axis and the raw depth: 1024 gives 10 bits, 255 gives
// 8. clipFraction goes to ComputeChannelLimits at each pass load. The channel lists are still
// empty here, because the derived constructors add their channels after this one has run.
CPolarOrbiterSubSamplerDlg::CPolarOrbiterSubSamplerDlg(int dataType, double countRange, double clipFraction,
                                                       QWidget* parent)
    : CPolarOrbiterDlg(dataType, IDD, parent), m_countRange(countRange), m_clipFraction(clipFraction),
      m_rawBits(countRange > 256 ? 10 : 8), m_acquisitionTime(86399), m_acquisitionOffset(0)
{
    m_progress = std::make_unique<CProgressDlg>();
    m_notification = std::make_unique<CProgressDlgProgressNotification>(m_progress.get(), 1);
    BuildControls();
    // These point at the members that DoDataExchange moves, so whoever reads through them sees the
    // controls' state as of the last exchange.
    m_folder = &m_pathValue;
    m_passIndex = &m_passIndexValue;
    m_overlayFlag = &m_showOverlaysValue;
}

// The notification was built on a raw pointer to the progress dialog, so it is destroyed first.
CPolarOrbiterSubSamplerDlg::~CPolarOrbiterSubSamplerDlg()
{
    ClearCreatedImage();
    m_notification.reset();
    m_progress.reset();
}

// Creates the widgets and connects them: settings and buttons in the left column, position text
// and image in the right. Ranges, list contents and values are left to InitControls, which runs
// once the derived class has named its channels.
void CPolarOrbiterSubSamplerDlg::BuildControls()
{
    auto* top = new QHBoxLayout(this);
    // The settings scroll on a screen too small for them; the buttons below stay in reach.
    auto* leftColumn = new QVBoxLayout;
    top->addLayout(leftColumn);
    auto* leftPage = new QWidget;
    auto* left = new QVBoxLayout(leftPage);
    left->setContentsMargins(0, 0, 0, 0);
    leftColumn->addWidget(plat::ScrollablePage(leftPage), 1);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel("Path:", this));
    m_pathEdit = ReadOnlyEdit(this);
    pathRow->addWidget(m_pathEdit, 1);
    m_chooseButton = new QPushButton("Choose...", this);
    m_refreshButton = new QPushButton("Refresh", this);
    pathRow->addWidget(m_chooseButton);
    pathRow->addWidget(m_refreshButton);
    left->addLayout(pathRow);

    auto* passRow = new QHBoxLayout;
    passRow->addWidget(new QLabel("Image:", this));
    m_passCombo = new CMultiColumnComboBox(this);
    passRow->addWidget(m_passCombo, 1);
    m_latestButton = new QPushButton("Latest", this);
    passRow->addWidget(m_latestButton);
    left->addLayout(passRow);
    m_passText = new QLabel(this);
    left->addWidget(m_passText);

    auto* planes = new QGroupBox("Planes", this);
    auto* planesLayout = new QGridLayout(planes);
    m_singleRadio = new QRadioButton("Single plane", planes);
    m_multiRadio = new QRadioButton("Multi-plane", planes);
    // The plane choice and the histogram row share their box; without groups
    // of their own, choosing a row would clear the plane choice.
    auto* planeChoice = new QButtonGroup(planes);
    planeChoice->addButton(m_singleRadio);
    planeChoice->addButton(m_multiRadio);
    auto* rowChoice = new QButtonGroup(planes);
    planesLayout->addWidget(m_singleRadio, 0, 0);
    planesLayout->addWidget(m_multiRadio, 0, 1);
    m_automaticCheck = new QCheckBox("Automatic", planes);
    planesLayout->addWidget(new QLabel("8-bit reduction", planes), 0, 3, 1, 2);
    planesLayout->addWidget(m_automaticCheck, 0, 5, 1, 2);
    // Each channel list has its plane's bitmap beside it, named for those who cannot see it.
    static const int kRowBitmaps[4] = {kBitmapGreyPlane, kBitmapRedPlane, kBitmapGreenPlane,
                                       kBitmapBluePlane};
    static const char* const kRowNames[4] = {"Grey", "Red", "Green", "Blue"};
    planesLayout->addWidget(new QLabel("Minimum", planes), 1, 3, 1, 2);
    planesLayout->addWidget(new QLabel("Maximum", planes), 1, 5, 1, 2);
    planesLayout->addWidget(new QLabel("Divisor", planes), 1, 7);
    for (int row = 0; row < 4; ++row) {
        auto* bitmap = new QLabel(planes);
        bitmap->setPixmap(PlaneBitmap(kRowBitmaps[row]));
        bitmap->setAccessibleName(kRowNames[row]);
        bitmap->setToolTip(kRowNames[row]);
        planesLayout->addWidget(bitmap, row + 2, 0);
        m_channelCombos[size_t(row)] = new QComboBox(planes);
        planesLayout->addWidget(m_channelCombos[size_t(row)], row + 2, 1);
        m_rowRadios[size_t(row)] = new QRadioButton(planes);
        rowChoice->addButton(m_rowRadios[size_t(row)]);
        planesLayout->addWidget(m_rowRadios[size_t(row)], row + 2, 2);
        for (int f = 0; f < 5; ++f) {
            m_limitEdits[size_t(row)][size_t(f)] = ReadOnlyEdit(planes, 56);
            // Column 3 + f lines the fields up with their headings: count and value of the minimum
            // in 3 and 4, those of the maximum in 5 and 6, the divisor in 7.
            planesLayout->addWidget(m_limitEdits[size_t(row)][size_t(f)], row + 2, 3 + f);
        }
        // activated reports a choice by the user and not an index set from code, so a data
        // exchange does not come back here. The row is captured by value because the loop variable
        // is gone by the time the handler runs.
        connect(m_channelCombos[size_t(row)], qOverload<int>(&QComboBox::activated), this,
                [this, row](int) { OnChannelChanged(row); });
        connect(m_rowRadios[size_t(row)], &QRadioButton::clicked, this, [this, row] { OnRowChosen(row); });
    }
    left->addWidget(planes);
    m_referenceCombo = m_channelCombos[0];

    m_histogram = new CGraphControl(this);
    m_histogram->setMinimumHeight(140);
    left->addWidget(m_histogram);
    // The histogram's two sliders write their positions into these once ShowHistogram has attached
    // them; OnSliderMoved then reads the text.
    m_minEdit = HiddenEdit(this);
    m_maxEdit = HiddenEdit(this);

    auto* middle = new QHBoxLayout;
    auto* sub = new QGroupBox("Sub-sample", this);
    auto* subLayout = new QGridLayout(sub);
    m_factorSlider = new CSlimlineSliderControl(sub);
    m_factorSlider->setOrientation(Qt::Horizontal);
    subLayout->addWidget(new QLabel("1:1", sub), 0, 0);
    subLayout->addWidget(m_factorSlider, 0, 1);
    subLayout->addWidget(new QLabel("1:32", sub), 0, 2);
    m_factorEdit = ReadOnlyEdit(sub, 64);
    m_factorSpin = new QSpinBox(sub);
    subLayout->addWidget(m_factorEdit, 1, 1);
    subLayout->addWidget(m_factorSpin, 1, 2);
    middle->addWidget(sub);
    auto* size = new QGroupBox("Size", this);
    auto* sizeLayout = new QGridLayout(size);
    m_widthEdit = ReadOnlyEdit(size, 64);
    m_heightEdit = ReadOnlyEdit(size, 64);
    sizeLayout->addWidget(new QLabel("Width:", size), 0, 0);
    sizeLayout->addWidget(m_widthEdit, 0, 1);
    sizeLayout->addWidget(new QLabel("pixels", size), 0, 2);
    sizeLayout->addWidget(new QLabel("Height:", size), 1, 0);
    sizeLayout->addWidget(m_heightEdit, 1, 1);
    sizeLayout->addWidget(new QLabel("pixels", size), 1, 2);
    m_selectAllButton = new QPushButton("Select all", size);
    m_selectNoneButton = new QPushButton("Select none", size);
    sizeLayout->addWidget(m_selectAllButton, 2, 0, 1, 2);
    sizeLayout->addWidget(m_selectNoneButton, 2, 2);
    middle->addWidget(size);
    left->addLayout(middle);

    auto* options = new QGroupBox("Options", this);
    auto* optionsLayout = new QGridLayout(options);
    optionsLayout->addWidget(new QLabel("Missing data:", options), 0, 0);
    m_blankRadio = new QRadioButton("Blank line", options);
    m_repairRadio = new QRadioButton("Repair", options);
    optionsLayout->addWidget(m_blankRadio, 0, 1);
    optionsLayout->addWidget(m_repairRadio, 0, 2);
    m_overlaysButton = new QPushButton("Overlays...", options);
    optionsLayout->addWidget(m_overlaysButton, 0, 3);
    optionsLayout->addWidget(new QLabel("Enhancement:", options), 1, 0);
    m_curveCombo = new QComboBox(options);
    optionsLayout->addWidget(m_curveCombo, 1, 1, 1, 3);
    left->addWidget(options);

    auto* view = new QGroupBox("View", this);
    auto* viewLayout = new QHBoxLayout(view);
    m_previewRadio = new QRadioButton("Preview", view);
    m_createdRadio = new QRadioButton("Created image", view);
    m_showOverlaysCheck = new QCheckBox("Show overlays", view);
    viewLayout->addWidget(m_previewRadio);
    viewLayout->addWidget(m_createdRadio);
    viewLayout->addWidget(m_showOverlaysCheck);
    left->addWidget(view);

    auto* buttons = new QHBoxLayout;
    m_createButton = new QPushButton("Create image", this);
    m_nudgeButton = new QPushButton("Nudge overlays", this);
    m_nudgeButton->setCheckable(true);
    m_saveButton = new QPushButton("Save as...", this);
    m_openAfterCheck = new QCheckBox("Open after saving", this);
    m_closeButton = new QPushButton("Close", this);
    buttons->addWidget(m_createButton);
    buttons->addWidget(m_nudgeButton);
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_openAfterCheck);
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    leftColumn->addLayout(buttons);

    auto* right = new QVBoxLayout;
    top->addLayout(right, 1);
    m_positionText = new QLabel(this);
    m_positionText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->addWidget(m_positionText);
    auto* frame = new QGroupBox(this);
    frame->setMinimumSize(300, 420);
    auto* frameLayout = new QVBoxLayout(frame);
    m_preview = new COSTRELImageControl(frame);
    m_image = new COSTRELImageControl(frame);
    m_image->hide();
    auto* noPreview = new QLabel("(no preview available)", frame);
    noPreview->setAlignment(Qt::AlignCenter);
    // The preview, the created image and the notice share one frame. SwitchView hides one image
    // and shows the other, so the visible one gets the room.
    frameLayout->addWidget(m_preview, 1);
    frameLayout->addWidget(m_image, 1);
    frameLayout->addWidget(noPreview, 1);
    right->addWidget(frame, 1);
    m_previewFrame = nullptr;
    m_noPreviewText = noPreview;
    m_columnEdit = HiddenEdit(this);
    m_lineEdit = HiddenEdit(this);
    m_selectionEdit = HiddenEdit(this);
    m_imageColumnEdit = HiddenEdit(this);
    m_imageLineEdit = HiddenEdit(this);

    connect(m_chooseButton, &QPushButton::clicked, this, [this] {
        if (!ConfirmDiscard())
            return;
        const std::string name = GetPolarDataTypeName(m_dataType);
        OnBrowseFolder(plat::Format("%s data path", name.c_str()),
                       plat::Format("Choose a folder which contains archived %s data.", name.c_str()));
    });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] {
        if (IsRefreshing() || ConfirmDiscard())
            StartRefresh();
    });
    connect(m_latestButton, &QPushButton::clicked, this, [this] {
        if (ConfirmDiscard())
            OnLatest();
    });
    connect(m_passCombo, qOverload<int>(&QComboBox::activated), this, [this](int) {
        if (ConfirmDiscard()) {
            OnPassSelected();
        } else {
            // The user kept the unsaved image, so the list returns to the pass it belongs to.
            // m_passIndexValue still holds that pass, because no exchange has read the combo since
            // the new choice.
            m_passCombo->blockSignals(true);
            m_passCombo->setCurrentIndex(m_passIndexValue);
            m_passCombo->blockSignals(false);
        }
    });
    // clicked answers the user's press and not setChecked, so code that sets a radio button must
    // also call the matching update itself, as LoadPass and OnCreateImage do with SwitchView.
    connect(m_singleRadio, &QRadioButton::clicked, this, [this] { OnPlanesChanged(); });
    connect(m_multiRadio, &QRadioButton::clicked, this, [this] { OnPlanesChanged(); });
    connect(m_automaticCheck, &QCheckBox::clicked, this, [this] { OnAutomaticChanged(); });
    connect(m_minEdit, &QLineEdit::textChanged, this, [this] { OnSliderMoved(true); });
    connect(m_maxEdit, &QLineEdit::textChanged, this, [this] { OnSliderMoved(false); });
    // Slider and spin box feed the same handler, which writes the value to both with their signals
    // blocked.
    connect(m_factorSlider, &QSlider::valueChanged, this, [this](int v) { OnFactorChanged(v); });
    connect(m_factorSpin, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) { OnFactorChanged(v); });
    connect(m_selectAllButton, &QPushButton::clicked, this, [this] { OnSelectAll(); });
    connect(m_selectNoneButton, &QPushButton::clicked, this, [this] { OnSelectNone(); });
    connect(m_previewRadio, &QRadioButton::clicked, this, [this] { OnViewChanged(); });
    connect(m_createdRadio, &QRadioButton::clicked, this, [this] { OnViewChanged(); });
    connect(m_showOverlaysCheck, &QCheckBox::clicked, this, [this] { OnShowOverlays(); });
    connect(m_createButton, &QPushButton::clicked, this, [this] { OnCreateImage(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { OnSaveAs(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { OnCancel(); });
    // toggled, unlike clicked, also fires on setChecked(false). The places that release the button
    // from code therefore put the created image back into pan mode as well.
    connect(m_nudgeButton, &QPushButton::toggled, this, [this](bool on) {
        m_image->SetMode(on ? int(COSTRELImageControl::modeNudge) : int(CImageControl::modePan));
    });
    connect(m_selectionEdit, &QLineEdit::textChanged, this, [this] { OnSelectionChanged(); });
    // The position text is shared by both images. These two handlers act unless the created image
    // is chosen, and UpdateImagePosition acts only when it is, so neither overwrites the other's
    // text.
    connect(m_columnEdit, &QLineEdit::textChanged, this, [this] {
        if (m_viewValue != 1)
            UpdatePosition();
    });
    connect(m_lineEdit, &QLineEdit::textChanged, this, [this] {
        if (m_viewValue != 1)
            UpdatePosition();
    });
    connect(m_imageColumnEdit, &QLineEdit::textChanged, this, [this] { UpdateImagePosition(); });
    connect(m_imageLineEdit, &QLineEdit::textChanged, this, [this] { UpdateImagePosition(); });
}

// Adds a numbered channel to the name and number lists together, so that one index serves both.
// That index, not the number, is what the combos, limits and statistics use: with channels 1 to 5,
// index 0 is channel 1.
bool CPolarOrbiterSubSamplerDlg::AddChannel(int number)
{
    m_channelNames.push_back(plat::Format("%d", number));
    m_channelNumbers.push_back(number);
    return true;
}

// Adds a channel that has a name but no number. m_channelNumbers stays shorter than
// m_channelNames, and SaveImage then records 0 for the channel.
bool CPolarOrbiterSubSamplerDlg::AddChannelName(const std::string& name)
{
    m_channelNames.push_back(name);
    return true;
}

// Moves values between widgets and members, in the direction dx gives; UpdateData(true) reads the
// widgets. Radio groups become an index in the order listed, so m_multiValue is 0 for a single
// plane and 1 for three, and m_viewValue is 1 for the created image. The factor is not exchanged
// here: OnFactorChanged keeps it in m_settings.
void CPolarOrbiterSubSamplerDlg::DoDataExchange(plat::DataExchange& dx)
{
    CPolarOrbiterDlg::DoDataExchange(dx);
    plat::DDX_Text(dx, m_pathEdit, m_pathValue);
    plat::DDX_CBIndex(dx, m_passCombo, m_passIndexValue);
    plat::DDX_Radio(dx, {m_singleRadio, m_multiRadio}, m_multiValue);
    for (size_t row = 0; row < 4; ++row)
        plat::DDX_CBIndex(dx, m_channelCombos[row], m_channelValues[row]);
    plat::DDX_Check(dx, m_automaticCheck, m_automaticValue);
    plat::DDX_Radio(dx, {m_rowRadios[0], m_rowRadios[1], m_rowRadios[2], m_rowRadios[3]}, m_rowValue);
    plat::DDX_Radio(dx, {m_blankRadio, m_repairRadio}, m_missingValue);
    plat::DDX_CBIndex(dx, m_curveCombo, m_curveValue);
    plat::DDX_Radio(dx, {m_previewRadio, m_createdRadio}, m_viewValue);
    plat::DDX_Check(dx, m_showOverlaysCheck, m_showOverlaysValue);
    plat::DDX_Check(dx, m_openAfterCheck, m_openAfterValue);
}

// Copies the settings into the members behind the controls before the base class has its turn.
// TransferFromControls goes the other way round, base class first.
void CPolarOrbiterSubSamplerDlg::TransferToControls()
{
    // The multi-plane flag also picks the first histogram row: 0 is the grey row, 1 the red one,
    // which is the first row usable in multi-plane mode.
    m_multiValue = m_rowValue = m_settings.m_multiPlane ? 1 : 0;
    m_channelValues = {int(m_settings.m_greyChannel), int(m_settings.m_redChannel), int(m_settings.m_greenChannel),
                       int(m_settings.m_blueChannel)};
    m_automaticValue = m_settings.m_automaticScaling ? 1 : 0;
    m_missingValue = m_settings.m_repair ? 1 : 0;
    m_curveValue = int(m_settings.m_enhancementCurve);
    m_showOverlaysValue = m_settings.m_displayOverlays ? 1 : 0;
    m_openAfterValue = m_settings.m_openLastSaved ? 1 : 0;
    // The factor is edited in whole tenths, so 1:2.5 becomes 25. Rounding keeps a product just
    // below a whole number from losing a tenth.
    const int tenths = int(std::lround(m_settings.m_subSample * 10));
    // Without the blockers both setValue calls would run OnFactorChanged, which also touches the
    // preview and the size fields.
    QSignalBlocker a(m_factorSlider), b(m_factorSpin);
    m_factorSlider->setValue(tenths);
    m_factorSpin->setValue(tenths);
    m_factorEdit->setText(QString::fromStdString(plat::Format("1:%.1f", m_settings.m_subSample)));
    CPolarOrbiterDlg::TransferToControls();
}

// Reads the controls into m_settings; false means that the base class refused and nothing was
// copied. The sub-sample factor is absent because OnFactorChanged has already stored it.
bool CPolarOrbiterSubSamplerDlg::TransferFromControls()
{
    if (!CPolarOrbiterDlg::TransferFromControls())
        return false;
    // An empty combo selection is -1. Unclamped, it would turn into 4294967295 as an unsigned
    // channel index, so it is stored as 0.
    m_settings.m_greyChannel = uint32_t(std::max(0, m_channelValues[0]));
    m_settings.m_redChannel = uint32_t(std::max(0, m_channelValues[1]));
    m_settings.m_greenChannel = uint32_t(std::max(0, m_channelValues[2]));
    m_settings.m_blueChannel = uint32_t(std::max(0, m_channelValues[3]));
    m_settings.m_automaticScaling = m_automaticValue ? 1 : 0;
    m_settings.m_multiPlane = m_multiValue == 1 ? 1 : 0;
    m_settings.m_repair = m_missingValue == 1 ? 1 : 0;
    m_settings.m_enhancementCurve = uint32_t(std::max(0, m_curveValue));
    m_settings.m_displayOverlays = m_showOverlaysValue ? 1 : 0;
    m_settings.m_openLastSaved = m_openAfterValue ? 1 : 0;
    return true;
}

// Prepares the dialog before its first use: registry settings, control ranges and lists, image
// controls and overlay sets. Settings reach the controls after the lists are filled, since a combo
// can select only an entry it already has. The pass scan starts last.
void CPolarOrbiterSubSamplerDlg::InitControls()
{
    plat::WaitCursor wait;
    COstrelApp* app = GetOstrelApp();
    m_saveFolder = app ? app->m_currentDocumentsPath : std::string();
    SetStickyKey(plat::HKEY_CURRENT_USER, SubSamplerKeyPath(m_dataType));
    SetRemember(RemembersDialogPlacements());
    // Read over the family's own defaults (the DMSP channels) without resetting them.
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, SubSamplerKeyPath(m_dataType), false);

    // Slider and spin box count tenths of the factor, so 10 to 320 stands for 1:1.0 to 1:32.0, the
    // same limits OnFactorChanged clamps to.
    m_factorSlider->setRange(10, 320);
    static_cast<CSlimlineSliderControl*>(m_factorSlider)->SetTickSpacing(10);
    m_factorSpin->setRange(10, 320);
    for (QComboBox* combo : m_channelCombos) {
        combo->clear();
        for (const std::string& name : m_channelNames)
            combo->addItem(QString::fromStdString(name));
    }
    m_histogram->Initialise();
    // Spaces the ticks by an eighth and a thirty-second of the count range, rounded to whole
    // counts: 128 and 32 for a range of 1024, 32 and 8 for 255.
    m_histogram->SetXTicks(std::round(m_countRange / 8), std::round(m_countRange / 32), false);
    m_histogram->SetXValueFormat("%.0f", false);
    m_histogram->SetYTicks(0.5, 0.1, false);
    m_histogram->SetYValueFormat("", false);
    m_histogram->SetXRange(0, m_countRange, false);
    m_histogram->SetYRange(0, 1, false);
    ClearHistogram();
    FillCurveComboBox(m_curveCombo);

    m_preview->Initialise(PolarDialogTemporaryFolder());
    // Reports of the preview's selection land in a hidden edit, whose change runs
    // OnSelectionChanged and so updates the output size.
    m_preview->SetReport(m_selectionEdit, 8, "%d", false);
    m_image->Initialise(PolarDialogTemporaryFolder());
    m_image->SetBackgroundColour(kBackground, false);
    // Column and line reports from the created image go to two hidden edits, and a change of
    // either runs UpdateImagePosition.
    m_image->SetReport(m_imageColumnEdit, 9, "%d", false);
    m_image->SetReport(m_imageLineEdit, 10, "%d", false);
    m_image->ShowScrollBars(true, false);

    setWindowTitle(QString::fromStdString(plat::Format("%s sub-sampler", GetPolarDataTypeName(m_dataType).c_str())));
    m_workingOverlays.SetDefaults();
    m_workingOverlays.LoadDefaults(true);
    if (app)
        m_workingOverlays.m_overlayFolder = app->m_mapOverlaysPath;
    // Copied once the stored defaults and the map folder are in, so the overlays dialog receives a
    // default set that starts out equal to the working set.
    m_defaultOverlays = m_workingOverlays;
    connect(m_overlaysButton, &QPushButton::clicked, this, [this] {
        // The working set changes only on OK; the next "Create image" uses it.
        COverlaysDlg dialog(this);
        if (GetRemember())
            dialog.SetStickyKey(GetStickyRoot(), GetStickyKey());
        dialog.SetOverlays(&m_workingOverlays, &m_defaultOverlays);
        dialog.DoModal();
    });

    m_viewValue = 0;
    TransferToControls();
    CPolarOrbiterDlg::InitControls();
    // A modal run shows the dialog as it enters its loop, modally; showing it
    // here would leave the rest of the program usable behind it. The first
    // scan is posted, so it runs once the dialog is on the screen.
    if (!IsModal())
        show();
    StartRefresh();
}

// ------------------------------------------------------------------ states

void CPolarOrbiterSubSamplerDlg::UpdateControlStates()
{
    CPolarOrbiterDlg::UpdateControlStates();
    // The settings are usable with a loaded pass and no scan in progress; the buttons that need a
    // created image test m_created on top of this.
    const bool e = !m_refreshing && m_passLoaded;
    const bool multi = m_multiValue == 1;
    for (QWidget* w : std::initializer_list<QWidget*>{m_singleRadio, m_multiRadio, m_automaticCheck, m_histogram,
                                                      m_factorSlider, m_factorEdit, m_factorSpin, m_blankRadio,
                                                      m_repairRadio, m_overlaysButton, m_curveCombo,
                                                      m_selectAllButton, m_selectNoneButton, m_previewRadio})
        w->setEnabled(e);
    for (int row = 0; row < 4; ++row) {
        // The grey row belongs to single-plane mode and the three colour rows to multi-plane mode,
        // so a row is never enabled in both.
        const bool on = e && (row == rowGrey ? !multi : multi);
        m_channelCombos[size_t(row)]->setEnabled(on);
        m_rowRadios[size_t(row)]->setEnabled(on);
        for (QLineEdit* edit : m_limitEdits[size_t(row)])
            edit->setEnabled(on);
    }
    plat::WinRect selection;
    // Tests the size in output pixels, since a small selection can shrink to nothing. With a
    // preview step of 8 and a factor of 32, preview columns 0 to 3 map to 0 and 0.75, both cut to
    // 0, and no image can be made.
    const bool hasSelection = SelectionToOutput(&selection) && selection.Width() > 0 && selection.Height() > 0;
    m_createButton->setEnabled(e && hasSelection);
    m_createdRadio->setEnabled(e && m_created);
    m_nudgeButton->setEnabled(e && m_created);
    m_saveButton->setEnabled(e && m_created);
    // Without a usable pass the limits and histogram are emptied, so that figures of an earlier
    // pass do not stay on the screen.
    if (!e) {
        for (auto& row : m_limitEdits)
            for (QLineEdit* edit : row)
                edit->clear();
        ClearHistogram();
    }
}

// ------------------------------------------------------------------ passes

bool CPolarOrbiterSubSamplerDlg::LoadPass(int index)
{
    plat::WaitCursor wait;
    // The created image belongs to the pass being left, so it goes before the load. The question
    // about an unsaved one is the callers' task; none is asked here.
    ClearCreatedImage();
    const bool loaded = CPolarOrbiterDlg::LoadPass(index);
    // Returns to the preview even if the load failed. The value is set before SwitchView, which
    // reads it, and SwitchView is called directly because setChecked does not trigger the clicked
    // handler.
    m_viewValue = 0;
    m_previewRadio->setChecked(true);
    SwitchView();
    return loaded;
}

// Common last step of the families' OnLoadPass. It expects m_passStatistics and m_passCalibrations
// to hold the new pass, derives fresh limits for each channel and shows them. Limits the user set
// for the previous pass are replaced.
bool CPolarOrbiterSubSamplerDlg::FinishPassLoad()
{
    const size_t channels = m_channelNames.size();
    m_automatic.assign(channels, TChannelLimits{});
    m_manual.assign(channels, TChannelLimits{});
    // Stays false for a channel whose limits could not be computed, and for every channel if no
    // pass is loaded; LimitsOf then offers no automatic limits for it.
    m_hasAutomatic.assign(channels, false);
    if (m_passLoaded)
        for (size_t i = 0; i < channels; ++i)
            m_hasAutomatic[i] =
                ComputeChannelLimits(m_passStatistics, int(i), m_clipFraction, &m_automatic[i], &m_manual[i]);
    RefreshAllRows();
    ShowHistogram(m_rowValue);
    return m_passLoaded;
}

// Gives the channel index chosen in a row, or -1 for a row outside 0 to 3, an empty combo or an
// index past the channel list. LimitsOf accepts the -1 and answers with null, so callers need no
// check of their own between the two.
int CPolarOrbiterSubSamplerDlg::ChannelOfRow(int row) const
{
    if (row < 0 || row > 3)
        return -1;
    const int channel = m_channelValues[size_t(row)];
    return channel >= 0 && channel < int(m_channelNames.size()) ? channel : -1;
}

// Reuses the const lookup. Casting the const away is allowed because this overload is called on a
// non-const object.
TChannelLimits* CPolarOrbiterSubSamplerDlg::LimitsOf(int channel)
{
    return const_cast<TChannelLimits*>(static_cast<const CPolarOrbiterSubSamplerDlg*>(this)->LimitsOf(channel));
}

// Finds the limits in force for a channel: the automatic set while "Automatic" is ticked, else the
// manual one. Null means no such channel, no statistics for it, or no automatic limits. The
// pointer leads into m_automatic or m_manual and must not be kept across FinishPassLoad, which
// refills both.
const TChannelLimits* CPolarOrbiterSubSamplerDlg::LimitsOf(int channel) const
{
    if (channel < 0 || channel >= int(m_automatic.size()) ||
        channel >= m_passStatistics.GetChannelCount())
        return nullptr;
    if (m_automaticValue)
        return m_hasAutomatic[size_t(channel)] ? &m_automatic[size_t(channel)] : nullptr;
    return &m_manual[size_t(channel)];
}

// Tells whether the channel has limits and copies them if a target is given; a null target just
// asks. On false the target is left unchanged.
bool CPolarOrbiterSubSamplerDlg::GetChannelLimits(int channel, TChannelLimits* limits) const
{
    const TChannelLimits* l = LimitsOf(channel);
    if (l && limits)
        *limits = *l;
    return l != nullptr;
}

// Fills the five fields of a row from the limits in force, or empties them if its channel has
// none.
void CPolarOrbiterSubSamplerDlg::RefreshRowTexts(int row)
{
    auto& edits = m_limitEdits[size_t(row)];
    const int channel = ChannelOfRow(row);
    const TChannelLimits* l = LimitsOf(channel);
    if (!l) {
        for (QLineEdit* e : edits)
            e->clear();
        return;
    }
    // Converts a count to its calibrated value with one decimal. Without a calibration, or if the
    // conversion fails, the value field is blank while the count beside it still shows.
    auto value = [&](int count) {
        double v = 0;
        CCalibration* cal = m_passCalibrations.Lookup(channel);
        return cal && cal->RawToValue(count, &v, 0) ? plat::Format("%.1f", v) : std::string();
    };
    edits[fieldMinCount]->setText(QString::number(l->minimum));
    edits[fieldMinValue]->setText(QString::fromStdString(value(l->minimum)));
    edits[fieldMaxCount]->setText(QString::number(l->maximum));
    edits[fieldMaxValue]->setText(QString::fromStdString(value(l->maximum)));
    edits[fieldDivisor]->setText(QString::number(l->divisor));
}

void CPolarOrbiterSubSamplerDlg::RefreshAllRows()
{
    for (int row = 0; row < 4; ++row)
        RefreshRowTexts(row);
}

// Returns the text on display, with fields numbered as in the enum: 0 minimum count, 1 its value,
// 2 maximum count, 3 its value, 4 divisor. An index out of range gives an empty string.
std::string CPolarOrbiterSubSamplerDlg::GetLimitText(int row, int field) const
{
    if (row < 0 || row > 3 || field < 0 || field > 4)
        return {};
    return m_limitEdits[size_t(row)][size_t(field)]->text().toStdString();
}

// Empties the plot and sets up fresh Min and Max sliders at the two ends of the count range. They
// have no readout edit yet; ShowHistogram attaches the edits once there are limits to show. The
// old graph pointer is cleared because its graph has been removed.
void CPolarOrbiterSubSamplerDlg::ClearHistogram()
{
    if (!m_histogram)
        return;
    if (m_histogramGraph)
        m_histogram->RemoveGraph(m_histogramGraph, false);
    m_histogramGraph = nullptr;
    m_histogram->RemoveAllReadoutSliders(false);
    // Marks slider changes as coming from code, so that OnSliderMoved ignores them and leaves the
    // limits alone.
    m_updatingSliders = true;
    m_maxSlider = m_histogram->AddReadoutSlider("Max", m_countRange, nullptr, "%.0f", true, false);
    m_minSlider = m_histogram->AddReadoutSlider("Min", 0, nullptr, "%.0f", true, false);
    m_updatingSliders = false;
    m_histogram->SetTitle("", false);
    m_histogram->Redraw(false);
}

// Draws the histogram of a row's channel and places the sliders at its limits. It clears first, so
// a row without a channel, limits or statistics ends as an empty plot.
void CPolarOrbiterSubSamplerDlg::ShowHistogram(int row)
{
    ClearHistogram();
    const int channel = ChannelOfRow(row);
    const TChannelLimits* l = LimitsOf(channel);
    const CChannelStatistics* stats = channel >= 0 ? m_passStatistics.GetChannel(channel) : nullptr;
    if (!l || !stats || row < 0) {
        m_histogram->Redraw(false);
        return;
    }
    // Bars scaled to the fullest bin: the plot runs from 0 to 1.
    m_histogramGraph = m_histogram->AddGraph("", 0, 1, kRowColours[row], 3, true, false);
    const std::vector<int32_t>& bins = stats->GetHistogram();
    // The bin index is the raw count, which is also the unit of the horizontal axis and the
    // sliders.
    for (size_t i = 0; i < bins.size(); ++i)
        m_histogram->AddPoint(m_histogramGraph, double(i), double(bins[i]), true, false);
    m_histogram->RecalculateExtents(m_histogramGraph, false);
    m_histogram->SetCursorType(m_automaticValue ? 0 : 1);
    m_histogram->SetTitle(plat::Format("Histogram for channel %s", m_channelNames[size_t(channel)].c_str()), false);
    // Attaching the edits and setting the sliders can change the edit texts. Without the flag
    // OnSliderMoved would take that for a move by the user and rewrite the limits being shown.
    m_updatingSliders = true;
    m_histogram->SetReadoutSliderReadout(m_minSlider, m_minEdit, "%.0f", false);
    m_histogram->SetReadoutSliderReadout(m_maxSlider, m_maxEdit, "%.0f", false);
    m_histogram->SetReadoutSliderValue(m_minSlider, l->minimum, false, false, false);
    m_histogram->SetReadoutSliderValue(m_maxSlider, l->maximum, false, false, false);
    m_updatingSliders = false;
    m_histogram->Redraw(false);
}

// Handles a moved slider: its new position goes from the hidden edit into the limits of the
// channel in the chosen row, and the result is written back to the other slider and the text
// fields.
void CPolarOrbiterSubSamplerDlg::OnSliderMoved(bool minimum)
{
    if (m_updatingSliders)
        return;
    UpdateData(true);
    const int channel = ChannelOfRow(m_rowValue);
    TChannelLimits* l = LimitsOf(channel);
    QLineEdit* edit = minimum ? m_minEdit : m_maxEdit;
    // An empty edit holds no position; toInt would read it as 0 and pull the limit to the bottom
    // of the range.
    if (!l || edit->text().isEmpty())
        return;
    MoveChannelLimit(*l, minimum, edit->text().toInt());
    // MoveChannelLimit gets both limits and may have changed the other one too, so the opposite
    // slider is set again. The flag keeps that write from re-entering this handler.
    m_updatingSliders = true;
    m_histogram->SetReadoutSliderValue(minimum ? m_maxSlider : m_minSlider, minimum ? l->maximum : l->minimum, true,
                                       false, true);
    m_updatingSliders = false;
    // Limits belong to channels, not rows. If red and green both use the same channel, moving its
    // limit changes the texts of both rows.
    for (int row = 0; row < 4; ++row)
        if (ChannelOfRow(row) == channel)
            RefreshRowTexts(row);
}

// Updates the row whose channel changed and any other row on the same channel. The histogram is
// drawn for the chosen row, which need not be the one that changed.
void CPolarOrbiterSubSamplerDlg::OnChannelChanged(int row)
{
    UpdateData(true);
    const int channel = ChannelOfRow(row);
    RefreshRowTexts(row);
    for (int other = 0; other < 4; ++other)
        if (other != row && ChannelOfRow(other) == channel)
            RefreshRowTexts(other);
    ShowHistogram(m_rowValue);
}

// The tick decides which of the two stored sets LimitsOf returns, so every row and the histogram
// must be read again. Manual limits stay stored while the automatic ones are in use.
void CPolarOrbiterSubSamplerDlg::OnAutomaticChanged()
{
    UpdateData(true);
    RefreshAllRows();
    ShowHistogram(m_rowValue);
}

// The row is assigned after the exchange, so the row passed in wins over whatever the radio group
// reports.
void CPolarOrbiterSubSamplerDlg::OnRowChosen(int row)
{
    UpdateData(true);
    m_rowValue = row;
    ShowHistogram(row);
}

// Keeps the histogram on a row that the new mode enables: grey moves to red for multi-plane, and a
// colour row moves to grey for a single plane. If the row already fits, the function returns early
// and the plot stays as it is.
void CPolarOrbiterSubSamplerDlg::OnPlanesChanged()
{
    UpdateData(true);
    UpdateControlStates();
    if (m_multiValue == 1 && m_rowValue == rowGrey)
        m_rowValue = rowRed;
    else if (m_multiValue == 0 && m_rowValue != rowGrey)
        m_rowValue = rowGrey;
    else
        return;
    m_rowRadios[size_t(m_rowValue)]->setChecked(true);
    ShowHistogram(m_rowValue);
}

// ------------------------------------------------------------------ factor, size

void CPolarOrbiterSubSamplerDlg::OnFactorChanged(int tenths)
{
    // Both the widgets and LoadPreview call this, so the range is enforced here: 5 becomes 10,
    // that is 1:1.0, and 400 becomes 320, that is 1:32.0.
    tenths = std::clamp(tenths, 10, 320);
    m_settings.m_subSample = tenths / 10.0;
    // Slider and spin box mirror each other; without the blockers each setValue would call this
    // function again.
    QSignalBlocker a(m_factorSlider), b(m_factorSpin);
    m_factorSlider->setValue(tenths);
    m_factorSpin->setValue(tenths);
    m_factorEdit->setText(QString::fromStdString(plat::Format("1:%.1f", m_settings.m_subSample)));
    // The preview is itself a reduced picture of the pass, so its control needs both scales to
    // relate a selection to output pixels: the preview's own step and the chosen factor.
    if (m_previewNavigation) {
        const double scale = m_previewNavigation->m_subsampling;
        m_preview->SetSelectionTransform(0, 0, scale, scale, m_settings.m_subSample, m_settings.m_subSample, true);
    }
    UpdateSize();
}

// Converts the selection from preview pixels to pixels of the output image. Without a navigation
// or a preview image it returns false and leaves rect untouched.
bool CPolarOrbiterSubSamplerDlg::SelectionToOutput(plat::WinRect* rect) const
{
    if (!m_previewNavigation || !m_preview->HasImage())
        return false;
    plat::WinRect r = m_preview->GetSelectionRect();
    // In a line-reversed preview the pass fills the bottom rows of the image. With 600 rows of
    // pass in an image of 680 the shift is -80, so image row 80 becomes row 0 of the pass.
    // LoadPreview limits the selection to the same rows.
    if (m_previewNavigation->IsLineReversed()) {
        const int shift = m_previewNavigation->GetImageHeight() - m_preview->GetImageHeight();
        r.top += shift;
        r.bottom += shift;
    }
    // Preview pixels times the preview's step give raw pixels, and these divided by the factor
    // give output pixels. For a step of 8 and a factor of 4, k is 2: preview columns 100 to 200
    // become 200 to 400. Fractions are cut off.
    const double k = m_previewNavigation->m_subsampling / m_settings.m_subSample;
    rect->left = int(r.left * k);
    rect->top = int(r.top * k);
    rect->right = int(r.right * k);
    rect->bottom = int(r.bottom * k);
    return true;
}

std::string CPolarOrbiterSubSamplerDlg::GetSizeText(bool width) const
{
    return (width ? m_widthEdit : m_heightEdit)->text().toStdString();
}

// Shows the output size of the selection. Runs after a change of the factor or the selection,
// since either alters the result.
void CPolarOrbiterSubSamplerDlg::UpdateSize()
{
    // Stays empty if there is no selection to convert, and its zero size then disables "Create
    // image" below.
    plat::WinRect r{};
    if (SelectionToOutput(&r)) {
        m_widthEdit->setText(QString::number(r.Width()));
        m_heightEdit->setText(QString::number(r.Height()));
    } else {
        m_widthEdit->clear();
        m_heightEdit->clear();
    }
    // Only "Create image" follows the selection; the other states may be
    // half way through a pass load here.
    m_createButton->setEnabled(!m_refreshing && m_passLoaded && r.Width() > 0 && r.Height() > 0);
}

void CPolarOrbiterSubSamplerDlg::OnSelectionChanged()
{
    UpdateSize();
    // The report writes the same text every time; emptied, the next report
    // is a change again and reaches this handler.
    const QSignalBlocker block(m_selectionEdit);
    m_selectionEdit->clear();
}

void CPolarOrbiterSubSamplerDlg::OnSelectAll()
{
    m_preview->SelectAll(true);
    UpdateSize();
}

void CPolarOrbiterSubSamplerDlg::OnSelectNone()
{
    m_preview->ClearSelection(true);
    UpdateSize();
}

// Loads the preview through the base class, then readies it for selecting. An old selection refers
// to another pass and is dropped before the new bounds are set.
bool CPolarOrbiterSubSamplerDlg::LoadPreview(CAcquiredFile* file)
{
    if (!CPolarOrbiterDlg::LoadPreview(file))
        return false;
    m_preview->ClearSelection(false);
    const int width = m_preview->GetImageWidth(), height = m_preview->GetImageHeight();
    const int navHeight = m_previewNavigation->GetImageHeight();
    // Confines the selection to rows the pass really covers. For 600 rows of pass in an image of
    // 680 these are rows 80 to 680 if the lines are reversed, else 0 to 600.
    if (m_previewNavigation->IsLineReversed())
        m_preview->SetSelectionBounds(0, height - navHeight, width, height);
    else
        m_preview->SetSelectionBounds(0, 0, width, navHeight);
    m_preview->SetMode(CImageControl::modeSelect);
    // Applies the current factor again, because the selection transform and the size depend on the
    // step of the newly loaded preview.
    OnFactorChanged(int(std::lround(m_settings.m_subSample * 10)));
    return true;
}

// ------------------------------------------------------------------ view

void CPolarOrbiterSubSamplerDlg::OnViewChanged()
{
    UpdateData(true);
    SwitchView();
}

void CPolarOrbiterSubSamplerDlg::FitWidthToView(bool wide)
{
    // The created image gets the room the preview does not need; the layout
    // hands the extra width to the image and the position text beside it.
    constexpr int kCreatedImageExtraWidth = 180;
    // Makes repeated calls harmless: the width changes only when the state does, so the dialog
    // does not grow by 180 at every SwitchView and shrinks by the same amount again.
    if (wide == m_widened)
        return;
    m_widened = wide;
    resize(width() + (wide ? kCreatedImageExtraWidth : -kCreatedImageExtraWidth), height());
}

// Brings the frame in line with m_viewValue and m_created, which callers set beforehand. The
// created image appears only if one exists; otherwise the preview is used.
void CPolarOrbiterSubSamplerDlg::SwitchView()
{
    FitWidthToView(m_viewValue == 1);
    const bool created = m_viewValue == 1 && m_created;
    // Nudging ends with any change of view. Releasing the button runs its toggled handler, which
    // returns the created image to pan mode.
    if (m_nudgeButton->isChecked())
        m_nudgeButton->setChecked(false);
    if (created) {
        m_preview->hide();
        m_image->show();
        m_image->SetMode(CImageControl::modePan);
    } else {
        m_image->hide();
        if (m_passLoaded) {
            m_preview->show();
            m_preview->SetMode(CImageControl::modeSelect);
        }
    }
    // The text gave a position in the image just left and would be wrong for the one now shown.
    m_positionText->clear();
}

// Shows latitude and longitude under the cursor of the created image. If a coordinate is empty,
// there is no navigation or the conversion fails, the text is cleared so that no old position
// remains.
void CPolarOrbiterSubSamplerDlg::UpdateImagePosition()
{
    if (m_viewValue != 1)
        return;
    std::string text;
    double lat = 0, lon = 0;
    if (m_outputNavigation && !m_imageColumnEdit->text().isEmpty() && !m_imageLineEdit->text().isEmpty() &&
        m_outputNavigation->ImageToLatLon(m_imageColumnEdit->text().toInt(), m_imageLineEdit->text().toInt(), &lat,
                                          &lon))
        text = "Lat: " + FormatLatitude(lat, 0) + ", Lon: " + FormatLongitude(lon, 0);
    m_positionText->setText(QString::fromStdString(text));
}

// Applied to both images, so the choice still holds after a switch between preview and created
// image.
void CPolarOrbiterSubSamplerDlg::OnShowOverlays()
{
    UpdateData(true);
    m_preview->ShowMetafileOverlay(m_showOverlaysValue != 0, true);
    m_image->ShowMetafileOverlay(m_showOverlaysValue != 0, true);
}

// ------------------------------------------------------------------ create

void CPolarOrbiterSubSamplerDlg::ShowMessage(const std::string& text)
{
    plat::MessageBox(this, text, windowTitle().toStdString(), plat::MB_OK | plat::MB_ICONSTOP);
}

// Drops the source and view images together with their navigation. m_saved is reset with
// m_created, so that the next image counts as unsaved again.
void CPolarOrbiterSubSamplerDlg::ClearCreatedImage()
{
    if (m_image) {
        m_image->DeleteSourceImage();
        m_image->Clear();
    }
    m_outputNavigation.reset();
    m_created = m_saved = false;
}

// Collects the plane mode, the channels and the 8-bit reductions from the dialog as it stands.
// CreateImage and the row sources use it while reading, and SaveImage calls it again to name the
// channels.
TPlaneChoice CPolarOrbiterSubSamplerDlg::CurrentPlanes() const
{
    TPlaneChoice p;
    p.multiPlane = m_multiValue == 1;
    p.grey = m_channelValues[0];
    p.red = m_channelValues[1];
    p.green = m_channelValues[2];
    p.blue = m_channelValues[3];
    // A plane whose channel has no limits gets a default-constructed reduction.
    auto reduction = [this](int channel) {
        const TChannelLimits* l = LimitsOf(channel);
        return l ? ReductionOf(*l) : TPlaneReduction{};
    };
    p.greyReduction = reduction(p.grey);
    p.redReduction = reduction(p.red);
    p.greenReduction = reduction(p.green);
    p.blueReduction = reduction(p.blue);
    return p;
}

// Describes the raw area behind the whole preview, with the chosen factor and the flip of each
// axis. Returns false if the navigation knows no raw range or the area is empty.
bool CPolarOrbiterSubSamplerDlg::GetPreviewArea(const CNavigation& preview, TSubSampleArea* area) const
{
    int first = 0, last = 0, top = 0, bottom = 0;
    if (!preview.GetRawColumnRange(&first, &last) || !preview.GetRawLineRange(&top, &bottom))
        return false;
    // The navigation gives the first and last raw index, both included, while the area's right and
    // bottom lie one past the end: columns 0 to 2047 become left 0 and right 2048.
    area->left = first;
    area->right = last + 1;
    area->top = top;
    area->bottom = bottom + 1;
    area->factor = m_settings.m_subSample;
    area->flipColumns = preview.IsColumnReversed();
    area->flipLines = preview.IsLineReversed();
    return area->right > area->left && area->bottom > area->top;
}

std::unique_ptr<CNavigation> CPolarOrbiterSubSamplerDlg::MakeOutputNavigation(const CNavigation& preview,
                                                                              const TSubSampleArea& area)
{
    return MakeSubSampledNavigation(preview, area);
}

// Makes the output image in a fixed order: area, navigation, raw rows, histograms, enhanced view,
// overlays, calibrations. A failure or a cancel at any step leaves no image behind. m_created is
// set by OnCreateImage from the result.
bool CPolarOrbiterSubSamplerDlg::CreateImage()
{
    ClearCreatedImage();
    if (!m_previewNavigation || m_previewNavigation->GetType() != navSGP4) {
        // Only a satellite-track navigation knows the pass's raw lines and columns.
        ShowMessage("The preview of this pass has no satellite-track navigation, so no image can be made from it.");
        return false;
    }
    TSubSampleArea full;
    if (!GetPreviewArea(*m_previewNavigation, &full)) {
        ShowMessage("The navigation of this pass does not say which raw lines and columns it covers.");
        return false;
    }
    // Reading the rows is the first part and the five NextPart calls below begin the others, so
    // this number must change with the steps.
    m_notification->SetParts(6, true);
    m_progress->Show(this);
    m_notification->SetStatusText("Creating image...");
    bool ok = true;
    // Common way out once the progress window is up: closes it and, on failure, drops the partly
    // built image and navigation. The error paths call it before ShowMessage, so the message does
    // not appear along with the progress window.
    auto finish = [&](bool result) {
        m_progress->DestroyWindow();
        if (!result)
            ClearCreatedImage();
        return result;
    };

    // The whole pass is the starting point and stays in force if the selection cannot be converted
    // to raw positions.
    m_area = full;
    plat::WinRect selection;
    int a[2], b[2];
    // The selection's right and bottom lie one past its end, so the last pixel inside is
    // converted, and the + 1 below opens the range again. On a flipped axis raw columns 2047 and
    // 1024 come back in that order and give left 1024 and right 2048.
    if (SelectionToOutput(&selection) && full.ImageToRaw(selection.left, selection.top, a) &&
        full.ImageToRaw(selection.right - 1, selection.bottom - 1, b)) {
        // Along a flipped axis the selection's first corner is the area's last.
        m_area.left = std::min(a[0], b[0]);
        m_area.right = std::max(a[0], b[0]) + 1;
        m_area.top = std::min(a[1], b[1]);
        m_area.bottom = std::max(a[1], b[1]) + 1;
        // The preview's last row may stand for lines past the end of the pass.
        m_area.left = std::max(m_area.left, full.left);
        m_area.right = std::min(m_area.right, full.right);
        m_area.top = std::max(m_area.top, full.top);
        m_area.bottom = std::min(m_area.bottom, full.bottom);
    }
    if (m_area.right <= m_area.left || m_area.bottom <= m_area.top) {
        finish(false);
        ShowMessage("The chosen area lies outside the pass.");
        return false;
    }
    // Must exist before ReadPassData, because the AHRPT dialog may change the attitude of this
    // navigation while it reads.
    m_outputNavigation = MakeOutputNavigation(*m_previewNavigation, m_area);
    if (!m_outputNavigation) {
        finish(false);
        ShowMessage("The navigation of this pass cannot be cut to the chosen area.");
        return false;
    }
    m_width = m_area.GetWidth();
    m_height = m_area.GetHeight();
    const bool multi = m_multiValue == 1;
    // Three planes need a 32-bit colour image; a single plane uses 8 bits and then needs the grey
    // colour table set below.
    if (!m_image->CreateSourceImage(m_width, m_height, multi ? 32 : 8, 0))
        return finish(false);
    CTiledImage* source = m_image->GetSourceImage();
    if (!multi)
        source->SetGreyColourTable();
    // The family's own reader fills the source image through ReadRows, which needs the area and
    // the image set up above.
    if (!ReadPassData())
        return finish(false);

    // Nothing is painted while the view is half built. From here on the function does not return
    // before redrawing is switched on again, so a failed or cancelled run restores it too.
    m_image->SetRedraw(false, false, false);
    m_notification->NextPart();
    m_notification->SetStatusText("Calculating histograms...");
    m_enhancement.Reset();
    CEnhancementEngine::ComputeHistograms(m_enhancement, source, DataFormatOfSourceKind(m_dataType),
                                          m_notification.get());
    // The curve goes in after the reset and before the tables are built. An empty choice, -1,
    // counts as curve 0.
    m_enhancement.CurveShape = std::max(0, m_curveValue);
    CEnhancementEngine::BuildLookUpTables(m_enhancement);
    m_notification->NextPart();
    m_notification->SetStatusText("Enhancing image...");
    // The enhanced picture is a separate image. The source keeps its unenhanced values, and
    // SaveImage writes both.
    ok = m_image->RebuildViewImage(false, false, m_notification.get()) && m_image->GetTiledImage();
    if (ok) {
        m_notification->NextPart();
        ok = CEnhancementEngine::ApplyToTiledImage(m_enhancement, source, m_image->GetTiledImage(), 3,
                                                   m_notification.get());
    }
    if (ok && !m_notification->IsCancelled()) {
        m_notification->NextPart();
        m_notification->SetStatusText("Recalculating navigation...");
        m_notification->OnProgress(1.0);
    }
    if (ok && !m_notification->IsCancelled()) {
        m_notification->NextPart();
        m_notification->SetStatusText("Creating overlays...");
        // With the overlays switched off the image is kept, without an overlay.
        std::unique_ptr<plat::EnhMetafile> overlay = m_workingOverlays.CreateMetafile(m_outputNavigation.get(), 16);
        // release() passes the metafile to the image control. The check box decides only whether
        // it is shown, so an overlay made now can be switched on later.
        if (overlay)
            m_image->SetMetafileOverlay(overlay.release(), true, m_showOverlaysValue != 0, false);
        m_notification->OnProgress(1.0);
    }
    if (ok && !m_notification->IsCancelled()) {
        m_notification->SetStatusText("Creating calibration...");
        std::vector<std::string> withoutCoefficients;
        // Builds the calibrations for the planes in use and keeps them for SaveImage. Channels
        // without coefficients are named in a message, but the image is kept.
        MakePlaneCalibrations(m_passCalibrations, CurrentPlanes(), m_rawBits, m_outputCalibrations,
                              &withoutCoefficients);
        if (!withoutCoefficients.empty())
            plat::MessageBox(this, DescribeChannelsWithoutCoefficients(withoutCoefficients) + ".",
                             windowTitle().toStdString(), plat::MB_OK | plat::MB_ICONINFORMATION);
    }
    m_notification->SetStatusText("Displaying image...");
    // A new image starts without a nudge, since SaveImage turns the offset into the origin of the
    // navigation.
    m_image->SetOverlayOffset(0, 0, false);
    m_image->SetRedraw(true, true, false);
    if (!ok || m_notification->IsCancelled())
        return finish(false);
    m_image->ZoomToFit(true);
    return finish(true);
}

// Fills the source image for m_area row by row; the flag selects repair of missing lines instead
// of blank ones. False if there is no source image or the filling fails.
bool CPolarOrbiterSubSamplerDlg::RunRowLoop(IPassRowSource& source)
{
    CTiledImage* image = m_image->GetSourceImage();
    return image && FillSubSampledImage(*image, m_area, source, m_missingValue == 1, m_notification.get());
}

// Notes time, offset and satellite of the recording that is read. Without a file, as can happen
// for DMSP, the details of the selected pass take their place.
void CPolarOrbiterSubSamplerDlg::SetAcquisition(CPolarOrbiterFile* file)
{
    if (!file) {
        m_acquisitionTime = GetPassStart();
        m_acquisitionOffset = GetIngestOffset();
        m_acquisitionSatellite = GetSatelliteName();
        return;
    }
    m_acquisitionTime = CTime(file->GetImageTime(true));
    m_acquisitionOffset = CTimeSpan(file->GetTimeOffset());
    m_acquisitionSatellite = file->GetSatelliteName(true);
}

// Opens the source and runs the row loop for the families' ReadPassData. A source that cannot be
// opened is reported and ends the creation. Lines that could not be read merely bring a warning,
// and the image goes on with blank rows.
bool CPolarOrbiterSubSamplerDlg::ReadRows(IPassRowSource& source, const std::string& fileName)
{
    std::string error;
    if (!source.Open(&error)) {
        ShowMessage(error);
        return false;
    }
    const bool ok = RunRowLoop(source);
    if (ok && source.GetUnreadLines() > 0)
        plat::MessageBox(this,
                         plat::Format("%d scan lines of the pass could not be read from \"%s\"; their rows are blank.",
                                      source.GetUnreadLines(), fileName.c_str()),
                         windowTitle().toStdString(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return ok;
}

// Runs the creation and shows its outcome. m_created must be set before UpdateControlStates and
// SwitchView, as both read it; after a failure the dialog goes back to the preview.
void CPolarOrbiterSubSamplerDlg::OnCreateImage()
{
    TransferFromControls();
    m_nudgeButton->setChecked(false);
    m_created = CreateImage();
    UpdateControlStates();
    m_viewValue = m_created ? 1 : 0;
    (m_created ? m_createdRadio : m_previewRadio)->setChecked(true);
    SwitchView();
}

// ------------------------------------------------------------------ save

std::string CPolarOrbiterSubSamplerDlg::ProposedFileName() const
{
    COstrelApp* app = GetOstrelApp();
    const int mode = app ? app->m_timeInFileNames : 0;
    // The time in the name is moved by the ingest offset in mode 1, by the time zone bias in mode
    // 2 and not at all otherwise. The offset is added before the date is split, so 23:30 with an
    // offset of one hour gives the next day and 00-30-00.
    const CTimeSpan offset = mode == 1 ? GetIngestOffset() : mode == 2 ? GetTimeZoneBias() : CTimeSpan(0);
    const CTime t = GetPassStart() + offset;
    auto name = [this](int channel) {
        return channel >= 0 && channel < int(m_channelNames.size()) ? m_channelNames[size_t(channel)] : std::string();
    };
    // A colour image lists its red, green and blue channels, such as "3-2-1", and a grey one names
    // its single channel. A channel out of range leaves its place empty.
    const std::string channels =
        m_multiValue == 1 ? plat::Format("%s-%s-%s", name(m_channelValues[1]).c_str(), name(m_channelValues[2]).c_str(),
                                         name(m_channelValues[3]).c_str())
                          : name(m_channelValues[0]);
    return plat::Format("%s %s %04d-%02d-%02d %02d-%02d-%02d", GetSatelliteName().c_str(), channels.c_str(),
                        GetUTCYear(t), GetUTCMonth(t), GetUTCDay(t), GetUTCHour(t), GetUTCMinute(t), GetUTCSecond(t));
}

// Asks for a path and saves the created image there. ConfirmDiscard relies on m_saved being set
// only after a successful save, so each earlier return leaves the image counted as unsaved.
void CPolarOrbiterSubSamplerDlg::OnSaveAs()
{
    m_nudgeButton->setChecked(false);
    COstrelApp* app = GetOstrelApp();
    const char* filter = "Zelk image (*.qim)|*.qim||";
    CBrellinFileDialog dlg(false, "qim", ProposedFileName(), "Save", "Cancel", OFN_OVERWRITEPROMPT, filter, this,
                           app ? app->m_timeDisplay : 0);
    dlg.setWindowTitle("Save image as");
    dlg.SetPreviewFolder(PolarDialogTemporaryFolder());
    dlg.SetStickyKey(kStickyThingsKey);
    if (!m_saveFolder.empty())
        dlg.setDirectory(QString::fromStdString(m_saveFolder));
    dlg.selectFile(QString::fromStdString(ProposedFileName() + ".qim"));
    if (dlg.DoModal() != plat::IDOK)
        return;
    const std::string path = dlg.GetPathName();
    if (path.empty())
        return;
    // The folder is remembered before the save is tried, so the next dialog opens there even if
    // writing fails.
    m_saveFolder = FolderOf(path);
    if (app)
        app->m_currentDocumentsPath = m_saveFolder;
    if (!SaveImage(path))
        return;
    m_saved = true;
    m_savedPath = path;
    // The "Open after saving" box has no handler of its own, so its present state is read here.
    UpdateData(true);
    if (m_openAfterValue && app) {
        plat::Document* document = nullptr;
        bool newly = false;
        app->OpenDocument(path, false, &newly, &document);
    }
}

// Writes the created image, its enhanced view and their description to path. Refuses without a
// successful CreateImage, whose navigation, calibrations and enhancement it uses. The return value
// tells OnSaveAs whether the image counts as saved.
bool CPolarOrbiterSubSamplerDlg::SaveImage(const std::string& path)
{
    if (!m_created || !m_outputNavigation || !m_image->GetSourceImage() || !m_image->GetTiledImage())
        return false;
    CImageDefinition definition;
    m_notification->SetParts(3, true);
    m_progress->Show(this);
    m_notification->SetStatusText("Saving sub-sampled image...");

    std::vector<int> planeChannels;
    const TPlaneChoice planes = CurrentPlanes();
    // The order red, green, blue fixes which plane each stored channel number belongs to.
    for (int channel : planes.multiPlane ? std::vector<int>{planes.red, planes.green, planes.blue}
                                         : std::vector<int>{planes.grey})
        planeChannels.push_back(channel >= 0 && channel < int(m_channelNumbers.size())
                                    ? m_channelNumbers[size_t(channel)]
                                    : 0);
    // The definition takes ownership of its navigation, so it gets an object of its own. The
    // dialog keeps m_outputNavigation for the position text and for further saves.
    std::unique_ptr<CNavigation> navigation = CreateNavigationOfSameType(m_outputNavigation.get());
    if (navigation) {
        const plat::DibPoint nudge = m_image->GetOverlayOffset();
        m_outputNavigation->m_imageOriginColumn = -nudge.x;
        m_outputNavigation->m_imageOriginLine = -nudge.y;
        navigation->Assign(*m_outputNavigation);
    }
    definition.Navigation = std::move(navigation);
    definition.Overlays = m_workingOverlays;
    definition.SatelliteName = m_acquisitionSatellite.empty() ? GetSatelliteName() : m_acquisitionSatellite;
    definition.AcquisitionTime = definition.ImageTime = GetPassStart().GetTime();
    definition.LocalTimeOffset = GetIngestOffset().GetTimeSpan();
    DescribeSubSampledImage(definition, m_dataType, m_outputCalibrations, planeChannels);

    // Holds pointers to the definition, the enhancement and the progress, and callbacks into this
    // dialog. They must remain valid until SaveSubSampledDocument has returned.
    TSubSampledDocument document;
    document.definition = &definition;
    document.writeDataImage = [this](const std::string& p) {
        return m_image->SaveSourceImage(p, m_notification.get());
    };
    document.writeViewImage = [this](const std::string& p) {
        m_notification->NextPart();
        return m_image->GetTiledImage()->SaveTo(p, m_notification.get());
    };
    document.enhancement = &m_enhancement;
    // An image made with the overlays switched off has no metafile, and the document then stays
    // without one.
    if (plat::EnhMetafile* overlay = m_image->GetMetafileOverlay())
        document.overlayMetafile = overlay->GetBits();
    document.progress = m_notification.get();
    std::string error;
    const bool ok = SaveSubSampledDocument(path, document, &error);
    m_progress->DestroyWindow();
    if (!ok && !error.empty())
        ShowMessage(error);
    return ok;
}

// ------------------------------------------------------------------ closing

bool CPolarOrbiterSubSamplerDlg::ConfirmDiscard()
{
    // Asks before the created image is lost and returns true if the caller may go on. Without an
    // image, or with a saved one, there is no question.
    if (!m_created || m_saved)
        return true;
    const int answer = plat::MessageBox(this, "The current image has not yet been saved.\n\nDo you want to save it now?",
                                        windowTitle().toStdString(), plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
    if (answer == plat::IDCANCEL)
        return false;
    if (answer == plat::IDYES) {
        // A save that was cancelled or failed leaves the image to keep.
        OnSaveAs();
        return m_saved;
    }
    return true;
}

// Closes the dialog unless the user keeps an unsaved image. Settings and window placement are
// stored before the image is dropped and the base class ends the dialog.
void CPolarOrbiterSubSamplerDlg::OnCancel()
{
    if (!ConfirmDiscard())
        return;
    // If the controls cannot be read, the registry keeps its former settings.
    if (TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, SubSamplerKeyPath(m_dataType));
    // The place is kept at the width the dialog opens with.
    FitWidthToView(false);
    Placement().Save();
    ClearCreatedImage();
    OnDestroy();
    CPolarOrbiterDlg::OnCancel();
}

// ------------------------------------------------------------------ HRPT

CHRPTSubSamplerDlgBase::CHRPTSubSamplerDlgBase(int dataType, QWidget* parent)
    : CPolarOrbiterSubSamplerDlg(dataType, 1024.0, 0.0075, parent)
{
    m_loader.Attach(this);
}

// Takes statistics and calibrations from the loaded file. Both are emptied first, so a failed load
// does not leave those of the previous pass, and both must be filled before FinishPassLoad derives
// limits and texts from them.
bool CHRPTSubSamplerDlgBase::OnLoadPass()
{
    m_passStatistics.Reset();
    m_passCalibrations.RemoveAll();
    if (!m_loader.LoadSelectedPass())
        return false;
    CHRPTFileBase* file = m_loader.GetPassFile();
    m_passStatistics.CopyFrom(file->GetStatistics());
    m_passCalibrations.CopyFrom(file->GetSatelliteSettings().GetCalibrations());
    return FinishPassLoad();
}

// Called by CreateImage once area, navigation and source image are ready. Without a pass file the
// creation ends here.
bool CHRPTSubSamplerDlgBase::ReadPassData()
{
    CHRPTFileBase* file = m_loader.GetPassFile();
    if (!file)
        return false;
    CHRPTRowSource source(*file, CurrentPlanes());
    SetAcquisition(file);
    return ReadRows(source, file->GetName(false, true, true));
}

CHRPTSubSamplerDlg::CHRPTSubSamplerDlg(QWidget* parent) : CHRPTSubSamplerDlgBase(0, parent)
{
    m_scanner.AddFileType(231);
    m_scanner.AddFileType(234);
    for (int channel = 1; channel <= 5; ++channel)
        AddChannel(channel);
}

// ------------------------------------------------------------------ AHRPT

CAHRPTSubSamplerDlg::CAHRPTSubSamplerDlg(QWidget* parent) : CPolarOrbiterSubSamplerDlg(3, 1024.0, 0.0, parent)
{
    m_loader.Attach(this);
    m_scanner.AddFileType(210);
    for (int channel = 1; channel <= 5; ++channel)
        AddChannel(channel);
}

// Gathers the pass from up to two files, one for each variant of channel 3. Either may be absent,
// so each is used only if the loader calls it valid.
bool CAHRPTSubSamplerDlg::OnLoadPass()
{
    m_passStatistics.Reset();
    m_passCalibrations.RemoveAll();
    if (!m_loader.LoadSelectedPass())
        return false;
    // Set first, so that a pass with neither file valid still has five channels.
    m_passStatistics.SetChannelCount(5);
    CAHRPTFile* a = m_loader.Is3AValid() ? m_loader.Get3AFile() : nullptr;
    CAHRPTFile* b = m_loader.Is3BValid() ? m_loader.Get3BFile() : nullptr;
    if (a) {
        // With both files present their statistics are summed, so the limits rest on the lines of
        // both. With one file, its own are taken.
        m_passStatistics.CopyFrom(a->GetStatistics());
        if (b)
            m_passStatistics.Add(&b->GetStatistics());
    } else if (b) {
        m_passStatistics.CopyFrom(b->GetStatistics());
    }
    CAHRPTFile* main = m_loader.GetMainFile();
    CAHRPTFile* other = m_loader.GetOtherFile();
    if (main && other) {
        const CCalibrationArray& own = main->GetSatelliteSettings().GetCalibrations();
        // The main file's calibrations are used if at least one of them has a valid mapping;
        // otherwise those of the other file stand in.
        bool maps = false;
        for (const auto& entry : own.GetCalibrations())
            maps = maps || (entry.second && entry.second->IsMappingValid());
        if (maps)
            m_passCalibrations.CopyFrom(own);
        else if (other != main)
            m_passCalibrations.CopyFrom(other->GetSatelliteSettings().GetCalibrations());
    }
    CalibrateFromAHRPTPass(m_passCalibrations, a, b);
    return FinishPassLoad();
}

// Reads the rows from whichever of the two files are valid, 3A first; the first in the list also
// gives the name used in the warning about unread lines.
bool CAHRPTSubSamplerDlg::ReadPassData()
{
    std::vector<CPolarOrbiterFile*> files;
    if (m_loader.Is3AValid())
        files.push_back(m_loader.Get3AFile());
    if (m_loader.Is3BValid())
        files.push_back(m_loader.Get3BFile());
    if (files.empty())
        return false;
    SetAcquisition(m_loader.GetMainFile());
    // The message's attitude replaces the one the preview was navigated with
    // only when it holds both the biases and the yaw steering.
    auto* track = dynamic_cast<CSGP4Navigation*>(m_outputNavigation.get());
    if (m_loader.IsAdminValid() && track) {
        TAttitude attitude;
        if (track->ReadAttitudeFile(m_loader.GetAdminFile()->GetName(false, true, true), &attitude) &&
            attitude.biasValid && attitude.yawSteeringValid) {
            track->GetAttitude() = attitude;
            // A new attitude alone leaves the computed geometry as it was; it has to be worked out
            // again before the navigation is used for positions and overlays.
            track->RecomputeGeometry();
        }
    }
    CAVHRRRowSource source(files, CurrentPlanes());
    return ReadRows(source, files.front()->GetName(false, true, true));
}

// ------------------------------------------------------------------ DMSP

CDMSPSubSamplerDlg::CDMSPSubSamplerDlg(QWidget* parent) : CPolarOrbiterSubSamplerDlg(5, 255.0, 0.0, parent)
{
    m_loader.Attach(this);
    m_scanner.AddFileType(220);
    // Index 0 is "Vis" and 1 is "IR". Neither has a number, so saved images carry channel number 0
    // for them.
    AddChannelName("Vis");
    AddChannelName("IR");
    // Default colour planes: visible in red and green, infrared in blue. They are set here because
    // InitControls reads the stored settings over them.
    m_settings.m_redChannel = 0;
    m_settings.m_greenChannel = 0;
    m_settings.m_blueChannel = 1;
}

// Visible and infrared data come in separate files. The file at index 0 or 1 fills the pass
// channel of the same index, and a missing file leaves that channel without data.
bool CDMSPSubSamplerDlg::OnLoadPass()
{
    m_passStatistics.Reset();
    m_passCalibrations.RemoveAll();
    if (!m_loader.LoadSelectedPass())
        return false;
    m_passStatistics.SetChannelCount(2);
    CPolarOrbiterFile* files[2] = {m_loader.GetVisibleFile(), m_loader.GetInfraredFile()};
    for (int channel = 0; channel < 2; ++channel) {
        if (!files[channel])
            continue;
        // Each file numbers its single band as channel 0, whichever pass channel it stands for.
        if (const CChannelStatistics* own = files[channel]->GetStatistics().GetChannel(0))
            m_passStatistics.GetChannel(channel)->CopyFrom(*own);
        // The pass needs a calibration it can own, so the file's is duplicated. A band without one
        // gets no entry, and its value fields stay blank.
        if (std::unique_ptr<CCalibration> copy =
                DuplicateCalibration(files[channel]->GetSatelliteSettings().GetCalibrations().Lookup(0)))
            m_passCalibrations.SetAt(channel, std::move(copy));
    }
    return FinishPassLoad();
}

// Reads just the bands that the chosen planes use: a grey image of "IR" does not look for a
// visible file. m_opened tells afterwards which bands the source had open.
bool CDMSPSubSamplerDlg::ReadPassData()
{
    m_opened[0] = m_opened[1] = false;
    const TPlaneChoice planes = CurrentPlanes();
    const bool needed[2] = {CDMSPRowSource::Uses(planes, 0), CDMSPRowSource::Uses(planes, 1)};
    CPolarOrbiterFile* files[2] = {nullptr, nullptr};
    if (const PassFiles* pass = GetPassFiles()) {
        for (const auto& entry : *pass) {
            auto* file = dynamic_cast<CPolarOrbiterFile*>(entry.get());
            // Files of another kind, or without a known band, fall outside 0 and 1 and are passed
            // over. The first file of each needed band is taken.
            const int band = file ? file->GetBandKind(std::string(), true) : -1;
            if ((band == 0 || band == 1) && needed[band] && !files[band])
                files[band] = file;
            // Stops as soon as no needed band is missing; a band that is not needed counts as
            // found.
            if ((!needed[0] || files[0]) && (!needed[1] || files[1]))
                break;
        }
    }
    // An image of "IR" alone, or a pass without a visible part, is dated by
    // the part it reads, else by the part the pass was described from.
    SetAcquisition(files[0] ? files[0] : files[1] ? files[1] : m_loader.GetDescribingFile());
    // Either file can be null here, if its band is not needed or not part of the pass.
    CDMSPRowSource source(files[0], files[1], planes);
    CPolarOrbiterFile* first = files[0] ? files[0] : files[1];
    const bool ok = ReadRows(source, first ? first->GetName(false, true, true) : std::string());
    m_opened[0] = source.IsOpen(0);
    m_opened[1] = source.IsOpen(1);
    return ok;
}

namespace {

// Runs a family sub-sampler in the data type's folder and keeps the folder
// the user ended in.
void RunSubSampler(CPolarOrbiterSubSamplerDlg& dialog, std::string* folder)
{
    // The folder must be set before the run, since the first scan starts while the dialog
    // initialises.
    dialog.SetFolder(folder ? *folder : std::string());
    dialog.DoModal();
    // DoModal returns when the dialog has closed, so this is the folder chosen last, whether or
    // not an image was saved.
    if (folder)
        *folder = dialog.GetFolder();
}

} // namespace

// Ties the three sub-sampler commands to their dialogs, each with the folder of its own data type.
// A dialog is built anew for every call and lives until its modal run ends; what lasts between
// runs is the folder and the settings in the registry.
void RegisterPolarCommands(COstrelApp&)
{
    RegisterFrameCommand(32918, FrameCommandFolder::hrpt, [](QWidget* parent, std::string* folder) {
        CHRPTSubSamplerDlg dialog(parent);
        RunSubSampler(dialog, folder);
    });
    RegisterFrameCommand(32920, FrameCommandFolder::ahrpt, [](QWidget* parent, std::string* folder) {
        CAHRPTSubSamplerDlg dialog(parent);
        RunSubSampler(dialog, folder);
    });
    RegisterFrameCommand(32921, FrameCommandFolder::dmsp, [](QWidget* parent, std::string* folder) {
        CDMSPSubSamplerDlg dialog(parent);
        RunSubSampler(dialog, folder);
    });
}
