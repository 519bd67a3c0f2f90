/*
 * Ties documents, views and MDI frames together and controls the order in which they die.
 * Templates own their documents through unique_ptr, while a document and its views hold plain
 * pointers to each other that both sides clear when they part. An open runs from DocManager
 * through a matching DocTemplate, which makes the document, loads it, then builds a frame and view
 * around it. A close can start from a frame, a view or the document, and ends in
 * DocTemplate::RemoveDocument, which deletes the document. While a BusyScope is alive, frames
 * refuse to close and OnCloseDocument is put off.
 */
#include "platform/gui/DocView.h"

#include "platform/base/FileSystem.h"
#include "platform/gui/Dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>
#include <exception>
#include <filesystem>

namespace plat {

// ---------------------------------------------------------------- Document

Document::Document() = default;

Document::~Document()
{
    // Views can outlive the document. Clearing their back pointers keeps ~View from calling
    // RemoveView on freed memory.
    for (View* v : m_views)
        v->m_document = nullptr;
}

void Document::SetPathName(const std::string& path, bool addToRecent)
{
    m_path = path;
    // "/work/plan.qim" gives the title "plan.qim". SetTitle is virtual, so a derived document can
    // decorate the name, and it also refreshes the frame captions.
    SetTitle(std::filesystem::path(path).filename().string());
    if (addToRecent && m_template && m_template->m_manager)
        m_template->m_manager->Recent().Add(path);
}

void Document::SetTitle(const std::string& title)
{
    m_title = title;
    for (View* v : m_views)
        if (MDIChildFrame* f = v->GetParentFrame())
            f->OnUpdateFrameTitle();
}

void Document::SetModifiedFlag(bool modified)
{
    m_modified = modified;
}

void Document::AddView(View* view)
{
    // Null and already attached views are ignored, so a view appears in the list at most once and
    // its position can serve as its window number.
    if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end())
        return;
    // A view belongs to one document at a time. Leaving the former one may delete that document,
    // if this was its last view and it has m_autoDelete set.
    if (view->m_document && view->m_document != this)
        view->m_document->RemoveView(view);
    m_views.push_back(view);
    view->m_document = this;
}

void Document::RemoveView(View* view)
{
    auto it = std::find(m_views.begin(), m_views.end(), view);
    if (it == m_views.end())
        return;
    m_views.erase(it);
    view->m_document = nullptr;
    // Losing the last view closes the document, so a caller must not touch it after this call
    // unless it knows the document survives. m_closing blocks this path while OnCloseDocument
    // takes the views off itself, otherwise the document would be deleted in the middle of that
    // loop.
    if (m_views.empty() && m_autoDelete && !m_closing && m_template)
        m_template->RemoveDocument(this); // deletes this
}

void Document::UpdateAllViews(View* sender, intptr_t hint, void* hintObject)
{
    // A view may close itself on a hint; walk a copy.
    const std::vector<View*> views = m_views;
    // Each pointer is looked up in the live list before it is used, because an earlier OnUpdate
    // may have removed or deleted that view.
    for (View* v : views)
        if (v != sender && std::find(m_views.begin(), m_views.end(), v) != m_views.end())
            v->OnUpdate(sender, hint, hintObject);
}

bool Document::OnNewDocument()
{
    // The title stays as it was; DocTemplate::OpenDocumentFile gives the numbered one after this
    // has answered true.
    DeleteContents();
    m_path.clear();
    SetModifiedFlag(false);
    return true;
}

bool Document::OnOpenDocument(const std::string&)
{
    // The base reads nothing and leaves the path alone. The template calls SetPathName only after
    // a successful open, so a refused file does not reach the recent list.
    DeleteContents();
    SetModifiedFlag(false);
    return true;
}

bool Document::OnSaveDocument(const std::string&)
{
    SetModifiedFlag(false);
    return true;
}

void Document::OnCloseDocument()
{
    // Deleting frames and views below can lead back here; a close already under way must not start
    // again.
    if (m_closing)
        return;
    if (IsBusy()) {
        // The work's caller goes on using the document after the work, and may still show a
        // box or a dialog with it: the close waits for the main loop.
        if (!m_closeWhenIdle && QCoreApplication::instance())
            RunWhenMainLoopFree(QCoreApplication::instance(), [self = std::weak_ptr<Document*>(m_self)] {
                // m_self dies with the document, so a failed lock means the document was deleted
                // while the close was waiting, and nothing is left to do.
                const std::shared_ptr<Document*> alive = self.lock();
                if (!alive)
                    return true;
                Document* d = *alive;
                if (d->IsBusy())
                    return false;
                if (d->m_closeWhenIdle) {
                    // Cleared before the close runs, so that a close which finds the document busy
                    // once more can queue a new wait.
                    d->m_closeWhenIdle = false;
                    d->OnCloseDocument();
                }
                return true;
            });
        // Further close requests during the same work find this flag set and do not queue a second
        // callback.
        m_closeWhenIdle = true;
        return;
    }
    // Must be set before the first RemoveView, which would otherwise delete this document on
    // reaching the last view.
    m_closing = true;
    // RemoveView erases from m_views, so the loop needs its own copy.
    const std::vector<View*> views = m_views;
    for (View* v : views) {
        // Detaching first means ~View finds no document to call back. The frame can still be found
        // afterwards, because GetParentFrame walks the widget parents and not the document.
        // Deleting the frame takes its view along.
        RemoveView(v);
        if (MDIChildFrame* f = v->GetParentFrame())
            delete f;
        else
            delete v;
    }
    DeleteContents();
    // A document without a template is not deleted here and stays with whoever made it.
    if (m_template)
        m_template->RemoveDocument(this); // deletes this
}

std::string Document::GetDocumentName() const
{
    // The file's own name: a title may carry the document's changed mark.
    std::string name = m_path.empty() ? m_title : std::filesystem::path(m_path).filename().string();
    return name.empty() ? "Untitled" : name;
}

bool Document::SaveModified()
{
    if (!IsModified())
        return true;
    const std::string question = "Save changes to " + GetDocumentName() + "?";
    switch (AppMessageBox(question, MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDYES:
        // Yes on a document that has no path yet answers false, just as a failed save does, so the
        // caller keeps the document open.
        return !m_path.empty() && OnSaveDocument(m_path);
    case IDNO:
        return true;
    default:
        return false;
    }
}

bool Document::CanCloseFrame(MDIChildFrame*)
{
    return SaveModified();
}

// Marks the document busy for the lifetime of the scope; a null document makes the scope do
// nothing. Scopes may nest: with "being saved" outside and "being checked" inside, m_busy is 2 and
// the inner text shows until the inner scope ends, then "being saved" returns. They must end in
// reverse order, as locals do, or the wrong text is put back. The document has to outlive the
// scope.
Document::BusyScope::BusyScope(Document* document, std::string what) : m_document(document)
{
    if (!m_document)
        return;
    m_outer = std::move(m_document->m_busyText);
    m_document->m_busyText = std::move(what);
    ++m_document->m_busy;
}

Document::BusyScope::~BusyScope()
{
    if (!m_document)
        return;
    m_document->m_busyText = std::move(m_outer);
    --m_document->m_busy;
}

// ---------------------------------------------------------------- View

View::View(QWidget* parent) : QWidget(parent)
{
    RegisterWindow(this, this);
}

View::~View()
{
    UnregisterWindow(this);
    // This may delete the document when its last view goes, so m_document must not be used
    // afterwards.
    if (m_document)
        m_document->RemoveView(this);
}

MDIChildFrame* View::GetParentFrame() const
{
    // Walks all ancestors and not just the parent, so a view inside a splitter or another
    // container still finds its frame.
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* f = qobject_cast<MDIChildFrame*>(p))
            return f;
    return nullptr;
}

void View::OnInitialUpdate()
{
    // Runs the ordinary update with no sender and hint 0, so a derived view that overrides only
    // OnUpdate is also filled at the start.
    OnUpdate(nullptr, 0, nullptr);
}

void View::OnUpdate(View*, intptr_t, void*)
{
    update();
}

LRESULT View::WindowProc(uint32_t, WPARAM, LPARAM)
{
    return 0;
}

// ---------------------------------------------------------------- frames

MDIChildFrame::MDIChildFrame(QWidget* parent) : QMdiSubWindow(parent)
{
    // An accepted close only posts the deletion of the frame. CloseAllChildFrames relies on this
    // and flushes those deletions itself.
    setAttribute(Qt::WA_DeleteOnClose);
    RegisterWindow(this, this);
}

// Inside this destructor the virtual GetActiveView resolves to this class's version, so only a
// view set directly as the frame's widget is deleted by hand. Views deeper inside go when Qt
// deletes the child widgets.
MDIChildFrame::~MDIChildFrame()
{
    UnregisterWindow(this);
    // The view goes with the frame; let it leave its document first, while the
    // frame is still whole.
    if (View* v = GetActiveView())
        delete v;
}

View* MDIChildFrame::GetActiveView() const
{
    return qobject_cast<View*>(widget());
}

Document* MDIChildFrame::GetActiveDocument() const
{
    View* v = GetActiveView();
    return v ? v->GetDocument() : nullptr;
}

void MDIChildFrame::OnUpdateFrameTitle()
{
    Document* doc = GetActiveDocument();
    if (!doc)
        return;
    std::string title = doc->GetTitle();
    const auto& views = doc->GetViews();
    // Numbers appear only when several views share the document: two views on "plan.qim" are
    // captioned "plan.qim:1" and "plan.qim:2", in the order the views were added.
    if (views.size() > 1) {
        auto it = std::find(views.begin(), views.end(), GetActiveView());
        title += ":" + std::to_string((it - views.begin()) + 1);
    }
    setWindowTitle(QString::fromStdString(title));
}

LRESULT MDIChildFrame::WindowProc(uint32_t message, WPARAM, LPARAM)
{
    // Goes through close() so that closeEvent can still refuse.
    if (message == WM_CLOSE)
        close();
    return 0;
}

void MDIChildFrame::closeEvent(QCloseEvent* e)
{
    Document* doc = GetActiveDocument();
    // Tested before the save question, since the running work is still using the document and no
    // answer could let it close now.
    if (doc && doc->IsBusy()) {
        const std::string why =
            "You cannot close " + doc->GetDocumentName() + " while it is " + doc->GetBusyText();
        AppMessageBox(why + ".", MB_OK | MB_ICONEXCLAMATION);
        e->ignore();
        return;
    }
    // Only the frame of the last view asks about saving; with two views open, closing one loses
    // nothing because the other still shows the document.
    if (doc && doc->GetViews().size() == 1 && !doc->CanCloseFrame(this)) {
        e->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(e);
}

MDIFrame::MDIFrame(QWidget* parent) : QMainWindow(parent), m_area(new QMdiArea(this))
{
    setCentralWidget(m_area);
    RegisterWindow(this, this);
}

MDIFrame::~MDIFrame()
{
    UnregisterWindow(this);
}

MDIChildFrame* MDIFrame::MDIGetActive() const
{
    QMdiSubWindow* w = m_area->activeSubWindow();
    if (!w) {
        // Without a focused window system (offscreen) Qt may report none.
        const auto list = m_area->subWindowList(QMdiArea::ActivationHistoryOrder);
        // The activation history runs from oldest to newest, so its last entry is the frame used
        // most recently.
        if (!list.isEmpty())
            w = list.back();
    }
    return qobject_cast<MDIChildFrame*>(w);
}

std::vector<MDIChildFrame*> MDIFrame::GetChildFrames() const
{
    std::vector<MDIChildFrame*> out;
    for (QMdiSubWindow* w : m_area->subWindowList(QMdiArea::StackingOrder))
        if (auto* f = qobject_cast<MDIChildFrame*>(w))
            out.push_back(f);
    return out;
}

void MDIFrame::MDIActivate(MDIChildFrame* frame)
{
    if (frame)
        m_area->setActiveSubWindow(frame);
}

void MDIFrame::MDINext(bool previous)
{
    if (previous)
        m_area->activatePreviousSubWindow();
    else
        m_area->activateNextSubWindow();
}

Document* MDIFrame::GetActiveDocument() const
{
    MDIChildFrame* f = MDIGetActive();
    return f ? f->GetActiveDocument() : nullptr;
}

View* MDIFrame::GetActiveView() const
{
    MDIChildFrame* f = MDIGetActive();
    return f ? f->GetActiveView() : nullptr;
}

bool MDIFrame::CloseAllChildFrames()
{
    bool all = true;
    // The list is a snapshot of the open frames. The first refusal ends the loop, and frames
    // closed before it stay closed.
    for (MDIChildFrame* f : GetChildFrames()) {
        if (!f->close()) {
            all = false;
            break;
        }
    }
    // Closed frames would go at the next turn of the event loop; their
    // documents go with them now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return all;
}

namespace {

// Height of the row the minimised frames take at the bottom, 0 when none is minimised.
int IconRowHeight(const QList<QMdiSubWindow*>& windows)
{
    int height = 0;
    for (QMdiSubWindow* w : windows)
        if (w->isMinimized() && w->isVisible())
            height = std::max(height, w->height());
    return height;
}

} // namespace

void MDIFrame::MDITile(bool horizontal)
{
    const QList<QMdiSubWindow*> all = m_area->subWindowList(QMdiArea::StackingOrder);
    std::vector<QMdiSubWindow*> frames;
    // Qt lists the stacking order from bottom to top; walking it backwards puts the topmost frame
    // first, which gives it the first cell.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if ((*it)->isVisible() && !(*it)->isMinimized())
            frames.push_back(*it);
    const int n = static_cast<int>(frames.size());
    if (n == 0)
        return;
    for (QMdiSubWindow* w : frames)
        if (w->isMaximized())
            w->showNormal();
    // Done before the area is measured, so the row of minimised frames is in place at the bottom
    // when its height is taken off.
    MDIIconArrange();
    QRect area = m_area->viewport()->rect();
    area.setBottom(area.bottom() - IconRowHeight(all));
    if (area.width() <= 0 || area.height() <= 0)
        return;
    // Lanes are rows when tiling horizontally, columns when tiling vertically; each lane is
    // split the other way among its frames, the last lanes holding one more.
    int across = 1;
    // Finds the largest whole number whose square does not exceed n: 1 for up to three frames, 2
    // for four to eight, 3 from nine.
    while ((across + 1) * (across + 1) <= n)
        ++across;
    // Division rounded up. Five frames give across 2 and (5 + 1) / 2 = 3 lanes.
    const int lanes = (n + across - 1) / across;
    const int laneSpan = horizontal ? area.height() : area.width();
    const int crossSpan = horizontal ? area.width() : area.height();
    int next = 0;
    for (int lane = 0; lane < lanes; ++lane) {
        // The remainder goes to the last lanes. For five frames in three lanes n % lanes is 2, so
        // lanes 0, 1 and 2 hold 1, 2 and 2 frames.
        const int count = n / lanes + (lane >= lanes - n % lanes ? 1 : 0);
        // Multiplying before dividing makes neighbouring lanes share an edge and the last one
        // reach the full span: 100 pixels in three lanes split at 0, 33, 66 and 100.
        const int a0 = lane * laneSpan / lanes, a1 = (lane + 1) * laneSpan / lanes;
        for (int k = 0; k < count && next < n; ++k, ++next) {
            const int b0 = k * crossSpan / count, b1 = (k + 1) * crossSpan / count;
            const QRect r = horizontal ? QRect(area.left() + b0, area.top() + a0, b1 - b0, a1 - a0)
                                       : QRect(area.left() + a0, area.top() + b0, a1 - a0, b1 - b0);
            frames[size_t(next)]->setGeometry(r);
        }
    }
}

void MDIFrame::MDIIconArrange()
{
    const QRect area = m_area->viewport()->rect();
    int x = area.left();
    // QRect::bottom() is the last row inside the rectangle; adding one gives the edge just below
    // it, from which the heights are subtracted.
    int bottom = area.bottom() + 1;
    int rowHeight = 0;
    for (QMdiSubWindow* w : m_area->subWindowList(QMdiArea::CreationOrder)) {
        if (!w->isMinimized() || !w->isVisible())
            continue;
        const QSize size = w->size();
        // The first test lets a frame wider than the whole area stay at the start of its row. With
        // an area 500 wide and frames of 160, three fit up to x = 480, and the fourth would end at
        // 640 and so opens the next row.
        if (x > area.left() && x + size.width() > area.right() + 1) {
            x = area.left();
            // The next row starts above the tallest frame of the row just filled.
            bottom -= rowHeight;
            rowHeight = 0;
        }
        w->move(x, bottom - size.height());
        x += size.width();
        rowHeight = std::max(rowHeight, size.height());
    }
}

void MDIFrame::closeEvent(QCloseEvent* e)
{
    if (!CloseAllChildFrames()) {
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
}

LRESULT MDIFrame::WindowProc(uint32_t message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        close();
    return 0;
}

// ---------------------------------------------------------------- templates

namespace {
std::string Lower(std::string s)
{
    // Going through unsigned char matters because std::tolower is undefined for negative values,
    // which bytes above 127 have where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

DocTemplate::DocTemplate(std::string name, std::string extension, DocumentFactory makeDocument,
                         ViewFactory makeView, FrameFactory makeFrame)
    : m_name(std::move(name)), m_extension(std::move(extension)), m_makeDocument(std::move(makeDocument)),
      m_makeView(std::move(makeView)), m_makeFrame(std::move(makeFrame))
{
}

DocTemplate::~DocTemplate()
{
    // The documents are destroyed with m_documents after this body; detaching them first keeps
    // them from reaching into a template that is going away.
    for (auto& d : m_documents)
        d->m_template = nullptr;
}

bool DocTemplate::MatchesExtension(const std::string& path) const
{
    // The extension is compared with its dot and without regard to case, so "A.QIM" matches
    // ".qim". A template with an empty extension matches no path.
    const std::string ext = Lower(std::filesystem::path(path).extension().string());
    return !m_extension.empty() && ext == Lower(m_extension);
}

Document* DocTemplate::OpenDocumentFile(const std::string& path, bool makeVisible)
{
    if (!m_makeDocument)
        return nullptr;
    std::unique_ptr<Document> doc = m_makeDocument();
    if (!doc)
        return nullptr;
    // Set before loading, so an overridden OnNewDocument or OnOpenDocument can already ask for its
    // template, and SetPathName can reach the recent list.
    doc->m_template = this;
    Document* raw = doc.get();
    // The list owns the document from here on, so each failure below has to go through
    // RemoveDocument or OnCloseDocument to free it.
    m_documents.push_back(std::move(doc));
    // A document's own reader answers what it cannot read; an exception that still gets
    // here (a medium that fails under a reader) refuses the document, and the program goes on.
    auto refuse = [&](const std::exception& e) {
        AppMessageBox("The document \"" + path + "\" could not be opened: " + e.what(), MB_OK | MB_ICONSTOP);
        return nullptr;
    };
    bool ok;
    try {
        if (path.empty()) {
            ok = raw->OnNewDocument();
            if (ok)
                raw->SetTitle(m_name + std::to_string(++m_untitled));
        } else {
            // Lives only inside this block, so it has ended before a handler below shows its
            // message box.
            WaitCursor wait;
            ok = raw->OnOpenDocument(path);
            if (ok)
                raw->SetPathName(path, true);
        }
    } catch (const std::exception& e) {
        RemoveDocument(raw);
        return refuse(e);
    }
    if (!ok) {
        RemoveDocument(raw);
        return nullptr;
    }
    MDIChildFrame* frame = nullptr;
    try {
        frame = CreateNewFrame(raw);
    } catch (const std::exception& e) {
        // Its views and frame go with it.
        raw->OnCloseDocument();
        return refuse(e);
    }
    // A null frame is not a failure: the document is still returned, but without a view. Callers
    // that need one check GetViews.
    if (frame && makeVisible)
        frame->show();
    return raw;
}

MDIChildFrame* DocTemplate::CreateNewFrame(Document* doc)
{
    if (!doc || !m_makeView)
        return nullptr;
    MDIFrame* main = m_manager ? m_manager->GetMainFrame() : nullptr;
    MDIChildFrame* frame = m_makeFrame ? m_makeFrame() : new MDIChildFrame;
    View* view = m_makeView();
    // Either factory may answer null; whichever object was made is freed, and the document is left
    // without a new view.
    if (!frame || !view) {
        delete view;
        delete frame;
        return nullptr;
    }
    // The view joins its document before the caption is set, because the frame finds the document
    // through its view. The initial update follows once both links exist, so the view can reach
    // its document and its frame.
    doc->AddView(view);
    frame->setWidget(view);
    if (main)
        main->MdiArea()->addSubWindow(frame);
    frame->OnUpdateFrameTitle();
    view->OnInitialUpdate();
    if (main)
        main->MDIActivate(frame);
    return frame;
}

std::vector<Document*> DocTemplate::GetDocuments() const
{
    // Returns a copy of plain pointers, which lets callers close documents while looping. Each
    // pointer is good only until its document is removed.
    std::vector<Document*> out;
    for (const auto& d : m_documents)
        out.push_back(d.get());
    return out;
}

void DocTemplate::RemoveDocument(Document* doc)
{
    for (auto it = m_documents.begin(); it != m_documents.end(); ++it) {
        if (it->get() == doc) {
            // Ownership is taken out of the list before the destructor runs, so the list no longer
            // holds the document while it is being destroyed. A document not in the list is
            // ignored.
            std::unique_ptr<Document> keep = std::move(*it);
            m_documents.erase(it);
            keep->m_template = nullptr;
            return; // keep deletes the document here
        }
    }
}

// ---------------------------------------------------------------- manager

CommandLineInfo ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLineInfo info;
    bool print = false;
    for (const std::string& a : args) {
        // With "/p" and "/home/a.qim", the first is a known switch and the second, though it
        // begins with a slash, falls through and becomes the path, which gives FilePrint.
        if (a.size() > 1 && (a[0] == '/' || a[0] == '-')) {
            // Paths begin with a slash here too: only the known switches are switches.
            const std::string flag = Lower(a.substr(1));
            static const char* const kSwitches[] = {"p", "pt", "dde", "automation", "embedding", "n"};
            bool known = false;
            for (const char* k : kSwitches)
                known |= flag == k;
            if (known) {
                print |= flag == "p";
                continue;
            }
        }
        // The first path wins and later ones are dropped.
        if (info.path.empty())
            info.path = a;
    }
    // A lone "/p" leaves the kind at FileNew, since there is no file to print.
    if (!info.path.empty())
        info.kind = print ? CommandLineInfo::FilePrint : CommandLineInfo::FileOpen;
    return info;
}

DocManager::DocManager(MDIFrame* mainFrame) : m_mainFrame(mainFrame) {}

DocTemplate* DocManager::AddDocTemplate(std::unique_ptr<DocTemplate> t)
{
    // The template must not be null. Registration order counts: the first one serves FileNew, and
    // the first with a matching extension opens a file.
    t->m_manager = this;
    m_templates.push_back(std::move(t));
    return m_templates.back().get();
}

Document* DocManager::FindOpenDocument(const std::string& path) const
{
    for (const auto& t : m_templates)
        for (Document* d : t->GetDocuments())
            if (SameFile(d->GetPathName(), path))
                return d;
    return nullptr;
}

Document* DocManager::OpenDocumentFile(const std::string& path)
{
    if (path.empty())
        return nullptr;
    if (Document* d = FindOpenDocument(path)) {
        if (m_mainFrame && !d->GetViews().empty())
            if (MDIChildFrame* f = d->GetViews().front()->GetParentFrame())
                m_mainFrame->MDIActivate(f);
        return d;
    }
    for (const auto& t : m_templates)
        if (t->MatchesExtension(path))
            return t->OpenDocumentFile(path);
    // A single template takes files of any extension; with several, an unmatched extension answers
    // null.
    if (!m_templates.empty() && m_templates.size() == 1)
        return m_templates.front()->OpenDocumentFile(path);
    return nullptr;
}

Document* DocManager::FindBusyDocument() const
{
    for (const auto& t : m_templates)
        for (Document* d : t->GetDocuments())
            if (d->IsBusy())
                return d;
    return nullptr;
}

bool DocManager::CloseAllDocuments(bool askToSave)
{
    // Checked across all templates before anything closes, so one busy document leaves the others
    // untouched.
    if (FindBusyDocument())
        return false;
    for (const auto& t : m_templates) {
        for (Document* d : t->GetDocuments()) {
            // A refusal stops here, but documents already passed in the loop have been closed.
            // Without askToSave, changes are dropped unasked.
            if (askToSave && !d->SaveModified())
                return false;
            d->OnCloseDocument();
        }
    }
    return true;
}

bool DocManager::ProcessShellCommand(const CommandLineInfo& info)
{
    switch (info.kind) {
    case CommandLineInfo::Nothing:
        return true;
    case CommandLineInfo::FileNew:
        return !m_templates.empty() && m_templates.front()->OpenDocumentFile(std::string()) != nullptr;
    case CommandLineInfo::FileOpen:
        return OpenDocumentFile(info.path) != nullptr;
    case CommandLineInfo::FilePrint: {
        Document* d = OpenDocumentFile(info.path);
        if (!d)
            return false;
        // Printing is left to the first view, whose base version answers false. The document is
        // closed whether or not printing worked.
        bool ok = !d->GetViews().empty() && d->GetViews().front()->OnFilePrint();
        d->OnCloseDocument();
        return ok;
    }
    }
    return false;
}

} // namespace plat
