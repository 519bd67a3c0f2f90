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

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UseScratchConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::RegistryCloseHives();
    fuzz::EmptyScratchConfigFolder();

    const std::string text(reinterpret_cast<const char*>(data), size);
    int budget = 200;
    for (const std::string& line : Split(text, '\n')) {
        const std::vector<std::string> f = Split(line, '\t');
        if (f.size() != 4 || --budget < 0)
            continue;
        const std::string path = f[0].empty() ? kKey : kKey + "\\" + f[0];
        if (f[2] == "d") {
            const uint32_t value = static_cast<uint32_t>(std::strtoul(f[3].c_str(), nullptr, 0));
            WriteRegistryDword(plat::HKEY_CURRENT_USER, path, f[1], &value);
        } else {
            WriteRegistryString(plat::HKEY_CURRENT_USER, path, f[1], &f[3]);
        }
    }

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
