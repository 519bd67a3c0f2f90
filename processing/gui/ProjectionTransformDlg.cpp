/*
 * Reprojects the document's image onto the map of a chosen map option, shows the outcome in a
 * preview and saves it as a new image. The map option fixes size and navigation; the preview holds
 * a view image and a data image of that size, blank or filled from a base image, and a run renders
 * straight into both. A finished run sets m_resultPresent and m_unsaved, so handlers ask
 * CheckSaved before they replace the result. m_settings carries the choices between controls,
 * registry and run. LoadMapOption has to come before AssignBaseImage, which checks the base
 * against the loaded map.
 */
#include "processing/gui/ProjectionTransformDlg.h"

#include "controls/ColourControls.h"
#include "controls/ProgressDlg.h"
#include "controls/ResourceIcons.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Picture.h"
#include "platform/gui/ComboBoxList.h"
#include "processing/EnhancementEngine.h"
#include "processing/ReprojectedImageSave.h"
#include "processing/gui/ProgressDlgTarget.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/DocumentSaveDialog.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

std::string StickyKey()
{
    return std::string(kStickyThingsKey) + "\\" + CProjectionTransformDlg::kStickyName;
}

// These functions are shared by all instances of the dialog. While a chooser or the editor is
// empty the standard dialog opens instead; one that returns false counts as cancelled. An empty
// progress hook is skipped.
CProjectionTransformDlg::SavePathChooser g_saveChooser;
CProjectionTransformDlg::SavePathChooser g_baseChooser;
std::function<void(CProgressDlg&)> g_progressHook;
CProjectionTransformDlg::MapOptionsEditor g_mapOptionsEditor;

bool SameSize(const CTiledImage* image, int width, int height)
{
    return image && image->GetWidth() == width && image->GetHeight() == height;
}

// Whether an image's navigation places its pixels where the map option does:
// the corners and the centre on the same positions.
bool SameMap(CNavigation& base, CNavigation& map, int width, int height)
{
    // Five points stand for the whole image: at 800 x 600 they are (0,0), (799,0), (0,599),
    // (799,599) and (400,300).
    const int points[5][2] = {{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}, {width / 2, height / 2}};
    for (const auto& p : points) {
        double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
        const bool on1 = base.ImageToLatLon(p[0], p[1], &lat1, &lon1), on2 = map.ImageToLatLon(p[0], p[1], &lat2, &lon2);
        // A point that neither navigation can place counts as a match; a position in one and none
        // in the other does not.
        if (on1 != on2)
            return false;
        // The remainder keeps longitudes on both sides of the date line comparable: 179.9999999
        // and -179.9999999 differ by 359.9999998, which becomes -0.0000002 and passes the limit of
        // 1e-6 degrees.
        if (on1 && (std::fabs(lat1 - lat2) > 1e-6 || std::fabs(std::remainder(lon1 - lon2, 360.0)) > 1e-6))
            return false;
    }
    return true;
}

// A 32-bit copy of an 8-bit image: palette colours, or grey without a palette.
std::unique_ptr<CTiledImage> WidenedCopy(CTiledImage& image, const std::string& folder, bool palette)
{
    auto wide = std::make_unique<CTiledImage>(folder);
    if (!wide->Create(image.GetWidth(), image.GetHeight(), 32))
        return nullptr;
    uint8_t table[256][4] = {};
    for (int i = 0; i < 256; ++i) {
        uint8_t entry[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 255};
        if (palette)
            image.GetPaletteEntry(i, entry);
        std::copy(entry, entry + 3, table[i]);
        table[i][3] = 255;
    }
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const uint8_t* e = table[image.GetPixel8(x, y)];
            // Byte 2 of the entry goes to bits 16 to 23 and byte 0 to the lowest eight; a grey of
            // 200 becomes 0xFFC8C8C8.
            wide->SetPixelRGB(x, y, 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0]);
        }
    return wide;
}

} // namespace

// ---------------------------------------------------------------- settings

CSettings& CProjectionTransformDlgSettings::CopyFrom(const CSettings& other)
{
    if (const auto* o = dynamic_cast<const CProjectionTransformDlgSettings*>(&other); o && o != this) {
        m_definition.CopyFrom(o->m_definition);
        m_mapOptionName = o->m_mapOptionName;
        m_displayOverlays = o->m_displayOverlays;
        m_baseImagePath = o->m_baseImagePath;
        m_slice = o->m_slice;
        m_applyMask = o->m_applyMask;
        m_maskColour = o->m_maskColour;
        m_recalculateEnhancement = o->m_recalculateEnhancement;
        m_openAfterSaving = o->m_openAfterSaving;
        m_day = o->m_day;
        m_night = o->m_night;
        // Day and night both on means day-and-night on, whatever the other object holds.
        // ReadRegistry keeps the same rule. The two flags must be copied before this line.
        m_dayAndNight = (m_day && m_night) ? 1 : o->m_dayAndNight;
    }
    return *this;
}

void CProjectionTransformDlgSettings::SetDefaults()
{
    m_definition.Reset();
    m_mapOptionName.clear();
    m_displayOverlays = 1;
    m_baseImagePath.clear();
    m_slice = 0;
    m_applyMask = 0;
    m_maskColour = plat::RGB(0, 128, 0);
    m_recalculateEnhancement = 0;
    m_openAfterSaving = 1;
    m_day = m_night = m_dayAndNight = 1;
}

bool CProjectionTransformDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Without reset, a value the registry lacks keeps what the object already held; with it, the
    // default.
    if (reset)
        SetDefaults();
    struct Number {
        const char* name;
        int* value;
    };
    // Older versions kept these directly under the sticky key: taken over and removed there.
    HKEY old = nullptr;
    // The old values are read before the dialog's own key, so where both places hold a value, the
    // one under the own key wins.
    if (plat::RegOpenKey(root, kStickyThingsKey, &old) == plat::ERROR_SUCCESS) {
        uint32_t colour = m_maskColour;
        int colourValue = int(colour);
        for (Number n : {Number{"Projection transform display overlays", &m_displayOverlays},
                         Number{"Projection transform slice", &m_slice},
                         Number{"Projection transform apply mask", &m_applyMask},
                         Number{"Projection transform mask colour", &colourValue},
                         Number{"Projection transform recalculate enhancement", &m_recalculateEnhancement}}) {
            uint32_t v = 0;
            // A value is deleted only after it was read without error, so a failed read leaves it
            // for the next time. Once deleted it lives in m_settings alone until WriteRegistry
            // stores it.
            if (RegistryValueExists(&old, n.name) && ReadRegistryDword(&old, n.name, &v, uint32_t(*n.value)) == 0) {
                *n.value = int(v);
                DeleteRegistryValue(&old, n.name);
            }
        }
        m_maskColour = plat::COLORREF(uint32_t(colourValue));
        const char* pathName = "Projection transform base image file name";
        if (RegistryValueExists(&old, pathName) &&
            ReadRegistryString(&old, pathName, &m_baseImagePath, m_baseImagePath) == 0)
            DeleteRegistryValue(&old, pathName);
        plat::RegCloseKey(old);
    }
    ReadRegistryString(&key, "Map option", &m_mapOptionName, m_mapOptionName);
    ReadRegistryString(&key, "Base image file path", &m_baseImagePath, m_baseImagePath);
    int colourValue = int(uint32_t(m_maskColour));
    for (Number n : {Number{"Display overlays", &m_displayOverlays}, Number{"Slice", &m_slice},
                     Number{"Apply mask", &m_applyMask}, Number{"Mask colour", &colourValue},
                     Number{"Recalculate enhancement", &m_recalculateEnhancement},
                     Number{"Open last saved", &m_openAfterSaving}, Number{"Day", &m_day},
                     Number{"Night", &m_night}}) {
        uint32_t v = uint32_t(*n.value);
        ReadRegistryDword(&key, n.name, &v, v);
        *n.value = int(v);
    }
    // Only the low 24 bits are kept: a stored 0xFF008000 becomes 0x008000, which is the default
    // green.
    m_maskColour = plat::COLORREF(uint32_t(colourValue) & 0xFFFFFFu);
    // With day and night both on, the stored day-and-night value is not read, since it could only
    // contradict them.
    if (m_day && m_night) {
        m_dayAndNight = 1;
    } else {
        uint32_t v = uint32_t(m_dayAndNight);
        ReadRegistryDword(&key, "Day and night", &v, v);
        m_dayAndNight = int(v);
    }
    // The flags are brought to 0 or 1, so a stored 2 becomes 1. The slice is not among them: it is
    // a percentage, which TransferToControls clamps to 0 to 100.
    for (int* b : {&m_displayOverlays, &m_applyMask, &m_recalculateEnhancement, &m_openAfterSaving, &m_day, &m_night,
                   &m_dayAndNight})
        *b = *b != 0;
    CloseKey(key, openKey);
    return true;
}

bool CProjectionTransformDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = WriteRegistryString(&key, "Map option", &m_mapOptionName) == 0;
    // The write stands before the && so that an earlier failure does not keep later values from
    // being written; one failure is enough to return false.
    ok = WriteRegistryString(&key, "Base image file path", &m_baseImagePath) == 0 && ok;
    for (auto [name, value] :
         {std::pair<const char*, int>{"Display overlays", m_displayOverlays}, {"Slice", m_slice},
          {"Apply mask", m_applyMask}, {"Mask colour", int(uint32_t(m_maskColour))},
          {"Recalculate enhancement", m_recalculateEnhancement}, {"Open last saved", m_openAfterSaving},
          {"Day", m_day}, {"Night", m_night}, {"Day and night", m_dayAndNight}}) {
        const uint32_t v = uint32_t(value);
        ok = WriteRegistryDword(&key, name, &v) == 0 && ok;
    }
    CloseKey(key, openKey);
    return ok;
}

// ---------------------------------------------------------------- dialog

void CProjectionTransformDlg::SetSavePathChooser(SavePathChooser chooser)
{
    g_saveChooser = std::move(chooser);
}

void CProjectionTransformDlg::SetBaseImageChooser(SavePathChooser chooser)
{
    g_baseChooser = std::move(chooser);
}

void CProjectionTransformDlg::SetProgressHook(std::function<void(CProgressDlg&)> hook)
{
    g_progressHook = std::move(hook);
}

void CProjectionTransformDlg::SetMapOptionsEditor(MapOptionsEditor editor)
{
    g_mapOptionsEditor = std::move(editor);
}

// Builds the widgets and their connections only: the preview control is created, and the settings
// are read, in InitControls.
CProjectionTransformDlg::CProjectionTransformDlg(QWidget* parent) : CScriptableDialog(kTemplateId, parent)
{
    setWindowTitle("Reprojection");
    m_needsImage = true;
    auto* top = new QVBoxLayout(this);

    auto* mapRow = new QHBoxLayout;
    mapRow->addWidget(new QLabel("Map option:", this));
    m_mapOptions = new QComboBox(this);
    m_mapOptions->setMinimumWidth(180);
    mapRow->addWidget(m_mapOptions, 1);
    m_edit = new QPushButton("Edit...", this);
    m_zoomOut = new QPushButton(ResourceIcon(kIconZoomOut, this), QString(), this);
    m_zoomIn = new QPushButton(ResourceIcon(kIconZoomIn, this), QString(), this);
    m_zoomOut->setToolTip("Zoom out");
    m_zoomIn->setToolTip("Zoom in");
    for (QPushButton* b : {m_edit, m_zoomOut, m_zoomIn})
        mapRow->addWidget(b);
    top->addLayout(mapRow);

    m_preview = new COSTRELImageControl(this);
    m_preview->setMinimumSize(320, 240);
    top->addWidget(m_preview, 1);

    auto* overlayRow = new QHBoxLayout;
    m_showOverlays = new QCheckBox("Show overlays", this);
    m_position = new QLabel(this);
    overlayRow->addWidget(m_showOverlays);
    overlayRow->addWidget(m_position, 1);
    top->addLayout(overlayRow);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Base image:", this), 0, 0);
    m_basePath = new QLineEdit(this);
    m_basePath->setReadOnly(true);
    grid->addWidget(m_basePath, 0, 1);
    m_choose = new QPushButton("Choose...", this);
    m_clear = new QPushButton("Clear", this);
    grid->addWidget(m_choose, 0, 2);
    grid->addWidget(m_clear, 0, 3);
    grid->addWidget(new QLabel("Required size:", this), 1, 0);
    m_requiredSize = new QLabel("(unknown)", this);
    grid->addWidget(m_requiredSize, 1, 1);
    grid->addWidget(new QLabel("Slice:", this), 2, 0);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, 100);
    m_slider->setPageStep(10);
    grid->addWidget(m_slider, 2, 1);
    m_sliceText = new QLabel("0%", this);
    grid->addWidget(m_sliceText, 2, 2);
    m_applyMask = new QCheckBox("Apply mask using colour:", this);
    grid->addWidget(m_applyMask, 3, 0, 1, 2);
    m_maskColour = new CColourPicker(this);
    grid->addWidget(m_maskColour, 3, 2);
    m_recalculate = new QCheckBox("Recalculate enhancement (destroys any processing applied to the image)", this);
    grid->addWidget(m_recalculate, 4, 0, 1, 4);
    top->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    m_reproject = new QPushButton("Reproject", this);
    m_saveAs = new QPushButton("Save as...", this);
    m_openAfterSaving = new QCheckBox("Open after saving", this);
    m_close = new QPushButton("Close", this);
    buttons->addWidget(m_reproject);
    buttons->addWidget(m_saveAs);
    buttons->addWidget(m_openAfterSaving);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    top->addLayout(buttons);

    // The preview reports its cursor into these; they stay hidden.
    m_cursorX = new QLineEdit(this);
    m_cursorY = new QLineEdit(this);
    m_cursorX->hide();
    m_cursorY->hide();

    // activated is sent for a choice by the user and not for setCurrentIndex, so code can set the
    // list without starting OnMapOptionChange again.
    connect(m_mapOptions, &QComboBox::activated, this, [this](int) { OnMapOptionChange(); });
    connect(m_edit, &QPushButton::clicked, this, [this] { OnEditMapOptions(); });
    connect(m_zoomOut, &QPushButton::clicked, this, [this] { m_preview->ZoomOut(); });
    connect(m_zoomIn, &QPushButton::clicked, this, [this] { m_preview->ZoomIn(); });
    connect(m_showOverlays, &QCheckBox::clicked, this,
            [this](bool on) { m_preview->ShowMetafileOverlay(on, true); });
    // Each field sends its own signal, so OnCursorPosition can run while the other field is still
    // empty or holds its previous value.
    connect(m_cursorX, &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_cursorY, &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_choose, &QPushButton::clicked, this, [this] { OnChooseBaseImage(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { OnClearBaseImage(); });
    connect(m_reproject, &QPushButton::clicked, this, [this] { OnReproject(); });
    connect(m_saveAs, &QPushButton::clicked, this, [this] { OnSaveAs(); });
    connect(m_close, &QPushButton::clicked, this, [this] { OnCancel(); });
    // valueChanged also fires when code moves the slider, but not when the value stays the same.
    // That is why TransferToControls writes the text itself: for a slice of 0 the slider may
    // already stand there.
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int v) { m_sliceText->setText(QString::fromStdString(plat::Format("%d%%", v))); });
    connect(m_applyMask, &QCheckBox::clicked, this, [this] { UpdateControlStates(); });
}

CProjectionTransformDlg::~CProjectionTransformDlg() = default;

CImageDoc* CProjectionTransformDlg::Document() const
{
    return dynamic_cast<CImageDoc*>(m_imageDoc);
}

CImageView* CProjectionTransformDlg::View() const
{
    return dynamic_cast<CImageView*>(m_imageView);
}

// For a document with a palette the enhancement is not recalculated: the box is cleared and
// disabled, and OnReproject leaves that step out. The answer is also false without a document,
// which UpdateControlStates tests separately.
bool CProjectionTransformDlg::DocumentHasPalette() const
{
    const CImageDoc* doc = Document();
    return doc && (doc->HasFormulaPalette || doc->HasColourTable);
}

void CProjectionTransformDlg::ShowStop(const std::string& text)
{
    plat::MessageBox(this, text, kBoxCaption, plat::MB_ICONSTOP);
}

bool CProjectionTransformDlg::OnInitDialog()
{
    return CScriptableDialog::OnInitDialog();
}

void CProjectionTransformDlg::FillMapOptionList()
{
    plat::ComboBoxList list(m_mapOptions);
    CMapOptionStore::FillComboBox(&list, std::string(), false, true, false);
}

// The order matters: the settings are read before the controls are filled, the preview control is
// created before images are put into it, and the map option list is filled before
// TransferToControls looks up the remembered name.
void CProjectionTransformDlg::InitControls()
{
    plat::WaitCursor wait;
    if (const CImageDoc* doc = Document())
        m_saveFolder = doc->Definition.DocumentFolder;
    SetStickyKey(plat::HKEY_CURRENT_USER, StickyKey());
    SetRemember(RemembersDialogPlacements());
    SetResizable(true);
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, StickyKey());
    const COstrelApp* app = GetOstrelApp();
    m_preview->CreateControl(app ? app->m_temporaryPath : std::string(), nullptr, nullptr);
    // The preview can shrink an image to 1/64 of its size, so that a map 12800 pixels wide takes
    // 200, and shows it at full size at most.
    m_preview->SetMinMagnification(0.015625, false, false, false);
    m_preview->SetMaxMagnification(1.0, false, false, false);
    m_preview->ShowScrollBars(true, false);
    m_preview->SetBackgroundColour(plat::RGB(64, 64, 64), false);
    m_preview->SetMode(CImageControl::modePan);
    m_preview->SetReport(m_cursorX, 9, "%d", false);
    m_preview->SetReport(m_cursorY, 10, "%d", false);
    FillMapOptionList();
    CColourPicker::LoadColourTable();
    CStickyDlg::InitControls();
    TransferToControls();
}

void CProjectionTransformDlg::TransferToControls()
{
    CProjectionTransformDlgSettings& s = m_settings;
    int index = m_mapOptions->findText(QString::fromStdString(s.m_mapOptionName), Qt::MatchFixedString | Qt::MatchCaseSensitive);
    // A remembered map option that is gone gives way to the first in the list; with an empty list
    // the index stays -1 and the name is emptied.
    if (index < 0 && m_mapOptions->count() > 0)
        index = 0;
    m_mapOptions->setCurrentIndex(index);
    s.m_mapOptionName = index >= 0 ? m_mapOptions->itemText(index).toStdString() : std::string();
    m_showOverlays->setChecked(s.m_displayOverlays != 0);
    const int slice = std::clamp(s.m_slice, 0, 100);
    m_slider->setValue(slice);
    m_sliceText->setText(QString::fromStdString(plat::Format("%d%%", slice)));
    // Ticked before LoadMapOption, which takes the tick away again if the map option has no usable
    // mask.
    m_applyMask->setChecked(s.m_applyMask != 0);
    m_maskColour->SetColour(s.m_maskColour);
    m_recalculate->setChecked(!DocumentHasPalette() && s.m_recalculateEnhancement);
    m_openAfterSaving->setChecked(s.m_openAfterSaving != 0);
    // The map option comes first: it puts blank images in the preview and gives the size and map
    // that a remembered base image is checked against. That base image is then tried without
    // messages, and dropped if it does not fit.
    LoadMapOption();
    if (!s.m_baseImagePath.empty())
        AssignBaseImage(s.m_baseImagePath, false);
    m_basePath->setText(QString::fromStdString(s.m_baseImagePath));
    UpdateControlStates();
}

bool CProjectionTransformDlg::TransferFromControls()
{
    CProjectionTransformDlgSettings& s = m_settings;
    s.m_mapOptionName = m_mapOptions->currentIndex() >= 0 ? m_mapOptions->currentText().toStdString() : std::string();
    s.m_displayOverlays = m_showOverlays->isChecked();
    s.m_slice = m_slider->value();
    s.m_applyMask = m_applyMask->isChecked();
    s.m_maskColour = m_maskColour->GetColour();
    // The box of a document with a palette was cleared by TransferToControls, not by the user, so
    // it must not overwrite the remembered setting.
    if (!DocumentHasPalette())
        s.m_recalculateEnhancement = m_recalculate->isChecked();
    s.m_openAfterSaving = m_openAfterSaving->isChecked();
    return true;
}

void CProjectionTransformDlg::UpdateControlStates()
{
    m_clear->setEnabled(!m_settings.m_baseImagePath.empty());
    m_applyMask->setEnabled(m_maskUsable);
    m_maskColour->setEnabled(m_maskUsable && m_applyMask->isChecked());
    m_recalculate->setEnabled(Document() && !DocumentHasPalette());
}

bool CProjectionTransformDlg::DestroyWindow()
{
    // The controls are read once more so that changes made since the last transfer are stored too.
    // With no active preview the registry keeps its earlier values.
    if (m_preview && m_preview->IsActive()) {
        TransferFromControls();
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, StickyKey());
    }
    CColourPicker::SaveColourTable();
    return CScriptableDialog::DestroyWindow();
}

void CProjectionTransformDlg::OnCancel()
{
    TransferFromControls();
    // A cancelled question, or a save that did not succeed, leaves the dialog open with its
    // result.
    if (!CheckSaved())
        return;
    if (COstrelApp* app = GetOstrelApp())
        app->m_lastMapOptionName = m_settings.m_mapOptionName;
    CScriptableDialog::OnCancel();
}

// True means the caller may throw the result away. After a yes the answer is that of OnSaveAs, so
// a cancelled file dialog or a failed save stops the caller as well. A no clears the flag, and the
// same result is not asked about again.
bool CProjectionTransformDlg::CheckSaved()
{
    if (!m_unsaved)
        return true;
    switch (plat::MessageBox(this, "The reprojected image has not yet been saved.\n\nDo you want to save it now?",
                             kBoxCaption, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION)) {
    case plat::IDYES:
        return OnSaveAs();
    case plat::IDNO:
        m_unsaved = false;
        return true;
    default:
        return false;
    }
}

bool CProjectionTransformDlg::LoadOverlays(bool moved, const std::string& crdPath)
{
    CCartographicNavigation& nav = m_settings.m_definition.Navigation;
    const std::string nmf = crdPath.empty() ? std::string() : CMapOptionStore::GetCompanionPath(crdPath, ".nmf");
    std::unique_ptr<plat::EnhMetafile> metafile;
    // The saved metafile was drawn for the centre the map option had before, so after a move it is
    // passed over and the overlays are drawn anew from the definition.
    if (!moved && !nmf.empty() && plat::FileExists(nmf))
        metafile = plat::EnhMetafile::FromFile(nmf);
    if (!metafile) {
        metafile = m_settings.m_definition.Overlays.CreateMetafile(&nav, 16);
        // A moved map option's companion is drawn again; one that cannot be loaded is left as it is.
        if (moved && metafile && !nmf.empty())
            metafile->Save(nmf);
    }
    if (!metafile)
        return false;
    return m_preview->SetMetafileOverlay(metafile.release(), true, m_showOverlays->isChecked(), false);
}

// Everything that belongs to the previous map option is forgotten first, an unsaved result
// included, so handlers must have passed CheckSaved. With TablesBuilt at 0, OnSaveAs hands no
// enhancement to the save until a new run has prepared one.
bool CProjectionTransformDlg::LoadMapOption()
{
    plat::WaitCursor wait;
    m_resultPresent = false;
    m_maskUsable = false;
    m_unsaved = false;
    m_keepProcessingFlags = false;
    m_enhancement.TablesBuilt = 0;
    CReprojectionDefinition& definition = m_settings.m_definition;
    const std::string& name = m_settings.m_mapOptionName;
    std::string crdPath, error;
    bool loaded = false, moved = false;
    if (!name.empty()) {
        loaded = CMapOptionStore::LoadByName(definition, name, std::string(), &crdPath, &error);
        const COstrelApp* app = GetOstrelApp();
        // With a station position in use the map is centred on it. If MoveCentre returns true, the
        // definition is written back to its file and LoadOverlays draws the overlays again instead
        // of using the saved ones.
        if (loaded && app && app->m_stationInUse.HasPosition() &&
            definition.MoveCentre(app->m_stationInUse.latitude, app->m_stationInUse.longitude)) {
            moved = true;
            definition.SaveToFile(crdPath);
        }
    }
    // The definition is put in a known state even after a failed load, since the size of the blank
    // images below is taken from it.
    if (!loaded) {
        definition.Reset();
        definition.Overlays.LoadDefaults(true);
        moved = true;
        crdPath.clear();
    }
    m_mapOptionLoaded = loaded;
    m_preview->DetachMetafileOverlay(true, false);
    // A map option that failed to load draws nothing: the reset map behind it is
    // no map the user chose.
    if (loaded)
        LoadOverlays(moved, crdPath);

    m_preview->SetRedraw(false, false, false);
    CreateBlankImages(false);
    m_preview->ZoomToFit(false);
    m_preview->SetRedraw(true, true, false);
    m_mask.reset();
    if (loaded) {
        const std::string msk = CMapOptionStore::GetCompanionPath(crdPath, ".msk");
        if (plat::FileExists(msk)) {
            auto picture = std::make_unique<plat::Dib>();
            try {
                *picture = plat::PictureDecoder::DecodeFile(msk);
            } catch (...) {
                picture.reset(); // an unreadable mask is simply not used
            }
            // A mask must be 8-bit and exactly the size of the map: for an 800 x 600 map, one of
            // 800 x 601 is passed over without a message.
            if (picture && picture->GetBitsPerPixel() == 8 &&
                picture->GetWidth() == definition.Navigation.GetImageWidth() &&
                picture->GetHeight() == definition.Navigation.GetImageHeight()) {
                m_mask = std::move(picture);
                m_maskUsable = true;
            }
        }
    }
    // Only the box is cleared here; m_settings.m_applyMask follows at the next
    // TransferFromControls.
    if (!m_maskUsable)
        m_applyMask->setChecked(false);
    m_requiredSize->setText(QString::fromStdString(
        loaded ? plat::Format("%d x %d pixels", definition.Navigation.GetImageWidth(),
                              definition.Navigation.GetImageHeight())
               : std::string("(unknown)")));
    if (!loaded) {
        std::string text = plat::Format("The map option \"%s\" could not be loaded.", name.c_str());
        // A damaged file says why it was refused.
        if (!error.empty())
            text += "\n\n" + error;
        ShowStop(text);
    }
    return loaded;
}

// Gives the preview a new view image and data image in the map option's size. Each takes its depth
// from its counterpart in the document's view: 8 bits stay 8, with the colour table copied, and
// anything deeper becomes 32.
bool CProjectionTransformDlg::CreateBlankImages(bool redraw)
{
    CImageView* view = View();
    if (!Document() || !view)
        return false;
    COSTRELImageControl* source = view->GetControl();
    CTiledImage* sourceView = source ? source->GetTiledImage() : nullptr;
    CTiledImage* sourceData = source ? source->GetSourceImage() : nullptr;
    m_viewIsWide = sourceView && sourceView->GetBitsPerPixel() > 8;
    m_dataIsWide = sourceData && sourceData->GetBitsPerPixel() > 8;
    const CCartographicNavigation& nav = m_settings.m_definition.Navigation;
    const int w = nav.GetImageWidth(), h = nav.GetImageHeight();
    auto image = std::make_unique<CTiledImage>(m_preview->GetTemporaryFolder());
    if (!image->Create(w, h, m_viewIsWide ? 32 : 8))
        return false;
    if (!m_viewIsWide && sourceView)
        image->CopyColourTableFrom(*sourceView);
    if (!m_preview->SetTiledImage(image.release(), true, true, false, redraw))
        return false;
    if (!m_preview->CreateSourceImage(w, h, m_dataIsWide ? 32 : 8, 0))
        return false;
    if (!m_dataIsWide && sourceData)
        m_preview->GetSourceImage()->CopyColourTableFrom(*sourceData);
    // Set once both images are in place. While it is false, a run without a base image makes new
    // ones first.
    m_blankImagesMade = true;
    return true;
}

void CProjectionTransformDlg::ClearBaseImage(bool makeBlankImages)
{
    m_resultPresent = false;
    m_blankImagesMade = false;
    m_baseImageAssigned = false;
    m_settings.m_baseImagePath.clear();
    m_basePath->clear();
    m_basePath->setToolTip(QString());
    if (makeBlankImages) {
        plat::WaitCursor wait;
        CreateBlankImages(true);
    }
}

// path may be m_settings.m_baseImagePath itself, as in the calls from TransferToControls and
// OnReproject. ClearBaseImage then empties it, so path must not be relied on after that call.
bool CProjectionTransformDlg::AssignBaseImage(const std::string& path, bool showErrors)
{
    plat::WaitCursor wait;
    const bool wasAssigned = m_baseImageAssigned;
    // The flag stays false until everything has been checked and loaded, so each branch that does
    // not set it ends as a refusal.
    m_baseImageAssigned = false;
    if (!path.empty()) {
        CImageDefinition definition;
        std::string error;
        const CCartographicNavigation& nav = m_settings.m_definition.Navigation;
        const int requiredW = nav.GetImageWidth(), requiredH = nav.GetImageHeight();
        bool readable = false;
        try {
            readable = definition.ReadFromFile(path, false, &error);
        } catch (...) {
            readable = false;
        }
        if (readable) {
            std::string folder;
            GetFolderPart(path, folder);
            const std::string dataPath = JoinPath(folder, definition.DataImageFile);
            const std::string viewPath = JoinPath(folder, definition.ViewImageFile);
            int w = 0, h = 0;
            bool dataLoaded = false;
            // The navigation gives the size without loading pixels. A base image without one has
            // to be loaded to be measured. That already replaces the preview's data image, and
            // after a refusal ClearBaseImage puts blank images back.
            if (definition.Navigation) {
                w = definition.Navigation->GetImageWidth();
                h = definition.Navigation->GetImageHeight();
            } else if (m_preview->LoadSourceTiledImage(dataPath, nullptr)) {
                dataLoaded = true;
                w = m_preview->GetSourceImage()->GetWidth();
                h = m_preview->GetSourceImage()->GetHeight();
            }
            // A base image with a navigation must lie on the map option's map, not only match its size.
            CCartographicNavigation map = nav;
            // A base image without navigation passes on its size alone. With a different width the
            // comparison of positions is skipped, and the message about the size covers that case.
            const bool onMap =
                !definition.Navigation || (w == requiredW && SameMap(*definition.Navigation, map, w, h));
            // For an 800 x 600 map, a base of 800 x 600 placed elsewhere gets this message, while
            // one of 800 x 500 gets the message about the size.
            if (w == requiredW && h == requiredH && !onMap) {
                if (showErrors)
                    plat::MessageBox(this,
                                     "The selected base image is not on the map of the current map option so "
                                     "cannot be used with it.",
                                     kBoxCaption, plat::MB_ICONEXCLAMATION);
            } else if (w == requiredW && h == requiredH) {
                auto view = std::make_unique<CTiledImage>(m_preview->GetTemporaryFolder());
                // The image files are measured too, because the navigation's size does not prove
                // how many pixels are stored. The view image is loaded aside and goes to the
                // preview as the last step, once the data image is known to fit.
                if ((dataLoaded || m_preview->LoadSourceTiledImage(dataPath, nullptr)) &&
                    SameSize(m_preview->GetSourceImage(), w, h) && view->LoadFromFile(viewPath) &&
                    SameSize(view.get(), w, h) && m_preview->SetTiledImage(view.release(), true, false, false, true)) {
                    // From here the preview holds the bare base image, so an earlier result no
                    // longer counts and the next run can render into it without loading it again.
                    m_settings.m_baseImagePath = path;
                    m_resultPresent = false;
                    m_baseImageAssigned = true;
                    m_blankImagesMade = false;
                    m_keepProcessingFlags =
                        definition.Characteristics.ExtraFlag1 != 0 || definition.Characteristics.ExtraFlag2 != 0;
                } else if (showErrors) {
                    ShowStop("There is a problem with the selected base image and it cannot be used.");
                }
            } else if (showErrors) {
                plat::MessageBox(this,
                                 plat::Format("The selected base image is not the required size (%d x %d pixels) so "
                                              "cannot be used with the current map option.",
                                              requiredW, requiredH),
                                 kBoxCaption, plat::MB_ICONEXCLAMATION);
            }
        } else if (showErrors) {
            ShowStop("There is a problem with the selected base image and it cannot be used.");
        }
    }
    if (m_baseImageAssigned) {
        m_basePath->setToolTip(QString::fromStdString(path));
    } else {
        // A base image that no longer fits is dropped, and the preview gets blank images again.
        if (wasAssigned || !path.empty())
            ClearBaseImage(true);
    }
    m_basePath->setText(QString::fromStdString(m_settings.m_baseImagePath));
    return m_baseImageAssigned;
}

void CProjectionTransformDlg::OnChooseBaseImage()
{
    if (!CheckSaved())
        return;
    std::string start = m_settings.m_baseImagePath;
    // With no base image chosen the dialog starts in the current documents folder; the slash at
    // the end marks it as a folder, with no file name proposed.
    if (start.empty())
        if (const COstrelApp* app = GetOstrelApp())
            start = app->m_currentDocumentsPath + "/";
    std::string chosen;
    const bool ok = g_baseChooser
                        ? g_baseChooser(start, &chosen)
                        : ChooseDocumentFile(true, "Choose base image", start, "qim",
                                             "Zelk images (*.qim)|*.qim||", OFN_FILEMUSTEXIST, this, &chosen);
    if (!ok)
        return;
    TransferFromControls();
    // A refused file also drops the base image assigned before, since AssignBaseImage clears on
    // failure.
    AssignBaseImage(chosen, true);
    m_basePath->setText(QString::fromStdString(m_settings.m_baseImagePath));
    UpdateControlStates();
}

void CProjectionTransformDlg::OnClearBaseImage()
{
    if (!CheckSaved())
        return;
    ClearBaseImage(true);
    UpdateControlStates();
}

void CProjectionTransformDlg::OnMapOptionChange()
{
    // Kept because TransferFromControls overwrites the name with the new choice before the
    // question is asked.
    const std::string previous = m_settings.m_mapOptionName;
    TransferFromControls();
    if (!CheckSaved()) {
        // The result on show was made with the previous option, which stays chosen.
        m_settings.m_mapOptionName = previous;
        m_mapOptions->setCurrentIndex(m_mapOptions->findText(QString::fromStdString(previous),
                                                             Qt::MatchFixedString | Qt::MatchCaseSensitive));
        return;
    }
    LoadMapOption();
    // LoadMapOption has put blank images in the preview, so the base image must be assigned again;
    // one that does not fit the new map is dropped without a message.
    if (m_baseImageAssigned)
        AssignBaseImage(m_settings.m_baseImagePath, false);
    UpdateControlStates();
}

void CProjectionTransformDlg::OnEditMapOptions()
{
    TransferFromControls();
    // Asked before the editor opens, because a change made there leads to LoadMapOption, which
    // discards the result.
    if (!CheckSaved())
        return;
    std::string chosen;
    bool changed = false;
    if (g_mapOptionsEditor) {
        if (!g_mapOptionsEditor(m_settings.m_mapOptionName, &chosen, &changed))
            return;
    } else {
        CMapOptionsManagerDlg manager(this);
        const COstrelApp* app = GetOstrelApp();
        HandPlacementKey(&manager, kStickyThingsKey);
        if (app)
            manager.TakeProgramSettings(*app);
        manager.SetOverlaysMode(true);
        manager.SetMapOptionName(m_settings.m_mapOptionName);
        manager.DoModal();
        chosen = manager.GetMapOptionName();
        changed = manager.GetMapOptionsChanged();
    }
    if (changed)
        FillMapOptionList();
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    // Names are compared without regard to case: if EUROPE comes back for Europe and nothing was
    // changed, it is the same map option, and the result and base image stay.
    if (!changed && lower(chosen) == lower(m_settings.m_mapOptionName))
        return;
    if (chosen.empty() && m_mapOptions->count() > 0)
        chosen = m_mapOptions->itemText(0).toStdString();
    m_settings.m_mapOptionName = chosen;
    m_mapOptions->setCurrentIndex(m_mapOptions->findText(QString::fromStdString(chosen), Qt::MatchFixedString | Qt::MatchCaseSensitive));
    LoadMapOption();
    // Unlike after a plain change in the list, a base image that no longer fits is reported here.
    if (m_baseImageAssigned)
        AssignBaseImage(m_settings.m_baseImagePath, true);
    UpdateControlStates();
    if (COstrelApp* app = GetOstrelApp())
        app->m_lastMapOptionName = chosen;
}

void CProjectionTransformDlg::resizeEvent(QResizeEvent* e)
{
    CScriptableDialog::resizeEvent(e);
    if (m_preview && m_preview->HasImage())
        m_preview->ZoomToFit(true);
}

void CProjectionTransformDlg::OnCursorPosition()
{
    // Cleared first, so that no old position stays on show when a field is empty or the map has no
    // position at that pixel.
    m_position->clear();
    const std::string xs = m_cursorX->text().toStdString(), ys = m_cursorY->text().toStdString();
    if (xs.empty() || ys.empty())
        return;
    double lat = 0, lon = 0;
    if (!m_settings.m_definition.Navigation.ImageToLatLon(std::atoi(xs.c_str()), std::atoi(ys.c_str()), &lat, &lon))
        return;
    const COstrelApp* app = GetOstrelApp();
    const int style = app ? app->m_positionFormat : 1;
    m_position->setText(QString::fromStdString(plat::Format("Lat: %s, Lon: %s", FormatLatitude(lat, style).c_str(),
                                                            FormatLongitude(lon, style).c_str())));
}

// Works in stages: prepare the destination images, reproject, compute histograms and, if asked
// for, enhance the view from the data. Once the progress dialog is up, errors are gathered in one
// string instead of returning early, so the later stages are skipped but the clean-up at the end
// is still reached. m_failure keeps the text, and run mode 1 shows no message box for it.
bool CProjectionTransformDlg::OnReproject()
{
    TransferFromControls();
    if (!CheckSaved())
        return false;
    CImageDoc* doc = Document();
    CImageView* view = View();
    std::string error;
    if (!doc || !view) {
        error = "The associated image has not been set";
    } else if (!doc->Definition.Navigation) {
        error = "The image is not navigated";
    }
    if (!error.empty()) {
        m_failure = error;
        if (m_runMode != 1)
            ShowStop(plat::Format("The image could not be reprojected.\n\n%s.", error.c_str()));
        return false;
    }
    const bool recalculate = m_settings.m_recalculateEnhancement && !DocumentHasPalette();
    CProgressDlg dialog(this);
    dialog.Show(this, std::string());
    dialog.EnableCancel(true);
    CProgressDlgTarget target(&dialog);
    // One part each for the reprojection and the histograms, and a third for the enhancement. Each
    // later stage calls NextPart once, so the count must match.
    CTiledImageProgressDlgProgressNotification progress(&target, recalculate ? 3 : 2);
    progress.SetStatusText("Preparing to reproject...");
    if (g_progressHook)
        g_progressHook(dialog);

    COSTRELImageControl* sourceControl = view->GetControl();
    CTiledImage* sourceView = sourceControl->GetTiledImage();
    CTiledImage* sourceData = sourceControl->GetSourceImage();
    // A run renders into the base image in the preview, so after an earlier result the base is
    // loaded afresh from its file; otherwise the new result would lie on top of the old one.
    // Without a base image, new blank images serve the same purpose.
    if (m_baseImageAssigned && m_resultPresent) {
        if (!AssignBaseImage(m_settings.m_baseImagePath, false))
            error = "The base image could not be assigned";
    } else if (!m_baseImageAssigned && !m_blankImagesMade) {
        CreateBlankImages(false);
    }
    m_resultPresent = false;
    m_unsaved = false;
    // Both controls stay still until the end of the run. A return added between here and the
    // SetRedraw calls at the end would leave them that way.
    sourceControl->SetRedraw(false, false, false);
    m_preview->SetRedraw(false, false, false);

    const std::string temp = m_preview->GetTemporaryFolder();
    // A deeper source view needs a true-colour destination, so an 8-bit base is converted for it.
    // If both are 8-bit the base takes over the source's colour table, as one image can have only
    // one.
    if (error.empty() && m_preview->GetTiledImage() && m_preview->GetTiledImage()->GetBitsPerPixel() == 8) {
        if (sourceView && sourceView->GetBitsPerPixel() > 8) {
            if (!m_preview->ConvertToTrueColour(false))
                error = "The base view image could not be converted to multi-plane";
        } else if (sourceView && !m_preview->GetTiledImage()->CopyColourTableFrom(*sourceView)) {
            error = "The image's palette could not be copied to the base view image";
        }
    }
    if (error.empty() && m_preview->GetSourceImage() && m_preview->GetSourceImage()->GetBitsPerPixel() == 8 &&
        sourceData && sourceData->GetBitsPerPixel() > 8) {
        // Data values are widened as grey and not as palette colours, so 57 becomes 57 in each of
        // the three planes.
        std::unique_ptr<CTiledImage> wide = WidenedCopy(*m_preview->GetSourceImage(), temp, false);
        if (!wide || !m_preview->SetSourceTiledImage(wide.release(), true))
            error = "The base data image could not be converted to multi-plane";
    }
    // The view's position lookup stays open for the run; one the view already had open is left so.
    const bool lookupOpened = error.empty() && !view->IsOrbitNavigationPrepared() && view->PrepareOrbitNavigation();
    // Fetched only now, because the conversions above may have replaced the preview's images and
    // an earlier pointer would be stale.
    CTiledImage* destinationView = m_preview->GetTiledImage();
    CTiledImage* destinationData = m_preview->GetSourceImage();
    if (error.empty() && !destinationView)
        error = "The destination view image could not be obtained";
    if (error.empty() && !destinationData)
        error = "The destination data image could not be obtained";

    bool ok = error.empty();
    bool cancelled = false;
    TProjectionTransformRun run;
    if (ok) {
        run.mapOption = &m_settings.m_definition;
        run.slice = m_settings.m_slice;
        run.applyMask = m_settings.m_applyMask && m_maskUsable;
        run.maskColour = m_settings.m_maskColour;
        run.recalculateEnhancement = recalculate;
        m_processor.SetSource(sourceView, sourceData, doc->Definition.Navigation.get());
        m_processor.SetMask(m_maskUsable ? m_mask.get() : nullptr);
        m_coverage.Clear();
        // Coverage is noted only without a base image. With one, pixels the source does not reach
        // can hold base data; the coverage then stays empty, and the processor and the save get a
        // null pointer.
        if (!m_baseImageAssigned &&
            !m_coverage.Create(destinationData->GetWidth(), destinationData->GetHeight()))
            error =
                plat::Format("Which of the map's %d x %d pixels hold data could not be noted (too large, or "
                             "not enough memory)",
                             destinationData->GetWidth(), destinationData->GetHeight());
        m_processor.SetCoverage(m_coverage.IsEmpty() ? nullptr : &m_coverage);
        const COstrelApp* app = GetOstrelApp();
        const int threads = app && app->m_limitWorkerThreads ? app->m_workerThreads : 0;
        ok = error.empty() && m_processor.Run(destinationView, destinationData, &run, &progress, threads);
        // The cancel may have been noticed by the processor or by the dialog alone, so both are
        // asked. A cancelled run is not an error and gets no message.
        cancelled = m_processor.IsCancelled() || dialog.IsCancelled();
        if (!ok && !cancelled)
            error = m_processor.GetErrorText();
    }
    if (cancelled) {
        ok = false;
        error.clear();
    } else if (ok) {
        progress.NextPart();
        progress.SetStatusText("Calculating histograms...");
        // The histograms are made from the destination data, base image included, and not taken
        // over from the document, whose pixels cover a different area.
        m_enhancement.Reset();
        if (!CEnhancementEngine::ComputeHistograms(m_enhancement, destinationData, doc->Definition.DataFormat,
                                                   &progress)) {
            ok = false;
            error = "The histograms could not be calculated";
        } else {
            const TImageEnhancement& documentEnhancement = doc->Enhancement;
            m_enhancement.CurveShape = documentEnhancement.CurveShape;
            // A negative clip in the document replaces the new one, while zero or a positive value
            // leaves the new one alone: with -1 for low and 5 for high, only the low clip is taken
            // over. This has to happen before the tables are built.
            for (int p = 0; p < 3; ++p) {
                if (documentEnhancement.Planes[p].LowClip < 0)
                    m_enhancement.Planes[p].LowClip = documentEnhancement.Planes[p].LowClip;
                if (documentEnhancement.Planes[p].HighClip < 0)
                    m_enhancement.Planes[p].HighClip = documentEnhancement.Planes[p].HighClip;
            }
            CEnhancementEngine::BuildLookUpTables(m_enhancement);
            if (recalculate) {
                progress.NextPart();
                progress.SetStatusText("Enhancing image...");
                if (!CEnhancementEngine::ApplyToTiledImage(m_enhancement, destinationData, destinationView,
                                                           doc->Definition.PlaneView, &progress)) {
                    ok = false;
                    error = "The image could not be enhanced";
                } else {
                    // The view has now been made from the data alone, so the flags noted from the
                    // base image no longer apply to it.
                    m_keepProcessingFlags = false;
                }
            }
        }
        if (ok && progress.IsCancelled()) {
            // Cancelled while the histograms or the enhancement were made: the
            // run is a cancelled one, and its half-finished result goes.
            ok = false;
            cancelled = true;
            error.clear();
        }
        if (ok) {
            // Both images are written back before the result is declared present, ahead of its
            // display and of a later save.
            destinationView->WriteBackCache(false);
            destinationData->WriteBackCache(false);
            m_resultPresent = true;
            m_unsaved = true;
        }
    }
    // The workers render into the destination images where they lie, so a
    // cancelled or failed run would leave a part of a reprojection on show:
    // the preview gets the base image or blank images again.
    if (!ok)
        m_coverage.Clear();
    // AssignBaseImage loads the base from its file again. If that fails, or there is none, blank
    // images take its place.
    if (!ok && (!m_baseImageAssigned || !AssignBaseImage(m_settings.m_baseImagePath, false)))
        CreateBlankImages(false);
    progress.SetStatusText("Displaying image...");
    // Clearing this makes the next run without a base image start from new blank images, not from
    // what this run left behind.
    m_blankImagesMade = false;
    if (lookupOpened)
        view->ReleaseOrbitNavigation();
    sourceControl->SetRedraw(true, true, false);
    m_preview->SetRedraw(true, true, false);
    m_preview->Redraw(true);
    dialog.DestroyWindow();
    if (!ok && !cancelled)
        m_failure = error;
    if (!ok && !cancelled && m_runMode != 1)
        ShowStop(plat::Format("The image could not be reprojected.\n\n%s.", error.c_str()));
    return ok;
}

bool CProjectionTransformDlg::OnSaveAs()
{
    TransferFromControls();
    CImageDoc* doc = Document();
    std::string error;
    if (!doc || !View()) {
        error = "The associated image has not been set";
    }
    std::string path = m_savePath;
    // Run modes 1 and 2 take m_savePath as it is. Otherwise the user picks a name, starting from
    // one made of the document's title and the map option's name.
    if (error.empty() && m_runMode != 1 && m_runMode != 2) {
        std::string title;
        GetFileTitle(doc->DocumentPath, title);
        const std::string proposed =
            JoinPath(m_saveFolder, ProposeReprojectedImageName(title, m_settings.m_mapOptionName));
        std::string chosen;
        const bool ok = g_saveChooser ? g_saveChooser(proposed, &chosen)
                                      : ChooseDocumentFile(false, "Save as", proposed, "qim",
                                                           "Zelk image (*.qim)|*.qim||", OFN_OVERWRITEPROMPT,
                                                           this, &chosen);
        if (!ok)
            return false;
        path = chosen;
        std::string folder;
        GetFolderPart(path, folder);
        m_saveFolder = folder;
        if (COstrelApp* app = GetOstrelApp())
            app->m_currentDocumentsPath = folder;
    }
    // In run modes 1 and 2 no name was asked for, so m_savePath can be empty here. Mode 2 still
    // shows the box; mode 1 leaves just the text in m_failure.
    if (error.empty() && path.empty()) {
        m_failure = "A name for the reprojected image has not been specified";
        if (m_runMode != 1)
            plat::MessageBox(this, "A name for the reprojected image has not been specified.", kBoxCaption,
                             plat::MB_ICONSTOP);
        return false;
    }
    bool cancelled = false;
    std::string saved;
    if (error.empty()) {
        CProgressDlg dialog(this);
        dialog.Show(this, std::string());
        dialog.EnableCancel(true);
        dialog.SetStatusText("Saving reprojected image...");
        CProgressDlgProgressNotification progress(&dialog, 4);
        TReprojectedImageSave input;
        input.source = doc;
        input.viewImage = m_preview->GetTiledImage();
        input.dataImage = m_preview->GetSourceImage();
        input.mapOption = &m_settings.m_definition;
        input.mapOptionName = m_settings.m_mapOptionName;
        // No enhancement is passed on before a run has built the tables, and no coverage if the
        // last run had a base image.
        input.enhancement = m_enhancement.TablesBuilt ? &m_enhancement : nullptr;
        input.coverage = m_coverage.IsEmpty() ? nullptr : &m_coverage;
        if (const plat::EnhMetafile* overlay = m_preview->GetMetafileOverlay())
            input.overlayMetafile = overlay->GetBits();
        input.keepProcessingFlags = m_keepProcessingFlags;
        input.path = path;
        input.progress = &progress;
        // m_unsaved is cleared on success alone; after a cancel or an error CheckSaved still
        // guards the result.
        if (SaveReprojectedImage(input, &error, &cancelled, &saved))
            m_unsaved = false;
        dialog.DestroyWindow();
    }
    if (cancelled)
        return false;
    if (!error.empty()) {
        m_failure = error;
        if (m_runMode != 1)
            ShowStop(plat::Format("The reprojected image could not be saved.\n\n%s.", error.c_str()));
        return false;
    }
    // The path that SaveReprojectedImage gave back is kept and opened, not the one passed in.
    m_lastSavedPath = saved;
    if (m_settings.m_openAfterSaving)
        if (COstrelApp* app = GetOstrelApp())
            app->OpenDocument(saved, false, nullptr, nullptr);
    return true;
}
