// The auto-importer's recognition of the passes the receiver archives over
// one ".info" side file: the first byte's bit 0 puts a second copy of it
// beside the first (as another file of the same pass), bit 1 the raw file
// each copy names (so the pass is complete); the rest is the side file.
// Every file of the folder is recognised, from one listing and from its own.
#include "FuzzUtil.h"
#include "automation/AutoImportWork.h"
#include "polar/AcquiredFile.h"
#include "polar/AcquiredFileInfo.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string folder = fuzz::ScratchFolder() + "/autoimport-recognition";
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
    std::vector<std::string> infos{folder + "/pass.info"};
    if (data[0] & 1)
        infos.push_back(folder + "/pass-b.info");
    for (const std::string& info : infos) {
        fuzz::WriteBytes(info, data + 1, size - 1);
        if (!(data[0] & 2))
            continue;
        // Only a raw file inside the folder: a side file may name any path.
        std::unique_ptr<CAcquiredFile> file = LoadInfoFile(info, 0);
        if (!file)
            continue;
        const std::filesystem::path raw(file->GetPath());
        if (raw.parent_path() == folder && raw.has_filename() && raw.filename() != "pass.info" &&
            raw.filename() != "pass-b.info")
            std::ofstream(raw.string(), std::ios::binary); // a name the folder refuses is no raw file
    }
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        paths.push_back(entry.path().string());
    const CReceivedFolder listing(folder, paths);
    for (const std::string& path : paths) {
        TReceivedFile file;
        (void)RecogniseReceivedFile(path, &file, &listing);
        (void)RecogniseReceivedFile(path, &file);
    }
    return 0;
}
