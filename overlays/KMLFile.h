#pragma once
// A KML document opened for reading, plain (".kml") or packed as the first
// entry of a KMZ archive; callers walk it with the element and text reading of
// CXMLFile. A KMZ entry is unpacked into a private folder of its own inside the
// temporary folder, which goes again when the reader closes.
#include "core/XMLFile.h"

#include <cstdint>
#include <string>

class CKMLFile : public CXMLFile {
public:
    // A KMZ entry larger than this is refused unread: a small archive can
    // claim or inflate to any size.
    static constexpr uint64_t kMaxEntryBytes = 256ull << 20;

    explicit CKMLFile(const std::string& temporaryFolder = std::string());
    ~CKMLFile() override;

    bool SetTemporaryFolder(const std::string& folder);
    std::string GetTemporaryFolder() const { return m_temporaryFolder; }

    // False when the file cannot be read as XML, or when a KMZ archive's entry
    // is refused (a name with "..", an absolute name, or a size past the bound;
    // GetErrorText says which). An archive that is no ZIP or holds no usable
    // entry opens as XML itself and so yields no element.
    bool Open(const std::string& path) override;
    bool Close() override;

    const std::string& GetErrorText() const { return m_error; }
    // The unpacked file of the open KMZ archive; empty for a plain document.
    const std::string& GetTemporaryFile() const { return m_temporaryFile; }

private:
    // 1 unpacked, 0 not an archive to unpack (open the path as it is), -1 refused.
    int Unpack(const std::string& archive);
    void RemoveTemporary();

    std::string m_temporaryFolder;
    std::string m_temporaryFile;
    std::string m_privateFolder;
    std::string m_error;
    bool m_keepTemporary = false;
};
