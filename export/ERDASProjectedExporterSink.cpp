/*
 * Writes an ERDAS IMAGINE file: a fixed header, a type dictionary and a tree of entries linked by
 * absolute 32-bit file positions, with each layer's pixels in 64 x 64 blocks after its nodes. The
 * write routine lays down the head and then appends one layer per plane; each new layer is linked
 * from the top-level entry before it, whose position is handed along from call to call. A layer's
 * plane is read twice for statistics and once more for its pixels. Node sizes are declared before
 * the data is written and nothing compares the two, so a field added to a node means changing its
 * size as well.
 */
#include "export/ERDASProjectedExporterSink.h"

#include "core/DateTimeTexts.h"
#include "export/ENVIProjectedExporterSink.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace {

// A block has 64 x 64 = 4096 cells. That number also stands as a literal in the layer
// dictionaries, the block byte sizes and the RasterDMS node, so they must change together.
constexpr int kBlock = 64;
// Six 32-bit numbers, 64 bytes of name, 32 of type, the time and a closing zero: 24 + 64 + 32 + 8
// = 128.
constexpr uint32_t kEntrySize = 128;

// Readers learn the layout of each node from this text, so the calls that write a node must follow
// the order and widths of its fields here: "{1:dwidth,1:dheight,}Eprj_Size" is two F64 calls. Its
// length also fixes the position of the root entry, and the final full stop ends it.
const char* const kDictionary =
    "{1:Lversion,1:lfreeList,1:lrootEntryPtr,1:SentryHeaderLength,1:ldictionaryPtr,}Ehfa_File,"
    "{1:lnext,1:lprev,1:lparent,1:lchild,1:ldata,1:LdataSize,64:cname,32:ctype,1:tmodTime,}Ehfa_Entry,"
    "{1:e2:raster,vector,type,1:ldictionaryPtr,}Ehfa_Layer,"
    "{0:pcstring,}Emif_String,"
    "{0:pcDescription,0:pcStation,0:pcSatellite,0:pcDate,0:pcSwatheAngle,}Ehdr_BrellinHeader,"
    "{1:lwidth,1:lheight,1:e3:thematic,athematic,fft of real-valued "
    "data,layerType,1:e13:u1,u2,u4,u8,s8,u16,s16,u32,"
    "s32,f32,f64,c64,c128,pixelType,1:lblockWidth,1:lblockHeight,}Eimg_Layer,"
    "{1:lnumBins,1:e4:direct,linear,logarithmic,explicit,binFunctionType,1:dminLimit,1:dmaxLimit,1:*"
    "bbinLimits,}"
    "Edsc_BinFunction,"
    "{0:poEmif_String,LayerNames,1:*bExcludedValues,1:oEmif_String,AOIname,1:lSkipFactorX,1:lSkipFactorY,1:*"
    "oEdsc_BinFunction,BinFunction,}Eimg_StatisticsParameters830,"
    "{1:lnumRows,}Edsc_Table,"
    "{1:lnumRows,1:LcolumnDataPtr,1:e4:integer,real,complex,string,dataType,1:lmaxNumChars,}Edsc_Column,"
    "{1:dminimum,1:dmaximum,1:dmean,1:dmedian,1:dmode,1:dstddev,}Esta_Statistics,"
    "{0:pcdatumname,1:e3:EPRJ_DATUM_PARAMETRIC,EPRJ_DATUM_GRID,EPRJ_DATUM_REGRESSION,type,0:pdparams,0:"
    "pcgridname,}"
    "Eprj_Datum,"
    "{0:pcsphereName,1:da,1:db,1:deSquared,1:dradius,}Eprj_Spheroid,"
    "{1:e2:EPRJ_INTERNAL,EPRJ_EXTERNAL,proType,1:lproNumber,0:pcproExeName,0:pcproName,1:lproZone,0:"
    "pdproParams,1:*"
    "oEprj_Spheroid,proSpheroid,}Eprj_ProParameters,"
    "{1:dx,1:dy,}Eprj_Coordinate,"
    "{1:dwidth,1:dheight,}Eprj_Size,"
    "{0:pcproName,1:*oEprj_Coordinate,upperLeftCenter,1:*oEprj_Coordinate,lowerRightCenter,1:*oEprj_Size,"
    "pixelSize,"
    "0:pcunits,}Eprj_MapInfo,"
    "{1:SfileCode,1:loffset,1:lsize,1:e2:false,true,logvalid,1:e2:no compression,ESRI GRID compression,"
    "compressionType,}Edms_VirtualBlockInfo,"
    "{1:Lmin,1:Lmax,}Edms_FreeIDList,"
    "{1:lnumvirtualblocks,1:lnumobjectsperblock,1:lnextobjectnum,1:e2:no compression,RLC compression,"
    "compressionType,0:poEdms_VirtualBlockInfo,blockinfo,0:poEdms_FreeIDList,freelist,1:tmodTime,}Edms_State,"
    "{1:lnumrows,1:lnumcolumns,1:e13:EGDA_TYPE_U1,EGDA_TYPE_U2,EGDA_TYPE_U4,EGDA_TYPE_U8,EGDA_TYPE_S8,EGDA_"
    "TYPE_U16,"
    "EGDA_TYPE_S16,EGDA_TYPE_U32,EGDA_TYPE_S32,EGDA_TYPE_F32,EGDA_TYPE_F64,EGDA_TYPE_C64,EGDA_TYPE_C128,"
    "datatype,"
    "1:e4:EGDA_SCALAR_OBJECT,EGDA_TABLE_OBJECT,EGDA_MATRIX_OBJECT,EGDA_RASTER_OBJECT,objecttype,}Egda_"
    "BaseData,"
    "{1:*bvalueBD,}Eimg_NonInitializedValue,"
    "{1:x{0:pcstring,}Emif_String,type,1:x{0:pcstring,}Emif_String,MIFDictionary,0:pCMIFObject,}Emif_"
    "MIFObject,"
    "{1:x{1:x{0:pcstring,}Emif_String,type,1:x{0:pcstring,}Emif_String,MIFDictionary,0:pCMIFObject,}Emif_"
    "MIFObject,"
    "projection,1:x{0:pcstring,}Emif_String,title,}Eprj_MapProjection842,"
    ".";

// Ties the program's projection code to the name and number written to the file. The two numbers
// agree up to 19 and then part: 25 is written as 28, and 27 as 30.
struct Projection {
    int code;
    const char* name;
    int number;
};
// A code that is not listed is unsupported, as the lookup then answers 0, a number no row uses.
// Code 21, which the ENVI sink takes, is not here.
constexpr Projection kProjections[] = {
    {3, "Albers Conical Equal Area", 3}, {4, "Lambert Conformal Conic", 4}, {5, "Mercator", 5},
    {6, "Polar Stereographic", 6},      {7, "Polyconic", 7},                {10, "Stereographic", 10},
    {11, "Lambert Azimuthal Equal-area", 11}, {12, "Azimuthal Equidistant", 12}, {13, "Gnomonic", 13},
    {14, "Orthographic", 14},           {16, "Sinusoidal", 16},             {17, "Equirectangular", 17},
    {18, "Miller Cylindrical", 18},     {19, "Van der Grinten I", 19},      {25, "Mollweide", 28},
    {27, "Hammer", 30},                 {28, "Wagner IV", 31},              {29, "Wagner VII", 32},
};

// The spheroid code is the index, so the order must stay; the 31 names match the 0 to 30 range
// tested by the functions below.
const char* const kSpheroids[31] = {
    "Clarke 1866", "Clarke 1880", "Bessel", "New International 1967", "International 1909", "WGS 72", "Everest",
    "WGS 66", "GRS 1980", "Airy", "Modified Everest", "Modified Airy", "WGS 84", "Southeast Asia",
    "Australian National", "Krasovsky", "Hough", "Mercury 1960", "Modified Mercury 1968",
    "Sphere of Radius 6370997m", "Bessel (Namibia)", "Everest (Sabah & Sarawak)", "Everest 1956", "Everest 1969",
    "Everest (Malaysia & Singapore 1948)", "Everest (Pakistan)", "Hayford", "Helmert", "Indonesian 1974",
    "South American 1969", "WGS 60",
};

// Node data and entries of one layer, built in memory at a known file
// position and written in one piece.
class NodeWriter {
public:
    // The base is the file position the first byte will get, which lets pointers be worked out
    // before anything is written.
    explicit NodeWriter(uint32_t base) : m_base(base) {}
    // The file position of the next byte: with base 1000 and one entry written, 1128.
    uint32_t Pos() const { return m_base + uint32_t(m_bytes.size()); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

    // Numbers go out low byte first whatever the machine's own order: 0x1234 becomes 34 12.
    void U16(uint32_t v)
    {
        m_bytes.push_back(uint8_t(v));
        m_bytes.push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void F64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i)
            m_bytes.push_back(uint8_t(bits >> (8 * i)));
    }
    void Zeros(size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
    void Chars(const std::string& s, bool terminated)
    {
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        if (terminated)
            m_bytes.push_back(0);
    }
    // A pointer item: its count and the position just after it, where the
    // items follow.
    void Pointer(uint32_t count)
    {
        U32(count);
        // The count is already in, so Pos() is the place of the offset field itself. Called at
        // 500, the count lies at 500, the offset at 504, and the offset holds 508. An empty item
        // gets such a position too.
        U32(Pos() + 4);
    }
    void Text(const std::string& s) // a 0-terminated text item
    {
        // The count includes the closing zero: "meters" is counted as 7 and takes 15 bytes with
        // its pointer.
        Pointer(uint32_t(s.size() + 1));
        Chars(s, true);
    }
    // An entry whose data follows directly; links are set later.
    uint32_t Entry(const std::string& name, const char* type, uint32_t parent, uint32_t prev, uint32_t dataSize,
                   uint32_t modTime, bool hasData = true)
    {
        // The fields lie at fixed offsets: next 0, previous 4, parent 8, child 12, data 16, data
        // size 20, name 24, type 88, time 120. SetNext and SetChild rely on the first and the
        // fourth. The caller must write the node's data straight after this call, since the data
        // pointer is simply the entry's position plus 128.
        const uint32_t at = Pos();
        U32(0);
        U32(prev);
        U32(parent);
        U32(0);
        U32(hasData ? at + kEntrySize : 0);
        U32(dataSize);
        // A name may fill its 64 bytes with no closing zero, while the type is cut to 31 so that
        // at least one zero follows it.
        std::string n = name.substr(0, 64);
        Chars(n, false);
        Zeros(64 - n.size());
        std::string t = std::string(type).substr(0, 31);
        Chars(t, false);
        Zeros(32 - t.size());
        U32(modTime);
        U32(0);
        return at;
    }
    void SetField(uint32_t entry, int offset, uint32_t value)
    {
        // Turns a file position back into an index, so the entry must belong to this writer. The
        // previous layer's entry is already in the file, which is why WriteLayer patches that one
        // there.
        const size_t i = entry - m_base + offset;
        for (int k = 0; k < 4; ++k)
            m_bytes[i + k] = uint8_t(value >> (8 * k));
    }
    void SetNext(uint32_t entry, uint32_t next) { SetField(entry, 0, next); }
    void SetChild(uint32_t entry, uint32_t child) { SetField(entry, 12, child); }

private:
    uint32_t m_base;
    std::vector<uint8_t> m_bytes;
};

bool WriteAll(std::FILE* f, const void* data, size_t size)
{
    return size == 0 || std::fwrite(data, 1, size, f) == size;
}

// The bin function record (30 bytes). Its bin limits are an empty pointer item whose offset is,
// as every pointer's, the place of its data (the byte after the item), or binLimits when one is
// given. Answers the offset the pointer holds.
uint32_t BinRecord(NodeWriter& w, const CERDASProjectedExporterSink::Statistics& s, uint32_t binLimits = 0)
{
    // 256 bins and function type 1, which is "linear" in the dictionary's list counted from 0.
    w.U32(256);
    w.U16(1);
    w.F64(s.minimum);
    w.F64(s.maximum);
    // Pos() still stands before the count and the offset, hence 8: in a record that starts at 1000
    // it is 1022, and the pointer holds 1030, the end of the 30 bytes.
    const uint32_t offset = binLimits ? binLimits : w.Pos() + 8;
    w.U32(0);
    w.U32(offset);
    return offset;
}

constexpr double kDegreesPerRadian = 57.29577951308232;

} // namespace

CERDASProjectedExporterSink::CERDASProjectedExporterSink(const std::string& tempFolder)
    : CProjectedExporterSink("ERDAS IMAGINE", ".img", 23, tempFolder)
{
}

CERDASProjectedExporterSink::~CERDASProjectedExporterSink() = default;

bool CERDASProjectedExporterSink::IsProjectionSupported(int code) const
{
    return GetProjectionNumber(code) != 0;
}

// The projection plays no part, because WriteLayer writes a sphere in place of the named spheroid
// where the map is worked on one.
bool CERDASProjectedExporterSink::IsEarthModelSupported(int, int spheroidCode) const
{
    return spheroidCode >= 0 && spheroidCode <= 30;
}

std::string CERDASProjectedExporterSink::GetProjectionName(int code)
{
    for (const Projection& p : kProjections)
        if (p.code == code)
            return p.name;
    return std::string();
}

int CERDASProjectedExporterSink::GetProjectionNumber(int code)
{
    for (const Projection& p : kProjections)
        if (p.code == code)
            return p.number;
    return 0;
}

std::string CERDASProjectedExporterSink::GetSpheroidName(int code)
{
    return code >= 0 && code <= 30 ? kSpheroids[code] : "";
}

// Reads the open plane twice, first for the limits and then for 256 equal bins between them. Mean,
// median, mode and deviation come from the bin centres, so they are as fine as a bin and not
// exact. Fails only when a row cannot be read or has another width; a plane without any data
// succeeds with the default statistics.
bool CERDASProjectedExporterSink::ComputeStatistics(const CProjectedExporterPlane& plane, Statistics* s)
{
    *s = Statistics();
    const int width = m_target->m_width, height = m_target->m_height;
    const bool counts = plane.kind == kPlaneCounts;
    // Cells without data (no count, a value that could not be computed) are
    // left out of the limits and the histogram alike, so the two describe the
    // same cells; a count or value of 0 is data.
    auto each = [&](auto&& use) {
        for (int r = 0; r < height; ++r) {
            if (counts) {
                const uint16_t* in = m_countReader.GetRow(r, true);
                if (!in || m_countReader.GetWidth() != width)
                    return false;
                for (int c = 0; c < width; ++c)
                    if (in[c] != kNoCount)
                        use(double(in[c]));
            } else {
                const double* in = m_valueReader.GetRow(r, true);
                if (!in || m_valueReader.GetWidth() != width)
                    return false;
                for (int c = 0; c < width; ++c)
                    if (std::isfinite(in[c]))
                        use(in[c]);
            }
        }
        return true;
    };
    // The limits start crossed so that the first value replaces both; if they are still crossed
    // afterwards, no cell had data.
    double lo = DBL_MAX, hi = -DBL_MAX;
    if (!each([&](double v) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }))
        return false;
    if (lo > hi)
        return true; // nothing but no data
    const double w = (hi - lo) / 256;
    if (!each([&](double v) {
            // For limits 0 and 1023 the bin width is about 3.996: 512 falls in bin 128, and 1023
            // works out as 256 and is held at 255. A plane of one single value has width 0 and
            // goes wholly into bin 0, whose centre is then that value.
            int bin = 0;
            if (w > 0)
                bin = int(std::clamp((v - lo) / w, 0.0, 255.0));
            s->histogram[bin] += 1;
        }))
        return false;
    s->minimum = lo;
    s->maximum = hi;
    double n = 0, sum = 0;
    int modeBin = 0;
    for (int i = 0; i < 256; ++i) {
        n += s->histogram[i];
        sum += (lo + w * (i + 0.5)) * s->histogram[i];
        // The strict comparison leaves the lowest of equally full bins as the mode.
        if (s->histogram[i] > s->histogram[modeBin])
            modeBin = i;
    }
    s->mean = sum / n;
    s->mode = lo + w * (modeBin + 0.5);
    double running = 0, squares = 0;
    bool medianFound = false;
    for (int i = 0; i < 256; ++i) {
        const double centre = lo + w * (i + 0.5);
        running += s->histogram[i];
        // The first bin that takes the running count past half holds the median: for counts 2, 1,
        // 1 the total is 4, bin 0 only reaches 2, so bin 1 is taken.
        if (!medianFound && running > n / 2) {
            s->median = centre;
            medianFound = true;
        }
        squares += s->histogram[i] * (centre - s->mean) * (centre - s->mean);
    }
    // There is at least one value here, so n is not 0. The deviation is that of the whole set,
    // divided by n and not n - 1.
    s->deviation = std::sqrt(squares / n);
    return true;
}

// Appends one layer at the file's current position: statistics, nodes built in memory, the link
// from the previous top-level entry, then the pixel blocks. Only on success does lastTopLevel move
// on to this layer. A failure leaves its reason in m_error and may leave the plane open, which the
// caller closes.
bool CERDASProjectedExporterSink::WriteLayer(std::FILE* f, const CProjectedExporterPlane& plane,
                                             uint32_t* lastTopLevel, int layer)
{
    CCartographicNavigation& map = *m_target;
    const int width = map.m_width, height = map.m_height;
    const bool counts = plane.kind == kPlaneCounts;
    if (counts ? !OpenCountPlane(plane) : !OpenValuePlane(plane)) {
        m_error = plat::Format("The plane file \"%s\" of \"%s\" could not be opened", plane.path.c_str(),
                               plane.name.c_str());
        return false;
    }
    Statistics stats;
    if (!ComputeStatistics(plane, &stats)) {
        m_error = plat::Format("The plane file \"%s\" could not be read", plane.path.c_str());
        return false;
    }
    const uint32_t modTime = uint32_t(std::time(nullptr));
    // The block type is 4096 shorts or 4096 floats, which gives the 8192 and 16384 bytes of a
    // block below.
    const std::string layerDictionary = counts ? "{4096:sdata,}RasterDMS,." : "{4096:fdata,}RasterDMS,.";
    const uint32_t blockBytes = counts ? 8192 : 16384;
    // Rounded up, so a partly filled block at the right or lower edge counts as a whole one: 1000
    // x 500 pixels need 16 x 8 = 128 blocks.
    const int blocksAcross = (width + kBlock - 1) / kBlock, blocksDown = (height + kBlock - 1) / kBlock;
    const uint32_t blocks = uint32_t(blocksAcross) * uint32_t(blocksDown);
    const std::string projectionName = GetProjectionName(map.m_projectionCode);
    std::string spheroidName = GetSpheroidName(map.m_spheroidCode);
    double a = 0, b = 0, radius = 0, e2 = 0;
    bool sphere = false;
    map.GetEllipsoidAxes(&a, &b, &radius, &sphere, &e2);
    if (sphere) {
        // These projections are worked on the sphere whatever earth model the map names: given
        // the named ellipsoid, every reader would put the map kilometres away from its place.
        a = b = radius;
        e2 = 0;
        spheroidName = plat::Format("Sphere of Radius %.0fm", radius);
    }
    // GDAL's reader knows no IMAGINE number of these projections: the coordinate system also goes
    // as ESRI well-known text (the "PE string" of a "ProjectionX" node), which it reads first.
    const std::string peString =
        map.m_projectionCode == 27 || map.m_projectionCode == 28 || map.m_projectionCode == 29
            ? CENVIProjectedExporterSink::MakeCoordinateSystemString(map)
            : std::string();
    const double p = map.m_pixelSize * 1000.0;
    // The corner pixels from the centre of the map: the corners themselves may lie off the earth
    // (a whole disc in the orthographic projection), where they have no latitude and longitude.
    double ulx, uly, lrx, lry;
    if (!map.GetMapExtent(&ulx, &uly, &lrx, &lry, nullptr, nullptr, nullptr, nullptr, false)) {
        m_error = "The centre of the map has no map coordinates";
        return false;
    }

    // Nodes and blocks are addressed from this position, so nothing may be written to the file
    // between here and the nodes.
    long here = std::ftell(f);
    if (here < 0) {
        m_error = "The file position could not be read";
        return false;
    }
    NodeWriter w{uint32_t(here)};
    // The header takes 128 bytes and the dictionary follows it, so the root entry comes next;
    // Write puts the same sum into the file header.
    const uint32_t root = kEntrySize + uint32_t(std::strlen(kDictionary));
    // Band names are UTF-8, as GDAL reads them.
    const uint32_t layerEntry = w.Entry(CutUtf8(plane.GetLabel(), 64), "Eimg_Layer", root, *lastTopLevel, 20, modTime);
    w.U32(uint32_t(width));
    w.U32(uint32_t(height));
    // Positions in the dictionary's lists, counted from 0: layer type 1 is athematic, pixel type 5
    // is u16 and 9 is f32.
    w.U16(1);
    w.U16(counts ? 5 : 9);
    w.U32(kBlock);
    w.U32(kBlock);

    const uint32_t ehfa = w.Entry("Ehfa_Layer", "Ehfa_Layer", layerEntry, 0, 64, modTime);
    w.SetChild(layerEntry, ehfa);
    // The two fields take 6 bytes and 58 zeros fill up the 64. The layer's own dictionary follows
    // outside that size and is reached through the pointer.
    w.U16(0);
    w.U32(ehfa + kEntrySize + 64);
    w.Zeros(58);
    w.Chars(layerDictionary, false);

    // The 70 bytes are three empty pointers (24), two skip factors (8), one pointer (8) and the
    // bin function record (30). The StatisticsParameters node below has no record and so takes 40.
    const uint32_t histParams = w.Entry("HistogramParameters", "Eimg_StatisticsParameters830", layerEntry, ehfa, 70,
                                        modTime);
    w.SetNext(ehfa, histParams);
    w.Pointer(0);
    w.Pointer(0);
    w.Pointer(0);
    w.U32(1);
    w.U32(1);
    w.Pointer(1);
    const uint32_t binLimits = BinRecord(w, stats);

    const uint32_t table = w.Entry("Descriptor_Table", "Edsc_Table", layerEntry, histParams, 4, modTime);
    w.SetNext(histParams, table);
    w.U32(256);
    const uint32_t binFunction = w.Entry("#Bin_Function#", "Edsc_BinFunction", table, 0, 30, modTime);
    w.SetChild(table, binFunction);
    // The table's bin function is a copy of the parameters' one, its bin-limits pointer included.
    BinRecord(w, stats, binLimits);
    // 14 bytes of column description and 256 doubles of 8 bytes make 2062; the data pointer skips
    // the entry and those 14 bytes. Data type 1 is "real" in the dictionary's list.
    const uint32_t histogram = w.Entry("Histogram", "Edsc_Column", table, binFunction, 2062, modTime);
    w.SetNext(binFunction, histogram);
    w.U32(256);
    w.U32(histogram + kEntrySize + 14);
    w.U16(1);
    w.U32(0);
    for (double count : stats.histogram)
        w.F64(count);

    const uint32_t statParams = w.Entry("StatisticsParameters", "Eimg_StatisticsParameters830", layerEntry, table, 40,
                                        modTime);
    w.SetNext(table, statParams);
    w.Pointer(0);
    w.Pointer(0);
    w.Pointer(0);
    w.U32(1);
    w.U32(1);
    w.Pointer(0);

    const uint32_t statistics = w.Entry("Statistics", "Esta_Statistics", layerEntry, statParams, 48, modTime);
    w.SetNext(statParams, statistics);
    // The order is that of Esta_Statistics in the dictionary; readers tell the six doubles apart
    // by place alone.
    for (double v : {stats.minimum, stats.maximum, stats.mean, stats.median, stats.mode, stats.deviation})
        w.F64(v);

    // Both names are stored with their lengths, so the sizes of the nodes that hold them grow with
    // them; 148 here, and 83 and 96 below, are the fixed parts, closing zeros included.
    const uint32_t L1 = uint32_t(projectionName.size()), L2 = uint32_t(spheroidName.size());
    const uint32_t projection = w.Entry("Projection", "Eprj_ProParameters", layerEntry, statistics, L1 + L2 + 148,
                                        modTime);
    w.SetNext(statistics, projection);
    w.U16(0);
    w.U32(uint32_t(GetProjectionNumber(map.m_projectionCode)));
    w.Pointer(0);
    w.Text(projectionName);
    w.U32(0);
    w.Pointer(8);
    // Eight numbers known by position, with angles in radians and offsets in metres: a parallel of
    // 30 degrees is written as about 0.5236. The first two places stay 0.
    for (double v : {0.0, 0.0, map.m_firstParallel / kDegreesPerRadian, map.m_secondParallel / kDegreesPerRadian,
                     map.m_centralMeridian / kDegreesPerRadian, map.m_originLatitude / kDegreesPerRadian,
                     map.m_falseEasting * 1000.0, map.m_falseNorthing * 1000.0})
        w.F64(v);
    w.Pointer(1);
    w.Text(spheroidName);
    for (double v : {a, b, e2, radius})
        w.F64(v);
    // Hangs under the projection entry and not beside it, unlike the nodes before and after. Type
    // 0 is the parametric datum, here with seven zero parameters.
    const uint32_t datum = w.Entry("Datum", "Eprj_Datum", projection, 0, L2 + 83, modTime);
    w.SetChild(projection, datum);
    w.Text(spheroidName);
    w.U16(0);
    w.Pointer(7);
    w.Zeros(56);
    w.Pointer(0);

    const uint32_t mapInfo = w.Entry("Map_Info", "Eprj_MapInfo", layerEntry, projection, L1 + 96, modTime);
    w.SetNext(projection, mapInfo);
    w.Text(projectionName);
    w.Pointer(1);
    // The extent's corners are moved by the false origin here, so that they agree with the offsets
    // given among the projection parameters.
    w.F64(ulx + map.m_falseEasting * 1000.0);
    w.F64(uly + map.m_falseNorthing * 1000.0);
    w.Pointer(1);
    w.F64(lrx + map.m_falseEasting * 1000.0);
    w.F64(lry + map.m_falseNorthing * 1000.0);
    w.Pointer(1);
    w.F64(std::fabs(p));
    w.F64(std::fabs(p));
    w.Text("meters");

    // The ProjectionX node is optional, so this keeps whichever entry the no-data node must be
    // linked from.
    uint32_t beforeNoData = mapInfo;
    if (!peString.empty()) {
        // A MIF object: its type, the dictionary of its one field, and its bytes, whose text
        // pointer counts from the start of the object.
        const std::string type = "PE_COORDSYS";
        const std::string objectDictionary =
            "{0:pcstring,}Emif_String,{1:x{0:pcstring,}Emif_String,coordSys,}PE_COORDSYS,.";
        // The object is a count, an offset, the text and its closing zero: 4 + 4 + 400 + 1 = 409
        // bytes for a text of 400.
        const uint32_t objectSize = uint32_t(peString.size()) + 9;
        const uint32_t size =
            uint32_t(8 + type.size() + 1 + 8 + objectDictionary.size() + 1 + 8) + objectSize + 8 + 3;
        const uint32_t projectionX =
            w.Entry("ProjectionX", "Eprj_MapProjection842", layerEntry, mapInfo, size, modTime);
        w.SetNext(mapInfo, projectionX);
        w.Text(type);
        w.Text(objectDictionary);
        w.Pointer(objectSize);
        w.U32(uint32_t(peString.size()) + 1);
        w.U32(8);
        w.Chars(peString, true);
        w.Text("PE");
        beforeNoData = projectionX;
    }

    // The layer's no-data value, outside its data: 65535 for counts, which
    // have 10 bits, and the export's no-data value for values.
    const uint32_t noData = w.Entry("Eimg_NonInitializedValue", "Eimg_NonInitializedValue", layerEntry,
                                    beforeNoData, 28, modTime);
    w.SetNext(beforeNoData, noData);
    // One row and one column: a single double, even for a layer of 16-bit counts.
    w.Pointer(1);
    w.U32(1);
    w.U32(1);
    w.U16(10); // EGDA_TYPE_F64
    w.U16(0);  // EGDA_SCALAR_OBJECT
    w.F64(counts ? double(kNoCount) : double(kExportNoDataValue));

    // 14 bytes for each block and 34 for the other fields: 128 blocks make 1826.
    const uint32_t dms = w.Entry("RasterDMS", "Edms_State", layerEntry, noData, 34 + 14 * blocks, modTime);
    w.SetNext(noData, dms);
    w.U32(blocks);
    w.U32(4096);
    w.U32(0);
    w.U16(0);
    w.Pointer(blocks);
    // After the block list come 12 more bytes, the empty free list and the time, and then the
    // pixels. Anything added to the nodes below this point must be counted here, or the block
    // positions are off.
    const uint32_t firstBlock = w.Pos() + 14 * blocks + 12;
    for (uint32_t i = 0; i < blocks; ++i) {
        w.U16(0);
        // The blocks lie one behind the other, left to right and then down, which is the order the
        // pixel loop writes them in.
        w.U32(firstBlock + i * blockBytes);
        w.U32(blockBytes);
        w.U16(1);
        w.U16(0);
    }
    w.Pointer(0);
    w.U32(modTime);

    // The previous top-level entry now leads here.
    uint8_t next[4] = {uint8_t(layerEntry), uint8_t(layerEntry >> 8), uint8_t(layerEntry >> 16),
                       uint8_t(layerEntry >> 24)};
    // The next link is the first field of an entry, so the entry's own position is where the four
    // bytes go. For the first layer that entry is the image header node. The second seek returns
    // to the end, where nodes and then pixels follow.
    if (std::fseek(f, long(*lastTopLevel), SEEK_SET) != 0 || !WriteAll(f, next, 4) ||
        std::fseek(f, here, SEEK_SET) != 0 || !WriteAll(f, w.Bytes().data(), w.Bytes().size())) {
        m_error = WriteFailureText(m_path);
        return false;
    }

    // One row of blocks at a time, each block's 64 rows together.
    std::vector<uint8_t> row;
    try {
        row.assign(size_t(blocksAcross) * blockBytes, 0);
    } catch (const std::bad_alloc&) {
        m_error = "Not enough memory for a row of blocks";
        return false;
    }
    const double total = double(GetPlaneCount()) * blocksDown;
    for (int by = 0; by < blocksDown; ++by) {
        // Cells past the right or lower edge of the map keep this 0; without it they would hold
        // pixels of the row of blocks before.
        std::fill(row.begin(), row.end(), 0);
        for (int line = 0; line < kBlock; ++line) {
            const int r = by * kBlock + line;
            if (r >= height)
                break;
            const void* in = counts ? static_cast<const void*>(m_countReader.GetRow(r, true))
                                    : static_cast<const void*>(m_valueReader.GetRow(r, true));
            // Only a missing row is tested here, as the statistics pass has already checked the
            // plane's width.
            if (!in) {
                m_error = plat::Format("Row %d of the plane file \"%s\" could not be read", r, plane.path.c_str());
                return false;
            }
            for (int c = 0; c < width; ++c) {
                uint8_t* out = row.data() + size_t(c / kBlock) * blockBytes;
                const int k = line * kBlock + c % kBlock;
                if (counts) {
                    // Counts are copied as they are, no-data cells included, to match the value in
                    // the no-data node; computed values go through ExportSample to become floats.
                    const uint16_t v = static_cast<const uint16_t*>(in)[c];
                    out[2 * k] = uint8_t(v);
                    out[2 * k + 1] = uint8_t(v >> 8);
                } else {
                    const float v = ExportSample(static_cast<const double*>(in)[c]);
                    std::memcpy(out + 4 * k, &v, 4);
                }
            }
        }
        if (!WriteAll(f, row.data(), row.size())) {
            m_error = WriteFailureText(m_path);
            return false;
        }
        if (m_progress) {
            // Counted in rows of blocks over all layers; the two statistics passes are not part of
            // it.
            m_progress->OnProgress((double(layer) * blocksDown + by + 1) / total);
            if (m_progress->IsCancelled()) {
                m_error = "The export was cancelled";
                return false;
            }
        }
    }
    // The next plane is opened through the same readers, so this one is closed first.
    CloseGrids();
    *lastTopLevel = layerEntry;
    return true;
}

// Checks the map and the size first, then writes head and layers to a temporary file and leaves it
// to FinishOutputFile to conclude the export. After the file is open, a failure only clears ok, so
// the clean-up below still runs.
bool CERDASProjectedExporterSink::Write(CProjectedExporterSettings* settings, CCartographicNavigation* target,
                                        IProjectedExportProgress* progress)
{
    if (!BeginFileWrite(settings, target, progress, true))
        return false;
    m_path = settings->m_fileName;
    const int width = target->m_width, height = target->m_height;
    if (!IsSupported(target)) {
        m_error = "The map projection cannot be described in an ERDAS IMAGINE file";
        return false;
    }
    // Every position in the file is 32 bits.
    const uint64_t blocks = uint64_t((width + kBlock - 1) / kBlock) * uint64_t((height + kBlock - 1) / kBlock);
    // A generous estimate in 64 bits: 4096 for the head, 8192 for a layer's nodes, and 14 bytes
    // plus the pixels for each block. A map of 30000 x 30000 has 469 x 469 = 219961 blocks, about
    // 3.6 GB for one plane of values: one fits, two do not.
    uint64_t size = 4096 + std::strlen(kDictionary);
    for (const auto& plane : m_planes)
        size +=
            8192 + plane->GetLabel().size() + blocks * (14 + (plane->kind == kPlaneCounts ? 8192 : 16384));
    if (size > 0xFFFFFFFFull) {
        m_error = plat::Format("A map of %d x %d pixels with %d planes is too large for an ERDAS IMAGINE file", width,
                               height, GetPlaneCount());
        return false;
    }

    plat::FileReplacement save;
    std::string reason;
    if (!save.Begin(m_path, &reason, true)) {
        m_error = plat::Format("The file \"%s\" could not be created - %s", m_path.c_str(), reason.c_str());
        return false;
    }
    std::FILE* f = std::fopen(save.GetTempPath().c_str(), "wb");
    if (!f) {
        m_error = plat::Format("The file \"%s\" could not be created", m_path.c_str());
        return false;
    }
    const uint32_t modTime = uint32_t(std::time(nullptr));
    const uint32_t dictionaryLength = uint32_t(std::strlen(kDictionary));
    NodeWriter head(0);
    head.Chars("EHFA_HEADER_TAG", true);
    // Points to the file record at byte 64, behind the tag and its padding. That record holds
    // version, free list, root entry, entry length and dictionary position, and is filled up with
    // zeros to byte 128, where the dictionary starts.
    head.U32(64);
    head.Zeros(44);
    head.U32(1);
    head.U32(0);
    head.U32(kEntrySize + dictionaryLength);
    head.U16(kEntrySize);
    head.U32(kEntrySize);
    head.Zeros(46);
    head.Chars(kDictionary, false);
    // The root has no data, only a child: the image header node, which the layers follow as
    // siblings.
    const uint32_t root = head.Entry("root", "root", 0, 0, 0, modTime, false);
    const CTime when(m_acquisitionTime);
    const CTimeSpan offset(m_timeOffset);
    const uint32_t header = head.Entry("--- Brellin image header ---", "Ehdr_BrellinHeader", root, 0, 40, modTime);
    head.SetChild(root, header);
    // The order must stay that of Ehdr_BrellinHeader in the dictionary: description, station,
    // satellite, date, swathe angle.
    for (const std::string& text :
         {plat::Format("Brellin %s image converted to %s format", m_imageTitle.c_str(), m_formatName.c_str()),
          m_stationDescription, m_sourceFileName,
          FormatDate(when, offset, true, false) + " at " + FormatTimeOfDay(when, offset, false, true),
          plat::Format("%.4f", m_satelliteSettings.m_swathe)}) {
        // Converted before it is counted, because the lengths differ: a degree sign is two bytes
        // in UTF-8 and one in Windows-1252.
        const std::string bytes = plat::Utf8ToCp1252(text);
        head.Pointer(uint32_t(bytes.size()));
        head.Chars(bytes, false);
    }
    bool ok = WriteAll(f, head.Bytes().data(), head.Bytes().size());
    if (!ok)
        m_error = WriteFailureText(m_path);
    // The first layer is linked from the image header node, and each later one from the layer
    // before it.
    uint32_t last = header;
    int layer = 0;
    for (auto it = m_planes.begin(); ok && it != m_planes.end(); ++it, ++layer)
        ok = WriteLayer(f, **it, &last, layer);
    CloseGrids();
    // Closing writes out what is still buffered and can fail by itself, on a full disk for
    // instance. The file is closed in either case, but an earlier failure keeps its own message.
    if (std::fclose(f) != 0 && ok) {
        m_error = WriteFailureText(m_path);
        ok = false;
    }
    // What a sun-normalised layer holds has no field of its own in the IMAGINE header that GDAL
    // reads; GDAL's side file carries it beside the layer's name.
    bool notes = false;
    for (const auto& plane : m_planes)
        notes = notes || !plane->note.empty();
    plat::FileReplacement side;
    // Prepared only when some plane has a note. Counts keep their own no-data value here, since
    // they are stored as 16-bit numbers and not as floats.
    if (ok && notes && !PrepareGDALSideFile(side, m_path, GetPlanesInOrder(), double(kNoCount), kExportNoDataValue))
        ok = false;
    // A layer whose block list names data that is not there is never left behind.
    return FinishOutputFile(save, m_path, ok, false, progress, &side);
}
