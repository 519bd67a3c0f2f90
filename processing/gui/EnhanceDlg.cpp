/*
 * Edits the brightness, contrast, offset, gamma, clipping and curve of the attached image in a
 * tool window. Three records are in play: m_working takes the edits, the document's record holds
 * what was last applied, and m_revert keeps the state found on attaching. AttachToActiveImage
 * fills the copies; control handlers then change m_working, rebuild its tables and in most cases
 * call Changed, which applies at once in automatic mode. Apply copies m_working to the document
 * and has the engine write the target image. While m_updating is set, slots reached by changes
 * from code return without acting.
 */
#include "processing/gui/EnhanceDlg.h"

#include "controls/ComboBoxes.h"
#include "controls/GraphControl.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "processing/EnhancementEngine.h"
#include "processing/gui/EnhancementCombos.h"
#include "shell/PlacementMemory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <memory>

namespace {

constexpr const char* kCaption = "Brellin Zelk 11";
constexpr int kMultiPlane = 5;
// Above this count a colour image gets the progress window and the wait cursor even in automatic
// mode. An image of exactly ten million is still below the limit.
constexpr int64_t kLargeImagePixels = 10000000;
// The values index the slider, label, name and reset arrays in the constructor and in
// UpdateSlider, so their order must stay in step with those arrays.
enum { kBrightness, kContrast, kOffset, kGamma };

// Shared by all instances; listing, loading, saving and deleting presets all use this folder.
std::string g_dataFolder;

// 5 gives "+5", 0 gives "0" and -5 gives "-5", whose sign comes from the number format itself.
std::string SignedText(int value)
{
    return plat::Format("%s%d", value >= 1 ? "+" : "", value);
}

int Ask(QWidget* parent, const std::string& text, unsigned buttons)
{
    return plat::MessageBox(parent, text, kCaption, buttons | plat::MB_ICONQUESTION);
}

void Fail(QWidget* parent, const std::string& text)
{
    plat::MessageBox(parent, text, kCaption, plat::MB_OK | plat::MB_ICONERROR);
}

std::string StickyKey()
{
    return std::string(kStickyThingsKey) + "\\" + CEnhanceDlg::kStickyName;
}

} // namespace

// ---------------------------------------------------------------- settings

void CEnhanceDlgSettings::SetDefaults()
{
    AutoSinglePlane = 1;
    AutoMultiPlane = 0;
    ShowHistogram = 1;
    ShowCurve = 1;
    Plane = 0;
}

// Later sources win: defaults, then the two old switches, then the values under this key. If the
// key cannot be opened the members stay as they were.
bool CEnhanceDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    // Older versions kept the two automatic switches directly under the
    // sticky key: they become the defaults here and are removed there.
    HKEY old = nullptr;
    if (plat::RegOpenKey(root, kStickyThingsKey, &old) == plat::ERROR_SUCCESS) {
        // The list holds pointers to the members so that the loop can write to them.
        for (auto [name, value] :
             {std::pair<const char*, int*>{"Auto enhance single-plane", &AutoSinglePlane},
              {"Auto enhance multi-plane", &AutoMultiPlane}}) {
            uint32_t v = 0;
            if (RegistryValueExists(&old, name) && ReadRegistryDword(&old, name, &v, uint32_t(*value)) == 0) {
                *value = int(v);
                // Reached only after a successful read, so an old switch that could not be read is
                // not lost.
                DeleteRegistryValue(&old, name);
            }
        }
        plat::RegCloseKey(old);
    }
    for (auto [name, value] : {std::pair<const char*, int*>{"Auto enhance single-plane", &AutoSinglePlane},
                               {"Auto enhance multi-plane", &AutoMultiPlane},
                               {"Show histogram", &ShowHistogram},
                               {"Show curve", &ShowCurve},
                               {"Plane", &Plane}}) {
        // The present value serves as the default, so an entry that is missing changes nothing.
        uint32_t v = uint32_t(*value);
        ReadRegistryDword(&key, name, &v, v);
        *value = int(v);
    }
    // Keeps the number usable as an index of three planes: a stored 7 becomes 2.
    Plane = std::clamp(Plane, 0, 2);
    CloseKey(key, openKey);
    return true;
}

bool CEnhanceDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = true;
    for (auto [name, value] : {std::pair<const char*, int>{"Auto enhance single-plane", AutoSinglePlane},
                               {"Auto enhance multi-plane", AutoMultiPlane},
                               {"Show histogram", ShowHistogram},
                               {"Show curve", ShowCurve},
                               {"Plane", Plane}}) {
        const uint32_t v = uint32_t(value);
        // The write is placed before "&& ok" so that one failure does not keep the remaining
        // values from being written.
        ok = WriteRegistryDword(&key, name, &v) == 0 && ok;
    }
    CloseKey(key, openKey);
    return ok;
}

// ---------------------------------------------------------------- mapping

int CEnhanceDlg::GammaToPosition(double gamma)
{
    // Gammas below 1 take the positions above 1000, one step for each thousandth: 0.5 gives 2000 -
    // 500 = 1500.
    if (gamma < 1.0)
        return 2000 - int(std::trunc(gamma * 1000.0));
    // Gammas from 1 to 9.99 share positions 1000 down to 0, so a higher gamma means a lower
    // position. For 3.0, 2 / 8.99 * 1000 is cut to 222, which gives 778.
    return 1000 - int(std::trunc((gamma - 1.0) / 8.99 * 1000.0));
}

// The inverse of GammaToPosition, apart from rounding: 778 comes back as about 2.996, not 3.0.
// Position 1000 gives exactly 1.0, 0 gives 9.99 and 1990 gives 0.01.
double CEnhanceDlg::PositionToGamma(int position)
{
    if (2000 - position < 1000)
        return (2000 - position) / 1000.0;
    return (1000 - position) / 1000.0 * 8.99 + 1.0;
}

// Built once, on the first call. The position in the list is also the index in both clip boxes,
// and the number is the percentage, with -1 for Automatic. The stored values must be these exact
// doubles, since UpdatePlaneControls finds the entry by equality.
const std::vector<std::pair<std::string, double>>& CEnhanceDlg::ClipChoices()
{
    static const std::vector<std::pair<std::string, double>> choices = [] {
        std::vector<std::pair<std::string, double>> c{{"None", 0.0}, {"Automatic", -1.0}};
        for (int i = 1; i <= 9; ++i)
            c.emplace_back(plat::Format("0.00%d%%", i), i / 1000.0);
        for (int i = 1; i <= 9; ++i)
            c.emplace_back(plat::Format("0.0%d%%", i), i / 100.0);
        for (int i = 1; i <= 9; ++i)
            c.emplace_back(plat::Format("0.%d%%", i), i / 10.0);
        for (int i = 1; i <= 10; ++i)
            c.emplace_back(plat::Format("%d%%", i), double(i));
        for (int i = 15; i <= 50; i += 5)
            c.emplace_back(plat::Format("%d%%", i), double(i));
        return c;
    }();
    return choices;
}

// Affects later file access only; a list that is already filled is not filled again.
void CEnhanceDlg::SetDataFolder(const std::string& folder)
{
    g_dataFolder = folder;
}

// ---------------------------------------------------------------- window

CEnhanceDlg::CEnhanceDlg(QWidget* parent) : CStickyDlg(IDD, parent)
{
    setWindowTitle("Enhance");
    setWindowFlags(Qt::Tool);
    // The window colour, not the face colour: the graph and the sliders sit on it.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout();
    top->addLayout(left, 1);

    m_graph = new CGraphControl(this);
    m_graph->setObjectName("1240");
    m_graph->setMinimumSize(260, 180);
    left->addWidget(m_graph, 1);
    // This hidden field links the graph to the readout: AttachToActiveImage gives it to the graph
    // as the report for the cursor, and its text is passed on as a level. Empty text becomes -1,
    // which shows a dash.
    m_cursorLevel = new QLineEdit(this);
    m_cursorLevel->setObjectName("1244");
    m_cursorLevel->hide();
    connect(m_cursorLevel, &QLineEdit::textChanged, this,
            [this](const QString& text) { OnCursorLevel(text.isEmpty() ? -1 : text.toInt()); });
    auto* checks = new QHBoxLayout();
    m_showHistogram = new QCheckBox("Show histogram", this);
    m_showHistogram->setObjectName("1035");
    m_showCurve = new QCheckBox("Show profile", this);
    m_showCurve->setObjectName("1033");
    m_readout = new QLabel("-", this);
    m_readout->setObjectName("1265");
    checks->addWidget(m_showHistogram);
    checks->addWidget(m_showCurve);
    checks->addStretch(1);
    checks->addWidget(m_readout);
    left->addLayout(checks);
    connect(m_showHistogram, &QCheckBox::clicked, this, [this](bool on) { OnShowCheck(true, on); });
    connect(m_showCurve, &QCheckBox::clicked, this, [this](bool on) { OnShowCheck(false, on); });

    auto* sliders = new QGridLayout();
    const char* names[] = {"Brightness", "Contrast", "Offset", "Gamma"};
    const char* resets[] = {"0", "0", "0", "1"};
    // Addresses of the members, in the order of the enum above, so that one loop can create all
    // four rows and still fill the named members.
    QSlider** slider[] = {&m_brightness, &m_contrast, &m_offset, &m_gamma};
    QLabel** label[] = {&m_brightnessLabel, &m_contrastLabel, &m_offsetLabel, &m_gammaLabel};
    QPushButton** reset[] = {&m_resetBrightness, &m_resetContrast, &m_resetOffset, &m_resetGamma};
    for (int i = 0; i < 4; ++i) {
        auto* s = new QSlider(i == kGamma ? Qt::Horizontal : Qt::Vertical, this);
        // Gives 1023 for brightness, 1024 for contrast, 1028 for offset and 1029 for gamma.
        s->setObjectName(QString::number(i == kGamma ? 1029 : (i == kOffset ? 1028 : 1023 + i)));
        if (i == kGamma) {
            // The end at 1990 keeps the gamma at 0.01 or more; position 2000 would give a gamma of
            // 0.
            s->setRange(0, 1990);
        } else {
            s->setRange(-255, 255);
            s->setInvertedAppearance(true); // the smallest position at the top, as the brightness needs
        }
        m_toolTips.AddTool(s, names[i]);
        auto* l = new QLabel(this);
        l->setObjectName(QString::number(1260 + i + (i == kGamma ? 1 : 0)));
        auto* r = new QPushButton(resets[i], this);
        r->setObjectName(QString::number(2171 + i));
        m_toolTips.AddTool(r, "Reset " + QString(names[i]).toLower().toStdString());
        r->setMaximumWidth(28);
        *slider[i] = s;
        *label[i] = l;
        *reset[i] = r;
        // This signal also fires when code moves the slider, so UpdateSlider sets m_updating
        // around its own change. The index is captured by value because the loop variable is gone
        // when the slot runs.
        connect(s, &QSlider::valueChanged, this, [this, i](int position) { OnSlider(i, position); });
        connect(r, &QPushButton::clicked, this, [this, i] { OnResetValue(i); });
        // The sign beside each slider that says what it sets.
        static const char* const kIcons[] = {"\u2600", "\u25D0", "\u2195", "\u03B3"};
        auto* icon = new QLabel(QString::fromUtf8(kIcons[i]), this);
        icon->setObjectName(QString::number(1290 + i));
        m_toolTips.AddTool(icon, names[i]);
        // The slider's tip also over the room down to its value, which has none of its own.
        m_toolTips.AddToolSpan(this, s, l, names[i], static_cast<unsigned>(l->objectName().toInt()));
        if (i == kGamma) {
            sliders->addWidget(icon, 4, 0);
            sliders->addWidget(s, 4, 1, 1, 2);
            sliders->addWidget(l, 5, 0, 1, 2);
            sliders->addWidget(r, 5, 2);
        } else {
            sliders->addWidget(icon, 0, i, Qt::AlignHCenter);
            sliders->addWidget(s, 1, i, Qt::AlignHCenter);
            sliders->addWidget(l, 2, i, Qt::AlignHCenter);
            sliders->addWidget(r, 3, i, Qt::AlignHCenter);
        }
    }
    left->addLayout(sliders);

    auto* right = new QVBoxLayout();
    top->addLayout(right);
    auto* presetRow = new QHBoxLayout();
    presetRow->addWidget(new QLabel("Preset:", this));
    m_presets = new QComboBox(this);
    m_presets->setObjectName("1263");
    MakeStoredNameBox(m_presets);
    presetRow->addWidget(m_presets, 1);
    m_savePreset = new QToolButton(this);
    m_savePreset->setObjectName("1721");
    m_savePreset->setText("S");
    m_savePreset->setCheckable(true);
    m_toolTips.AddTool(m_savePreset, "Save enhancement preset");
    m_deletePreset = new QToolButton(this);
    m_deletePreset->setObjectName("1724");
    m_deletePreset->setText("D");
    m_toolTips.AddTool(m_deletePreset, "Delete enhancement preset");
    presetRow->addWidget(m_savePreset);
    presetRow->addWidget(m_deletePreset);
    right->addLayout(presetRow);
    connect(m_presets, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnPresetSelected(i); });
    connect(m_presets, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (m_updating)
            return;
        // Text that differs from the selected preset is a new name. Dropping the selection
        // disables Delete, while Save can still store under the typed text. Case is ignored, as in
        // SavePresetAs.
        if (m_presets->currentIndex() >= 0 &&
            (text.isEmpty() ||
             text.compare(m_presets->itemText(m_presets->currentIndex()), Qt::CaseInsensitive) != 0)) {
            // Clearing the selection clears the text too: the typed text is put back.
            m_updating = true;
            m_presets->setCurrentIndex(-1);
            m_presets->setEditText(text);
            m_updating = false;
        }
        UpdateControlStates();
    });
    connect(m_savePreset, &QToolButton::clicked, this, [this] { OnSavePreset(); });
    connect(m_deletePreset, &QToolButton::clicked, this, [this] { OnDeletePreset(); });

    auto* profileRow = new QHBoxLayout();
    profileRow->addWidget(new QLabel("Profile:", this));
    m_profile = new QComboBox(this);
    m_profile->setObjectName("1259");
    FillCurveComboBox(m_profile);
    profileRow->addWidget(m_profile, 1);
    right->addLayout(profileRow);
    connect(m_profile, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnProfile(i); });

    m_planeGroup = new QGroupBox("Plane:", this);
    m_planeGroup->setObjectName("1732");
    auto* planes = new QHBoxLayout(m_planeGroup);
    const char* planeNames[] = {"Red", "Green", "Blue"};
    for (int p = 0; p < 3; ++p) {
        auto* b = new QPushButton(planeNames[p], m_planeGroup);
        b->setObjectName(QString::number(1241 + p));
        b->setCheckable(true);
        // Works among buttons of the same parent, so exactly the plane buttons in this group
        // exclude one another.
        b->setAutoExclusive(true);
        planes->addWidget(b);
        m_planeButtons[p] = b;
        connect(b, &QPushButton::clicked, this, [this, p] { OnPlaneButton(p); });
    }
    right->addWidget(m_planeGroup);
    m_negative = new QCheckBox("Negative", this);
    m_negative->setObjectName("1025");
    right->addWidget(m_negative);
    // Uses clicked, which setChecked does not send, so UpdatePlaneControls can show the stored
    // state without this being taken for an edit.
    connect(m_negative, &QCheckBox::clicked, this, [this](bool on) { OnNegative(on); });
    auto* clips = new QGridLayout();
    m_lowClipLabel = new QLabel("Clip from low end:", this);
    m_highClipLabel = new QLabel("Clip from high end:", this);
    m_lowClip = new QComboBox(this);
    m_lowClip->setObjectName("1726");
    m_highClip = new QComboBox(this);
    m_highClip->setObjectName("1728");
    // Both boxes are filled from the same list in the same order, which lets OnClip turn an index
    // straight back into a percentage.
    for (const auto& [text, value] : ClipChoices()) {
        m_lowClip->addItem(QString::fromStdString(text));
        m_highClip->addItem(QString::fromStdString(text));
    }
    clips->addWidget(m_lowClipLabel, 0, 0);
    clips->addWidget(m_lowClip, 0, 1);
    clips->addWidget(m_highClipLabel, 1, 0);
    clips->addWidget(m_highClip, 1, 1);
    right->addLayout(clips);
    connect(m_lowClip, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnClip(false, i); });
    connect(m_highClip, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnClip(true, i); });
    m_master = new QCheckBox("Selected plane sliders control all planes", this);
    m_master->setObjectName("1027");
    right->addWidget(m_master);
    connect(m_master, &QCheckBox::clicked, this, [this](bool on) { OnMaster(on); });
    m_auto = new QCheckBox("Apply automatically", this);
    m_auto->setObjectName("1026");
    right->addWidget(m_auto);
    connect(m_auto, &QCheckBox::clicked, this, [this](bool on) { OnAuto(on); });
    right->addStretch(1);
    auto* buttons = new QGridLayout();
    m_apply = new QPushButton("Apply", this);
    m_apply->setObjectName("1211");
    m_undo = new QPushButton("Undo", this);
    m_undo->setObjectName("1731");
    m_revertButton = new QPushButton("Revert", this);
    m_revertButton->setObjectName("1215");
    m_resetButton = new QPushButton("Reset", this);
    m_resetButton->setObjectName("1217");
    buttons->addWidget(m_apply, 0, 0);
    buttons->addWidget(m_undo, 0, 1);
    buttons->addWidget(m_revertButton, 1, 0);
    buttons->addWidget(m_resetButton, 1, 1);
    right->addLayout(buttons);
    connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(m_undo, &QPushButton::clicked, this, [this] { OnUndo(); });
    connect(m_revertButton, &QPushButton::clicked, this, [this] { OnRevert(); });
    connect(m_resetButton, &QPushButton::clicked, this, [this] { OnReset(); });
}

CEnhanceDlg::~CEnhanceDlg() = default;

// The settings must be read before the two check boxes are set from them. The base class comes
// last, after an old placement has been taken over and saved.
void CEnhanceDlg::InitControls()
{
    SetStickyKey(plat::HKEY_CURRENT_USER, StickyKey());
    SetRemember(RemembersDialogPlacements());
    SetResizable(true);
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, StickyKey());
    // The placement of older versions: "Enhance x" and "Enhance y" under the sticky key.
    HKEY old = nullptr;
    if (plat::RegOpenKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &old) == plat::ERROR_SUCCESS) {
        uint32_t x = 0, y = 0;
        const bool haveX =
            RegistryValueExists(&old, "Enhance x") && ReadRegistryDword(&old, "Enhance x", &x, 0) == 0;
        const bool haveY =
            RegistryValueExists(&old, "Enhance y") && ReadRegistryDword(&old, "Enhance y", &y, 0) == 0;
        // The old position is used only if both coordinates could be read; a single one is still
        // removed below, but does not move the window.
        if (haveX && haveY) {
            // The signed conversion brings back negative coordinates, as on a monitor left of the
            // main one: 0xFFFFFF38 becomes -200.
            move(int32_t(x), int32_t(y));
            Placement().Save();
        }
        if (haveX)
            DeleteRegistryValue(&old, "Enhance x");
        if (haveY)
            DeleteRegistryValue(&old, "Enhance y");
        plat::RegCloseKey(old);
    }
    // The graph draws nothing, not even its background, until initialised.
    m_graph->Initialise();
    m_graph->SetTitle("Graph", false);
    m_graph->SetXRange(0, 255, false);
    m_graph->SetYRange(0, 1, false);
    m_graph->SetXTicks(64, 8, false);
    m_graph->SetYTicks(0.5, 0.1, false);
    m_graph->SetXValueFormat("", false);
    m_graph->SetYValueFormat("", false);
    m_graph->SetCursorType(2);
    m_showHistogram->setChecked(m_settings.ShowHistogram != 0);
    m_showCurve->setChecked(m_settings.ShowCurve != 0);
    FillPresets();
    CStickyDlg::InitControls();
}

// Returns false if there is no window, so a second call does nothing. Settings and placement are
// saved while the window still exists, before the base class destroys it.
bool CEnhanceDlg::DestroyWindow()
{
    if (!HasWindow())
        return false;
    // The view kept for Undo goes with the dialog. DetachAndClose clears m_view beforehand, and
    // this step is then skipped.
    if (m_view)
        m_view->DiscardStoredView();
    m_view = nullptr;
    m_document = nullptr;
    m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, StickyKey());
    Placement().Save();
    return CStickyDlg::DestroyWindow();
}

// Clears both pointers first, so closing makes no call to a view that may be going away. The user
// can still cancel the question about unsaved changes; the window then stays open without an
// image, and Apply returns at once.
void CEnhanceDlg::DetachAndClose()
{
    m_view = nullptr;
    m_document = nullptr;
    OnCancel();
}

// The preset counts as saved once the question is answered, so a No is not followed by the same
// question again.
void CEnhanceDlg::OnCancel()
{
    if (!AskSaveChanges(true))
        return;
    m_presetSaved = true;
    DestroyWindow();
}

// False when the user cancelled or the save failed.
bool CEnhanceDlg::AskSaveChanges(bool closing)
{
    // Only edits made while a preset is loaded or saved by name are asked about; without a name
    // there is nothing to update.
    if (m_presetSaved || m_presetName.empty())
        return true;
    if (closing) {
        const int answer = Ask(this,
                               "Changes made to the current enhancement preset have not been saved.\n\n"
                               "Do you want to save the changes now?",
                               plat::MB_YESNOCANCEL);
        if (answer == plat::IDCANCEL)
            return false;
        // Saves under the text now in the box, which may differ from the preset that was loaded.
        // If that fails, the false result keeps the dialog open.
        if (answer == plat::IDYES)
            return SavePresetAs(m_presets->currentText().toStdString(), true);
        return true;
    }
    // The dialog moves on to another image whatever the answer, so a save
    // that failed is offered again: the edits are dropped only when the
    // user says No, never taken for saved.
    for (;;) {
        const int answer =
            Ask(this,
                plat::Format("Changes made to the enhancement preset \"%s\" have not been saved.\n\n"
                             "Do you want to save the changes now?",
                             m_presetName.c_str()),
                plat::MB_YESNO);
        if (answer != plat::IDYES)
            return true;
        // The list is left alone, since AttachToActiveImage clears the selection and the name
        // right after this.
        if (SavePresetAs(m_presetName, false))
            return true;
    }
}

// Makes the given view the one being edited, or closes the dialog if the document, source or
// target is missing. The question about unsaved edits must come before m_working is overwritten,
// because it still holds those edits.
void CEnhanceDlg::AttachToActiveImage(IEnhanceView* view, bool sameCheck)
{
    CImageDoc* document = view ? view->GetEnhanceDocument() : nullptr;
    if (!document || !view->GetEnhanceSource() || !view->GetEnhanceTarget()) {
        DetachAndClose();
        return;
    }
    // With the check on, attaching the same view and document again keeps the edits and the Undo
    // state.
    if (sameCheck && view == m_view && document == m_document)
        return;
    m_graph->RemoveReport(0);
    AskSaveChanges(false);
    m_presetSaved = true;
    m_presetName.clear();
    // Keeps the text slot from treating the cleared box as typing.
    m_updating = true;
    m_presets->setCurrentIndex(-1);
    m_presets->setEditText(QString());
    m_updating = false;

    m_view = view;
    m_document = document;
    m_multiPlane = document->Definition.ImageType == kMultiPlane;
    const int bits = view->GetEnhanceSource()->GetBitsPerPixel();
    if (m_multiPlane) {
        const int mode = document->Definition.PlaneView;
        // A plane view of 0 to 2 selects that plane. For any other value the plane chosen earlier
        // is kept if valid, otherwise plane 0: with view 3 and m_plane 2, it stays 2.
        m_plane = mode >= 0 && mode <= 2 ? mode : (m_plane >= 0 && m_plane <= 2 ? m_plane : 0);
        m_singlePlaneColour = false;
        m_auto->setChecked(m_settings.AutoMultiPlane != 0);
    } else {
        m_plane = 0;
        // Such an image is edited through one record plane, whose output table Rebuild and
        // OnNegative copy to all three.
        m_singlePlaneColour = bits == 24 || bits == 32;
        m_auto->setChecked(m_settings.AutoSinglePlane != 0);
    }
    for (int p = 1; p < 3; ++p)
        m_planeButtons[p]->setVisible(m_multiPlane);
    // The one button of a single-plane image stands for the whole image, not its red plane.
    m_planeButtons[0]->setText(m_multiPlane ? "Red" : m_singlePlaneColour ? "Colour" : "Grey");
    m_planeGroup->setTitle(QString("Plane:") + QString(m_multiPlane ? 34 : 12, ' '));
    m_viewStored = view->HasStoredView();

    TImageEnhancement& record = document->Enhancement;
    // An image without tables gets neutral settings in the document's own record, so the
    // histograms counted here are still there when it is attached again.
    if (!record.TablesBuilt) {
        record.CurveShape = 0;
        TEnhancementPlane& p0 = record.Planes[0];
        p0.Brightness = p0.Contrast = p0.Offset = p0.Negative = 0;
        p0.LowClip = p0.HighClip = 0.0;
        p0.Gamma = 1.0;
        if (m_multiPlane)
            record.Planes[1] = record.Planes[2] = p0;
        view->ShowEnhanceStatus("Creating default enhancement settings...");
        CEnhancementEngine::ComputeHistograms(record, view->GetEnhanceSource(), 0);
        view->ShowEnhanceStatus(std::string());
    } else {
        // Built tables without a histogram (an image made elsewhere stored none):
        // the graph would show nothing of the image, so its histogram is counted
        // now; the tables stay as they were applied.
        bool empty = true;
        // The loop ends at the first plane with a filled bin; the record counts as empty only if
        // every plane looked at has nothing but zeros.
        for (int p = 0; p < (m_multiPlane ? 3 : 1) && empty; ++p)
            empty = std::all_of(std::begin(record.Planes[p].Histogram), std::end(record.Planes[p].Histogram),
                                [](uint32_t bin) { return bin == 0; });
        if (empty)
            CEnhancementEngine::ComputeHistograms(record, view->GetEnhanceSource(), 0);
    }
    // Both copies are taken after the histograms are in place, so the graph has counts to draw
    // from either one.
    m_working = record;
    m_revert = record;
    // Tables never built would turn the first slider move into a black
    // image; the working copy starts from the identity they give when built.
    if (!m_working.TablesBuilt)
        CEnhancementEngine::BuildLookUpTables(m_working);
    UpdateControlsFromRecord();
    // Puts back the cursor report removed at the start, now that the new image and its tables are
    // set.
    m_graph->SetReport(m_cursorLevel, 0, "%.0f", false);
}

// The plane whose values the sliders show and change: the master plane if one is set, otherwise
// the displayed one. Clipping and Negative do not go through here and always use m_plane.
int CEnhanceDlg::GetParameterPlane() const
{
    if (m_multiPlane && m_working.MasterPlane >= 0 && m_working.MasterPlane <= 2)
        return m_working.MasterPlane;
    return m_plane;
}

// Returns a slider position, not the stored number. Brightness is negated to suit its inverted
// slider, so 40 sits at -40, and gamma goes through its own scale.
int CEnhanceDlg::ParameterValue(int which) const
{
    const TEnhancementPlane& p = m_working.Planes[GetParameterPlane()];
    switch (which) {
    case kBrightness:
        return -p.Brightness;
    case kContrast:
        return p.Contrast;
    case kOffset:
        return p.Offset;
    default:
        return GammaToPosition(p.Gamma);
    }
}

void CEnhanceDlg::UpdateSlider(int which)
{
    QSlider* sliders[] = {m_brightness, m_contrast, m_offset, m_gamma};
    QLabel* labels[] = {m_brightnessLabel, m_contrastLabel, m_offsetLabel, m_gammaLabel};
    const TEnhancementPlane& p = m_working.Planes[GetParameterPlane()];
    // The former state is put back instead of false, so a caller that has already set m_updating
    // keeps its protection.
    const bool was = m_updating;
    m_updating = true;
    sliders[which]->setValue(ParameterValue(which));
    m_updating = was;
    std::string text;
    switch (which) {
    case kBrightness:
        // The label shows the stored number rather than the position: a brightness of 40 reads
        // "+40" with the slider at -40.
        text = SignedText(p.Brightness);
        break;
    case kContrast:
        text = SignedText(p.Contrast);
        break;
    case kOffset:
        text = SignedText(p.Offset);
        break;
    default:
        text = plat::Format("%.2f", p.Gamma);
        break;
    }
    labels[which]->setText(QString::fromStdString(text));
}

void CEnhanceDlg::UpdatePlaneControls()
{
    for (int i = 0; i < 4; ++i)
        UpdateSlider(i);
    // From here on the displayed plane counts, which can differ from the slider plane above when a
    // master plane is set.
    const TEnhancementPlane& p = m_working.Planes[m_plane];
    m_negative->setChecked(p.Negative != 0);
    auto select = [](QComboBox* combo, double value) {
        // Stays at -1 if no entry equals the value, for example 0.35, and the box then shows no
        // selection.
        int index = -1;
        const auto& choices = ClipChoices();
        for (size_t i = 0; i < choices.size(); ++i)
            if (choices[i].second == value)
                index = int(i);
        combo->setCurrentIndex(index);
    };
    select(m_lowClip, p.LowClip);
    select(m_highClip, p.HighClip);
    UpdateGraph();
}

// Sets the master box before the buttons are updated, since UpdatePlaneButtons reads its state.
void CEnhanceDlg::UpdateControlsFromRecord()
{
    m_updating = true;
    // Limited for the display only; an odd shape number in m_working is not changed by this.
    m_profile->setCurrentIndex(std::clamp(m_working.CurveShape, 0, 5));
    m_master->setChecked(m_multiPlane && m_working.MasterPlane >= 0 && m_working.MasterPlane <= 2);
    m_updating = false;
    UpdatePlaneButtons();
    UpdatePlaneControls();
    UpdateControlStates();
}

// Two marks are used: the pressed button is the displayed plane, the bold one is the plane the
// sliders act on. With red as master and blue displayed, Blue is pressed and Red is bold.
void CEnhanceDlg::UpdatePlaneButtons()
{
    const int active = m_master->isChecked() ? GetParameterPlane() : m_plane;
    for (int p = 0; p < 3; ++p) {
        m_planeButtons[p]->setChecked(p == m_plane);
        QFont f = m_planeButtons[p]->font();
        f.setBold(p == active);
        m_planeButtons[p]->setFont(f);
    }
}

void CEnhanceDlg::UpdateGraph()
{
    // Removes both graphs, so m_histogramGraph and m_curveGraph are out of date until the calls
    // below assign them again.
    m_graph->RemoveAllGraphs(false);
    const TEnhancementPlane& p = m_working.Planes[m_plane];
    // These colours have red in the lowest byte, so 0x8080FF is a light red and 0xFF8080 a light
    // blue.
    plat::COLORREF colour = 0xC0C0C0;
    if (m_multiPlane)
        colour = m_plane == 0 ? 0x8080FF : m_plane == 1 ? 0x80FF80 : 0xFF8080;
    m_histogramGraph = m_graph->AddGraph("Histogram", 0, 1, colour, 3, m_showHistogram->isChecked(), false);
    // Level 0 is left out of the histogram, while the curve below covers all 256 levels.
    for (int i = 1; i <= 255; ++i)
        m_graph->AddPoint(m_histogramGraph, i, p.Histogram[i], true, false);
    m_curveGraph = m_graph->AddGraph("Curve", 0, 1, 0, 0, m_showCurve->isChecked(), false);
    // Dividing by 255 brings the output into the 0 to 1 range set for the vertical axis: an output
    // of 128 is drawn at about 0.5.
    for (int i = 0; i <= 255; ++i)
        m_graph->AddPoint(m_curveGraph, i, p.OutputTable[i] / 255.0, true, false);
    UpdateGraphTitle();
}

// With both boxes checked and the green plane displayed this gives "Enhancement and histogram for
// green plane"; with the curve hidden the title starts with "Histogram".
void CEnhanceDlg::UpdateGraphTitle()
{
    std::string title;
    if (m_showCurve->isChecked())
        title = std::string("Enhancement ") + (m_showHistogram->isChecked() ? "and histogram " : "");
    else
        title = "Histogram ";
    static const char* const kPlanes[] = {"for red plane", "for green plane", "for blue plane"};
    title += m_multiPlane ? kPlanes[m_plane] : "for image";
    m_graph->SetTitle(title, true);
}

void CEnhanceDlg::UpdateControlStates()
{
    m_savePreset->setEnabled(!m_presets->currentText().isEmpty());
    // The pressed look of the Save button marks unsaved changes, so it is set from the flag and
    // not left to the click.
    m_savePreset->setChecked(!m_presetSaved);
    // Entry 0 is the choice that clears the preset, so there is nothing to delete for it or for an
    // empty selection.
    m_deletePreset->setEnabled(m_presets->currentIndex() > 0);
    const int shape = m_working.CurveShape;
    // The clip boxes are enabled for these curve shapes only; for 0 and 2 they stay visible but
    // disabled.
    const bool clips = shape == 1 || shape == 3 || shape == 4 || shape == 5;
    for (QWidget* w : {static_cast<QWidget*>(m_lowClip), static_cast<QWidget*>(m_highClip),
                       static_cast<QWidget*>(m_lowClipLabel), static_cast<QWidget*>(m_highClipLabel)})
        w->setEnabled(clips);
    m_master->setVisible(m_multiPlane);
    m_undo->setEnabled(m_viewStored);
}

// Derives the output tables after a change of values. With a master plane, all planes are rebuilt
// because they depend on its sliders; otherwise only the displayed one is. A change to the curve
// itself needs its curve table built first, as OnClip does.
void CEnhanceDlg::Rebuild()
{
    if (m_master->isChecked()) {
        CEnhancementEngine::BuildOutputTables(m_working);
    } else {
        CEnhancementEngine::BuildOutputTable(m_working, m_plane);
        if (m_singlePlaneColour)
            for (int to = 0; to < 3; ++to)
                CEnhancementEngine::CopyOutputTable(m_working, m_plane, to);
    }
    UpdateGraph();
}

// The common end of an edit: marks the preset as unsaved and, in automatic mode, applies m_working
// at once. The tables must already be rebuilt when this is called.
void CEnhanceDlg::Changed()
{
    m_presetSaved = false;
    UpdateControlStates();
    if (m_auto->isChecked())
        Apply();
}

void CEnhanceDlg::OnSlider(int which, int position)
{
    // A position that already stands for the stored value is ignored. Otherwise a gamma of 3.0,
    // shown at 778, would be replaced by the rounded 2.996.
    if (m_updating || !m_document || position == ParameterValue(which))
        return;
    TEnhancementPlane& p = m_working.Planes[GetParameterPlane()];
    switch (which) {
    case kBrightness:
        p.Brightness = -position;
        break;
    case kContrast:
        p.Contrast = position;
        break;
    case kOffset:
        p.Offset = position;
        break;
    default:
        p.Gamma = PositionToGamma(position);
        break;
    }
    UpdateSlider(which);
    Rebuild();
    Changed();
}

// A value already at its default returns early, so the preset is not marked as changed and nothing
// is applied.
void CEnhanceDlg::OnResetValue(int which)
{
    if (!m_document)
        return;
    TEnhancementPlane& p = m_working.Planes[GetParameterPlane()];
    int32_t* value = which == kBrightness ? &p.Brightness : which == kContrast ? &p.Contrast : &p.Offset;
    if (which == kGamma) {
        if (p.Gamma == 1.0)
            return;
        p.Gamma = 1.0;
    } else {
        if (*value == 0)
            return;
        *value = 0;
    }
    UpdateSlider(which);
    Rebuild();
    Changed();
}

void CEnhanceDlg::OnProfile(int index)
{
    if (!m_document || index < 0)
        return;
    // The curve shape belongs to the whole record, not to one plane, so the full set of tables is
    // rebuilt.
    m_working.CurveShape = index;
    UpdateControlStates();
    CEnhancementEngine::BuildLookUpTables(m_working);
    UpdateGraph();
    Changed();
}

// Changes the displayed plane even if a master plane drives the sliders. The curve table is built
// before Rebuild, which makes the output table from it.
void CEnhanceDlg::OnClip(bool high, int index)
{
    const auto& choices = ClipChoices();
    if (!m_document || index < 0 || index >= int(choices.size()))
        return;
    TEnhancementPlane& p = m_working.Planes[m_plane];
    (high ? p.HighClip : p.LowClip) = choices[size_t(index)].second;
    CEnhancementEngine::BuildCurveTable(m_working, m_plane);
    Rebuild();
    Changed();
}

// Applies to the displayed plane only, with or without a master plane, and needs no new curve
// table.
void CEnhanceDlg::OnNegative(bool checked)
{
    if (!m_document)
        return;
    m_working.Planes[m_plane].Negative = checked ? 1 : 0;
    CEnhancementEngine::BuildOutputTable(m_working, m_plane);
    if (m_singlePlaneColour)
        for (int to = 0; to < 3; ++to)
            CEnhancementEngine::CopyOutputTable(m_working, m_plane, to);
    UpdateGraph();
    Changed();
}

// The displayed plane becomes the master, and -1 turns it off. The sliders are refreshed since
// they may now stand for another plane: with red as master and blue displayed, unchecking moves
// them to the blue values.
void CEnhanceDlg::OnMaster(bool checked)
{
    if (!m_document)
        return;
    m_working.MasterPlane = checked ? m_plane : -1;
    CEnhancementEngine::BuildOutputTables(m_working);
    UpdatePlaneButtons();
    for (int i = 0; i < 4; ++i)
        UpdateSlider(i);
    UpdateGraph();
    Changed();
}

// Changes only what is displayed. The record stays the same, so nothing is marked as changed or
// applied.
void CEnhanceDlg::OnPlaneButton(int plane)
{
    if (plane < 0 || plane > 2)
        return;
    m_plane = plane;
    UpdatePlaneButtons();
    UpdatePlaneControls();
}

// Single-plane and multi-plane images each remember their own switch. Turning it on applies at
// once, so edits made while it was off reach the image.
void CEnhanceDlg::OnAuto(bool checked)
{
    (m_multiPlane ? m_settings.AutoMultiPlane : m_settings.AutoSinglePlane) = checked ? 1 : 0;
    if (checked)
        Apply();
}

void CEnhanceDlg::OnShowCheck(bool histogram, bool checked)
{
    QCheckBox* self = histogram ? m_showHistogram : m_showCurve;
    QCheckBox* other = histogram ? m_showCurve : m_showHistogram;
    // Unchecking the last graph shown is undone, so a click cannot leave the graph area empty.
    // setChecked sends no clicked signal, so this does not call itself again.
    if (!checked && !other->isChecked()) {
        self->setChecked(true);
        checked = true;
    }
    (histogram ? m_settings.ShowHistogram : m_settings.ShowCurve) = checked ? 1 : 0;
    CGraph* graph = histogram ? m_histogramGraph : m_curveGraph;
    if (graph)
        m_graph->SetGraphVisible(graph, checked);
    UpdateGraphTitle();
}

// Shows a dash for a level outside 0 to 255, for a missing view, or if the view has no value for
// that level.
void CEnhanceDlg::OnCursorLevel(int level)
{
    int value = 0;
    if (level >= 0 && level <= 255 && m_view && m_view->GetLevelValue(m_plane, level, &value))
        m_readout->setText(QString::number(value));
    else
        m_readout->setText("-");
}

// ---------------------------------------------------------------- apply, undo, revert, reset

void CEnhanceDlg::Apply()
{
    if (!m_view || !m_document)
        return;
    // Asked before anything is touched, so a refusal leaves the document, the stored view and the
    // image as they were.
    if (!m_view->ConfirmEnhanceMaskRemoval("Enhancing", false))
        return;
    // Only colour images can count as large; a grey one keeps the quick path whatever its size.
    const bool large =
        (m_multiPlane || m_singlePlaneColour) && int64_t(m_working.Planes[m_plane].Count) > kLargeImagePixels;
    m_view->SetImageRedraw(false);
    // The view is stored once per attached image, before the first application, so Undo goes back
    // to the picture from before all of them. Storing it each time would lose that picture.
    if (!m_viewStored)
        m_viewStored = m_view->StoreView(large) && m_view->HasStoredView();
    m_document->Enhancement = m_working;
    m_document->SetModifiedFlag(true);

    std::unique_ptr<CProgressDlg> progress;
    std::unique_ptr<CProgressDlgProgressNotification> notification;
    // In automatic mode each slider step comes through here, so a small image is done without a
    // progress window opening every time.
    if (!m_auto->isChecked() || large) {
        progress = std::make_unique<CProgressDlg>(this);
        progress->SetPumpMessages(false);
        // If the window cannot be created the work goes on without it, and the engine is given a
        // null notification.
        if (progress->Create(this)) {
            progress->EnableCancel(false);
            progress->SetStatusText("Enhancing image...");
            progress->Show(this);
            notification = std::make_unique<CProgressDlgProgressNotification>(progress.get());
        } else {
            progress.reset();
        }
    }
    m_view->ShowEnhanceStatus("Enhancing image...");
    CEnhancementEngine::ApplyToTiledImage(m_working, m_view->GetEnhanceSource(), m_view->GetEnhanceTarget(),
                                          m_document->Definition.PlaneView, notification.get());
    // The notification holds a plain pointer to the progress window, so it has to go first.
    notification.reset();
    if (progress)
        progress->DestroyWindow();
    progress.reset();
    {
        // The wait cursor lasts to the end of this block and so covers the redraw only.
        std::unique_ptr<plat::WaitCursor> wait;
        if (!m_auto->isChecked() || large)
            wait = std::make_unique<plat::WaitCursor>();
        // Ends the redraw stop set near the start. No path between the two returns early, and a
        // new one would have to switch it back on.
        m_view->SetImageRedraw(true);
        m_view->ShowEnhanceStatus("Redrawing image...");
        m_view->RedrawImage();
    }
    m_view->ShowEnhanceStatus(std::string());
    UpdateControlStates();
}

// The confirmations of Undo, Revert and Reset, with a document attached.
bool CEnhanceDlg::Confirm(const std::string& text)
{
    // The document is tested first, so without one no question is shown and the answer is no.
    return m_document && Ask(this, text, plat::MB_YESNO) == plat::IDYES;
}

// Puts back the settings in the document and the dialog, and the picture from the stored view
// rather than by running the engine again.
void CEnhanceDlg::OnUndo()
{
    if (!Confirm(
            "This will revert this document to its previous appearance and enhancement settings, before any "
            "changes were made.\n\nAre you sure you want to do this?"))
        return;
    m_document->Enhancement = m_revert;
    m_working = m_revert;
    UpdateControlsFromRecord();
    if (m_viewStored && m_view)
        m_view->RestoreView(true, false, true);
}

// Unlike Undo, this restores only the settings in the dialog; the document and the picture follow
// when they are applied, at once in automatic mode.
void CEnhanceDlg::OnRevert()
{
    if (!Confirm(
            "This will revert this document to its previous enhancement settings, before any changes were "
            "made.\n\nAre you sure you want to do this?"))
        return;
    m_working = m_revert;
    UpdateControlsFromRecord();
    if (m_auto->isChecked())
        Apply();
}

void CEnhanceDlg::OnReset()
{
    if (!Confirm("This will reset all enhancement settings (except Profile) to defaults.\n\nAre you sure you "
                 "want to "
                 "do this?"))
        return;
    const int planes = m_multiPlane ? 3 : 1;
    for (int i = 0; i < planes; ++i) {
        TEnhancementPlane& p = m_working.Planes[i];
        p.Brightness = p.Contrast = p.Offset = p.Negative = 0;
        p.LowClip = p.HighClip = 0.0;
        p.Gamma = 1.0;
    }
    // The curve tables come first, since the output tables are built from them and would otherwise
    // still carry the old clipping.
    for (int i = 0; i < planes; ++i)
        CEnhancementEngine::BuildCurveTable(m_working, i);
    CEnhancementEngine::BuildOutputTables(m_working);
    UpdatePlaneControls();
    if (m_auto->isChecked())
        Apply();
}

// ---------------------------------------------------------------- presets

void CEnhanceDlg::FillPresets()
{
    // Filling the box changes its text, which must not be taken for a typed name.
    m_updating = true;
    FillEnhancementPresetComboBox(m_presets, g_dataFolder, false, true);
    m_updating = false;
}

// An index above 0 loads a preset into m_working. Entry 0 only clears the name and the text; the
// settings stay as they are.
void CEnhanceDlg::OnPresetSelected(int index)
{
    bool loaded = false;
    if (index > 0) {
        const std::string name = m_presets->itemText(index).toStdString();
        if (m_working.LoadPreset(name, g_dataFolder)) {
            CEnhancementEngine::CopyStatistics(m_working, &m_revert);
            m_presetName = name;
            loaded = true;
        } else {
            Fail(this, plat::Format("The enhancement preset \"%s\" could not be loaded.", name.c_str()));
            m_updating = true;
            m_presets->setCurrentIndex(-1);
            m_updating = false;
        }
    } else {
        m_updating = true;
        m_presets->setCurrentIndex(-1);
        m_presets->setEditText(QString());
        m_updating = false;
        m_presetName.clear();
    }
    UpdateControlsFromRecord();
    // What was just loaded counts as saved. The flag is set after the controls are filled, so
    // their states are updated once more for the Save button to show it.
    m_presetSaved = true;
    UpdateControlStates();
    if (loaded && m_auto->isChecked())
        Apply();
}

// Reports a failure itself and returns false, and an empty name counts as one. With updateList the
// name is also selected in the box and becomes the current preset; without it only the file and
// the saved flag change.
bool CEnhanceDlg::SavePresetAs(const std::string& name, bool updateList)
{
    if (name.empty() || !m_working.SavePreset(name, g_dataFolder)) {
        Fail(this, plat::Format("The enhancement preset could not be saved as \"%s\".", name.c_str()));
        return false;
    }
    m_presetSaved = true;
    if (updateList) {
        int found = -1;
        // Starts at 1 because entry 0 is not a preset. Names differing only in case share an
        // entry, so saving "soft" over "Soft" adds no second line.
        for (int i = 1; i < m_presets->count(); ++i)
            if (m_presets->itemText(i).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
                found = i;
        if (found < 0) {
            m_updating = true;
            // Sorting from position 1 keeps the clearing entry at the top. The returned index is
            // the one selected below.
            found = InsertComboStringSorted(m_presets, name, 1);
            m_updating = false;
        }
        m_updating = true;
        m_presets->setCurrentIndex(found);
        m_updating = false;
        m_presetName = name;
    }
    UpdateControlStates();
    return true;
}

void CEnhanceDlg::OnSavePreset()
{
    SavePresetAs(m_presets->currentText().toStdString(), true);
}

void CEnhanceDlg::OnDeletePreset()
{
    if (m_presets->currentIndex() <= 0)
        return;
    if (Ask(this, "Are you sure you want to delete the selected enhancement preset?", plat::MB_YESNO) !=
        plat::IDYES)
        return;
    // The name of the loaded or saved preset goes before the text in the box, which serves only if
    // no name is set.
    const std::string name = m_presetName.empty() ? m_presets->currentText().toStdString() : m_presetName;
    std::error_code ignored;
    // With an error code passed in, a file that is missing or cannot be removed raises no
    // exception.
    std::filesystem::remove(GetEnhancementPresetPath(name, g_dataFolder, true, false), ignored);
    m_updating = true;
    m_presets->removeItem(m_presets->currentIndex());
    m_presets->setCurrentIndex(-1);
    m_presets->setEditText(QString());
    m_updating = false;
    m_presetName.clear();
    // With no preset selected there is nothing left to save. The settings in m_working stay in
    // use.
    m_presetSaved = true;
    UpdateControlStates();
}
