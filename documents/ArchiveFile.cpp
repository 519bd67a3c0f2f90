#include "documents/ArchiveFile.h"

#include "core/Path.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"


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
