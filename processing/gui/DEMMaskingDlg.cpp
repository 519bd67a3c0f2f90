/*
 * Lets the user choose how land and sea are painted from an elevation grid, runs that on the bound
 * image and stores the choices in the registry. Values pass from the controls into
 * m_settings.m_mask through TransferFromControls, and enabling, applying and saving all read that
 * structure rather than the controls, so the transfer has to come first. Applying hands a callback
 * to ApplyMaskToView, which shares m_state with OK and Cancel; those two decide from it how the
 * image is left. The data set is held by its list name and becomes a path only in the copy made
 * for a run.
 */
#include "processing/gui/DEMMaskingDlg.h"

#include "controls/ColourControls.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "platform/base/Format.h"
#include "processing/gui/MaskApplication.h"
#include "processing/gui/ProgressDlgTarget.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/OstrelImageControl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

namespace {

// Shared by all instances of the dialog and read at the start of each application, so a hook set
// while the dialog is open takes effect at the next one.
std::function<void(CProgressDlg&)> g_progressHook;

// Ties a settings member to its registry value name and to the older name it is taken over from;
// the member pointer lets one loop serve every entry.
struct TField {
    const char* name;
    const char* oldName;
    int TDEMMaskSettings::*value;
};

// Taking over old values, reading and writing all loop over this table, so a number added here is
// handled by all three. Changing a name makes values already saved under it unreachable.
const TField kNumbers[] = {
    {"Apply to land", "DEM apply to land", &TDEMMaskSettings::ApplyToLand},
    {"Land fill type", "DEM land fill type", &TDEMMaskSettings::LandFillType},
    {"Land highest colour", "DEM land highest colour", &TDEMMaskSettings::LandHighestColour},
    {"Apply to sea", "DEM apply to sea", &TDEMMaskSettings::ApplyToSea},
    {"Sea fill type", "DEM sea fill type", &TDEMMaskSettings::SeaFillType},
    {"Sea deepest colour", "DEM sea deepest colour", &TDEMMaskSettings::SeaDeepestColour},
    {"Slice", "DEM slice", &TDEMMaskSettings::Slice},
    {"Opacity", "DEM opacity", &TDEMMaskSettings::Opacity},
    {"Blending", "DEM blending", &TDEMMaskSettings::Blending},
};

// Colours need a table of their own because a pointer to a COLORREF member cannot be held in the
// int member pointer of TField.
struct TColourField {
    const char* name;
    const char* oldName;
    plat::COLORREF TDEMMaskSettings::*value;
};

const TColourField kColours[] = {
    {"Land colour 1", "DEM land colour 1", &TDEMMaskSettings::LandColour1},
    {"Land colour 2", "DEM land colour 2", &TDEMMaskSettings::LandColour2},
    {"Sea colour 1", "DEM sea colour 1", &TDEMMaskSettings::SeaColour1},
    {"Sea colour 2", "DEM sea colour 2", &TDEMMaskSettings::SeaColour2},
};

} // namespace

// A source of another settings class supplies the base part only: the cast then gives null and
// m_mask keeps its values.
CSettings& CDEMMaskingDlgSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CDEMMaskingDlgSettings*>(&other))
        m_mask = o->m_mask;
    return *this;
}

void CDEMMaskingDlgSettings::SetDefaults()
{
    CSettings::SetDefaults();
    m_mask = TDEMMaskSettings();
}

// Values are layered: defaults first, then old values from the sticky key, then those stored under
// this key, so a later layer wins. False means the key could not be opened, and m_mask is then
// unchanged.
bool CDEMMaskingDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Without the reset, a value found in neither place keeps what m_mask held before the call.
    if (reset)
        SetDefaults();
    // Older versions kept these directly under the sticky key: taken over and removed there.
    HKEY old = nullptr;
    if (plat::RegOpenKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &old) == plat::ERROR_SUCCESS) {
        for (const TField& f : kNumbers) {
            uint32_t v = 0;
            // The old value is deleted only after it was read successfully, so a failed read
            // leaves it in place for the next attempt.
            if (RegistryValueExists(&old, f.oldName) &&
                ReadRegistryDword(&old, f.oldName, &v, uint32_t(m_mask.*f.value)) == 0) {
                m_mask.*f.value = int(v);
                DeleteRegistryValue(&old, f.oldName);
            }
        }
        for (const TColourField& f : kColours) {
            uint32_t v = 0;
            if (RegistryValueExists(&old, f.oldName) &&
                ReadRegistryDword(&old, f.oldName, &v, m_mask.*f.value) == 0) {
                // Only the three colour bytes are kept: a stored 0xFF102030 becomes 0x102030.
                m_mask.*f.value = v & 0xFFFFFFu;
                DeleteRegistryValue(&old, f.oldName);
            }
        }
        if (RegistryValueExists(&old, "DEM data set") &&
            ReadRegistryString(&old, "DEM data set", &m_mask.DataSetPath, m_mask.DataSetPath) == 0)
            DeleteRegistryValue(&old, "DEM data set");
        // This old value has no counterpart in the settings, so it is removed without being read.
        if (RegistryValueExists(&old, "DEM create matrix file"))
            DeleteRegistryValue(&old, "DEM create matrix file");
        plat::RegCloseKey(old);
    }
    for (const TField& f : kNumbers) {
        // The current value is both the starting value and the default of the read, so a missing
        // entry leaves the member at its default or at the old value just taken over.
        uint32_t v = uint32_t(m_mask.*f.value);
        ReadRegistryDword(&key, f.name, &v, v);
        m_mask.*f.value = int(v);
    }
    for (const TColourField& f : kColours) {
        uint32_t v = m_mask.*f.value;
        ReadRegistryDword(&key, f.name, &v, v);
        m_mask.*f.value = v & 0xFFFFFFu;
    }
    ReadRegistryString(&key, "Data set", &m_mask.DataSetPath, m_mask.DataSetPath);
    // Turns any non-zero number into 1, for example 5. Slice and opacity are not limited here;
    // TransferToControls does that before they are shown.
    m_mask.ApplyToLand = m_mask.ApplyToLand != 0;
    m_mask.ApplyToSea = m_mask.ApplyToSea != 0;
    CloseKey(key, openKey);
    return true;
}

bool CDEMMaskingDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = true;
    for (const TField& f : kNumbers) {
        const uint32_t v = uint32_t(m_mask.*f.value);
        // The write stands before "&& ok" so that it runs even after an earlier one failed.
        // Reversed, the first failure would skip all remaining values.
        ok = WriteRegistryDword(&key, f.name, &v) == 0 && ok;
    }
    for (const TColourField& f : kColours) {
        const uint32_t v = m_mask.*f.value;
        ok = WriteRegistryDword(&key, f.name, &v) == 0 && ok;
    }
    ok = WriteRegistryString(&key, "Data set", &m_mask.DataSetPath) == 0 && ok;
    CloseKey(key, openKey);
    return ok;
}

// ---------------------------------------------------------------- dialog

CDEMMaskingDlg::CDEMMaskingDlg(QWidget* parent) : CScriptableDialog(kTemplateId, parent)
{
    setWindowTitle("DEM masking");
    auto* top = new QVBoxLayout(this);
    auto* sides = new QHBoxLayout;
    // Builds one of the two mirrored groups and stores its widgets through the pointers passed in.
    // The position in each array is also the value stored in the settings: fill 0 is solid, 1
    // graduated between two colours, 2 atlas colours.
    const auto side = [&](const char* title, const char* graduated, const char* first, const char* second,
                          QCheckBox** box, QRadioButton** fill, QRadioButton** order, CColourPicker** pickers,
                          QLabel** labels) {
        auto* group = new QGroupBox(this);
        auto* grid = new QGridLayout(group);
        *box = new QCheckBox(title, group);
        grid->addWidget(*box, 0, 0, 1, 2);
        // Radio buttons with the same parent exclude one another by default. Two button groups
        // keep the three fills and the two colour orders as separate choices.
        auto* fills = new QButtonGroup(group);
        const char* names[3] = {"Solid", graduated, "Graduated atlas colours"};
        for (int i = 0; i < 3; ++i) {
            fill[i] = new QRadioButton(names[i], group);
            fills->addButton(fill[i], i);
            grid->addWidget(fill[i], 1 + i, 0, 1, 2);
        }
        auto* orders = new QButtonGroup(group);
        order[0] = new QRadioButton(first, group);
        order[1] = new QRadioButton(second, group);
        orders->addButton(order[0], 0);
        orders->addButton(order[1], 1);
        grid->addWidget(order[0], 4, 0);
        grid->addWidget(order[1], 4, 1);
        for (int i = 0; i < 2; ++i) {
            labels[i] = new QLabel(i == 0 ? "Colour 1:" : "Colour 2:", group);
            pickers[i] = new CColourPicker(group);
            grid->addWidget(labels[i], 5 + i, 0);
            grid->addWidget(pickers[i], 5 + i, 1);
        }
        sides->addWidget(group);
        // The clicked signal comes from the user only, not from setChecked, so filling the
        // controls does not run this. The transfer goes first because UpdateControlStates looks at
        // the settings.
        connect(*box, &QCheckBox::clicked, this, [this] {
            TransferFromControls();
            UpdateControlStates();
        });
        connect(fills, &QButtonGroup::idClicked, this, [this] {
            TransferFromControls();
            UpdateControlStates();
        });
    };
    side("Land mask", "Graduated by height:", "Colour 1 highest", "Colour 2 highest", &m_land, m_landFill,
         m_landHighest, m_landColour, m_landColourLabel);
    side("Sea mask", "Graduated by depth:", "Colour 1 deepest", "Colour 2 deepest", &m_sea, m_seaFill,
         m_seaDeepest, m_seaColour, m_seaColourLabel);
    top->addLayout(sides);

    top->addWidget(m_processing.Create(this));

    auto* dataSet = new QGroupBox("Data set", this);
    auto* dataLayout = new QVBoxLayout(dataSet);
    m_dataSets = new QComboBox(dataSet);
    dataLayout->addWidget(m_dataSets);
    m_description = new QLabel(dataSet);
    dataLayout->addWidget(m_description);
    m_folderNote = new QLabel(dataSet);
    m_folderNote->setWordWrap(true);
    m_folderNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dataLayout->addWidget(m_folderNote);
    dataLayout->addLayout(MakeProviderNotice(dataSet,
                                             "GEODAS and ETOPO formats and data are part of a public service by "
                                             "the U.S. Department of Commerce, NOAA, NESDIS and NGDC. See",
                                             "www.ncei.noaa.gov", "for details.", &m_link));
    top->addWidget(dataSet);
    // This signal also fires when code changes the list, which is why InitControls and
    // TransferToControls block it. The name must reach the settings before the description is
    // looked up from there.
    connect(m_dataSets, &QComboBox::currentIndexChanged, this, [this] {
        TransferFromControls();
        RefreshDescription();
    });

    auto* buttons = new QHBoxLayout;
    m_apply = new QPushButton("Apply mask", this);
    buttons->addWidget(m_apply);
    buttons->addStretch(1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->addWidget(box);
    top->addLayout(buttons);
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApplyMask(); });
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(box, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
}

void CDEMMaskingDlg::SetProgressHook(std::function<void(CProgressDlg&)> hook)
{
    g_progressHook = std::move(hook);
}

// Null when no document is bound or the bound one is not a CImageDoc.
CImageDoc* CDEMMaskingDlg::Document() const
{
    return dynamic_cast<CImageDoc*>(m_imageDoc);
}

CImageView* CDEMMaskingDlg::View() const
{
    return dynamic_cast<CImageView*>(m_imageView);
}

std::string CDEMMaskingDlg::OverlaysFolder() const
{
    const COstrelApp* app = GetOstrelApp();
    return app ? app->m_mapOverlaysPath : std::string();
}

// The settings are read and the list is filled before TransferToControls runs, because that looks
// up the stored data set name in the list.
void CDEMMaskingDlg::InitControls()
{
    plat::WaitCursor wait;
    const std::string key = plat::Format("%s\\%s", kStickyThingsKey, kStickyName);
    SetStickyKey(plat::HKEY_CURRENT_USER, key);
    SetRemember(RemembersDialogPlacements());
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, key);
    CColourPicker::LoadColourTable();
    {
        // Without the blocker the first item added would become current and run the slot, which
        // would copy the still unset controls over the settings just read.
        const QSignalBlocker block(m_dataSets);
        m_dataSets->clear();
        for (const std::string& name : ListDEMDataSets(OverlaysFolder()))
            m_dataSets->addItem(QString::fromStdString(name));
    }
    m_folderNote->setText(QString::fromStdString(DescribeDataSetFolder(
        GetDEMDataSetFolder(OverlaysFolder()), m_dataSets->count() == 0,
        "elevation grids in the GEODAS layout (\"*.g98\", for example ETOPO5 or ETOPO1 exported from GEODAS)")));
    SetUpProviderLink(m_link);
    TransferToControls();
    CScriptableDialog::InitControls();
}

void CDEMMaskingDlg::RefreshDescription()
{
    std::string text;
    DescribeDEMDataSet(OverlaysFolder(), m_settings.m_mask.DataSetPath, &text);
    m_description->setText(QString::fromStdString(text));
}

// Corrects the settings before showing them, so a value out of range or a data set that is gone is
// changed in m_settings as well as on screen.
void CDEMMaskingDlg::TransferToControls()
{
    TDEMMaskSettings& s = m_settings.m_mask;
    // A stored 150 becomes 100 and a stored -5 becomes 0.
    s.Slice = std::clamp(s.Slice, 0, 100);
    s.Opacity = std::clamp(s.Opacity, 0, 100);
    // A name that is no longer listed gives way to the first entry. With an empty list the name is
    // kept, and the lookup below then selects nothing.
    if (m_dataSets->count() > 0 && m_dataSets->findText(QString::fromStdString(s.DataSetPath)) < 0)
        s.DataSetPath = m_dataSets->itemText(0).toStdString();
    const QSignalBlocker block(m_dataSets);
    m_land->setChecked(s.ApplyToLand);
    m_sea->setChecked(s.ApplyToSea);
    for (int i = 0; i < 3; ++i) {
        // A fill type outside 0 to 2 checks no button, and the exclusive group then keeps the one
        // it had.
        m_landFill[i]->setChecked(s.LandFillType == i);
        m_seaFill[i]->setChecked(s.SeaFillType == i);
    }
    m_landHighest[s.LandHighestColour == 1 ? 1 : 0]->setChecked(true);
    m_seaDeepest[s.SeaDeepestColour == 1 ? 1 : 0]->setChecked(true);
    m_landColour[0]->SetColour(s.LandColour1);
    m_landColour[1]->SetColour(s.LandColour2);
    m_seaColour[0]->SetColour(s.SeaColour1);
    m_seaColour[1]->SetColour(s.SeaColour2);
    m_processing.Show(s.Slice, s.Opacity, s.Blending);
    m_dataSets->setCurrentIndex(m_dataSets->findText(QString::fromStdString(s.DataSetPath)));
    RefreshDescription();
    UpdateControlStates();
}

bool CDEMMaskingDlg::TransferFromControls()
{
    TDEMMaskSettings& s = m_settings.m_mask;
    s.ApplyToLand = m_land->isChecked();
    s.ApplyToSea = m_sea->isChecked();
    for (int i = 0; i < 3; ++i) {
        if (m_landFill[i]->isChecked())
            s.LandFillType = i;
        if (m_seaFill[i]->isChecked())
            s.SeaFillType = i;
    }
    s.LandHighestColour = m_landHighest[1]->isChecked() ? 1 : 0;
    s.SeaDeepestColour = m_seaDeepest[1]->isChecked() ? 1 : 0;
    s.LandColour1 = m_landColour[0]->GetColour();
    s.LandColour2 = m_landColour[1]->GetColour();
    s.SeaColour1 = m_seaColour[0]->GetColour();
    s.SeaColour2 = m_seaColour[1]->GetColour();
    m_processing.Read(&s.Slice, &s.Opacity, &s.Blending);
    // This is the name as listed, or empty text if nothing is selected; OnApplyMask turns it into
    // a path.
    s.DataSetPath = m_dataSets->currentText().toStdString();
    return true;
}

void CDEMMaskingDlg::UpdateControlStates()
{
    const TDEMMaskSettings& s = m_settings.m_mask;
    // Solid (0) uses colour 1 only, graduated (1) uses both colours and their order, and atlas
    // colours (2) use neither. With the mask switched off everything below its check box is
    // disabled.
    const auto states = [](bool on, int type, QRadioButton** fill, QRadioButton** order,
                           CColourPicker** pickers, QLabel** labels) {
        for (int i = 0; i < 3; ++i)
            fill[i]->setEnabled(on);
        for (int i = 0; i < 2; ++i)
            order[i]->setEnabled(on && type == 1);
        labels[0]->setEnabled(on && type != 2);
        pickers[0]->setEnabled(on && type != 2);
        labels[1]->setEnabled(on && type == 1);
        pickers[1]->setEnabled(on && type == 1);
    };
    states(s.ApplyToLand, s.LandFillType, m_landFill, m_landHighest, m_landColour, m_landColourLabel);
    states(s.ApplyToSea, s.SeaFillType, m_seaFill, m_seaDeepest, m_seaColour, m_seaColourLabel);
}

bool CDEMMaskingDlg::OnApplyMask()
{
    TransferFromControls();
    const TDEMMaskSettings& s = m_settings.m_mask;
    TMaskApplication a;
    a.MaskName = "DEM";
    a.Slice = s.Slice;
    a.RunMode = m_runMode;
    a.FailureText = &m_failure;
    a.ProgressHook = g_progressHook;
    if (s.DataSetPath.empty())
        a.MissingDataSet = "No data set has been specified";
    CImageView* view = View();
    // The callback captures local variables by reference, so it may run only during the
    // ApplyMaskToView call below and must not be kept after it.
    a.Run = [&](CTiledImage* image, CTiledImage* data, CTiledImageProgressDlgProgressNotification* progress,
                std::string* error, bool* cancelled) {
        TDEMMaskRun run;
        run.Settings = s;
        // The path goes into the copy only. Written to the settings, it would no longer match a
        // list entry and would be saved in place of the name.
        run.Settings.DataSetPath = CDEMMaskProcessor::DataSetPath(OverlaysFolder(), s.DataSetPath);
        // Read when the callback runs, so it takes the state ApplyMaskToView has at that moment,
        // not the one from before the call.
        m_processor.SetFlag(m_state.ReplaceChosen);
        run.Positions = SerialPositions(view);
        m_processor.SetDocument(Document());
        m_processor.SetImageControl(view);
        const COstrelApp* app = GetOstrelApp();
        // The last argument is 0 unless the application limits its worker threads; with the limit
        // on and set to 4, it is 4.
        const bool ok = m_processor.Run(image, data, &run, progress,
                                        app && app->m_limitWorkerThreads ? app->m_workerThreads : 0);
        *cancelled = m_processor.IsCancelled();
        *error = m_processor.GetErrorText();
        return ok;
    };
    return ApplyMaskToView(this, Document(), view, &m_state, a);
}

// The choices and the colour table are saved even if no mask was applied; only marking the mask as
// kept depends on m_state. The view is settled before the base class closes the dialog.
void CDEMMaskingDlg::OnOK()
{
    if (TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER,
                                 plat::Format("%s\\%s", kStickyThingsKey, kStickyName));
    CColourPicker::SaveColourTable();
    if (m_state.Applied)
        MarkMaskKept(Document(), true);
    CloseMaskDialog(View(), m_state.Applied, true);
    CScriptableDialog::OnOK();
}

// Unlike OnOK, this writes neither the settings nor the colour table, so the next dialog starts
// from the values stored before.
void CDEMMaskingDlg::OnCancel()
{
    CloseMaskDialog(View(), m_state.Applied, false);
    CScriptableDialog::OnCancel();
}

void RegisterDEMMaskCommand()
{
    // The dialog lives only for this call. It has to be bound before DoModal, since Document and
    // View read the bound image.
    RegisterImageViewDialog(viewcmd::DEMMask, [](CImageView& view, QWidget* parent) {
        CDEMMaskingDlg dialog(parent);
        dialog.BindImage(view.GetDocument(), &view);
        dialog.DoModal();
    });
}
