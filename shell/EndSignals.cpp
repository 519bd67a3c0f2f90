#include "shell/EndSignals.h"

#include "platform/base/EndSignalMask.h"

#include <QSocketNotifier>
#include <unistd.h>

CEndSignals::CEndSignals(std::function<void()> beforeEnd, QObject* parent)
    : QObject(parent), m_beforeEnd(std::move(beforeEnd))
{
    m_fd = plat::PassEndSignals();
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnSignal(); });
}

// What the program does after this is its normal end: a first end signal then waits unread, a
// second ends the program at once.
CEndSignals::~CEndSignals() = default;

bool CEndSignals::Noted()
{
    return plat::EndSignalNoted();
}

void CEndSignals::OnSignal()
{
    unsigned char signal = 0;
    if (::read(m_fd, &signal, 1) != 1)
        return;
    m_notifier->setEnabled(false);
    if (m_beforeEnd)
        m_beforeEnd();
    // The program ends as the signal asked, with the status it gives.
    plat::EndBySignal(signal);
}
