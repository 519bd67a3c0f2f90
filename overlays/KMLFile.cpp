/*
 * Opens a KML file, or a KMZ archive as a run of KML documents read one after another. Open lets
 * Unpack catalogue the archive and inflate its main document into a private folder, then hands
 * that file to the base reader. As nodes arrive, OnNode gathers the network links that lead to
 * other documents of the archive; at a document's end OnEndOfDocument deletes its file and
 * AttachNextDocument unpacks the next linked one. Byte counters shared by unpacking and parsing
 * feed the progress callback, whose refusal cancels the whole read.
 */
#include "overlays/KMLFile.h"

#include "core/Path.h"
#include "platform/base/OwnFolders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Only the first text is folded, so the second must be given in lower case. Only ASCII letters
// fold: 'K' (75) becomes 'k' (107).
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
    // A colon in second place is a drive letter, as in "C:file".
    if (name.size() > 1 && name[1] == ':')
        return true;
    size_t start = 0;
    // Each part between slashes of either kind is compared whole: "a/../b" and "a/.." are caught,
    // "a..b" is not.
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
    // Text of blanks alone has no first character to cut from and gives an empty string.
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

// Links gathered from one document: a document may link itself any number
// of times; only the first few of them can be new documents, the bound on
// documents caps the rest.
constexpr size_t kMaxLinks = 4 * CKMLFile::kMaxDocuments;
// Links waiting to be followed, of all the documents read so far.
constexpr size_t kMaxPendingLinks = 1 << 20;
// Entries catalogued of one archive.
constexpr size_t kMaxEntries = 65536;

} // namespace

// The open archive with its catalogue. The maps hold indexes into the entries, not pointers, so
// they stay right when the vector grows.
struct CKMLFile::TArchive {
    struct TEntry {
        std::string name;
        unz64_file_pos position{};
        uint64_t size = 0;
        bool visited = false;
        bool document = false; // may be read: the main document or a ".kml"
    };
    ~TArchive()
    {
        // The entry must be closed before the archive it belongs to.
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
        // The size before the push is the index the entry will get. emplace keeps an existing key,
        // so a later entry of the same name stays in the catalogue but is not found by name. The
        // names are used here before the entry is moved from.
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
    // The qualified call names this class's Close outright, as a destructor cannot reach an
    // override further down anyway.
    CKMLFile::Close();
}

bool CKMLFile::SetTemporaryFolder(const std::string& folder)
{
    // A given folder replaces the old one; an empty one keeps what is set, and only when nothing
    // is set is the system's temporary folder asked for, which is the one way this can fail.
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
    // Files of documents already read were unlinked at their end; a second unlink merely fails and
    // is ignored.
    for (const std::string& path : m_documents)
        ::unlink(path.c_str());
    m_documents.clear();
    m_entries.clear();
    m_temporaryFile.clear();
    m_archive.reset();
    m_currentEntry = -1;
    m_currentDepth = 0;
    m_currentLinks.clear();
    m_pending.clear();
    m_inLink = 0;
    m_linkTaken = m_inHref = false;
    m_totalBytes = m_inflatedBytes = m_parsedBytes = m_nextReport = 0;
    // rmdir removes only an empty folder, so it has to come after the files are unlinked.
    if (!m_privateFolder.empty())
        ::rmdir(m_privateFolder.c_str());
    m_privateFolder.clear();
}

bool CKMLFile::Close()
{
    // Open sets this flag around the base's open, which calls Close while the unpacked main
    // document is still needed.
    if (!m_keepTemporary)
        RemoveTemporary();
    CXMLFile::Close();
    return true;
}

std::string CKMLFile::GetLeftOutNote() const
{
    // The count is cleared by Open, not by Close, so the note can still be had after the file is
    // closed.
    if (m_leftOutDocuments == 0)
        return std::string();
    return "Only the first " + std::to_string(kMaxDocuments) +
           " documents of the archive were read: " + std::to_string(m_leftOutDocuments) +
           " further linked document" + (m_leftOutDocuments == 1 ? " was" : "s were") + " left out.";
}

// Turns a link into an entry name relative to the archive's root, or an empty string when it leads
// elsewhere. From "files/doc.kml", "../a%20b.kml#top" loses "#top", decodes to "../a b.kml", joins
// to "files/../a b.kml" and resolves to "a b.kml".
std::string CKMLFile::ResolveArchiveLink(const std::string& base, const std::string& href)
{
    std::string link = href.substr(0, href.find_first_of("#?"));
    // A scheme ("http:", "file:") or a drive letter: somewhere else, never fetched.
    const size_t colon = link.find(':');
    // With no slash, find gives npos, larger than any position, so any colon counts; in "a/b:c"
    // the colon comes after the slash and is let through.
    if (colon != std::string::npos && colon < link.find('/'))
        return {};
    std::string decoded;
    for (size_t i = 0; i < link.size(); ++i) {
        if (link[i] != '%') {
            decoded += link[i];
            continue;
        }
        // Both digits must lie within the link: for "%41" at 0, 0 + 2 < 3 holds, while "%4" fails.
        // A wrong digit makes the whole link void, and so does "%00", which would put a zero byte
        // into the name.
        const int high = i + 2 < link.size() ? HexDigit(link[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(link[i + 2]) : -1;
        if (low < 0 || (high == 0 && low == 0))
            return {};
        decoded += char(high * 16 + low);
        i += 2;
    }
    // Done after decoding, so that an encoded backslash also counts as a separator below.
    for (char& c : decoded)
        if (c == '\\')
            c = '/';
    if (decoded.empty() || decoded[0] == '/')
        return {};
    // The folder of the base includes its slash; a base without one lies at the archive's root and
    // adds nothing.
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
            // A ".." with no part left to drop would climb above the archive's root.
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

// Inflates one entry into a new file of the private folder. Returns 1 with the path set, 0 with a
// reason when the entry cannot be used, and -1 without a reason when the user cancelled. On 0 or
// -1 no file is left behind, and the caller adds the path to m_documents only on 1.
int CKMLFile::UnpackEntry(size_t index, std::string& path, std::string& reason)
{
    TArchive& archive = *m_archive;
    const TArchive::TEntry& entry = archive.entries[index];
    const std::string quoted = "\"" + entry.name + "\"";
    if (entry.size == 0) {
        reason = "The archive's entry " + quoted + " is empty.";
        return 0;
    }
    unz64_file_pos position = entry.position;
    if (unzGoToFilePos64(archive.zip, &position) != UNZ_OK || unzOpenCurrentFile(archive.zip) != UNZ_OK) {
        reason =
            "The archive's entry " + quoted + " cannot be unpacked (an unknown method or a damaged header).";
        return 0;
    }
    archive.entryOpen = true;

    // The number of documents so far names the file: "KMZ.kml", then "KMZ1.kml", "KMZ2.kml". A
    // failed entry does not raise the number, but its file is unlinked, so the name is free again
    // for O_EXCL below.
    path = m_privateFolder + "/KMZ" +
           (m_documents.empty() ? std::string() : std::to_string(m_documents.size())) + ".kml";
    // O_EXCL refuses a file or link that already has this name, and 0600 leaves it to the owner
    // alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = "The archive's entry " + quoted + " cannot be unpacked into the temporary folder \"" +
                 m_temporaryFolder + "\": " + std::strerror(errno) + ".";
        archive.entryOpen = false;
        unzCloseCurrentFile(archive.zip);
        return 0;
    }
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    int result = 1;
    for (;;) {
        const int got = unzReadCurrentFile(archive.zip, buffer.data(), unsigned(buffer.size()));
        // Zero is the end of the entry, a negative count an error in its data.
        if (got <= 0) {
            if (got < 0) {
                reason = "The archive's entry " + quoted + " is damaged.";
                result = 0;
            }
            break;
        }
        total += uint64_t(got);
        // The stated size is the archive's word only: the inflated bytes
        // decide, and no more than the stated size is ever written.
        if (total > entry.size) {
            reason = "The archive's entry " + quoted + " inflates past its stated size.";
            result = 0;
            break;
        }
        m_inflatedBytes += uint64_t(got);
        // A write may take fewer bytes than asked, so the rest is offered again; an interrupted
        // one is repeated.
        for (int done = 0; done < got && result > 0;) {
            const ssize_t w = ::write(fd, buffer.data() + done, size_t(got - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A write of zero bytes sets no errno, so a full disk is named as the cause.
                reason = "The archive's entry " + quoted +
                         " cannot be unpacked into the temporary folder \"" + m_temporaryFolder +
                         "\": " + std::strerror(w < 0 ? errno : ENOSPC) + ".";
                result = 0;
            } else {
                done += int(w);
            }
        }
        // The user can cancel after each block of at most 64 KB.
        if (result > 0 && !Report(false))
            result = -1;
        if (result <= 0)
            break;
    }
    // A write error may show only when the file is closed. The descriptor is closed on every path,
    // but the error counts only if nothing failed before.
    if (::close(fd) != 0 && result > 0) {
        reason = "The archive's entry " + quoted + " cannot be unpacked into the temporary folder \"" +
                 m_temporaryFolder + "\".";
        result = 0;
    }
    archive.entryOpen = false;
    // The checksum is compared when the entry is closed, and only if it was read to its end; an
    // entry that ends too early is caught by the total instead.
    const int closed = unzCloseCurrentFile(archive.zip);
    if (result > 0 && (closed == UNZ_CRCERROR || total != entry.size)) {
        reason = "The archive's entry " + quoted +
                 " is damaged: its bytes do not match the size or checksum its directory states.";
        result = 0;
    }
    if (result <= 0) {
        ::unlink(path.c_str());
        return result;
    }
    return 1;
}

// Catalogues the archive and unpacks its main document. Returns 1 when that is ready, 0 when the
// file is no archive or yields no entries, so that Open reads it as plain KML, and -1 on a
// refusal, with m_error set, or on a cancel, with m_error left empty.
int CKMLFile::Unpack(const std::string& path)
{
    m_archive = std::make_unique<TArchive>();
    TArchive& archive = *m_archive;
    archive.zip = unzOpen64(path.c_str());
    if (!archive.zip)
        return 0;
    // The catalogue: names longer than the buffer cannot be a link's target
    // nor the main document's name, and are passed over.
    bool more = false;
    for (int rc = unzGoToFirstFile(archive.zip); rc == UNZ_OK; rc = unzGoToNextFile(archive.zip)) {
        if (archive.entries.size() >= kMaxEntries) {
            more = true;
            break;
        }
        unz_file_info64 info{};
        char name[1024] = {};
        if (unzGetCurrentFileInfo64(archive.zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        TArchive::TEntry entry;
        // The name needs room for its closing zero, so 1023 bytes is the longest taken.
        if (info.size_filename >= sizeof name || unzGetFilePos64(archive.zip, &entry.position) != UNZ_OK)
            continue;
        entry.name = name;
        entry.size = info.uncompressed_size;
        // Only entries marked here, and the main one below, can be unpacked; images and other
        // files stay in the catalogue but are never followed.
        entry.document = EndsWithNoCase(entry.name, ".kml") && !IsUnsafeEntryName(entry.name);
        archive.Add(std::move(entry));
    }
    if (archive.entries.empty())
        return 0;
    // The main document is the first "doc.kml" at the archive's root in any case, else the first
    // entry ending in ".kml", else simply the first entry.
    long main = -1;
    for (size_t i = 0; i < archive.entries.size() && main < 0; ++i)
        if (EqualsNoCase(archive.entries[i].name, "doc.kml"))
            main = long(i);
    // Past the catalogue's end, "doc.kml" may still follow: taking another
    // entry for the main document would read the wrong one without a word.
    if (main < 0 && more) {
        m_error = "The archive holds more than " + std::to_string(kMaxEntries) +
                  " entries, and its main document \"doc.kml\" is not among the first " +
                  std::to_string(kMaxEntries) + ".";
        return -1;
    }
    for (size_t i = 0; i < archive.entries.size() && main < 0; ++i)
        if (EndsWithNoCase(archive.entries[i].name, ".kml"))
            main = long(i);
    if (main < 0)
        main = 0;
    TArchive::TEntry& first = archive.entries[size_t(main)];
    if (IsUnsafeEntryName(first.name)) {
        m_error = "The archive's entry \"" + first.name + "\" has an unsafe name.";
        return -1;
    }
    // Needed when the main entry does not end in ".kml": the size checks below pass over entries
    // without the mark.
    first.document = true;

    // Everything the walk may unpack, bounded by the directory's word before
    // a byte is inflated; the inflating keeps each entry to its word.
    for (const TArchive::TEntry& entry : archive.entries) {
        if (!entry.document)
            continue;
        // Checked before adding, so no single entry above the limit enters the sum. Shifting by 20
        // turns bytes into megabytes for the message.
        if (entry.size > kMaxEntryBytes) {
            m_error = "The archive's entry \"" + entry.name + "\" is larger than " +
                      std::to_string(kMaxEntryBytes >> 20) + " MB.";
            return -1;
        }
        m_totalBytes += entry.size;
    }
    if (m_totalBytes > kMaxArchiveBytes) {
        m_error = "The archive's documents are larger than " + std::to_string(kMaxArchiveBytes >> 20) +
                  " MB together.";
        return -1;
    }

    // A folder only this process may enter, so nobody else can swap a file
    // between writing and parsing; in the program's temporary folder, within
    // this process's own there, which goes with it however it ends.
    std::string folder = plat::TemporaryFilesFolder(m_temporaryFolder);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::vector<char> pattern(folder.begin(), folder.end());
    const char suffix[] = "KMZXXXXXX";
    // sizeof counts the closing zero, which mkdtemp needs; it replaces the six X's in place, so
    // the text must lie in a writable buffer.
    pattern.insert(pattern.end(), suffix, suffix + sizeof suffix);
    if (!::mkdtemp(pattern.data())) {
        m_error = "No folder can be made in the temporary folder \"" + m_temporaryFolder +
                  "\" to unpack the archive: " + std::strerror(errno) + ".";
        return -1;
    }
    // Kept before anything is unpacked, so that RemoveTemporary can remove the folder when a later
    // step fails.
    m_privateFolder = pattern.data();
    // A link back to the main document then does not read it again.
    first.visited = true;
    std::string unpacked, reason;
    const int result = UnpackEntry(size_t(main), unpacked, reason);
    if (result <= 0) {
        if (result == 0)
            m_error = "The archive's main document cannot be used. " + reason;
        return -1;
    }
    m_documents.push_back(unpacked);
    m_entries.push_back(first.name);
    m_temporaryFile = unpacked;
    m_currentEntry = main;
    m_currentDepth = 0;
    return 1;
}

// Follows the state of the current document: an href start inside a NetworkLink arms m_inHref, the
// text right after it is taken as the target, and m_linkTaken then shuts out further hrefs until
// another NetworkLink starts. Without a current archive entry nothing is gathered.
void CKMLFile::OnNode(TNodeKind kind, const char* name, const char* value, bool empty)
{
    if (m_currentEntry < 0)
        return;
    if (kind == nodeText) {
        if (!m_inHref)
            return;
        m_inHref = false;
        m_linkTaken = true;
        // The link still counts as taken, but beyond the limit it is dropped.
        if (m_currentLinks.size() >= kMaxLinks)
            return;
        const std::string target =
            ResolveArchiveLink(m_archive->entries[size_t(m_currentEntry)].name, Trim(value));
        // Find may return -1 or an entry that is no document, such as an image; neither is kept.
        const long linked = target.empty() ? -1 : m_archive->Find(target);
        if (linked >= 0 && m_archive->entries[size_t(linked)].document)
            m_currentLinks.push_back(size_t(linked));
        return;
    }
    // Any node but text ends the wait for a target, so an empty href takes nothing and a later one
    // in the same NetworkLink can still count.
    m_inHref = false;
    if (EqualNames(name, "NetworkLink")) {
        if (kind == nodeElementStart && !empty) {
            // A depth rather than a flag, so that an inner NetworkLink's end does not end the
            // outer one.
            ++m_inLink;
            m_linkTaken = false;
        } else if (kind == nodeElementEnd && m_inLink > 0) {
            --m_inLink;
        }
    } else if (kind == nodeElementStart && !empty && m_inLink > 0 && !m_linkTaken &&
               EqualNames(name, "href")) {
        // <Link><href> in KML 2.2, <Url><href> in KML 2.0.
        m_inHref = true;
    }
}

// Queues the links of the document just read and attaches the next one that can be used; false
// ends the walk. Links are pushed to the front in reverse to keep their order: with C waiting,
// links A and B are pushed as B, then A, and the queue reads A, B, C.
bool CKMLFile::AttachNextDocument()
{
    // Depth first: the links of the document just read come before those
    // still waiting from the documents above it.
    if (m_currentDepth < kMaxLinkDepth)
        for (auto link = m_currentLinks.rbegin(); link != m_currentLinks.rend(); ++link)
            if (!m_archive->entries[*link].visited && m_pending.size() < kMaxPendingLinks)
                m_pending.emplace_front(*link, m_currentDepth + 1);
    m_currentLinks.clear();
    m_inLink = 0;
    m_linkTaken = m_inHref = false;
    if (m_documents.size() >= kMaxDocuments) {
        // The walk ends at the bound: the linked documents known and not read are counted, so
        // that the user hears of them.
        std::vector<bool> counted(m_archive->entries.size(), false);
        // An entry may wait more than once; the marks make it count once.
        for (const auto& pending : m_pending)
            if (!m_archive->entries[pending.first].visited && !counted[pending.first]) {
                counted[pending.first] = true;
                ++m_leftOutDocuments;
            }
        m_pending.clear();
    }
    while (!m_pending.empty() && m_documents.size() < kMaxDocuments) {
        // A copy, since the front element is gone after the pop.
        const auto [entry, depth] = m_pending.front();
        m_pending.pop_front();
        TArchive::TEntry& linked = m_archive->entries[entry];
        // The same entry can be queued by several documents before it is first read.
        if (linked.visited)
            continue;
        // Marked before unpacking, so a damaged entry is not tried again for each link to it.
        linked.visited = true;
        std::string path, reason;
        // A linked document that is empty or damaged is left out.
        const int unpacked = UnpackEntry(entry, path, reason);
        if (unpacked < 0)
            return false;
        if (unpacked == 0)
            continue;
        // Recorded before attaching: OnEndOfDocument unlinks the last path in this list, and
        // RemoveTemporary clears up a document that fails to attach. In that case the loop tries
        // the next link.
        m_documents.push_back(path);
        m_entries.push_back(linked.name);
        m_currentEntry = long(entry);
        m_currentDepth = depth;
        if (AttachDocument(path))
            return Report(true);
    }
    return false;
}

// True means another document is attached and reading goes on. A plain KML file has no archive and
// ends here at once.
bool CKMLFile::OnEndOfDocument()
{
    if (!m_archive || m_currentEntry < 0)
        return false;
    // Done with: its bytes count as parsed whole, and its file goes.
    ReleaseDocument();
    m_parsedBytes += m_archive->entries[size_t(m_currentEntry)].size;
    ::unlink(m_documents.back().c_str());
    if (m_cancelled || !AttachNextDocument()) {
        // With no current entry, OnNode ignores nodes and a repeated call here returns false.
        m_currentEntry = -1;
        return false;
    }
    return true;
}

uint64_t CKMLFile::BytesDone() const
{
    return m_inflatedBytes + m_parsedBytes + GetDocumentBytesRead();
}

double CKMLFile::GetFractionRead() const
{
    if (!IsOpen() && !m_archive)
        return 0.0;
    double fraction = 0.0;
    if (!m_archive) {
        const uint64_t size = GetDocumentSize();
        // An empty plain file counts as fully read, which also avoids dividing by zero.
        fraction = size ? double(GetDocumentBytesRead()) / double(size) : 1.0;
    } else {
        // Each document's bytes count twice: once inflated, once parsed.
        fraction = m_totalBytes ? double(BytesDone()) / double(2 * m_totalBytes) : 1.0;
    }
    // With 10 MB of documents, all inflated and 5 MB parsed, the result is 15 / 20 = 0.75. The cap
    // holds it at 1.
    return fraction < 1.0 ? fraction : 1.0;
}

// Tells whether to go on. A refusal by the callback is remembered, so every later call returns
// false until Open clears it. Without force the callback runs only once the bytes done reach
// m_nextReport; without a callback nothing can be cancelled here.
bool CKMLFile::Report(bool force)
{
    if (m_cancelled)
        return false;
    if (!m_progress)
        return true;
    const uint64_t done = BytesDone();
    if (!force && done < m_nextReport)
        return true;
    m_nextReport = done + kReportBytes;
    if (!m_progress(GetFractionRead()))
        m_cancelled = true;
    return !m_cancelled;
}

bool CKMLFile::OnDocumentRead()
{
    return Report(false);
}

bool CKMLFile::Open(const std::string& path)
{
    m_leftOutDocuments = 0;
    Close();
    m_error.clear();
    m_cancelled = false;
    // Set after Close, whose RemoveTemporary puts it back to zero.
    m_nextReport = kReportBytes;
    std::string opened = path;
    std::string extension;
    if (GetFileExtension(path, extension) && EqualsNoCase(extension, "kmz")) {
        // On 0 the path itself stays the one to open, and the half-made archive state is dropped,
        // so m_archive is null from there on.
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
        // A more exact message from before is kept, and a cancel is left without one.
        if (m_error.empty() && !m_cancelled)
            m_error = "The file cannot be opened.";
        RemoveTemporary();
        return false;
    }
    // Links matter only within an archive, so a plain file is read without watching its nodes.
    WatchNodes(m_archive != nullptr);
    return true;
}
