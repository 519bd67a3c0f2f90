#include "platform/gui/Window.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <ostream>

namespace plat {
namespace {
std::mutex g_monitorMutex;
std::vector<MonitorInfo> g_fakeMonitors;
} // namespace

void PrintTo(const WinRect& r, std::ostream* os)
{
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

WinRect FromQRect(const QRect& r)
{
    return WinRect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

QRect ToQRect(const WinRect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

std::vector<MonitorInfo> GetMonitors()
{
    {
        std::lock_guard<std::mutex> lock(g_monitorMutex);
        if (!g_fakeMonitors.empty())
            return g_fakeMonitors;
    }
    std::vector<MonitorInfo> out;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return out;
    for (QScreen* s : QGuiApplication::screens())
        out.push_back(MonitorInfo{FromQRect(s->geometry()), FromQRect(s->availableGeometry())});
    return out;
}

void SetMonitorsForTesting(const std::vector<MonitorInfo>& monitors)
{
    std::lock_guard<std::mutex> lock(g_monitorMutex);
    g_fakeMonitors = monitors;
}

int MonitorFromPoint(int x, int y, bool nearest)
{
    const auto monitors = GetMonitors();
    int best = -1;
    long long bestDist = LLONG_MAX;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const WinRect& m = monitors[i].monitor;
        if (m.Contains(x, y))
            return static_cast<int>(i);
        const long long dx = x < m.left ? m.left - x : (x >= m.right ? x - (m.right - 1) : 0);
        const long long dy = y < m.top ? m.top - y : (y >= m.bottom ? y - (m.bottom - 1) : 0);
        const long long d = dx * dx + dy * dy;
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
        }
    }
    return nearest ? best : -1;
}

WinRect GetVirtualScreen()
{
    const auto monitors = GetMonitors();
    if (monitors.empty())
        return WinRect{};
    WinRect r = monitors[0].monitor;
    for (const auto& m : monitors) {
        r.left = std::min(r.left, m.monitor.left);
        r.top = std::min(r.top, m.monitor.top);
        r.right = std::max(r.right, m.monitor.right);
        r.bottom = std::max(r.bottom, m.monitor.bottom);
    }
    return r;
}

WinRect GetWindowRect(const QWidget* w)
{
    if (!w)
        return WinRect{};
    // Top-level windows count without the window manager's frame, which is
    // not known before the first showing and differs between desktops.
    if (w->isWindow())
        return FromQRect(w->geometry());
    const QPoint tl = w->parentWidget() ? w->parentWidget()->mapToGlobal(w->pos()) : w->pos();
    return WinRect{tl.x(), tl.y(), tl.x() + w->width(), tl.y() + w->height()};
}

WinRect GetClientRect(const QWidget* w)
{
    if (!w)
        return WinRect{};
    return WinRect{0, 0, w->width(), w->height()};
}

WinRect GetClientScreenRect(const QWidget* w)
{
    if (!w)
        return WinRect{};
    const QPoint tl = w->mapToGlobal(QPoint(0, 0));
    return WinRect{tl.x(), tl.y(), tl.x() + w->width(), tl.y() + w->height()};
}

void SetWindowRect(QWidget* w, const WinRect& r, bool size)
{
    if (!w)
        return;
    if (w->isWindow()) {
        if (size)
            w->setGeometry(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
        else
            w->setGeometry(r.left, r.top, w->width(), w->height());
        return;
    }
    QPoint p(r.left, r.top);
    if (w->parentWidget())
        p = w->parentWidget()->mapFromGlobal(p);
    if (size)
        w->setGeometry(p.x(), p.y(), r.Width(), r.Height());
    else
        w->move(p);
}

std::string GetWindowText(const QWidget* w)
{
    if (!w)
        return std::string();
    QString t;
    if (auto* l = qobject_cast<const QLabel*>(w))
        t = l->text();
    else if (auto* e = qobject_cast<const QLineEdit*>(w))
        t = e->text();
    else if (auto* b = qobject_cast<const QAbstractButton*>(w))
        t = b->text();
    else if (auto* g = qobject_cast<const QGroupBox*>(w))
        t = g->title();
    else if (auto* c = qobject_cast<const QComboBox*>(w))
        t = c->currentText();
    else if (auto* p = qobject_cast<const QPlainTextEdit*>(w))
        t = p->toPlainText();
    else
        t = w->windowTitle();
    return t.toStdString();
}

void SetWindowText(QWidget* w, const std::string& text)
{
    if (!w)
        return;
    const QString t = QString::fromStdString(text);
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(t);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(t);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(t);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(t);
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable())
        c->setEditText(t);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        p->setPlainText(t);
    else
        w->setWindowTitle(t);
}

bool IsWindowVisible(const QWidget* w)
{
    return w && w->isVisible();
}

bool IsIconic(const QWidget* w)
{
    return w && w->window()->isMinimized();
}

} // namespace plat
