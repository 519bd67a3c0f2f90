/*
 * Runs the life of an off-screen drawn control: Initialise makes it active, CreateOffscreen makes
 * a bitmap of the widget's size, a derived Draw fills it and paintEvent copies it to the screen. A
 * resize of an active control repeats the middle steps. Drawing code gets pens, brushes and fonts
 * from caches that own them, between a call of ClearGdiInUse and one of DeleteUnusedGdi. Reports
 * are kept apart from all this, by id, and outlive FreeResources.
 */
#include "controls/CustomControl.h"

#include "platform/base/Format.h"
#include "platform/gui/RasterCanvas.h"
#include "platform/gui/Window.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

namespace {
plat::COLORREF FromQColor(const QColor& c)
{
    return plat::RGB(c.red(), c.green(), c.blue());
}
} // namespace

CCustomControl::CCustomControl(QWidget* parent) : QWidget(parent)
{
    // Qt does not fill the background before a paint, as the bitmap copy covers the client area;
    // this avoids flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Paired with UnregisterWindow in the destructor, so that no registration outlives the widget.
    plat::RegisterWindow(this, this);
}

CCustomControl::~CCustomControl()
{
    plat::UnregisterWindow(this);
}

plat::COLORREF CCustomControl::SysColour3DFace() const
{
    return FromQColor(palette().color(QPalette::Button));
}

plat::COLORREF CCustomControl::SysColourHighlight() const
{
    return FromQColor(palette().color(QPalette::Highlight));
}

plat::COLORREF CCustomControl::SysColourWindowText() const
{
    return FromQColor(palette().color(QPalette::WindowText));
}

bool CCustomControl::Initialise()
{
    // Freeing first lets Initialise be called again on a live control. It also clears m_active, so
    // the flag has to be set afterwards. No bitmap is made here; that is left to CreateOffscreen.
    FreeResources();
    m_active = true;
    if (mouseGrabber() == this)
        releaseMouse();
    return true;
}

bool CCustomControl::FreeResources()
{
    DeleteOffscreen();
    DeleteGdiCaches();
    m_active = false;
    return true;
}

bool CCustomControl::Redraw(bool updateNow)
{
    return Draw(updateNow);
}

bool CCustomControl::CreateOffscreen(bool drawNow, bool updateNow)
{
    // The old bitmap goes first, so after a failure there is none, rather than one of the wrong
    // size.
    DeleteOffscreen();
    m_clientRect = plat::DrawRect{0, 0, width(), height()};
    // A control of no size has nothing to draw into.
    if (m_clientRect.IsEmpty())
        return false;
    auto canvas = std::make_unique<plat::RasterCanvas>(m_clientRect.Width(), m_clientRect.Height());
    if (!canvas->IsValid())
        return false;
    // Stored only once valid, so a non-null m_canvas means a usable bitmap, which is what
    // IsOffscreenReady relies on.
    m_canvas = std::move(canvas);
    if (drawNow)
        Draw(updateNow);
    return true;
}

bool CCustomControl::DeleteOffscreen()
{
    m_canvas.reset();
    return true;
}

bool CCustomControl::Draw(bool)
{
    // Draws nothing itself; an override calls it first to learn whether there is a bitmap to draw
    // into.
    return IsOffscreenReady();
}

bool CCustomControl::DeleteGdiCaches()
{
    // The caches own their objects, so pointers handed out by the getters are invalid after this.
    m_pens.clear();
    m_brushes.clear();
    m_fonts.clear();
    return true;
}

bool CCustomControl::PostReport(int id, bool onlyIfChanged)
{
    // Unlike ShowReport called directly, this writes nothing while the control is inactive.
    return m_active && ShowReport(id, onlyIfChanged);
}

std::string CCustomControl::FormatReport(int, const std::string&)
{
    return std::string();
}

bool CCustomControl::SetReport(QWidget* target, int id, const std::string& format, bool showNow)
{
    if (!target)
        return false;
    // A second call with the same id replaces its target and format. The result tells whether text
    // was shown, so it is false when showNow is false although the report is registered.
    m_reports[id] = CReportDetails{target, format};
    return showNow ? ShowReport(id, false) : false;
}

bool CCustomControl::RemoveReport(int id)
{
    return m_reports.erase(id) > 0;
}

bool CCustomControl::HasReport(int id) const
{
    auto it = m_reports.find(id);
    // The QPointer turns null when the target widget is destroyed, so an entry can remain whose
    // report no longer counts.
    return it != m_reports.end() && it->second.target;
}

bool CCustomControl::ShowReport(int id, bool onlyIfChanged)
{
    auto it = m_reports.find(id);
    if (it == m_reports.end() || !it->second.target)
        return false;
    // An empty format blanks the target without asking FormatReport.
    const std::string text = it->second.format.empty() ? std::string() : FormatReport(id, it->second.format);
    // Unchanged text counts as success and is not written again, which spares the target an
    // update.
    if (onlyIfChanged && plat::GetWindowText(it->second.target) == text)
        return true;
    plat::SetWindowText(it->second.target, text);
    return true;
}

const plat::Pen* CCustomControl::GetPen(int kind, int endCap, int join, int width, plat::COLORREF colour,
                                        bool longDashes)
{
    // The kind and both style flags are merged by OR into one number, so a new kind must not share
    // bits with the cap and join flags.
    const std::string key = plat::Format("%d,%d,%d,%d", kind | endCap | join, width, static_cast<int>(colour),
                                         longDashes ? 1 : 0);
    auto it = m_pens.find(key);
    if (it == m_pens.end()) {
        auto pen = std::make_unique<plat::Pen>();
        // Gaps grow with the pen width while dashes keep their length. Width 3 gives d = 4: kind 1
        // has dash 15 and gap 19, or 45 and 38 when long; kind 2 has dash 1 and gap 8, or 16 when
        // long.
        const uint32_t d = static_cast<uint32_t>(width + width / 2);
        pen->width = width;
        pen->colour = colour;
        pen->style = plat::PS_GEOMETRIC | static_cast<uint32_t>(endCap) | static_cast<uint32_t>(join);
        if (kind == 1) {
            pen->style |= plat::PS_USERSTYLE;
            pen->dashes =
                longDashes ? std::vector<uint32_t>{45, 2 * d + 30} : std::vector<uint32_t>{15, d + 15};
        } else if (kind == 2) {
            pen->style |= plat::PS_USERSTYLE;
            pen->dashes = longDashes ? std::vector<uint32_t>{1, 2 * d + 8} : std::vector<uint32_t>{1, d + 4};
        } else {
            pen->style |= plat::PS_SOLID;
        }
        ++m_created;
        it = m_pens.emplace(key, std::move(pen)).first;
    }
    // Marked on a cache hit too, or DeleteUnusedGdi would drop a pen that the current drawing
    // uses.
    m_pensInUse[key] = 1;
    return it->second.get();
}

const plat::Brush* CCustomControl::GetBrush(plat::COLORREF colour, int variant)
{
    // The variant affects only the key: the same colour under two variants gives two separate
    // brushes.
    const std::string key = plat::Format("%d,%d", static_cast<int>(colour), variant);
    auto it = m_brushes.find(key);
    if (it == m_brushes.end()) {
        auto brush = std::make_unique<plat::Brush>();
        brush->style = plat::BS_SOLID;
        brush->colour = colour;
        ++m_created;
        it = m_brushes.emplace(key, std::move(brush)).first;
    }
    m_brushesInUse[key] = 1;
    return it->second.get();
}

const plat::Font* CCustomControl::GetFont(const std::string& face, int points, bool bold, bool italic,
                                          bool underline, plat::Canvas* dc, int variant)
{
    // The point size is converted at the canvas's resolution, or at 96 dpi without a canvas.
    const int dpi = dc ? dc->GetDeviceCaps(plat::LOGPIXELSY) : 96;
    int height = points < 1 ? 0 : plat::Font::HeightFromPoints(points, dpi);
    std::string faceName = face;
    // Only a font the window was given counts as the window's font.
    if ((face.empty() || points == 0) && testAttribute(Qt::WA_SetFont)) {
        const QFont own = font();
        if (face.empty())
            faceName = own.family().toStdString();
        // Qt reports a pixel size above 0 only for a font set in pixels; the negative sign marks a
        // character height, as in GDI. Otherwise the point size is converted.
        if (points == 0)
            height =
                own.pixelSize() > 0 ? -own.pixelSize() : plat::Font::HeightFromPoints(own.pointSizeF(), dpi);
    }
    // Cut before the key is built, so names that agree in their first 31 bytes share one font.
    if (faceName.size() > 31)
        faceName.resize(31);
    // The key holds the resolved face and height, so a changed widget font gives a new entry. It
    // also holds the canvas address: after a resize new entries can arise, and the old ones go at
    // the next pruning.
    const std::string key =
        plat::Format("%s,%d,%d,%d,%d,%u,%d", faceName.c_str(), height, bold ? 1 : 0, italic ? 1 : 0,
                     underline ? 1 : 0, static_cast<unsigned>(reinterpret_cast<uintptr_t>(dc)), variant);
    auto it = m_fonts.find(key);
    if (it == m_fonts.end()) {
        auto f = std::make_unique<plat::Font>();
        f->height = height;
        f->weight = bold ? plat::FW_BOLD : plat::FW_NORMAL;
        f->italic = italic;
        f->underline = underline;
        f->face = faceName;
        ++m_created;
        it = m_fonts.emplace(key, std::move(f)).first;
    }
    m_fontsInUse[key] = 1;
    return it->second.get();
}

bool CCustomControl::ClearGdiInUse()
{
    // Clears only the marks; the cached objects stay for the coming drawing to reuse.
    m_pensInUse.clear();
    m_brushesInUse.clear();
    m_fontsInUse.clear();
    return true;
}

bool CCustomControl::DeleteUnusedGdi()
{
    // erase returns the next iterator, which keeps the loop valid while entries are removed. A
    // pointer from a getter therefore lasts only while each drawing asks for that object again.
    auto prune = [](auto& cache, const std::map<std::string, int>& inUse) {
        for (auto it = cache.begin(); it != cache.end();)
            it = inUse.count(it->first) ? std::next(it) : cache.erase(it);
    };
    prune(m_pens, m_pensInUse);
    prune(m_brushes, m_brushesInUse);
    prune(m_fonts, m_fontsInUse);
    return true;
}

bool CCustomControl::Lock(uint64_t timeoutMs)
{
    return m_lock.Lock(timeoutMs, 5);
}

bool CCustomControl::Unlock()
{
    m_lock.Unlock();
    return true;
}

plat::LRESULT CCustomControl::WindowProc(uint32_t message, plat::WPARAM, plat::LPARAM)
{
    // A theme change posted as a message takes the same road as Qt's own style change.
    if (message == plat::WM_THEMECHANGED)
        OnThemeChanged();
    return 0;
}

void CCustomControl::OnThemeChanged()
{
    // The theme is reopened on the next themed drawing.
    CloseTheme();
    Draw(false);
}

void CCustomControl::paintEvent(QPaintEvent*)
{
    // The block ends this painter before PaintBorder may open its own, since a widget can have
    // only one active painter. The border comes second so that the bitmap does not cover it.
    if (m_active && m_canvas) {
        QPainter p(this);
        p.drawImage(QPoint(0, 0), m_canvas->GetImage(), QRect(0, 0, m_clientRect.Width(), m_clientRect.Height()));
    }
    if (const int part = BorderPart())
        PaintBorder(part);
}

void CCustomControl::PaintBorder(int part)
{
    // The classic edge is the fallback when no themed border was drawn, and it needs a band round
    // the contents: with contentsRect() equal to rect() there is none, and it would cover the
    // drawing.
    if (DrawThemedBorder(this, "EDIT", part, 4) || contentsRect() == rect())
        return;
    QPainter p(this);
    DrawClassicClientEdge(p, rect(), this);
}

void CCustomControl::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // Layouts size a control after its host initialised it, possibly from
    // nothing; an active control follows every size it is given.
    if (m_active)
        CreateOffscreen(true, false);
}

void CCustomControl::changeEvent(QEvent* e)
{
    // Handled before the base class so that the bitmap is already redrawn when QWidget reacts to
    // the change.
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::PaletteChange)
        OnThemeChanged();
    QWidget::changeEvent(e);
}
