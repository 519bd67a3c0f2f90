#pragma once
// Small controls shared by many dialogs: a borderless pop-up that shows an
// existing window next to an anchor like a drop-down, an icon button drawn
// like a tool-bar button, a slider with short ticks, an image list made from
// one bitmap and a tool-tip manager.
#include "controls/ThemedControls.h"
#include "core/gui/TCImageList.h"
#include "platform/gui/Window.h"

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSlider>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

class IPopupCtrlEvent {
public:
    // Results of the input operations.
    enum : int { kContinue = 0, kConsumed = 1, kClose = 2, kCloseCancelled = 3 };
    virtual ~IPopupCtrlEvent() = default;
    virtual bool CanOpen() { return true; }
    virtual void Opened() {}
    virtual void Closing(bool cancelled) { (void)cancelled; }
    virtual int KeyDown(unsigned key, unsigned repeatCount, unsigned flags) = 0;
    virtual int LeftButtonDown(unsigned flags, int x, int y) = 0;
    virtual int LeftButtonUp(unsigned flags, int x, int y) = 0;
    virtual IPopupCtrlEvent* SinkForWindow(QWidget* window) = 0;
};

class CPopup : public QWidget {
    Q_OBJECT
public:
    // Creates a pop-up and shows the content in it; on false the pop-up is
    // already gone. The pop-up deletes itself when it closes.
    static CPopup* Display(QWidget* content, QWidget* owner, const plat::WinRect* anchor,
                           IPopupCtrlEvent* sink);
    // Where a content of that size opens for the anchor, inside the virtual screen.
    static QPoint PlaceFor(const plat::WinRect& anchor, int width, int height);
    void Close(bool cancelled, bool focusOwner);
    // Losing activation to another window: closes as cancelled, with the focus
    // going back to the owner when the window activated is the owner's frame.
    void OnDeactivated(QWidget* activated);
    bool IsClosing() const { return m_closing; }

protected:
    CPopup();
    ~CPopup() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void HandBack();

    QWidget* m_owner = nullptr;
    // The content is only borrowed: its owner may delete it while it is shown.
    QPointer<QWidget> m_content;
    IPopupCtrlEvent* m_sink = nullptr;
    QPointer<QWidget> m_previousParent;
    bool m_closing = false;
};

class CHotTrackButton : public CThemedButton {
    Q_OBJECT
public:
    explicit CHotTrackButton(QWidget* parent = nullptr);
    void SetChecked(int checked);
    int GetChecked() const { return m_checked; }
    // The tool-bar button state a visual style would draw: 3 pressed, 4
    // disabled, else 1 normal, 2 hot, 5 checked, 6 hot and checked.
    int ThemeState() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_checked = 0;
};

class CSlimlineSliderControl : public QSlider, public CThemedControl {
    Q_OBJECT
public:
    explicit CSlimlineSliderControl(QWidget* parent = nullptr);
    void SetTickSpacing(int step);
    // Tick marks at chosen values, when they do not start one step above the minimum.
    void SetTicks(std::vector<int> ticks)
    {
        m_ticks = std::move(ticks);
        update();
    }
    const std::vector<int>& GetTicks() const { return m_ticks; }
    int PositionOf(int value) const;
    // A range of values marked along the channel (a play range); first above last clears it.
    // It is marked beneath the channel, and inside it too when themed.
    void SetSelection(int first, int last);
    bool HasSelection() const { return m_selectionFirst <= m_selectionLast; }
    int GetSelectionStart() const { return m_selectionFirst; }
    int GetSelectionEnd() const { return m_selectionLast; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::vector<int> m_ticks;
    int m_selectionFirst = 0, m_selectionLast = -1;
};

class QAbstractItemView;

// A list's label tips: an item whose text its column cuts short shows the whole text in a tip.
class CLabelTips : public QObject {
    Q_OBJECT
public:
    // Attaches the tips to the list; they go with it.
    static CLabelTips* Enable(QAbstractItemView* list);
    // The tip at a point of the list's viewport: the whole text when it is cut short, else empty.
    static std::string TipAt(const QAbstractItemView* list, const QPoint& point);

protected:
    explicit CLabelTips(QAbstractItemView* list);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* m_list;
    // Kept apart: while the list is destroyed its viewport still sends
    // events here, when the list can no longer be asked for it.
    QObject* m_viewport;
};

class CToolTipManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxTipWidth = 1000;
    // 0 when the control has no window or no parent. Adding a registered
    // control again changes its text.
    int AddTool(QWidget* control, const std::string& text);
    bool UpdateTipText(QWidget* control, const std::string& text);
    int AddToolRect(QWidget* window, const plat::WinRect& rect, const std::string& text, unsigned id);
    // The rectangle from one child's top-left to another's bottom-right, in
    // the window's coordinates, as a rectangle tool (AddToolRect); the
    // rectangle follows the two as the window's layout moves them. A child
    // itself shows the tip only when it has none of its own.
    int AddToolSpan(QWidget* window, QWidget* first, QWidget* last, const std::string& text, unsigned id);
    bool RemoveTool(QWidget* control);
    bool RemoveToolRect(QWidget* window, unsigned id);
    // The text a tip would show at a point of the window, empty when none.
    std::string TipAt(QWidget* window, int x, int y) const;
    // The text a registered control was given; null when it is not registered.
    const std::string* ToolText(const QWidget* control) const;
    // The text as a tip shows it: broken into lines no wider than the maximum tip width.
    static std::string FitTipWidth(const std::string& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct RectTool {
        plat::WinRect rect;
        std::string text;
    };
    struct SpanTool {
        QWidget* window;
        QPointer<QWidget> first, last;
        std::string text;
        unsigned id;
    };
    void PlaceSpan(const SpanTool& span);
    std::map<QWidget*, std::map<unsigned, RectTool>> m_rectTools;
    std::vector<SpanTool> m_spans;
    std::map<const QWidget*, std::string> m_tools;
};
