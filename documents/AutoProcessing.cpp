/*
 * Notices when the files of open documents change on disk and brings the documents up to date. The
 * registry maps each document to a node that holds its path and the modification time last seen.
 * UpdateDocuments runs a pass: UpdateRegisteredDocuments hands each node to UpdateNode, and
 * UpdateDocument compares times, reloads and tells the views. Files that are missing, or that
 * changed under unsaved edits, are only flagged during the work and reported to the host at the
 * end. The map's keys are plain pointers, so a document must be unregistered before it is
 * destroyed.
 */
#include "documents/AutoProcessing.h"

#include "core/DateTime.h"
#include "core/Path.h"
#include "documents/ImageDoc.h"
#include "platform/base/FileSystem.h"
#include "platform/gui/DocView.h"

#include <new>
#include <sys/stat.h>

namespace {

// Not owned. The registry's destructor clears it, so that it does not outlive its object.
CAutoProcessing* g_registry = nullptr;

// The modification time in nanoseconds; false when the file's status cannot be read.
bool ModifiedNs(const std::string& path, int64_t& ns)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

int64_t FloorSeconds(int64_t ns)
{
    // Rounds down for times before 1970 as well, where plain division would round towards zero:
    // -1500000000 ns gives -2, not -1.
    return ns >= 0 ? ns / 1000000000LL : -((-ns + 999999999LL) / 1000000000LL);
}

} // namespace

CAutoProcessing* GetDocumentUpdateRegistry()
{
    return g_registry;
}
void SetDocumentUpdateRegistry(CAutoProcessing* registry)
{
    g_registry = registry;
}

// ------------------------------------------------------------------ nodes

void CAutoProcessingNode::CopyFrom(const CAutoProcessingNode& other)
{
    // Type and parent stay the node's own: a copy keeps its place in its tree.
    m_enabled = other.m_enabled;
    m_name = other.m_name;
}

void CAutoProcessingNode::Reset()
{
    m_enabled = false;
    m_name.clear();
}

bool CAutoProcessingNode::HasNewData(bool, bool, bool* exists, CTimesCollector* times)
{
    // A plain node has no file, so the outputs are reset and there is never new data.
    if (exists)
        *exists = false;
    if (times)
        times->clear();
    return false;
}

std::string CAutoProcessingNode::GetDisplayName(std::string* out, bool)
{
    if (out)
        *out = m_name;
    return m_name;
}

CAutoProcessingDocument::CAutoProcessingDocument(int type, CAutoProcessingNode* parent)
    : CAutoProcessingNode(type, parent)
{
    ResetDocumentPart();
}

void CAutoProcessingDocument::ResetDocumentPart()
{
    // Both fields hold the same moment, one in seconds and one in nanoseconds, and must change
    // together; HasNewData compares only the nanoseconds.
    m_fileTime = kNoFileTime;
    m_fileTimeNs = kNoFileTime * 1000000000LL;
    m_nameFromFile = true;
    m_path.clear();
    m_missingReported = false;
}

void CAutoProcessingDocument::CopyFrom(const CAutoProcessingNode& other)
{
    CAutoProcessingNode::CopyFrom(other);
    // The file times are not copied, so a caller that wants the copy to count as up to date calls
    // RefreshFileTime afterwards, as CopyRegistry does. From a plain node only the base part is
    // taken.
    if (auto* d = dynamic_cast<const CAutoProcessingDocument*>(&other)) {
        m_nameFromFile = d->m_nameFromFile;
        m_path = d->m_path;
    }
}

void CAutoProcessingDocument::Reset()
{
    CAutoProcessingNode::Reset();
    ResetDocumentPart();
}

bool CAutoProcessingDocument::RefreshFileTime()
{
    int64_t ns = 0;
    if (ModifiedNs(m_path, ns)) {
        m_fileTimeNs = ns;
        m_fileTime = FloorSeconds(ns);
        return true;
    }
    // Without a readable file the present moment stands in. If the file turns up later with any
    // other time, HasNewData reports it as new.
    m_fileTime = CTime::GetCurrentTime().GetTime();
    m_fileTimeNs = m_fileTime * 1000000000LL;
    return false;
}

bool CAutoProcessingDocument::HasNewData(bool, bool, bool* exists, CTimesCollector* times)
{
    if (exists)
        *exists = false;
    if (times)
        times->clear();
    int64_t ns = 0;
    if (!ModifiedNs(m_path, ns))
        return false;
    if (exists)
        *exists = true;
    if (times)
        times->push_back(ns);
    // Older counts too: a file replaced by an older one is new data.
    return ns != m_fileTimeNs;
}

std::string CAutoProcessingDocument::GetDisplayName(std::string* out, bool adopt)
{
    std::string result = m_name;
    if (m_nameFromFile || m_name.empty()) {
        GetFileTitle(m_path, result);
        // The file's title is stored only for a node named after its file; one whose own name is
        // merely empty shows the title but stays unnamed.
        if (m_nameFromFile && adopt)
            m_name = result;
    }
    if (out)
        *out = result;
    return result;
}

// Returns false when the file is missing or no open document belongs to it. True does not mean
// reloaded: it also covers no change, a disabled node and a change held back by unsaved edits;
// reloaded tells these apart.
bool CAutoProcessingDocument::UpdateDocument(bool honourEnabled, const DocumentMap& documents, bool tagNode,
                                             bool force, bool keepTime, plat::Document* document,
                                             bool* reloaded)
{
    if (reloaded)
        *reloaded = false;
    const bool active = honourEnabled && m_enabled;
    const bool probe = active && !keepTime;
    bool exists = false;
    CTimesCollector times;
    const bool newData = HasNewData(keepTime, probe, &exists, &times);
    // Taken over also by a disabled node, which so absorbs the change without a reload.
    if (newData && !keepTime && !times.empty()) {
        // Taken over before the reload, so one change is acted on once, even if the reload fails
        // or is held back. Since this time was read before the contents, a write during the reload
        // carries a later time and is noticed in the next pass.
        m_fileTimeNs = times.front();
        m_fileTime = FloorSeconds(m_fileTimeNs);
    }
    if (!exists)
        return false;
    // In an ordinary pass, with force and keepTime both false, only an enabled node with new data
    // goes on.
    if (!((active && newData) || force || keepTime))
        return true;
    if (!document) {
        for (const auto& [doc, node] : documents)
            if (node && plat::SameFile(node->GetPath(), m_path)) {
                document = doc;
                break;
            }
        if (!document)
            return false;
    }
    // Only a forced call on an inactive node ends here, with no view told.
    if (!active && !keepTime)
        return true;
    intptr_t code = CAutoProcessing::kHintTagged;
    // force comes before newData: a forced call tells the views but does not reload, even when the
    // file has changed.
    if (force) {
        code = keepTime ? CAutoProcessing::kHintKept : CAutoProcessing::kHintTagged;
    } else if (newData) {
        // Reloading would drop the user's unsaved changes: another copy of the
        // program or another program wrote the file. The changes stay and the
        // update pass reports the file.
        if (document->IsModified()) {
            // Only a mark, which UpdateDocuments collects and clears after the pass, so that no
            // box opens in the middle of it.
            m_changedUnderEdits = true;
            return true;
        }
        code = CAutoProcessing::kHintReloaded;
        if (auto* image = dynamic_cast<CImageDoc*>(document)) {
            // A failed reload shows only in reloaded; the views are still told and the return
            // value stays true.
            const bool ok = image->Reload();
            if (reloaded)
                *reloaded = ok;
        } else if (auto* other = dynamic_cast<IAutoReloadableDocument*>(document)) {
            if (other->ReloadImageDefinition()) {
                code = CAutoProcessing::kHintAnimationReloaded;
                if (reloaded)
                    *reloaded = true;
            }
        }
    }
    // The hint lives only until this function returns, so a view must not keep its address.
    CAutoUpdateHint hint(tagNode || force ? this : nullptr);
    document->UpdateAllViews(nullptr, code, &hint);
    return true;
}

// The caller owns the node. Null means memory ran out or the type is neither kPlain nor kDocument;
// kMacro, for one, is not made here.
CAutoProcessingNode* CreateAutoProcessingNode(int type, CAutoProcessingNode* parent)
{
    try {
        if (type == CAutoProcessingNode::kPlain)
            return new CAutoProcessingNode(type, parent);
        if (type == CAutoProcessingNode::kDocument)
            return new CAutoProcessingDocument(type, parent);
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

CAutoProcessingNode* CreateNodeOfSameType(const CAutoProcessingNode* node)
{
    // Only the type is taken over: the new node has no parent and none of the contents.
    return node ? CreateAutoProcessingNode(node->GetType(), nullptr) : nullptr;
}

std::string GetNodePathName(CAutoProcessingNode* node)
{
    std::string path;
    // Climbs from the node to the root, putting each name in front and skipping empty ones: "Leaf"
    // under an unnamed node under "Root" gives "Root > Leaf". Passing false for adopt keeps the
    // walk from changing a node's name.
    for (; node; node = node->GetParent()) {
        const std::string name = node->GetDisplayName(nullptr, false);
        if (name.empty())
            continue;
        path = path.empty() ? name : name + " > " + path;
    }
    return path;
}

// ------------------------------------------------------------------ registry

CAutoProcessing::CAutoProcessing(const CAutoProcessing& other) : CSettings(other)
{
    CopyRegistry(other);
}

CAutoProcessing& CAutoProcessing::operator=(const CAutoProcessing& other)
{
    // The test is needed because CopyRegistry empties this map first; assigning an object to
    // itself would lose all its entries.
    if (this != &other)
        CopyRegistry(other);
    return *this;
}

CAutoProcessing::~CAutoProcessing()
{
    // Only the registry in use clears the pointer; destroying a copy leaves it alone.
    if (g_registry == this)
        g_registry = nullptr;
}

CAutoProcessingDocument* CAutoProcessing::GetNode(plat::Document* document) const
{
    const auto it = m_documents.find(document);
    return it == m_documents.end() ? nullptr : it->second.get();
}

void CAutoProcessing::RegisterDocument(plat::Document* document, const std::string& path)
{
    // A document already registered keeps its node and path; UpdateDocumentPath is the way to
    // change them.
    if (!document || IsRegistered(document))
        return;
    std::unique_ptr<CAutoProcessingDocument> node(static_cast<CAutoProcessingDocument*>(
        CreateAutoProcessingNode(CAutoProcessingNode::kDocument, nullptr)));
    if (!node)
        return;
    node->SetEnabled(true);
    node->SetPath(path);
    // Must follow SetPath, since it reads the time of that path. The state on disk now becomes the
    // baseline, so the first pass does not reload a file just opened.
    node->RefreshFileTime();
    try {
        m_documents.emplace(document, std::move(node));
    } catch (const std::bad_alloc&) {
    }
}

void CAutoProcessing::UnregisterDocument(plat::Document* document)
{
    m_documents.erase(document);
}

void CAutoProcessing::UpdateDocumentPath(plat::Document* document, const std::string& path)
{
    if (CAutoProcessingDocument* node = GetNode(document)) {
        // An empty path keeps the old one, yet the time is still read anew. Clearing the mark
        // below lets a missing file be reported again.
        if (!path.empty())
            node->SetPath(path);
        node->RefreshFileTime();
        node->m_missingReported = false;
    }
}

void CAutoProcessing::RefreshDocumentTime(plat::Document* document)
{
    // Whatever is on disk now counts as seen, so the next pass does not take it for new data.
    if (CAutoProcessingDocument* node = GetNode(document))
        node->RefreshFileTime();
}

// False when at least one document's update failed, for instance because its file is missing.
bool CAutoProcessing::UpdateDocuments(bool* anyReloaded)
{
    if (m_host)
        m_host->ShowUpdateStatus("Updating documents with latest data...");
    const bool result = UpdateRegisteredDocuments(anyReloaded);
    if (m_host)
        m_host->RestoreUpdateStatus();
    // Reported after the idle text is back, so that the report stays in view.
    if (m_host) {
        std::vector<std::pair<plat::Document*, std::string>> missing;
        // A missing file is reported once and not in each pass; the mark falls when the file is
        // back, so a second loss is reported again.
        for (const auto& [doc, node] : m_documents) {
            if (!node)
                continue;
            int64_t ns = 0;
            if (ModifiedNs(node->GetPath(), ns)) {
                node->m_missingReported = false;
            } else if (!node->m_missingReported) {
                node->m_missingReported = true;
                missing.emplace_back(doc, node->GetPath());
            }
        }
        for (const auto& [doc, path] : missing)
            m_host->DocumentFileMissing(doc, path);
        std::vector<std::pair<plat::Document*, std::string>> changed;
        for (const auto& [doc, node] : m_documents)
            if (node && node->m_changedUnderEdits) {
                // Cleared before the host is called, so a pass started from within that call does
                // not report the same change twice.
                node->m_changedUnderEdits = false;
                changed.emplace_back(doc, node->GetPath());
            }
        // The host may open a box; the documents are walked before it does.
        for (const auto& [doc, path] : changed)
            if (m_documents.count(doc))
                m_host->DocumentChangedUnderEdits(doc, path);
    }
    return result;
}

bool CAutoProcessing::UpdateRegisteredDocuments(bool* anyReloaded)
{
    if (anyReloaded)
        *anyReloaded = false;
    if (m_documents.empty())
        return true;
    bool result = true;
    bool any = false;
    // A reload may open message boxes or change the registry; walk a copy of its keys.
    std::vector<plat::Document*> documents;
    documents.reserve(m_documents.size());
    for (const auto& entry : m_documents)
        documents.push_back(entry.first);
    for (plat::Document* doc : documents) {
        // Looked up afresh for each document, because an earlier reload may have unregistered it;
        // such a document is skipped.
        CAutoProcessingDocument* node = GetNode(doc);
        if (!node)
            continue;
        bool reloaded = false;
        // One failure does not end the walk: the remaining documents are still updated, and the
        // host hears of reloads once, after the last.
        if (!UpdateNode(true, node, false, false, false, doc, &reloaded))
            result = false;
        any = any || reloaded;
    }
    if (any) {
        if (m_host)
            m_host->DocumentsUpdated();
        if (anyReloaded)
            *anyReloaded = true;
    }
    return result;
}

bool CAutoProcessing::UpdateNode(bool honourEnabled, CAutoProcessingNode* node, bool tagNode, bool force,
                                 bool keepTime, plat::Document* document, bool* reloaded)
{
    if (reloaded)
        *reloaded = false;
    if (!node)
        return false;
    // Nodes of other types have no file to compare here and count as done.
    if (node->GetType() != CAutoProcessingNode::kDocument)
        return true;
    auto* docNode = static_cast<CAutoProcessingDocument*>(node);
    if (!document)
        document = FindDocumentOfNode(node);
    return docNode->UpdateDocument(honourEnabled, m_documents, tagNode, force, keepTime, document, reloaded);
}

plat::Document* CAutoProcessing::FindDocumentOfNode(const CAutoProcessingNode* node) const
{
    if (!node ||
        (node->GetType() != CAutoProcessingNode::kDocument && node->GetType() != CAutoProcessingNode::kMacro))
        return nullptr;
    // The type number alone does not prove the class, so the cast is checked, and a node without a
    // path gives null.
    const auto* d = dynamic_cast<const CAutoProcessingDocument*>(node);
    return d ? FindDocumentByPath(d->GetPath()) : nullptr;
}

plat::Document* CAutoProcessing::FindDocumentByPath(const std::string& path) const
{
    for (const auto& [doc, node] : m_documents)
        if (node && plat::SameFile(node->GetPath(), path))
            return doc;
    return nullptr;
}

bool CAutoProcessing::RefreshAllFileTimes()
{
    bool ok = true;
    // The walk goes on after a failure, so the other nodes are still refreshed; empty entries do
    // not count as failures.
    for (const auto& node : Nodes)
        if (node && !node->RefreshFileTime())
            ok = false;
    return ok;
}

void CAutoProcessing::DeleteAllDocuments()
{
    // Destroys the nodes only. The documents belong to others and stay open, but are no longer
    // watched.
    m_documents.clear();
}

bool CAutoProcessing::CopyRegistry(const CAutoProcessing& other)
{
    // Each node is made anew, while the document pointers are shared, so both registries then
    // watch the same documents.
    DeleteAllDocuments();
    bool ok = true;
    for (const auto& [doc, otherNode] : other.m_documents) {
        if (!otherNode)
            continue;
        std::unique_ptr<CAutoProcessingDocument> node(static_cast<CAutoProcessingDocument*>(
            CreateAutoProcessingNode(CAutoProcessingNode::kDocument, nullptr)));
        if (!node) {
            ok = false;
            continue;
        }
        node->CopyFrom(*otherNode);
        // Kept because node is empty once moved into the map. The keys come from another map and
        // cannot repeat, so the insertion takes the node and raw stays valid; after bad_alloc it
        // must not be used.
        CAutoProcessingDocument* raw = node.get();
        try {
            m_documents.emplace(doc, std::move(node));
        } catch (const std::bad_alloc&) {
            ok = false;
            continue;
        }
        raw->RefreshFileTime();
    }
    return ok;
}
