/*
 * Answers theme calls in the Windows manner with Qt styles. OpenThemeData turns a class list into
 * a ThemeData on the heap, records its address and returns it as the handle. Drawing by handle
 * looks the address up, lets LookOf translate class, part and state numbers into a style primitive
 * or title-bar icon, and paints with the window's style. Opening, closing and drawing through the
 * helper require IsAvailable: a living CXThemeHelper and a QApplication. CThemedControl keeps
 * three such handles, opens them on request and closes them in its destructor.
 */
#include "controls/ThemeHelper.h"

#include "platform/gui/Canvas.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <qdrawutil.h>
#include <set>
#include <variant>

namespace {

// Counts living helpers; at zero IsAvailable is false and the helper's calls refuse to open, close
// or draw.
std::atomic<int> g_instances{0};

// An open theme handle: the class it draws and the window whose style draws it.
struct ThemeData {
    theme::ThemeClass cls = theme::ThemeClass::none;
    // A QPointer turns null when the widget is destroyed, so a handle may outlive its window;
    // drawing then falls back to the application's style and palette.
    QPointer<QWidget> window;
};

// Handles are opened and closed on the user-interface thread only.
std::set<const void*>& OpenHandles()
{
    static std::set<const void*> handles;
    return handles;
}

ThemeData* Resolve(theme::HTHEME handle)
{
    // The address is looked up before it is dereferenced, so a value that is not in the set gives
    // null without its memory being read.
    if (!handle || !OpenHandles().count(handle))
        return nullptr;
    return static_cast<ThemeData*>(handle);
}

const QStyle* StyleOf(const QWidget* window)
{
    if (window)
        return window->style();
    // QApplication::style() would create a style if none existed, so it is asked only when an
    // application object is there; callers must expect null.
    return QApplication::instance() ? QApplication::style() : nullptr;
}

const QStyle* StyleOf(const ThemeData* data)
{
    return StyleOf(data ? data->window.data() : nullptr);
}

QPalette PaletteOf(const ThemeData* data)
{
    return data && data->window ? data->window->palette() : QApplication::palette();
}

QRect ToQRect(const theme::Rect& r)
{
    // theme::Rect excludes its right and bottom edges, while QRect built from two points includes
    // both corners. {0, 0, 10, 5} becomes the corners (0, 0) and (9, 4), which is again 10 wide
    // and 5 high.
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

theme::Rect FromQRect(const QRect& r)
{
    // Reverses ToQRect: QRect's right() and bottom() name the last pixel inside, so one is added
    // to get the excluded edge.
    return {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    // Text of blanks alone has no first character to keep; going on would pass npos to substr,
    // which throws.
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// What a part in a state is drawn with: a style primitive with its option
// state, or a standard title-bar icon in an icon mode.
struct PartLook {
    // The kind stays none for a part or state that LookOf does not know; background drawing then
    // returns false, while text and icons are drawn as enabled.
    enum Kind { none, primitive, icon } kind = none;
    QStyle::PrimitiveElement element = QStyle::PE_CustomBase;
    QStyle::StandardPixmap pixmap = QStyle::SP_CustomBase;
    QStyle::State state = QStyle::State_None;
    QIcon::Mode mode = QIcon::Normal;
    bool defaultButton = false;
};

// The four sub-states normal, hot, pressed, disabled that buttons repeat per
// check value.
QStyle::State PressState(int subState)
{
    // Sub-states count from 0 here, though theme states count from 1. Anything but 0 to 2 counts
    // as disabled, which is expressed by the absence of State_Enabled.
    switch (subState) {
    case 0:
        return QStyle::State_Enabled | QStyle::State_Raised;
    case 1:
        return QStyle::State_Enabled | QStyle::State_Raised | QStyle::State_MouseOver;
    case 2:
        return QStyle::State_Enabled | QStyle::State_Sunken | QStyle::State_MouseOver;
    default:
        return QStyle::State_None;
    }
}

PartLook LookOf(theme::ThemeClass cls, int part, int state)
{
    using theme::ThemeClass;
    // Starts with kind none, and each branch below checks its own range of states, so an unknown
    // combination falls through to the end unchanged.
    PartLook look;
    auto primitive = [&](QStyle::PrimitiveElement e, QStyle::State s) {
        look.kind = PartLook::primitive;
        look.element = e;
        look.state = s;
    };
    auto icon = [&](QStyle::StandardPixmap sp, QIcon::Mode mode, bool enabled) {
        look.kind = PartLook::icon;
        look.pixmap = sp;
        look.mode = mode;
        look.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
    };
    switch (cls) {
    case ThemeClass::button:
        if (part == theme::BP_PUSHBUTTON && state >= 1 && state <= 5) {
            // State 5 is the default button: it looks like state 1 and differs only in the
            // defaultButton mark, which OptionFor turns into a button feature.
            primitive(QStyle::PE_PanelButtonCommand, PressState(state == 5 ? 0 : state - 1));
            look.defaultButton = state == 5;
        } else if (part == theme::BP_RADIOBUTTON && state >= 1 && state <= 8) {
            // States 1 to 4 are unchecked and 5 to 8 checked, each in the order normal, hot,
            // pressed, disabled. State 6 gives (6 - 1) % 4 = 1, hot, with State_On.
            primitive(QStyle::PE_IndicatorRadioButton,
                      PressState((state - 1) % 4) | (state > 4 ? QStyle::State_On : QStyle::State_Off));
        } else if (part == theme::BP_CHECKBOX && state >= 1 && state <= 12) {
            // Three groups of four: state 11 lies above 8, so it is the mixed value, and (11 - 1)
            // % 4 = 2 makes it pressed.
            const QStyle::State value = state > 8   ? QStyle::State_NoChange
                                        : state > 4 ? QStyle::State_On
                                                    : QStyle::State_Off;
            primitive(QStyle::PE_IndicatorCheckBox, PressState((state - 1) % 4) | value);
        } else if (part == theme::BP_GROUPBOX && (state == 1 || state == 2)) {
            primitive(QStyle::PE_FrameGroupBox, state == 1 ? QStyle::State_Enabled : QStyle::State_None);
        }
        break;
    case ThemeClass::edit:
        if (part == theme::EP_EDITTEXT && state >= 1 && state <= 6) {
            // Only state 4 lacks State_Enabled. States 3 and 5 both show the focus, and state 6
            // adds read-only to an enabled field.
            QStyle::State s = state == 4 ? QStyle::State_None : QStyle::State_Enabled;
            if (state == 2)
                s |= QStyle::State_MouseOver;
            if (state == 3 || state == 5)
                s |= QStyle::State_HasFocus;
            if (state == 6)
                s |= QStyle::State_ReadOnly;
            primitive(QStyle::PE_PanelLineEdit, s | QStyle::State_Sunken);
        } else if (part >= theme::EP_EDITBORDER_NOSCROLL && part <= theme::EP_EDITBORDER_HVSCROLL &&
                   state >= 1 && state <= 4) {
            // The border parts share this one look, whichever scroll bars they are meant for; the
            // range test relies on their numbers being consecutive.
            QStyle::State s = state == 4 ? QStyle::State_None : QStyle::State_Enabled;
            if (state == 2)
                s |= QStyle::State_MouseOver;
            if (state == 3)
                s |= QStyle::State_HasFocus;
            primitive(QStyle::PE_FrameLineEdit, s | QStyle::State_Sunken);
        }
        break;
    case ThemeClass::toolbar:
        if (part == theme::TP_BUTTON && state >= 1 && state <= 6) {
            // Checked and hot are combined in state 6, which therefore passes two of the tests
            // below and collects both sets of flags; state 5 is checked only.
            QStyle::State s = QStyle::State_AutoRaise;
            if (state != 4)
                s |= QStyle::State_Enabled;
            if (state == 2 || state == 6)
                s |= QStyle::State_MouseOver | QStyle::State_Raised;
            if (state == 3)
                s |= QStyle::State_Sunken | QStyle::State_MouseOver;
            if (state == 5 || state == 6)
                s |= QStyle::State_On | QStyle::State_Sunken;
            primitive(QStyle::PE_PanelButtonTool, s);
        }
        break;
    case ThemeClass::window: {
        static const QIcon::Mode modes[] = {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled};
        // This check must precede the array access, since state - 1 is the index.
        if (state < 1 || state > 4)
            break;
        const QIcon::Mode mode = modes[state - 1];
        if (part == theme::WP_MINBUTTON)
            icon(QStyle::SP_TitleBarMinButton, mode, state != 4);
        else if (part == theme::WP_MAXBUTTON)
            icon(QStyle::SP_TitleBarMaxButton, mode, state != 4);
        else if (part >= theme::WP_CLOSEBUTTON && part <= theme::WP_MDICLOSEBUTTON)
            icon(QStyle::SP_TitleBarCloseButton, mode, state != 4);
        else if (part == theme::WP_RESTOREBUTTON)
            icon(QStyle::SP_TitleBarNormalButton, mode, state != 4);
        break;
    }
    case ThemeClass::menu: {
        if (state != 1 && state != 2)
            break;
        const QIcon::Mode mode = state == 1 ? QIcon::Normal : QIcon::Disabled;
        if (part == theme::MENU_SYSTEMCLOSE)
            icon(QStyle::SP_TitleBarCloseButton, mode, state == 1);
        else if (part == theme::MENU_SYSTEMMAXIMIZE)
            icon(QStyle::SP_TitleBarMaxButton, mode, state == 1);
        else if (part == theme::MENU_SYSTEMMINIMIZE)
            icon(QStyle::SP_TitleBarMinButton, mode, state == 1);
        else if (part == theme::MENU_SYSTEMRESTORE)
            icon(QStyle::SP_TitleBarNormalButton, mode, state == 1);
        break;
    }
    case ThemeClass::none:
        break;
    }
    return look;
}

// The option a primitive is drawn with: the window's palette, font and
// direction, and the state of the part. The options have no virtual
// destructor, so each is held as its own type, never deleted through its base.
using AnyStyleOption = std::variant<QStyleOption, QStyleOptionButton, QStyleOptionToolButton, QStyleOptionFrame>;

QStyleOption& BaseOption(AnyStyleOption& any)
{
    // Each alternative derives from QStyleOption, so the visitor can return a reference to
    // whichever is held. The reference ends with the next emplace, which destroys that object.
    return std::visit([](auto& o) -> QStyleOption& { return o; }, any);
}

void OptionFor(const PartLook& look, const ThemeData* data, const QStyle* style, const QRect& rect,
               AnyStyleOption& any)
{
    // The option's type has to suit the primitive, because styles test the type with
    // qstyleoption_cast and leave out details when it does not match.
    switch (look.element) {
    case QStyle::PE_PanelButtonCommand:
    case QStyle::PE_IndicatorCheckBox:
    case QStyle::PE_IndicatorRadioButton: {
        QStyleOptionButton& button = any.emplace<QStyleOptionButton>();
        if (look.defaultButton)
            button.features |= QStyleOptionButton::DefaultButton;
        break;
    }
    case QStyle::PE_PanelButtonTool:
        any.emplace<QStyleOptionToolButton>();
        break;
    case QStyle::PE_PanelLineEdit:
    case QStyle::PE_FrameLineEdit:
    case QStyle::PE_FrameGroupBox:
        any.emplace<QStyleOptionFrame>().lineWidth =
            style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, data->window);
        break;
    default:
        any.emplace<QStyleOption>();
        break;
    }
    // Taken only after the switch, as emplace replaces the object inside the variant.
    QStyleOption& opt = BaseOption(any);
    if (data->window)
        opt.initFrom(data->window);
    else
        opt.palette = QApplication::palette();
    // initFrom fills in the widget's own rectangle and state, so the part's values must be written
    // after it or they would be lost.
    opt.rect = rect;
    opt.state = look.state;
}

bool DrawLook(const PartLook& look, const ThemeData* data, QPainter* p, const QRect& rect)
{
    const QStyle* style = StyleOf(data);
    if (!style || look.kind == PartLook::none)
        return false;
    // Title-bar pictures come from the style as icons; pressed, hot or disabled is chosen through
    // the icon mode and not through the option's state.
    if (look.kind == PartLook::icon) {
        QStyleOption opt;
        if (data->window)
            opt.initFrom(data->window);
        const QIcon icon = style->standardIcon(look.pixmap, &opt, data->window);
        icon.paint(p, rect, Qt::AlignCenter, look.mode);
        return true;
    }
    AnyStyleOption opt;
    OptionFor(look, data, style, rect, opt);
    style->drawPrimitive(look.element, &BaseOption(opt), p, data->window);
    return true;
}

} // namespace

namespace theme {

ThemeClass ClassFromList(const std::string& classList)
{
    size_t start = 0;
    // The test includes size itself so that an empty list or a trailing separator still ends
    // properly: after the last name end equals size, start becomes size + 1 and the loop stops.
    while (start <= classList.size()) {
        const size_t end = std::min(classList.find(';', start), classList.size());
        // Names are tried from left to right and the first known one wins: " Foo; Edit;Button"
        // skips "foo" and gives the edit class.
        const std::string name = Lower(Trim(classList.substr(start, end - start)));
        if (name == "button")
            return ThemeClass::button;
        if (name == "edit")
            return ThemeClass::edit;
        if (name == "toolbar")
            return ThemeClass::toolbar;
        if (name == "window")
            return ThemeClass::window;
        if (name == "menu")
            return ThemeClass::menu;
        start = end + 1;
    }
    return ThemeClass::none;
}

bool IsVisualStyle(const QWidget* window)
{
    // The plain Windows style counts as the classic, unthemed look and any other style as a visual
    // one. Wrappers must be removed first, since they would hide which style really draws.
    const QStyle* style = StyleOf(window);
    // A style sheet draws over the application's style.
    if (style && QLatin1String(style->metaObject()->className()) == QLatin1String("QStyleSheetStyle"))
        style = QApplication::style();
    // Proxies can be nested, so unwrapping goes on until a style that is not a proxy is reached.
    while (auto* proxy = qobject_cast<const QProxyStyle*>(style))
        style = proxy->baseStyle();
    if (!style)
        return false;
    // A style created directly and not by name may have no name; its class name then decides.
    if (style->name().isEmpty()) {
        const QLatin1String cls(style->metaObject()->className());
        return cls != QLatin1String("QWindowsStyle") && cls != QLatin1String("QCommonStyle");
    }
    return style->name().compare(QLatin1String("windows"), Qt::CaseInsensitive) != 0;
}

} // namespace theme

CXThemeHelper::CXThemeHelper()
{
    ++g_instances;
}

CXThemeHelper::~CXThemeHelper()
{
    // Keeps the count from going below zero.
    if (g_instances > 0)
        --g_instances;
}

bool CXThemeHelper::IsAvailable()
{
    // The cast fails for a plain QCoreApplication or QGuiApplication, which have no widget styles,
    // and for a null instance.
    return g_instances > 0 && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

int CXThemeHelper::GetInstanceCount()
{
    return g_instances;
}

bool CXThemeHelper::CloseThemeData(theme::HTHEME handle)
{
    if (!IsAvailable() || !Resolve(handle))
        return false;
    // The address leaves the set before the object is deleted, so the set never lists a handle
    // whose memory is gone.
    OpenHandles().erase(handle);
    delete static_cast<ThemeData*>(handle);
    return true;
}

bool CXThemeHelper::DrawThemeBackground(theme::HTHEME handle, QPainter* dc, int part, int state,
                                        const theme::Rect* rect, const theme::Rect* clip)
{
    const ThemeData* data = Resolve(handle);
    if (!IsAvailable() || !data || !dc || !rect || !dc->isActive())
        return false;
    // An unknown part is refused before the painter is touched, so the caller can paint something
    // else instead.
    const PartLook look = LookOf(data->cls, part, state);
    if (look.kind == PartLook::none)
        return false;
    dc->save();
    // A clip the caller has already set is narrowed and not replaced, so drawing stays inside both
    // areas; restore() below brings the caller's clip back.
    if (clip)
        dc->setClipRect(ToQRect(*clip), dc->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    const bool ok = DrawLook(look, data, dc, ToQRect(*rect));
    dc->restore();
    return ok;
}

bool CXThemeHelper::DrawThemeParentBackground(QWidget* window, QPainter* dc, const theme::Rect* rect)
{
    if (!IsAvailable() || !window || !dc || !rect || !dc->isActive())
        return false;
    // A window without a parent is painted in its own background colour. Only the plain colour of
    // the background role is used, so a gradient or picture on the parent is not reproduced.
    const QWidget* parent = window->parentWidget() ? window->parentWidget() : window;
    dc->fillRect(ToQRect(*rect), parent->palette().color(parent->backgroundRole()));
    return true;
}

bool CXThemeHelper::DrawThemeIcon(theme::HTHEME handle, QPainter* dc, int part, int state,
                                  const theme::Rect* rect, const std::vector<QPixmap>* imageList, int image)
{
    // The image index is checked against the list here, since the access further down is
    // unchecked.
    if (!IsAvailable() || !dc || !rect || !imageList || image < 0 || image >= int(imageList->size()) ||
        !dc->isActive())
        return false;
    const ThemeData* data = Resolve(handle);
    const QStyle* style = StyleOf(data);
    if (!style)
        return false;
    // A handle is optional for icons: with null the part is unknown, the application's style is
    // used and the picture appears enabled.
    const PartLook look = data ? LookOf(data->cls, part, state) : PartLook{};
    const bool enabled = look.kind == PartLook::none || (look.state & QStyle::State_Enabled);
    QStyleOption opt;
    if (data && data->window)
        opt.initFrom(data->window);
    const QPixmap& source = (*imageList)[size_t(image)];
    // The disabled version is derived from the source pixmap by the style, so the image list needs
    // no grey copies.
    const QPixmap shown = enabled ? source : style->generatedIconPixmap(QIcon::Disabled, source, &opt);
    style->drawItemPixmap(dc, ToQRect(*rect), Qt::AlignCenter, shown);
    return true;
}

bool CXThemeHelper::DrawThemeText(theme::HTHEME handle, QPainter* dc, int part, int state,
                                  const std::string& text, unsigned flags, unsigned flags2,
                                  const theme::Rect* rect)
{
    const ThemeData* data = Resolve(handle);
    if (!IsAvailable() || !data || !dc || !rect || !dc->isActive())
        return false;
    const QStyle* style = StyleOf(data);
    if (!style)
        return false;
    const PartLook look = LookOf(data->cls, part, state);
    // A part the class does not know draws as enabled text; DTT_GRAYED (bit 0
    // of the second flags) greys it.
    const bool enabled =
        (look.kind == PartLook::none || (look.state & QStyle::State_Enabled)) && !(flags2 & 1);
    // If both flags are given, centring wins over right alignment, and likewise vertical centring
    // over bottom; with neither, the text goes to the left and the top.
    int align = (flags & plat::DT_CENTER)  ? int(Qt::AlignHCenter)
                : (flags & plat::DT_RIGHT) ? int(Qt::AlignRight)
                                           : int(Qt::AlignLeft);
    align |= (flags & plat::DT_VCENTER)  ? int(Qt::AlignVCenter)
             : (flags & plat::DT_BOTTOM) ? int(Qt::AlignBottom)
                                         : int(Qt::AlignTop);
    if (flags & plat::DT_SINGLELINE)
        align |= Qt::TextSingleLine;
    if (flags & plat::DT_WORDBREAK)
        align |= Qt::TextWordWrap;
    const QRect r = ToQRect(*rect);
    QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Shortened with the painter's current font, so the caller must select the font before this
    // call for the width to fit.
    if (flags & theme::DT_END_ELLIPSIS)
        shown = QFontMetrics(dc->font()).elidedText(shown, Qt::ElideRight, r.width());
    const QPalette palette = PaletteOf(data);
    // The role picks the text colour that belongs to the surface: button text for buttons and
    // toolbars, field text for edits, window text for the rest.
    const QPalette::ColorRole role =
        data->cls == theme::ThemeClass::button || data->cls == theme::ThemeClass::toolbar
            ? QPalette::ButtonText
        : data->cls == theme::ThemeClass::edit ? QPalette::Text
                                               : QPalette::WindowText;
    style->drawItemText(dc, r, align, palette, enabled, shown, role);
    return true;
}

bool CXThemeHelper::DrawThemeEdge(theme::HTHEME handle, QPainter* dc, int, int, const theme::Rect* rect,
                                  unsigned edge, unsigned, theme::Rect* content)
{
    if (!IsAvailable() || !dc || !rect || !dc->isActive())
        return false;
    // As with icons, the handle may be null; the edge is then drawn with the application's style
    // and palette.
    const ThemeData* data = Resolve(handle);
    const QWidget* window = data ? data->window.data() : nullptr;
    const QStyle* style = StyleOf(window);
    if (!style)
        return false;
    QStyleOptionFrame opt;
    if (window)
        opt.initFrom(window);
    else
        opt.palette = QApplication::palette();
    opt.rect = ToQRect(*rect);
    opt.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, window);
    // BDR_SUNKENOUTER (2) or BDR_SUNKENINNER (8) make the edge sunken.
    opt.state = QStyle::State_Enabled | ((edge & 0x0A) ? QStyle::State_Sunken : QStyle::State_Raised);
    style->drawPrimitive(QStyle::PE_Frame, &opt, dc, window);
    // The content is what remains inside the frame: with a line width of 2, {0, 0, 100, 20} gives
    // {2, 2, 98, 18}. Callers that do not need it pass null.
    if (content)
        *content = FromQRect(opt.rect.adjusted(opt.lineWidth, opt.lineWidth, -opt.lineWidth, -opt.lineWidth));
    return true;
}

bool CXThemeHelper::GetThemeBackgroundContentRect(theme::HTHEME handle, QPainter*, int part, int state,
                                                  const theme::Rect* bounds, theme::Rect* content)
{
    const ThemeData* data = Resolve(handle);
    if (!IsAvailable() || !data || !bounds || !content)
        return false;
    const QStyle* style = StyleOf(data);
    const PartLook look = LookOf(data->cls, part, state);
    if (!style || look.kind == PartLook::none)
        return false;
    const QRect r = ToQRect(*bounds);
    // Check boxes, radio buttons, toolbar buttons and title-bar icons have no margin here, so
    // their content is the whole of the bounds.
    QRect inner = r;
    if (look.element == QStyle::PE_PanelButtonCommand) {
        // The style alone knows a push button's margins, so it is asked for them; framed fields
        // and group boxes below lose just the frame width on each side.
        QStyleOptionButton opt;
        if (data->window)
            opt.initFrom(data->window);
        opt.rect = r;
        inner = style->subElementRect(QStyle::SE_PushButtonContents, &opt, data->window);
    } else if (look.element == QStyle::PE_PanelLineEdit || look.element == QStyle::PE_FrameLineEdit ||
               look.element == QStyle::PE_FrameGroupBox) {
        const int w = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, data->window);
        inner = r.adjusted(w, w, -w, -w);
    }
    *content = FromQRect(inner);
    return true;
}

bool CXThemeHelper::IsAppThemed()
{
    return IsAvailable();
}

bool CXThemeHelper::IsThemeActive()
{
    // Judges the application's style, since no window is given; a single widget with a different
    // style does not change the answer.
    return IsAvailable() && theme::IsVisualStyle(nullptr);
}

theme::HTHEME CXThemeHelper::OpenThemeData(QWidget* window, const std::string& classList)
{
    // Under the classic style no handle is given out, so a null result tells the caller to draw
    // the control in the old way.
    if (!IsAvailable() || !theme::IsVisualStyle(window))
        return nullptr;
    const theme::ThemeClass cls = theme::ClassFromList(classList);
    if (cls == theme::ThemeClass::none)
        return nullptr;
    // The caller owns the handle and must return it to CloseThemeData; a null window is accepted
    // and means the application's style.
    auto* data = new ThemeData{cls, window};
    OpenHandles().insert(data);
    return data;
}

int CXThemeHelper::EnableThemeDialogTexture(QWidget* window, unsigned flags)
{
    // A page that fills its own background hides the tab's.
    if (IsAvailable() && window && (flags & theme::ETDT_ENABLETAB) == theme::ETDT_ENABLETAB)
        window->setAutoFillBackground(false);
    // The result is 0 in every case, also when nothing was changed, so it cannot be used to tell
    // whether the call had an effect.
    return 0;
}

CThemedControl::~CThemedControl()
{
    // The handles are closed in the destructor's body, while m_themeHelper still lives and is
    // counted; closing needs IsAvailable, which could be false once the last helper is gone.
    CloseTheme();
    CloseToolbarTheme();
    CloseWindowTheme();
}

bool CThemedControl::Open(theme::HTHEME& handle, QWidget* window, const std::string& classList, bool reuse)
{
    // With reuse an open handle is kept as it is, even if the window or class list differs from
    // the one it was opened with; pass false after such a change.
    if (reuse && handle)
        return true;
    // Close also sets the handle to null, so if the new theme cannot be opened the slot is left
    // empty and not pointing to the old one.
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
    // Cleared whatever the helper answered, so a second Close returns false at once.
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
    // Only the main handle counts; an open toolbar or window theme alone does not make the control
    // themed.
    return m_theme && m_themeHelper.IsAppThemed() && m_themeHelper.IsThemeActive();
}

bool CThemedControl::DrawThemedBorder(QWidget* window, const std::string& classList, int part, int state)
{
    if (!window)
        return false;
    // The handle is kept between paints and opened only the first time, but the style is examined
    // again each time, so a change to the classic style stops the themed border.
    if (!OpenTheme(window, classList, true) || !IsThemed())
        return false;
    const QRect outer = window->rect();
    QRect client = window->contentsRect();
    // Scroll bars beside the contents count as contents: the border runs
    // round them.
    for (const QScrollBar* bar : window->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
        if (bar->isVisibleTo(window) && bar->isEnabled())
            client = client.united(bar->geometry());
    // Qt lets a painter open on a widget only while that widget is being painted, so this has to
    // be called from its paint event; otherwise the painter is inactive and the answer is false.
    QPainter p(window);
    if (!p.isActive())
        return false;
    bool drawn = false;
    if (outer != client) {
        // The clip is the ring between the outer and the client rectangle: a widget of 100 by 50
        // with margins of 2 is painted only in its outer two pixels. Without it the part's
        // background would cover the contents. DrawThemeBackground gets no clip of its own and so
        // keeps this one.
        p.setClipRegion(QRegion(outer).subtracted(QRegion(client)));
        const theme::Rect r = FromQRect(outer);
        m_themeHelper.DrawThemeBackground(m_theme, &p, part, state, &r, nullptr);
        p.setClipping(false);
        drawn = true;
    }
    return drawn;
}

void DrawClassicClientEdge(QPainter& p, const QRect& outer, const QWidget* window)
{
    const QPalette palette = window ? window->palette() : QApplication::palette();
    // Sunken, and without a fill brush, so only the edge lines are drawn and the inside stays as
    // it was.
    qDrawWinPanel(&p, outer, palette, true, nullptr);
}
