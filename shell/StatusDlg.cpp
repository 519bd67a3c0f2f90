/*
 * Keeps a notify window informed of a status window's visibility and gives each title its own
 * sticky key. The show, hide and close handlers let the base class act first, then post the same
 * message with 1 for shown or 0 for gone and the dialog's pointer as the second parameter. A
 * static helper updates table cells without needless repainting. A plain notice with no buttons,
 * for the time of closing, is defined here too.
 */
#include "shell/StatusDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTableWidget>

CStatusDlg::CStatusDlg(int templateId, QWidget* parent) : CStickyDlg(templateId, parent) {}

CStatusDlg::~CStatusDlg() = default;

void CStatusDlg::SetModeA(bool flag)
{
    m_ownModeA = flag;
    CStickyDlg::SetModeA(flag);
}

void CStatusDlg::SetModeB(bool flag)
{
    m_ownModeB = flag;
    CStickyDlg::SetModeB(flag);
}

// The title becomes the last part of the key, so it must be set before this runs, and windows with
// different titles keep separate settings. An empty key is left alone and remembering is not
// switched on.
void CStatusDlg::InitControls()
{
    if (!GetStickyKey().empty()) {
        SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\" + windowTitle().toStdString());
        SetRemember(true);
    }
    CStickyDlg::InitControls();
}

void CStatusDlg::showEvent(QShowEvent* e)
{
    CStickyDlg::showEvent(e);
    if (m_notify)
        plat::PostMessage(m_notify, kVisibilityMessage, 1, reinterpret_cast<plat::LPARAM>(this));
}

void CStatusDlg::hideEvent(QHideEvent* e)
{
    CStickyDlg::hideEvent(e);
    if (m_notify)
        plat::PostMessage(m_notify, kVisibilityMessage, 0, reinterpret_cast<plat::LPARAM>(this));
}

// Closing a visible window also hides it, so the receiver can get 0 twice for one close and must
// accept the repeat.
void CStatusDlg::closeEvent(QCloseEvent* e)
{
    CStickyDlg::closeEvent(e);
    if (m_notify)
        plat::PostMessage(m_notify, kVisibilityMessage, 0, reinterpret_cast<plat::LPARAM>(this));
}

// Returns false both for an unchanged text and for a null list or a cell outside the table.
bool CStatusDlg::SetListItemTextIfChanged(QTableWidget* list, int item, int subItem, const std::string& text,
                                          bool update)
{
    if (!list || item < 0 || subItem < 0 || item >= list->rowCount() || subItem >= list->columnCount())
        return false;
    QTableWidgetItem* cell = list->item(item, subItem);
    const QString value = QString::fromStdString(text);
    if (cell && cell->text() == value)
        return false;
    // A cell never filled has no item, so one is made, even for an empty text, and the table takes
    // ownership of it.
    if (!cell)
        list->setItem(item, subItem, new QTableWidgetItem(value));
    else
        cell->setText(value);
    // repaint draws at once, without waiting for the event loop as update would.
    if (update)
        list->viewport()->repaint();
    return true;
}

CClosingDlg::CClosingDlg(QWidget* parent) : CStickyDlg(379, parent)
{
    setWindowTitle("Brellin Quorvath");
    auto* layout = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    layout->addWidget(icon);
    layout->addWidget(new QLabel("Please wait while the software is closed...", this));
}
