#include "documents/ArchiveFile.h"

#include "core/Path.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"

#include <fcntl.h>
#include <set>
#include <unistd.h>

bool LoadArchiveFile(const std::string& path, const std::function<void(plat::Archive&)>& read, std::string* error)
{
    plat::File f;
    if (!f.Open(path, plat::File::modeRead | plat::File::shareDenyWrite, error))
        return false;
    plat::Archive ar(f, plat::Archive::load);
    read(ar);
    return true;
}

std::string GetUserPresetFolder(const std::string& dataFolder, const char* name, bool create, bool* exists)
{
    std::string base = dataFolder;
    if (base.empty())
        base = plat::GetAppDataFolder() + "/Brellin/Zelk";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string folder = base + "/" + name;
    if (create && !plat::FolderExists(folder))
        CreateNestedFolder(folder);
    const bool there = plat::FolderExists(folder);
    if (exists)
        *exists = there;
    return there ? folder : std::string();
}

namespace {
std::function<void()> g_betweenRenames;
} // namespace

void CFileSetWriter::SetBetweenRenamesHook(std::function<void()> hook)
{
    g_betweenRenames = std::move(hook);
}

CFileSetWriter::CFileSetWriter() = default;

CFileSetWriter::~CFileSetWriter()
{
    Abort();
}

bool CFileSetWriter::Add(const std::string& target, std::string& temporaryPath)
{
    auto file = std::make_unique<plat::FileReplacement>();
    if (!file->Begin(target, &m_error))
        return false;
    temporaryPath = file->GetTempPath();
    m_files.push_back(std::move(file));
    return true;
}

bool CFileSetWriter::AddWritten(const std::string& target, const std::function<void(plat::File&)>& write)
{
    std::string temporary;
    if (!Add(target, temporary))
        return false;
    try {
        plat::File f;
        std::string reason;
        if (!f.Open(temporary, plat::File::modeWrite | plat::File::modeNoTruncate | plat::File::shareExclusive,
                    &reason))
            throw plat::FileException(plat::FileException::accessDenied, reason);
        write(f);
        f.Close();
    } catch (const std::exception& e) {
        m_error = "Cannot write \"" + target + "\": " + e.what();
        return false;
    }
    return true;
}

bool CFileSetWriter::AddBytes(const std::string& target, const void* data, size_t size)
{
    return AddWritten(target, [&](plat::File& f) { f.Write(data, size); });
}

bool CFileSetWriter::AddArchive(const std::string& target, const std::function<void(plat::Archive&)>& write)
{
    return AddWritten(target, [&](plat::File& f) {
        plat::Archive ar(f, plat::Archive::store);
        write(ar);
        ar.Close();
    });
}

bool CFileSetWriter::Commit()
{
    // Everything reaches the disk before the first rename, so a failure
    // there still leaves the whole old set.
    for (const auto& file : m_files) {
        if (!plat::SyncFileToDisk(file->GetTempPath(), &m_error)) {
            Abort();
            return false;
        }
    }
    // A set of one folder and one name is recorded before its renames, so
    // that a kill between them leaves it for the next open to complete
    // rather than a mix of old and new files (the last file added is the
    // set's main one, the document the others belong to).
    std::string record;
    if (m_files.size() > 1 || !m_removals.empty()) {
        const std::string& main = m_files.empty() ? std::string() : m_files.back()->GetTarget();
        std::vector<std::string> paths = m_removals;
        std::vector<const plat::FileReplacement*> files;
        for (const auto& file : m_files) {
            paths.push_back(file->GetTarget());
            files.push_back(file.get());
        }
        if (!main.empty() && plat::CanRecordSet(main, paths)) {
            if (!plat::WriteCommitRecord(main, files, m_removals, &m_error)) {
                Abort();
                return false;
            }
            record = plat::CommitRecordPath(main);
        }
    }
    std::set<std::string> folders;
    for (const auto& file : m_files) {
        const std::string& target = file->GetTarget();
        const size_t slash = target.rfind('/');
        folders.insert(slash == std::string::npos ? std::string(".") : target.substr(0, std::max<size_t>(slash, 1)));
        if (g_betweenRenames && file != m_files.front())
            g_betweenRenames();
        if (!file->Commit(&m_error, false)) {
            if (!record.empty())
                ::unlink(record.c_str());
            Abort();
            return false;
        }
    }
    m_files.clear();
    for (const auto& path : m_removals)
        ::unlink(path.c_str());
    m_removals.clear();
    for (const auto& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    if (!record.empty())
        ::unlink(record.c_str());
    return true;
}

void CFileSetWriter::Abort()
{
    m_files.clear(); // each abandons its temporary file
    m_removals.clear();
}
