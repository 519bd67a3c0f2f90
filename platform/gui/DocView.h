#pragma once
// Document/view framework over QMainWindow and QMdiArea: templates make
// documents, their views and the child frames that hold the views; documents
// tell their views of changes by numbered hints with an optional object.
#include "platform/base/FileSystem.h"
#include "platform/gui/Message.h"

#include <QMainWindow>
#include <QMdiSubWindow>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMdiArea;

namespace plat {

class DocTemplate;
class DocManager;
class View;
class MDIFrame;
class MDIChildFrame;

class Document {
public:
    Document();
    virtual ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const std::string& GetPathName() const { return m_path; }
    // Also sets the title to the file name and, when asked, adds the path to the
    // recent-file list.
    virtual void SetPathName(const std::string& path, bool addToRecent = true);
    const std::string& GetTitle() const { return m_title; }
    virtual void SetTitle(const std::string& title);
    bool IsModified() const { return m_modified; }
    virtual void SetModifiedFlag(bool modified = true);

    DocTemplate* GetDocTemplate() const { return m_template; }
    const std::vector<View*>& GetViews() const { return m_views; }
    void AddView(View* view);
    void RemoveView(View* view);
    // Tells every view but the sender.
    void UpdateAllViews(View* sender, intptr_t hint = 0, void* hintObject = nullptr);

    virtual bool OnNewDocument();
    virtual bool OnOpenDocument(const std::string& path);
    virtual bool OnSaveDocument(const std::string& path);
    // Closes the document's frames; the template then deletes the document.
    virtual void OnCloseDocument();
    virtual void DeleteContents() {}
    // Asks whether to save a modified document: Yes saves (and answers whether
    // that worked), No discards, Cancel answers false.
    virtual bool SaveModified();
    // Whether the document may close now; the base answers SaveModified.
    virtual bool CanCloseFrame(MDIChildFrame* frame);
    // When false, closing the last view does not close the document.
    bool m_autoDelete = true;

    // Work that reads or writes the document while the window's events are served (a save or
    // an open with its progress window) holds it busy for as long as it runs: no event may free
    // what the work uses. Meanwhile its frames refuse to close, CloseAllDocuments refuses, and
    // OnCloseDocument closes it once the work has ended and the main loop is free (IsMainLoopFree).
    class BusyScope {
    public:
        // what: how the user hears of the work ("being saved").
        BusyScope(Document* document, std::string what);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        Document* m_document;
        std::string m_outer;
    };
    bool IsBusy() const { return m_busy > 0; }
    // What the work does to the document ("being saved"); empty when it is not busy.
    const std::string& GetBusyText() const { return m_busyText; }
    // The document's file name, as the user's questions name it.
    std::string GetDocumentName() const;

private:
    friend class DocTemplate;
    DocTemplate* m_template = nullptr;
    std::vector<View*> m_views;
    std::string m_path;
    std::string m_title;
    bool m_modified = false;
    bool m_closing = false;
    int m_busy = 0;
    std::string m_busyText;
    bool m_closeWhenIdle = false;
    // Outlives the document for a close that waits for its work to end.
    std::shared_ptr<Document*> m_self = std::make_shared<Document*>(this);
};

class View : public QWidget, public MessageTarget {
    Q_OBJECT
public:
    explicit View(QWidget* parent = nullptr);
    ~View() override;

    Document* GetDocument() const { return m_document; }
    MDIChildFrame* GetParentFrame() const;
    virtual void OnInitialUpdate();
    virtual void OnUpdate(View* sender, intptr_t hint, void* hintObject);
    // Printing of a document given with the print request on the command line.
    virtual bool OnFilePrint() { return false; }
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class Document;
    Document* m_document = nullptr;
};

class MDIChildFrame : public QMdiSubWindow, public MessageTarget {
    Q_OBJECT
public:
    explicit MDIChildFrame(QWidget* parent = nullptr);
    ~MDIChildFrame() override;
    // The frame's widget when it is a view; frames that split their client area answer their main pane.
    virtual View* GetActiveView() const;
    Document* GetActiveDocument() const;
    // Title from the document's title.
    virtual void OnUpdateFrameTitle();
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

protected:
    void closeEvent(QCloseEvent* e) override;
};

class MDIFrame : public QMainWindow, public MessageTarget {
    Q_OBJECT
public:
    explicit MDIFrame(QWidget* parent = nullptr);
    ~MDIFrame() override;
    QMdiArea* MdiArea() const { return m_area; }
    MDIChildFrame* MDIGetActive() const;
    std::vector<MDIChildFrame*> GetChildFrames() const;
    void MDIActivate(MDIChildFrame* frame);
    // Activates the child after the active one, or the one before it.
    void MDINext(bool previous);
    Document* GetActiveDocument() const;
    View* GetActiveView() const;
    // Closes every child frame, each asking to save its modified document;
    // false (and the frames left open) when one refused.
    bool CloseAllChildFrames();
    // Fills the client area above the row of minimised frames with the other frames, topmost
    // first: horizontally as bands one above another, vertically as columns side by side; past
    // three frames both give a grid, the larger frames last. Maximised frames are restored.
    void MDITile(bool horizontal);
    // Lines the minimised frames up along the bottom of the client area, left to right,
    // starting a row higher where a row is full.
    void MDIIconArrange();
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

protected:
    // The main window closes only after all its documents did.
    void closeEvent(QCloseEvent* e) override;

private:
    QMdiArea* m_area;
};

// The most recently used document paths, newest first, one entry for each file (see SameFile),
// stored as "File1".."FileN" under a registry key. Whether two names are one file is told from
// what was learnt of each when its document was opened or saved, never by asking the file
// system again: a listed file on a medium that no longer answers holds neither a start nor an
// open of another document.
class RecentFileList {
public:
    explicit RecentFileList(int size = 4);
    // The path of a document being opened or saved: asks the file system about it alone.
    void Add(const std::string& path);
    void Remove(int index);
    int GetSize() const { return m_size; }
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    const std::string& operator[](int index) const { return m_entries.at(static_cast<size_t>(index)).path; }
    // Registry key path under HKEY_CURRENT_USER, e.g. "Software\Brellin\Zelk\Recent File List".
    bool ReadList(const std::string& keyPath);
    bool WriteList(const std::string& keyPath) const;

private:
    struct Entry {
        std::string path;
        FileIdentity identity; // the device and inode only when learnt in this run
    };
    static bool SameEntry(const Entry& a, const Entry& b);

    int m_size;
    std::vector<Entry> m_entries;
};

class DocTemplate {
public:
    using DocumentFactory = std::function<std::unique_ptr<Document>()>;
    using ViewFactory = std::function<View*()>;
    using FrameFactory = std::function<MDIChildFrame*()>;

    // extension with its dot (".qim"); the frame factory may be empty.
    DocTemplate(std::string name, std::string extension, DocumentFactory makeDocument, ViewFactory makeView,
                FrameFactory makeFrame = {});
    virtual ~DocTemplate();

    const std::string& GetName() const { return m_name; }
    const std::string& GetExtension() const { return m_extension; }
    bool MatchesExtension(const std::string& path) const;
    // An empty path makes a new document. Answers null when the document cannot
    // be made or opened (its OnOpenDocument reports why).
    Document* OpenDocumentFile(const std::string& path, bool makeVisible = true);
    std::vector<Document*> GetDocuments() const;
    // Removes and deletes the document (its frames must be gone or going).
    void RemoveDocument(Document* doc);
    // Another view and frame on an open document.
    MDIChildFrame* CreateNewFrame(Document* doc);
    // The menu the main frame shows while one of this template's windows is
    // active; 0 keeps the frame's own menu.
    void SetMenuResource(int id) { m_menuResource = id; }
    int GetMenuResource() const { return m_menuResource; }

    DocManager* m_manager = nullptr;

private:
    std::string m_name;
    std::string m_extension;
    DocumentFactory m_makeDocument;
    ViewFactory m_makeView;
    FrameFactory m_makeFrame;
    int m_menuResource = 0;
    std::vector<std::unique_ptr<Document>> m_documents;
    int m_untitled = 0;
};

// What a command line asks for: nothing, a new document, open or print a file.
struct CommandLineInfo {
    enum Kind { Nothing, FileNew, FileOpen, FilePrint };
    Kind kind = FileNew;
    std::string path;
};
// "/p path" or "-p path" prints; a path opens; nothing gives FileNew. The
// program name is not part of args.
CommandLineInfo ParseCommandLine(const std::vector<std::string>& args);

class DocManager {
public:
    explicit DocManager(MDIFrame* mainFrame = nullptr);
    void SetMainFrame(MDIFrame* mainFrame) { m_mainFrame = mainFrame; }
    MDIFrame* GetMainFrame() const { return m_mainFrame; }
    DocTemplate* AddDocTemplate(std::unique_ptr<DocTemplate> t);
    const std::vector<std::unique_ptr<DocTemplate>>& GetTemplates() const { return m_templates; }
    // A document of that path already open is activated and answered instead
    // of opening it twice.
    Document* OpenDocumentFile(const std::string& path);
    Document* FindOpenDocument(const std::string& path) const;
    // Closes every document, asking to save modified ones; false when one refused, or (closing
    // none) while one is busy.
    bool CloseAllDocuments(bool askToSave = true);
    // An open document that work holds busy, or null.
    Document* FindBusyDocument() const;
    bool ProcessShellCommand(const CommandLineInfo& info);
    RecentFileList& Recent() { return m_recent; }

private:
    MDIFrame* m_mainFrame;
    std::vector<std::unique_ptr<DocTemplate>> m_templates;
    RecentFileList m_recent;
};

} // namespace plat
