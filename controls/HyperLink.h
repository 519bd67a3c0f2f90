#pragma once
// A static text turned into a web link: link colours, underline as chosen,
// hand cursor, the address as tool tip; a click opens the address and marks
// the link visited. Only http, https and mailto addresses are opened.
#include "platform/gui/Message.h"

#include <QLabel>
#include <string>

// Registered at static initialisation, as the hosts of links expect.
extern const uint32_t WM_XHYPERLINK_CLICKED;

class CXHyperLink : public QLabel {
    Q_OBJECT
public:
    using COLORREF = uint32_t;
    static constexpr COLORREF kNone = 0xFFFFFFFF; // -1

    explicit CXHyperLink(const std::string& text = std::string(), QWidget* parent = nullptr);
    ~CXHyperLink() override;

    // What attaching to a dialog's static does: address and text fill each
    // other, fonts, size, cursor and tool tip.
    void PreSubclassWindow();

    void SetColours(COLORREF link, COLORREF visited, COLORREF hover = kNone);
    void SetURL(const std::string& url);
    const std::string& GetURL() const { return m_url; }
    void SetUnderline(int mode);
    int GetUnderline() const { return m_underline; }
    void SetVisited(bool visited);
    bool GetVisited() const { return m_visited; }
    void SetAutoSize(bool on);
    void SetBackgroundColour(COLORREF colour);
    // Null gives the hand cursor of links.
    void SetLinkCursor(const QCursor* cursor);
    bool IsHovering() const { return m_hover; }
    // The colour the text is drawn in now.
    COLORREF CurrentColour() const;
    // Greater than 32 when the address was handed to the desktop.
    static int GotoURL(const std::string& url, int showCommand);

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void PositionWindow();
    void ApplyFont(bool underlined);
    COLORREF m_linkColour = 0xEE0000;
    COLORREF m_visitedColour = 0x8B1A55;
    COLORREF m_hoverColour = 0x0000FF;
    COLORREF m_backColour = kNone;
    bool m_hover = false;
    bool m_visited = false;
    int m_underline = -1;
    bool m_autoSize = true;
    std::string m_url;
};
