#pragma once
// Automatic document update: the registry of open documents whose files are
// watched, and the nodes that watch them. A document whose file changes on
// disk (its modification time moves either way) is reloaded and its views
// are told with hint 6; one with unsaved changes is kept as it is, and the
// change is reported instead, so that no work is replaced without a word.
// The same node classes carry the processing-macro tree, which is why a
// document node has a name and an enabled flag.
#include "core/Settings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat {
class Document;
}

// Modification times found by HasNewData, in nanoseconds since 1970.
using CTimesCollector = std::vector<int64_t>;

class CAutoProcessingNode {
public:
    enum Type : int { kPlain = 1, kGroup = 2, kDocument = 3, kMacro = 4, kRGBProduct = 5 };

    CAutoProcessingNode(int type, CAutoProcessingNode* parent) : m_parent(parent), m_type(type) {}
    virtual ~CAutoProcessingNode() = default;
    CAutoProcessingNode(const CAutoProcessingNode&) = delete;
    CAutoProcessingNode& operator=(const CAutoProcessingNode&) = delete;

    virtual void CopyFrom(const CAutoProcessingNode& other);
    virtual void Reset();
    virtual bool RefreshFileTime() { return true; }
    virtual bool HasNewData(bool keepTime, bool probe, bool* exists, CTimesCollector* times);
    virtual std::string GetDisplayName(std::string* out, bool adopt);
    virtual void Visit(void*) {}

    CAutoProcessingNode* GetParent() const { return m_parent; }
    // Moving a node in the macro tree gives it a new parent.
    void SetParent(CAutoProcessingNode* parent) { m_parent = parent; }
    int GetType() const { return m_type; }
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }

protected:
    CAutoProcessingNode* m_parent;
    int m_type;
    bool m_enabled = false;
    std::string m_name;
};

class CAutoProcessingDocument : public CAutoProcessingNode {
public:
    // The time of a node that has not seen its file yet: 1970-01-01 23:59:59.
    static constexpr int64_t kNoFileTime = 86399;

    CAutoProcessingDocument(int type, CAutoProcessingNode* parent);

    void CopyFrom(const CAutoProcessingNode& other) override;
    void Reset() override;
    bool RefreshFileTime() override;
    bool HasNewData(bool keepTime, bool probe, bool* exists, CTimesCollector* times) override;
    std::string GetDisplayName(std::string* out, bool adopt) override;

    using DocumentMap = std::unordered_map<plat::Document*, std::unique_ptr<CAutoProcessingDocument>>;
    bool UpdateDocument(bool honourEnabled, const DocumentMap& documents, bool tagNode, bool force,
                        bool keepTime, plat::Document* document, bool* reloaded);

    const std::string& GetPath() const { return m_path; }
    void SetPath(const std::string& path) { m_path = path; }
    int64_t GetFileTime() const { return m_fileTime; }
    // The modification time to the nanosecond: two writes within one second
    // differ here, so the second one is not missed.
    int64_t GetFileTimeNs() const { return m_fileTimeNs; }
    // Restores a time kept elsewhere (a stored macro set).
    void SetFileTime(int64_t seconds) { m_fileTime = seconds; m_fileTimeNs = seconds * 1000000000LL; }
    bool IsNameFromFile() const { return m_nameFromFile; }
    void SetNameFromFile(bool fromFile) { m_nameFromFile = fromFile; }
    // Whether the pass has already reported that the file is missing.
    bool m_missingReported = false;
    // The file changed while the document held unsaved changes, not yet reported.
    bool m_changedUnderEdits = false;

private:
    void ResetDocumentPart();

    int64_t m_fileTime = kNoFileTime;
    int64_t m_fileTimeNs = kNoFileTime * 1000000000LL;
    bool m_nameFromFile = true;
    std::string m_path;
};

// A document that reloads its image definition itself (the animation
// document); image documents are known by their class.
class IAutoReloadableDocument {
public:
    virtual ~IAutoReloadableDocument() = default;
    virtual bool ReloadImageDefinition() = 0;
};

// The hint object sent with an update: the node that caused it, or null.
class CAutoUpdateHint {
public:
    explicit CAutoUpdateHint(CAutoProcessingDocument* n = nullptr) : node(n) {}
    void CopyFrom(const CAutoUpdateHint& other) { node = other.node; }
    CAutoProcessingDocument* node;
};

CAutoProcessingNode* CreateAutoProcessingNode(int type, CAutoProcessingNode* parent);
CAutoProcessingNode* CreateNodeOfSameType(const CAutoProcessingNode* node);
// The display names from the outermost group to the node, joined by " > ".
std::string GetNodePathName(CAutoProcessingNode* node);

// What the update step needs of the program around it (the main frame's
// status bar and the application's sound setting).
class IAutoUpdateHost {
public:
    virtual ~IAutoUpdateHost() = default;
    virtual void ShowUpdateStatus(const std::string& text) = 0;
    virtual void RestoreUpdateStatus() = 0;
    // Once per pass that reloaded at least one document.
    virtual void DocumentsUpdated() = 0;
    // A watched file has gone (once until it comes back); its document stays open.
    virtual void DocumentFileMissing(plat::Document* document, const std::string& path) = 0;
    // A watched file changed while its document held unsaved changes, which were kept (once per change).
    virtual void DocumentChangedUnderEdits(plat::Document* document, const std::string& path) = 0;
};

class CAutoProcessing : public CSettings {
public:
    static constexpr intptr_t kHintReloaded = 6, kHintAnimationReloaded = 7, kHintTagged = 8, kHintKept = 10;

    CAutoProcessing() = default;
    CAutoProcessing(const CAutoProcessing& other);
    CAutoProcessing& operator=(const CAutoProcessing& other);
    ~CAutoProcessing() override;

    // Stores nothing: the settings operations do nothing.
    bool LoadFromFile(const std::string&) override { return false; }
    bool SaveToFile(const std::string&) override { return false; }

    void SetHost(IAutoUpdateHost* host) { m_host = host; }

    void RegisterDocument(plat::Document* document, const std::string& path);
    void UnregisterDocument(plat::Document* document);
    void UpdateDocumentPath(plat::Document* document, const std::string& path);
    void RefreshDocumentTime(plat::Document* document);
    bool UpdateDocuments(bool* anyReloaded = nullptr);
    bool UpdateRegisteredDocuments(bool* anyReloaded);
    bool UpdateNode(bool honourEnabled, CAutoProcessingNode* node, bool tagNode, bool force, bool keepTime,
                    plat::Document* document, bool* reloaded);
    plat::Document* FindDocumentOfNode(const CAutoProcessingNode* node) const;
    plat::Document* FindDocumentByPath(const std::string& path) const;
    bool RefreshAllFileTimes();
    void DeleteAllDocuments();
    bool CopyRegistry(const CAutoProcessing& other);

    bool IsRegistered(plat::Document* document) const { return m_documents.count(document) != 0; }
    CAutoProcessingDocument* GetNode(plat::Document* document) const;
    size_t GetDocumentCount() const { return m_documents.size(); }

    // The top-level nodes of a macro set.
    std::vector<std::unique_ptr<CAutoProcessingNode>> Nodes;

private:
    CAutoProcessingDocument::DocumentMap m_documents;
    IAutoUpdateHost* m_host = nullptr;
};

// The application's registry, which the documents join and leave; null
// (nothing watched) until the application sets it.
CAutoProcessing* GetDocumentUpdateRegistry();
void SetDocumentUpdateRegistry(CAutoProcessing* registry);
