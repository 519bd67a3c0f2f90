/*
 * Runs the print options dialog: it fills a print layout from its controls and shows the chosen
 * area on a preview of the view's own image. InitControls borrows image and overlay from the view,
 * takes the decoration choices from the application settings, and passes them on through
 * TransferToControls. After that, user actions flow back into m_settings through
 * TransferFromControls, and CopyLayoutTo hands the result to the caller. The area edits are
 * shared: the preview reports its selection into them, and ShowArea writes them too.
 * m_controlsShown holds back the text-change handlers until the first filling is done.
 */
#include "views/PrintSettingsDlg.h"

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
#include <QVBoxLayout>
#include <cstdlib>

namespace {

// The degree sign is spelled as its two UTF-8 bytes, so these texts must pass through fromUtf8.
// TransferToControls builds the same form from a number and looks for an exact match, so both
// spellings have to stay alike.
const char* const kFrequencies[] = {"1\xC2\xB0",  "2\xC2\xB0",  "5\xC2\xB0",
                                    "10\xC2\xB0", "15\xC2\xB0", "20\xC2\xB0"};

// Empty or non-numeric text gives 0, which lets UpdateControlStates treat an unfilled width or
// height as an invalid area.
int TextToInt(const QLineEdit* edit)
{
    return std::atoi(edit->text().toUtf8().constData());
}

// Maps a check box index to its layout field, so one loop can read or write all the decorations.
// The order here must match decorationNames in the dialog constructor; i must lie within 0 and
// Decorations - 1, as there is no range check.
bool* DecorationFlag(CPrintExportSettings& l, int i)
{
    bool* flags[CPrintSettingsDlg::Decorations] = {&l.m_mapOverlays,   &l.m_stationPosition,
                                                   &l.m_pointFeatures, &l.m_trackFeatures,
                                                   &l.m_rangeRings,    &l.m_lightning};
    return flags[i];
}

} // namespace

// ---------------------------------------------------------------- settings

CPrintSettingsDlgSettings::CPrintSettingsDlgSettings()
{
    m_layout.SetStoreOptions(true);
    m_layout.SetMigrateLegacy(true);
    SetDefaults();
}

// Takes values only from another object of this same class; a different settings type or the
// object itself leaves everything unchanged.
CSettings& CPrintSettingsDlgSettings::CopyFrom(const CSettings& other)
{
    if (const auto* o = dynamic_cast<const CPrintSettingsDlgSettings*>(&other); o && o != this) {
        m_layout.CopyFrom(o->m_layout);
        m_displayOverlays = o->m_displayOverlays;
    }
    return *this;
}

// Title and information are switched on after the layout's own defaults, which would otherwise
// have the last word on them.
void CPrintSettingsDlgSettings::SetDefaults()
{
    CSettings::Reset();
    m_layout.SetDefaults();
    m_layout.m_title = true;
    m_layout.m_information = true;
    m_displayOverlays = true;
}

// Reads nothing and leaves the current values in place, so InitControls continues from the
// defaults or from whatever the settings already held.
bool CPrintSettingsDlgSettings::ReadRegistry(HKEY, const std::string&, bool, HKEY)
{
    return false;
}

bool CPrintSettingsDlgSettings::WriteRegistry(HKEY, const std::string&, HKEY)
{
    return false;
}

// ---------------------------------------------------------------- dialog

CPrintSettingsDlg::CPrintSettingsDlg(QWidget* parent) : CScriptableDialog(kTemplateId, parent)
{
    setWindowTitle("Print options");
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
    // Two label and edit pairs per row below the check box: Left and Top land in row 1, Width (i =
    // 2) in row 2 at columns 0 and 1, Height in row 2 at columns 2 and 3.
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
    const char* decorationNames[Decorations] = {"Map overlays",   "Station position", "Points features",
                                                "Track features", "Range rings",      "Lightning"};
    // Six boxes, two per row, fill rows 1 to 3; the legends box is placed in row 4 by a fixed
    // number, so more decorations would need that row moved.
    for (int i = 0; i < Decorations; ++i) {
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

    auto* buttons = new QHBoxLayout;
    m_ok = new QPushButton("OK", this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton("Cancel", this);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    left->addStretch(1);
    left->addLayout(buttons);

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

    // The check boxes are connected through clicked, which setChecked does not emit, so filling
    // them in TransferToControls does not run these handlers.
    connect(m_wholeImage, &QCheckBox::clicked, this, [this] { OnWholeImage(); });
    // Only the height edit triggers a transfer, which then reads all four edits. Nothing happens
    // during the initial filling, or while the whole image is chosen and the edits merely display
    // its size.
    connect(m_area[3], &QLineEdit::textChanged, this, [this] {
        if (m_controlsShown && !m_wholeImage->isChecked()) {
            TransferFromControls();
            UpdateControlStates();
        }
    });
    connect(m_legends, &QCheckBox::clicked, this, [this] {
        TransferFromControls();
        UpdateControlStates();
    });
    connect(m_showOverlays, &QCheckBox::clicked, this, [this] { OnShowOverlays(); });
    connect(m_cursorX, &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_cursorY, &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

// The preview is a child widget that Qt deletes only after this body, so the borrowed image and
// overlay can still be taken away from it here.
CPrintSettingsDlg::~CPrintSettingsDlg()
{
    ReleasePreview();
}

void CPrintSettingsDlg::ReleasePreview()
{
    // The preview shows the view's own image and overlay; it must not free them.
    if (m_preview && m_preview->IsActive()) {
        m_preview->DetachMetafileOverlay(false, false);
        m_preview->SetTiledImage(nullptr, false, false, false, false);
    }
}

CImageDoc* CPrintSettingsDlg::Document() const
{
    return dynamic_cast<CImageDoc*>(m_imageDoc);
}

CImageView* CPrintSettingsDlg::View() const
{
    return dynamic_cast<CImageView*>(m_imageView);
}

void CPrintSettingsDlg::InitControls()
{
    plat::WaitCursor wait;
    // Set again at the end. In between, text changes from the preview's reports must not start
    // TransferFromControls, which would overwrite the layout with half-filled controls.
    m_controlsShown = false;
    const COstrelApp* app = GetOstrelApp();
    const std::string key = std::string(kStickyThingsKey) + "\\" + kStickyName;
    SetStickyKey(plat::HKEY_CURRENT_USER, key);
    SetRemember(app ? app->m_floatingWindows != 0 : true);
    SetResizable(true);
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, key, false);
    // The preview gets neither document nor view, so the write-backs that depend on a bound
    // document do not reach the one being printed.
    m_preview->CreateControl(app ? app->m_temporaryPath : std::string(), nullptr, nullptr);
    m_preview->SetBackgroundColour(plat::RGB(64, 64, 64), false);

    CImageDoc* doc = Document();
    CImageView* view = View();
    // Decides for the whole dialog whether decorations, legends and the position readout are
    // available; OnCursorPosition relies on it before using the Navigation pointer.
    m_navigated = doc && doc->Definition.Navigation && doc->Definition.Navigation->IsValid();
    COSTRELImageControl* source = view ? view->GetControl() : nullptr;
    if (source && source->GetTiledImage()) {
        m_preview->SetTiledImage(source->GetTiledImage(), false, true, false, false);
        // This size defines what counts as the whole image, both when an area is compared with it
        // and when the edits display it.
        m_imageWidth = source->GetImageWidth();
        m_imageHeight = source->GetImageHeight();
        m_preview->ZoomToFit(false);
    }
    if (m_navigated && source) {
        if (source->GetMetafileOverlay())
            m_preview->SetMetafileOverlay(source->GetMetafileOverlay(), false, m_settings.m_displayOverlays,
                                          false);
        m_preview->SetOverlayOffset(-doc->NavigationOffsetX, -doc->NavigationOffsetY, false);
        // Cursor reports are set up only for a navigated image with a view control; without them
        // the position label stays empty.
        m_preview->SetReport(m_cursorX, 9, "%d", false);
        m_preview->SetReport(m_cursorY, 10, "%d", false);
    }
    // Reports 4 to 7 go to Left, Top, Width and Height, the order of m_area that ShowArea and
    // AreaFromEdits also use.
    for (int i = 0; i < 4; ++i)
        m_preview->SetReport(m_area[i], 4 + i, "%d", true);

    // What the windows show now is what the page shows unless changed here.
    CPrintExportSettings& l = m_settings.m_layout;
    if (app) {
        l.m_mapOverlays = app->m_autoOverlay != 0;
        l.m_stationPosition = app->m_autoStation != 0;
        l.m_pointFeatures = app->m_pointsFeaturesVisible != 0;
        l.m_trackFeatures = app->m_trackFeaturesVisible != 0;
        l.m_rangeRings = app->m_rangeRingsVisible != 0;
        l.m_lightning = app->m_lightningVisible != 0;
        l.m_latLonLegends = app->m_latLonLegendsVisible != 0;
    }
    if (m_navigated && source) {
        // A document with its own overlay settings decides the spacing; otherwise the view control
        // does. The value is cut to a whole number, so 10.0 becomes 10 and selects the 10 degree
        // entry.
        const double spacing = doc->Definition.OwnOverlays ? doc->Definition.Overlays.m_majorSpacing
                                                           : source->GetLegendSpacing();
        l.m_legendsFrequency = int(spacing);
    }
    TransferToControls();
    m_controlsShown = true;
    CScriptableDialog::InitControls();
}

// Signals are blocked because a change of the height edit would otherwise start a transfer while
// the dialog itself is writing the numbers.
void CPrintSettingsDlg::ShowArea(const plat::WinRect& area)
{
    const int values[4] = {area.left, area.top, area.Width(), area.Height()};
    for (int i = 0; i < 4; ++i) {
        const QSignalBlocker block(m_area[i]);
        m_area[i]->setText(QString::number(values[i]));
    }
}

// The edits hold a size while the layout holds edges: left 10 with width 200 gives right 210,
// which ShowArea turns back into width 200.
plat::WinRect CPrintSettingsDlg::AreaFromEdits() const
{
    const int left = TextToInt(m_area[0]), top = TextToInt(m_area[1]);
    return {left, top, left + TextToInt(m_area[2]), top + TextToInt(m_area[3])};
}

void CPrintSettingsDlg::TransferToControls()
{
    CPrintExportSettings& l = m_settings.m_layout;
    const plat::WinRect area{l.m_left, l.m_top, l.m_right, l.m_bottom};
    const plat::WinRect whole{0, 0, m_imageWidth, m_imageHeight};
    // An area that happens to cover everything counts as whole too: {0, 0, 800, 600} on an 800 by
    // 600 image ticks the box even when m_wholeImage is false.
    const bool isWhole = l.m_wholeImage || area == whole;
    m_wholeImage->setChecked(isWhole);
    ShowArea(isWhole ? whole : area);
    // Keeps the layout's area even when the edits show the full image, so that unticking the box
    // brings it back.
    m_lastArea = area;
    m_title->setChecked(l.m_title);
    m_information->setChecked(l.m_information);
    // Without navigation the boxes appear unticked whatever the layout says, and the next
    // TransferFromControls then stores them as off.
    for (int i = 0; i < Decorations; ++i)
        m_decorations[i]->setChecked(m_navigated && *DecorationFlag(l, i));
    m_legends->setChecked(m_navigated && l.m_latLonLegends);
    // A spacing missing from the list, such as 7, finds no entry and leaves the box without a
    // selection, which TransferFromControls reads back as 0.
    m_frequency->setCurrentIndex(m_frequency->findText(
        QString::fromUtf8(plat::Format("%d\xC2\xB0", l.m_legendsFrequency).c_str()), Qt::MatchExactly));
    m_showOverlays->setChecked(m_settings.m_displayOverlays);
    if (m_preview->IsActive())
        m_preview->ShowMetafileOverlay(m_settings.m_displayOverlays, true);
    CScriptableDialog::TransferToControls();
}

// Copies the controls into m_settings without checking the area; only the OK button's state guards
// against an empty one. If the base class refuses, the settings stay as they were.
bool CPrintSettingsDlg::TransferFromControls()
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
    for (int i = 0; i < Decorations; ++i)
        *DecorationFlag(l, i) = m_decorations[i]->isChecked();
    // The number is read from the entry's text, where atoi stops at the degree sign: the 15 degree
    // entry gives 15.
    l.m_latLonLegends = m_legends->isChecked();
    l.m_legendsFrequency =
        m_frequency->currentIndex() >= 0 ? std::atoi(m_frequency->currentText().toUtf8().constData()) : 0;
    m_settings.m_displayOverlays = m_showOverlays->isChecked();
    return true;
}

void CPrintSettingsDlg::UpdateControlStates()
{
    const bool whole = m_wholeImage->isChecked();
    for (int i = 0; i < 4; ++i) {
        m_areaLabels[i]->setEnabled(!whole);
        m_area[i]->setEnabled(!whole);
    }
    for (QCheckBox* b : m_decorations)
        b->setEnabled(m_navigated);
    m_legends->setEnabled(m_navigated);
    m_frequencyLabel->setEnabled(m_navigated && m_legends->isChecked());
    m_frequency->setEnabled(m_navigated && m_legends->isChecked());
    // A partial area needs a positive width and height; a whole image needs no check of the edits.
    m_ok->setEnabled(whole || (TextToInt(m_area[2]) > 0 && TextToInt(m_area[3]) > 0));
}

// The base class handles the size change first, then the image is fitted to the preview again.
void CPrintSettingsDlg::OnSizeDelta(int dx, int dy)
{
    CScriptableDialog::OnSizeDelta(dx, dy);
    if (m_preview && m_preview->IsActive())
        m_preview->ZoomToFit(true);
}

// The controls are read before the base class finishes the dialog, so CopyLayoutTo afterwards
// delivers the final choices.
void CPrintSettingsDlg::OnOK()
{
    if (TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, GetStickyKey());
    CScriptableDialog::OnOK();
}

// Switches between whole image and selection while remembering the last partial area. The closing
// transfer is needed because ShowArea changes the edits silently, after the first transfer has
// already read the old numbers.
void CPrintSettingsDlg::OnWholeImage()
{
    TransferFromControls();
    if (m_wholeImage->isChecked()) {
        // The box is already ticked but the edits still show the partial area; it must be saved
        // before ShowArea replaces it with the full size.
        m_lastArea = AreaFromEdits();
        m_preview->SetMode(0);
        m_preview->ClearSelection(true);
        ShowArea({0, 0, m_imageWidth, m_imageHeight});
    } else {
        // Unticking restores the remembered rectangle both in the preview and in the edits, so the
        // two agree.
        m_preview->SetSelectionRect(m_lastArea, true);
        m_preview->SetMode(1);
        ShowArea(m_lastArea);
    }
    TransferFromControls();
    UpdateControlStates();
}

void CPrintSettingsDlg::OnShowOverlays()
{
    TransferFromControls();
    m_preview->ShowMetafileOverlay(m_settings.m_displayOverlays, true);
}

// Runs separately for each of the two hidden edits, so a move that changes both coordinates
// computes the position twice, and the second run has the final pair.
void CPrintSettingsDlg::OnCursorPosition()
{
    if (!m_controlsShown)
        return;
    TransferFromControls();
    // Cleared before the checks, so the label goes blank when the cursor has no coordinates or the
    // point has no latitude and longitude.
    m_position->clear();
    CImageDoc* doc = Document();
    if (m_cursorX->text().isEmpty() || m_cursorY->text().isEmpty() || !m_navigated || !doc)
        return;
    double lat = 0, lon = 0;
    if (!doc->Definition.Navigation->ImageToLatLon(TextToInt(m_cursorX), TextToInt(m_cursorY), &lat, &lon))
        return;
    const COstrelApp* app = GetOstrelApp();
    const int style = app ? app->m_positionFormat : 1;
    m_position->setText(QString::fromUtf8(plat::Format("Lat: %s, Lon: %s", FormatLatitude(lat, style).c_str(),
                                                       FormatLongitude(lon, style).c_str())
                                              .c_str()));
}

// Copies only the page layout; the preview's own overlay switch, m_displayOverlays, stays behind.
// A null target is ignored.
void CPrintSettingsDlg::CopyLayoutTo(CPrintExportSettings* target) const
{
    if (target)
        target->CopyFrom(m_settings.m_layout);
}
