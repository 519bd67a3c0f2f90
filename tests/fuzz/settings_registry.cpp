// The projected-export settings and the prediction-data source as the
// registry holds them: each input line "sub-key<TAB>value name<TAB>d or
// s<TAB>value" puts one value under the settings' key; both then read and
// write themselves there, with the checks a download makes of the source's
// file name and address.
#include "FuzzUtil.h"
#include "core/Registry.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/PredDataFile.h"
#include "platform/base/Internet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kKey = "Software\\Brellin\\Fuzz";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UseScratchConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FillRegistryFromLines(data, size, kKey);

    CProjectedExporterSettings exporter;
    if (exporter.ReadRegistry(plat::HKEY_CURRENT_USER, kKey + "\\Export")) {
        (void)exporter.GetProductCount();
        exporter.WriteRegistry(plat::HKEY_CURRENT_USER, kKey + "\\Export again");
    }
    CPredDataFile source;
    if (source.ReadRegistry(plat::HKEY_CURRENT_USER, kKey + "\\Source")) {
        (void)CPredDataFile::IsPlainFileName(source.m_fileName);
        (void)plat::InternetSession::IsFetchableAddress(source.m_url);
        source.WriteRegistry(plat::HKEY_CURRENT_USER, kKey + "\\Source again");
    }
    return 0;
}
