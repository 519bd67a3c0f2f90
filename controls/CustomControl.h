#pragma once
// Base of the owner-drawn controls: the control draws into an off-screen
// bitmap whenever its content changes and a paint only copies that bitmap.
// Pens, brushes and fonts are cached by a text key and pruned after every
// drawing; "reports" write formatted read-outs into other windows; a timed
// lock serialises state that other threads touch.
#include "controls/ThemeHelper.h"
#include "core/TimedLock.h"
#include "platform/base/EmfTypes.h"
#include "platform/gui/Message.h"

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

namespace plat {
class Canvas;
class RasterCanvas;
} // namespace plat

struct CReportDetails {
    QPointer<QWidget> target;
    std::string format;
};

class CCustomControl : public QWidget, public CThemedControl, public plat::MessageTarget {
    Q_OBJECT
public:
    explicit CCustomControl(QWidget* parent = nullptr);
    ~CCustomControl() override;

    virtual bool Initialise();
    virtual bool FreeResources();
    virtual bool Redraw(bool updateNow);
    virtual bool ShowReport(int id, bool onlyIfChanged);
    virtual bool CreateOffscreen(bool drawNow, bool updateNow);
    virtual bool DeleteOffscreen();
    virtual bool Draw(bool updateNow);
    virtual bool DeleteGdiCaches();
    virtual bool PostReport(int id, bool onlyIfChanged);
    virtual std::string FormatReport(int id, const std::string& format);

    bool SetReport(QWidget* target, int id, const std::string& format, bool showNow);
    bool RemoveReport(int id);
    // Whether the id is registered with a target window.
    bool HasReport(int id) const;
    const plat::Pen* GetPen(int kind, int endCap, int join, int width, plat::COLORREF colour,
                            bool longDashes = false);
    const plat::Brush* GetBrush(plat::COLORREF colour, int variant = 0);
    const plat::Font* GetFont(const std::string& face, int points, bool bold, bool italic, bool underline,
                              plat::Canvas* dc, int variant = 0);
    bool ClearGdiInUse();
    bool DeleteUnusedGdi();
    bool Lock(uint64_t timeoutMs);
    bool Unlock();

    bool IsActive() const { return m_active; }
    bool IsOffscreenReady() const { return m_canvas != nullptr; }
    // The back buffer, null while there is none.
    plat::RasterCanvas* Offscreen() const { return m_canvas.get(); }
    size_t CachedPens() const { return m_pens.size(); }
    size_t CachedBrushes() const { return m_brushes.size(); }
    size_t CachedFonts() const { return m_fonts.size(); }
    // Objects made by the getters since construction.
    int CreatedGdiObjects() const { return m_created; }
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

    // System colours as COLORREF values of the widget's palette.
    plat::COLORREF SysColour3DFace() const;
    plat::COLORREF SysColourHighlight() const;
    plat::COLORREF SysColourWindowText() const;

protected:
    // The theme part of the control's border ("EDIT" class), 0 for none.
    virtual int BorderPart() const { return 0; }
    // The border in the band round the contents, when the control has one:
    // the visual style's edit border, else the classic sunken edge.
    void PaintBorder(int part);
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void OnThemeChanged();

    plat::DrawRect m_clientRect;
    std::unique_ptr<plat::RasterCanvas> m_canvas;

private:
    bool m_active = false;
    CTimedLock m_lock;
    std::map<std::string, std::unique_ptr<plat::Pen>> m_pens;
    std::map<std::string, std::unique_ptr<plat::Brush>> m_brushes;
    std::map<std::string, std::unique_ptr<plat::Font>> m_fonts;
    std::map<std::string, int> m_pensInUse, m_brushesInUse, m_fontsInUse;
    std::map<int, CReportDetails> m_reports;
    int m_created = 0;
};
