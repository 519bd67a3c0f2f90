/*
 * Works out what a broadcast file holds from its name alone, without reading its content.
 * ServiceOf gives a service code from 0 to 8; for service 0, SourceOf then gives a source label,
 * and that label selects the branch in DataSet0, Product0 and TimePieces0, so its spelling must
 * agree across them. The class methods pass m_name to these functions and cache many of the
 * answers until the name is reset. Some answers need others: file type may ask for the product,
 * the product for the data set, and the data set for the file type, so new dependencies must not
 * close a loop.
 */
#include "geostationary/EUMETCastSAFFile.h"

#include "calibration/Calibration.h"
#include "core/DateTime.h"
#include "geostationary/ProductNameFields.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <new>
#include <utility>

using namespace namefields;

namespace {

// One row of a lookup table: the keyword as it appears in a name, and the label shown for it.
struct Keyword {
    const char* key;
    const char* value;
};

// The value of the first keyword equal to key (case-blind), or nothing.
std::string Lookup(std::string_view key, std::initializer_list<Keyword> table)
{
    for (const Keyword& k : table)
        if (Eq(key, k.key))
            return k.value;
    return {};
}

// Compares without regard to case, like Lookup, so "W" also accepts "w". Callers with prefix tests
// after it rely on the exact words being tried first.
bool AnyOf(std::string_view key, std::initializer_list<const char*> keywords)
{
    for (const char* k : keywords)
        if (Eq(key, k))
            return true;
    return false;
}

// Part j of a text by d; nothing when it does not exist.
std::string P(std::string_view text, int j, char d)
{
    return F(text, j, d);
}

// Tells a field that exists but is empty from one that does not exist, which the text returned by
// F or P cannot show.
bool Has(std::string_view text, int k, char d)
{
    return Field(text, k, d, nullptr);
}

// The returned code indexes the names in GetServiceName. Zero is both the general service and the
// answer for names that fit no rule, the empty name included.
int ServiceOf(const std::string& n)
{
    if (n.empty())
        return 0;
    if (Begins(n, "E-UNS_"))
        return 1;
    if (Begins(n, "goes"))
        return 3;
    // GOES-R names carry a descriptor either as the first field, when it begins with ABI, or as
    // the second field after OR.
    const std::string f = F(n, 0, '_');
    std::string descriptor;
    if (Begins(f, "ABI"))
        descriptor = f;
    else if (Eq(f, "OR"))
        descriptor = F(n, 1, '_');
    else
        return 0;
    // In OR_ABI-L1b-RadF-M6C13_G16_... the descriptor is ABI-L1b-RadF-M6C13, so the level is L1b
    // and the instrument ABI, which gives service 2.
    const std::string level = P(descriptor, 1, '-'), instrument = P(descriptor, 0, '-');
    if (Eq(level, "L1b")) {
        if (Eq(instrument, "ABI"))
            return 2;
        if (Eq(instrument, "EXIS"))
            return 7;
        if (Eq(instrument, "SEIS"))
            return 5;
        if (Eq(instrument, "SUVI"))
            return 8;
    } else if (Eq(level, "L2")) {
        if (Eq(instrument, "ABI"))
            return 4;
        if (Eq(instrument, "GLM"))
            return 6;
    }
    return 0;
}

// Services 2 and 4 to 8 share the GOES-R name layout. Service 3, the older GVAR files, lies
// between them but is built differently.
bool IsGoesR(int service)
{
    return service == 2 || (service >= 4 && service <= 8);
}

// Reads satellite and instrument from the third comma field. METOPA+ASCAT_C_EUMP_... gives METOPA
// before the plus sign and ASCAT after it, up to the underscore. Without a plus sign there is no
// instrument and the result is empty.
std::string InstrumentRule(const std::string& n)
{
    const std::string g = F(n, 2, ',');
    if (!Has(g, 1, '+'))
        return {};
    const std::string satellite = P(g, 0, '+');
    const std::string instrument = P(P(g, 1, '+'), 0, '_');
    // Instruments that are their own source. The list's spelling is returned, not that of the
    // name, because the label is shown to the user and compared later.
    for (const char* same : {"ALADIN", "ASCAT", "ATMS", "ATOVS", "AVHRR", "CrIS", "GNOMES", "GRAS", "IASI",
                             "MESA", "MWRI", "SAPHIR", "SSMIS", "VIIRS"})
        if (Eq(instrument, same))
            return same;
    if (AnyOf(instrument, {"AMSUA", "HIRS", "MHS"}))
        return "ATOVS";
    if (AnyOf(instrument, {"IRAS", "MWHS", "MWTS"}))
        return "VASS";
    if (Eq(instrument, "GMI"))
        return "GPM-Core";
    if (Begins(instrument, "GOME"))
        return "GOME-2";
    if (Eq(instrument, "NRT"))
        return Begins(satellite, "METEORMN") ? "Meteor-M" : "";
    if (Eq(instrument, "OMPS"))
        return "Atmosphere";
    if (Eq(instrument, "SPIRE"))
        return "Spire";
    return {};
}

// Source of a name starting with W_, whose comma fields are location, category and platform. The
// lightning files are recognised by their underscore fields before the category is looked at; an
// empty result sends SourceOf on to the fallback rules.
std::string WmoRule(const std::string& n)
{
    if (Eq(F(n, 1, '_'), "C") && Eq(F(n, 2, '_'), "ISFX04"))
        return "Lightning";
    const std::string category = F(n, 1, ',');
    std::string s = Lookup(category, {{"amsua", "ATOVS"},
                                      {"hirs", "ATOVS"},
                                      {"mhs", "ATOVS"},
                                      {"ascat", "ASCAT"},
                                      {"atms", "ATMS"},
                                      {"avhrr", "AVHRR"},
                                      {"cris", "CrIS"},
                                      {"iasi", "IASI"},
                                      {"iras", "VASS"},
                                      {"mwhs", "VASS"},
                                      {"mwts", "VASS"},
                                      {"mwri", "MWRI"},
                                      {"MODEL", "BMD"},
                                      {"SMOS", "Land"},
                                      {"SURFACE+SATELLITE", "Ocean"},
                                      {"viirs", "VIIRS"}});
    if (!s.empty())
        return s;
    // The categories below are too general to name a source, so the third comma field decides. Its
    // underscore part 2 is the centre: in METOPA+ASCAT_C_EUMP_... that is EUMP.
    const std::string g = F(n, 2, ',');
    if (Eq(category, "SAT"))
        return Eq(P(g, 2, '_'), "ROMSAF") ? "ROM SAF" : "";
    if (Eq(category, "SING+LEV+SAT")) {
        const std::string k = P(g, 2, '_');
        return Eq(k, "EUMG") ? "MPEF" : (Eq(k, "EUMS") ? "NWC SAF" : "");
    }
    if (Eq(category, "SURF+OCEAN"))
        return Eq(P(g, 0, '+'), "DCP") ? "DCS" : "";
    if (Eq(category, "SOUNDING+SATELLITE"))
        return InstrumentRule(n);
    return {};
}

// The broadcast's native SEVIRI level-1.5 images (MSG4-SEVI-MSG15-0100-NA-...nat)
// follow none of the product keywords; they are known by their instrument field.
bool IsSeviriNative(const std::string& n)
{
    return Begins(F(n, 0, '-'), "MSG") && Eq(F(n, 1, '-'), "SEVI") && Begins(F(n, 2, '-'), "MSG");
}

// Tries the first underscore field of the name against the known keys. The first match wins, so
// the order of the tests is part of the rules, and an empty result leaves the decision to
// SourceFallback.
std::string SourceMain(const std::string& n)
{
    if (Begins(n, "S-")) {
        if (Begins(n, "S-CM_"))
            return "CM SAF";
        // The second dash field may be padded with underscores: S-OSI_-... gives OSI_, and the
        // part before the underscore, OSI, leads to OSI SAF.
        return Lookup(P(F(n, 1, '-'), 0, '_'), {{"AC", "AC SAF"},
                                                {"GRM", "ROM SAF"},
                                                {"HSAF", "H SAF"},
                                                {"LSA", "LSA SAF"},
                                                {"O3M", "O3M SAF"},
                                                {"OSI", "OSI SAF"}});
    }
    const std::string key = F(n, 0, '_');
    if (Begins(key, "FY3"))
        return "FY-3";
    if (Begins(key, "gts"))
        return "BMD";
    if (Begins(key, "JA"))
        return "Ocean";
    if (Eq(key, "S"))
        return Eq(F(n, 1, '_'), "NWC") ? "NWC SAF" : "";
    if (Eq(key, "W"))
        return WmoRule(n);
    // The exact keys before the first prefix row ("L") keep the table's order.
    std::string s = Lookup(key, {{"A", "BMD"},
                                 {"AF", "Active Fires"},
                                 {"amsua", "ATOVS"},
                                 {"AQUA", "MODIS"},
                                 {"ASCA", "ASCAT"},
                                 {"ascat", "ASCAT"},
                                 {"atms", "ATMS"},
                                 {"avhrr", "AVHRR"},
                                 {"AVHR", "AVHRR"},
                                 {"CFO", "CFOSAT"},
                                 {"cris", "CrIS"},
                                 {"dmn", "BMD"},
                                 {"GOME", "GOME-2"},
                                 {"GRAS", "GRAS"},
                                 {"hirs", "ATOVS"},
                                 {"iasi", "IASI"},
                                 {"iras", "VASS"}});
    if (!s.empty())
        return s;
    // A prefix test matching any key with this first letter. An exact key beginning with L
    // therefore has to be looked up before this line.
    if (Begins(key, "L"))
        return "Landsat";
    s = Lookup(key, {{"M02", "Meteor-M"},
                     {"m", "Meteor-M"},
                     {"MESA", "MESA"},
                     {"mhs", "ATOVS"},
                     {"mwhs", "VASS"},
                     {"mwts", "VASS"},
                     {"mwri", "MWRI"},
                     {"PML", "Ocean"}});
    if (!s.empty())
        return s;
    if (Begins(key, "rfe"))
        return "Land";
    // Sentinel keys carry a spacecraft letter after the number, such as S3A, so only the first two
    // characters are compared.
    if (Begins(key, "S3"))
        return "Sentinel-3";
    if (Begins(key, "S5"))
        return "Sentinel-5";
    if (Begins(key, "S6"))
        return "Sentinel-6";
    s = Lookup(key, {{"SAFNWC", "NWC SAF"},
                     {"SRL", "Ocean"},
                     {"SVMC", "VIIRS"},
                     {"SVDNBC", "VIIRS"},
                     {"T", "BMD"},
                     {"TERRA", "MODIS"},
                     {"thin", "MODIS"},
                     {"UCT", "Ocean"},
                     {"Z", "BMD"}});
    if (!s.empty())
        return s;
    return IsSeviriNative(n) ? "SEVIRI" : "";
}

// Second attempt for names whose first underscore field is not a known key. It cuts the name at
// dashes, dots and underscores in turn, and each block is skipped when the name has no such field.
std::string SourceFallback(const std::string& n)
{
    std::string f;
    if (Field(n, 0, '-', &f)) {
        if (AnyOf(f, {"buf01", "fx301", "fx401", "ps401", "sat01"}) || Begins(f, "gts"))
            return "BMD";
        if (Eq(f, "MESA"))
            return "MESA";
        if (AnyOf(f, {"OMI", "OMPS"}))
            return "Atmosphere";
    }
    if (Field(n, 0, '.', &f)) {
        if (Eq(f, "satwnd"))
            return "Polar Winds";
        if (AnyOf(f, {"VRSYCW", "VR1YCW"}))
            return "VIIRS";
    }
    if (Field(n, 1, '_', &f)) {
        const std::string k = P(f, 0, '-');
        if (Eq(k, "3H"))
            return "Dust";
        if (AnyOf(k, {"BIOPAR", "gls"}))
            return "Land";
    }
    if (Field(n, 1, '-', &f)) {
        const std::string k = P(f, 0, '_');
        if (Eq(k, "OSPO"))
            return "VIIRS";
        if (Eq(k, "3H"))
            return "Dust";
    }
    // For A20232452023252.L3m_8D_CHL_4km.nc the dot field 1 is L3m_8D_CHL_4km.nc, whose first part
    // L3m identifies a MODIS file.
    if (Field(n, 1, '.', &f)) {
        const std::string k = P(f, 0, '_');
        if (Eq(k, "GPM"))
            return "GPM-Core";
        if (Eq(k, "L3m"))
            return "MODIS";
    }
    if (Field(n, 4, '_', &f) && Begins(f, "s3"))
        return "Ocean";
    return {};
}

// Gives the source label for any service and never returns an empty text, so GetFileTypeName can
// use an empty member as the sign that nothing was derived yet.
std::string SourceOf(const std::string& n, int service)
{
    std::string s;
    switch (service) {
    case 0:
        s = SourceMain(n);
        if (s.empty())
            s = SourceFallback(n);
        break;
    case 1:
        // UNS names have fixed columns: the nine characters from position 29 hold the source,
        // padded with underscores. The length test covers 29 + 9 = 38 characters, and the dash at
        // position 6 confirms the layout.
        if (n.size() >= 38 && n[6] == '-')
            s = TrimRight(Sub(n, 29, 9), '_');
        if (s.empty())
            s = "EUMETSAT";
        break;
    case 3:
        s = "GOES GVAR";
        break;
    default:
        // An empty satellite field names no satellite (not "GOES-").
        if (IsGoesR(service) && F(n, 2, '_').size() > 1)
            s = "GOES-" + Sub(F(n, 2, '_'), 1);
        break;
    }
    // Leftover padding is cut before the empty test, so a field made of underscores alone also
    // becomes Unknown.
    s = Trim(s, '_');
    return s.empty() ? "Unknown" : s;
}

// Looks at the last extension only: 1 for gz, 2 for bz2, otherwise 0. GetCompressionName uses the
// code directly as an index, so a new code needs a new name there.
int CompressionOf(const std::string& n)
{
    const size_t dot = n.rfind('.');
    if (dot == std::string::npos)
        return 0;
    const std::string_view ext = std::string_view(n).substr(dot + 1);
    return Eq(ext, "gz") ? 1 : (Eq(ext, "bz2") ? 2 : 0);
}

// The codes index the text list in GetFileTypeText. HRIT data (4) and CAP data (12) have no
// extension here and are set by the source rules of GetFileType. An unknown extension gives -1.
int TypeByExtension(const std::string& ext)
{
    if (AnyOf(ext, {"awx", "b", "bin", "hrp"}))
        return 9;
    if (AnyOf(ext, {"buf", "bufr", "bufr4", "l2_bufr"}))
        return 2;
    if (AnyOf(ext, {"gif", "png", "tif", "tiff"}))
        return 7;
    if (AnyOf(ext, {"grb", "grib", "grib2"}))
        return 1;
    if (AnyOf(ext, {"hdf", "h5", "hdf5", "he5", "rt-h5"}))
        return 3;
    if (AnyOf(ext, {"ia5", "txt"}))
        return 0;
    if (Eq(ext, "nc"))
        return 6;
    if (Eq(ext, "ps"))
        return 8;
    if (AnyOf(ext, {"tar", "tgz"}))
        return 10;
    if (Eq(ext, "xml"))
        return 5;
    if (Eq(ext, "zip"))
        return 11;
    // The SEVIRI native images of the broadcast.
    if (Eq(ext, "nat"))
        return 9;
    return -1;
}

// The first five characters tell which feed a BMD file came through. Names starting with A, T, W
// or Z give the centre in underscore field 3 instead. The result is put in capitals, except for
// the early NOAA return.
std::string DataSetBMD(const std::string& n)
{
    const std::string v = Sub(n, 0, 5);
    std::string s;
    if (AnyOf(v, {"buf01", "gts01", "gts66"}))
        s = P(F(n, 1, '_'), 0, '-');
    else if (Begins(v, "dmn"))
        s = "DMN";
    else if (AnyOf(v, {"fx301", "fx401", "ps401"}))
        s = "DWD";
    else if (AnyOf(v, {"gts02", "gts05", "gts06", "gts11"}))
        s = "WMO";
    else if (Eq(v, "sat01"))
        return "NOAA";
    else if (!v.empty() && AnyOf(v.substr(0, 1), {"A", "T", "W", "Z"}))
        s = F(n, 3, '_');
    return Upper(s);
}

// Data set of service 0; fileType is asked only by the IASI rule.
std::string DataSet0(const std::string& n, const std::string& source, int fileType)
{
    // Each branch knows the name layout of one source; where a source has several layouts, the
    // first field tells them apart. An empty result becomes Unknown in DataSetOf.
    const std::string key = F(n, 0, '_');
    const std::string& s = source;
    if (Eq(s, "AC SAF"))
        return F(n, 1, '_');
    if (Eq(s, "Active Fires"))
        return "EDR";
    if (Eq(s, "ALADIN"))
        return "L2B";
    // Three layouts: ASCA_..._1B_... gives L1B from field 2, ascat names give the part of their
    // extension before the underscore (l2_bufr becomes L2), and W names give the last field
    // without its extension.
    if (Eq(s, "ASCAT")) {
        if (Eq(key, "ASCA"))
            return Upper("L" + F(n, 2, '_'));
        if (Eq(key, "ascat"))
            return Upper(P(F(n, -1, '.'), 0, '_'));
        if (Eq(key, "W"))
            return Upper(P(F(n, -1, '_'), 0, '.'));
        return {};
    }
    if (Eq(s, "Atmosphere")) {
        // OMI and OMPS join their first words with dashes, so the underscore key has to be cut
        // once more. The W names have no dash there and pass through unchanged.
        const std::string k = P(key, 0, '-');
        if (AnyOf(k, {"OMI", "OMPS"}))
            return F(n, 0, '-');
        if (Eq(k, "W")) {
            const std::string g = F(n, 2, ',');
            return Has(g, 1, '+') ? P(P(g, 1, '+'), 0, '_') : "";
        }
        return {};
    }
    if (Eq(s, "ATMS"))
        return "ATMS SDR";
    if (AnyOf(s, {"ATOVS", "VASS", "MWRI"})) {
        if (Eq(key, "W")) {
            const std::string c = F(n, 1, ',');
            // The general category SOUNDING+SATELLITE says nothing about the data, so it is
            // dropped and the instrument after the plus sign is used instead.
            std::string r = Eq(c, "SOUNDING+SATELLITE") ? "" : Upper(c);
            if (r.empty())
                r = P(P(F(n, 2, ','), 1, '+'), 0, '_');
            return r;
        }
        return Upper(key);
    }
    if (Eq(s, "AVHRR")) {
        if (Eq(key, "avhrr"))
            return "HRPT";
        if (Eq(key, "AVHR")) {
            std::string f1 = F(n, 1, '_');
            if (Eq(f1, "HRP"))
                f1 = "AHRPT";
            std::string f2;
            if (!Field(n, 2, '_', &f2))
                return f1;
            // A leading zero of the level is removed: AVHR_HRP_00_... gives AHRPT and 00, which
            // becomes AHRPT L0. A level such as 1B stays as it is.
            if (!f2.empty() && f2[0] == '0')
                f2.erase(0, 1);
            return f1 + " L" + f2;
        }
        if (Eq(key, "W"))
            return Upper(P(F(n, -1, '_'), 0, '.'));
        return {};
    }
    if (Eq(s, "BMD"))
        return DataSetBMD(n);
    if (Eq(s, "CFOSAT"))
        return F(n, 3, '_');
    // CM SAF names have fixed columns, so the two characters are taken by position and not by
    // separator.
    if (Eq(s, "CM SAF"))
        return Sub(n, 34, 2);
    if (Eq(s, "CrIS"))
        return "CrIS SDR";
    if (Eq(s, "DCS"))
        return P(F(n, 2, ','), 0, '+');
    if (Eq(s, "Dust")) {
        std::string f;
        return Field(n, 4, '-', &f) ? f : "Regional Forecast";
    }
    if (Eq(s, "FY-3")) {
        // Puts a dash after the first two characters, so that FY3D becomes FY-3D. The size test
        // keeps substr from starting beyond the end.
        const std::string f = F(n, 0, '_');
        return f.size() >= 2 ? f.substr(0, 2) + "-" + f.substr(2) : f;
    }
    if (Eq(s, "GOME-2")) {
        if (Eq(key, "GOME"))
            return "GDS L" + F(n, 2, '_');
        if (Eq(key, "W")) {
            const std::string t = P(P(F(n, 2, ','), 1, '+'), 0, '_');
            if (Eq(t, "GOME"))
                return "GDS L1B";
            if (Eq(t, "GOME2"))
                return F(n, 5, '_');
        }
        return {};
    }
    if (Eq(s, "GPM-Core"))
        return Eq(key, "W") ? P(F(n, 2, ','), 1, '+') : F(n, 2, '.');
    if (Eq(s, "GRAS")) {
        if (Eq(key, "GRAS"))
            return "GDS L" + F(n, 2, '_');
        return Eq(key, "W") ? "GDS L1B" : "";
    }
    // S-HSAF-h05B_20230101_... gives h05B_20230101_... as dash field 2, and its first part in
    // capitals is H05B. ProductHSAF and TimePieces0 choose their fields by this number.
    if (Eq(s, "H SAF"))
        return Upper(P(F(n, 2, '-'), 0, '_'));
    if (Eq(s, "IASI")) {
        const std::string c = F(n, 1, ',');
        if (Eq(c, "SOUNDING+SATELLITE"))
            return Upper(P(F(n, -1, '_'), 0, '.'));
        // The one rule that needs the file type: BUFR files name their data set in the last field
        // but one, while HDF files are level 1C.
        if (Eq(c, "iasi"))
            return fileType == 2 ? Upper(F(n, -2, '_')) : (fileType == 3 ? "L1C" : "");
        return {};
    }
    if (Eq(s, "Land")) {
        if (AnyOf(key, {"c", "g2"}))
            return F(n, 2, '_');
        if (Begins(key, "rfe"))
            return "Rainfall Estimate";
        return Eq(key, "W") ? F(n, 1, ',') : "";
    }
    if (Eq(s, "Landsat"))
        return "Image";
    if (Eq(s, "Lightning"))
        return F(n, 3, '_');
    if (Eq(s, "LSA SAF"))
        return F(n, 4, '_');
    if (Eq(s, "MESA")) {
        if (Begins(n, "MESA-"))
            return P(F(n, 1, '-'), 0, '_');
        return Begins(n, "MESA_") ? F(n, 1, '_') : "";
    }
    if (Eq(s, "Meteor-M")) {
        // W names give the instrument as the third part between plus signs. IKFS is renamed IKFS-2
        // in both layouts, because TimePieces0 tests for exactly that label.
        if (Eq(key, "W")) {
            const std::string t = P(P(F(n, 2, ','), 2, '+'), 0, '_');
            return Eq(t, "IKFS") ? "IKFS-2" : t;
        }
        const std::string f = F(n, 1, '_');
        return Eq(f, "IKFS2") ? "IKFS-2" : (Eq(f, "m22") ? "MTVZA-GY" : "");
    }
    if (Eq(s, "MODIS")) {
        // The exact keys come before the prefixes: ignoring case, thin and TERRA also begin with
        // T, and AQUA begins with A, but each has its product level in another place.
        if (Eq(key, "thin"))
            return "L1B";
        if (AnyOf(key, {"AQUA", "TERRA"}))
            return Upper(P(F(n, 2, '.'), 0, '_'));
        if (Begins(key, "A") || Begins(key, "T"))
            return Upper(P(F(n, 1, '.'), 0, '_'));
        return {};
    }
    if (Eq(s, "MPEF"))
        return P(F(n, 2, ','), 0, '+');
    if (Eq(s, "NWC SAF")) {
        if (Eq(key, "W"))
            return "Cloud Product";
        if (key.empty())
            return {};
        const std::string f = F(n, 2, '_');
        if (AnyOf(f, {"CMA", "CT", "CTTH"}))
            return "Cloud Product";
        return AnyOf(f, {"CRR", "RDT-CW"}) ? "Nowcasting Product" : "";
    }
    if (Eq(s, "O3M SAF"))
        return Eq(F(n, 1, '_'), "GOME") ? "GOME-2 Product" : "";
    if (Eq(s, "Ocean")) {
        if (AnyOf(key, {"JA3", "SRL"}))
            return "OGDR";
        if (AnyOf(key, {"global", "PML", "UCT"}))
            return Upper(F(n, 3, '_'));
        if (Eq(key, "W")) {
            std::string t;
            // The last argument asks for the whole rest from part 1 on, plus signs included:
            // CFO+NRT+SWIM gives NRT+SWIM, which the next line compares as one text.
            Field(P(F(n, 2, ','), 0, '_'), 1, '+', &t, true);
            return Eq(t, "NRT+SWIM") ? "OGDR" : t;
        }
        return {};
    }
    if (Eq(s, "OSI SAF"))
        return F(n, 2, '-');
    if (Eq(s, "Polar Winds")) {
        const std::string f = F(n, 1, '.');
        return Eq(f, "bufrcdft") ? "IR Cloud-Drift Winds" : (Eq(f, "bufrwvap") ? "Water Vapour Winds" : "");
    }
    if (Eq(s, "ROM SAF"))
        return Eq(key, "W") ? P(F(n, 2, ','), 1, '-') : P(F(n, 2, '-'), 0, '_');
    if (Eq(s, "SAPHIR"))
        return P(F(n, 2, ','), 0, '+');
    if (Eq(s, "Sentinel-3"))
        return Lookup(F(n, 1, '_'), {{"OL", "OLCI"}, {"SL", "SLSTR"}, {"SR", "SRAL"}});
    if (Eq(s, "Sentinel-5"))
        return "TROPOMI";
    if (Eq(s, "Sentinel-6"))
        return Lookup(F(n, 1, '_'), {{"P4", "POSEIDON-4"}, {"MW", "AMR-C"}});
    if (AnyOf(s, {"Spire", "GNOMES"}))
        return "RO";
    if (Eq(s, "SSMIS"))
        return P(F(n, -1, '_'), 0, '.');
    if (Eq(s, "VIIRS")) {
        if (Eq(key, "SVMC"))
            return "M-Band";
        if (Eq(key, "SVDNBC"))
            return "DNB";
        if (Begins(key, "VRSYCW") || Begins(key, "VR1YCW"))
            return "Ocean Colour";
        if (Eq(key, "W"))
            return "AMV EDR";
        return Eq(F(n, 1, '-'), "OSPO") ? "SST" : "";
    }
    // The level is spelled by two digits after the letters MSG: in MSG15, characters 3 and 4 are 1
    // and 5, giving Level 1.5.
    if (Eq(s, "SEVIRI"))
        return "Level " + Sub(F(n, 2, '-'), 3, 1) + "." + Sub(F(n, 2, '-'), 4, 1);
    return {};
}

// Covers every service and replaces an empty answer by Unknown, which lets GetDataSetName treat an
// empty member as not yet derived. The source and file type matter for service 0 only.
std::string DataSetOf(const std::string& n, int service, const std::string& source, int fileType)
{
    std::string s;
    switch (service) {
    case 0:
        s = DataSet0(n, source, fileType);
        break;
    case 1:
        // In UNS names the data set fills the eight columns from position 7, padded with
        // underscores; 7 + 8 gives the length of 15 asked for.
        if (n.size() >= 15 && n[6] == '-')
            s = TrimRight(Sub(n, 7, 8), '_');
        // Without the fixed columns, the text between the prefix E-UNS_ (six characters) and the
        // last underscore is used. The test against 6 keeps the length positive.
        if (s.empty()) {
            const size_t last = n.rfind('_');
            if (last != std::string::npos && last > 6)
                s = n.substr(6, last - 6);
        }
        break;
    case 3:
        // Drops the four letters of goes, so goes13 becomes GOES-13.
        s = "GOES-" + Sub(F(n, 0, '.'), 4);
        break;
    default:
        if (IsGoesR(service)) {
            const std::string f0 = F(n, 0, '_');
            // Finds the descriptor as ServiceOf does, then joins its instrument with the level
            // after the first dash: ABI-L1b for OR_ABI-L1b-RadF-M6C13_G16_...
            const std::string descriptor = Begins(f0, "ABI") ? f0 : F(n, 1, '_');
            s = P(descriptor, 0, '-');
            std::string f1;
            if (Field(n, 1, '-', &f1))
                s += "-" + f1;
        }
        break;
    }
    s = Trim(s, '_');
    return s.empty() ? "Unknown" : s;
}

// The Metop names of the sounders' and scatterometer's files; a JPSS name there is no Metop.
std::string MetopSatellite(std::string_view v)
{
    return Lookup(v, {{"M01", "Metop-A"}, {"M02", "Metop-B"}, {"M03", "Metop-C"}});
}

// Satellite codes as the JPSS names write them, where j01 is the first satellite after Suomi NPP
// and flies as NOAA-20.
std::string JpssSatellite(std::string_view v)
{
    return Lookup(v, {{"npp", "Suomi NPP"},
                      {"j01", "NOAA-20"},
                      {"j02", "NOAA-21"},
                      {"j03", "NOAA-22"},
                      {"j04", "NOAA-23"}});
}

std::string NoaaOrSnpp(std::string_view v)
{
    return Lookup(v, {{"npp", "Suomi NPP"},
                      {"snpp", "Suomi NPP"},
                      {"noaa20", "NOAA-20"},
                      {"noaa21", "NOAA-21"},
                      {"noaa22", "NOAA-22"},
                      {"noaa23", "NOAA-23"}});
}

std::string MetopLong(std::string_view v)
{
    return Lookup(v, {{"METOPA", "Metop-A"}, {"METOPB", "Metop-B"}, {"METOPC", "Metop-C"}});
}

// The part before the last "+" but one of field 2 by ",".
std::string PlatformOfG(const std::string& n)
{
    return P(F(n, 2, ','), -2, '+');
}

// The product is the covered area or the satellite, and the position of that field depends on the
// data set. For S-HSAF-h05B_20230101_1200_24_fdk.grb, field 4 gives Full Disk and field 3 the
// accumulation time, so the answer is Full Disk 24h.
std::string ProductHSAF(const std::string& n, const std::string& dataSet)
{
    if (AnyOf(dataSet, {"H14", "H15", "H26"}))
        return "Digital data";
    std::string area, suffix;
    if (AnyOf(dataSet, {"H01", "H03B", "H08", "H18", "H60", "H63", "H10"}))
        area = F(n, 3, '_');
    else if (Eq(dataSet, "H02B"))
        area = F(n, 5, '_');
    else if (AnyOf(dataSet, {"H61", "H64", "H68", "H90"}))
        area = F(n, 4, '_');
    else if (Eq(dataSet, "H05B")) {
        area = F(n, 4, '_');
        suffix = std::to_string(Number(F(n, 3, '_'))) + "h";
    } else if (AnyOf(dataSet, {"H11", "H12", "H13", "H34", "H35"})) {
        // A QC mark in field 2 pushes the area one place further, from field 3 to field 4, and is
        // added to the product as a suffix.
        if (Eq(F(n, 2, '_'), "QC")) {
            suffix = "QC";
            area = F(n, 4, '_');
        } else {
            area = F(n, 3, '_');
        }
    } else {
        return {};
    }
    // The area may be the last field and still carry the extension, so it is cut at the dot before
    // the lookup.
    area = P(area, 0, '.');
    std::string a = Lookup(area, {{"fdk", "Full Disk"},
                                  {"hea", "Extended Area"},
                                  {"merged", "Merged"},
                                  {"metopa", "Metop-A"},
                                  {"metopb", "Metop-B"},
                                  {"metopc", "Metop-C"},
                                  {"NPP", "Suomi NPP"},
                                  {"N20", "NOAA-20"},
                                  {"FMI", "FMI"}});
    if (a.empty() && Begins(area, "DMSP"))
        a = area.substr(0, 4) + "-F" + area.substr(4);
    // An area that is neither in the table nor a DMSP name gives no product at all, even when a
    // suffix was found. DMSP17 has become DMSP-F17 by now.
    if (a.empty())
        return {};
    return suffix.empty() ? a : a + " " + suffix;
}

// The text up to the first underscore holds the mission and, after the first plus sign, the kind
// of data. Whether that second part exists is kept apart from its value, since for OGDR a missing
// part makes the whole head the product.
std::string ProductOceanW(const std::string& n, const std::string& dataSet)
{
    const std::string head = P(F(n, 2, ','), 0, '_');
    std::string t;
    const bool hasT = Field(head, 1, '+', &t, true);
    if (Eq(dataSet, "OGDR")) {
        if (!hasT)
            return head;
        return Eq(t, "NRT+SWIM") ? "SWIM" : "Poseidon";
    }
    if (AnyOf(dataSet, {"OSCAT", "HSCAT"})) {
        const std::string f = F(n, 7, '_');
        return Eq(f, "250") ? "Winds 25km" : (Eq(f, "500") ? "Winds 50km" : "");
    }
    if (Eq(t, "OL+NRT+WV"))
        return "TCWV";
    return AnyOf(t, {"NRT", "STC"}) ? "SLA" : "";
}

// Counterpart of DataSet0, with one branch per source. The data set is filled by Product only for
// the sources listed there, so a new branch that reads it needs its source added to that list.
std::string Product0(const std::string& n, const std::string& s, const std::string& dataSet, bool compressed)
{
    const std::string key = F(n, 0, '_');
    if (AnyOf(s, {"AC SAF", "O3M SAF"}))
        return F(n, 2, '_');
    if (Eq(s, "Active Fires"))
        return JpssSatellite(F(n, 2, '_'));
    if (Eq(s, "ALADIN"))
        return "HLOS Wind Profiles";
    if (Eq(s, "ASCAT")) {
        if (Eq(key, "ASCA"))
            return MetopSatellite(F(n, 3, '_'));
        if (Eq(key, "ascat"))
            return Lookup(P(F(n, 7, '_'), 0, '.'), {{"coa", "12.5km"}, {"250", "25km"}});
        if (Eq(key, "W"))
            return Lookup(F(n, -3, '_'), {{"125", "12.5km"}, {"250", "25km"}});
        return {};
    }
    if (Eq(s, "Atmosphere")) {
        const std::string k = P(key, 0, '-');
        if (Eq(k, "OMI"))
            return P(F(n, 2, '-'), 0, '_');
        if (Eq(k, "OMPS"))
            return P(F(n, 1, '_'), 0, '-');
        if (Eq(k, "W"))
            return F(n, -2, '_') + " " + P(F(n, -1, '_'), 0, '.');
        return {};
    }
    if (AnyOf(s, {"ATMS", "CrIS"}))
        return NoaaOrSnpp(PlatformOfG(n));
    if (Eq(s, "ATOVS")) {
        if (Eq(key, "W")) {
            const std::string c = F(n, 1, ',');
            return Upper(Eq(c, "SOUNDING+SATELLITE") ? P(F(n, -1, '_'), 0, '.') : F(n, -2, '_'));
        }
        if (key.empty())
            return {};
        // These names give the level as extension. A compression suffix comes after it, so the
        // field counted is then the last but one: l1d in a name ending in .l1d.bz2.
        return Upper(F(n, compressed ? -2 : -1, '.'));
    }
    if (Eq(s, "AVHRR")) {
        const std::string v = Eq(key, "W") ? P(F(n, 2, ','), 0, '+') : P(F(n, 3, '_'), 0, '.');
        return Lookup(v, {{"M01", "Metop-A"},
                          {"METOPA", "Metop-A"},
                          {"M02", "Metop-B"},
                          {"METOPB", "Metop-B"},
                          {"M03", "Metop-C"},
                          {"METOPC", "Metop-C"},
                          {"N18", "NOAA-18"},
                          {"noaa18", "NOAA-18"},
                          {"N19", "NOAA-19"},
                          {"noaa19", "NOAA-19"},
                          {"N20", "NOAA-20"},
                          {"noaa20", "NOAA-20"},
                          {"N21", "NOAA-21"},
                          {"noaa21", "NOAA-21"},
                          {"N22", "NOAA-22"},
                          {"noaa22", "NOAA-22"},
                          {"N23", "NOAA-23"},
                          {"noaa23", "NOAA-23"}});
    }
    // Decided by the first characters, ignoring case. Names matching no prefix give their first
    // five characters, and an empty field is replaced by the word Product.
    if (Eq(s, "BMD")) {
        const std::string v = Sub(n, 0, 5);
        std::string r;
        if (Begins(v, "A") || Begins(v, "T"))
            r = "Product";
        else if (Begins(v, "dmn"))
            r = F(n, 1, '_');
        else if (Begins(v, "W"))
            r = F(n, 1, ',');
        else if (Begins(v, "Z")) {
            r = P(F(n, 5, '_'), 0, ',');
            // The letter O alone is a status mark and not a product, so the next field is read
            // instead.
            if (Eq(r, "O"))
                r = F(n, 6, '_');
        } else {
            r = v;
        }
        return r.empty() ? "Product" : r;
    }
    if (Eq(s, "CFOSAT")) {
        const std::string f = F(n, 2, '_');
        return Eq(f, "SWI") ? "SWIM" : f;
    }
    if (Eq(s, "CM SAF"))
        return Sub(n, 5, 5);
    if (Eq(s, "DCS")) {
        if (!Eq(dataSet, "DCP"))
            return "Product";
        std::string p;
        return Field(F(n, 2, ','), 2, '+', &p) ? p : "Message";
    }
    if (Eq(s, "Dust")) {
        std::string f;
        return Field(n, 5, '-', &f) ? P(f, 0, '.') + "h" : "Product";
    }
    if (Eq(s, "FY-3")) {
        std::string f;
        // Takes everything from field 5 on, underscores included, because the product may itself
        // contain underscores; the caller then cuts it at the first dot.
        Field(n, 5, '_', &f, true);
        return P(f, 0, '.');
    }
    if (Eq(s, "GNOMES"))
        return F(n, 8, '_');
    if (AnyOf(s, {"GOME-2", "GRAS"})) {
        if ((Eq(s, "GOME-2") && Eq(key, "GOME")) || (Eq(s, "GRAS") && Eq(key, "GRAS")))
            return MetopSatellite(F(n, 3, '_'));
        // The satellite stands in the third comma part of underscore field 1, before its plus
        // sign: METOPA from XX-...,SOUNDING+SATELLITE,METOPA+GOME.
        if (Eq(key, "W"))
            return MetopLong(P(P(F(n, 1, '_'), 2, ','), 0, '+'));
        return {};
    }
    if (Eq(s, "GPM-Core")) {
        if (Eq(key, "W"))
            return Upper(P(F(n, -1, '_'), 0, '.'));
        return Begins(F(n, 3, '.'), "GPROF") ? "GPROF Precipitation" : "";
    }
    if (Eq(s, "H SAF"))
        return ProductHSAF(n, dataSet);
    if (Eq(s, "IASI")) {
        const std::string c = F(n, 1, ',');
        if (Eq(c, "SOUNDING+SATELLITE")) {
            const std::string f = Upper(F(n, -2, '_'));
            return Eq(f, "O") ? "Product" : f;
        }
        if (Eq(c, "iasi"))
            return Lookup(PlatformOfG(n),
                          {{"metopa", "Metop-A"}, {"metopb", "Metop-B"}, {"metopc", "Metop-C"}});
        return {};
    }
    if (Eq(s, "Land")) {
        if (AnyOf(key, {"c", "g2"}))
            return F(n, 4, '_');
        if (Begins(key, "rfe")) {
            // A text after the dash names the period within the month: rfe2019_01-dk1.nc gives
            // DK1. Without a dash the file covers the month, with field 2 added when there is one.
            std::string f, f2;
            if (Field(n, 1, '-', &f))
                return Upper(P(f, 0, '.'));
            return Upper(Field(n, 2, '_', &f2) ? "Month_" + P(f2, 0, '.') : "Month");
        }
        return Eq(key, "W") ? "Soil Moisture Product" : "";
    }
    if (Eq(s, "Landsat"))
        return P(F(n, 7, '_'), 0, '.');
    if (Eq(s, "Lightning"))
        return "ATDnet";
    if (Eq(s, "LSA SAF"))
        return F(n, 5, '_');
    if (Eq(s, "MESA")) {
        if (Begins(n, "MESA-"))
            return F(n, 1, '_');
        return Begins(n, "MESA_") ? Upper(F(n, 3, '_')) : "";
    }
    if (Eq(s, "Meteor-M"))
        return "L1";
    if (Eq(s, "MODIS")) {
        if (Eq(key, "thin"))
            return "Calibrated Radiances";
        std::string a, b, c;
        // The product is built from dot fields 3, 1 and 6:
        // AQUA_MODIS.20230101.L3m.DAY.SST.sst.4km.nc gives DAY 20230101 4km. If one of them does
        // not exist, no product is given.
        if (AnyOf(key, {"AQUA", "TERRA"})) {
            if (Field(n, 3, '.', &a) && Field(n, 1, '.', &b) && Field(n, 6, '.', &c))
                return a + " " + b + " " + c;
            return {};
        }
        // The older names separate with underscores after the level:
        // A20232452023252.L3m_8D_CHL_chlor_a_4km.nc gives 8D CHL 4km, the resolution being counted
        // from the end because the parameter may contain underscores.
        if (Begins(key, "A") || Begins(key, "T")) {
            if (Field(n, 1, '_', &a) && Field(n, 2, '_', &b))
                return a + " " + b + " " + P(F(n, -1, '_'), 0, '.');
        }
        return {};
    }
    if (Eq(s, "MPEF") || (Eq(s, "NWC SAF") && Eq(key, "W"))) {
        const std::string g = F(n, 2, ',');
        // MSG4+CLM_C_EUMG_... gives CLM. GetFileType compares this short code with its lists for
        // MPEF, so its form must not change.
        return Has(g, 1, '+') ? P(P(g, 1, '+'), 0, '_') : g;
    }
    if (Eq(s, "NWC SAF"))
        return key.empty() ? "" : F(n, 2, '_');
    if (Eq(s, "Ocean")) {
        if (Eq(key, "JA3")) {
            const std::string f = F(n, 1, '_');
            return Eq(f, "OPN") ? "Poseidon" : (Eq(f, "OPR") ? "SSHA" : f);
        }
        if (Eq(key, "global"))
            return Upper(F(n, 1, '_'));
        if (AnyOf(key, {"PML", "UCT"}))
            return F(n, 1, '_');
        if (Eq(key, "SRL"))
            return "SSHA";
        return Eq(key, "W") ? ProductOceanW(n, dataSet) : "";
    }
    if (Eq(s, "OSI SAF")) {
        std::string f;
        if (!Field(n, 4, '-', &f, true))
            return {};
        // Short fields are padded with dashes, which are separators too. The rest from field 4 is
        // therefore taken whole and its leading dashes skipped: -ASCAT-... gives ASCAT.
        const size_t first = f.find_first_not_of('-');
        return first == std::string::npos ? "" : P(f.substr(first), 0, '-');
    }
    if (Eq(s, "Polar Winds"))
        return Lookup(F(n, 2, '.'), {{"N18", "NOAA-18"},
                                     {"N19", "NOAA-19"},
                                     {"N20", "NOAA-20"},
                                     {"N21", "NOAA-21"},
                                     {"N22", "NOAA-22"},
                                     {"N23", "NOAA-23"},
                                     {"AQUA", "Aqua"},
                                     {"TERRA", "Terra"},
                                     {"NPP", "Suomi NPP"}});
    if (Eq(s, "ROM SAF")) {
        if (Eq(key, "W"))
            return Eq(dataSet, "GRM") ? P(F(n, -1, '_'), 0, '.') : "";
        return P(F(n, 2, '-'), 1, '_');
    }
    if (Eq(s, "SAPHIR"))
        return P(F(n, -1, '_'), 0, '.');
    if (Eq(s, "Sentinel-3"))
        return F(n, 3, '_');
    // Fixed columns with underscores as padding: S5P_OFFL_L2__NO2____2023... gives NO2___ here,
    // and the final trim in ProductOf leaves NO2.
    if (Eq(s, "Sentinel-5"))
        return n.size() >= 20 ? Sub(n, 13, 6) : "";
    if (Eq(s, "Sentinel-6"))
        return n.size() >= 16 ? Sub(n, 10, 7) : "";
    if (Eq(s, "Spire")) {
        if (Eq(key, "W"))
            return F(n, 8, '_');
        return Eq(F(n, 2, '_'), "1B") ? "L1B" : "";
    }
    if (Eq(s, "SSMIS"))
        return P(F(n, 2, ','), 0, '+');
    if (AnyOf(s, {"VASS", "MWRI"}))
        return Lookup(PlatformOfG(n), {{"fy3c", "FY-3C"},
                                       {"fy3d", "FY-3D"},
                                       {"fy3e", "FY-3E"},
                                       {"fy3f", "FY-3F"},
                                       {"fy3g", "FY-3G"},
                                       {"fy3h", "FY-3H"}});
    if (Eq(s, "VIIRS")) {
        if (Eq(key, "W"))
            return NoaaOrSnpp(PlatformOfG(n));
        if (Begins(key, "VRSYCW") || Begins(key, "VR1YCW"))
            return "L2";
        if (Eq(F(n, 1, '-'), "OSPO"))
            return Lookup(P(F(n, 4, '-'), 1, '_'), {{"NPP", "Suomi NPP"},
                                                    {"N20", "NOAA-20"},
                                                    {"N21", "NOAA-21"},
                                                    {"N22", "NOAA-22"},
                                                    {"N23", "NOAA-23"}});
        return JpssSatellite(F(n, 1, '_'));
    }
    if (Eq(s, "SEVIRI"))
        return Lookup(F(n, 0, '-'), {{"MSG1", "Meteosat-8"},
                                     {"MSG2", "Meteosat-9"},
                                     {"MSG3", "Meteosat-10"},
                                     {"MSG4", "Meteosat-11"}});
    return {};
}

// Covers every service. Unlike SourceOf and DataSetOf it may return an empty text, which the class
// method GetNextProduct takes to mean that the name gives no product.
std::string ProductOf(const std::string& n, int service, const std::string& source,
                      const std::string& dataSet, bool compressed)
{
    std::string s;
    switch (service) {
    case 0:
        s = Product0(n, source, dataSet, compressed);
        break;
    case 1:
        // UNS names hold the product in the eleven columns from position 16, which needs 16 + 11 =
        // 27 characters.
        if (n.size() >= 27 && n[6] == '-')
            s = TrimRight(Sub(n, 16, 11), '_');
        if (s.empty())
            s = "Product";
        break;
    case 3: {
        // The text after BAND_ up to the dot. A single character is a channel number, so BAND_4
        // gives Channel 4; a longer text is used as it is, with its first letter in capitals.
        std::string t = P(F(n, 1, '_'), 0, '.');
        if (t.size() == 1)
            s = "Channel " + t;
        else if (!t.empty()) {
            t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
            s = t;
        }
        break;
    }
    default:
        if (IsGoesR(service)) {
            std::string f2;
            // Joins the third and fourth dash fields without what follows their underscore:
            // OR_ABI-L1b-RadF-M6C13_G16_... gives RadF-M6C13. AbiChannel reads the band from the
            // last two characters.
            if (Field(n, 2, '-', &f2)) {
                s = P(f2, 0, '_');
                const std::string q = P(F(n, 3, '-'), 0, '_');
                if (!q.empty())
                    s += "-" + q;
            }
        }
        break;
    }
    return Trim(s, '_');
}

// The time pieces of a name, composed into an instant.
struct TimePieces {
    // C is a date and time run together as YYYYMMDDhhmm, with or without seconds; D is a date and
    // T a time of day. A rule fills either these texts or the numbers below, and Compose turns
    // them into an instant.
    std::string C, D, T;
    int year = 0, month = 0, day = 0, dayOfYear = 0, hour = 0, minute = 0, second = 0;

    // Both positions are inclusive: from 4 to 5 reads two characters, the month in 20230902.
    static int Digits(std::string_view x, size_t from, size_t to)
    {
        return Number(Sub(x, from, to - from + 1));
    }

    // A filled C wins over D and T and overwrites the numbers; D and T overwrite only their own
    // part. Returns false when no complete date results, and the caller then keeps the time it
    // had.
    bool Compose(int64_t* t)
    {
        if (!C.empty()) {
            year = Digits(C, 0, 3);
            month = Digits(C, 4, 5);
            day = Digits(C, 6, 7);
            hour = Digits(C, 8, 9);
            if (C.size() >= 12)
                minute = Digits(C, 10, 11);
            if (C.size() >= 14)
                second = Digits(C, 12, 13);
        } else {
            if (!D.empty()) {
                year = Digits(D, 0, 3);
                month = Digits(D, 4, 5);
                day = Digits(D, 6, 7);
            }
            // A time text stands on its own: some names give the date as a day of the year.
            if (!T.empty()) {
                hour = Digits(T, 0, 1);
                if (T.size() >= 4)
                    minute = Digits(T, 2, 3);
                if (T.size() >= 6)
                    second = Digits(T, 4, 5);
            }
        }
        // A day of the year replaces month and day: 2023 and 245 give 2 September. A number beyond
        // the length of the year leaves both at zero, so the test below rejects it instead of
        // rolling into the next year.
        if (year > 0 && dayOfYear > 0) {
            month = day = 0;
            if (year <= 9999 && dayOfYear <= (IsLeapYear(year) ? 366 : 365) &&
                !GetMonthAndDay(dayOfYear, year, &month, &day))
                month = day = 0;
        }
        if (year > 0 && month > 0 && day > 0)
            return UtcInstant(year, month, day, hour, minute, second, t);
        return false;
    }
};

// Collects the time from the place where each source writes it. The data set is passed filled only
// for DCS, H SAF and Meteor-M, so other branches cannot use it without a change in GetImageTime.
void TimePieces0(const std::string& n, const std::string& s, const std::string& dataSet, TimePieces& p)
{
    const std::string key = F(n, 0, '_');
    // Takes date and time from two separate fields, and leaves both untouched when the name has no
    // such date field.
    auto DT = [&](int dk, char dd, int tk, char td) {
        std::string d;
        if (Field(n, dk, dd, &d)) {
            p.D = d;
            p.T = F(n, tk, td);
        }
    };
    // These sources share the WMO layout W_<location,category,platform>_C_<centre>_<time>, in
    // which the time is underscore field 4.
    if (AnyOf(s, {"AC SAF", "ALADIN", "ATMS", "CrIS", "GNOMES", "Lightning", "MPEF", "ROM SAF", "SAPHIR",
                  "SSMIS", "VASS", "MWRI"})) {
        p.C = F(n, 4, '_');
    } else if (Eq(s, "Landsat")) {
        // LC08_L1TP_195027_20230902_20230912_02_T1: the acquisition date
        // comes before the processing date.
        p.C = F(n, 3, '_');
    } else if (Eq(s, "IASI")) {
        // The level-2 names of the "iasi" category carry their creation time in
        // field 4 and the sensing start before the end time at the end.
        if (Eq(F(n, 1, ','), "iasi") && Field(n, 9, '_', nullptr))
            p.C = F(n, -2, '_');
        else
            p.C = F(n, 4, '_');
    } else if (Eq(s, "Active Fires")) {
        // NOAA's product names run start, end and creation time ("s", "e",
        // "c"); the image is dated by its start.
        const std::string start = F(n, 3, '_');
        p.C = Sub(Begins(start, "s") ? start : F(n, 5, '_'), 1);
    } else if (Eq(s, "ASCAT")) {
        // EPS names run instrument, product, level, spacecraft, sensing
        // start, sensing end, modes and processing time.
        if (Eq(key, "ASCA"))
            p.C = F(n, 4, '_');
        else if (Eq(key, "ascat"))
            DT(1, '_', 2, '_');
        else if (Eq(key, "W"))
            p.C = F(n, 4, '_');
    } else if (Eq(s, "Atmosphere")) {
        const std::string k = P(key, 0, '-');
        std::string x;
        if (Eq(k, "OMI"))
            x = F(n, 2, '_');
        else if (Eq(k, "OMPS"))
            x = F(n, 3, '_');
        else if (Eq(k, "W"))
            x = F(n, 4, '_');
        // The form is 2023m0101t012345: the letters at positions 4 and 9 are stepped over. Seconds
        // are read only when the text is long enough for them.
        if (!x.empty()) {
            p.year = TimePieces::Digits(x, 0, 3);
            p.month = TimePieces::Digits(x, 5, 6);
            p.day = TimePieces::Digits(x, 7, 8);
            p.hour = TimePieces::Digits(x, 10, 11);
            p.minute = TimePieces::Digits(x, 12, 13);
            if (x.size() >= 16)
                p.second = TimePieces::Digits(x, 14, 15);
        }
    } else if (Eq(s, "ATOVS")) {
        if (Eq(key, "W"))
            p.C = F(n, 4, '_');
        else if (!key.empty())
            DT(1, '_', 2, '_');
    } else if (Eq(s, "AVHRR")) {
        if (Eq(key, "avhrr")) {
            p.D = F(n, 1, '_');
            p.T = F(n, 2, '_');
        } else if (Eq(key, "AVHR")) {
            p.C = F(n, 4, '_');
        }
    } else if (Eq(s, "BMD")) {
        const std::string v = Sub(n, 0, 5);
        if (AnyOf(v, {"buf01", "fx301", "fx401", "gts01", "gts02", "gts05", "gts06", "gts11", "ps401",
                      "sat01"})) {
            const std::string x = F(n, 2, '-');
            // Ten digits with a two-digit year: 1901011200 is 1 January 2019, 12:00. An empty
            // field must not be read, as the added 2000 would make it look like a year.
            if (!x.empty()) {
                p.year = 2000 + TimePieces::Digits(x, 0, 1);
                p.month = TimePieces::Digits(x, 2, 3);
                p.day = TimePieces::Digits(x, 4, 5);
                p.hour = TimePieces::Digits(x, 6, 7);
                p.minute = TimePieces::Digits(x, 8, 9);
            }
        } else if (Begins(v, "dmn")) {
            DT(2, '_', 3, '_');
        } else if (Eq(v, "gts66")) {
            // This feed writes the day first: 05072019 is 5 July 2019. It gives no time of day, so
            // the instant is midnight.
            const std::string x = F(n, 2, '_');
            p.day = TimePieces::Digits(x, 0, 1);
            p.month = TimePieces::Digits(x, 2, 3);
            p.year = TimePieces::Digits(x, 4, 7);
        } else if (!v.empty() && AnyOf(v.substr(0, 1), {"A", "T", "W", "Z"})) {
            p.C = F(n, 4, '_');
        }
    } else if (Eq(s, "CFOSAT")) {
        if (n.size() >= 56) {
            // The field holds date and time joined by the letter T. Compose reads only the first
            // eight characters of D, so the whole field can stay in it while T gets the part after
            // the letter.
            p.D = F(n, -2, '_');
            p.T = P(p.D, 1, 'T');
        }
    } else if (Eq(s, "CM SAF")) {
        // Twelve characters, a date with hour and minute, follow the five-character prefix S-CM_
        // and the five-character product that Product0 reads.
        p.C = Sub(n, 10, 12);
    } else if (Eq(s, "DCS")) {
        if (Eq(dataSet, "DCP"))
            p.C = F(n, 4, '_');
    } else if (Eq(s, "Dust")) {
        p.C = F(n, 0, '-');
    } else if (Eq(s, "FY-3")) {
        p.D = F(n, 1, '_');
        p.T = F(n, 2, '_');
    } else if (AnyOf(s, {"GOME-2", "GRAS"})) {
        // The EPS names (as for ASCAT) and the WMO names both give the
        // sensing start in field 4.
        if (Eq(key, "GOME") || Eq(key, "GRAS") || Eq(key, "W"))
            p.C = F(n, 4, '_');
    } else if (Eq(s, "GPM-Core")) {
        if (Eq(key, "W")) {
            p.C = F(n, 4, '_');
        } else {
            // The field reads 20190101-S001234-E...: the first eight characters are the date, and
            // the part after the S starts with the time of day.
            p.D = F(n, 4, '.');
            p.T = P(p.D, 1, 'S');
        }
    } else if (Eq(s, "H SAF")) {
        // The first group gives date and time in fields 1 and 2; the second group holds daily
        // products with a date only, which are dated at midnight.
        if (AnyOf(dataSet, {"H01", "H02B", "H03B", "H05B", "H08", "H14", "H15", "H18", "H60", "H61", "H63",
                            "H64", "H68", "H90"})) {
            p.D = F(n, 1, '_');
            p.T = F(n, 2, '_');
        } else if (AnyOf(dataSet, {"H10", "H11", "H12", "H13", "H26", "H34", "H35"})) {
            p.D = F(n, 1, '_');
        }
    } else if (Eq(s, "Land")) {
        if (AnyOf(key, {"c", "g2"})) {
            p.C = F(n, 3, '_');
        } else if (Begins(key, "rfe")) {
            // rfe2019_01-dk1.nc leaves 2019_01 after the prefix: the year from the first four
            // characters, the month after the underscore. The day is set to 1 because the name
            // gives none.
            const std::string x = Sub(F(n, 0, '-'), 3);
            p.year = TimePieces::Digits(x, 0, 3);
            p.month = Number(Sub(x, 5));
            p.day = 1;
        } else if (Eq(key, "W")) {
            p.C = F(n, 4, '_');
        }
    } else if (Eq(s, "LSA SAF")) {
        p.C = F(n, 6, '_');
    } else if (Eq(s, "MESA")) {
        if (Begins(n, "MESA_"))
            p.C = F(n, 4, '_');
        else if (Begins(n, "MESA-"))
            p.T = F(n, 2, '_');
    } else if (Eq(s, "Meteor-M")) {
        if (Eq(dataSet, "IKFS-2")) {
            std::string d;
            if (Field(n, 2, '_', &d)) {
                p.D = d;
                // Compose prefers C, so the date in D counts only when this field is empty.
                p.C = F(n, 3, '_');
            }
        } else if (Eq(dataSet, "MTVZA-GY")) {
            const std::string x = F(n, 3, '_');
            p.year = 2000 + TimePieces::Digits(x, 0, 1);
            p.month = TimePieces::Digits(x, 2, 3);
            p.day = TimePieces::Digits(x, 4, 5);
            p.T = F(n, 4, '_');
        }
    } else if (Eq(s, "MODIS")) {
        if (Eq(key, "thin")) {
            // One letter comes before the year: A2023245 gives 2023 and day 245. The time of day
            // is the next dot field.
            const std::string x = F(n, 1, '.');
            p.year = TimePieces::Digits(x, 1, 4);
            p.dayOfYear = Number(Sub(x, 5));
            p.T = F(n, 2, '.');
        } else if (AnyOf(key, {"AQUA", "TERRA"})) {
            p.D = F(n, 1, '.');
        } else if (Begins(key, "A") || Begins(key, "T")) {
            // A20232452023252.L3m_...: the start's year and three-digit day
            // of the year, then the end's.
            const std::string x = F(n, 0, '.');
            p.year = TimePieces::Digits(x, 1, 4);
            p.dayOfYear = TimePieces::Digits(x, 5, 7);
        }
    } else if (Eq(s, "NWC SAF")) {
        if (Eq(key, "SAFNWC")) {
            // SAFNWC_MSG4_CMa__201908271145_...: the time follows the
            // five-character product field.
            p.C = Sub(n, 17, 12);
        } else if (Eq(key, "W")) {
            p.C = F(n, 4, '_');
        } else if (!key.empty()) {
            p.D = F(n, 5, '_');
            p.T = P(p.D, 1, 'T');
        }
    } else if (Eq(s, "O3M SAF")) {
        p.C = F(n, 4, '_');
        // A field shorter than the 14 digits of a full time stamp is not the time in this layout;
        // the time is then one field further on.
        if (p.C.size() < 14)
            p.C = F(n, 5, '_');
    } else if (Eq(s, "Ocean")) {
        if (AnyOf(key, {"JA3", "SRL"})) {
            DT(4, '_', 5, '_');
        } else if (Eq(key, "global")) {
            // The last field starts with an eight-digit date and one separating character, so the
            // time of day begins at position 9.
            p.D = F(n, -1, '_');
            p.T = Sub(p.D, 9);
        } else if (AnyOf(key, {"PML", "UCT"})) {
            p.C = F(n, 5, '_');
        } else if (Eq(key, "W")) {
            p.C = F(n, 4, '_');
        }
    } else if (Eq(s, "OSI SAF")) {
        p.C = F(n, 5, '-');
    } else if (Eq(s, "Polar Winds")) {
        // In satwnd.bufrcdft.N20.D2023245.S1230... the letters D and S are skipped, giving year
        // 2023, day 245 and 12:30.
        const std::string x = F(n, 3, '.');
        p.year = TimePieces::Digits(x, 1, 4);
        p.dayOfYear = TimePieces::Digits(x, 5, 7);
        p.T = Sub(F(n, 4, '.'), 1);
    } else if (Eq(s, "Sentinel-3")) {
        // Sensing start, sensing stop and creation time follow the product
        // type; the image is dated by the sensing start.
        if (n.size() >= 63) {
            // From position 16 come three times of 15 characters with two separators: 16 + 45 + 2
            // is the length of 63 asked for. Only the first is used.
            p.D = Sub(n, 16, 15);
            p.T = P(p.D, 1, 'T');
        }
    } else if (Eq(s, "Sentinel-5")) {
        // As for Sentinel-3: the sensing start comes first, the creation time last.
        if (n.size() >= 83) {
            p.D = Sub(n, 20, 15);
            p.T = P(p.D, 1, 'T');
        }
    } else if (Eq(s, "Sentinel-6")) {
        if (n.size() >= 33) {
            // Same form as for Sentinel-3, a date, the letter T and a time, but starting at
            // position 18.
            p.D = Sub(n, 18, 15);
            p.T = P(p.D, 1, 'T');
        }
    } else if (Eq(s, "Spire")) {
        if (Eq(key, "W"))
            p.C = F(n, 4, '_');
    } else if (Eq(s, "VIIRS")) {
        if (Eq(key, "W")) {
            p.C = F(n, 4, '_');
        } else if (Begins(key, "VRSYCW") || Begins(key, "VR1YCW")) {
            // Year and day of the year follow one leading character, as in the MODIS names, and
            // the time of day is the next dot field.
            const std::string x = F(n, 1, '.');
            p.year = TimePieces::Digits(x, 1, 4);
            p.dayOfYear = TimePieces::Digits(x, 5, 7);
            p.T = F(n, 2, '.');
        } else {
            // The JPSS names give the start as "d" date and "t" time of day,
            // ahead of the end time, the orbit and the creation time.
            const std::string f1 = F(n, 1, '-');
            const std::string date = F(n, 2, '_'), time = F(n, 3, '_');
            if (Eq(f1, "OSPO")) {
                p.C = F(n, 0, '-');
            } else if (Begins(date, "d") && Begins(time, "t")) {
                // The marking letters are cut off: d20190101 and t1200000 give 20190101 and
                // 1200000. Compose reads six digits of the time and ignores the tenths after them.
                p.D = Sub(date, 1);
                p.T = Sub(time, 1);
            } else if (!f1.empty()) {
                p.C = Sub(F(n, 6, '_'), 1);
            }
        }
    } else if (Eq(s, "SEVIRI")) {
        // The field continues with a fraction of a second after a dot, which is cut off to leave
        // the 14 digits of date and time.
        p.C = P(F(n, 5, '-'), 0, '.');
    }
}

} // namespace

// ---------------------------------------------------------------------------

CEUMETCastSAFFile::CEUMETCastSAFFile()
{
    m_typeCode = kTypeCode;
}

// The base part is default-constructed on purpose of Copy, which transfers the whole state
// afterwards, so construction and assignment go through the same code.
CEUMETCastSAFFile::CEUMETCastSAFFile(const CEUMETCastSAFFile& other) : CAcquiredFile()
{
    m_typeCode = kTypeCode;
    Copy(other);
}

CEUMETCastSAFFile& CEUMETCastSAFFile::operator=(const CEUMETCastSAFFile& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

CEUMETCastSAFFile::~CEUMETCastSAFFile() = default;

// Describes a file by name without opening it. What was derived from the previous name must be
// dropped first, since the cached answers would otherwise be given for the new one.
void CEUMETCastSAFFile::SetName(const std::string& name)
{
    ResetInfo(false);
    m_path = m_name = name;
}

bool CEUMETCastSAFFile::Open(const std::string& path, bool temporary)
{
    if (!CAcquiredFile::Open(path, temporary))
        return false;
    // The handle is not needed after a successful opening, because the answers in this class come
    // from the name.
    CloseFile();
    return true;
}

// Derived anew at each call, so it has no cached value that could go stale.
int CEUMETCastSAFFile::GetService(bool)
{
    return ServiceOf(m_name);
}

std::string CEUMETCastSAFFile::GetServiceName(bool useCache)
{
    static const char* const kNames[] = {"EUMETCast",   "UNS",           "GOES ABI L1b",
                                         "GOES GVAR",   "GOES ABI L2+",  "GOES SEISS L1b",
                                         "GOES GLM L2", "GOES EXIS L1b", "GOES SUVI L1b"};
    const int service = GetService(useCache);
    return service >= 0 && service <= 8 ? kNames[service] : "Unknown";
}

int CEUMETCastSAFFile::GetDataFormat(bool useCache)
{
    switch (GetService(useCache)) {
    case 0:
        return 12;
    case 2:
        return 13;
    case 3:
        return 7;
    default:
        return -1;
    }
}

// SourceOf never returns an empty text, so an empty member means not yet derived, and Unknown is
// cached like a real source.
std::string CEUMETCastSAFFile::GetFileTypeName(bool useCache)
{
    if (!useCache || m_sourceName.empty())
        m_sourceName = SourceOf(m_name, GetService(useCache));
    return m_sourceName;
}

// Decides in three steps: UNS files by their extension alone, service 0 files by source rules, and
// what is still open by the inner extension. The inner extension is the one left after a
// compression suffix is taken off.
int CEUMETCastSAFFile::GetFileType(bool useCache)
{
    if (useCache && m_fileType.known)
        return m_fileType.value;
    const std::string& n = m_name;
    const int service = GetService(useCache);
    const bool compressed = IsCompressed(useCache);
    const size_t last = n.rfind('.');
    std::string inner;
    if (!compressed) {
        if (last != std::string::npos)
            inner = n.substr(last + 1);
    } else {
        // In name.bin.bz2 the dot before the last one is looked for, and the text between the two,
        // bin, is the inner extension. A dot at position 0 has nothing before it.
        const size_t before =
            last == std::string::npos || last == 0 ? std::string::npos : n.rfind('.', last - 1);
        if (before != std::string::npos)
            inner = n.substr(before + 1, last - before - 1);
    }
    // With no dot, or with the compression suffix as the only extension, the last dash field
    // stands in for the inner extension.
    if (last == std::string::npos || (compressed && n.find('.') == last))
        inner = F(n, -1, '-');
    const std::string lead = P(F(n, 0, '_'), 0, '-');
    int type = -1;
    bool decided = false;
    if (service == 1) {
        type = last != std::string::npos && Eq(std::string_view(n).substr(last + 1), "xml") ? 5 : 0;
        decided = true;
    }
    if (!decided && service == 0) {
        const std::string source = GetFileTypeName(useCache);
        // Marks the type as settled, so that neither the bin rule nor the extension lookup below
        // changes it. A source rule that does not call it falls through to these.
        auto decide = [&](int code) {
            type = code;
            decided = true;
        };
        if (Eq(source, "ALADIN") || Eq(source, "DCS"))
            decide(9);
        else if (Eq(source, "ASCAT") && Eq(lead, "ASCA"))
            decide(9);
        else if (Eq(source, "ATOVS") && Eq(inner, "l1d"))
            decide(9);
        else if (Eq(source, "AVHRR") && Eq(lead, "AVHR"))
            decide(9);
        else if (Eq(source, "GOME-2") && (Eq(lead, "GOME") || Eq(lead, "W")))
            decide(Eq(lead, "GOME") ? 9 : 2);
        else if (Eq(source, "GRAS") && (Eq(lead, "GRAS") || Eq(lead, "W")))
            decide(Eq(lead, "GRAS") ? 9 : 2);
        else if (Eq(source, "LSA SAF")) {
            // The format is written in the name itself: S-LSA_-HDF5_... gives HDF5 as the first
            // four characters of dash field 2.
            const std::string k = Sub(F(n, 2, '-'), 0, 4);
            if (Eq(k, "HDF5"))
                decide(3);
            else if (Eq(k, "HRIT"))
                decide(4);
            else if (Eq(k, "GRIB"))
                decide(1);
        } else if (Eq(source, "MPEF")) {
            // MPEF products share one layout, so the format follows from the product code. This
            // call is why the product rules for MPEF must not ask for the file type.
            const std::string product = GetProductsDescription(useCache);
            if (AnyOf(product, {"AMV", "ASR", "CSR", "GII", "RII"}))
                decide(2);
            else if (AnyOf(product, {"FIRG", "CRM", "CLM", "CTH", "MPEG", "OCAE"}))
                decide(1);
            else if (AnyOf(product, {"FIRC", "VOLC"}))
                decide(12);
            else if (Eq(product, "VOLE"))
                decide(6);
        } else if (Eq(source, "Polar Winds")) {
            // Skips satwnd. (seven characters) and takes the next four: bufr from bufrcdft, which
            // the extension lookup turns into BUFR data.
            inner = Sub(n, 7, 4);
        }
        if (!decided && Eq(inner, "bin")) {
            if (Eq(lead, "A")) {
                // The extension bin says little for names starting with A, so the last field is
                // tried. If it begins with bufr or grib it replaces the extension and goes to the
                // lookup below; otherwise the file is plain binary.
                inner = P(F(n, -1, '_'), 0, '.');
                if (!Begins(inner, "bufr") && !Begins(inner, "grib"))
                    decide(9);
            } else if (Begins(lead, "buf")) {
                decide(9);
            } else if (Eq(lead, "W")) {
                decide(2);
            }
        }
    }
    if (!decided && !inner.empty())
        type = TypeByExtension(inner);
    // An unknown type, -1, is cached as well, so the rules are not run again for it.
    m_fileType = CachedInt{type, true};
    return type;
}

std::string CEUMETCastSAFFile::GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache)
{
    static const char* const kTexts[] = {"Text",           "GRIB data",   "BUFR data",   "HDF data",
                                         "HRIT data",      "XML data",    "NetCDF data", "Raster graphic",
                                         "Vector graphic", "Binary data", "Tar archive", "Zip archive",
                                         "CAP data"};
    const int type = GetFileType(useCache);
    // The bounds match the 13 entries of the list above; a new type code needs a text there and a
    // new upper limit here.
    if (type < 0 || type > 12)
        return FormatUnknownId(type, showCode);
    std::string text = kTexts[type];
    if (showCode && !hideKnownCode)
        text += FormatCodeSuffix(type);
    return text;
}

// Accepts GRIB, BUFR, HDF, HRIT, NetCDF and raster graphics. This says only that the format can
// hold an image, not that this file does.
bool CEUMETCastSAFFile::IsImageFile(bool useCache)
{
    const int type = GetFileType(useCache);
    return type == 1 || type == 2 || type == 3 || type == 4 || type == 6 || type == 7;
}

std::string CEUMETCastSAFFile::GetDataSetName(bool useCache)
{
    if (!useCache || m_dataSetName.empty()) {
        const int service = GetService(useCache);
        const std::string source = service == 0 ? GetFileTypeName(useCache) : std::string();
        // Only the IASI rule asks for the file type, whose MPEF rule asks for the product, whose
        // H SAF and ocean rules ask for the data set: asking lazily keeps that from looping.
        const int fileType = service == 0 && Eq(source, "IASI") ? GetFileType(useCache) : -1;
        m_dataSetName = DataSetOf(m_name, service, source, fileType);
    }
    return m_dataSetName;
}

// Asks for the data set only for the sources whose product rules use it. Asking for it always
// would close a loop, since the IASI data set needs the file type.
std::string CEUMETCastSAFFile::Product(bool useCache)
{
    const int service = GetService(useCache);
    std::string source, dataSet;
    if (service == 0) {
        source = GetFileTypeName(useCache);
        if (AnyOf(source, {"DCS", "H SAF", "Ocean", "ROM SAF"}))
            dataSet = GetDataSetName(useCache);
    }
    return ProductOf(m_name, service, source, dataSet, IsCompressed(useCache));
}

// The first call derives the one product and stores it; later calls find the list filled and leave
// the rest to the base class.
bool CEUMETCastSAFFile::GetNextProduct(std::string& text, bool useCache)
{
    if (m_products.empty()) {
        const std::string product = Product(useCache);
        if (!product.empty()) {
            try {
                m_products.assign(1, product);
            } catch (const std::bad_alloc&) {
                return false;
            }
            // Places the cursor behind the single entry, which has just been handed out.
            m_productCursor = 1;
            text = product;
            return true;
        }
    }
    return CAcquiredFile::GetNextProduct(text, useCache);
}

// The band is written as the last two digits of the product: RadF-M6C13 gives 13. Without a known
// product the answer is 0, which the band tables treat as no band.
int CEUMETCastSAFFile::AbiChannel(bool useCache)
{
    const std::string product = GetProductsDescription(useCache);
    if (product.empty() || product == "Unknown")
        return 0;
    return Number(product.size() >= 2 ? product.substr(product.size() - 2) : product);
}

// The channel argument is not used, as a file holds one band, named in its file name. Services
// other than ABI level 1b and GVAR have no band and give 0.
int CEUMETCastSAFFile::GetBandNumber(const std::string&, bool useCache)
{
    if (useCache && m_bandNumber.known)
        return m_bandNumber.value;
    const int service = GetService(useCache);
    int band = 0;
    if (service == 2)
        band = AbiChannel(useCache);
    else if (service == 3)
        band = Number(P(F(m_name, 1, '_'), 0, '.')); // BAND_4 and BAND_04 alike
    m_bandNumber = CachedInt{band, true};
    return band;
}

// Groups the bands as 0 visible, 1 infra-red, 2 near infra-red and 3 water vapour; -1 means no
// group. ABI band 7, at 3.9, counts as infra-red although it lies below the water vapour bands in
// number.
int CEUMETCastSAFFile::GetBandKind(const std::string& channel, bool useCache)
{
    if (useCache && m_bandKind.known)
        return m_bandKind.value;
    const int service = GetService(useCache);
    const int band = GetBandNumber(channel, useCache);
    int kind = -1;
    if (service == 2) {
        if (band == 1 || band == 2)
            kind = 0;
        else if (band >= 3 && band <= 6)
            kind = 2;
        else if (band >= 8 && band <= 10)
            kind = 3;
        else if (band == 7 || (band >= 11 && band <= 16))
            kind = 1;
    } else if (service == 3) {
        // The GVAR imager bands by their wavelengths: 0.63 visible, 3.9 and
        // 10.7 and 13.3 infra-red, 6.48 water vapour.
        static const int kGvar[7] = {-1, 0, 1, 3, 1, -1, 1};
        if (band >= 1 && band <= 6)
            kind = kGvar[band];
    }
    m_bandKind = CachedInt{kind, true};
    return kind;
}

double CEUMETCastSAFFile::GetWavelength(const std::string& channel, bool useCache)
{
    // A negative stored wavelength is not accepted as an answer and is derived again, whereas 0 is
    // a valid result meaning no wavelength.
    if (useCache && m_wavelengthKnown && m_wavelength >= 0)
        return m_wavelength;
    // This table starts with band 1, so it is read at band - 1. The GVAR table below has a filler
    // at 0 and is read at the band number itself.
    static const double kAbi[16] = {0.47, 0.64, 0.86, 1.37, 1.6,  2.2,  3.9,  6.2,
                                    6.9,  7.3,  8.4,  9.6,  10.3, 11.2, 12.3, 13.3};
    static const double kGvar[7] = {0, 0.63, 3.9, 6.48, 10.7, 0, 13.3};
    const int service = GetService(useCache);
    const int band = GetBandNumber(channel, useCache);
    double w = 0;
    if (service == 2 && band >= 1 && band <= 16)
        w = kAbi[band - 1];
    else if (service == 3 && band >= 1 && band <= 6)
        w = kGvar[band];
    m_wavelength = w;
    m_wavelengthKnown = true;
    return w;
}

int CEUMETCastSAFFile::GetSatelliteCode(bool useCache)
{
    if (useCache && m_satelliteKnown)
        return m_satelliteCode;
    const int service = GetService(useCache);
    int code = -1;
    if (IsGoesR(service)) {
        const std::string f = F(m_name, 2, '_');
        // The last two characters give the number: G18 gives 18 and thus code 46 + 18 - 16 = 48.
        // Numbers outside 16 to 19 leave the code at -1.
        const int number = f.size() >= 2 ? Number(f.substr(f.size() - 2)) : -1;
        if (number >= 16 && number <= 19)
            code = 46 + number - 16;
    } else if (service == 3) {
        const std::string f = F(m_name, 0, '.');
        const int number = f.size() >= 2 ? Number(f.substr(f.size() - 2)) : -1;
        code = number == 13 ? 24 : (number == 14 ? 32 : (number == 15 ? 33 : -1));
    }
    // A satellite that was fixed is not overwritten by what the name says; the stored code is
    // returned in either case.
    if (!m_satelliteFixed) {
        m_satelliteCode = code;
        m_satelliteKnown = true;
    }
    return m_satelliteCode;
}

// Infra-red and water vapour bands are the inverted ones; near infra-red, kind 2, is treated like
// visible light.
bool CEUMETCastSAFFile::IsInverted(const std::string& channel, bool useCache)
{
    const int kind = GetBandKind(channel, useCache);
    return kind == 1 || kind == 3;
}

int CEUMETCastSAFFile::GetCalibrationTypeId(bool useCache)
{
    const int service = GetService(useCache);
    return service == 2 || service == 3 ? 27 : -1;
}

// Ownership passes to the caller, because release gives up the smart pointer that
// CreateCalibration returned.
CCalibration* CEUMETCastSAFFile::CreateFileCalibration(bool useCache)
{
    return CreateCalibration(GetCalibrationTypeId(useCache)).release();
}

// Each service fills the time pieces from its own layout, and one Compose call at the end turns
// them into an instant.
int64_t CEUMETCastSAFFile::GetImageTime(bool useCache)
{
    if (useCache && m_timeKnown)
        return m_acquisitionTime;
    const std::string& n = m_name;
    const int service = GetService(useCache);
    TimePieces p;
    if (service == 0) {
        const std::string source = GetFileTypeName(useCache);
        // Only these sources choose their time field by data set. The IASI data set would lead on
        // to the file type, which is not needed here.
        const std::string dataSet =
            AnyOf(source, {"DCS", "H SAF", "Meteor-M"}) ? GetDataSetName(useCache) : std::string();
        TimePieces0(n, source, dataSet, p);
    } else if (service == 1) {
        // UNS names hold YYYYMMDDhhmm from position 49, twelve characters that end at the required
        // length of 61.
        if (n.size() >= 61 && n[6] == '-') {
            p.year = Number(Sub(n, 49, 4));
            p.month = Number(Sub(n, 53, 2));
            p.day = Number(Sub(n, 55, 2));
            p.hour = Number(Sub(n, 57, 2));
            p.minute = Number(Sub(n, 59, 2));
        }
        // A year of zero means that the columns did not hold a time. The pieces are cleared so
        // that no stray month or hour remains, and the last underscore field is tried.
        if (p.year == 0) {
            p = TimePieces{};
            p.C = F(n, -1, '_');
        }
    } else if (service == 3) {
        // In goes13.2019.182.120000.BAND_04.nc the dot fields are year, day of the year and time,
        // here 1 July 2019, 12:00:00.
        p.year = Number(F(n, 1, '.'));
        p.dayOfYear = Number(F(n, 2, '.'));
        p.T = F(n, 3, '.');
    } else if (IsGoesR(service)) {
        const std::string x = F(n, 3, '_');
        p.year = TimePieces::Digits(x, 1, 4);
        // Names starting with ABI write month and day, so the hour begins at position 9.
        if (Begins(F(n, 0, '_'), "ABI")) {
            p.month = TimePieces::Digits(x, 5, 6);
            p.day = TimePieces::Digits(x, 7, 8);
            p.hour = TimePieces::Digits(x, 9, 10);
            p.minute = TimePieces::Digits(x, 11, 12);
            p.second = TimePieces::Digits(x, 13, 14);
        } else {
            // Names starting with OR write the day of the year instead: s20232451200203 is day 245
            // of 2023 at 12:00:20, and the last digit, the tenths, is ignored.
            p.dayOfYear = TimePieces::Digits(x, 5, 7);
            p.hour = TimePieces::Digits(x, 8, 9);
            p.minute = TimePieces::Digits(x, 10, 11);
            p.second = TimePieces::Digits(x, 12, 13);
        }
    }
    int64_t t = 0;
    if (p.Compose(&t))
        m_acquisitionTime = t;
    // Set even when the name gave no time, so it is not parsed again; the acquisition time then
    // keeps the value it had before.
    m_timeKnown = true;
    return m_acquisitionTime;
}

// Names without the UNS columns count as message 1. Only a positive cached number is reused.
int CEUMETCastSAFFile::GetMessageNumber(bool useCache)
{
    if (useCache && m_messageNumber.known && m_messageNumber.value > 0)
        return m_messageNumber.value;
    const std::string& n = m_name;
    int number = 1;
    // Combines six digits from position 37 with two from position 44: 000123 and 04 give 12304.
    // The two digits stay below 100, so different pairs give different numbers.
    if (n.size() >= 46 && n[6] == '-')
        number = 100 * Number(Sub(n, 37, 6)) + Number(Sub(n, 44, 2));
    m_messageNumber = CachedInt{number, true};
    return number;
}

bool CEUMETCastSAFFile::IsCompressed(bool useCache)
{
    return GetCompression(useCache) != 0;
}

int CEUMETCastSAFFile::GetCompression(bool)
{
    return CompressionOf(m_name);
}

std::string CEUMETCastSAFFile::GetCompressionName(bool showCode, bool hideKnownCode, bool useCache)
{
    static const char* const kNames[] = {"None", "GZip", "BZip2"};
    const int code = GetCompression(useCache);
    // No range check is needed, as CompressionOf returns 0, 1 or 2 only.
    std::string text = kNames[code];
    if (showCode && !hideKnownCode)
        text += FormatCodeSuffix(code);
    return text;
}

// Takes off the last suffix whatever it is, without asking whether the file is compressed.
std::string CEUMETCastSAFFile::GetDecompressedName(bool fullPath, bool)
{
    std::string name = fullPath ? m_path : m_name;
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a folder: /data.d/file has no suffix and comes back
    // unchanged.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        name.erase(dot);
    return name;
}
