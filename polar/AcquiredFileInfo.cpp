#include "polar/AcquiredFileInfo.h"

#include "core/Path.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Stream.h"
#include "polar/AHRPTFile.h"
#include "polar/DMSPFile.h"
#include "polar/HRPTFile.h"
#include "polar/LegacyHRPTFile.h"
#include "polar/PolarOrbiterFile.h"
#include "polar/XBandFile.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// An information file holds a pass's description and its line index: far below this.
constexpr uint64_t kInfoFileLimit = uint64_t(256) << 20;

void RebasePath(CAcquiredFile& file, const std::string& infoPath, const std::string& storedName)
{
    std::string folder;
    if (!GetFolderPart(infoPath, folder) || folder.empty())
        return;
    std::string path;
    ComposePath(folder, storedName, &path);
    file.SetPath(path);
}

} // namespace

std::unique_ptr<CAcquiredFile> CreateAcquiredFile(int code)
{
    try {
        switch (code) {
        case 1:
            return std::make_unique<CAcquiredFile>();
        case 200:
            return std::make_unique<CPolarOrbiterFile>();
        case 210:
            return std::make_unique<CAHRPTFile>();
        case 220:
            return std::make_unique<CDMSPFile>();
        case 230:
            return std::make_unique<CHRPTFileBase>();
        case 231:
            return std::make_unique<CHRPTFile>();
        case 240:
            return std::make_unique<CXBandFile>();
        case 234:
            return std::make_unique<CLegacyHRPTFile>();
        default:
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<CAcquiredFile> CreateAcquiredFileLike(const CAcquiredFile* file)
{
    return file ? CreateAcquiredFile(file->GetTypeCode()) : nullptr;
}

int ReadAcquiredFileType(plat::Archive& ar)
{
    if (!ar.IsLoading())
        return -1;
    try {
        int32_t code = -1;
        ar >> code;
        return code;
    } catch (const std::exception&) {
        return -1;
    }
}

int ReadInfoFileType(const std::string& path)
{
    try {
        plat::File f;
        if (!f.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
            return -1;
        plat::Archive ar(f, plat::Archive::load);
        return ReadAcquiredFileType(ar);
    } catch (const std::exception&) {
        return -1;
    }
}

std::unique_ptr<CAcquiredFile> LoadAcquiredFile(plat::Archive& ar, int wantedType)
{
    if (!ar.IsLoading())
        return nullptr;
    try {
        int32_t code = -1;
        ar >> code;
        if (wantedType != 0 && code != wantedType)
            return nullptr;
        std::unique_ptr<CAcquiredFile> file = CreateAcquiredFile(code);
        if (!file)
            return nullptr;
        file->Serialize(ar);
        return file;
    } catch (const std::exception&) {
        // Archive and file errors, and memory a damaged record asked for.
        return nullptr;
    }
}

std::unique_ptr<CAcquiredFile> LoadInfoFile(const std::string& path, int wantedType)
{
    try {
        plat::File f;
        if (!f.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
            return nullptr;
        plat::Archive ar(f, plat::Archive::load);
        std::unique_ptr<CAcquiredFile> file = LoadAcquiredFile(ar, wantedType);
        if (file)
            RebasePath(*file, path, file->GetName(false, false, true));
        return file;
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool CAcquiredFile::LoadInfo(const std::string& path)
{
    try {
        // Both reads below take the same bytes: a file replaced between them could leave this
        // object half read.
        std::vector<uint8_t> bytes;
        if (!plat::ReadWholeFile(path, bytes, kInfoFileLimit))
            return false;
        plat::MemoryStream first(bytes);
        plat::Archive ar(first, plat::Archive::load);
        int32_t code = -1;
        ar >> code;
        if (code != m_typeCode)
            return false;
        // A trial read into a fresh object first, so that a damaged file leaves this one
        // unchanged; then the read into this object itself, which keeps its unique id and its
        // temporary file as the stored information does not name them.
        std::unique_ptr<CAcquiredFile> fresh = CreateAcquiredFile(code);
        if (!fresh)
            return false;
        fresh->Serialize(ar);
        plat::MemoryStream second(std::move(bytes));
        plat::Archive in(second, plat::Archive::load);
        in >> code;
        Serialize(in);
        RebasePath(*this, path, m_name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool CAcquiredFile::SaveInfo(const std::string& path)
{
    // A failed write never leaves a damaged side file or destroys the previous
    // one; a reader of the old side file does not hold the save up.
    return plat::SaveArchiveFile(
        path,
        [this](plat::Archive& ar) {
            ar << int32_t(m_typeCode);
            Serialize(ar);
        },
        nullptr, false);
}

bool IsInfoFileName(const std::string& name)
{
    return name.size() >= 5 && name.compare(name.size() - 5, 5, ".info") == 0;
}

bool IsPreviewFileName(const std::string& name)
{
    const size_t at = name.find(" preview", 1);
    return at != std::string::npos && at > 0;
}
