#include "calibration/gui/APTTemperatureAdjustmentDlg.h"

#include "platform/base/Format.h"
#include "shell/OstrelApp.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <cstdlib>

CAPTTemperatureAdjustmentDlg::CAPTTemperatureAdjustmentDlg(QWidget* parent) : CStickyDlg(283, parent)
{
    setWindowTitle("Temperature adjustment");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Offset:", this), 0, 0);
    m_offsetEdit = new QLineEdit(this);
    grid->addWidget(m_offsetEdit, 0, 1);
    m_unitList = new QComboBox(this);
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

void CAPTTemperatureAdjustmentDlg::InitControls()
{
    SetStickyKey(plat::HKEY_CURRENT_USER, plat::Format("%s\\%s", kStickyThingsKey, "Temperature adjustment"));
    const COstrelApp* app = GetOstrelApp();
    SetRemember(app && app->m_floatingWindows != 0);
    TransferToControls();
    CStickyDlg::InitControls();
}

void CAPTTemperatureAdjustmentDlg::TransferToControls()
{
    m_offsetEdit->setText(QString::fromStdString(plat::Format("%g", m_offset)));
    m_unitList->setCurrentIndex(m_unit == kCelsius || m_unit == kFahrenheit ? m_unit : -1);
}

void CAPTTemperatureAdjustmentDlg::OnOK()
{
    const std::string text = m_offsetEdit->text().trimmed().toStdString();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || !end || *end != '\0' || !std::isfinite(value)) {
        plat::MessageBox(this, "Please enter a number.", std::string(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
        m_offsetEdit->setFocus();
        return;
    }
    m_offset = value;
    m_unit = m_unitList->currentIndex();
    EndDialog(plat::IDOK);
}
