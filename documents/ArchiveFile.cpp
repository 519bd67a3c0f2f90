#include "documents/ArchiveFile.h"

#include "core/Path.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path)
{
    std::string folder;
    GetFolderPart(path, folder);
    return folder.empty() ? std::string(".") : folder;
}

bool MakeSibling(const std::string& target, std::string& temporary, std::string* error)
{
    if (plat::MakeTempFile(FolderOf(target), "ZLK", temporary))
        return true;
    if (error)
        *error = "Cannot create a file in the folder of \"" + target + "\": " + std::strerror(errno);
    return false;
}

// Runs write over a storing archive on an existing empty file.
void WriteArchive(const std::string& path, const std::function<void(plat::Archive&)>& write)
{
    plat::File f;
    std::string reason;
    if (!f.Open(path, plat::File::modeCreate | plat::File::modeWrite | plat::File::shareExclusive, &reason))
        throw plat::FileException(plat::FileException::accessDenied, reason);
    plat::Archive ar(f, plat::Archive::store);
    write(ar);
    ar.Close();
    f.Close();
}

} // namespace

bool LoadArchiveFile(const std::string& path, const std::function<void(plat::Archive&)>& read, std::string* error)
{
    plat::File f;
    if (!f.Open(path, plat::File::modeRead | plat::File::shareDenyWrite, error))
        return false;
    plat::Archive ar(f, plat::Archive::load);
    read(ar);
    return true;
}

bool SaveArchiveFile(const std::string& path, const std::function<void(plat::Archive&)>& write, std::string* error)
{
    std::string temporary;
    if (!MakeSibling(path, temporary, error))
        return false;
    try {
        WriteArchive(temporary, write);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error)
            *error = "Cannot replace \"" + path + "\": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

CFileSetWriter::~CFileSetWriter()
{
    Abort();
}

bool CFileSetWriter::Add(const std::string& target, std::string& temporaryPath)
{
    if (!MakeSibling(target, temporaryPath, &m_error))
        return false;
    m_files.emplace_back(temporaryPath, target);
    return true;
}

bool CFileSetWriter::AddBytes(const std::string& target, const void* data, size_t size)
{
    std::string temporary;
    if (!Add(target, temporary))
        return false;
    std::string reason;
    if (!plat::WriteWholeFile(temporary, data, size, &reason)) {
        m_error = "Cannot write \"" + target + "\": " + reason;
        return false;
    }
    return true;
}

bool CFileSetWriter::AddArchive(const std::string& target, const std::function<void(plat::Archive&)>& write)
{
    std::string temporary;
    if (!Add(target, temporary))
        return false;
    try {
        WriteArchive(temporary, write);
    } catch (const std::exception& e) {
        m_error = "Cannot write \"" + target + "\": " + e.what();
        return false;
    }
    return true;
}

bool CFileSetWriter::Commit()
{
    for (size_t i = 0; i < m_files.size(); ++i) {
        const auto& [temporary, target] = m_files[i];
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            m_error = "Cannot replace \"" + target + "\": " + std::strerror(errno);
            m_files.erase(m_files.begin(), m_files.begin() + static_cast<std::ptrdiff_t>(i));
            Abort();
            return false;
        }
    }
    m_files.clear();
    for (const auto& path : m_removals)
        ::unlink(path.c_str());
    m_removals.clear();
    return true;
}

void CFileSetWriter::Abort()
{
    for (const auto& [temporary, target] : m_files)
        ::unlink(temporary.c_str());
    m_files.clear();
    m_removals.clear();
}
