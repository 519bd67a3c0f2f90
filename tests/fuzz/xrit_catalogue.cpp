// The received-data catalogue over one segment file of any mission: the
// first byte chooses the mission, the rest is the segment. It is filed twice
// (the second time as a segment beside itself would be), with previews on,
// so that the preview is made, widened and drawn from the segment's data.
#include "FuzzUtil.h"
#include "geostationary/XRITAvailableData.h"
#include "navigation/Navigation.h"
#include "polar/AcquiredFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::unique_ptr<CXRITAvailableData> MakeCatalogue(uint8_t choice, std::string* name)
{
    switch (choice % 5) {
    case 0:
        *name = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
        return std::make_unique<CMSGXRITAvailableData>();
    case 1:
        *name = "segment.lrit";
        return std::make_unique<CGOESLRITAvailableData>();
    case 2:
        *name = "IMG_DK01IR1_200912210900_003";
        return std::make_unique<CHimawariCastXRITAvailableData>();
    case 3:
        *name = "segment.lrit";
        return std::make_unique<CCOMSXRITAvailableData>();
    default:
        *name = "H-000-GOMS1_-GOMS1_4_____-10_7______-000004___-201310111400-__";
        return std::make_unique<CElectroXRITAvailableData>();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::string name;
    std::unique_ptr<CXRITAvailableData> catalogue = MakeCatalogue(data[0], &name);
    const std::string folder = fuzz::ScratchFolder() + "/catalogue";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    fuzz::WriteBytes(folder + "/" + name, data + 1, size - 1);
    catalogue->SetPreviewFolder(fuzz::ScratchFolder() + "/previews");
    catalogue->SetBuildPreviews(true);
    for (int pass = 0; pass < 2; ++pass)
        (void)catalogue->ScanFolder(folder, false);
    for (auto& [serviceName, service] : catalogue->GetServices())
        for (auto& [code, type] : service->GetTypes())
            for (auto& [setName, subType] : type->GetSubTypes())
                for (auto& [instant, time] : subType->GetTimes())
                    for (auto& [productName, product] : time->GetProducts()) {
                        (void)product->Describe(true, true, true, true);
                        if (!product->m_navigationPath.empty())
                            (void)LoadNavigationFromFile(product->m_navigationPath);
                    }
    return 0;
}
