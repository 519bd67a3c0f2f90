// Product files described from their names: the EUMETCast, GOES-R and GVAR
// names and the MTG FCI names as tables of cases, and the names satpy's
// reader definitions accept, read back with trollsift.
#include "calibration/Calibration.h"
#include "common/TestUtil.h"
#include "geostationary/EUMETCastSAFFile.h"
#include "geostationary/MTGFCIFile.h"
#include "polar/AcquiredFile.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace product_names_test {

namespace {

// Turns seconds since 1970 into UTC text, so expected times can be written as plain dates and a
// failed check prints a readable one. gmtime_r keeps the result independent of the machine's time
// zone, and a four-digit year gives 19 characters plus the terminator, well within the buffer.
std::string Utc(int64_t t)
{
    const time_t tt = static_cast<time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// The return value is dropped on purpose: a name without a recognised product is expected to fill
// the string with "Unknown", and the tests compare that text. The flag true accepts an answer the
// object already keeps, while false makes it read the name again.
std::string FirstProduct(CAcquiredFile& file)
{
    std::string product;
    file.GetFirstProduct(product, true);
    return product;
}

// Walks the list as callers must: GetFirstProduct starts it and GetNextProduct moves on until it
// returns false. The order is kept, because the FCI tests compare the front entry as well as the
// count.
std::vector<std::string> AllProducts(CAcquiredFile& file)
{
    std::vector<std::string> products;
    std::string product;
    for (bool more = file.GetFirstProduct(product, true); more; more = file.GetNextProduct(product, true))
        products.push_back(product);
    return products;
}

struct ProductCase {
    const char* name;
    // The rows use 0 for EUMETCast, 1 for UNS, 2 for GOES ABI L1b, 3 for GOES GVAR, 4 for GOES ABI
    // L2+ and 6 for GOES GLM L2. An unrecognised name falls back to 0 here, whereas the FCI class
    // answers -1.
    int service;
    const char* serviceName;
    const char* source;
    // These codes belong to this class: 2 is BUFR and 6 is NetCDF here, while CMTGFCIFile uses 3
    // for BUFR and 2 for NetCDF. Don't carry a number from one table to the other.
    int fileType;
    const char* fileTypeText;
    const char* dataSet;
    // What counts as a product depends on the source: the scene, mode and channel for ABI, the
    // band for GVAR, the satellite for the AVHRR rows.
    const char* product;
    // Filled for the GOES rows whose satellite is recognised. The AVHRR rows keep -1 although
    // their product reads "Metop-A", so the satellite's name and its code are separate answers.
    int satellite;
    int band;
    // 0 is visible and 1 infrared in these rows; the FCI channel table adds 2 for near infrared
    // and 3 for water vapour.
    int bandKind;
    double wavelength;
    // True for the thermal bands, such as 10.3 and 10.7 micrometres, and false for the visible
    // ones and for names without a band.
    bool inverted;
    // Follows the service, not the band: the ABI L1b row with an empty product field has band 0
    // and still expects 27, while the ABI L2+ and GLM rows expect -1.
    int calibration;
    const char* time; // empty: the time stays as opening left it
};

// The start field s20232451200207 reads as year 2023, day 245, 12:00:20 and 7 tenths. January to
// August fill 243 days, so day 245 is 2 September, and the tenths are dropped: 2023-09-02
// 12:00:20. Later tests rely on this name having a full set of known answers.
const char* const kAbi = "OR_ABI-L1b-RadF-M6C13_G16_s20232451200207_e20232451209515_c20232451209563.nc";

// Covers well-formed names, unknown instruments, impossible dates and empty fields. GVAR dates
// count days too: 2013.171 is 20 June, since January to May take 151 days. BAND_4 and BAND_04 both
// give band 4 and 10.7 micrometres and differ only in the product text. An impossible date spoils
// the time alone; the source, product and satellite of the same name must still be read.
const ProductCase kProductCases[] = {
    {kAbi, 2, "GOES ABI L1b", "GOES-16", 6, "NetCDF data", "ABI-L1b", "RadF-M6C13", 46, 13, 1, 10.3, true, 27,
     "2023-09-02 12:00:20"},
    {"OR_GLM-L2-LCFA_G16_s20232451200000_e20232451200200_c20232451200227.nc", 6, "GOES GLM L2", "GOES-16", 6,
     "NetCDF data", "GLM-L2", "LCFA", 46, 0, -1, 0.0, false, -1, "2023-09-02 12:00:00"},
    {"OR_ABI-L2-CMIPF-M6C02_G18_s20232451200207_e20232451209515_c20232451209563.nc", 4, "GOES ABI L2+",
     "GOES-18", 6, "NetCDF data", "ABI-L2", "CMIPF-M6C02", 48, 0, -1, 0.0, false, -1, "2023-09-02 12:00:20"},
    {"OR_XYZ-L1b-RadF-M6C13_G16_s20232451200207_e20232451209515_c20232451209563.nc", 0, "EUMETCast",
     "Unknown", 6, "NetCDF data", "Unknown", "Unknown", -1, 0, -1, 0.0, false, -1, ""},
    // A day of the year past the year's end names no day.
    {"OR_ABI-L1b-RadF-M6C01_G17_s20233661200207_e20233661209515_c20233661209563.nc", 2, "GOES ABI L1b",
     "GOES-17", 6, "NetCDF data", "ABI-L1b", "RadF-M6C01", 47, 1, 0, 0.47, false, 27, ""},
    {"goes13.2013.171.171518.BAND_4.nc", 3, "GOES GVAR", "GOES GVAR", 6, "NetCDF data", "GOES-13",
     "Channel 4", 24, 4, 1, 10.7, true, 27, "2013-06-20 17:15:18"},
    {"goes15.2013.171.171518.BAND_1.nc", 3, "GOES GVAR", "GOES GVAR", 6, "NetCDF data", "GOES-15",
     "Channel 1", 33, 1, 0, 0.63, false, 27, "2013-06-20 17:15:18"},
    // NOAA's archive writes two digits: the band text itself is the product.
    {"goes13.2013.171.171518.BAND_04.nc", 3, "GOES GVAR", "GOES GVAR", 6, "NetCDF data", "GOES-13", "04", 24,
     4, 1, 10.7, true, 27, "2013-06-20 17:15:18"},
    {"W_XX-EUMETSAT-X,SOUNDING+SATELLITE,METOPB+IASI_C_EUMP_20230101120000_12345_eps_o_l1.bin", 0,
     "EUMETCast", "IASI", 2, "BUFR data", "L1", "Product", -1, 0, -1, 0.0, false, -1, "2023-01-01 12:00:00"},
    {"AVHR_xxx_1B_M01_20230101120000Z_20230101121500Z_N_O_20230101130000Z", 0, "EUMETCast", "AVHRR", 9,
     "Binary data", "xxx L1B", "Metop-A", -1, 0, -1, 0.0, false, -1, "2023-01-01 12:00:00"},
    {"S-HSAF-h05B_20230101_1200_24_fdk.nc", 0, "EUMETCast", "H SAF", 6, "NetCDF data", "H05B",
     "Full Disk 24h", -1, 0, -1, 0.0, false, -1, "2023-01-01 12:00:00"},
    // A compact time of 10 characters: hour precision.
    {"S-LSA_-HDF5_LSASAF_MSG_LST_MSG-Disk_2023010112", 0, "EUMETCast", "LSA SAF", 3, "HDF data", "LST",
     "MSG-Disk", -1, 0, -1, 0.0, false, -1, "2023-01-01 12:00:00"},
    // "MESA-" names carry no date where their time is read.
    {"MESA-JRC_xxx_1200.tif", 0, "EUMETCast", "MESA", 7, "Raster graphic", "JRC", "xxx", -1, 0, -1, 0.0,
     false, -1, ""},
    {"x.bufr.gz", 0, "EUMETCast", "Unknown", 2, "BUFR data", "Unknown", "Unknown", -1, 0, -1, 0.0, false, -1,
     ""},
    {"E-UNS_abcdefgh_ijklmnop.xml", 1, "UNS", "EUMETSAT", 5, "XML data", "abcdefgh", "Product", -1, 0, -1,
     0.0, false, -1, ""},
    {"E-UNS_abcdefgh_ijklmnop.txt", 1, "UNS", "EUMETSAT", 0, "Text", "abcdefgh", "Product", -1, 0, -1, 0.0,
     false, -1, ""},
    // Empty fields: unknown answers, never a wrong one.
    {"OR_ABI-L1b-RadF-M6C13__s_e_c.nc", 2, "GOES ABI L1b", "Unknown", 6, "NetCDF data", "ABI-L1b",
     "RadF-M6C13", -1, 13, 1, 10.3, true, 27, ""},
    {"OR_ABI-L1b--_G16_s20232451200207_.nc", 2, "GOES ABI L1b", "GOES-16", 6, "NetCDF data", "ABI-L1b",
     "Unknown", 46, 0, -1, 0.0, false, 27, "2023-09-02 12:00:20"},
    {"W__,,+_C_____.", 0, "EUMETCast", "Unknown", -1, "Unknown", "Unknown", "Unknown", -1, 0, -1, 0.0, false,
     -1, ""},
    {"", 0, "EUMETCast", "Unknown", -1, "Unknown", "Unknown", "Unknown", -1, 0, -1, 0.0, false, -1, ""},
    // Month 13, 31 April and hour 24 name no instant.
    {"AVHR_xxx_1B_M02_20231301120000Z_20230101121500Z_N_O_20230101130000Z", 0, "EUMETCast", "AVHRR", 9,
     "Binary data", "xxx L1B", "Metop-B", -1, 0, -1, 0.0, false, -1, ""},
    {"AVHR_xxx_1B_M03_20230431120000Z_20230101121500Z_N_O_20230101130000Z", 0, "EUMETCast", "AVHRR", 9,
     "Binary data", "xxx L1B", "Metop-C", -1, 0, -1, 0.0, false, -1, ""},
    {"AVHR_xxx_1B_M03_20230430240000Z_20230101121500Z_N_O_20230101130000Z", 0, "EUMETCast", "AVHRR", 9,
     "Binary data", "xxx L1B", "Metop-C", -1, 0, -1, 0.0, false, -1, ""},
};

// Each row gets a new object, so no kept answer can pass from one name to the next. The checks are
// EXPECT, not ASSERT, so one wrong field doesn't hide the others, and the trace puts the name
// beside each failure.
TEST(EUMETCastProductNames, ExampleNames)
{
    for (const ProductCase& c : kProductCases) {
        SCOPED_TRACE(c.name);
        CEUMETCastSAFFile file;
        file.SetName(c.name);
        // The two classes tell themselves apart by this code: 10 here, 20 for CMTGFCIFile,
        // whatever the name holds.
        EXPECT_EQ(file.GetTypeCode(), 10);
        EXPECT_EQ(file.GetService(true), c.service);
        EXPECT_EQ(file.GetServiceName(true), c.serviceName);
        EXPECT_EQ(file.GetFileTypeName(true), c.source);
        EXPECT_EQ(file.GetFileType(true), c.fileType);
        EXPECT_EQ(file.GetFileTypeText(false, false, true), c.fileTypeText);
        EXPECT_EQ(file.GetDataSetName(true), c.dataSet);
        EXPECT_EQ(FirstProduct(file), c.product);
        EXPECT_EQ(file.GetSatelliteCode(true), c.satellite);
        // The empty channel argument asks for the band given by the name itself. The FCI class,
        // whose files hold several channels, is asked with a channel name instead.
        EXPECT_EQ(file.GetBandNumber("", true), c.band);
        EXPECT_EQ(file.GetBandKind("", true), c.bandKind);
        EXPECT_DOUBLE_EQ(file.GetWavelength("", true), c.wavelength);
        EXPECT_EQ(file.IsInverted("", true), c.inverted);
        EXPECT_EQ(file.GetCalibrationTypeId(true), c.calibration);
        // The object was named but not opened, so no file time exists to fall back on: a name
        // without a valid date must leave kUnsetTime. That case is compared as a number, since
        // formatting the unset value would only produce a meaningless date.
        const int64_t t = file.GetImageTime(true);
        if (*c.time)
            EXPECT_EQ(Utc(t), c.time);
        else
            EXPECT_EQ(t, acquired::kUnsetTime);
    }
}

// One object goes through several names in turn, so the order of the steps matters: the checks on
// kept answers need the state left by the lines before them.
TEST(EUMETCastProductNames, CodesCompressionAndKeptAnswers)
{
    CEUMETCastSAFFile file;
    file.SetName(kAbi);
    // The data format is a different code from the file type: the same name gives 13 here and 6 in
    // the text check that follows.
    EXPECT_EQ(file.GetDataFormat(true), 13);
    EXPECT_EQ(file.GetFileTypeText(true, false, true), "NetCDF data (6)");
    // The first flag asks for the code in brackets and the second suppresses it: with both set,
    // the text is the bare "NetCDF data" again.
    EXPECT_EQ(file.GetFileTypeText(true, true, true), "NetCDF data");
    EXPECT_TRUE(file.IsImageFile(true));
    EXPECT_EQ(file.GetBandKindName("", false, true), "Infra-red");
    // The product list holds one entry: a second request finds no other.
    std::string product;
    // This must be an ASSERT, because GetNextProduct continues the walk that GetFirstProduct
    // starts and means nothing if the start failed.
    ASSERT_TRUE(file.GetFirstProduct(product, true));
    EXPECT_FALSE(file.GetNextProduct(product, true));
    // A kept time is answered again; a forced request reads the name again.
    const int64_t t = file.GetImageTime(true);
    // SetPath changes the name but not the answers, so a request with true still gives the ABI
    // time of 2023. Only false reads the new name, where day 171 of 2013 at 171518 becomes
    // 2013-06-20 17:15:18. Callers that change the path must therefore force the first request.
    file.SetPath("/data/goes13.2013.171.171518.BAND_4.nc"); // a new name, the kept answers stay
    EXPECT_EQ(file.GetImageTime(true), t);
    EXPECT_EQ(Utc(file.GetImageTime(false)), "2013-06-20 17:15:18");
    // Forced as well, so the code comes from the GVAR name now in place and not from the ABI name,
    // which would give 2.
    EXPECT_EQ(file.GetService(false), 3);

    // From here SetName is used, and unlike SetPath it must bring new answers even when asked with
    // true: the same object says GZip for this name, BZip2 for the next and no compression for the
    // last.
    file.SetName("x.bufr.gz");
    EXPECT_EQ(file.GetCompression(true), 1);
    EXPECT_TRUE(file.IsCompressed(true));
    EXPECT_EQ(file.GetCompressionName(true, false, true), "GZip (1)");
    // Only the compression suffix goes; the inner extension stays, so the result still tells the
    // format.
    EXPECT_EQ(file.GetDecompressedName(false, true), "x.bufr");
    file.SetName("y.h5.bz2");
    EXPECT_EQ(file.GetCompressionName(false, false, true), "BZip2");
    // The type is taken from the extension under the compression suffix: y.h5.bz2 is HDF, code 3,
    // and not a type of its own.
    EXPECT_EQ(file.GetFileType(true), 3);
    file.SetName("noextension");
    EXPECT_EQ(file.GetCompression(true), 0);
    // Without a compression suffix the name comes back unchanged, not empty, so callers can use
    // the result without testing for compression first.
    EXPECT_EQ(file.GetDecompressedName(false, true), "noextension");
    EXPECT_EQ(file.GetMessageNumber(true), 1);

    // The caller owns what CreateFileCalibration returns, hence the unique_ptr. A name without a
    // known calibration gives null, so callers must test the pointer before use.
    std::unique_ptr<CCalibration> none(file.CreateFileCalibration(true));
    EXPECT_EQ(none, nullptr);
}

// Checks the two sources of a time and their order: opening sets one from the file, then reading
// the name replaces it if the name holds a date.
TEST(EUMETCastProductNames, OpenTakesTheCreationTimeAndTheNameReplacesIt)
{
    const std::string dir = testutil::MakeTempDir("names");
    const std::string path = dir + "/" + kAbi;
    // The content is plain text despite the .nc extension, so the test passes only if opening and
    // dating work without parsing the file as NetCDF.
    testutil::WriteFileText(path, "not read");
    CEUMETCastSAFFile file;
    ASSERT_TRUE(file.Open(path, false));
    // Must come before GetImageTime, which puts the name's time in place of the one taken at
    // opening. Only its presence is checked, as its value depends on when the test runs.
    EXPECT_NE(file.GetAcquisitionTime(), acquired::kUnsetTime);
    EXPECT_EQ(Utc(file.GetImageTime(true)), "2023-09-02 12:00:20");
    // A missing file is reported by the return value, and the same object must then be able to
    // open another file, as the next steps do.
    EXPECT_FALSE(file.Open(dir + "/missing.nc", false));

    // A name without a date keeps the time opening took.
    const std::string plain = dir + "/MESA-JRC_xxx_1200.tif";
    testutil::WriteFileText(plain, "");
    ASSERT_TRUE(file.Open(plain, false));
    // Saved before the name is read. The request that follows passes false, so the name really is
    // searched for a date, and finding none must leave this value alone and not reset it to
    // kUnsetTime.
    const int64_t opened = file.GetAcquisitionTime();
    EXPECT_EQ(file.GetImageTime(false), opened);
}

// A first full-disc chunk, with three times in its name: 12:00:21, the sensing start 12:05:07 and
// the sensing end 12:05:17. The tests date it by the start, taken back to its 10-minute cycle,
// which gives 12:00:00.
const char* const kFci =
    "W_XX-EUMETSAT-X,IMG+SAT,MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY--DIS-NC4E_C_EUMT_20230101120021_"
    "IDPFI_OPE_20230101120507_20230101120517_N_JLS_C_0072_0001.nc";

// Varies only the parts the tests depend on: the descriptor after the second comma, the sensing
// start and the chunk number. The first time, the sensing end and the cycle number 0072 stay
// fixed, so a different expected time can come only from the sensing start or the coverage.
std::string FciName(const std::string& descriptor, const std::string& sensing,
                    const std::string& chunk = "0001")
{
    return "W_XX-EUMETSAT-X,IMG+SAT," + descriptor + "_C_EUMT_20230101120021_IDPFI_OPE_" + sensing +
           "_20230101120517_N_JLS_C_0072_" + chunk + ".nc";
}

// The name is a std::string because most rows build it with FciName; a const char* into that
// temporary would dangle once the row is initialised. The other texts are literals and can stay
// pointers.
struct FciCase {
    std::string name;
    int service;
    const char* serviceName;
    const char* source;
    int fileType;
    const char* fileTypeText;
    const char* dataSet;
    int satellite;
    // The chunk number for body files, such as 7 for "0007". A trailer answers 1 even though its
    // name says 0041, and so do names without chunks.
    int segment;
    // 40 for full-disc body chunks, 10 for Q4 body chunks and 1 for the rest, including a body
    // file of a coverage that isn't recognised.
    int segments;
    const char* firstProduct;
    // 16 channels for FDHSI and 4 for HRFI level 1c files, trailers included; otherwise a single
    // entry, which is "Unknown" if the name can't be read.
    size_t products;
    const char* time;
};

// Names that carry a sensing start and a later creation time are dated by
// the start, as the producers' naming conventions define it.
TEST(EUMETCastProductNames, DatedByTheSensingStartNotTheCreationTime)
{
    // The start is written differently by each producer: one digit run with tenths, a T between
    // date and time, separate d and t fields, or year and day of the year. A name with a date
    // alone, such as Landsat's 20230902, means midnight. Later times in the same names, such as
    // Landsat's 20230912, would give another result, so picking the wrong field is noticed.
    const struct {
        const char* name;
        const char* source;
        const char* time;
    } cases[] = {
        {"AF_v1r1_npp_s202309021150070_e202309021151312_c202309021220070.txt", "Active Fires",
         "2023-09-02 11:50:07"},
        {"S3A_OL_2_WFR____20230902T115007_20230902T115307_20230902T140213_0179_103_122_2160_MAR_O_NR_003."
         "SEN3",
         "Sentinel-3", "2023-09-02 11:50:07"},
        {"S5P_NRTI_L2__NO2____20230902T115007_20230902T115507_30312_03_020500_20230902T130104.nc",
         "Sentinel-5", "2023-09-02 11:50:07"},
        {"SVMC_j01_d20230902_t1150070_e1151312_b30123_c20230902122007000000_eum_ops.h5", "VIIRS",
         "2023-09-02 11:50:07"},
        {"LC08_L1TP_195027_20230902_20230912_02_T1_B4.TIF", "Landsat", "2023-09-02 00:00:00"},
        // NASA's level-3 mapped names: start and end as year and day of the year.
        {"A20232452023252.L3m_8D_CHL_chlor_a_4km.nc", "MODIS", "2023-09-02 00:00:00"},
        // EPS names: instrument, product, level, spacecraft, sensing start and end, modes, processing time.
        {"ASCA_SMO_02_M01_20230902115007Z_20230902133207Z_N_O_20230902141207Z.nat", "ASCAT",
         "2023-09-02 11:50:07"},
        {"GOME_xxx_1B_M03_20230902115007Z_20230902133207Z_N_O_20230902141207Z.nat", "GOME-2",
         "2023-09-02 11:50:07"},
        {"GRAS_xxx_1B_M02_20230902115007Z_20230902133207Z_N_O_20230902141207Z.nat", "GRAS",
         "2023-09-02 11:50:07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CEUMETCastSAFFile file;
        file.SetName(c.name);
        // The source is checked beside the time because it decides which field holds the start; a
        // wrong source here explains a wrong time in the next check.
        EXPECT_EQ(file.GetFileTypeName(true), c.source);
        EXPECT_EQ(Utc(file.GetImageTime(true)), c.time);
    }
}

// Each source names only the satellites that carry its instrument: a Metop code in a JPSS
// product's name, or the other way round, names no satellite.
TEST(EUMETCastProductNames, SatellitesOnlyFromTheirSourcesList)
{
    // Most rows come in pairs with the same layout and only the satellite code changed. M01 is
    // Metop-A in an ASCA name but "Unknown" in an AF name, and npp is Suomi NPP for SVMC but
    // "Unknown" for ASCA. One list shared by all sources would fail these rows.
    const struct {
        const char* name;
        const char* product;
    } cases[] = {
        {"AF_v1r1_j01_s202309021150070_e202309021151312_c202309021220070.txt", "NOAA-20"},
        {"AF_v1r1_M01_s202309021150070_e202309021151312_c202309021220070.txt", "Unknown"},
        {"ASCA_SMO_02_M01_20230902115007Z_20230902133207Z_N_O_20230902141207Z.nat", "Metop-A"},
        {"ASCA_SMO_02_npp_20230902115007Z_20230902133207Z_N_O_20230902141207Z.nat", "Unknown"},
        {"GOME_xxx_1B_j02_20230902115007Z_20230902133207Z_N_O_20230902141207Z.nat", "Unknown"},
        {"GRAS_xxx_1B_M02_20230902115007Z_20230902133207Z_N_O_20230902141207Z.nat", "Metop-B"},
        {"SVMC_npp_d20230902_t1150070_e1151312_b30123_c20230902122007000000_eum_ops.h5", "Suomi NPP"},
        {"SVMC_M03_d20230902_t1150070_e1151312_b30123_c20230902122007000000_eum_ops.h5", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CEUMETCastSAFFile file;
        file.SetName(c.name);
        // For these sources the product is the satellite's name, so this one check shows which
        // list was searched.
        EXPECT_EQ(FirstProduct(file), c.product);
    }
}

TEST(MTGFCIFileNames, ExampleNames)
{
    const std::string body = "FCI-1C-RRAD-FDHSI-FD--CHK-BODY--DIS-NC4E";
    // The coverage sets the time step. Full disc goes back to 10 minutes: 12:05:07 becomes
    // 12:00:00. Q4 goes back to 2.5 minutes: 12:03:50 is 230 seconds past the hour, one whole step
    // of 150, so 12:02:30. The file type is 0 for a body chunk and 1 for a trailer; without chunks
    // the format decides: NC4E 2, BUFR 3, GRIB 4. MTI1 to MTI4 give satellites 68 to 71, and MTI5
    // gives -1.
    const FciCase cases[] = {
        {kFci, 0, "FDSS", "FCI L1c", 0, "Image data", "Full disc", 68, 1, 40, "VIS_04", 16,
         "2023-01-01 12:00:00"},
        {FciName("MTI2+FCI-1C-RRAD-FDHSI-Q4--CHK-BODY--DIS-NC4E", "20230101120350", "0007"), 1, "RSS",
         "FCI L1c", 0, "Image data", "Europe", 69, 7, 10, "VIS_04", 16, "2023-01-01 12:02:30"},
        {FciName("MTI3+FCI-1C-RRAD-FDHSI-FD--CHK-TRAIL--DIS-NC4E", "20230101120507", "0041"), 0, "FDSS",
         "FCI L1c", 1, "Repeat cycle trailer", "Full disc", 70, 1, 1, "VIS_04", 16, "2023-01-01 12:00:00"},
        {FciName("MTI4+FCI-1C-RRAD-HRFI-FD--CHK-BODY--DIS-NC4E", "20230101120507", "0040"), 0, "FDSS",
         "FCI L1c", 0, "Image data", "Full disc", 71, 40, 40, "VIS_06_HR", 4, "2023-01-01 12:00:00"},
        {FciName("MTI1+FCI-2-CLM-FDHSI-FD--x-x--DIS-GRIB", "20230101120507"), 0, "FDSS", "FCI L2", 4,
         "GRIB data", "Full disc", 68, 1, 1, "CLM", 1, "2023-01-01 12:00:00"},
        {FciName("MTI1+FCI-2-AMV-FDHSI-FD--x-x--DIS-BUFR", "20230101120507"), 0, "FDSS", "FCI L2", 3,
         "BUFR data", "Full disc", 68, 1, 1, "AMV", 1, "2023-01-01 12:00:00"},
        {FciName("MTI1+FCI-1C-RRAD-FDHSI-FD--x-x--DIS-NC4E", "20230101120507"), 0, "FDSS", "FCI L1c", 2,
         "NetCDF data", "Full disc", 68, 1, 1, "RRAD", 1, "2023-01-01 12:00:00"},
        // Month 13 and a short sensing field leave the time unset; another coverage keeps the seconds.
        {FciName("MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY--DIS-NC4E", "20231301120507"), 0, "FDSS", "FCI L1c", 0,
         "Image data", "Full disc", 68, 1, 40, "VIS_04", 16, ""},
        {FciName("MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY--DIS-NC4E", "202301011205"), 0, "FDSS", "FCI L1c", 0,
         "Image data", "Full disc", 68, 1, 40, "VIS_04", 16, ""},
        {FciName("MTI5+FCI-1C-RRAD-FDHSI-Q2--CHK-BODY--DIS-NC4E", "20230101120507"), -1, "Unknown", "FCI L1c",
         0, "Image data", "Q2", -1, 1, 1, "VIS_04", 16, "2023-01-01 12:05:07"},
        {"W_,,_,,,-----------_______", -1, "Unknown", "Unknown", -1, "Unknown", "Unknown", -1, 1, 1,
         "Unknown", 1, ""},
        {"no_descriptor_here.nc", -1, "Unknown", "Unknown", -1, "Unknown", "Unknown", -1, 1, 1, "Unknown", 1,
         ""},
    };
    for (const FciCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMTGFCIFile file;
        file.SetName(c.name);
        EXPECT_EQ(file.GetTypeCode(), 20);
        EXPECT_EQ(file.GetService(true), c.service);
        EXPECT_EQ(file.GetServiceName(true), c.serviceName);
        // The format is known exactly when the service is. The Q2 row shows the difference from
        // the source: it is still "FCI L1c", but has neither a service nor a format.
        EXPECT_EQ(file.GetDataFormat(true), c.service >= 0 ? 23 : -1);
        EXPECT_EQ(file.GetFileTypeName(true), c.source);
        EXPECT_EQ(file.GetFileType(true), c.fileType);
        EXPECT_EQ(file.GetFileTypeText(false, false, true), c.fileTypeText);
        // Only body chunks count as image files; trailers and level 2 products do not, although
        // they have products to list.
        EXPECT_EQ(file.IsImageFile(true), c.fileType == 0);
        EXPECT_EQ(file.GetDataSetName(true), c.dataSet);
        EXPECT_EQ(file.GetSatelliteCode(true), c.satellite);
        EXPECT_EQ(file.GetSegmentNumber(true), c.segment);
        EXPECT_EQ(file.GetSegmentCount(true), c.segments);
        // Equal to the count because segments are numbered from 1, so a loop over them must
        // include the last number.
        EXPECT_EQ(file.GetLastSegmentNumber(true), c.segments);
        // Holds for every row, the unreadable names included, so the line order doesn't depend on
        // parsing the name.
        EXPECT_TRUE(file.IsLineOrderReversed(true));
        const std::vector<std::string> products = AllProducts(file);
        // An ASSERT, since front() on an empty list is undefined. Each row expects at least one
        // product, so passing this makes the next line valid.
        ASSERT_EQ(products.size(), c.products);
        EXPECT_EQ(products.front(), c.firstProduct);
        const int64_t t = file.GetImageTime(true);
        if (*c.time)
            EXPECT_EQ(Utc(t), c.time);
        else
            EXPECT_EQ(t, acquired::kUnsetTime);
    }
}

// Checks the answers that depend on a channel, on three files that differ in coverage and chunk
// type. The same objects are asked about one channel after another with true, so an answer kept
// for one channel must not be given for the next.
TEST(MTGFCIFileNames, ChannelsChunksAndCalibration)
{
    struct Channel {
        const char* name;
        int kind;
        double wavelength;
        // Width of the full disc. The visible and near infrared channels have 11136 columns and
        // the infrared and water vapour ones half of that, 5568; the HR versions double their own
        // kind, to 22272 and 11136.
        int columns;
        // Size in a Q4 file, listed and not derived, because the pattern isn't exact: 1640 doubles
        // to 3280, but VIS_06_HR has 6558 and not 6560.
        int q4Size;
        bool inverted;
    };
    // The lower-case "vis_06" shows that case doesn't matter in the lookup. An unknown channel and
    // an empty one must give -1, 0.0 and 0 without failing, unlike the other file class, where an
    // empty channel means the band in the name.
    const Channel channels[] = {
        {"VIS_04", 0, 0.44, 11136, 3280, false},    {"vis_06", 0, 0.64, 11136, 3280, false},
        {"NIR_13", 2, 1.38, 11136, 3280, false},    {"NIR_22", 2, 2.25, 11136, 3280, false},
        {"IR_38", 1, 3.8, 5568, 1640, true},        {"WV_63", 3, 6.3, 5568, 1640, true},
        {"WV_73", 3, 7.3, 5568, 1640, true},        {"IR_133", 1, 13.3, 5568, 1640, true},
        {"VIS_06_HR", 0, 0.64, 22272, 6558, false}, {"IR_105_HR", 1, 10.5, 11136, 3280, true},
        {"IR_999", -1, 0.0, 0, 0, false},           {"", -1, 0.0, 0, 0, false},
    };
    CMTGFCIFile fd, q4, trailer;
    fd.SetName(kFci);
    q4.SetName(FciName("MTI1+FCI-1C-RRAD-FDHSI-Q4--CHK-BODY--DIS-NC4E", "20230101120350"));
    trailer.SetName(FciName("MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-TRAIL--DIS-NC4E", "20230101120350"));
    for (const Channel& c : channels) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fd.GetBandKind(c.name, true), c.kind);
        EXPECT_DOUBLE_EQ(fd.GetWavelength(c.name, true), c.wavelength);
        EXPECT_EQ(fd.GetColumns(c.name, true), c.columns);
        // On the full disc the size equals the column count; the Q4 check beside it shows that the
        // size, for its part, depends on the coverage.
        EXPECT_EQ(fd.GetChannelSize(c.name, true), c.columns);
        EXPECT_EQ(q4.GetChannelSize(c.name, true), c.q4Size);
        EXPECT_EQ(fd.IsInverted(c.name, true), c.inverted);
        // Compared with the shared name function, so both classes use the same wording. The rows
        // with kind -1 go through it too.
        EXPECT_EQ(fd.GetBandKindName(c.name, false, true), GetDataTypeName(c.kind, false));
        // A trailer has no channels of its own.
        EXPECT_EQ(trailer.GetBandKind(c.name, true), -1);
        // Zero columns tells a caller there is nothing to read, although the trailer still lists
        // 16 products as a body file does.
        EXPECT_EQ(trailer.GetColumns(c.name, true), 0);
        EXPECT_EQ(trailer.GetWavelength(c.name, true), 0.0);
    }
    // The acquisition name is the file name without its chunk number: "_0072_0001.nc" becomes
    // "_0072.nc". All chunks of one repeat cycle therefore share it and can be grouped by it.
    EXPECT_EQ(fd.GetAcquisitionName(false, true), "W_XX-EUMETSAT-X,IMG+SAT,MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-"
                                                  "BODY--DIS-NC4E_C_EUMT_20230101120021_IDPFI_OPE_"
                                                  "20230101120507_20230101120517_N_JLS_C_0072.nc");
    std::unique_ptr<CCalibration> calibration(fd.CreateFileCalibration(true));
    // Stops the test before the pointer is used. Type 38 belongs to FCI; the GOES names expect 27.
    ASSERT_NE(calibration, nullptr);
    EXPECT_EQ(calibration->GetTypeId(), 38);
}

// One Python call: trollsift makes names from the patterns of satpy's reader
// definitions and parses them back; each line is reader, name, platform,
// channel (or -) and the start time (end time for SEVIRI native, whose
// names carry no other) in seconds since 1970.
const char* const kSatpyNames = R"PY(
import calendar, datetime, importlib.util, os, re, sys
import yaml, trollsift
spec = importlib.util.find_spec("satpy")
class Loader(yaml.SafeLoader):
    pass
Loader.add_multi_constructor("", lambda loader, suffix, node: None)
base = os.path.join(os.path.dirname(spec.origin), "etc", "readers")
def patterns(reader):
    with open(os.path.join(base, reader + ".yaml")) as f:
        doc = yaml.load(f, Loader=Loader)
    for key, ft in doc["file_types"].items():
        for p in ft["file_patterns"]:
            yield key, p
t0 = datetime.datetime(2023, 9, 2, 11, 50, 7, 300000)
times = [t0 + datetime.timedelta(minutes=37 * i, seconds=13 * i) for i in range(3)]
def values(i, t, reader):
    v = dict(system_environment="OR", mission_id="ABI", observation_type="Rad", scene_abbr=["F", "C", "M1"][i],
             scan_mode="M6", platform_shortname=["G16", "G17", "G18"][i], start_time=t,
             end_time=t + datetime.timedelta(minutes=9), creation_time=t + datetime.timedelta(minutes=10),
             nc_version="", chid=i + 1, suffix="x",
             pflag="W", location_indicator="XX-EUMETSAT-Darmstadt", data_designator="IMG+SAT", spacecraft_id=i + 1,
             data_source="FCI", subsetting="", component1="CHK", component3="", purpose="DIS", format="NC4E",
             oflag="C", originator="EUMT", processing_time=t + datetime.timedelta(minutes=11),
             facility_or_tool="IDPFI", environment="OPE", processing_mode="N", special_compression="JLS",
             disposition_mode="C", repeat_cycle_in_day=72 + i, count_in_repeat_cycle=3 * i + 1,
             satid="MSG%d" % (i + 2), instr="SEVI", product_level=15, base_algorithm_version="0100", order_id="NA",
             platform_short_name="M0%d" % (i + 1),
             reception_location="kan", instrument="iasi", long_platform_id=["metopa", "metopb", "metopc"][i],
             processing_location="kan", platform_id="M0%d" % (i + 1))
    sentinel3 = dict(datatype_id="WFR", duration=180, cycle=103, relative_orbit=122, frame=2160, centre="MAR",
                     mode="O", platform_mode="O", timeliness="NR", collection="003", dataset_name="Oa01",
                     processing_level="1", stripe="S", view="n")
    v.update({"olci_l2": dict(sentinel3, mission_id=["S3A", "S3B", "S3A"][i]),
              "slstr_l1b": dict(sentinel3, mission_id=["S3B", "S3A", "S3B"][i], datatype_id="RBT", frame="2160"),
              "tropomi_l2": dict(platform_shortname="S5P", data_type=["NRTI", "OFFL", "NRTI"][i], level="L2_",
                                 product=["NO2", "CO", "O3"][i], orbit=30312 + i, collection=3,
                                 processor_version=20500),
              "viirs_compact": dict(platform_shortname=["npp", "j01", "npp"][i], orbit=61234 + i),
              "nwcsaf-geo": dict(platform_id="MSG%d" % (i + 2), region_id="MSG-N-VISIR"),
              "nwcsaf-msg2013-hdf5": dict(platform_id="MSG%d" % (i + 2), region_id="MSG-N"),
              "fci_l2_nc": dict(subtype="", coverage="FD", subsetting="", component1="", component2="",
                                component3="", purpose="", format="NC4E", facility_or_tool="L2PF",
                                special_compression="", disposition_mode="T"),
              "glm_l2": dict(mission_id="GLM"),
              "goes-imager_nc": dict(platform=["goes13", "goes14", "goes15"][i]),
              "hsaf_grib": dict(region="fdk", accum_time="24", sensing_time=t),
              "ascat_l2_soilmoisture_bufr": dict(reception_location="Darmstadt", platform="METOPB",
                                                 instrument="ASCAT", header="EUMC", perigee="56789", species="125"),
              "iasi_l2_so2_bufr": dict(reception_location="Darmstadt", platform="METOPC", instrument="IASI",
                                       perigee="56789", species="SO2", level="l2")}.get(reader, {}))
    return v
platform_keys = ["platform_shortname", "spacecraft_id", "satid", "platform_short_name", "long_platform_id",
                 "mission_id", "platform_id", "platform", "region"]
readers = ["abi_l1b", "fci_l1c_nc", "seviri_l1b_native", "avhrr_l1b_eps", "iasi_l2", "olci_l2", "slstr_l1b",
           "tropomi_l2", "viirs_compact", "nwcsaf-geo", "nwcsaf-msg2013-hdf5", "hsaf_grib",
           "ascat_l2_soilmoisture_bufr", "iasi_l2_so2_bufr", "goes-imager_nc", "fci_l2_nc", "abi_l2_nc",
           "glm_l2"]
for reader in readers:
    for key, p in patterns(reader):
        # H SAF products come over EUMETCast with their "S-HSAF-" prefix.
        if reader == "hsaf_grib" and not p.startswith("S-HSAF-"):
            continue
        for i, t in enumerate(times):
            # A Sentinel-3 product is a folder; the catalogue sees its name.
            p = p.split("/")[0]
            name = trollsift.compose(p, values(i, t, reader))
            try:
                parsed = trollsift.parse(p, name)
            except ValueError:  # a pattern trollsift cannot read back unambiguously
                continue
            platform = next((str(parsed[k]) for k in platform_keys if k in parsed), name.split(".")[0])
            when = parsed.get("start_time", parsed.get("sensing_time", parsed.get("end_time")))
            if reader == "goes-imager_nc":
                band = re.search(r"BAND_(\d+)", name)
                if not band:
                    continue
                key = "C%d" % int(band.group(1))
            if reader == "fci_l2_nc":
                key = "-" + re.search(r"FCI-2-([A-Z0-9]+)-", name).group(1)
            channel = key[1:] if reader in ("abi_l1b", "goes-imager_nc", "fci_l2_nc") else ("HRFI" if "HRFI" in p else ("FDHSI" if "FDHSI" in p else "-"))
            print("%s\t%s\t%s\t%s\t%d" % (reader, name, platform, channel, calendar.timegm(when.timetuple())))
)PY";

// Compares the classes with an independent reading of the same names. The script fills each
// pattern for three times 37 minutes 13 seconds apart: 11:50:07, 12:27:20 and 13:04:33. Patterns
// that trollsift can't parse back are left out, so the number of lines isn't fixed and only a
// minimum per reader is checked at the end.
TEST(ProductNames, SatpyReaderNamesReadAsTrollsiftReadsThem)
{
    // The script imports trollsift and yaml but only locates satpy, to read the reader definitions
    // in its etc folder.
    REQUIRE_PYTHON_MODULES("satpy", "trollsift", "yaml");
    std::string out, err;
    const int status = testutil::RunPython(kSatpyNames, {}, &out, &err);
    // Ends the test on a script error and shows its error output; otherwise the loop would see few
    // or no lines and the cause would be lost.
    ASSERT_EQ(status, 0) << err;
    std::istringstream in(out);
    std::string line;
    // Counts lines per reader, because a reader whose patterns all drop out would otherwise pass
    // without one name being checked.
    std::map<std::string, int> seen;
    while (std::getline(in, line)) {
        // Tabs separate the fields because the names themselves contain commas, dots and plus
        // signs. The order must match the print call at the end of the script.
        std::istringstream fields(line);
        std::string reader, name, platform, channel, when;
        std::getline(fields, reader, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, platform, '\t');
        std::getline(fields, channel, '\t');
        std::getline(fields, when, '\t');
        const int64_t t = std::stoll(when);
        SCOPED_TRACE(name);
        ++seen[reader];
        // The FCI names need the other class and a rounded time, so both FCI branches end in
        // continue, before the exact time check that applies to the other readers.
        if (reader == "fci_l2_nc") {
            CMTGFCIFile file;
            file.SetName(name);
            EXPECT_EQ(file.GetFileTypeName(true), "FCI L2");
            // Spacecraft 1 is satellite 68, so the code is 67 plus the number in the name.
            EXPECT_EQ(file.GetSatelliteCode(true), 67 + std::stoi(platform));
            // NetCDF, because the script fills in NC4E as the format of every name of this reader.
            EXPECT_EQ(file.GetFileType(true), 2);
            EXPECT_EQ(file.GetDataSetName(true), "Full disc");
            // For this reader the channel column carries the product code that the script cuts out
            // after "FCI-2-".
            EXPECT_EQ(FirstProduct(file), channel);
            // Integer division drops the part within the 10-minute cycle: 12:27:20 becomes
            // 12:20:00. This works on seconds since 1970 because they start on a full hour.
            EXPECT_EQ(file.GetImageTime(true), t / 600 * 600);
            continue;
        }
        if (reader == "fci_l1c_nc") {
            CMTGFCIFile file;
            file.SetName(name);
            EXPECT_EQ(file.GetFileTypeName(true), "FCI L1c");
            EXPECT_EQ(file.GetSatelliteCode(true), 67 + std::stoi(platform));
            // The high-resolution files begin their list with a different channel, so the first
            // product shows whether HRFI and FDHSI were told apart.
            EXPECT_EQ(FirstProduct(file), channel == "HRFI" ? "VIS_06_HR" : "VIS_04");
            EXPECT_TRUE(file.IsImageFile(true));
            // Full-disc chunks are dated by the start of their 10-minute repeat cycle.
            EXPECT_EQ(file.GetImageTime(true), t / 600 * 600);
            continue;
        }
        CEUMETCastSAFFile file;
        file.SetName(name);
        // Exact to the second: the script's start has 0.3 seconds, which both sides drop. On
        // failure both times are printed as dates.
        EXPECT_EQ(file.GetImageTime(true), t) << Utc(file.GetImageTime(true)) << " for " << Utc(t);
        if (reader == "abi_l1b") {
            EXPECT_EQ(file.GetService(true), 2);
            EXPECT_EQ(file.GetFileTypeName(true), "GOES-" + platform.substr(1));
            // G16 gives 46 + 16 - 16 = 46 and G18 gives 48; the codes of these GOES satellites
            // follow one another.
            EXPECT_EQ(file.GetSatelliteCode(true), 46 + std::stoi(platform.substr(1)) - 16);
            // The channel is the file type's key without its first letter; stoi also accepts a
            // leading zero, so "01" compares as 1.
            EXPECT_EQ(file.GetBandNumber("", true), std::stoi(channel));
        } else if (reader == "seviri_l1b_native") {
            EXPECT_EQ(file.GetFileTypeName(true), "SEVIRI");
            // The MSG number is offset by 7: MSG2 is Meteosat-9 and MSG4 is Meteosat-11.
            EXPECT_EQ(FirstProduct(file), "Meteosat-" + std::to_string(7 + std::stoi(platform.substr(3))));
        } else if (reader == "avhrr_l1b_eps") {
            EXPECT_EQ(file.GetFileTypeName(true), "AVHRR");
            // Here M01, M02 and M03 map in order to the letters A, B and C: for M02, 'A' + 2 - 1
            // is 'B'.
            EXPECT_EQ(FirstProduct(file),
                      std::string("Metop-") + char('A' + std::stoi(platform.substr(1)) - 1));
        } else if (reader == "iasi_l2") {
            EXPECT_EQ(file.GetFileTypeName(true), "IASI");
            // These names spell the platform out, so the last letter of "metopb" in upper case
            // gives "Metop-B". toupper returns an int and must be cast back, or a number would not
            // become the letter.
            EXPECT_EQ(FirstProduct(file), "Metop-" + std::string(1, char(std::toupper(platform.back()))));
        } else if (reader == "olci_l2" || reader == "slstr_l1b") {
            EXPECT_EQ(file.GetFileTypeName(true), "Sentinel-3");
            // Both readers share the source Sentinel-3; the data set is what separates the two
            // instruments.
            EXPECT_EQ(file.GetDataSetName(true), reader == "olci_l2" ? "OLCI" : "SLSTR");
        } else if (reader == "tropomi_l2") {
            EXPECT_EQ(file.GetFileTypeName(true), "Sentinel-5");
            EXPECT_EQ(file.GetDataSetName(true), "TROPOMI");
        } else if (reader == "nwcsaf-geo" || reader == "nwcsaf-msg2013-hdf5") {
            EXPECT_EQ(file.GetFileTypeName(true), "NWC SAF");
        } else if (reader == "abi_l2_nc" || reader == "glm_l2") {
            // GLM has its own service code, 6, but shares the source and satellite numbering with
            // the ABI level 2 names.
            EXPECT_EQ(file.GetService(true), reader == "glm_l2" ? 6 : 4);
            EXPECT_EQ(file.GetFileTypeName(true), "GOES-" + platform.substr(1));
            EXPECT_EQ(file.GetSatelliteCode(true), 46 + std::stoi(platform.substr(1)) - 16);
        } else if (reader == "goes-imager_nc") {
            // NOAA's GVAR archive names: the band with two digits.
            static const std::map<std::string, int> satellites = {
                {"goes13", 24}, {"goes14", 32}, {"goes15", 33}};
            // Band 5 has no entry, so a name with it would have its band number checked but not
            // its wavelength.
            static const std::map<int, double> wavelengths = {
                {1, 0.63}, {2, 3.9}, {3, 6.48}, {4, 10.7}, {6, 13.3}};
            EXPECT_EQ(file.GetService(true), 3);
            const int band = std::stoi(channel);
            EXPECT_EQ(file.GetBandNumber("", true), band);
            // The band as the name writes it; one character is a channel number.
            const size_t at = name.find("BAND_") + 5;
            // Takes the text between "BAND_" and the next dot. For BAND_04 that is "04", so the
            // product stays "04" while the band number is 4; for BAND_4 the product would be
            // "Channel 4". The script prints only names with digits after BAND_, so the search
            // finds its mark.
            const std::string written = name.substr(at, name.find('.', at) - at);
            EXPECT_EQ(FirstProduct(file), written.size() == 1 ? "Channel " + written : written);
            // Guards the lookup, since at() throws for a key that isn't in the map and would end
            // the test instead of failing one check.
            if (satellites.count(platform)) {
                EXPECT_EQ(file.GetSatelliteCode(true), satellites.at(platform));
            }
            if (wavelengths.count(band)) {
                EXPECT_DOUBLE_EQ(file.GetWavelength("", true), wavelengths.at(band));
            }
        } else if (reader == "hsaf_grib") {
            EXPECT_EQ(file.GetFileTypeName(true), "H SAF");
            // The definitions cover two kinds of product. H05B is an accumulation, so its product
            // includes the 24 hours the script fills in; a name that isn't H05B must be H03B, so a
            // third answer fails.
            if (file.GetDataSetName(true) == "H05B")
                EXPECT_EQ(FirstProduct(file), "Full Disk 24h");
            else
                EXPECT_EQ(file.GetDataSetName(true), "H03B");
        } else if (reader == "ascat_l2_soilmoisture_bufr") {
            EXPECT_EQ(file.GetFileTypeName(true), "ASCAT");
        } else if (reader == "iasi_l2_so2_bufr") {
            EXPECT_EQ(file.GetFileTypeName(true), "IASI");
        } else if (reader == "viirs_compact") {
            EXPECT_EQ(file.GetFileTypeName(true), "VIIRS");
            // The script uses only npp and j01 for this reader, so whatever isn't npp must be
            // NOAA-20.
            EXPECT_EQ(FirstProduct(file), platform == "npp" ? "Suomi NPP" : "NOAA-20");
        }
    }
    // Must list the same readers as the script. Indexing the map creates a zero for a reader that
    // printed nothing, so the check fails with that reader's name. A reader added to the script
    // alone would go without this protection.
    for (const char* reader : {"abi_l1b", "fci_l1c_nc", "seviri_l1b_native", "avhrr_l1b_eps", "iasi_l2",
                               "olci_l2", "slstr_l1b", "tropomi_l2", "viirs_compact", "nwcsaf-geo",
                               "nwcsaf-msg2013-hdf5", "hsaf_grib", "ascat_l2_soilmoisture_bufr",
                               "iasi_l2_so2_bufr", "goes-imager_nc", "fci_l2_nc", "abi_l2_nc", "glm_l2"})
        EXPECT_GT(seen[reader], 0) << reader;
}

} // namespace

}  // namespace product_names_test
}  // namespace
