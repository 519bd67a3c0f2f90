// Exporting a whole 6000-line HRPT pass, five raw and five calibrated planes, to a 2000 x 2000
// polar stereographic ENVI file, against gdalwarp of the same calibrated data given to it as
// geolocation arrays (nearest neighbour, the same map, ENVI out). The goal: faster than gdalwarp.
#include "HrptPassInput.h"
#include "NumpyReference.h"
#include "calibration/CalibrationArray.h"
#include "calibration/LinearCalibration.h"
#include "export/ENVIProjectedExporterSink.h"
#include "export/ProjectedExporterSettings.h"
#include "export/ProjectedExporters.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Format.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "processing/ReprojectionDefinition.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;
// Exports a pass to a projected ENVI file and has gdalwarp produce the same map, then compares
// coverage and speed. Rig holds what both sides share: the loaded pass, its orbit navigation, the
// target map and the scratch paths. Export writes our file straight from the pass, while
// WriteWarpInput first turns the pass into raw planes with VRT descriptions that Warp hands to
// gdalwarp. WriteWarpInput must therefore come before Warp, and both outputs must exist before
// CompareWithGdalwarp reads a band from each. Preparing gdalwarp's input stays outside its timing.
constexpr int kMapSide = 2000;

// Both outputs are derived from the one map member, through Export and WarpCommand, so a change to
// the map reaches the two sides together.
struct Rig {
    std::unique_ptr<CHRPTFile> pass;
    std::unique_ptr<CSGP4Navigation> navigation;
    CCartographicNavigation map;
    std::string folder, ours, reference;
    int lines = 0;

    // Failure is signalled through null members: pass stays null when the file does not load as a
    // CHRPTFile, and navigation is reset when Initialise fails. CompareWithGdalwarp tests both
    // before it exports.
    Rig()
    {
        folder = benchref::ScratchFolder("projected-export");
        ours = folder + "/ours.dat";
        reference = folder + "/gdalwarp.dat";
        std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(benchpass::InfoPath(), 231);
        pass.reset(dynamic_cast<CHRPTFile*>(loaded.release()));
        if (!pass)
            return;
        std::string name, line1, line2;
        fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24074.5), &name, &line1, &line2);
        TOrbitRecord record;
        COrbitEngine::ParseTwoLineElements(name, line1, line2, &record);
        record.scanAngle = 55.37f;
        record.linesPerSecond = 6;
        CSatelliteSettings& settings = pass->GetSatelliteSettings();
        settings.SetElementsFromOrbitRecord(&record);
        settings.SetDataType(0);
        // Channels 0 and 1 are calibrated as albedo and channels 2 to 4 as temperature.
        // WriteWarpInput reads these same calibrations, which keeps the two sides' values
        // comparable.
        for (int channel = 0; channel < 5; ++channel) {
            auto c = std::make_unique<CLinearCalibration>();
            const bool thermal = channel >= 2;
            c->SetPlaneKind(thermal ? kPlaneInfrared : kPlaneVisible);
            c->SetUnitKind(thermal ? kUnitTemperature : kUnitAlbedo);
            c->SetCoefficients(thermal ? 0 : 139.0, thermal ? 928.9 : 0, 0.5, 0.998, 0.1, 5.0);
            settings.GetCalibrations().SetAt(channel, std::move(c));
        }
        lines = static_cast<int>(pass->GetLineIndex().size());
        TPolarPassNavigationSource source;
        source.settings = &settings;
        source.passDirection = pass->GetPassDirection();
        source.passStart = pass->GetStartTime();
        source.startMsOfDay = pass->GetStartTimeOfDay();
        source.pixels = 2048;
        source.lines = lines;
        source.stationHeightMetres = 100;
        source.stationWestLongitude = 3;
        source.stationLatitude = 56;
        navigation = std::make_unique<CSGP4Navigation>();
        if (!navigation->Initialise(&source))
            navigation.reset();
        // The middle sample of the middle line, (1024, 3000) for 6000 lines, gives the position on
        // which the map is centred.
        double lat = 0, lon = 0;
        if (!navigation || !navigation->RawToLatLon(1024, lines / 2, &lat, &lon))
            return;
        CReprojectionDefinition d;
        d.Navigation.m_projectionCode = 6;
        d.Navigation.m_spheroidCode = 12;
        // With 2000 cells of 2 km the map spans 4000 km each way, and the reference cell is (1000,
        // 1000).
        d.Navigation.m_width = d.Navigation.m_height = kMapSide;
        d.Navigation.m_referenceColumn = d.Navigation.m_referenceLine = kMapSide / 2;
        d.Navigation.m_pixelSize = 2.0;
        d.Navigation.m_originLatitude = 90;
        d.Navigation.InvalidateProjection();
        d.AutoCentre = 1;
        d.MoveCentre(lat, lon);
        // Copied after MoveCentre, so that the member holds the centred map.
        map = d.Navigation;
    }

    bool Export()
    {
        CHRPTENVIExporter exporter(0, folder);
        CProjectedExporterSettings settings;
        // Five products give ten planes in the file, a raw and a calibrated one for each; the size
        // check in CompareWithGdalwarp counts on this.
        settings.m_products = {"1", "2", "3", "4", "5"};
        settings.m_additional = false;
        settings.m_fileName = ours;
        const TPolarAcquisition acquisition{pass.get()};
        const bool ok = exporter.Run(&acquisition, navigation.get(), &settings, &map, nullptr, true);
        if (!ok)
            std::fprintf(stderr, "export failed: %s\n", exporter.GetErrorText().c_str());
        return ok;
    }

    // The calibrated planes of the pass and their latitudes and longitudes, as gdalwarp takes
    // them, written once; the values are those the export calibrates.
    bool WriteWarpInput()
    {
        const std::string data = folder + "/swath.dat";
        // swath.vrt is written last, so a run interrupted earlier leaves none and the input is
        // made afresh. While it exists nothing is rewritten: after a change to the layout below,
        // delete it.
        if (fs::exists(folder + "/swath.vrt"))
            return true;
        const CCalibrationArray& calibrations = pass->GetSatelliteSettings().GetCalibrations();
        std::vector<float> plane(size_t(lines) * 2048, -999999.0f);
        std::vector<double> lat(plane.size(), -999.0), lon(plane.size(), -999.0);
        std::ofstream out(data, std::ios::binary);
        bool geolocated = false;
        for (int channel = 0; channel < 5; ++channel) {
            // The buffer is reused between channels. Without the refill, a sample that does not
            // calibrate would keep the previous channel's value instead of the no-data value.
            std::fill(plane.begin(), plane.end(), -999999.0f);
            benchpass::PassReader reader;
            reader.ForEachLine([&](int line, const uint16_t* counts) {
                for (int s = 0; s < 2048; ++s) {
                    double v = 0;
                    if (calibrations.Calibrate(channel, counts[channel * 2048 + s], 0, &v, 0))
                        plane[size_t(line) * 2048 + s] = float(v);
                }
            });
            out.write(reinterpret_cast<const char*>(plane.data()), std::streamsize(plane.size() * 4));
            // The channels share one geometry, so positions are worked out during the first
            // channel and skipped for the other four.
            if (geolocated)
                continue;
            geolocated = true;
            // Frame sample s of line t is where the pass's image puts it.
            const bool samples = pass->IsColumnOrderReversed(true), order = pass->IsLineOrderReversed(true);
            for (int t = 0; t < lines; ++t)
                for (int s = 0; s < 2048; ++s)
                    navigation->ImageToLatLon(samples ? 2047 - s : s, order ? lines - 1 - t : t,
                                              &lat[size_t(t) * 2048 + s], &lon[size_t(t) * 2048 + s]);
        }
        std::ofstream(folder + "/lat.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(lat.data()), std::streamsize(lat.size() * 8));
        std::ofstream(folder + "/lon.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(lon.data()), std::streamsize(lon.size() * 8));
        // Describes one raw band to GDAL by byte offsets: a line of floats takes 2048 * 4 = 8192
        // bytes, a line of doubles 16384. The planes are written straight from memory, so LSB
        // holds on a little-endian machine.
        auto raw = [&](const std::string& file, int band, const char* type, int bytes, int offset) {
            return plat::Format("<SourceFilename relativeToVRT=\"1\">%s</SourceFilename><ImageOffset>%d</ImageOffset>"
                                "<PixelOffset>%d</PixelOffset><LineOffset>%d</LineOffset><ByteOrder>LSB</ByteOrder>",
                                file.c_str(), offset, bytes, 2048 * bytes) +
                   std::string(band ? "" : type);
        };
        std::string geo;
        // The loop body is one comma expression, run left to right: build the text, write it,
        // clear it. Without the clear, lon.vrt would begin with the latitude description.
        for (const char* axis : {"lat", "lon"})
            geo += plat::Format("<VRTDataset rasterXSize=\"2048\" rasterYSize=\"%d\"><VRTRasterBand dataType=\"Float64\" "
                                "band=\"1\" subClass=\"VRTRawRasterBand\">%s</VRTRasterBand></VRTDataset>",
                                lines, raw(std::string(axis) + ".dat", 1, "", 8, 0).c_str()),
                std::ofstream(folder + "/" + axis + ".vrt") << geo, geo.clear();
        // GDAL takes X as longitude and Y as latitude. Offsets of 0 and steps of 1 mean one
        // coordinate pair for each sample of each line.
        std::string vrt = plat::Format("<VRTDataset rasterXSize=\"2048\" rasterYSize=\"%d\">"
                                       "<Metadata domain=\"GEOLOCATION\"><MDI key=\"SRS\">GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]</MDI>"
                                       "<MDI key=\"X_DATASET\">%s/lon.vrt</MDI><MDI key=\"X_BAND\">1</MDI>"
                                       "<MDI key=\"Y_DATASET\">%s/lat.vrt</MDI><MDI key=\"Y_BAND\">1</MDI>"
                                       "<MDI key=\"PIXEL_OFFSET\">0</MDI><MDI key=\"LINE_OFFSET\">0</MDI>"
                                       "<MDI key=\"PIXEL_STEP\">1</MDI><MDI key=\"LINE_STEP\">1</MDI></Metadata>",
                                       lines, folder.c_str(), folder.c_str());
        // The planes lie one after another in swath.dat, so band b + 1 starts b planes in:
        // 49152000 bytes per plane for 6000 lines. The offset is computed as an int, which for the
        // fifth band holds up to 65535 lines.
        for (int b = 0; b < 5; ++b)
            vrt += plat::Format("<VRTRasterBand dataType=\"Float32\" band=\"%d\" subClass=\"VRTRawRasterBand\">"
                                "<NoDataValue>-999999</NoDataValue>%s</VRTRasterBand>",
                                b + 1, raw("swath.dat", 1, "", 4, b * 2048 * lines * 4).c_str());
        vrt += "</VRTDataset>";
        std::ofstream(folder + "/swath.vrt") << vrt;
        return bool(out);
    }

    std::string WarpCommand() const
    {
        // The map works in kilometres and gdalwarp in metres, hence the factors of 1000 on the
        // false origin; half a cell is 2.0 * 500 = 1000 m.
        double left = 0, top = 0, right = 0, bottom = 0, cx = 0, cy = 0;
        int cc = 0, cl = 0;
        const_cast<CCartographicNavigation&>(map).GetMapExtent(&left, &top, &right, &bottom, &cx, &cy, &cc,
                                                                &cl, true);
        // The extent gives the corner cells' centres; -te takes the outer edges.
        const double half = map.m_pixelSize * 500.0;
        // Between the outer cell centres lie 1999 steps of 2000 m. Adding half a cell on both
        // sides gives 4000000 m, exactly 2000 cells, so gdalwarp's grid lines up with ours.
        left -= half, right += half, top += half, bottom -= half;
        // -te expects left, bottom, right, top, which is not the order GetMapExtent returns.
        // -overwrite lets the timed runs replace the earlier result.
        return plat::Format("gdalwarp -q -overwrite -geoloc -r near -t_srs '+proj=stere +lat_0=90 +lat_ts=%.10f "
                            "+lon_0=%.10f +x_0=%.3f +y_0=%.3f +datum=WGS84 +units=m' -te %.3f %.3f %.3f %.3f -ts %d %d "
                            "-srcnodata -999999 -dstnodata -999999 -of ENVI '%s/swath.vrt' '%s'",
                            map.m_originLatitude, map.m_centralMeridian, map.m_falseEasting * 1000,
                            map.m_falseNorthing * 1000, left, bottom, right, top, kMapSide, kMapSide, folder.c_str(),
                            reference.c_str());
    }

    // The command goes through the shell, which is why the projection string and the paths are
    // quoted; an exit status of 0 counts as success.
    bool Warp() const { return std::system(WarpCommand().c_str()) == 0; }
};

void BM_ExportPassToENVI(benchmark::State& state)
{
    // Built outside the loop, so loading the pass and setting up its navigation are not timed.
    Rig rig;
    for (auto _ : state)
        if (!rig.Export())
            state.SkipWithError("the export failed");
}
// The count is fixed at two whole exports instead of being chosen by the library.
BENCHMARK(BM_ExportPassToENVI)->Unit(benchmark::kMillisecond)->Iterations(2);

bool CompareWithGdalwarp()
{
    Rig rig;
    if (!rig.pass || !rig.navigation || !rig.Export()) {
        std::fprintf(stderr, "the pass does not export\n");
        return false;
    }
    // Ten float planes of 2000 x 2000 cells come to 160000000 bytes. The band offsets used below
    // rely on this layout.
    if (fs::file_size(rig.ours) != uint64_t(10) * kMapSide * kMapSide * 4) {
        std::fprintf(stderr, "the ENVI file has the wrong size\n");
        return false;
    }
    if (!rig.WriteWarpInput() || !rig.Warp()) {
        std::fprintf(stderr, "gdalwarp did not run: %s\n", rig.WarpCommand().c_str());
        return false;
    }
    // Channel 4's temperatures: ours is band 8 (raw, calibrated per channel), gdalwarp's band 4.
    std::ifstream a(rig.ours, std::ios::binary), b(rig.reference, std::ios::binary);
    const size_t n = size_t(kMapSide) * kMapSide;
    std::vector<float> mine(n), theirs(n);
    // Seven planes precede band 8, so reading starts at byte 112000000; in gdalwarp's file three
    // precede band 4, which gives 48000000.
    a.seekg(std::streamoff(7 * n * 4));
    a.read(reinterpret_cast<char*>(mine.data()), std::streamsize(n * 4));
    b.seekg(std::streamoff(3 * n * 4));
    b.read(reinterpret_cast<char*>(theirs.data()), std::streamsize(n * 4));
    // The synthetic scene changes from each sample to the next, so two nearest-neighbour
    // resamplings differ wherever their pixel edges do; they must cover the same cells.
    size_t both = 0, either = 0, same = 0;
    for (size_t i = 0; i < n; ++i) {
        // The two files mark empty cells with their own no-data constants, so each side is tested
        // against its own.
        const bool a = mine[i] != kExportNoDataValue, b = theirs[i] != -999999.0f;
        both += a && b;
        either += a || b;
        same += a && b && std::fabs(mine[i] - theirs[i]) < 0.5;
    }
    std::printf("cells covered by both: %zu of %zu covered by either; equal values in %.1f%% of them\n", both,
                either, both ? 100.0 * same / both : 0.0);
    // At least a quarter of the map, 1000000 cells, must be covered by both, and 95% of what
    // either covers: 1900000 of 2000000, say. The share of equal values is printed but does not
    // decide the result.
    if (both < n / 4 || both < either * 95 / 100) {
        std::fprintf(stderr, "the export and gdalwarp disagree\n");
        return false;
    }
    std::vector<double> ours, warp;
    // The two sides take turns, so a change in the machine's load falls on both; after sorting,
    // element 1 is the median of three.
    for (int run = 0; run < 3; ++run) {
        ours.push_back(benchref::MedianSeconds(1, [&] { rig.Export(); }));
        warp.push_back(benchref::MedianSeconds(1, [&] { rig.Warp(); }));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(warp.begin(), warp.end());
    benchref::PrintRatio("6000-line pass, 5 raw + 5 calibrated planes, to a 2000 x 2000 polar stereographic ENVI "
                         "file",
                         ours[1], "gdalwarp -geoloc of the 5 calibrated planes", warp[1]);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CompareWithGdalwarp);
}
