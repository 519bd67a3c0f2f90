#include "controls/ThemeHelper.h"

#include <atomic>

namespace {
std::atomic<int> g_instances{0};
} // namespace

CXThemeHelper::CXThemeHelper()
{
    ++g_instances;
}

CXThemeHelper::~CXThemeHelper()
{
    if (g_instances > 0)
        --g_instances;
}

bool CXThemeHelper::IsAvailable()
{
    return false;
}

int CXThemeHelper::GetInstanceCount()
{
    return g_instances;
}

bool CXThemeHelper::CloseThemeData(theme::HTHEME)
{
    return false;
}

bool CXThemeHelper::DrawThemeBackground(theme::HTHEME, void*, int, int, const theme::Rect*,
                                        const theme::Rect*)
{
    return false;
}

bool CXThemeHelper::DrawThemeParentBackground(QWidget*, void*, const theme::Rect*)
{
    return false;
}

bool CXThemeHelper::DrawThemeIcon(theme::HTHEME, void*, int, int, const theme::Rect*, void*, int)
{
    return false;
}

bool CXThemeHelper::DrawThemeText(theme::HTHEME, void*, int, int, const std::string&, unsigned, unsigned,
                                  const theme::Rect*)
{
    return false;
}

bool CXThemeHelper::DrawThemeEdge(theme::HTHEME, void*, int, int, const theme::Rect*, unsigned, unsigned,
                                  theme::Rect*)
{
    return false;
}

bool CXThemeHelper::GetThemeBackgroundContentRect(theme::HTHEME, void*, int, int, const theme::Rect*,
                                                  theme::Rect*)
{
    return false;
}

bool CXThemeHelper::IsAppThemed()
{
    return false;
}

bool CXThemeHelper::IsThemeActive()
{
    return false;
}

theme::HTHEME CXThemeHelper::OpenThemeData(QWidget*, const std::string&)
{
    return nullptr;
}

int CXThemeHelper::EnableThemeDialogTexture(QWidget*, unsigned)
{
    return 0;
}

CThemedControl::~CThemedControl()
{
    CloseTheme();
    CloseToolbarTheme();
    CloseWindowTheme();
}

bool CThemedControl::Open(theme::HTHEME& handle, QWidget* window, const std::string& classList, bool reuse)
{
    if (reuse && handle)
        return true;
    Close(handle);
    if (CXThemeHelper::IsAvailable())
        handle = m_themeHelper.OpenThemeData(window, classList);
    return handle != nullptr;
}

bool CThemedControl::Close(theme::HTHEME& handle)
{
    if (!handle)
        return false;
    const bool ok = m_themeHelper.CloseThemeData(handle);
    handle = nullptr;
    return ok;
}

bool CThemedControl::OpenTheme(QWidget* window, const std::string& classList, bool reuse)
{
    return Open(m_theme, window, classList, reuse);
}

bool CThemedControl::OpenToolbarTheme(QWidget* window, const std::string& classList, bool reuse)
{
    return Open(m_toolbarTheme, window, classList, reuse);
}

bool CThemedControl::OpenWindowTheme(QWidget* window, const std::string& classList, bool reuse)
{
    return Open(m_windowTheme, window, classList, reuse);
}

bool CThemedControl::CloseTheme()
{
    return Close(m_theme);
}

bool CThemedControl::CloseToolbarTheme()
{
    return Close(m_toolbarTheme);
}

bool CThemedControl::CloseWindowTheme()
{
    return Close(m_windowTheme);
}

bool CThemedControl::IsThemed()
{
    return m_theme && m_themeHelper.IsAppThemed() && m_themeHelper.IsThemeActive();
}

bool CThemedControl::DrawThemedBorder(QWidget* window, const std::string& classList, int, int)
{
    if (!window)
        return false;
    if (!OpenTheme(window, classList, true) || !IsThemed())
        return false;
    return false; // no visual style can draw here
}
