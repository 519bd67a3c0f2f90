// The real disseminated segments: each opens and is described, and the header
// values this reader takes from them are those satpy's HRIT reader takes.
#include "XritTestData.h"
#include "common/TestUtil.h"
#include "geostationary/MSGXRITFile.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

// Prints one line per path with 22 fields joined by '|', in the same order as the fields vector in
// OurHeaderLine; the two lists must change together. A field whose record is absent prints as '-',
// so a missing value stays distinct from a zero. For the line quality and image data function
// records only the length is printed, not the content.
const char* kSatpyHeaders = R"PY(
import datetime, sys
from satpy.readers.hrit_base import HRITFileHandler
from satpy.readers.seviri_l1b_hrit import msg_hdr_map, msg_variable_length_headers, msg_text_headers
def v(m, k):
    return str(m[k]) if k in m else '-'
for path in sys.argv[1:]:
    h = HRITFileHandler(path, {'start_time': datetime.datetime(2000, 1, 1)}, {},
                        (msg_hdr_map, msg_variable_length_headers, msg_text_headers))
    m = dict(h.mda)
    if 'number_of_columns' not in m:
        m.pop('number_of_bits_per_pixel', None)  # satpy's default, no record behind it
    ts = m.get('timestamp')
    ann = m.get('annotation_header', b'-')
    lq = m.get('image_segment_line_quality')
    fields = [path.rsplit('/', 1)[-1], v(m, 'file_type'), v(m, 'total_header_length'), v(m, 'data_field_length'),
              v(m, 'number_of_bits_per_pixel'), v(m, 'number_of_columns'), v(m, 'number_of_lines'),
              v(m, 'compression_flag_for_data'), v(m, 'cfac'), v(m, 'lfac'), v(m, 'coff'), v(m, 'loff'),
              m['projection_name'].decode('latin-1').rstrip() if 'projection_name' in m else '-',
              ann.decode('latin-1'), str(ts[0]) if ts is not None else '-', str(ts[1]) if ts is not None else '-',
              v(m, 'segment_sequence_number'), v(m, 'planned_start_segment_number'),
              v(m, 'planned_end_segment_number'), v(m, 'data_field_representation'),
              str(len(lq)) if lq is not None else '-',
              str(len(m['image_data_function'])) if 'image_data_function' in m else '-']
    print('|'.join(fields))
)PY";

// Gives '-' for an absent record, as the Python v() does, so that a default zero in an unread
// struct is not taken for a value from the file.
std::string Num(bool present, long long value)
{
    return present ? std::to_string(value) : std::string("-");
}

// Works on its own copy and strips padding from the end only, so "GEOS  " becomes "GEOS" and inner
// spaces stay. The empty test has to come first, because back() on an empty string is undefined;
// text that is all padding ends up empty.
std::string TrimRight(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// The same line, from this reader.
std::string OurHeaderLine(const std::string& name, CMSGXRITFile& f)
{
    // These are references to records held by f, so f has to stay open to use while the line is
    // built.
    const XRITPrimaryHeader& p = f.GetPrimaryHeader();
    const XRITImageStructure& s = f.GetImageStructure();
    const XRITImageNavigation& n = f.GetImageNavigation();
    const XRITTimeStampRecord& t = f.GetTimeStampRecord();
    const XRITSegmentIdentification& g = f.GetSegmentIdentification();
    // One flag covers all fields of its record, so an absent record turns each of its columns into
    // '-' together.
    const bool st = f.HasImageStructure(), nav = f.HasImageNavigation(), seg = f.HasSegmentIdentification();
    // The position in this list is the only link to the satpy line: a field added, dropped or
    // moved here shifts the columns against kSatpyHeaders and fails each file.
    std::vector<std::string> fields{
        name,
        std::to_string(p.fileType),
        std::to_string(p.totalHeaderLength),
        std::to_string(p.dataFieldLength),
        Num(st, s.NB),
        Num(st, s.NC),
        Num(st, s.NL),
        Num(st, s.compression),
        Num(nav, n.CFAC),
        Num(nav, n.LFAC),
        Num(nav, n.COFF),
        Num(nav, n.LOFF),
        nav ? TrimRight(n.projectionName) : "-",
        f.HasAnnotation() ? f.GetAnnotation().text : "-",
        Num(f.HasTimeStamp(), t.days),
        Num(f.HasTimeStamp(), t.milliseconds),
        Num(seg, g.sequence),
        Num(seg, g.plannedStart),
        Num(seg, g.plannedEnd),
        Num(seg, g.representation),
        Num(f.GetLineQuality().length != 0, static_cast<long long>(f.GetLineQuality().entries.size())),
        Num(f.GetImageDataFunction().IsPresent(),
            static_cast<long long>(f.GetImageDataFunction().text.size()))};
    std::string line;
    // The separator goes before each field but the first, so three fields give "a|b|c" with no bar
    // at either end.
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? "|" : "") + fields[i];
    return line;
}

// What the reader should report for one segment file. The name is both the file to open in the
// folder and the value expected back from GetName.
struct RealCase {
    const char* name;
    // In the table this is 1 for the names that begin with "H-" and 0 for those that begin with
    // "L-".
    int service;
    const char* dataSet;
    const char* product;
    // The table uses 0 for image segments, 128 for PRO files and 129 for EPI files.
    int fileType;
    // The segment's own number, then the first and last planned for its set. PRO and EPI files
    // count as segment 1 of 1 to 1.
    int segment, first, last;
    // In micrometres; 0.0 where the name carries no channel, as in the MSG2 and MSG3 side files.
    // The "L-" PRO files do name a channel and so have its wavelength.
    double wavelength;
    // Goes with the channel: -1 where there is none, otherwise 0 for the 0.7 rows, 1 for 10.7 and
    // 10.8, and 3 for 7.3.
    int bandKind;
    int satellite;
    // Expected as -1 for the PRO and EPI files; the image segments have a value that differs by
    // satellite family.
    int calibration;
    // Does not follow from the wavelength alone: the 10.8 channel is inverted for MSG2 but not for
    // MTSAT1R.
    bool inverted;
    bool compressed;
    const char* imageTime; // UTC
};

// Drives both the description test and the satpy comparison, so a new row is checked by both.
// Names must be unique, since the comparison stores satpy's lines in a map by name and then
// expects as many entries as there are rows.
const RealCase kRealCases[] = {
    {"H-000-MSG2__-MSG2________-HRV______-000012___-201010111400-__", 1, "MSG2", "HRV", 0, 12, 1, 24, 0.7, 0,
     25, 2, false, false, "2010-10-11 14:00:00"},
    {"H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__", 1, "MSG2", "IR_108", 0, 4, 1, 8, 10.8,
     1, 25, 2, true, false, "2010-10-11 14:00:00"},
    {"H-000-MSG2__-MSG2________-_________-EPI______-201010111400-__", 1, "MSG2", "EPI", 129, 1, 1, 1, 0.0, -1,
     25, -1, false, false, "2010-10-11 14:00:00"},
    {"H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__", 1, "MSG2", "PRO", 128, 1, 1, 1, 0.0, -1,
     25, -1, false, false, "2010-10-11 14:00:00"},
    {"H-000-MSG3__-MSG3________-WV_073___-000008___-201311271015-C_", 1, "MSG3", "WV_073", 0, 8, 1, 8, 7.3, 3,
     26, 2, true, true, "2013-11-27 10:15:00"},
    {"H-000-MSG3__-MSG3________-_________-EPI______-201311271015-__", 1, "MSG3", "EPI", 129, 1, 1, 1, 0.0, -1,
     26, -1, false, false, "2013-11-27 10:15:00"},
    {"H-000-MSG3__-MSG3________-_________-PRO______-201311271015-__", 1, "MSG3", "PRO", 128, 1, 1, 1, 0.0, -1,
     26, -1, false, false, "2013-11-27 10:15:00"},
    {"L-000-MSG2__-GOES11______-10_7_135W-000003___-201002010600-__", 0, "GOES11", "10_7_135W", 0, 3, 1, 7,
     10.7, 1, 23, 15, true, false, "2010-02-01 06:00:00"},
    {"L-000-MSG2__-GOES11______-10_7_135W-PRO______-201002010600-__", 0, "GOES11", "10_7_135W", 128, 1, 1, 1,
     10.7, 1, 23, -1, true, false, "2010-02-01 06:00:00"},
    {"L-000-MSG2__-MTSAT1R_____-10_8_140E-000003___-200912210900-__", 0, "MTSAT1R", "10_8_140E", 0, 3, 1, 6,
     10.8, 1, 21, 13, false, false, "2009-12-21 09:00:00"},
    {"L-000-MSG2__-MTSAT1R_____-10_8_140E-PRO______-200912210900-__", 0, "MTSAT1R", "10_8_140E", 128, 1, 1, 1,
     10.8, 1, 21, -1, false, false, "2009-12-21 09:00:00"},
    {"L-000-MTP___-MET7________-00_7_057E-000005___-200912211200-__", 0, "MET7", "00_7_057E", 0, 5, 1, 10,
     0.7, 0, 17, 16, false, false, "2009-12-21 12:00:00"},
    {"L-000-MTP___-MET7________-00_7_057E-PRO______-200912211200-__", 0, "MET7", "00_7_057E", 128, 1, 1, 1,
     0.7, 0, 17, -1, false, false, "2009-12-21 12:00:00"},
};

// Uses gmtime_r and not local time, so the text does not depend on the time zone of the machine
// running the tests. The format has to match imageTime in the table, as the two are compared as
// text.
std::string UtcText(int64_t t)
{
    const time_t tt = static_cast<time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    // The format gives 19 characters for a four-digit year, which fits here with its terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

class RealSegments : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_REAL_SEGMENTS();
        folder = xrittest::RealSegmentFolder();
    }
    std::string folder;
};

// A file that does not open ends the whole test through ASSERT_TRUE, since the getters would have
// nothing to report; a wrong value is only noted and the remaining checks and rows still run.
TEST_F(RealSegments, EachIsOpenedAndDescribed)
{
    for (const RealCase& c : kRealCases) {
        SCOPED_TRACE(c.name);
        // A new reader for each row, so no record of the previous file can stand in for one that
        // is missing in this file.
        CMSGXRITFile f;
        ASSERT_TRUE(f.Open(folder + "/" + c.name, false)) << f.GetOpenError();
        EXPECT_EQ(f.GetService(true), c.service);
        EXPECT_EQ(f.GetDataSetName(true), c.dataSet);
        EXPECT_EQ(f.GetProductsDescription(true), c.product);
        EXPECT_EQ(f.GetFileType(true), c.fileType);
        EXPECT_EQ(f.GetSegmentNumber(true), c.segment);
        EXPECT_EQ(f.GetFirstSegmentNumber(true), c.first);
        EXPECT_EQ(f.GetLastSegmentNumber(true), c.last);
        EXPECT_NEAR(f.GetWavelength("", true), c.wavelength, 1e-9);
        EXPECT_EQ(f.GetBandKind("", true), c.bandKind);
        EXPECT_EQ(f.GetSatelliteCode(true), c.satellite);
        EXPECT_EQ(f.GetFileCalibrationType(true), c.calibration);
        EXPECT_EQ(f.IsInverted("", true), c.inverted);
        EXPECT_EQ(f.IsCompressed(true), c.compressed);
        EXPECT_EQ(UtcText(f.GetImageTime(true)), c.imageTime);
        EXPECT_FALSE(f.IsEncrypted(true));
        EXPECT_EQ(f.GetName(true, false, true), c.name);
        // The data field starts directly behind the last header record, so its offset in the file
        // is the total header length.
        EXPECT_EQ(f.GetDataOffset(), f.GetPrimaryHeader().totalHeaderLength);
        EXPECT_FALSE(f.GetDescription(true).empty());
        // The header records are held; the file itself is closed again.
        EXPECT_TRUE(f.HasPrimaryHeader());
        EXPECT_TRUE(f.HasTimeStamp());
    }
}

TEST_F(RealSegments, TheCompressedSegmentIsFlaggedAndNamedNotDecoded)
{
    CMSGXRITFile f;
    ASSERT_TRUE(f.Open(folder + "/H-000-MSG3__-MSG3________-WV_073___-000008___-201311271015-C_", false));
    EXPECT_TRUE(f.IsCompressed(true));
    // Two different header values are checked here: this flag comes from the image structure
    // record and only says that the data is compressed, while GetCompression below gives the kind.
    EXPECT_EQ(f.GetImageStructure().compression, 1);
    EXPECT_EQ(f.GetCompression(true), 3); // the data field representation: wavelet
    EXPECT_EQ(f.GetCompressionName(true, false, true), "WaveLet (3)");
    // Only the flag at the end of the name changes, from "C_" to "__"; the segment number and the
    // slot stay.
    EXPECT_EQ(f.GetDecompressedName(false, true),
              "H-000-MSG3__-MSG3________-WV_073___-000008___-201311271015-__");
    // What a decompressed segment would hold against what this one holds: the
    // data field is the stored bytes, never pixels of NB bits.
    const int64_t pixels =
        int64_t{f.GetColumns("", true)} * f.GetLines("", true) * f.GetBitsPerPixel("", true);
    // Both sides count bits. The column count is widened to 64 bits before the multiplications, so
    // the whole product is formed in 64 bits.
    EXPECT_LT(f.GetDataBits(), pixels);
    // Here the segment number is blanked to underscores and the "C_" is kept, which leaves a name
    // that does not depend on the segment number.
    EXPECT_EQ(f.GetAcquisitionName(false, true),
              "H-000-MSG3__-MSG3________-WV_073___-_________-201311271015-C_");
}

// Runs satpy once over all files, then opens each file with this reader and compares the two text
// lines. One string comparison covers all 22 fields, and a failure shows both lines.
TEST_F(RealSegments, HeaderValuesAreThoseSatpyReads)
{
    REQUIRE_PYTHON_MODULES("satpy", "numpy");
    std::vector<std::string> paths;
    for (const RealCase& c : kRealCases)
        paths.push_back(folder + "/" + c.name);
    std::string out;
    ASSERT_EQ(testutil::RunPython(kSatpyHeaders, paths, &out), 0) << out;
    // Keyed by file name, so the comparison does not depend on the order in which the script
    // prints.
    std::map<std::string, std::string> theirs;
    std::istringstream lines(out);
    // A line without a bar, such as a stray message, becomes its own key because find returns npos
    // and substr then takes the whole line.
    for (std::string line; std::getline(lines, line);)
        theirs[line.substr(0, line.find('|'))] = line;
    // Catches missing and surplus lines before the loop, where theirs[c.name] would silently
    // insert an empty string for a name that satpy did not print.
    ASSERT_EQ(theirs.size(), std::size(kRealCases)) << out;
    for (const RealCase& c : kRealCases) {
        CMSGXRITFile f;
        ASSERT_TRUE(f.Open(folder + "/" + c.name, false));
        EXPECT_EQ(OurHeaderLine(c.name, f), theirs[c.name]);
        // The time stamp record as an instant: days since 1958 and milliseconds of the day.
        const XRITTimeStampRecord& t = f.GetTimeStampRecord();
        // 4383 is the number of days from 1958-01-01 to 1970-01-01: 12 × 365 plus the leap days of
        // 1960, 1964 and 1968. Day 19276, for example, is 2010-10-11, and (19276 - 4383) × 86400
        // gives 1286755200. The integer division drops the part of a second.
        EXPECT_EQ(f.GetTimeStamp(), (int64_t{t.days} - 4383) * 86400 + t.milliseconds / 1000);
    }
}

} // namespace
