#pragma once
// A KML document opened for reading, plain (".kml") or packed in a KMZ
// archive; callers walk it with the element and text reading of CXMLFile.
//
// In a KMZ archive the main document is "doc.kml", else the first ".kml"
// entry (else the first entry). Its NetworkLinks to other documents of the
// same archive are followed, depth first, and the walk goes on through the
// linked documents after the main one, so callers see one stream of elements
// (GDAL and other writers put each layer in a file of its own behind such a
// link). A link that leaves the archive (a URL, an absolute path, a path that
// climbs above the archive's root) is never fetched, a document is read once
// however often it is linked, and the depth of links is bounded. The entries
// are unpacked into a private folder inside the temporary folder, which goes
// again when the reader closes.
#include "core/XMLFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CKMLFile : public CXMLFile {
public:
    // A KMZ entry larger than this is refused unread: a small archive can
    // claim or inflate to any size.
    static constexpr uint64_t kMaxEntryBytes = 256ull << 20;
    // All the documents read from one archive together.
    static constexpr uint64_t kMaxArchiveBytes = 1024ull << 20;
    // Links followed from the main document down; deeper ones are left.
    static constexpr int kMaxLinkDepth = 8;
    // Documents read from one archive, the main one included.
    static constexpr size_t kMaxDocuments = 1024;

    explicit CKMLFile(const std::string& temporaryFolder = std::string());
    ~CKMLFile() override;

    bool SetTemporaryFolder(const std::string& folder);
    std::string GetTemporaryFolder() const { return m_temporaryFolder; }

    // False when the file cannot be read as XML, or when a KMZ archive's entry
    // to be read is refused (a name with "..", an absolute name, or a size past
    // the bounds; GetErrorText says which). An archive that is no ZIP or holds
    // no usable entry opens as XML itself and so yields no element.
    bool Open(const std::string& path) override;
    bool Close() override;

    const std::string& GetErrorText() const { return m_error; }
    // How much of the open document (of all the archive's documents together)
    // has been read, from 0 to 1.
    double GetFractionRead() const;
    // The unpacked main document of the open KMZ archive; empty for a plain document.
    const std::string& GetTemporaryFile() const { return m_temporaryFile; }
    // The archive's entries read, in reading order (the main document first);
    // empty for a plain document.
    const std::vector<std::string>& GetDocumentEntries() const { return m_entries; }

    // The archive entry a link (an href) of the entry base names, or an empty
    // text when the link leads outside the archive.
    static std::string ResolveArchiveLink(const std::string& base, const std::string& href);

protected:
    bool OnEndOfDocument() override;

private:
    struct TArchive;
    // 1 unpacked, 0 not an archive to unpack (open the path as it is), -1 refused.
    int Unpack(const std::string& archive);
    int AddDocument(TArchive& archive, size_t entry, int depth);
    int UnpackEntry(TArchive& archive, size_t entry, std::string& path);
    void RemoveTemporary();

    std::string m_temporaryFolder;
    std::string m_temporaryFile;
    std::string m_privateFolder;
    std::vector<std::string> m_documents; // unpacked files, in reading order
    std::vector<std::string> m_entries;   // their entry names
    std::vector<uint64_t> m_sizes;        // their sizes
    size_t m_nextDocument = 0;
    uint64_t m_unpackedBytes = 0;
    std::string m_error;
    bool m_keepTemporary = false;
};
