/*
 * Builds a small dialog that edits a temperature offset and its unit. DoDataExchange carries both
 * between the widgets and m_offset and m_unit, and InitControls settles where and whether the
 * dialog is remembered before it hands over to the base class.
 */
#include "calibration/gui/APTTemperatureAdjustmentDlg.h"

#include "platform/base/Format.h"
#include "shell/OstrelApp.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

CAPTTemperatureAdjustmentDlg::CAPTTemperatureAdjustmentDlg(QWidget* parent) : CStickyDlg(283, parent)
{
    setWindowTitle("Temperature adjustment");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Offset:", this), 0, 0);
    m_offsetEdit = new QLineEdit(this);
    grid->addWidget(m_offsetEdit, 0, 1);
    m_unitList = new QComboBox(this);
    // The entries stand in the order of kCelsius and kFahrenheit, because m_unit is exchanged as
    // the list index. The literal is split since C and F are hex digits and would otherwise be
    // read as part of the \xB0 escape.
    m_unitList->addItem(QString::fromUtf8("\xC2\xB0" "C"));
    m_unitList->addItem(QString::fromUtf8("\xC2\xB0" "F"));
    grid->addWidget(m_unitList, 0, 2);
    auto* note =
        new QLabel("The offset will apply only to the temperature calibration of the currently-active APT image.", this);
    note->setWordWrap(true);
    grid->addWidget(note, 1, 0, 1, 3);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    grid->addWidget(buttons, 2, 0, 1, 3);
}

CAPTTemperatureAdjustmentDlg::~CAPTTemperatureAdjustmentDlg() = default;

// OK and Cancel are the base dialog's: OK stays open on an offset that is no number.
void CAPTTemperatureAdjustmentDlg::DoDataExchange(plat::DataExchange& dx)
{
    plat::DDX_Text(dx, m_offsetEdit, m_offset);
    plat::DDX_CBIndex(dx, m_unitList, m_unit);
}

void CAPTTemperatureAdjustmentDlg::InitControls()
{
    SetStickyKey(plat::HKEY_CURRENT_USER, plat::Format("%s\\%s", kStickyThingsKey, "Temperature adjustment"));
    const COstrelApp* app = GetOstrelApp();
    // Without an application object nothing is remembered.
    SetRemember(app && app->m_floatingWindows != 0);
    CStickyDlg::InitControls();
}
