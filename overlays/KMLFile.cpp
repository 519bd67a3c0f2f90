#include "overlays/KMLFile.h"

#include "core/Path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>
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

struct ArchiveCloser {
    unzFile zip = nullptr;
    bool entryOpen = false;
    ~ArchiveCloser()
    {
        if (entryOpen)
            unzCloseCurrentFile(zip);
        if (zip)
            unzClose(zip);
    }
};

} // namespace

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
    if (!m_temporaryFile.empty())
        ::unlink(m_temporaryFile.c_str());
    m_temporaryFile.clear();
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

int CKMLFile::Unpack(const std::string& archive)
{
    ArchiveCloser a;
    a.zip = unzOpen64(archive.c_str());
    if (!a.zip)
        return 0;
    unz_file_info64 info{};
    char name[256] = {};
    if (unzGetCurrentFileInfo64(a.zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return 0;
    if (IsUnsafeEntryName(name)) {
        m_error = std::string("The archive's entry \"") + name + "\" has an unsafe name.";
        return -1;
    }
    if (info.uncompressed_size > kMaxEntryBytes) {
        m_error = "The archive's entry is larger than " + std::to_string(kMaxEntryBytes >> 20) + " MB.";
        return -1;
    }
    if (info.uncompressed_size == 0)
        return 0;

    // A folder only this process may enter, so nobody else can swap the file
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
    m_temporaryFile = m_privateFolder + "/KMZ.kml";

    if (unzOpenCurrentFile(a.zip) != UNZ_OK)
        return 0;
    a.entryOpen = true;
    const int fd = ::open(m_temporaryFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const int got = unzReadCurrentFile(a.zip, buffer.data(), unsigned(buffer.size()));
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        total += uint64_t(got);
        // The stated size is the archive's word only: the inflated bytes decide.
        if (total > info.uncompressed_size || total > kMaxEntryBytes) {
            ::close(fd);
            m_error = "The archive's entry inflates past its stated size.";
            return -1;
        }
        for (int done = 0; done < got;) {
            const ssize_t w = ::write(fd, buffer.data() + done, size_t(got - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += int(w);
        }
        if (!ok)
            break;
    }
    if (::close(fd) != 0)
        ok = false;
    if (!ok || total != info.uncompressed_size || unzCloseCurrentFile(a.zip) == UNZ_CRCERROR) {
        a.entryOpen = false;
        return 0;
    }
    a.entryOpen = false;
    return 1;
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
    // The base's open closes first, through this class's Close: the file
    // just unpacked must outlive that.
    m_keepTemporary = true;
    const bool attached = CXMLFile::Open(opened);
    m_keepTemporary = false;
    if (!attached) {
        if (m_error.empty())
            m_error = "The file cannot be opened.";
        return false;
    }
    return true;
}
