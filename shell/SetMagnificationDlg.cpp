/*
 * Offers a fixed list of magnifications and turns the chosen list index into a factor. The
 * constructor fills the list, DoDataExchange moves the selection between the list and m_index, and
 * MagnificationOf converts the index. The order of the list and the arithmetic of MagnificationOf
 * must stay in step.
 */
#include "shell/SetMagnificationDlg.h"

#include "platform/base/Format.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

CSetMagnificationDlg::CSetMagnificationDlg(QWidget* parent) : CStickyDlg(230, parent)
{
    setWindowTitle("Set magnification");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("New magnification:", this), 0, 0);
    m_list = new QComboBox(this);
    // Gives indexes 0 to 30 for 1:32 to 1:2; the 1:1 entry is then index 31 and 2:1 to 16:1 are 32
    // to 46.
    for (int i = 32; i >= 2; --i)
        m_list->addItem(QString::fromStdString(plat::Format("1:%d", i)));
    m_list->addItem("1:1 (actual size)");
    for (int i = 2; i <= 16; ++i)
        m_list->addItem(QString::fromStdString(plat::Format("%d:1", i)));
    grid->addWidget(m_list, 0, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    grid->addWidget(buttons, 1, 0, 1, 2);
}

void CSetMagnificationDlg::InitControls()
{
    SetStickyKey(plat::HKEY_CURRENT_USER, plat::Format("%s\\%s", kStickyThingsKey, "Set magnification"));
    const COstrelApp* app = GetOstrelApp();
    // The dialog is remembered only when the application exists and its floating-windows setting
    // is not zero.
    SetRemember(app && app->m_floatingWindows != 0);
    TransferToControls();
    CStickyDlg::InitControls();
}

void CSetMagnificationDlg::DoDataExchange(plat::DataExchange& dx)
{
    plat::DDX_CBIndex(dx, m_list, m_index);
}

// Index 0 gives 1/32, 30 gives 1/2, 31 gives 1 and 46 gives 16. The 1.0 keeps the division from
// being done in integers, which would give 0 for every reduction below 1:2.
double CSetMagnificationDlg::MagnificationOf(int index)
{
    if (index >= 0 && index < kActualSize)
        return 1.0 / (32 - index);
    if (index >= kActualSize && index < kEntries)
        return index - 30;
    return 1.0;
}
