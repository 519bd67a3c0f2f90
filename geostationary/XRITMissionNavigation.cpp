/*
 * Adapts the general xRIT navigation to single segments of MSG, relayed Meteosat, JMA, COMS and
 * Electro-L images. Each Initialise runs the base's first and then takes the segment's place or
 * the mission's corrections from the file behind the source pointer. The conversion overrides
 * apply that state around the base's calls: a line correction for JMA, COMS and Electro-L, a
 * column shift between the two HRV windows for MSG. A conversion and its inverse must use the same
 * correction with opposite signs. For MSG the window data come from a prologue, looked up through
 * a segment finder.
 */
#include "geostationary/XRITMissionNavigation.h"

#include "core/DateTime.h"
#include "geostationary/COMSXRITFile.h"
#include "geostationary/ElectroXRITFile.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/SEVIRIPrologue.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// The pointer must have been made from a CXRITNavigationSource*, because a void* may only be cast
// back to the type it came from; the dynamic_cast then goes across to the file class. Null, or a
// source that is another kind of file, gives null, and the Initialise methods then go on without
// the mission's data.
template <typename T> T* SourceFile(const void* source)
{
    if (!source)
        return nullptr;
    return dynamic_cast<T*>(static_cast<CXRITNavigationSource*>(const_cast<void*>(source)));
}

// Brings a name field to its exact width, on which the position of the fields after it depends:
// with width 9 "HRV" becomes "HRV______", and a longer text loses its end.
std::string Padded(const std::string& text, size_t width)
{
    std::string out = text.substr(0, width);
    out.resize(width, '_');
    return out;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The prologue record is packed, so a float or integer after a one-byte field need not be aligned;
// memcpy reads it all the same. The pointer moves on by the size of T, so the order of the calls
// is the layout of the record, and the caller must have checked the length.
template <typename T> T Take(const uint8_t*& p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
    return value;
}

} // namespace

// Builds the fixed parts of the wanted name, then goes through the folder and answers the first
// file that has them, compared without regard to case. A time that cannot be converted, a folder
// that cannot be searched and a search without a match all give an empty path.
std::string CXRITFolderSegmentFinder::FindSegment(const std::string& service, int fileTypeCode,
                                                  const std::string& dataSet, int64_t time,
                                                  const std::string& product, int segment)
{
    const time_t t = static_cast<time_t>(time);
    std::tm tm{};
    if (!gmtime_r(&t, &tm))
        return {};
    // Twelve digits and the terminator need 13 bytes. Seconds are dropped, so two times within the
    // same minute look for the same name.
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &tm);
    // The EUMETSAT names: kind-000-service-data set-channel-segment-time-flags.
    std::string channel = "*", part;
    // For 128 and 129 the segment number plays no part: the field is a fixed text, and an empty
    // product, "PRO" or "EPI" leaves the channel open. The other types need both fields, segment 7
    // giving "000007___".
    if (fileTypeCode == 128 || fileTypeCode == 129) {
        part = fileTypeCode == 128 ? "PRO______" : "EPI______";
        if (!product.empty() && !xrit::EqualsNoCase(product, "PRO") && !xrit::EqualsNoCase(product, "EPI"))
            channel = Padded(product, 9);
    } else {
        channel = Padded(product, 9);
        part = plat::Format("%06d___", segment);
    }
    // The names' fields come from received headers: a '*' or '?' in them is a
    // character of the name, never a wildcard, or another slot's segment would
    // answer. Only the kind letter, the channel when none is asked for and the
    // flags at the end may be anything.
    const std::string head = "-000-" + Padded(service, 6) + "-" + Padded(dataSet, 12) + "-";
    const std::string tail = "-" + part + "-" + stamp + "-";
    const bool anyChannel = channel == "*";
    // The length is tested first because substr throws when the position lies past the end of a
    // short name.
    auto sameAt = [](const std::string& name, size_t at, const std::string& text) {
        return name.size() >= at + text.size() && xrit::EqualsNoCase(name.substr(at, text.size()), text);
    };
    plat::FileFinder finder;
    if (!finder.FindFile(m_folder + "/*"))
        return {};
    // The entry is examined after FindNextFile even when that answers false, since false means
    // that no further entry follows; leaving at once would miss the last file.
    for (bool more = true; more;) {
        more = finder.FindNextFile();
        if (finder.IsDirectory() || finder.IsDots())
            continue;
        const std::string name = finder.GetFileName();
        if (!sameAt(name, 1, head))
            continue;
        // The kind letter plus the 25 characters of head (5 + 6 + 1 + 12 + 1) put the channel
        // field at position 26.
        const size_t rest = 1 + head.size();
        bool matches = false;
        if (!anyChannel) {
            matches = sameAt(name, rest, channel + tail);
        } else {
            // With an open channel the tail is tried at each position up to the last one where it
            // still fits into the name.
            for (size_t at = rest; !matches && at + tail.size() <= name.size(); ++at)
                matches = sameAt(name, at, tail);
        }
        if (matches)
            return finder.GetFilePath();
    }
    return {};
}

// MSG ----------------------------------------------------------------------

CMSGXRITNavigation::CMSGXRITNavigation()
{
    m_type = navMSGXRIT;
}

// The base starts from its defaults and Assign does the copying. The virtual call made inside the
// constructor reaches this class's Assign, so a new field has to be added there and not here.
CMSGXRITNavigation::CMSGXRITNavigation(const CMSGXRITNavigation& other) : CXRITNavigation()
{
    m_type = navMSGXRIT;
    Assign(other);
}

void CMSGXRITNavigation::ClearMSG()
{
    m_prologueLoaded = 0;
    m_description = TSEVIRIImageDescription();
    m_hrvBoundary = m_hrvColumnShift = m_hrvShiftActive = 0;
}

// When other is a different kind of navigation the cast gives null: the base part is copied and
// the MSG fields keep their values.
void CMSGXRITNavigation::Assign(const CNavigation& other)
{
    CXRITNavigation::Assign(other);
    if (auto* o = dynamic_cast<const CMSGXRITNavigation*>(&other)) {
        m_prologueLoaded = o->m_prologueLoaded;
        m_description = o->m_description;
        m_hrvBoundary = o->m_hrvBoundary;
        m_hrvColumnShift = o->m_hrvColumnShift;
        m_hrvShiftActive = o->m_hrvShiftActive;
    }
}

// m_hrvShiftActive is left out on purpose of the copy: it depends on which lines the own segment
// holds, while the copied values hold for the whole repeat cycle.
void CMSGXRITNavigation::TakeHRVWindowData(const CMSGXRITNavigation& from)
{
    m_prologueLoaded = from.m_prologueLoaded;
    m_description = from.m_description;
    m_hrvBoundary = from.m_hrvBoundary;
    m_hrvColumnShift = from.m_hrvColumnShift;
}

int CMSGXRITNavigation::Reset()
{
    CXRITNavigation::Reset();
    ClearMSG();
    return 0;
}

bool CMSGXRITNavigation::ReadImageDescription(const uint8_t* buffer, size_t length,
                                              TSEVIRIImageDescription* out)
{
    // The record takes 101 bytes: 5 for projection type and longitude, 2 x 17 for the grids, 48
    // for the coverage, 2 for the directions and 12 for the channels. The fields are gathered in a
    // local copy, so a refused buffer leaves *out untouched.
    if (!buffer || length < CSEVIRIPrologue::kImageDescription + 101 || !out)
        return false;
    const uint8_t* p = buffer + CSEVIRIPrologue::kImageDescription;
    TSEVIRIImageDescription d;
    d.projectionType = Take<uint8_t>(p);
    d.longitude = Take<float>(p);
    for (TSEVIRIGrid* g : {&d.visir, &d.hrv}) {
        g->lines = Take<int32_t>(p);
        g->columns = Take<int32_t>(p);
        g->lineStep = Take<float>(p);
        g->columnStep = Take<float>(p);
        g->origin = Take<uint8_t>(p);
    }
    for (int32_t& c : d.coverage)
        c = Take<int32_t>(p);
    d.processingDirection = Take<uint8_t>(p);
    d.pixelDirection = Take<uint8_t>(p);
    for (uint8_t& c : d.channels)
        c = Take<uint8_t>(p);
    *out = d;
    return true;
}

// Runs in three steps after the base: find and read the prologue, place the boundary of the HRV
// windows, amend the records of the MET5, MET6 and MET7 sets. A source that is no MSG file ends
// early with success. A missing prologue is no failure either; the HRV step is then skipped.
bool CMSGXRITNavigation::Initialise(const void* source, intptr_t arg1, intptr_t arg2)
{
    if (!CXRITNavigation::Initialise(source, arg1, arg2))
        return false;
    auto* file = SourceFile<CMSGXRITFile>(source);
    if (!file)
        return true;
    const std::string service = file->GetFileTypeName(true);
    const std::string set = file->GetDataSetName(true);
    const std::string product = file->GetProductsDescription(true);
    const int64_t time = file->GetImageTime(true);

    // If a description is still loaded at this point it is used again and no file is looked for.
    // Otherwise the old window data are cleared first, so a failed search cannot leave another
    // image's boundary behind.
    if (xrit::StartsWithNoCase(set, "MSG") && !m_prologueLoaded) {
        ClearMSG();
        // The prologue is looked for beside the segment too: a catalogue that lists the folder in
        // name order files the HRV segments before their prologue, and the placement of the HRV
        // windows must not depend on that order.
        CXRITFolderSegmentFinder folder(FolderOf(file->GetName(false, true, true)));
        std::string path;
        // The finder passed in arg2 is asked first; the folder of the segment is the second
        // choice, also when arg2 is 0.
        if (arg2)
            path = reinterpret_cast<CXRITSegmentFinder*>(arg2)->FindSegment(service, 128, set, time, "PRO", 1);
        if (path.empty())
            path = folder.FindSegment(service, 128, set, time, "PRO", 1);
        CMSGXRITFile pro;
        CSEVIRIPrologue prologue;
        if (!path.empty() && pro.Open(path, false) && prologue.OpenFrom(&pro) &&
            ReadImageDescription(prologue.GetBuffer(), prologue.GetLength(), &m_description))
            m_prologueLoaded = 1;
    }

    if (xrit::EqualsNoCase(product, "HRV") && m_prologueLoaded) {
        const int32_t C = m_description.hrv.columns;
        const int g = m_description.hrv.origin;
        // In the coverage array entries 4 and 7 are the south and west edges of the lower HRV
        // window, 8 and 11 those of the upper one.
        const int32_t* v = m_description.coverage;
        if (g == 0 || g == 3) {
            m_hrvBoundary = v[4] - C / 2;
        } else if (g == 1 || g == 2) {
            // Lines counted from the south: line L of the whole image lies at raw line LOFF - L
            // with the whole image's LOFF, which is the segment's plus the lines of the segments
            // before it; the upper window begins at its south line.
            const int64_t segment = file->GetSegmentNumber(true), first = file->GetFirstSegmentNumber(true);
            const int64_t whole = int64_t(m_record.LOFF) + int64_t(m_structure.NL) * (segment - first);
            m_hrvBoundary = int32_t(std::clamp<int64_t>(whole - v[8], INT32_MIN, INT32_MAX));
        }
        // Only a segment with lines of both windows is shifted: its record's offsets are those
        // of its first (southern) line's window. Its raw lines run from LOFF - 1 down to LOFF - NL.
        const int64_t loff = m_record.LOFF;
        // Continuing those numbers, segment 18 covers raw lines -2323 down to -2786, so -2499 lies
        // inside and the shift is on. Segment 19, with LOFF -2786, starts at -2787, already past
        // the boundary, and stays unshifted.
        m_hrvShiftActive = loff - m_structure.NL <= m_hrvBoundary && m_hrvBoundary < loff - 1;
        m_hrvColumnShift = (g == 0 || g == 2) ? v[11] - v[7] : v[7] - v[11];
    }

    const bool met5 = xrit::EqualsNoCase(set, "MET5"), met6 = xrit::EqualsNoCase(set, "MET6"),
               met7 = xrit::EqualsNoCase(set, "MET7");
    // These sets need their offsets, and before the change of relay also their factors, brought to
    // the form the base works with. The sums use 64-bit copies, so that nothing wraps before the
    // range check further down.
    if (met5 || met6 || met7) {
        const int nc = file->GetColumns("", true);
        const int channelSize = file->GetChannelSize("", true);
        int64_t coff = m_record.COFF, loff = m_record.LOFF, cfac = m_record.CFAC, lfac = m_record.LFAC;
        if (time >= xrit::kMeteosatRelayChange) {
            m_rawColumnOrigin = 32;
            m_rawLineOrigin = 0;
            // A column offset of 0 from these two services is replaced by the middle of the image:
            // 3000 columns give 1500, and half the channel size is added to the line offset.
            // Records with another column offset are kept as they are.
            if ((xrit::EqualsNoCase(service, "MSG2") || xrit::EqualsNoCase(service, "MSG3")) && coff == 0) {
                coff = nc / 2;
                loff += channelSize / 2;
                const std::string p = product.substr(0, 4);
                if (xrit::EqualsNoCase(p, "00_7")) {
                    m_rawColumnOrigin = 15;
                    m_rawLineOrigin = -29;
                } else if (xrit::EqualsNoCase(p, "06_4") || xrit::EqualsNoCase(p, "11_5")) {
                    m_rawColumnOrigin = 15;
                    m_rawLineOrigin = -31;
                }
            }
        } else {
            // The old offsets count from the middle of the image and in the other direction: with
            // 5000 columns and a channel size of 5000, offsets of 10 and 10 become 2490 and 2491.
            coff = nc / 2 - coff;
            loff = channelSize / 2 - loff + 1;
            // A factor up to 32767 still fits after the scaling; 40000 would give 2621440000,
            // above the largest int32_t, and the record is refused below.
            cfac *= 65536;
            lfac *= 65536;
            if (met5 && xrit::EqualsNoCase(product, "VIS006")) {
                m_rawColumnOrigin = 18;
                m_rawLineOrigin = 1;
            } else if (met5 &&
                       (xrit::EqualsNoCase(product, "IR_120") || xrit::EqualsNoCase(product, "WV_073"))) {
                coff += 9;
                loff += 1;
                m_rawColumnOrigin = 8;
                m_rawLineOrigin = 1;
            } else if (met7 && xrit::EqualsNoCase(product, "VIS006")) {
                m_rawColumnOrigin = 21;
                m_rawLineOrigin = 1;
            } else if (met7 &&
                       (xrit::EqualsNoCase(product, "IR_120") || xrit::EqualsNoCase(product, "WV_073"))) {
                coff += 8;
                loff -= 1;
                m_rawColumnOrigin = 21;
                m_rawLineOrigin = -3;
            }
        }
        // Old records scaled by 2^16 overflow the field when they were already scaled: such a
        // record has no usable navigation.
        if (cfac < INT32_MIN || cfac > INT32_MAX || lfac < INT32_MIN || lfac > INT32_MAX ||
            coff < INT32_MIN || coff > INT32_MAX || loff < INT32_MIN || loff > INT32_MAX)
            return false;
        // The amended record is checked as a copy and replaces m_record only when CheckRecord has
        // nothing to object, which it tells by an empty text.
        TXRITNavigationRecord r = m_record;
        r.COFF = int32_t(coff);
        r.LOFF = int32_t(loff);
        r.CFAC = int32_t(cfac);
        r.LFAC = int32_t(lfac);
        if (!CheckRecord(m_structure, r).empty())
            return false;
        m_record = r;
    }
    return true;
}

// Raw lines at or below the boundary belong to the other HRV window, so their column is moved
// before the base computes the index. With boundary -2499 and shift 100, column 10 of line -2500
// is looked up as column 110, while on line -2498 it stays 10.
bool CMSGXRITNavigation::PixelToIndex(int column, int line, unsigned* index)
{
    int64_t shifted = column;
    if (m_hrvShiftActive && m_hrvBoundary >= line)
        shifted += m_hrvColumnShift;
    // The shift is the file's: a column it moves past any int is no pixel.
    if (shifted < INT32_MIN || shifted > INT32_MAX)
        return false;
    return CXRITNavigation::PixelToIndex(int(shifted), line, index);
}

bool CMSGXRITNavigation::IndexToPixel(int index, int out[2])
{
    if (!CXRITNavigation::IndexToPixel(index, out))
        return false;
    // The shift changes the column alone, so the line the base answers selects the same window as
    // in PixelToIndex, and subtracting gives the original column back.
    if (m_hrvShiftActive && m_hrvBoundary >= out[1])
        out[0] -= m_hrvColumnShift;
    return true;
}

// Both directions must handle the same fields in the same order. They are written one by one, and
// the description is present only when the prologue flag before it is not 0.
void CMSGXRITNavigation::Serialize(plat::Archive& ar)
{
    CXRITNavigation::Serialize(ar);
    TSEVIRIImageDescription& d = m_description;
    if (ar.IsStoring()) {
        ar << int32_t(1) << m_prologueLoaded;
        if (m_prologueLoaded) {
            ar << d.projectionType << d.longitude;
            for (const TSEVIRIGrid* g : {&d.visir, &d.hrv})
                ar << g->lines << g->columns << g->lineStep << g->columnStep << g->origin;
            for (int32_t c : d.coverage)
                ar << c;
            ar << d.processingDirection << d.pixelDirection;
            for (uint8_t c : d.channels)
                ar << c;
        }
        ar << m_hrvBoundary << m_hrvColumnShift << m_hrvShiftActive;
        return;
    }
    int32_t version = 0;
    ar >> version >> m_prologueLoaded;
    // Cleared first, so that a stream without a description does not leave the previous one in
    // place.
    d = TSEVIRIImageDescription();
    if (m_prologueLoaded) {
        ar >> d.projectionType >> d.longitude;
        for (TSEVIRIGrid* g : {&d.visir, &d.hrv})
            ar >> g->lines >> g->columns >> g->lineStep >> g->columnStep >> g->origin;
        for (int32_t& c : d.coverage)
            ar >> c;
        ar >> d.processingDirection >> d.pixelDirection;
        for (uint8_t& c : d.channels)
            ar >> c;
    }
    ar >> m_hrvBoundary >> m_hrvColumnShift >> m_hrvShiftActive;
}

// JMA and COMS --------------------------------------------------------------

void CLineSegmentXRITNavigation::Assign(const CNavigation& other)
{
    // Another kind of navigation supplies the base part only; the segment record then stays as it
    // was.
    CXRITNavigation::Assign(other);
    if (auto* o = dynamic_cast<const CLineSegmentXRITNavigation*>(&other))
        m_segment = o->m_segment;
}

int CLineSegmentXRITNavigation::Reset()
{
    CXRITNavigation::Reset();
    m_segment = XRITImageSegmentIdentification();
    return 0;
}

void CLineSegmentXRITNavigation::Serialize(plat::Archive& ar)
{
    CXRITNavigation::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t(1) << m_segment.type << m_segment.length << m_segment.sequence << m_segment.total
           << m_segment.firstLine;
        return;
    }
    int32_t version = 0;
    ar >> version >> m_segment.type >> m_segment.length >> m_segment.sequence >> m_segment.total >>
        m_segment.firstLine;
}

bool CLineSegmentXRITNavigation::ImageToRaw(int column, int line, int out[2])
{
    if (!CXRITNavigation::ImageToRaw(column, line, out))
        return false;
    out[1] += LineCorrection();
    return true;
}

bool CLineSegmentXRITNavigation::RawToImage(double column, double line, double* x, double* y)
{
    return CXRITNavigation::RawToImage(column, line - LineCorrection(), x, y);
}

bool CLineSegmentXRITNavigation::RawToImagePixel(int column, int line, int out[2])
{
    return CXRITNavigation::RawToImagePixel(column, line - LineCorrection(), out);
}

bool CLineSegmentXRITNavigation::PixelToIndex(int column, int line, unsigned* index)
{
    return CXRITNavigation::PixelToIndex(column, line - LineCorrection(), index);
}

bool CLineSegmentXRITNavigation::IndexToPixel(int index, int out[2])
{
    if (!CXRITNavigation::IndexToPixel(index, out))
        return false;
    out[1] += LineCorrection();
    return true;
}

CJMAXRITNavigation::CJMAXRITNavigation()
{
    m_type = navJMAXRIT;
}

CJMAXRITNavigation::CJMAXRITNavigation(const CJMAXRITNavigation& other) : CLineSegmentXRITNavigation()
{
    m_type = navJMAXRIT;
    Assign(other);
}

// The segment record is cleared before anything can fail, so a failed call or a source of another
// kind leaves a correction of 0 and not that of an earlier segment.
bool CJMAXRITNavigation::Initialise(const void* source, intptr_t arg1, intptr_t arg2)
{
    m_segment = XRITImageSegmentIdentification();
    if (!CXRITNavigation::Initialise(source, arg1, arg2))
        return false;
    if (auto* file = SourceFile<CJMAXRITFile>(source))
        m_segment = file->GetSegmentIdentification();
    return true;
}

CCOMSXRITNavigation::CCOMSXRITNavigation()
{
    m_type = navCOMSXRIT;
}

CCOMSXRITNavigation::CCOMSXRITNavigation(const CCOMSXRITNavigation& other) : CLineSegmentXRITNavigation()
{
    m_type = navCOMSXRIT;
    Assign(other);
}

// Works as for JMA and then turns the sign of the line factor. INT32_MIN is left alone because its
// negative does not fit an int32_t.
bool CCOMSXRITNavigation::Initialise(const void* source, intptr_t arg1, intptr_t arg2)
{
    m_segment = XRITImageSegmentIdentification();
    if (!CXRITNavigation::Initialise(source, arg1, arg2))
        return false;
    if (auto* file = SourceFile<CCOMSXRITFile>(source))
        m_segment = file->GetSegmentIdentification();
    // The COMS records give the line factor with the opposite sign of the other missions.
    if (m_record.LFAC != INT32_MIN)
        m_record.LFAC = -m_record.LFAC;
    return true;
}

// Electro-L -------------------------------------------------------------------

CElectroXRITNavigation::CElectroXRITNavigation()
{
    m_type = navElectroXRIT;
}

CElectroXRITNavigation::CElectroXRITNavigation(const CElectroXRITNavigation& other) : CXRITNavigation()
{
    m_type = navElectroXRIT;
    Assign(other);
}

void CElectroXRITNavigation::Assign(const CNavigation& other)
{
    CXRITNavigation::Assign(other);
    if (auto* o = dynamic_cast<const CElectroXRITNavigation*>(&other)) {
        m_segment = o->m_segment;
        m_lineOffset = o->m_lineOffset;
    }
}

int CElectroXRITNavigation::Reset()
{
    CXRITNavigation::Reset();
    m_segment = XRITSegmentIdentification();
    m_lineOffset = 0;
    return 0;
}

// Clears the old segment and offset first, so that after a failure no earlier correction stays in
// force. A source that is no Electro-L file keeps the offset 0.
bool CElectroXRITNavigation::Initialise(const void* source, intptr_t arg1, intptr_t arg2)
{
    m_segment = XRITSegmentIdentification();
    m_lineOffset = 0;
    if (!CXRITNavigation::Initialise(source, arg1, arg2))
        return false;
    if (auto* file = SourceFile<CElectroXRITFile>(source)) {
        m_segment = file->GetSegmentIdentification();
        // With 464 lines per segment and a channel size of 2784, sequence 3 and LOFF 1392 give
        // 1392 + 928 - 1392 = 928, the lines before the segment. A LOFF that already allows for
        // them, 464, gives 0.
        const int64_t offset = int64_t(m_record.LOFF) +
                               int64_t(m_structure.NL) * (int64_t(m_segment.sequence) - 1) -
                               file->GetChannelSize("", true) / 2;
        if (offset < INT32_MIN || offset > INT32_MAX)
            return false;
        m_lineOffset = int32_t(offset);
    }
    return true;
}

// The sign is opposite to that of the JMA and COMS class: here the offset is taken off the base's
// raw line and added on the way back. Without a structure record or a segment record the
// correction is 0.
bool CElectroXRITNavigation::ImageToRaw(int column, int line, int out[2])
{
    if (!CXRITNavigation::ImageToRaw(column, line, out))
        return false;
    out[1] -= Correction();
    return true;
}

bool CElectroXRITNavigation::RawToImage(double column, double line, double* x, double* y)
{
    return CXRITNavigation::RawToImage(column, line + Correction(), x, y);
}

bool CElectroXRITNavigation::RawToImagePixel(int column, int line, int out[2])
{
    return CXRITNavigation::RawToImagePixel(column, line + Correction(), out);
}

bool CElectroXRITNavigation::PixelToIndex(int column, int line, unsigned* index)
{
    return CXRITNavigation::PixelToIndex(column, line + Correction(), index);
}

bool CElectroXRITNavigation::IndexToPixel(int index, int out[2])
{
    if (!CXRITNavigation::IndexToPixel(index, out))
        return false;
    out[1] -= Correction();
    return true;
}

// The order of the fields is the stored format, so writing and reading must be changed together.
void CElectroXRITNavigation::Serialize(plat::Archive& ar)
{
    CXRITNavigation::Serialize(ar);
    XRITSegmentIdentification& s = m_segment;
    if (ar.IsStoring()) {
        ar << int32_t(1) << s.type << s.length << s.spacecraft << s.channel << s.sequence << s.plannedStart
           << s.plannedEnd << s.representation << m_lineOffset;
        return;
    }
    int32_t version = 0;
    ar >> version >> s.type >> s.length >> s.spacecraft >> s.channel >> s.sequence >> s.plannedStart >>
        s.plannedEnd >> s.representation >> m_lineOffset;
    // A stored offset beyond 16777216 either way is treated as damage, before a conversion can add
    // it to a line number in plain int arithmetic.
    if (m_lineOffset < -(1 << 24) || m_lineOffset > (1 << 24))
        throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                     "Damaged Electro-L navigation: the line offset is out of range");
}

void RegisterXRITMissionNavigations()
{
    static std::once_flag once;
    // Repeated calls, also from several threads, register the makers once; a second caller waits
    // until the first has finished.
    std::call_once(once, [] {
        RegisterNavigationMaker(navMSGXRIT,
                                [] { return std::unique_ptr<CNavigation>(new CMSGXRITNavigation); });
        RegisterNavigationMaker(navJMAXRIT,
                                [] { return std::unique_ptr<CNavigation>(new CJMAXRITNavigation); });
        RegisterNavigationMaker(navCOMSXRIT,
                                [] { return std::unique_ptr<CNavigation>(new CCOMSXRITNavigation); });
        RegisterNavigationMaker(navElectroXRIT,
                                [] { return std::unique_ptr<CNavigation>(new CElectroXRITNavigation); });
    });
}
