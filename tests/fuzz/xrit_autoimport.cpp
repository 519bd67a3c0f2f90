// The auto-importer's recognition of received xRIT segments over one file of
// any mission: the first byte says how many copies of it lie in the watched
// folder (as the other segments of its set would), the rest is the segment.
// Every copy is recognised, twice (the second time from what is remembered),
// and a whole set recognised is imported into an image document.
#include "FuzzUtil.h"
#include "automation/AutoImporter.h"
#include "automation/XRITAutoImport.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string folder = fuzz::ScratchFolder() + "/xrit-autoimport";
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
    const int copies = 1 + data[0] % 3;
    for (int i = 0; i < copies; ++i)
        fuzz::WriteBytes(folder + "/segment" + std::to_string(i), data + 1, size - 1);
    CXRITAutoImportHandler handler;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < copies; ++i) {
            TReceivedFile file;
            const EReceivedKind kind = handler.Recognise(folder + "/segment" + std::to_string(i), &file);
            if (pass == 1 && kind == EReceivedKind::recording) {
                CAutoImportSource source;
                CAutoImportJob job;
                job.m_name = "xRIT";
                TAutoImportRequest request;
                request.received = file;
                request.received.path = folder + "/segment" + std::to_string(i);
                request.source = &source;
                request.job = &job;
                request.outputFolder = folder + "/out";
                TAutoImportEnvironment environment;
                environment.workFolder = folder + "/work";
                (void)handler.Import(request, environment, nullptr);
            }
        }
    return 0;
}
