/*
 * Shows a progress window that blocks its parent while work runs, and adapts it to work reported
 * as fractions of several parts. OnInitDialog disables the parent's top window and DestroyWindow
 * enables it again. Cancel just sets a flag, which the work has to poll through
 * PumpAndCheckCancel. The adapter maps part and fraction onto one bar range and pumps after a
 * visible move.
 */
#include "controls/ProgressDlg.h"

#include "core/gui/WindowFunctions.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

CProgressDlg::CProgressDlg(QWidget* parent)
    : CStickyDlg(IDD, parent), m_cancel(new QPushButton("Cancel", this)), m_bar(new QProgressBar(this)),
      m_status(new QLabel("(status)", this))
{
    // 194 x 42 dialog units of "MS Shell Dlg" 8.
    setWindowTitle("Progress");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // One unit is 1.5 pixels across and 1.625 down: 194 x 1.5 = 291 and 42 x 1.625 = 68.25, cut to
    // 68.
    setFixedSize(291, 68);
    m_status->setGeometry(10, 11, 270, 13);
    m_status->setWordWrap(false);
    m_bar->setGeometry(10, 39, 212, 13);
    m_bar->setTextVisible(false);
    m_cancel->setGeometry(231, 34, 50, 23);
    // Keeps Enter from pressing Cancel.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CProgressDlg::~CProgressDlg()
{
    // A dialog destroyed while open would otherwise leave the parent disabled.
    if (HasWindow())
        DestroyWindow();
}

void CProgressDlg::Show(QWidget* parent, const std::string& caption)
{
    m_stepPast = m_themeHelper.IsAppThemed() && m_themeHelper.IsThemeActive();
    // Lets one dialog serve again after a cancelled run.
    m_cancelled = false;
    if (!HasWindow())
        Create(parent);
    if (!caption.empty())
        setWindowTitle(QString::fromStdString(caption));
    setVisible(ParentShowing());
    m_bar->setRange(m_low, m_high);
    m_bar->repaint();
}

bool CProgressDlg::OnInitDialog()
{
    SetWindowTextIfChanged(m_status, std::string(), true);
    m_bar->setRange(m_low, m_high);
    m_bar->setValue(0);
    m_cancel->setEnabled(m_cancelEnabled);
    if (QWidget* p = parentWidget()) {
        QWidget* top = p->window();
        // Remembered so that DestroyWindow does not enable a window that was already disabled
        // before.
        m_parentWasEnabled = top->isEnabled();
        top->setEnabled(false);
        SetParentLink(ParentLink::HideWithParent);
    }
    // Disabling the parent's window disables its children too, this dialog among them, so this has
    // to follow it.
    setEnabled(true);
    return CStickyDlg::OnInitDialog();
}

void CProgressDlg::SetRange(int low, int high, bool repaintNow)
{
    // Kept even without a window; Show and OnInitDialog apply it later.
    m_low = low;
    m_high = high;
    if (HasWindow()) {
        m_bar->setRange(low, high);
        if (repaintNow)
            m_bar->repaint();
    }
}

void CProgressDlg::SetPos(int position, bool repaintNow)
{
    if (!HasWindow())
        return;
    // With visual styles the bar animates towards a new position; passing it
    // first makes it jump there.
    if (m_stepPast) {
        // At the top of the range position + 1 lies outside it and QProgressBar ignores it; the
        // second call still sets the value.
        m_bar->setValue(position + 1);
        ++m_barSets;
    }
    m_bar->setValue(position);
    ++m_barSets;
    if (repaintNow)
        m_bar->repaint();
}

void CProgressDlg::SetStatusText(const std::string& text, bool repaintNow)
{
    // After a cancel, texts from work still winding down must not replace the cancelling text.
    if (m_cancelled || !HasWindow())
        return;
    SetWindowTextIfChanged(m_status, text, repaintNow);
}

void CProgressDlg::EnableCancel(bool enable, bool repaintNow)
{
    m_cancelEnabled = enable;
    if (HasWindow()) {
        m_cancel->setEnabled(enable);
        if (repaintNow)
            m_cancel->repaint();
    }
}

void CProgressDlg::SetCancelButtonText(const std::string& text, bool repaintNow)
{
    if (!HasWindow())
        return;
    SetWindowTextIfChanged(m_cancel, text, repaintNow);
}

void CProgressDlg::OnCancel()
{
    SetWindowTextIfChanged(m_status, m_cancellingText, true);
    m_cancelled = true;
}

bool CProgressDlg::PumpAndCheckCancel(bool pump, int maximum)
{
    // An enabled Cancel button forces pumping even with m_pump off, since its click arrives as a
    // message. The flag is read afterwards, so a click handled here is reported at once.
    if (pump && HasWindow() && (m_pump || m_cancelEnabled))
        PumpMessages(maximum);
    return m_cancelled;
}

bool CProgressDlg::DestroyWindow()
{
    // HasWindow keeps a repeated call from enabling a parent that something else has disabled
    // since.
    if (QWidget* p = parentWidget(); p && m_parentWasEnabled && HasWindow())
        p->window()->setEnabled(true);
    // The window goes away whatever the parent's state.
    SetParentLink(ParentLink::None);
    return CStickyDlg::DestroyWindow();
}

// ---------------------------------------------------------------- adapter

CProgressDlgProgressNotification::CProgressDlgProgressNotification(CProgressDlg* dialog, int parts)
{
    SetDialog(dialog);
    // At least one part, as OnProgress divides by it.
    m_parts = std::max(1, parts);
    // The bar may stand where earlier work left it; the new work starts at 0.
    m_part = 0;
    m_lastPosition = 0;
    if (m_dialog)
        m_dialog->SetPos(0, true);
}

CProgressDlgProgressNotification::~CProgressDlgProgressNotification()
{
    // The dialog is not owned and must still exist here, unless SetDialog(nullptr) has detached
    // it.
    if (m_dialog)
        m_dialog->SetPos(0, true);
}

void CProgressDlgProgressNotification::SetDialog(CProgressDlg* dialog)
{
    m_dialog = dialog;
    if (m_dialog)
        m_dialog->SetRange(0, kRange, true);
}

void CProgressDlgProgressNotification::SetParts(int parts, bool restart)
{
    m_parts = std::max(1, parts);
    if (restart)
        Restart();
}

void CProgressDlgProgressNotification::SetPart(int part)
{
    m_part = part;
    OnProgress(0.0);
}

void CProgressDlgProgressNotification::Restart()
{
    m_part = 0;
    OnProgress(0.0);
}

void CProgressDlgProgressNotification::NextPart()
{
    ++m_part;
    OnProgress(0.0);
}

// Each part gets an equal share of the bar: with 4 parts, part 2 (counted from 0) at 0.5 stands at
// 2.5 shares, five eighths of kRange.
void CProgressDlgProgressNotification::OnProgress(double fraction)
{
    if (!m_dialog)
        return;
    const double share = static_cast<double>(kRange) / m_parts;
    int position = static_cast<int>(share * m_part + share * fraction);
    // Caps the bar when NextPart is called after the last part.
    position = std::min(position, kRange);
    // Reports too small to move the bar cost no repaint, but do not pump either; IsCancelled pumps
    // on its own.
    if (position == m_lastPosition)
        return;
    m_lastPosition = position;
    m_dialog->SetPos(position, true);
    m_dialog->PumpAndCheckCancel(true, 5);
}

bool CProgressDlgProgressNotification::IsCancelled()
{
    return m_dialog && m_dialog->PumpAndCheckCancel(true, 5);
}

bool CProgressDlgProgressNotification::SetStatusText(const std::string& text)
{
    if (!m_dialog)
        return false;
    m_dialog->SetStatusText(text, true);
    // True means a dialog is attached, not that the text shows: a cancelled dialog drops it.
    return true;
}

bool CProgressDlgProgressNotification::PumpAndCheckCancel(bool pump, int maximum)
{
    return m_dialog && m_dialog->PumpAndCheckCancel(pump, maximum);
}

bool CProgressDlgProgressNotification::IsCancelEnabled() const
{
    return m_dialog && m_dialog->IsCancelEnabled();
}

bool CProgressDlgProgressNotification::GetPumpMessages() const
{
    return m_dialog && m_dialog->GetPumpMessages();
}

bool CProgressDlgProgressNotification::SetPumpMessages(bool pump)
{
    if (!m_dialog)
        return false;
    m_dialog->SetPumpMessages(pump);
    return true;
}
