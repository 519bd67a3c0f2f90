// The program's settings as the hives hold them, of any type and range: each
// input line "sub-key<TAB>value name<TAB>d or s<TAB>value" puts one value under
// "Software\Brellin\Zelk" (sub-keys "General", "Paths", "Sticky things").
// The settings are read, pass through the configuration dialog's copy and
// back, and are saved.
#include "FuzzUtil.h"
#include "shell/AppSettings.h"
#include "shell/ConfigDlg.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UseScratchConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FillRegistryFromLines(data, size, kZelkKey);
    COstrelAppSettings settings;
    settings.LoadSettings();
    TConfigValues values;
    values.CopyFrom(settings);
    values.CopyTo(&settings);
    std::string text;
    settings.GetStationPositionText(&text);
    settings.SaveSettings();
    return 0;
}
