// Writes a sample recording in the Dundee standard raw form: a ten-minute
// northbound NOAA 19 pass of yesterday over the British Isles, so that File >
// Import > Dundee standard raw can be tried at once. Its counts are a picture
// of the earth (land from the coastline overlay files, sea, clouds) in the
// daylight of an afternoon orbit. The importer takes only satellites of the
// station's list: when the list has no NOAA 19, one is added as the importer
// needs it (HRPT, NOAA KLM calibration with NOAA 19's coefficients, swathe and
// line rate), under the same key the Satellites dialog saves to.
#include "EarthScene.h"
#include "fixtures/DundeeRecording.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Registry.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const kSatellitesKey = "Software\\Brellin\\Zelk\\Satellites";
// Dundee, where the recording's header says it was received.
constexpr double kStationLat = 56.46, kStationLon = -2.98;

std::string ProgramFolder()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

// Where zelk draws its overlays from: the user's choice, else "Map overlays"
// beside the program's folder (build/Map overlays for build/tools).
std::string OverlayFolder()
{
    // Read without the helpers that write a missing value back: the tool
    // leaves the user's settings as they are.
    plat::HKEY key = nullptr;
    if (plat::RegOpenKey(plat::HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Paths", &key) == plat::ERROR_SUCCESS) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        const long result = plat::RegQueryValue(key, "Map overlays path", &type, &data);
        plat::RegCloseKey(key);
        std::string value(data.begin(), data.end());
        while (!value.empty() && value.back() == '\0')
            value.pop_back();
        if (result == plat::ERROR_SUCCESS && type == plat::REG_SZ && !value.empty())
            return value;
    }
    return (std::filesystem::path(ProgramFolder()).parent_path() / "Map overlays").string();
}

double Distance(double lat1, double lon1, double lat2, double lon2)
{
    const double d = M_PI / 180;
    const double c =
        std::sin(lat1 * d) * std::sin(lat2 * d) + std::cos(lat1 * d) * std::cos(lat2 * d) * std::cos((lon1 - lon2) * d);
    return std::acos(std::max(-1.0, std::min(1.0, c)));
}

bool MakeSettings(const fixtures::DundeeRecordingPlan& plan, CSatelliteSettings* settings)
{
    std::string name, line1, line2;
    fixtures::MakeTwoLineElements(fixtures::DundeeElements(plan), &name, &line1, &line2);
    TOrbitRecord record;
    COrbitEngine::ParseTwoLineElements(name, line1, line2, &record);
    record.scanAngle = 55.37f;
    record.linesPerSecond = 6;
    record.dataFormat = 11; // a NOAA KLM HRPT pass
    fixtures::SetListedSatellite(*settings, "NOAA 19");
    return settings->SetElementsFromOrbitRecord(&record);
}

void PrintUsage(FILE* to, const char* program)
{
    std::fprintf(to,
                 "usage: %s <output folder> [title]\n"
                 "Writes a ten-minute northbound NOAA 19 pass of yesterday over the British Isles in the\n"
                 "Dundee standard raw form (title.dat, title.txt, title.tle; title noaa19_pass unless\n"
                 "given) into the folder, made if missing, and adds NOAA 19 to the satellite list when the\n"
                 "list lacks it.\n"
                 "  -h, --help  show this and write nothing\n"
                 "A folder whose name starts with \"-\" is given after \"--\".\n",
                 program);
}

} // namespace

int main(int argc, char** argv)
{
    // At exit the settings this tool read or wrote are folded back into the
    // hive files, as zelk's exit folds them: no log is left beside them.
    struct HivesClosed {
        ~HivesClosed() { plat::RegistryCloseHives(); }
    } hivesClosed;
    // Nothing is written or changed before the arguments are known good: an option this tool
    // does not know is refused, not taken for the folder.
    std::vector<const char*> operands;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (options && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
            PrintUsage(stdout, argv[0]);
            return 0;
        }
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
        } else if (options && a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], a);
            PrintUsage(stderr, argv[0]);
            return 2;
        } else {
            operands.push_back(a);
        }
    }
    if (operands.empty() || operands.size() > 2) {
        PrintUsage(stderr, argv[0]);
        return 2;
    }
    const char* const folder = operands[0];
    const std::time_t now = std::time(nullptr);
    const std::time_t midnight = now - now % 86400 - 86400; // yesterday, 00:00 UTC
    std::tm t{};
    gmtime_r(&midnight, &t);
    fixtures::DundeeRecordingPlan plan;
    plan.pass.lines = 3600; // ten minutes at six lines a second
    plan.pass.year = t.tm_year + 1900;
    plan.pass.dayOfYear = t.tm_yday + 1;
    plan.pass.satelliteName = "NOAA 19";
    // Readers of raw frames name the satellite by the identification word's
    // spacecraft address, not by the header.
    plan.pass.spacecraftAddress = fixtures::kNoaa19SpacecraftAddress;
    plan.southbound = false;
    // An afternoon orbit (ascending node at 14:00 local time): the node lies
    // 30 degrees east of the mean sun, whose right ascension grows by
    // 0.9856 degrees a day from 280.46 at noon of 1 January 2000.
    const double days = (static_cast<double>(midnight) - 946728000.0) / 86400.0;
    plan.node = std::fmod(280.46 + 0.9856474 * days + 30.0 + 3600.0, 360.0);
    if (operands.size() == 2)
        plan.title = operands[1];

    CSatelliteSettings settings;
    if (!MakeSettings(plan, &settings)) {
        std::fprintf(stderr, "%s: the sample's elements give no orbit\n", argv[0]);
        return 1;
    }
    // The northbound crossing of the day nearest to Dundee, searched every
    // 10 s; the pass starts five minutes before it.
    double best = 1e9;
    int64_t bestTime = -1;
    for (int64_t from = midnight + 600; from < midnight + 86400 - 1800; from += 1800) {
        const auto track = CEarthScene::NadirTrack(settings, from);
        for (size_t k = 1; k < track.size(); ++k) {
            const auto [lat, lon] = track[k];
            if (!std::isfinite(lat) || !std::isfinite(track[k - 1].first) || lat <= track[k - 1].first)
                continue;
            const double d = Distance(lat, lon, kStationLat, kStationLon);
            if (d < best) {
                best = d;
                bestTime = from + static_cast<int64_t>(k) * 10;
            }
        }
    }
    if (bestTime < 0) {
        std::fprintf(stderr, "%s: the sample's elements give no pass\n", argv[0]);
        return 1;
    }
    plan.pass.startMs = static_cast<int>((bestTime - 300 - midnight) * 1000);

    TEarthScenePass pass;
    pass.settings = &settings;
    pass.passStart = midnight + plan.pass.startMs / 1000;
    pass.startMsOfDay = plan.pass.startMs;
    pass.lines = plan.pass.lines;
    pass.dayOfYear = plan.pass.dayOfYear;
    CEarthScene scene;
    std::string note;
    if (!scene.Prepare(pass, OverlayFolder(), &note)) {
        std::fprintf(stderr, "%s: the sample's elements give no geometry\n", argv[0]);
        return 1;
    }
    if (!note.empty())
        std::fprintf(stderr, "%s\n", note.c_str());
    if (!scene.IsDay())
        plan.pass.nightFromLine = 0;
    plan.pass.scene = [&scene](int line, uint16_t* counts) { scene.Line(line, counts); };

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string data;
    if (!fixtures::WriteDundeeRecording(folder, plan, &data)) {
        std::fprintf(stderr, "%s: cannot write the recording into %s\n", argv[0], folder);
        return 1;
    }
    std::printf("%s\n", data.c_str());

    CSatelliteSettingsArray satellites;
    satellites.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kSatellitesKey, true);
    bool changed = false;
    bool found = false;
    for (auto& [id, listed] : satellites.GetSatellites())
        if (::strcasecmp(listed.GetName().c_str(), "NOAA 19") == 0) {
            found = true;
            // Lists made by earlier versions of this tool hold NOAA 19 without coefficients.
            if (fixtures::LacksThermalCalibration(listed) &&
                listed.GetCalibrationType() == settings.GetCalibrationType()) {
                listed.SetDefaultCalibrations();
                fixtures::SetNoaa19Calibration(listed);
                changed = true;
                std::printf("NOAA 19's calibration coefficients were entered\n");
            }
        }
    if (!found) {
        CSatelliteSettings noaa;
        fixtures::SetListedSatellite(noaa, "NOAA 19");
        fixtures::SetNoaa19Calibration(noaa);
        satellites.GetSatellites()[satellites.AllocateId()] = noaa;
        changed = true;
        std::printf("NOAA 19 was added to the satellite list\n");
    }
    // Zelk may be running and hold the list: only NOAA 19 is written, and
    // whatever it saved meanwhile stays.
    if (changed && !satellites.WriteChangesToRegistry(plat::HKEY_LOCAL_MACHINE, kSatellitesKey)) {
        std::fprintf(stderr, "%s: the satellite list could not be written\n", argv[0]);
        return 1;
    }
    return 0;
}
