/*
 * Reads whole files and replaces sets of files as one step. ReadSideFile turns trouble into a
 * reason that fits after the file's name, asking SideFileOpenFailure when the open fails and
 * SideFileReadFailure when a read throws. In CFileSetWriter, AddBytes and AddArchive both pass
 * through AddWritten, which has Add make the temporary file and then fills it. Nothing reaches a
 * target until Commit; Abort or the destructor drops what is pending. The caller must stop at the
 * first false return, because an entry whose writing failed stays in the set.
 */
#include "documents/ArchiveFile.h"

#include "core/Path.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool LoadArchiveFile(const std::string& path, const std::function<void(plat::Archive&)>& read, std::string* error)
{
    plat::File f;
    if (!f.Open(path, plat::File::modeRead | plat::File::shareDenyWrite, error))
        return false;
    // Declared after f, so the archive is destroyed first, while its file still exists, also when
    // read throws.
    plat::Archive ar(f, plat::Archive::load);
    read(ar);
    return true;
}

// Why a side file that is there cannot be opened for reading, asked after its open failed;
// empty when it is missing, which leaves it out without a word.
std::string SideFileOpenFailure(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : std::string(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return "it is a folder";
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    // O_NONBLOCK keeps this probe from hanging should a pipe have taken the file's place since the
    // stat. If the probe succeeds, permissions are not the obstacle, and the earlier failure is
    // put down to sharing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return "it is in use by another program";
}

// The reason of a failed read, without the path that the message names already.
std::string SideFileReadFailure(const std::exception& e, const std::string& path)
{
    std::string text = e.what();
    // With path "/a/b" the message "/a/b: disk error" becomes "disk error"; a message that does
    // not begin with the path stays whole.
    if (text.compare(0, path.size() + 2, path + ": ") == 0)
        text.erase(0, path.size() + 2);
    return text.empty() ? std::string("it cannot be read") : text;
}

// The whole of a side file of at most maxSize bytes. False with an empty reason when the file
// is missing; with the reason when it is there and cannot be read.
bool ReadSideFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxSize, std::string& reason)
{
    bytes.clear();
    reason.clear();
    plat::File f;
    if (!f.Open(path, plat::File::modeRead | plat::File::shareDenyWrite)) {
        reason = SideFileOpenFailure(path);
        return false;
    }
    try {
        const uint64_t length = f.GetLength();
        if (length > maxSize) {
            reason = "it is too large";
            return false;
        }
        // The length is no promise (a file that grows, a kernel file that says 0): read to the
        // end, never past the limit.
        bytes.resize(size_t(std::max<uint64_t>(length, 4096)));
        size_t got = 0;
        for (;;) {
            if (got == bytes.size()) {
                if (got > maxSize) {
                    reason = "it is too large";
                    bytes.clear();
                    return false;
                }
                // The limit plus one lets a full buffer prove that the file is too large. With
                // maxSize 10000 and a reported length of 0 the buffer grows 4096, 8192, 10001;
                // filling the last one means failure. As got is at most maxSize here, the buffer
                // gains at least one byte, so Read is never asked for zero bytes and its 0 means
                // the end.
                bytes.resize(size_t(std::min<uint64_t>(maxSize + 1, uint64_t(got) * 2)));
            }
            const size_t n = f.Read(bytes.data() + got, bytes.size() - got);
            if (n == 0)
                break;
            got += n;
        }
        if (got > maxSize) {
            reason = "it is too large";
            bytes.clear();
            return false;
        }
        bytes.resize(got);
        return true;
    } catch (const std::exception& e) {
        bytes.clear();
        reason = SideFileReadFailure(e, path);
        return false;
    }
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
    // Asked again after the creation, so a folder that could not be made gives an empty result.
    const bool there = plat::FolderExists(folder);
    if (exists)
        *exists = there;
    return there ? folder : std::string();
}

std::string GetFactoryPresetFolder(const std::string& programPath, const char* name)
{
    std::string folder;
    if (programPath.empty())
        folder = plat::GetCurrentFolder();
    else
        GetFolderPart(programPath, folder);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    folder += std::string("/Zelk/") + name;
    return plat::FolderExists(folder) ? folder : std::string();
}

bool IsPresetFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 200)
        return false;
    // The explicit length 3 puts the null character into the forbidden set; without it the literal
    // would end before it. The limit of 200 above counts bytes, not characters.
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void CFileSetWriter::SetBetweenRenamesHook(std::function<void()> hook)
{
    plat::SetBetweenSetRenamesHook(std::move(hook));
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
        // The failure is thrown so that the handler below builds one form of message for open,
        // write and close alike.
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
        // Closed before AddWritten closes the file underneath, so that what the archive still
        // holds can be written out, and inside its try block, so that a failure becomes m_error.
        ar.Close();
    });
}

bool CFileSetWriter::Commit()
{
    // Borrowed pointers in the order of adding; m_files must keep its objects until CommitFileSet
    // returns. Both lists are emptied on failure too, so a second try has to add everything again.
    std::vector<plat::FileReplacement*> files;
    for (const auto& file : m_files)
        files.push_back(file.get());
    const bool ok = plat::CommitFileSet(files, m_removals, &m_error);
    m_files.clear();
    m_removals.clear();
    return ok;
}

void CFileSetWriter::Abort()
{
    m_files.clear(); // each abandons its temporary file
    m_removals.clear();
}
