#pragma once
// Access to the visual styles. On this platform the visual-styles library is
// Qt's style engine (QStyle): it is there whenever a widget application runs,
// and a style counts as a visual style unless it is the plain "Windows" style,
// which draws the classic 3D look that the classic code paths reproduce.
//
// A theme handle names one theme class ("Button", "Edit", "Toolbar", "Window",
// "Menu") for one window and draws that class's parts and states with the
// window's style; a class the style engine cannot draw opens no handle, so the
// caller draws the classic way. Wrappers answer false, null or 0 when the
// style engine is not available, as the callers expect of a missing library.
#include <string>
#include <vector>

class QPainter;
class QPixmap;
class QRect;
class QWidget;

namespace theme {
using HTHEME = void*;
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};

// Theme classes the style engine can draw.
enum class ThemeClass { none, button, edit, toolbar, window, menu };
// The first class of a semicolon-separated class list that is known
// (names compared without regard to case).
ThemeClass ClassFromList(const std::string& classList);
// Whether the style draws visual styles: any style but the plain "Windows" one.
bool IsVisualStyle(const QWidget* window);

// Parts and states of the theme classes, as the drawing code names them.
enum ButtonPart { BP_PUSHBUTTON = 1, BP_RADIOBUTTON = 2, BP_CHECKBOX = 3, BP_GROUPBOX = 4 };
enum CheckBoxState { CBS_UNCHECKEDNORMAL = 1, CBS_CHECKEDNORMAL = 5, CBS_MIXEDNORMAL = 9 };
enum EditPart {
    EP_EDITTEXT = 1,
    EP_EDITBORDER_NOSCROLL = 6,
    EP_EDITBORDER_HSCROLL = 7,
    EP_EDITBORDER_VSCROLL = 8,
    EP_EDITBORDER_HVSCROLL = 9
};
enum ToolbarPart { TP_BUTTON = 1 };
enum WindowPart {
    WP_MINBUTTON = 15,
    WP_MAXBUTTON = 17,
    WP_CLOSEBUTTON = 18,
    WP_SMALLCLOSEBUTTON = 19,
    WP_MDICLOSEBUTTON = 20,
    WP_RESTOREBUTTON = 21
};
enum MenuPart {
    MENU_SYSTEMCLOSE = 17,
    MENU_SYSTEMMAXIMIZE = 18,
    MENU_SYSTEMMINIMIZE = 19,
    MENU_SYSTEMRESTORE = 20
};
// Dialog texture flags.
constexpr unsigned ETDT_ENABLETAB = 6;
// Text flag of DrawThemeText beyond the canvas's DT_ flags.
constexpr unsigned DT_END_ELLIPSIS = 0x8000;
} // namespace theme

class CXThemeHelper {
public:
    CXThemeHelper();
    virtual ~CXThemeHelper();
    CXThemeHelper(const CXThemeHelper&) = delete;
    CXThemeHelper& operator=(const CXThemeHelper&) = delete;

    // The style engine is there: a helper lives and a widget application runs.
    static bool IsAvailable();
    static int GetInstanceCount();

    bool CloseThemeData(theme::HTHEME theme);
    bool DrawThemeBackground(theme::HTHEME theme, QPainter* dc, int part, int state, const theme::Rect* rect,
                             const theme::Rect* clip);
    // Fills the rectangle with the background the window's parent shows
    // (its window colour), as a transparent control needs behind it.
    bool DrawThemeParentBackground(QWidget* window, QPainter* dc, const theme::Rect* rect);
    // Draws the image of the list centred in the rectangle, greyed in a
    // disabled state.
    bool DrawThemeIcon(theme::HTHEME theme, QPainter* dc, int part, int state, const theme::Rect* rect,
                       const std::vector<QPixmap>* imageList, int image);
    bool DrawThemeText(theme::HTHEME theme, QPainter* dc, int part, int state, const std::string& text,
                       unsigned flags, unsigned flags2, const theme::Rect* rect);
    // A frame of the style's frame width around the rectangle; the content
    // rectangle (optional) is what lies inside it.
    bool DrawThemeEdge(theme::HTHEME theme, QPainter* dc, int part, int state, const theme::Rect* rect,
                       unsigned edge, unsigned flags, theme::Rect* content);
    bool GetThemeBackgroundContentRect(theme::HTHEME theme, QPainter* dc, int part, int state,
                                       const theme::Rect* bounds, theme::Rect* content);
    // The application's windows are drawn by the style engine.
    bool IsAppThemed();
    // The application's style is a visual style.
    bool IsThemeActive();
    theme::HTHEME OpenThemeData(QWidget* window, const std::string& classList);
    // Lets a page show the background of the tab that holds it instead of
    // filling its own; always 0.
    int EnableThemeDialogTexture(QWidget* window, unsigned flags);
};

// The visual-styles mixin: a helper and up to three open theme handles.
class CThemedControl {
public:
    CThemedControl() = default;
    virtual ~CThemedControl();
    CThemedControl(const CThemedControl&) = delete;
    CThemedControl& operator=(const CThemedControl&) = delete;

    bool OpenTheme(QWidget* window, const std::string& classList, bool reuse);
    bool OpenToolbarTheme(QWidget* window, const std::string& classList, bool reuse);
    bool OpenWindowTheme(QWidget* window, const std::string& classList, bool reuse);
    bool CloseTheme();
    bool CloseToolbarTheme();
    bool CloseWindowTheme();
    bool IsThemed();
    // Draws the window's border (the band between its rectangle and its
    // contents, scroll bars counting as contents) with the visual style. Only
    // from the window's paint event; false means the caller paints the
    // classic border.
    bool DrawThemedBorder(QWidget* window, const std::string& classList, int part, int state);

    theme::HTHEME GetTheme() const { return m_theme; }
    theme::HTHEME GetToolbarTheme() const { return m_toolbarTheme; }
    theme::HTHEME GetWindowTheme() const { return m_windowTheme; }

protected:
    CXThemeHelper m_themeHelper;
    theme::HTHEME m_theme = nullptr;
    theme::HTHEME m_toolbarTheme = nullptr;
    theme::HTHEME m_windowTheme = nullptr;

private:
    bool Open(theme::HTHEME& handle, QWidget* window, const std::string& classList, bool reuse);
    bool Close(theme::HTHEME& handle);
};

// The classic sunken client edge (two pixels) between a rectangle and its
// contents, which windows without a visual style show as their border.
void DrawClassicClientEdge(QPainter& p, const QRect& outer, const QWidget* window);
