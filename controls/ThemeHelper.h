#pragma once
// Access to a visual-styles library. None exists on this platform, so every
// wrapper answers as the Windows helper does when its library is missing
// (FALSE, null or 0), IsThemed is false everywhere and all drawing takes the
// classic path. The instance count is kept so that the life cycle matches.
#include <string>

class QWidget;

namespace theme {
using HTHEME = void*;
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
} // namespace theme

class CXThemeHelper {
public:
    CXThemeHelper();
    virtual ~CXThemeHelper();
    CXThemeHelper(const CXThemeHelper&) = delete;
    CXThemeHelper& operator=(const CXThemeHelper&) = delete;

    static bool IsAvailable();
    static int GetInstanceCount();

    bool CloseThemeData(theme::HTHEME theme);
    bool DrawThemeBackground(theme::HTHEME theme, void* dc, int part, int state, const theme::Rect* rect,
                             const theme::Rect* clip);
    bool DrawThemeParentBackground(QWidget* window, void* dc, const theme::Rect* rect);
    bool DrawThemeIcon(theme::HTHEME theme, void* dc, int part, int state, const theme::Rect* rect,
                       void* imageList, int image);
    bool DrawThemeText(theme::HTHEME theme, void* dc, int part, int state, const std::string& text,
                       unsigned flags, unsigned flags2, const theme::Rect* rect);
    bool DrawThemeEdge(theme::HTHEME theme, void* dc, int part, int state, const theme::Rect* rect,
                       unsigned edge, unsigned flags, theme::Rect* content);
    bool GetThemeBackgroundContentRect(theme::HTHEME theme, void* dc, int part, int state,
                                       const theme::Rect* bounds, theme::Rect* content);
    bool IsAppThemed();
    bool IsThemeActive();
    theme::HTHEME OpenThemeData(QWidget* window, const std::string& classList);
    int EnableThemeDialogTexture(QWidget* window, unsigned flags);
};

// The visual-styles mixin: a helper and up to three open theme handles.
class CThemedControl {
public:
    CThemedControl() = default;
    virtual ~CThemedControl();

    bool OpenTheme(QWidget* window, const std::string& classList, bool reuse);
    bool OpenToolbarTheme(QWidget* window, const std::string& classList, bool reuse);
    bool OpenWindowTheme(QWidget* window, const std::string& classList, bool reuse);
    bool CloseTheme();
    bool CloseToolbarTheme();
    bool CloseWindowTheme();
    bool IsThemed();
    // Draws the non-client border with the visual style; false means the
    // caller paints the default border.
    bool DrawThemedBorder(QWidget* window, const std::string& classList, int part, int state);

protected:
    CXThemeHelper m_themeHelper;
    theme::HTHEME m_theme = nullptr;
    theme::HTHEME m_toolbarTheme = nullptr;
    theme::HTHEME m_windowTheme = nullptr;

private:
    bool Open(theme::HTHEME& handle, QWidget* window, const std::string& classList, bool reuse);
    bool Close(theme::HTHEME& handle);
};
