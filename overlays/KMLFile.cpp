#include "overlays/KMLFile.h"

#include "core/Path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

bool EqualsNoCase(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] + 32) : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

// An entry name that would climb out of, or ignore, the folder it is unpacked
// into. The name is never used as a path here, but such an archive is hostile.
bool IsUnsafeEntryName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\')
        return true;
    if (name.size() > 1 && name[1] == ':')
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && EqualsNoCase(text.substr(text.size() - n), suffix);
}

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The hrefs of the NetworkLinks of one document, in document order.
std::vector<std::string> NetworkLinks(const std::string& path)
{
    // A document may link itself any number of times; only the first few of
    // them can be new documents, the bound on documents caps the rest.
    constexpr size_t kMaxLinks = 4 * CKMLFile::kMaxDocuments;
    std::vector<std::string> links;
    CXMLFile scan;
    if (!scan.Open(path))
        return links;
    while (links.size() < kMaxLinks && scan.FindElement("NetworkLink")) {
        // <Link><href> in KML 2.2, <Url><href> in KML 2.0.
        if (scan.FindElement("href", "NetworkLink"))
            links.push_back(Trim(scan.ReadText()));
    }
    return links;
}

} // namespace

struct CKMLFile::TArchive {
    struct TEntry {
        std::string name;
        unz64_file_pos position{};
        uint64_t size = 0;
        bool visited = false;
    };
    ~TArchive()
    {
        if (entryOpen)
            unzCloseCurrentFile(zip);
        if (zip)
            unzClose(zip);
    }
    // The entry of that name: the exact name first, else one that differs in case only.
    long Find(const std::string& name) const
    {
        auto exact = byName.find(name);
        if (exact != byName.end())
            return long(exact->second);
        auto folded = byFoldedName.find(Lower(name));
        return folded == byFoldedName.end() ? -1 : long(folded->second);
    }
    void Add(TEntry entry)
    {
        byName.emplace(entry.name, entries.size());
        byFoldedName.emplace(Lower(entry.name), entries.size());
        entries.push_back(std::move(entry));
    }
    static std::string Lower(std::string text)
    {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = char(c + 32);
        return text;
    }

    unzFile zip = nullptr;
    bool entryOpen = false;
    std::vector<TEntry> entries;
    // The first entry of each name, as written and folded to lower case.
    std::unordered_map<std::string, size_t> byName, byFoldedName;
};

CKMLFile::CKMLFile(const std::string& temporaryFolder)
{
    SetTemporaryFolder(temporaryFolder);
}

CKMLFile::~CKMLFile()
{
    CKMLFile::Close();
}

bool CKMLFile::SetTemporaryFolder(const std::string& folder)
{
    if (!folder.empty()) {
        m_temporaryFolder = folder;
        return true;
    }
    if (!m_temporaryFolder.empty())
        return true;
    return GetTempFolder(m_temporaryFolder);
}

void CKMLFile::RemoveTemporary()
{
    for (const std::string& path : m_documents)
        ::unlink(path.c_str());
    m_documents.clear();
    m_entries.clear();
    m_sizes.clear();
    m_temporaryFile.clear();
    m_nextDocument = 0;
    m_unpackedBytes = 0;
    if (!m_privateFolder.empty())
        ::rmdir(m_privateFolder.c_str());
    m_privateFolder.clear();
}

bool CKMLFile::Close()
{
    if (!m_keepTemporary)
        RemoveTemporary();
    CXMLFile::Close();
    return true;
}

std::string CKMLFile::ResolveArchiveLink(const std::string& base, const std::string& href)
{
    std::string link = href.substr(0, href.find_first_of("#?"));
    // A scheme ("http:", "file:") or a drive letter: somewhere else, never fetched.
    const size_t colon = link.find(':');
    if (colon != std::string::npos && colon < link.find('/'))
        return {};
    std::string decoded;
    for (size_t i = 0; i < link.size(); ++i) {
        if (link[i] != '%') {
            decoded += link[i];
            continue;
        }
        const int high = i + 2 < link.size() ? HexDigit(link[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(link[i + 2]) : -1;
        if (low < 0 || (high == 0 && low == 0))
            return {};
        decoded += char(high * 16 + low);
        i += 2;
    }
    for (char& c : decoded)
        if (c == '\\')
            c = '/';
    if (decoded.empty() || decoded[0] == '/')
        return {};
    const size_t slash = base.rfind('/');
    const std::string joined =
        (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + decoded;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos)
            end = joined.size();
        const std::string part = joined.substr(start, end - start);
        if (part == "..") {
            if (parts.empty())
                return {};
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string resolved;
    for (const std::string& part : parts)
        resolved += (resolved.empty() ? "" : "/") + part;
    return resolved;
}

int CKMLFile::UnpackEntry(TArchive& archive, size_t index, std::string& path)
{
    const TArchive::TEntry& entry = archive.entries[index];
    if (IsUnsafeEntryName(entry.name)) {
        m_error = "The archive's entry \"" + entry.name + "\" has an unsafe name.";
        return -1;
    }
    if (entry.size > kMaxEntryBytes) {
        m_error = "The archive's entry \"" + entry.name + "\" is larger than " +
                  std::to_string(kMaxEntryBytes >> 20) + " MB.";
        return -1;
    }
    if (m_unpackedBytes + entry.size > kMaxArchiveBytes) {
        m_error = "The archive's documents are larger than " + std::to_string(kMaxArchiveBytes >> 20) +
                  " MB together.";
        return -1;
    }
    if (entry.size == 0)
        return 0;
    unz64_file_pos position = entry.position;
    if (unzGoToFilePos64(archive.zip, &position) != UNZ_OK || unzOpenCurrentFile(archive.zip) != UNZ_OK)
        return 0;
    archive.entryOpen = true;

    path = m_privateFolder + "/KMZ" +
           (m_documents.empty() ? std::string() : std::to_string(m_documents.size())) + ".kml";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    int result = 1;
    for (;;) {
        const int got = unzReadCurrentFile(archive.zip, buffer.data(), unsigned(buffer.size()));
        if (got <= 0) {
            if (got < 0)
                result = 0;
            break;
        }
        total += uint64_t(got);
        // The stated size is the archive's word only: the inflated bytes decide.
        if (total > entry.size) {
            m_error = "The archive's entry \"" + entry.name + "\" inflates past its stated size.";
            result = -1;
            break;
        }
        for (int done = 0; done < got && result > 0;) {
            const ssize_t w = ::write(fd, buffer.data() + done, size_t(got - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                result = 0;
            else
                done += int(w);
        }
        if (result <= 0)
            break;
    }
    if (::close(fd) != 0 && result > 0)
        result = 0;
    archive.entryOpen = false;
    if (unzCloseCurrentFile(archive.zip) == UNZ_CRCERROR && result > 0)
        result = 0;
    if (result > 0 && total != entry.size)
        result = 0;
    if (result <= 0) {
        ::unlink(path.c_str());
        return result;
    }
    m_unpackedBytes += total;
    return 1;
}

int CKMLFile::AddDocument(TArchive& archive, size_t index, int depth)
{
    archive.entries[index].visited = true;
    std::string path;
    const int unpacked = UnpackEntry(archive, index, path);
    if (unpacked <= 0)
        return unpacked;
    m_documents.push_back(path);
    m_entries.push_back(archive.entries[index].name);
    m_sizes.push_back(archive.entries[index].size);
    if (depth >= kMaxLinkDepth)
        return 1;
    for (const std::string& href : NetworkLinks(path)) {
        if (m_documents.size() >= kMaxDocuments)
            break;
        const std::string target = ResolveArchiveLink(archive.entries[index].name, href);
        const long linked = target.empty() ? -1 : archive.Find(target);
        if (linked < 0 || archive.entries[size_t(linked)].visited)
            continue;
        // A linked document that is empty or damaged is left out; one past the
        // bounds refuses the archive, as the main document does.
        if (AddDocument(archive, size_t(linked), depth + 1) < 0)
            return -1;
    }
    return 1;
}

int CKMLFile::Unpack(const std::string& path)
{
    TArchive archive;
    archive.zip = unzOpen64(path.c_str());
    if (!archive.zip)
        return 0;
    // The catalogue: names longer than the buffer cannot be a link's target
    // nor the main document's name, and are passed over.
    constexpr size_t kMaxEntries = 65536;
    for (int rc = unzGoToFirstFile(archive.zip); rc == UNZ_OK && archive.entries.size() < kMaxEntries;
         rc = unzGoToNextFile(archive.zip)) {
        unz_file_info64 info{};
        char name[1024] = {};
        if (unzGetCurrentFileInfo64(archive.zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        TArchive::TEntry entry;
        if (info.size_filename >= sizeof name || unzGetFilePos64(archive.zip, &entry.position) != UNZ_OK)
            continue;
        entry.name = name;
        entry.size = info.uncompressed_size;
        archive.Add(std::move(entry));
    }
    if (archive.entries.empty())
        return 0;
    long main = -1;
    for (size_t i = 0; i < archive.entries.size() && main < 0; ++i)
        if (EqualsNoCase(archive.entries[i].name, "doc.kml"))
            main = long(i);
    for (size_t i = 0; i < archive.entries.size() && main < 0; ++i)
        if (EndsWithNoCase(archive.entries[i].name, ".kml"))
            main = long(i);
    if (main < 0)
        main = 0;

    // A folder only this process may enter, so nobody else can swap a file
    // between writing and parsing.
    std::string folder = m_temporaryFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::vector<char> pattern(folder.begin(), folder.end());
    const char suffix[] = "KMZXXXXXX";
    pattern.insert(pattern.end(), suffix, suffix + sizeof suffix);
    if (!::mkdtemp(pattern.data()))
        return 0;
    m_privateFolder = pattern.data();
    const int result = AddDocument(archive, size_t(main), 0);
    if (result > 0)
        m_temporaryFile = m_documents.front();
    return result;
}

bool CKMLFile::OnEndOfDocument()
{
    while (m_nextDocument < m_documents.size())
        if (AttachDocument(m_documents[m_nextDocument++]))
            return true;
    return false;
}

double CKMLFile::GetFractionRead() const
{
    if (!IsOpen())
        return 0.0;
    const uint64_t current = GetDocumentBytesRead();
    double fraction = 0.0;
    if (m_documents.empty()) {
        const uint64_t size = GetDocumentSize();
        fraction = size ? double(current) / double(size) : 1.0;
    } else {
        // The documents before the current one are read whole.
        uint64_t total = 0, done = 0;
        for (size_t i = 0; i < m_sizes.size(); ++i) {
            total += m_sizes[i];
            if (i + 1 < m_nextDocument)
                done += m_sizes[i];
        }
        fraction = total ? double(done + current) / double(total) : 1.0;
    }
    return fraction < 1.0 ? fraction : 1.0;
}

bool CKMLFile::Open(const std::string& path)
{
    Close();
    m_error.clear();
    std::string opened = path;
    std::string extension;
    if (GetFileExtension(path, extension) && EqualsNoCase(extension, "kmz")) {
        const int unpacked = Unpack(path);
        if (unpacked < 0) {
            RemoveTemporary();
            return false;
        }
        if (unpacked > 0)
            opened = m_temporaryFile;
        else
            RemoveTemporary();
    }
    // The base's open closes first, through this class's Close: the files
    // just unpacked must outlive that.
    m_keepTemporary = true;
    const bool attached = CXMLFile::Open(opened);
    m_keepTemporary = false;
    if (!attached) {
        if (m_error.empty())
            m_error = "The file cannot be opened.";
        return false;
    }
    m_nextDocument = 1;
    return true;
}
