#pragma once
// A KML document opened for reading, plain (".kml") or packed in a KMZ
// archive; callers walk it with the element and text reading of CXMLFile.
//
// In a KMZ archive the main document is "doc.kml", else the first ".kml"
// entry (else the first entry). Its NetworkLinks to other ".kml" documents of
// the same archive are followed, depth first, and the walk goes on through the
// linked documents after the main one, so callers see one stream of elements
// (GDAL and other writers put each layer in a file of its own behind such a
// link). The links are gathered as the walk passes them, so each document is
// unpacked and parsed once, when the walk reaches it. A link that leaves the
// archive (a URL, an absolute path, a path that climbs above the archive's
// root) is never fetched, a document is read once however often it is linked,
// and the depth of links is bounded. What may be unpacked is bounded before
// anything is: the directory's stated sizes of the main document and of every
// ".kml" entry together, and no entry inflates past its stated size. Each
// document is unpacked into a private folder inside the temporary folder when
// the walk reaches it and removed when the walk leaves it.
#include "core/XMLFile.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CKMLFile : public CXMLFile {
public:
    // A KMZ entry larger than this is refused unread: a small archive can
    // claim or inflate to any size.
    static constexpr uint64_t kMaxEntryBytes = 256ull << 20;
    // All the documents one archive may unpack together, by its directory's
    // word: parsing this much takes a minute or two, and an archive that
    // claims more is refused before anything is unpacked.
    static constexpr uint64_t kMaxArchiveBytes = 512ull << 20;
    // Links followed from the main document down; deeper ones are left.
    static constexpr int kMaxLinkDepth = 8;
    // Documents read from one archive, the main one included.
    static constexpr size_t kMaxDocuments = 1024;

    explicit CKMLFile(const std::string& temporaryFolder = std::string());
    ~CKMLFile() override;

    bool SetTemporaryFolder(const std::string& folder);
    std::string GetTemporaryFolder() const { return m_temporaryFolder; }

    // Called with the fraction read (GetFractionRead) while an archive's
    // documents are unpacked and while any document is parsed: at least at
    // every document and every kReportBytes; false cancels. A cancelled Open
    // answers false, a cancelled walk ends as at the end of the input, and
    // IsCancelled tells both apart from the end.
    static constexpr uint64_t kReportBytes = 1 << 20;
    void SetProgress(std::function<bool(double fraction)> progress) { m_progress = std::move(progress); }
    bool IsCancelled() const { return m_cancelled; }

    // False when the file cannot be read as XML, when a KMZ archive is refused
    // (a main document with ".." or an absolute name, documents past the
    // bounds, a main document that is empty, damaged or not among the
    // entries looked at; GetErrorText says which), or when cancelled. An
    // archive that is no ZIP or holds no entry opens as XML itself and so
    // yields no element.
    bool Open(const std::string& path) override;
    bool Close() override;

    const std::string& GetErrorText() const { return m_error; }
    // How much of the open document (of all the archive's documents together,
    // unpacking and parsing) has been read, from 0 to 1.
    double GetFractionRead() const;
    // The unpacked main document of the open KMZ archive while the walk is in
    // it; empty for a plain document.
    const std::string& GetTemporaryFile() const { return m_temporaryFile; }
    // The archive's entries reached so far, in reading order (the main
    // document first); empty for a plain document.
    const std::vector<std::string>& GetDocumentEntries() const { return m_entries; }
    // The linked documents of the archive that were not read because kMaxDocuments
    // had been read; kept after Close, until the next Open.
    size_t GetLeftOutDocuments() const { return m_leftOutDocuments; }
    // The sentence that tells the user how many linked documents were left
    // out; empty when none was.
    std::string GetLeftOutNote() const;

    // The archive entry a link (an href) of the entry base names, or an empty
    // text when the link leads outside the archive.
    static std::string ResolveArchiveLink(const std::string& base, const std::string& href);

protected:
    bool OnEndOfDocument() override;
    bool OnDocumentRead() override;
    void OnNode(TNodeKind kind, const char* name, const char* value, bool empty) override;

private:
    struct TArchive;
    // 1 unpacked, 0 not an archive to unpack (open the path as it is), -1 refused.
    int Unpack(const std::string& archive);
    // 1 unpacked into path, 0 left out (reason says why), -1 cancelled.
    int UnpackEntry(size_t entry, std::string& path, std::string& reason);
    // Follows the gathered links to the next document and attaches it.
    bool AttachNextDocument();
    // Calls the progress at least every kReportBytes (always when forced);
    // false once cancelled.
    bool Report(bool force);
    uint64_t BytesDone() const;
    void RemoveTemporary();

    std::string m_temporaryFolder;
    std::string m_temporaryFile;
    std::string m_privateFolder;
    std::unique_ptr<TArchive> m_archive;
    std::vector<std::string> m_documents; // unpacked files, in reading order
    std::vector<std::string> m_entries;   // their entry names
    // The walk's place: the current document's entry, link depth and links.
    long m_currentEntry = -1;
    int m_currentDepth = 0;
    std::vector<size_t> m_currentLinks;
    std::deque<std::pair<size_t, int>> m_pending; // entries and depths, next first
    size_t m_leftOutDocuments = 0;
    int m_inLink = 0;                             // open NetworkLink elements
    bool m_linkTaken = false, m_inHref = false;
    // Progress: the stated bytes of every document that may be read, and the
    // bytes inflated and parsed of those done so far.
    uint64_t m_totalBytes = 0;
    uint64_t m_inflatedBytes = 0;
    uint64_t m_parsedBytes = 0;
    uint64_t m_nextReport = 0;
    std::function<bool(double)> m_progress;
    bool m_cancelled = false;
    std::string m_error;
    bool m_keepTemporary = false;
};
