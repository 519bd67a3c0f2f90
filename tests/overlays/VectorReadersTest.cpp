// The KML and shapefile readers against GDAL's own readers of the same files,
// and the hostile forms of both.
#include "common/TestUtil.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/KMLFile.h"
#include "overlays/ShapefileReader.h"
#include "platform/base/Format.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

using Coords = std::vector<std::pair<double, double>>;

// name -> every coordinate pair of the name's Placemark, in document order;
// pairs of a coordinates text are separated by white space.
std::map<std::string, Coords> WalkPlacemarks(const std::string& path)
{
    std::map<std::string, Coords> out;
    CKMLFile kml;
    if (!kml.Open(path))
        return out;
    while (kml.FindElement("Placemark")) {
        std::string name;
        Coords coords;
        for (std::string e = kml.GetNextElementName("Placemark"); !e.empty();
             e = kml.GetNextElementName("Placemark")) {
            if (e == "name") {
                name = kml.ReadText();
            } else if (e == "coordinates") {
                std::istringstream text(kml.ReadText());
                std::string piece;
                while (text >> piece) {
                    double x, y;
                    if (std::sscanf(piece.c_str(), "%lf,%lf", &x, &y) == 2)
                        coords.emplace_back(x, y);
                }
            }
        }
        out[name] = coords;
    }
    return out;
}

// GDAL's ogr2ogr and ogrinfo, run as the library calls they are made of in
// one Python process (each tool's start-up costs more than the work here).
// Output: a line "case" per case, then "name<TAB>x y;x y;..." per feature.
const char* kOgrScript = R"PY(
import json, os, re, sys, glob, csv
from osgeo import gdal, ogr
gdal.UseExceptions()
def tuples(wkt):
    body = wkt[wkt.find('('):] if '(' in wkt else ''
    res = []
    for t in re.split(r'[(),]', body):
        v = t.split()
        if len(v) >= 2:
            res.append('%.12f %.12f' % (float(v[0]), float(v[1])))
    return ';'.join(res)
mode, out = sys.argv[1], sys.argv[2]
if mode == 'kml':
    # ogr2ogr -f CSV out src -lco GEOMETRY=AS_WKT
    gdal.VectorTranslate(out, sys.argv[3], format='CSV', layerCreationOptions=['GEOMETRY=AS_WKT'])
    csv.field_size_limit(1 << 30)
    print('case')
    for f in sorted(glob.glob(os.path.join(out, '*.csv'))):
        for row in csv.DictReader(open(f, newline='')):
            print(row['Name'] + '\t' + tuples(row['WKT']))
else:
    # per case: GeoJSON -> ogr2ogr -f "ESRI Shapefile" [-lco opt]; then what ogrinfo -al -geom=ISO_WKT shows
    for name, geoms, option in json.loads(sys.argv[3]):
        doc = {"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"id": i}, "geometry": g} for i, g in enumerate(geoms)]}
        src = os.path.join(out, name + '.geojson')
        open(src, 'w').write(json.dumps(doc))
        shp = os.path.join(out, name + '.shp')
        gdal.VectorTranslate(shp, src, format='ESRI Shapefile', layerCreationOptions=[option] if option else [])
        print('case')
        ds = ogr.Open(shp)
        for feature in ds.GetLayer(0):
            wkt = feature.GetGeometryRef().ExportToIsoWkt()
            print(wkt.split('(')[0].strip() + '\t' + tuples(wkt))
)PY";

using Features = std::vector<std::pair<std::string, Coords>>;

std::vector<Features> RunOgr(const std::string& mode, const std::string& out, const std::string& arg)
{
    std::string text;
    EXPECT_EQ(testutil::RunPython(kOgrScript, {mode, out, arg}, &text), 0) << text;
    std::vector<Features> result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "case") {
            result.emplace_back();
            continue;
        }
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || result.empty())
            continue;
        Coords coords;
        std::istringstream pieces(line.substr(tab + 1));
        std::string piece;
        while (std::getline(pieces, piece, ';')) {
            double x, y;
            if (std::sscanf(piece.c_str(), "%lf %lf", &x, &y) == 2)
                coords.emplace_back(x, y);
        }
        result.back().emplace_back(line.substr(0, tab), coords);
    }
    return result;
}

void ExpectSame(const Coords& ours, const Coords& theirs, const std::string& what)
{
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours[i].first, theirs[i].first, 1e-9) << what << " #" << i;
        EXPECT_NEAR(ours[i].second, theirs[i].second, 1e-9) << what << " #" << i;
    }
}

const char* kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="http://www.google.com/kml/ext/2.2">
<Document><name>Test</name>
  <Style id="s"><LineStyle><color>ff0000ff</color></LineStyle></Style>
  <Folder><name>Stations</name>
    <Placemark><name>Dundee</name><description><![CDATA[<b>Ground</b> station, 56&deg;N]]></description>
      <Point><coordinates>-2.9707,56.4620,12</coordinates></Point></Placemark>
    <Placemark><name>Track</name><styleUrl>#s</styleUrl>
      <LineString><tessellate>1</tessellate><coordinates>
        -3.5,55.25,0 -2.125,56.0,0
        -1.0625,57.5,0
      </coordinates></LineString></Placemark>
  </Folder>
  <Folder><name>Areas</name>
    <Placemark><name>Lake</name>
      <Polygon><outerBoundaryIs><LinearRing><coordinates>0,50 4,50 4,54 0,54 0,50</coordinates></LinearRing></outerBoundaryIs>
        <innerBoundaryIs><LinearRing><coordinates>1,51 1,52 2,52 1,51</coordinates></LinearRing></innerBoundaryIs>
        <innerBoundaryIs><LinearRing><coordinates>3,51 3,52.5 3.5,52 3,51</coordinates></LinearRing></innerBoundaryIs>
      </Polygon></Placemark>
    <Placemark><name>Both</name>
      <MultiGeometry><Point><coordinates>10.5,-20.25</coordinates></Point>
        <LineString><coordinates>11,-21 12,-22.75</coordinates></LineString></MultiGeometry></Placemark>
  </Folder>
</Document></kml>
)";

TEST(KMLFile, CoordinatesEqualGdalsAndKmzLeavesNothingBehind)
{
    REQUIRE_PYTHON_MODULES("osgeo");
    REQUIRE_COMMANDS("zip");
    const std::string dir = testutil::MakeTempDir("kml");
    const std::string kml = dir + "/doc.kml";
    testutil::WriteFileText(kml, kDocument);
    const auto runs = RunOgr("kml", dir + "/csv", kml);
    ASSERT_EQ(runs.size(), 1u);
    const Features& theirs = runs[0];
    const auto ours = WalkPlacemarks(kml);
    ASSERT_EQ(theirs.size(), 4u);
    ASSERT_EQ(ours.size(), 4u);
    for (const auto& [name, coords] : theirs) {
        ASSERT_TRUE(ours.count(name)) << name;
        ExpectSame(ours.at(name), coords, name);
    }

    // The feature import takes Points and LineStrings only; the first point
    // of each Placemark carries its name.
    CFeatureOverlay feature;
    EXPECT_EQ(feature.ImportPointsFromKml(kml), 1 + 3 + 3);
    Coords imported;
    for (const CFeaturePoint& p : feature.m_points)
        imported.emplace_back(p.m_longitude, p.m_latitude);
    Coords expected = ours.at("Dundee");
    for (const char* name : {"Track", "Both"})
        expected.insert(expected.end(), ours.at(name).begin(), ours.at(name).end());
    ExpectSame(imported, expected, "import");
    EXPECT_EQ(feature.m_points[0].m_title, "Dundee");
    EXPECT_EQ(feature.m_points[1].m_title, "Track");
    EXPECT_EQ(feature.m_points[2].m_title, "");
    // Lake's name waits for the next point, as Both names its own first.
    EXPECT_EQ(feature.m_points[4].m_title, "Both");
    for (const CFeaturePoint& p : feature.m_points)
        EXPECT_TRUE(p.m_enabled);

    // A KMZ made by zip reads as its document; nothing of it stays behind.
    const std::string tmp = testutil::MakeTempDir("kmztmp");
    ASSERT_EQ(testutil::RunCommand("cd '" + dir + "' && zip -q doc.KMZ doc.kml", nullptr), 0);
    {
        CKMLFile reader(tmp);
        ASSERT_TRUE(reader.Open(dir + "/doc.KMZ")) << reader.GetErrorText();
        EXPECT_FALSE(reader.GetTemporaryFile().empty());
        EXPECT_TRUE(fs::exists(reader.GetTemporaryFile()));
        ASSERT_TRUE(reader.FindElement("coordinates"));
        EXPECT_EQ(reader.ReadText(), "-2.9707,56.4620,12");
        ASSERT_TRUE(reader.Open(dir + "/doc.KMZ")); // a second open replaces the first
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);
    }
    EXPECT_TRUE(fs::is_empty(tmp));
    CFeatureOverlay fromKmz;
    EXPECT_EQ(fromKmz.ImportPointsFromKml(dir + "/doc.KMZ", tmp), 7);
    EXPECT_TRUE(fs::is_empty(tmp));
}

// GDAL's two ways to write a ".kmz": the LIBKML driver's archive (doc.kml
// linking one document per layer in "layers/") and the KML driver's plain
// document under that name. Layers "a_roads" and "b_lakes"; names are unique.
const char* kGdalKmzScript = R"PY(
import json, subprocess, sys
d = sys.argv[1]
def fc(feats):
    return {"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"Name": n}, "geometry": g} for n, g in feats]}
roads = [("Track", {"type": "LineString", "coordinates": [[170.5, 10.25], [179.75, 11.0], [-179.5, 11.5]]}),
         ("Dundee", {"type": "Point", "coordinates": [-2.9707, 56.462]}),
         ("Z\u00fcrich \u00b0C", {"type": "Point", "coordinates": [8.5417, 47.3769]}),
         ("Both", {"type": "MultiLineString", "coordinates": [[[1, 2], [3, 4]], [[5, 6], [7, 8.125]]]})]
lakes = [("Lake", {"type": "Polygon", "coordinates": [[[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]], [[2, 2], [2, 4], [4, 4], [4, 2], [2, 2]]]})]
json.dump(fc(roads), open(f"{d}/roads.geojson", "w"))
json.dump(fc(lakes), open(f"{d}/lakes.geojson", "w"))
run = lambda *a: subprocess.run(["/usr/bin/ogr2ogr", *a], check=True, capture_output=True)
run("-f", "GPKG", f"{d}/s.gpkg", f"{d}/roads.geojson", "-nln", "a_roads")
run("-f", "GPKG", "-update", f"{d}/s.gpkg", f"{d}/lakes.geojson", "-nln", "b_lakes")
run("-f", "LIBKML", f"{d}/layers.kmz", f"{d}/s.gpkg")
run("-f", "KML", f"{d}/plain.kmz", f"{d}/roads.geojson")
)PY";

TEST(KMLFile, GdalWrittenKmzImportsAsOgrReadsIt)
{
    REQUIRE_PYTHON_MODULES("osgeo");
    REQUIRE_COMMANDS("/usr/bin/ogr2ogr");
    const std::string dir = testutil::MakeTempDir("gdalkmz");
    const std::string tmp = testutil::MakeTempDir("gdalkmztmp");
    std::string out;
    ASSERT_EQ(testutil::RunPython(kGdalKmzScript, {dir}, &out), 0) << out;
    for (const char* name : {"layers", "plain"}) {
        SCOPED_TRACE(name);
        const std::string kmz = dir + "/" + name + ".kmz";
        // GDAL refuses to read its KML driver's ".kmz" (no archive): OGR reads
        // those bytes as the KML document they are, and so do we.
        std::string asRead = kmz;
        if (std::string(name) == "plain")
            fs::copy_file(kmz, asRead = dir + "/plain.kml");
        const auto runs = RunOgr("kml", dir + "/" + name + "-csv", asRead);
        ASSERT_EQ(runs.size(), 1u);
        const Features& theirs = runs[0];
        ASSERT_EQ(theirs.size(), std::string(name) == "layers" ? 5u : 4u);

        // Every Placemark with every coordinate, as OGR reads them.
        const auto ours = WalkPlacemarks(kmz);
        ASSERT_EQ(ours.size(), theirs.size());
        for (const auto& [placemark, coords] : theirs) {
            ASSERT_TRUE(ours.count(placemark)) << placemark;
            ExpectSame(ours.at(placemark), coords, placemark);
        }

        // The main program's feature import: the points and line strings in
        // OGR's order, the first point of each carrying its Placemark's name.
        CFeatureOverlay feature;
        std::vector<std::pair<std::string, std::pair<double, double>>> expected;
        for (const auto& [placemark, coords] : theirs) {
            if (placemark == "Lake")
                continue; // polygons are no feature points
            for (size_t i = 0; i < coords.size(); ++i)
                expected.push_back({i ? std::string() : placemark, coords[i]});
        }
        ASSERT_EQ(feature.ImportPointsFromKml(kmz, tmp), int(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(feature.m_points[i].m_title, expected[i].first) << i;
            EXPECT_NEAR(feature.m_points[i].m_longitude, expected[i].second.first, 1e-9) << i;
            EXPECT_NEAR(feature.m_points[i].m_latitude, expected[i].second.second, 1e-9) << i;
        }
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// Writes a ZIP archive of one stored entry by hand, so its header can lie.
std::vector<uint8_t> StoredZip(const std::string& name, const std::string& data, uint32_t claimedSize,
                               uint32_t crc)
{
    std::vector<uint8_t> z;
    auto u16 = [&](uint32_t v) { z.push_back(uint8_t(v)), z.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    u32(0x04034b50), u16(10), u16(0), u16(0), u16(0), u16(0), u32(crc), u32(uint32_t(data.size())),
        u32(claimedSize);
    u16(uint16_t(name.size())), u16(0);
    z.insert(z.end(), name.begin(), name.end());
    z.insert(z.end(), data.begin(), data.end());
    const uint32_t central = uint32_t(z.size());
    u32(0x02014b50), u16(20), u16(10), u16(0), u16(0), u16(0), u16(0), u32(crc), u32(uint32_t(data.size()));
    u32(claimedSize), u16(uint16_t(name.size())), u16(0), u16(0), u16(0), u16(0), u32(0), u32(0);
    z.insert(z.end(), name.begin(), name.end());
    const uint32_t centralSize = uint32_t(z.size()) - central;
    u32(0x06054b50), u16(0), u16(0), u16(1), u16(1), u32(centralSize), u32(central), u16(0);
    return z;
}

TEST(KMLFile, HostileArchivesAreRefusedWithTheReason)
{
    const std::string dir = testutil::MakeTempDir("kmzbad");
    const std::string tmp = testutil::MakeTempDir("kmzbadtmp");
    const std::string doc = "<kml><Placemark><Point><coordinates>1,2</coordinates></Point></Placemark></kml>";
    struct Case {
        const char* name;
        std::string entry;
        uint32_t claimed;
        const char* reason; // empty: opens, yields no element
    } cases[] = {
        {"dots", "../../evil.kml", uint32_t(doc.size()), "unsafe name"},
        {"absolute", "/etc/evil.kml", uint32_t(doc.size()), "unsafe name"},
        {"inner", "a/../../b.kml", uint32_t(doc.size()), "unsafe name"},
        {"huge", "doc.kml", 0xFFFFFFF0u, "larger than"},
        // The unpacker stops at the stated size, so the entry fails its check;
        // a main document that cannot be used says why.
        {"liar", "doc.kml", 10, "\"doc.kml\" is damaged: its bytes do not match the size or checksum"},
        {"empty", "doc.kml", 0, "\"doc.kml\" is empty"},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name + ".kmz";
        testutil::WriteFileBytes(path, StoredZip(c.entry, doc, c.claimed, 0));
        CKMLFile kml(tmp);
        if (*c.reason) {
            const uint64_t opened = CXMLFile::GetDocumentsOpened();
            EXPECT_FALSE(kml.Open(path)) << c.name;
            EXPECT_EQ(CXMLFile::GetDocumentsOpened(), opened) << c.name << ": nothing is parsed";
            EXPECT_NE(kml.GetErrorText().find(c.reason), std::string::npos)
                << c.name << ": " << kml.GetErrorText();
        } else {
            EXPECT_TRUE(kml.Open(path)) << c.name;
            EXPECT_FALSE(kml.FindElement("Placemark")) << c.name;
            kml.Close();
        }
        EXPECT_TRUE(fs::is_empty(tmp)) << c.name;
        EXPECT_FALSE(fs::exists(dir + "/evil.kml"));
    }
    // The main document past the entries looked at: refused with the reason,
    // not read as the archive's first ".kml" (a ZIP64 directory, as Python writes it).
    const std::string many = dir + "/many.kmz";
    ASSERT_EQ(testutil::RunPython("import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                  "    z.writestr('first.kml', sys.argv[2])\n"
                                  "    for i in range(65536): z.writestr('t/%d.png' % i, '')\n"
                                  "    z.writestr('doc.kml', sys.argv[2])\n",
                                  {many, doc}, nullptr),
              0);
    {
        CKMLFile kml(tmp);
        EXPECT_FALSE(kml.Open(many));
        EXPECT_EQ(kml.GetErrorText(), "The archive holds more than 65536 entries, and its main document "
                                      "\"doc.kml\" is not among the first 65536.");
        // The features' import tells the same reason.
        CFeatureOverlay feature;
        CFeatureOverlay::TImportControl control;
        EXPECT_EQ(feature.ImportPointsFromKml(many, tmp, control), 0);
        EXPECT_EQ(control.error, kml.GetErrorText());
    }
    // Not a ZIP at all: read as XML, finds nothing.
    const std::string notZip = dir + "/plain.kmz";
    testutil::WriteFileText(notZip, "PK not really");
    CKMLFile kml(tmp);
    EXPECT_TRUE(kml.Open(notZip));
    EXPECT_FALSE(kml.FindElement("Placemark"));
    EXPECT_FALSE(kml.Open(dir + "/missing.kmz"));
    kml.Close();
    EXPECT_TRUE(fs::is_empty(tmp));
}

std::vector<uint8_t> Zip(const std::vector<std::pair<std::string, std::string>>& entries,
                         const std::pair<std::string, uint32_t>& liar = {})
{
    return testutil::ZipArchive(entries, liar);
}

// A document with one point (n, n) and a NetworkLink to each of links.
std::string LinkingDocument(int n, const std::vector<std::string>& links)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml "
                      "xmlns=\"http://www.opengis.net/kml/2.2\"><Document>";
    for (const std::string& link : links)
        doc += "<NetworkLink><Link><href>" + link + "</href></Link></NetworkLink>";
    doc += "<Placemark><Point><coordinates>" + std::to_string(n) + "," + std::to_string(n) +
           "</coordinates></Point></Placemark></Document></kml>";
    return doc;
}

TEST(KMLFile, ArchiveLinksAreFollowedInsideTheArchiveOnly)
{
    const std::string dir = testutil::MakeTempDir("kmzlinks");
    const std::string tmp = testutil::MakeTempDir("kmzlinkstmp");
    using Entries = std::vector<std::pair<std::string, std::string>>;
    Entries chain;
    for (int i = 0; i < 12; ++i)
        chain.emplace_back(i ? "d" + std::to_string(i) + ".kml" : "doc.kml",
                           LinkingDocument(i, {"d" + std::to_string(i + 1) + ".kml"}));
    struct Case {
        const char* name;
        Entries entries;
        std::vector<std::string> read; // entries in reading order
    } cases[] = {
        {"doc.kml before the first .kml",
         {{"a.kml", LinkingDocument(1, {})}, {"doc.kml", LinkingDocument(2, {})}},
         {"doc.kml"}},
        {"else the first .kml, not the first entry",
         {{"icon.png", "\x89PNG"},
          {"files/x.KML", LinkingDocument(1, {})},
          {"y.kml", LinkingDocument(2, {})}},
         {"files/x.KML"}},
        // Relative to the linking document's folder, depth first, in document order;
        // escapes, a fragment, a differing case and a folder entry along the way.
        {"depth first and relative",
         {{"doc.kml", LinkingDocument(0, {"layers/A.kml#f", "./layers/b%20c.kml", "layers/"})},
          {"layers/", ""},
          {"layers/a.kml", LinkingDocument(1, {"deep/d.kml", "missing.kml"})},
          {"layers/deep/d.kml", LinkingDocument(2, {"../b c.kml"})},
          {"layers/b c.kml", LinkingDocument(3, {})}},
         {"doc.kml", "layers/a.kml", "layers/deep/d.kml", "layers/b c.kml"}},
        // Links that leave the archive, beside entries a careless resolution would match.
        {"never outside",
         {{"doc.kml", LinkingDocument(0, {"http://example.com/x.kml", "file:///x.kml", "/x.kml", "../x.kml",
                                          "%2e%2e/x.kml", "a/../../x.kml", "C:\\x.kml", "C:x.kml", "x.kml%00",
                                          "\\x.kml"})},
          {"x.kml", LinkingDocument(1, {})},
          {"C:x.kml", LinkingDocument(2, {})}},
         {"doc.kml"}},
        {"loops read each document once",
         {{"doc.kml", LinkingDocument(0, {"a.kml", "doc.kml"})},
          {"a.kml", LinkingDocument(1, {"a.kml", "doc.kml", "b.kml"})},
          {"b.kml", LinkingDocument(2, {"a.kml", "./doc.kml"})}},
         {"doc.kml", "a.kml", "b.kml"}},
        {"depth bound",
         chain,
         {"doc.kml", "d1.kml", "d2.kml", "d3.kml", "d4.kml", "d5.kml", "d6.kml", "d7.kml", "d8.kml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/case.kmz";
        testutil::WriteFileBytes(path, Zip(c.entries));
        {
            CKMLFile kml(tmp);
            const uint64_t opened = CXMLFile::GetDocumentsOpened();
            ASSERT_TRUE(kml.Open(path)) << kml.GetErrorText();
            // Documents are reached as the walk reaches their links.
            EXPECT_EQ(kml.GetDocumentEntries(), std::vector<std::string>{c.read.front()});
            // One stream of elements through every document read, in that order.
            std::vector<std::string> points;
            while (kml.FindElement("coordinates"))
                points.push_back(kml.ReadText());
            EXPECT_EQ(kml.GetDocumentEntries(), c.read);
            EXPECT_EQ(CXMLFile::GetDocumentsOpened() - opened, c.read.size()) << "each document opened once";
            std::vector<std::string> expected;
            for (const std::string& entry : c.read)
                for (const auto& [name, data] : c.entries)
                    if (name == entry) {
                        const size_t at = data.find("<coordinates>") + 13;
                        expected.push_back(data.substr(at, data.find('<', at) - at));
                    }
            EXPECT_EQ(points, expected);
        }
        EXPECT_TRUE(fs::is_empty(tmp));
    }

    // A linked entry past the bound refuses the archive as the main one does.
    testutil::WriteFileBytes(dir + "/big.kmz", Zip({{"doc.kml", LinkingDocument(0, {"big.kml"})},
                                                    {"big.kml", LinkingDocument(1, {})}},
                                                   {"big.kml", 0xFFFFFFF0u}));
    CKMLFile kml(tmp);
    EXPECT_FALSE(kml.Open(dir + "/big.kmz"));
    EXPECT_NE(kml.GetErrorText().find("\"big.kml\" is larger than"), std::string::npos) << kml.GetErrorText();
    EXPECT_TRUE(fs::is_empty(tmp));
}

// What an archive may unpack is bounded by its directory's stated sizes
// before a byte is inflated, however little the entries really hold.
TEST(KMLFile, ArchiveBoundsComeFromTheDirectoryBeforeAnythingIsInflated)
{
    const std::string dir = testutil::MakeTempDir("kmzstated");
    const std::string tmp = testutil::MakeTempDir("kmzstatedtmp");
    std::vector<std::string> links;
    std::vector<std::pair<std::string, std::string>> entries{{"doc.kml", ""}};
    for (int i = 0; i < 4; ++i) {
        links.push_back("l" + std::to_string(i) + ".kml");
        entries.emplace_back(links.back(), LinkingDocument(i + 1, {}));
    }
    entries[0].second = LinkingDocument(0, links);
    std::vector<uint8_t> zip = Zip(entries);
    // Four linked documents of 220 MB each by the directory's word (a small
    // archive linking 880 MB of documents): every
    // linked entry's stated size, in its local and its central header.
    for (size_t at = 0; at + 30 < zip.size(); ++at) {
        const bool local = zip[at] == 0x50 && zip[at + 1] == 0x4b && zip[at + 2] == 3 && zip[at + 3] == 4;
        const bool central = zip[at] == 0x50 && zip[at + 1] == 0x4b && zip[at + 2] == 1 && zip[at + 3] == 2;
        if (!local && !central)
            continue;
        const size_t nameLength = zip[at + (local ? 26 : 28)] | zip[at + (local ? 27 : 29)] << 8;
        const std::string name(zip.begin() + long(at + (local ? 30 : 46)),
                               zip.begin() + long(at + (local ? 30 : 46) + nameLength));
        if (name == "doc.kml")
            continue;
        const uint32_t stated = 220u << 20;
        for (int k = 0; k < 4; ++k)
            zip[at + (local ? 22 : 24) + size_t(k)] = uint8_t(stated >> (8 * k));
    }
    testutil::WriteFileBytes(dir + "/stated.kmz", zip);
    CKMLFile kml(tmp);
    int calls = 0;
    kml.SetProgress([&](double) { return ++calls, true; });
    const uint64_t opened = CXMLFile::GetDocumentsOpened();
    EXPECT_FALSE(kml.Open(dir + "/stated.kmz"));
    EXPECT_EQ(kml.GetErrorText(), "The archive's documents are larger than 512 MB together.");
    EXPECT_EQ(CXMLFile::GetDocumentsOpened(), opened);
    EXPECT_EQ(calls, 0) << "nothing was inflated";
    EXPECT_TRUE(fs::is_empty(tmp));
}

// An archive of many small linked documents: each is unpacked and parsed once,
// when the walk reaches it, with progress at every document and a Cancel that
// ends the walk there.
TEST(KMLFile, ManyLinkedDocumentsOpenOnceWithProgressAndCancel)
{
    const std::string dir = testutil::MakeTempDir("kmzmany");
    const std::string tmp = testutil::MakeTempDir("kmzmanytmp");
    constexpr int kLinked = 1100;
    std::vector<std::string> links;
    std::vector<std::pair<std::string, std::string>> entries{{"doc.kml", ""}};
    for (int i = 1; i <= kLinked; ++i) {
        links.push_back("layers/l" + std::to_string(i) + ".kml");
        entries.emplace_back(links.back(), LinkingDocument(i, {}));
    }
    entries[0].second = LinkingDocument(0, links);
    const std::string path = dir + "/many.kmz";
    testutil::WriteFileBytes(path, Zip(entries));
    constexpr size_t kRead = CKMLFile::kMaxDocuments;

    struct Call {
        double fraction;
        size_t documents;
    };
    for (const int cancelAt : {-1, 10}) {
        SCOPED_TRACE(cancelAt);
        CKMLFile kml(tmp);
        std::vector<Call> calls;
        kml.SetProgress([&](double fraction) {
            calls.push_back({fraction, kml.GetDocumentEntries().size()});
            return int(calls.size()) - 1 != cancelAt;
        });
        const uint64_t opened = CXMLFile::GetDocumentsOpened();
        ASSERT_TRUE(kml.Open(path)) << kml.GetErrorText();
        EXPECT_EQ(CXMLFile::GetDocumentsOpened() - opened, 1u) << "only the main document so far";
        int points = 0;
        while (kml.FindElement("coordinates"))
            ++points;
        if (cancelAt < 0) {
            EXPECT_FALSE(kml.IsCancelled());
            EXPECT_EQ(size_t(points), kRead);
            // The main document and 1023 of the 1100 it links were read: 77 were left out.
            EXPECT_EQ(kml.GetLeftOutDocuments(), size_t(kLinked) - (kRead - 1));
            EXPECT_EQ(CXMLFile::GetDocumentsOpened() - opened, kRead) << "each document opened once";
            ASSERT_GE(calls.size(), kRead - 1);
            EXPECT_LT(calls.front().documents, kRead) << "progress while the documents are read";
            for (size_t i = 1; i < calls.size(); ++i)
                EXPECT_GE(calls[i].fraction, calls[i - 1].fraction) << i;
            // Of the 1101 documents' bytes, the 1024 read.
            EXPECT_GT(kml.GetFractionRead(), 0.9);
        } else {
            EXPECT_TRUE(kml.IsCancelled());
            EXPECT_EQ(calls.size(), size_t(cancelAt + 1));
            EXPECT_LE(kml.GetDocumentEntries().size(), size_t(cancelAt + 2));
            EXPECT_LE(size_t(points), size_t(cancelAt + 2));
        }
        kml.Close();
        EXPECT_TRUE(fs::is_empty(tmp));
    }

    // The features' import stops there too and keeps the points read before: one a document,
    // each document reported once it is read.
    CFeatureOverlay feature;
    CFeatureOverlay::TImportControl control;
    int calls = 0;
    control.progress = [&](double) { return ++calls < 5; };
    const int kept = feature.ImportPointsFromKml(path, tmp, control);
    EXPECT_TRUE(control.cancelled);
    EXPECT_EQ(calls, 5);
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, 5);
    EXPECT_EQ(feature.m_points.size(), size_t(kept));
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Documents without Placemarks still report how far the reading is, by the
// bytes read (unpacked and parsed), and take a Cancel.
TEST(FeatureOverlay, KmlImportReportsByBytesWithoutPlacemarks)
{
    const std::string dir = testutil::MakeTempDir("kmlbytes");
    const std::string tmp = testutil::MakeTempDir("kmlbytestmp");
    std::string folders;
    for (int i = 0; i < 55000; ++i)
        folders += plat::Format("<Folder><name>An empty folder, number %06d</name></Folder>\n", i);
    const std::string big = "<kml><Document>\n" + folders + "</Document></kml>\n"; // 3.5 MB
    testutil::WriteFileText(dir + "/plain.kml", big);
    testutil::WriteFileBytes(
        dir + "/linked.kmz",
        Zip({{"doc.kml", LinkingDocument(0, {"a.kml", "b.kml"})}, {"a.kml", big}, {"b.kml", big}}));
    struct Case {
        const char* file;
        size_t atLeast; // calls, by the MB read
        int points;
    } cases[] = {{"plain.kml", 3, 0}, {"linked.kmz", 2 * 2 * 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (const bool cancel : {false, true}) {
            CFeatureOverlay feature;
            CFeatureOverlay::TImportControl control;
            std::vector<double> fractions;
            control.progress = [&](double fraction) {
                fractions.push_back(fraction);
                return !(cancel && fractions.size() == 2);
            };
            // The main document's point is read before the linked ones are, and a cancel keeps it.
            EXPECT_EQ(feature.ImportPointsFromKml(dir + "/" + c.file, tmp, control), c.points);
            EXPECT_EQ(control.cancelled, cancel);
            if (cancel) {
                EXPECT_EQ(fractions.size(), 2u);
            } else {
                EXPECT_GE(fractions.size(), c.atLeast);
                for (size_t i = 1; i < fractions.size(); ++i)
                    EXPECT_GT(fractions[i], fractions[i - 1]) << i;
                EXPECT_GT(fractions.back(), 0.7);
            }
            EXPECT_TRUE(fs::is_empty(tmp));
        }
    }
}

// A document cut short ends there: what follows it in the next document is
// not taken for the rest of its Placemark.
TEST(KMLFile, ElementsNeverSpanTwoDocuments)
{
    const std::string dir = testutil::MakeTempDir("kmzcut");
    const std::string cut = "<kml><Document><NetworkLink><Link><href>b.kml</href></Link></NetworkLink>"
                            "<Placemark><name>Cut</name><LineString>";
    const std::string b = "<kml><Placemark><name>B</name><Point><coordinates>5,6</coordinates></Point>"
                          "</Placemark></kml>";
    testutil::WriteFileBytes(dir + "/cut.kmz", Zip({{"doc.kml", cut}, {"b.kml", b}}));
    CFeatureOverlay feature;
    ASSERT_EQ(feature.ImportPointsFromKml(dir + "/cut.kmz", dir), 1);
    EXPECT_EQ(feature.m_points[0].m_title, "B");
    EXPECT_EQ(feature.m_points[0].m_longitude, 5.0);
}

TEST(KMLFile, HostileDocumentsEndQuietly)
{
    const std::string dir = testutil::MakeTempDir("kmlbad");
    std::string deep = "<kml>";
    for (int i = 0; i < 100000; ++i)
        deep += "<Folder>";
    deep += "<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark></kml>";
    testutil::WriteFileText(dir + "/deep.kml", deep);
    const std::string bomb = R"(<?xml version="1.0"?><!DOCTYPE kml [<!ENTITY a "aaaaaaaaaa">
<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>
<kml><Placemark><name>&c;</name><Point><coordinates>1,2</coordinates></Point></Placemark></kml>)";
    testutil::WriteFileText(dir + "/bomb.kml", bomb);
    for (const char* name : {"deep.kml", "bomb.kml"}) {
        CFeatureOverlay feature;
        EXPECT_EQ(feature.ImportPointsFromKml(dir + "/" + name), 0) << name;
    }
    // A long coordinate list is read whole.
    std::string many = "<kml><Placemark><LineString><coordinates>";
    for (int i = 0; i < 20000; ++i)
        many += std::to_string(i % 180) + ".5," + std::to_string(i % 90) + ".25 ";
    many += "</coordinates></LineString></Placemark></kml>";
    testutil::WriteFileText(dir + "/many.kml", many);
    CFeatureOverlay feature;
    EXPECT_EQ(feature.ImportPointsFromKml(dir + "/many.kml"), 20000);
}

struct ShapeCase {
    const char* name;
    const char* geojsonGeometries; // comma-separated GeoJSON geometries
    const char* layerOptions;
    int shapeType;
};

const ShapeCase kShapeCases[] = {
    {"points",
     R"({"type":"Point","coordinates":[-2.97,56.46]},{"type":"Point","coordinates":[10.125,-20.5]})", "",
     kShapePoint},
    {"multipoints", R"({"type":"MultiPoint","coordinates":[[1,2],[3.5,4.25],[5,6]]})", "", kShapeMultiPoint},
    {"lines",
     R"({"type":"LineString","coordinates":[[0,0],[1,1],[2,0.5]]},
        {"type":"MultiLineString","coordinates":[[[5,5],[6,6]],[[7,7],[8,8],[9,7.5]]]})",
     "", kShapePolyLine},
    {"polygons",
     R"({"type":"Polygon","coordinates":[[[0,0],[0,10],[10,10],[10,0],[0,0]],[[2,2],[4,2],[4,4],[2,4],[2,2]],
        [[6,6],[8,6],[8,8],[6,6]]]})",
     "", kShapePolygon},
    {"pointz", R"({"type":"Point","coordinates":[1,2,3]})", "SHPT=POINTZ", 11},
    {"linem", R"({"type":"LineString","coordinates":[[0,0],[1,1]]})", "SHPT=ARCM", 23},
};

// Writes the cases' shapefiles into dir; answers what GDAL reads from each.
std::vector<Features> MakeShapefiles(const std::string& dir, std::vector<ShapeCase> cases)
{
    std::string list = "[";
    for (const ShapeCase& c : cases)
        list += std::string(list.size() > 1 ? "," : "") + "[\"" + c.name + "\", [" + c.geojsonGeometries +
                "], \"" + c.layerOptions + "\"]";
    list += "]";
    return RunOgr("shp", dir, list);
}

TEST(ShapefileReader, RecordsAndPointsEqualOgrinfos)
{
    REQUIRE_PYTHON_MODULES("osgeo");
    const std::string dir = testutil::MakeTempDir("shp");
    const auto all = MakeShapefiles(dir, {std::begin(kShapeCases), std::end(kShapeCases)});
    ASSERT_EQ(all.size(), std::size(kShapeCases));
    for (size_t k = 0; k < all.size(); ++k) {
        const ShapeCase& c = kShapeCases[k];
        const Features& theirs = all[k];
        SCOPED_TRACE(c.name);
        const std::string shp = dir + "/" + c.name + ".shp";
        CShapefileReader reader;
        ASSERT_TRUE(reader.Open(shp));
        EXPECT_EQ(reader.GetShapeType(), 0);
        std::vector<Coords> ours;
        while (reader.ReadNextRecord()) {
            EXPECT_EQ(reader.GetShapeType(), c.shapeType);
            Coords coords;
            TShapePolyHeader header;
            TShapeParts parts;
            TShapePoints points;
            double x, y;
            if (reader.GetPoint(&x, &y))
                coords.emplace_back(x, y);
            if (reader.GetPolyLine(&header, &parts, &points) || reader.GetPolygon(&header, &parts, &points) ||
                reader.GetMultiPoint(&header, &points))
                for (int i = 0; i < points.count; ++i)
                    coords.emplace_back(points.X(i), points.Y(i));
            ours.push_back(coords);
        }
        ASSERT_EQ(ours.size(), theirs.size());
        CFeatureOverlay feature;
        const int imported = feature.ImportPointsFromShapefile(shp);
        size_t total = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            total += theirs[i].second.size();
            if (c.shapeType > 8) {
                // Z and M records are read but have no accessor, so they give no points.
                EXPECT_TRUE(ours[i].empty());
                if (c.shapeType == 11) {
                    EXPECT_EQ(theirs[i].first, "POINT Z");
                }
            } else {
                ExpectSame(ours[i], theirs[i].second, c.name);
            }
        }
        EXPECT_EQ(imported, c.shapeType > 8 ? 0 : int(total));
    }
}

TEST(ShapefileReader, DamagedFilesAreRefused)
{
    REQUIRE_PYTHON_MODULES("osgeo");
    const std::string dir = testutil::MakeTempDir("shpbad");
    MakeShapefiles(dir, {kShapeCases[3]});
    const std::string shp = dir + "/polygons.shp";
    const std::string shx = dir + "/polygons.shx";
    const auto goodShp = testutil::ReadFileBytes(shp);
    const auto goodShx = testutil::ReadFileBytes(shx);
    auto put32be = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8),
        b[at + 3] = uint8_t(v);
    };
    auto put32le = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8), b[at + 2] = uint8_t(v >> 16),
        b[at + 3] = uint8_t(v >> 24);
    };
    // Content after the 100-byte header and 12-byte record header: box (32), parts, points.
    const size_t content = 100 + 12;
    struct Damage {
        const char* what;
        bool opens;
        std::function<void(std::vector<uint8_t>& shp, std::vector<uint8_t>& shx)> apply;
    } damages[] = {
        {"index length", false, [&](auto&, auto& x) { x.push_back(0), x.push_back(0); }},
        {"index code", false, [&](auto&, auto& x) { put32be(x, 0, 9995); }},
        {"main length", false, [&](auto& s, auto&) { put32be(s, 24, uint32_t(s.size() / 2 + 4)); }},
        {"record past the file", true, [&](auto& s, auto&) { put32be(s, 100 + 4, 0x7FFFFFF0); }},
        {"index offset past the file", true, [&](auto&, auto& x) { put32be(x, 100, 0x7FFFFFF0); }},
        {"negative record length", true, [&](auto& s, auto&) { put32be(s, 100 + 4, 0xFFFFFFF0u); }},
        {"negative parts", true, [&](auto& s, auto&) { put32le(s, content + 32, 0xFFFFFFFFu); }},
        {"negative points", true, [&](auto& s, auto&) { put32le(s, content + 36, 0x80000000u); }},
        {"too many points", true, [&](auto& s, auto&) { put32le(s, content + 36, 1000); }},
        {"part past the points", true, [&](auto& s, auto&) { put32le(s, content + 44, 99); }},
        {"parts falling", true, [&](auto& s, auto&) { put32le(s, content + 48, 1); }},
    };
    for (const Damage& d : damages) {
        auto s = goodShp;
        auto x = goodShx;
        d.apply(s, x);
        testutil::WriteFileBytes(shp, s);
        testutil::WriteFileBytes(shx, x);
        CShapefileReader reader;
        ASSERT_EQ(reader.Open(shp), d.opens) << d.what;
        if (d.opens) {
            const bool read = reader.ReadNextRecord();
            TShapePolyHeader header;
            header.numPoints = 7;
            TShapeParts parts;
            if (read) {
                EXPECT_FALSE(reader.GetPolygon(&header, &parts, nullptr)) << d.what;
                EXPECT_EQ(header.numPoints, 0) << d.what;
            }
            CFeatureOverlay feature;
            EXPECT_EQ(feature.ImportPointsFromShapefile(shp), 0) << d.what;
        } else {
            EXPECT_FALSE(reader.IsOpen());
        }
    }
    // The intact files give the 5 + 5 + 4 ring points, closing points kept.
    testutil::WriteFileBytes(shp, goodShp);
    testutil::WriteFileBytes(shx, goodShx);
    CFeatureOverlay feature;
    EXPECT_EQ(feature.ImportPointsFromShapefile(shp), 14);
    // The feature's most points end the reading; the points before them stay.
    for (size_t most : {13, 14}) {
        CFeatureOverlay limited;
        CFeatureOverlay::TImportControl control;
        control.maxPoints = most;
        EXPECT_EQ(limited.ImportPointsFromShapefile(shp, control), int(most));
        EXPECT_EQ(limited.m_points.size(), most);
        EXPECT_EQ(control.error.empty(), most == 14) << control.error;
    }
    // A path without a dot opens itself as the main file with ".shx" appended for the index.
    fs::copy_file(shp, dir + "/nodot");
    fs::copy_file(shx, dir + "/nodot.shx");
    CShapefileReader reader;
    EXPECT_TRUE(reader.Open(dir + "/nodot"));
}

} // namespace

namespace {

// n Placemarks of one Point each, all of one length, so that Placemark k ends
// at the fraction (k + 1) / n of the document, give or take the head and tail.
std::string PointsKml(int n)
{
    std::string text = "<kml><Document>\n";
    for (int i = 0; i < n; ++i)
        text += plat::Format("<Placemark><name>P%05d</name><Point><coordinates>%03d.25,%02d.5,0"
                                 "</coordinates></Point></Placemark>\n",
                                 i, i % 180, i % 90);
    return text + "</Document></kml>\n";
}

} // namespace

// A long import tells how much of the file it has read and stops when told or
// at the feature's most points, keeping the points read before.
TEST(FeatureOverlay, KmlImportReportsProgressAndKeepsToTheLimit)
{
    const std::string dir = testutil::MakeTempDir("kmllimit");
    constexpr int kPlacemarks = 5000;
    testutil::WriteFileText(dir + "/points.kml", PointsKml(kPlacemarks));
    const std::string path = dir + "/points.kml";
    CFeatureOverlay feature;
    feature.m_points.resize(2);
    feature.m_points[0].m_title = "a";
    feature.m_points[1].m_title = "b";

    // Reports every 1024 Placemarks, at the share of the file read by then.
    CFeatureOverlay::TImportControl control;
    control.maxPoints = 2 + kPlacemarks;
    std::vector<double> fractions;
    control.progress = [&](double fraction) {
        fractions.push_back(fraction);
        return true;
    };
    ASSERT_EQ(feature.ImportPointsFromKml(path, std::string(), control), kPlacemarks) << control.error;
    ASSERT_EQ(fractions.size(), size_t(kPlacemarks / 1024));
    for (size_t i = 0; i < fractions.size(); ++i)
        EXPECT_NEAR(fractions[i], double((i + 1) * 1024) / kPlacemarks, 0.02) << i;
    ASSERT_EQ(feature.m_points.size(), size_t(2 + kPlacemarks));
    EXPECT_EQ(feature.m_points[2].m_title, "P00000");
    EXPECT_EQ(feature.m_points.back().m_title, "P04999");
    EXPECT_EQ(feature.m_points.back().m_latitude, 49.5);

    // The limit or a cancel ends the reading; the points before it are appended.
    struct Case {
        size_t maxPoints;
        int cancelAt; // progress call answering false; -1 never
        int expected;
        const char* error;
        bool cancelled;
    } cases[] = {
        {1 + kPlacemarks, -1, kPlacemarks - 1,
         "A feature holds at most 5001 points: the file's points past them were left out.", false},
        {1, -1, 0, "A feature holds at most 1 points: the file's points past them were left out.", false},
        // The third report comes as Placemark 3 x 1024 is found, before it is read.
        {2 + kPlacemarks, 2, 3 * 1024 - 1, "", true},
    };
    for (const Case& c : cases) {
        feature.m_points.resize(2);
        CFeatureOverlay::TImportControl limited;
        limited.maxPoints = c.maxPoints;
        int calls = 0;
        limited.progress = [&](double) { return calls++ != c.cancelAt; };
        EXPECT_EQ(feature.ImportPointsFromKml(path, std::string(), limited), c.expected) << c.maxPoints;
        EXPECT_EQ(limited.error, c.error);
        EXPECT_EQ(limited.cancelled, c.cancelled);
        if (c.cancelled) {
            EXPECT_EQ(calls, c.cancelAt + 1);
        }
        ASSERT_EQ(feature.m_points.size(), size_t(2 + c.expected));
        EXPECT_EQ(feature.m_points[1].m_title, "b");
        if (c.expected > 0) {
            EXPECT_EQ(feature.m_points[2].m_title, "P00000");
            EXPECT_EQ(feature.m_points.back().m_title, plat::Format("P%05d", c.expected - 1));
        }
    }
}

// A points text file reports the share read every 256 KB and stops when told
// or at the feature's most points, keeping the points read before.
TEST(FeatureOverlay, CsvImportReportsProgressAndKeepsToTheLimit)
{
    const std::string dir = testutil::MakeTempDir("csvlimit");
    constexpr int kLines = 20000;
    std::string text;
    for (int i = 0; i < kLines; ++i)
        text += plat::Format("1, %02d.5000, %03d.2500, \"P%05d\"\r\n", i % 90, i % 180, i);
    const std::string path = dir + "/points.csv";
    testutil::WriteFileText(path, text);
    CFeatureOverlay feature;
    feature.m_points.resize(1);

    struct Case {
        size_t maxPoints;
        int cancelAt;
        int expected;
        const char* error;
    } cases[] = {
        {kLines, -1, kLines - 1, "A feature holds at most 20000 points: the file's points past them were left out."},
        // The first report comes after 256 KB, whole lines of 32 bytes.
        {1 + kLines, 0, (256 << 10) / 32, ""},
        {1 + kLines, -1, kLines, ""},
    };
    for (const Case& c : cases) {
        CFeatureOverlay::TImportControl control;
        control.maxPoints = c.maxPoints;
        std::vector<double> fractions;
        control.progress = [&](double fraction) {
            fractions.push_back(fraction);
            return int(fractions.size()) - 1 != c.cancelAt;
        };
        feature.m_points.resize(1);
        EXPECT_EQ(feature.ImportPointsFromCsv(path, control), c.expected);
        EXPECT_EQ(control.error, c.error);
        EXPECT_EQ(control.cancelled, c.cancelAt >= 0);
        EXPECT_EQ(feature.m_points.size(), size_t(1 + c.expected));
        EXPECT_EQ(feature.m_points.back().m_title, plat::Format("P%05d", c.expected - 1));
        if (c.expected == kLines) {
            ASSERT_EQ(fractions.size(), text.size() / (256 << 10));
            for (size_t i = 0; i < fractions.size(); ++i)
                EXPECT_DOUBLE_EQ(fractions[i], double((i + 1) * (256 << 10)) / double(text.size()));
            EXPECT_EQ(feature.m_points.back().m_title, "P19999");
        }
    }
}
