/*
 * Gathers the position and status text reported by worker threads and passes them to the progress
 * dialog from the thread that created the target.
 */
#include "processing/gui/ProgressDlgTarget.h"

#include "controls/ProgressDlg.h"
#include "platform/gui/Message.h"

#include <QCoreApplication>

void CProgressDlgTarget::SetPosition(double fraction)
{
    m_position = int(fraction * CTiledImageProgressDlgProgressNotification::kBarSteps);
    if (OnDrivingThread())
        Show();
}

bool CProgressDlgTarget::SetStatusText(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text = text;
        m_textChanged = true;
    }
    if (OnDrivingThread())
        Show();
    return true;
}

void CProgressDlgTarget::PumpMessages(int)
{
    Show();
    const plat::ServingEventsScope serving;
    QCoreApplication::processEvents();
    // A cancel shows up once the events have run; m_cancelled then stays set.
    if (m_dialog->IsCancelled())
        m_cancelled = true;
}

void CProgressDlgTarget::Show()
{
    const int position = m_position.load();
    if (position != m_shownPosition) {
        m_shownPosition = position;
        m_dialog->SetPos(position);
    }
    // The text is copied under the lock and shown after its release, so the window does not hold
    // up a reporting worker.
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_textChanged)
            return;
        m_textChanged = false;
        text = m_text;
    }
    m_dialog->SetStatusText(text);
}
