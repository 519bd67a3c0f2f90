#include "views/AnimFrm.h"

#include "shell/OstrelApp.h"
#include "views/AnimDoc.h"
#include "views/AnimView.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMouseEvent>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

CAnimFrm::CAnimFrm(QWidget* parent) : CDocumentChildFrame(parent)
{
    setMinimumSize(kMinimumSize, kMinimumSize);
    m_monitorFit.Attach(this);
    m_monitorFit.SetSizingHook([this](int side, plat::WinRect* rect) { FitSizingRect(side, rect); });
}

CAnimFrm::~CAnimFrm() = default;

CAnimView* CAnimFrm::GetAnimView() const
{
    return dynamic_cast<CAnimView*>(GetActiveView());
}

QSize CAnimFrm::PlayerSizeIn(int width, int height) const
{
    // The frame's own edges follow its geometry at once; the view and its player are laid out
    // later, together, so only their difference is to be trusted during a drag.
    const CAnimView* view = GetAnimView();
    const QSize chrome = (size() - contentsRect().size()) + (view->size() - view->GetPlayer()->size());
    return {width - chrome.width(), height - chrome.height()};
}

void CAnimFrm::FitSizingRect(int side, plat::WinRect* rect) const
{
    CAnimView* view = GetAnimView();
    if (!rect || !view || !view->HasAnimation())
        return;
    const int imageWidth = view->GetPlayer()->GetImageWidth(),
              imageHeight = view->GetPlayer()->GetImageHeight();
    if (imageWidth <= 0 || imageHeight <= 0)
        return;
    // The drag's own proposal starts from where the frame was taken hold of, so the edges that
    // left that place are the dragged ones, whatever an earlier correction made of the window.
    if (!m_pressRect.IsEmpty() && !(m_pressRect == *rect))
        side = CMonitorFit::DraggedSide(m_pressRect, *rect);
    const double aspect = double(imageWidth) / imageHeight;
    const QSize player = PlayerSizeIn(rect->Width(), rect->Height());
    double w = std::max(1, player.width()), h = std::max(1, player.height());
    switch (side) {
    case CMonitorFit::Left:
    case CMonitorFit::Right:
        h = w / aspect;
        break;
    case CMonitorFit::Top:
    case CMonitorFit::Bottom:
        w = h * aspect;
        break;
    default:
        // A corner: the larger of the two pictures the drag asks for.
        if (w / aspect >= h)
            h = w / aspect;
        else
            w = h * aspect;
        break;
    }
    const QSize chrome = QSize(rect->Width(), rect->Height()) - player;
    const int width = std::max(kMinimumSize, int(std::lround(w)) + chrome.width());
    const int height = std::max(kMinimumSize, int(std::lround(h)) + chrome.height());
    const bool keepRight =
        side == CMonitorFit::Left || side == CMonitorFit::BottomLeft || side == CMonitorFit::TopLeft;
    const bool keepBottom =
        side == CMonitorFit::Top || side == CMonitorFit::TopRight || side == CMonitorFit::TopLeft;
    if (keepRight)
        rect->left = rect->right - width;
    else
        rect->right = rect->left + width;
    if (keepBottom)
        rect->top = rect->bottom - height;
    else
        rect->bottom = rect->top + height;
}

bool CAnimFrm::GetFillRect(plat::WinRect* rect)
{
    plat::WinRect r;
    if (!rect || !m_monitorFit.GetFillRect(&r))
        return false;
    CAnimView* view = GetAnimView();
    const int imageWidth = view && view->HasAnimation() ? view->GetPlayer()->GetImageWidth() : 0;
    const int imageHeight = view && view->HasAnimation() ? view->GetPlayer()->GetImageHeight() : 0;
    if (imageWidth > 0 && imageHeight > 0) {
        // The largest picture of the animation's shape that the filled rectangle holds.
        const QSize player = PlayerSizeIn(r.Width(), r.Height());
        const QSize chrome = QSize(r.Width(), r.Height()) - player;
        const double scale = std::min(double(std::max(1, player.width())) / imageWidth,
                                      double(std::max(1, player.height())) / imageHeight);
        r.right = r.left + std::max(kMinimumSize, int(imageWidth * scale) + chrome.width());
        r.bottom = r.top + std::max(kMinimumSize, int(imageHeight * scale) + chrome.height());
    }
    *rect = r;
    return true;
}

ICommandTarget* CAnimFrm::CommandPane() const
{
    return GetAnimView();
}

void CAnimFrm::FillDisplaysWithDocument()
{
    plat::WinRect r;
    if (GetFillRect(&r) && !(plat::FromQRect(geometry()) == r))
        setGeometry(plat::ToQRect(r));
}

std::string CAnimFrm::GetDisabledReason(int id)
{
    CAnimView* view = GetAnimView();
    return view ? view->GetDisabledReason(id) : std::string();
}

void CAnimFrm::mousePressEvent(QMouseEvent* e)
{
    m_pressRect = e->button() == Qt::LeftButton && !contentsRect().contains(e->position().toPoint())
                      ? plat::GetWindowRect(this)
                      : plat::WinRect{};
    CDocumentChildFrame::mousePressEvent(e);
}

void CAnimFrm::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        m_pressRect = {};
    CDocumentChildFrame::mouseReleaseEvent(e);
}

void CAnimFrm::PlaceInitially()
{
    if (CAnimView* view = GetAnimView(); view && view->HasAnimation()) {
        view->SizeToAnimation();
        return;
    }
    QSize room(600, 400);
    if (QMdiArea* area = mdiArea())
        room = room.boundedTo(area->viewport()->size());
    setGeometry(0, 0, std::max(kMinimumSize, room.width()), std::max(kMinimumSize, room.height()));
}

void CAnimFrm::showEvent(QShowEvent* e)
{
    if (m_firstShow) {
        m_firstShow = false;
        COstrelApp* app = GetOstrelApp();
        // A window the layout gave back its saved placement keeps it.
        if (!app || !app->m_layoutBusy || !property(COstrelApp::kRestoredPlacementProperty).toBool())
            PlaceInitially();
        // Opened in the background: it starts as an icon.
        if (app && app->m_openingMinimised) {
            CDocumentChildFrame::showEvent(e);
            showMinimized();
            return;
        }
    }
    CDocumentChildFrame::showEvent(e);
}

void CAnimFrm::closeEvent(QCloseEvent* e)
{
    // Under the user lock nobody may be asked to save: the animation closes as it is.
    COstrelApp* app = GetOstrelApp();
    if (app && app->IsLocked())
        if (CAnimView* view = GetAnimView(); view && view->GetAnimDoc())
            view->GetAnimDoc()->SetModifiedFlag(false);
    CDocumentChildFrame::closeEvent(e);
}
