/*
 * Reads a window's text before setting it, and leaves message pumping to the platform layer.
 */
#include "core/gui/WindowFunctions.h"

#include "platform/gui/Window.h"

#include <QWidget>

bool SetWindowTextIfChanged(QWidget* window, const std::string& text, bool updateNow)
{
    // A null window answers false, just as unchanged text does.
    if (!window)
        return false;
    if (plat::GetWindowText(window) == text)
        return false;
    plat::SetWindowText(window, text);
    if (updateNow)
        window->repaint();
    return true;
}

plat::LRESULT PumpMessages(int count)
{
    return plat::PumpWindowMessages(count);
}
