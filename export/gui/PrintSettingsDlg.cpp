/*
 * Runs the print options dialog as a thin layer over two members: m_choices holds the controls and
 * the preview, m_settings the chosen values. InitControls starts the preview and takes over the
 * shown layout before TransferToControls fills the controls, and TransferFromControls brings the
 * user's choices back into m_settings. After OK, CopyLayoutTo hands the layout on.
 */
#include "export/gui/PrintSettingsDlg.h"

#include "documents/ImageDoc.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// ---------------------------------------------------------------- settings

CPrintSettingsDlgSettings::CPrintSettingsDlgSettings()
{
    m_layout.SetStoreOptions(true);
    m_layout.SetMigrateLegacy(true);
    SetDefaults();
}

CSettings& CPrintSettingsDlgSettings::CopyFrom(const CSettings& other)
{
    // Settings of another type are ignored without an error, and copying onto itself is skipped.
    if (const auto* o = dynamic_cast<const CPrintSettingsDlgSettings*>(&other); o && o != this) {
        m_layout.CopyFrom(o->m_layout);
        m_displayOverlays = o->m_displayOverlays;
    }
    return *this;
}

void CPrintSettingsDlgSettings::SetDefaults()
{
    CSettings::Reset();
    m_layout.SetDefaults();
    // Title and information are switched on after the layout's own defaults, which could otherwise
    // overwrite them.
    m_layout.m_title = true;
    m_layout.m_information = true;
    m_displayOverlays = true;
}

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
    const CImageLayoutControls::TColumns columns = m_choices.BuildColumns();
    QVBoxLayout* left = columns.choices;
    QVBoxLayout* right = columns.preview;

    m_choices.BuildChoices(left);

    auto* buttons = new QHBoxLayout;
    m_ok = new QPushButton("OK", this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton("Cancel", this);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    left->addStretch(1);
    left->addLayout(buttons);

    m_choices.BuildPreview(right);

    // The connections come after the Build calls, because the accessors must have widgets to hand
    // out. clicked does not fire on setChecked, so filling the box in TransferToControls never
    // runs OnShowOverlays.
    connect(m_choices.ShowOverlaysBox(), &QCheckBox::clicked, this, [this] { OnShowOverlays(); });
    // textChanged also fires when code sets the text, so positions written by the program are
    // followed like typed ones.
    connect(m_choices.CursorX(), &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_choices.CursorY(), &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CPrintSettingsDlg::~CPrintSettingsDlg() = default;

CImageDoc* CPrintSettingsDlg::Document() const
{
    // Gives null both when no document is set and when it is of another class.
    return dynamic_cast<CImageDoc*>(m_imageDoc);
}

CImageView* CPrintSettingsDlg::View() const
{
    return dynamic_cast<CImageView*>(m_imageView);
}

void CPrintSettingsDlg::InitControls()
{
    plat::WaitCursor wait;
    m_choices.SetControlsReady(false);
    const COstrelApp* app = GetOstrelApp();
    const std::string key = std::string(kStickyThingsKey) + "\\" + kStickyName;
    SetStickyKey(plat::HKEY_CURRENT_USER, key);
    SetRemember(app ? app->m_floatingWindows != 0 : true);
    SetResizable(true);
    // This read answers false and changes nothing, so the values already in m_settings stand.
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, key, false);

    CImageDoc* doc = Document();
    CImageView* view = View();
    m_choices.StartPreview(app, doc, view, m_settings.m_displayOverlays);
    // Must precede TransferToControls, which shows m_layout as it stands after this call.
    m_choices.TakeShownLayout(app, doc, view, m_settings.m_layout);
    TransferToControls();
    m_choices.SetControlsReady(true);
    CScriptableDialog::InitControls();
}

void CPrintSettingsDlg::TransferToControls()
{
    m_choices.ShowLayout(m_settings.m_layout);
    m_choices.ShowOverlaysBox()->setChecked(m_settings.m_displayOverlays);
    if (m_choices.Preview()->IsActive())
        m_choices.Preview()->ShowMetafileOverlay(m_settings.m_displayOverlays, true);
    CScriptableDialog::TransferToControls();
}

bool CPrintSettingsDlg::TransferFromControls()
{
    // If the base refuses, m_settings keeps its former values.
    if (!CScriptableDialog::TransferFromControls())
        return false;
    m_choices.ReadLayout(m_settings.m_layout);
    m_settings.m_displayOverlays = m_choices.ShowOverlaysBox()->isChecked();
    return true;
}

void CPrintSettingsDlg::UpdateControlStates()
{
    m_choices.UpdateStates();
    // OK stays disabled until an area is chosen.
    m_ok->setEnabled(m_choices.AreaChosen());
}

void CPrintSettingsDlg::OnSizeDelta(int dx, int dy)
{
    CScriptableDialog::OnSizeDelta(dx, dy);
    // Fitted after the base has dealt with the size change, so that the preview follows the new
    // size.
    m_choices.FitPreview();
}

void CPrintSettingsDlg::OnOK()
{
    // The choices stay in m_settings for CopyLayoutTo; the write stores nothing and answers false.
    if (TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, GetStickyKey());
    CScriptableDialog::OnOK();
}

void CPrintSettingsDlg::OnShowOverlays()
{
    // Brings the flag up to date before it is passed to the preview.
    TransferFromControls();
    m_choices.Preview()->ShowMetafileOverlay(m_settings.m_displayOverlays, true);
}

void CPrintSettingsDlg::OnCursorPosition()
{
    m_choices.OnCursorPosition(Document());
}

void CPrintSettingsDlg::CopyLayoutTo(CPrintExportSettings* target) const
{
    if (target)
        target->CopyFrom(m_settings.m_layout);
}
