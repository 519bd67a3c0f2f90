#include "views/ImageChildFrame.h"

#include "documents/ImageDoc.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/InfoWind.h"
#include "views/OstrelImageControl.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QWheelEvent>
#include <algorithm>

CChildFrame::CChildFrame(QWidget* parent) : CDocumentChildFrame(parent)
{
    setMinimumSize(kMinimumSize, kMinimumSize);
    setMaximumSize(kMaximumSize, kMaximumSize);
    m_monitorFit.Attach(this);
    m_monitorFit.SetSizingHook([this](int side, plat::WinRect* rect) {
        KeepMinimumWhileSizing(side, rect);
        if (CImageView* view = GetImageView())
            view->m_sizedByUser = true;
    });
    connect(this, &QMdiSubWindow::windowStateChanged, this, [this](Qt::WindowStates before, Qt::WindowStates now) {
        if (now.testFlag(Qt::WindowActive) && !before.testFlag(Qt::WindowActive))
            OnActivated();
    });
    // While the image is the frame's active pane the wheel scrolls it wherever the pointer is:
    // over the information strip, over another part of the main window or over a floating
    // tool window, except over a tool window's own sliders, lists and boxes.
    qApp->installEventFilter(this);
}

bool CChildFrame::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() != QEvent::Wheel || !watched->isWidgetType())
        return CDocumentChildFrame::eventFilter(watched, e);
    CImageView* view = GetImageView();
    COSTRELImageControl* control = view ? view->GetControl() : nullptr;
    auto* target = static_cast<QWidget*>(watched);
    const QMdiArea* area = mdiArea();
    // A menu or a list that is open, or a dialog that is active, keeps its wheel.
    const QWidget* active = QApplication::activeWindow();
    const auto* wheel = static_cast<QWheelEvent*>(e);
    const QPointF global = wheel->globalPosition();
    const bool fromToolWindow = active && active != window() && active->windowType() == Qt::Tool;
    bool routed = control && area && area->currentSubWindow() == this && ImageIsActivePane() &&
                  !QApplication::activePopupWidget() && active && (active == window() || fromToolWindow) &&
                  target != control && !control->isAncestorOf(target);
    // Over a tool window its slider, list or box under the pointer keeps the wheel, whichever
    // window is active. A wheel a control passed on (a slider at its end) reaches its parents:
    // the control under the pointer decides.
    const QWidget* over = target->window();
    if (routed && over != window() && over->windowType() == Qt::Tool) {
        const QWidget* under = target->childAt(target->mapFromGlobal(global).toPoint());
        routed = !TakesWheel(under ? under : target, over);
    }
    if (!routed)
        return CDocumentChildFrame::eventFilter(watched, e);
    QWheelEvent copy(control->mapFromGlobal(global), global, wheel->pixelDelta(), wheel->angleDelta(),
                     wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                     wheel->source());
    QCoreApplication::sendEvent(control, &copy);
    return true;
}

bool CChildFrame::ImageIsActivePane() const
{
    // The frame's last focused child stays while another window is active: a strip the user
    // clicked into is still the active pane when a tool window is.
    const QWidget* last = focusWidget();
    return !(m_info && last && m_info->isAncestorOf(last));
}

bool CChildFrame::TakesWheel(const QWidget* target, const QWidget* window)
{
    // The controls a wheel turns or scrolls: sliders, spin boxes, combo boxes and lists.
    for (const QWidget* w = target; w && w != window; w = w->parentWidget())
        if (qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
            qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractScrollArea*>(w))
            return true;
    return false;
}

void CChildFrame::OnActivated()
{
    // A profile belongs to the image it was drawn on; another window coming forward drops it.
    CImageView* view = GetImageView();
    if (COstrelApp* app = GetOstrelApp(); view && app && app->GetMainFrame())
        app->GetMainFrame()->RemoveProfile(view);
    // A window brought forward works on its image again, whichever pane last had the keys:
    // its commands (copy among them) then reach the view, not the information strip. The
    // area gives the window's last focus back once activation is over, so this comes after.
    // A click into the strip that brought the window forward keeps the keys there.
    if (view && !(m_info && m_info->isAncestorOf(QApplication::focusWidget())))
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (CImageView* active = GetImageView(); active && windowState().testFlag(Qt::WindowActive))
                    active->setFocus(Qt::ActiveWindowFocusReason);
            },
            Qt::QueuedConnection);
}

CChildFrame::~CChildFrame() = default;

void CChildFrame::KeepMinimumWhileSizing(int side, plat::WinRect* rect)
{
    const bool narrow = rect->right - rect->left < kMinimumSize;
    const bool low = rect->bottom - rect->top < kMinimumSize;
    switch (side) {
    case CMonitorFit::Left:
    case CMonitorFit::BottomLeft:
        if (low)
            rect->bottom = rect->top + kMinimumSize;
        if (narrow)
            rect->left = rect->right - kMinimumSize;
        break;
    case CMonitorFit::Right:
    case CMonitorFit::TopRight:
        if (low)
            rect->top = rect->bottom - kMinimumSize;
        if (narrow)
            rect->right = rect->left + kMinimumSize;
        break;
    case CMonitorFit::Top:
    case CMonitorFit::TopLeft:
        if (low)
            rect->top = rect->bottom - kMinimumSize;
        if (narrow)
            rect->left = rect->right - kMinimumSize;
        break;
    case CMonitorFit::Bottom:
    case CMonitorFit::BottomRight:
        if (low)
            rect->bottom = rect->top + kMinimumSize;
        if (narrow)
            rect->right = rect->left + kMinimumSize;
        break;
    default:
        break;
    }
}

void CChildFrame::moveEvent(QMoveEvent* e)
{
    // While the user sizes the frame its moves are part of the size change,
    // which records the rectangles itself.
    if (CImageView* view = GetImageView(); view && view->GetControl() && !view->m_sizedByUser)
        view->GetControl()->RememberWindowRects();
    CDocumentChildFrame::moveEvent(e);
}

void CChildFrame::resizeEvent(QResizeEvent* e)
{
    CDocumentChildFrame::resizeEvent(e);
    if (CImageView* view = GetImageView(); view && view->GetControl())
        view->GetControl()->RememberWindowRects();
}

void CChildFrame::SplitWith(CImageView* view)
{
    if (m_splitter || !view)
        return;
    m_view = view;
    const QSize size = view->size();
    m_splitter = new QSplitter(Qt::Vertical);
    m_info = new CInfoWind;
    m_info->setMinimumHeight(kInfoMinimumHeight);
    m_info->SetDocument(view->GetDocument());
    m_splitter->addWidget(m_info);
    m_splitter->addWidget(view);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setChildrenCollapsible(false);
    setWidget(m_splitter);
    m_splitter->resize(size);
    m_splitter->setSizes({kInfoHeight, std::max(size.height() - kInfoHeight, 1)});
    m_info->RefreshText();
}

CImageView* CChildFrame::ViewPane() const
{
    return m_view ? m_view : dynamic_cast<CImageView*>(widget());
}

plat::View* CChildFrame::GetActiveView() const
{
    return m_view ? m_view : plat::MDIChildFrame::GetActiveView();
}

CImageView* CChildFrame::GetImageView() const
{
    return m_firstShow ? nullptr : ViewPane();
}

CInfoWind* CChildFrame::GetInfoWindow() const
{
    return m_firstShow ? nullptr : m_info;
}

plat::WinRect CChildFrame::GetFittingRect() const
{
    CImageView* view = ViewPane();
    if (!view)
        return {};
    // The main window's last recorded client area, not the live one: until the main window has
    // settled at its shown size the live area is a placeholder that would give a frame of no use.
    plat::WinRect client;
    const QMdiArea* area = mdiArea();
    const auto* main = area ? dynamic_cast<const CMainFrame*>(area->window()) : nullptr;
    if (!main || !main->GetMDIClientRect(&client, true))
        client = {};
    if (!client.IsEmpty()) {
        if (const QScreen* screen = QGuiApplication::screenAt(QPoint(client.left, client.top))) {
            const QRect work = screen->availableGeometry();
            client.right = std::min(client.right, work.x() + work.width());
            client.bottom = std::min(client.bottom, work.y() + work.height());
        }
    }
    if (client.IsEmpty())
        return {0, 0, kDefaultWidth, kDefaultHeight};
    const COSTRELImageControl* control = view->GetControl();
    const plat::WinRect image = control->HasImage() ? control->GetImageRect() : plat::WinRect{};
    int w = width() + image.Width() - view->width();
    int h = height() + image.Height() - view->height();
    w = std::max(std::min(w, client.Width()), kMinimumSize);
    h = std::max(std::min(h, client.Height()), kMinimumSize);
    return {0, 0, w, h};
}

bool CChildFrame::FitToImage()
{
    const plat::WinRect r = GetFittingRect();
    if (r.IsEmpty())
        return false;
    setGeometry(r.left, r.top, r.Width(), r.Height());
    return true;
}

void CChildFrame::showEvent(QShowEvent* e)
{
    if (m_firstShow) {
        m_firstShow = false;
        COstrelApp* app = GetOstrelApp();
        // A window the layout gave back its saved placement keeps it.
        if (!app || !app->m_layoutBusy || !property(COstrelApp::kRestoredPlacementProperty).toBool())
            FitToImage();
        CentreOnStationIfAsked(false);
        // Opened minimised (the inputs the RGB chef opens for itself): it
        // starts as an icon, and restoring it gives the fitted size.
        if (app && app->m_openingMinimised) {
            CThemedMDIChildWnd::showEvent(e);
            showMinimized();
            return;
        }
    }
    CDocumentChildFrame::showEvent(e);
}

void CChildFrame::CentreOnStationIfAsked(bool report)
{
    CImageView* view = GetImageView();
    if (view && view->GetDocument() && view->GetDocument()->Definition.CentreOnStation)
        view->CentreOnStation(report);
}

ICommandTarget* CChildFrame::CommandPane() const
{
    if (m_info && m_info->isAncestorOf(QApplication::focusWidget()))
        return m_info;
    return ViewPane();
}

void CChildFrame::FillDisplaysWithDocument()
{
    m_monitorFit.FillDisplays();
    CentreOnStationIfAsked(false);
}

std::string CChildFrame::GetDisabledReason(int id)
{
    // The view knows its image's commands even while the information pane has the focus.
    if (ICommandTarget* pane = CommandPane())
        if (std::string reason = pane->GetDisabledReason(id); !reason.empty())
            return reason;
    CImageView* view = ViewPane();
    return view ? view->GetDisabledReason(id) : std::string();
}

void CChildFrame::closeEvent(QCloseEvent* e)
{
    // Under the user lock nobody may be asked to save: the document closes as it is.
    COstrelApp* app = GetOstrelApp();
    if (app && app->IsLocked())
        if (CImageView* view = ViewPane(); view && view->GetDocument())
            view->GetDocument()->SetModifiedFlag(false);
    plat::MDIChildFrame::closeEvent(e);
}
