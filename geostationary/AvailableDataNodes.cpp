/*
 * Implements a tree of received data in which a service holds types, a type sub-types, a sub-type
 * times, a time products and a product segments, with each parent owning its children through a
 * map. Searches go down one level at a time, each level finding its own child and passing the
 * remaining keys on. The pointer forms hand out nodes the tree still owns; the copy forms fill a
 * caller's node with a deep copy. First/next walks share one cursor per parent node, so two walks
 * over the same node disturb each other. Copies share opened file objects but never take over the
 * right to delete files on disk.
 */
#include "geostationary/AvailableDataNodes.h"

#include "core/DateTimeTexts.h"
#include "navigation/Navigation.h"
#include "platform/base/Format.h"
#include "polar/AcquiredFile.h"

#include <cstdio>

namespace {

// Makes an independent navigation object of the same concrete type as the source and then assigns
// its contents, since a plain copy through the base class would lose the derived part. Gives null
// for a null source, and also when no object of that type could be created, so callers must expect
// null even where the source had one.
std::unique_ptr<CNavigation> DuplicateNavigation(const CNavigation* other)
{
    if (!other)
        return nullptr;
    std::unique_ptr<CNavigation> copy = CreateNavigationOfSameType(other);
    if (copy)
        copy->Assign(*other);
    return copy;
}

// Deep copy of one level: every node is rebuilt through its copy constructor, which in turn copies
// the levels below. Null entries are dropped, so the target may end up smaller than the source.
// The target is emptied first, which is why the two maps must not be the same one.
template <class Map> void CopyMap(Map& target, const Map& source)
{
    target.clear();
    for (const auto& [key, node] : source)
        if (node)
            target.emplace(key, std::make_unique<typename Map::mapped_type::element_type>(*node));
}

// One step of a first/next walk. At the end it sets the node to null and returns false, leaving
// the key untouched. A null node argument also returns false, without moving the cursor; a null
// key argument just means the caller does not want it.
template <class Map, class Node, class Key>
bool Step(Map& map, typename Map::iterator& cursor, Node** node, Key* key)
{
    if (!node)
        return false;
    if (cursor == map.end()) {
        *node = nullptr;
        return false;
    }
    *node = cursor->second.get();
    if (key)
        *key = cursor->first;
    // Moved on before returning, so the cursor already stands on the entry after the one handed
    // out.
    ++cursor;
    return true;
}

// An entry whose pointer is null counts as not found, so true guarantees a usable node; the
// chained searches below dereference on that promise. On failure the caller's pointer is left as
// it was, hence their initial nullptr. With a null node argument this is a plain test for
// presence. The map is const but the node handed out is not, so const searches still give access
// to nodes that can be changed.
template <class Map, class Key, class Node> bool Lookup(const Map& map, const Key& key, Node** node)
{
    const auto it = map.find(key);
    if (it == map.end() || !it->second)
        return false;
    if (node)
        *node = it->second.get();
    return true;
}

// The copy form of a look-up: the caller's node takes the found one. It takes
// the address of the look-up's result, not its value: the look-up is another
// argument of the same call, and arguments are evaluated in no set order.
template <class Node> bool CopyFound(bool found, Node* const* node, Node& copy)
{
    if (!found || !*node)
        return false;
    copy.CopyFrom(**node);
    return true;
}

} // namespace

// ------------------------------------------------------------------ segment

CAvailableDataSegment::CAvailableDataSegment() = default;

CAvailableDataSegment::CAvailableDataSegment(const CAvailableDataSegment& other)
{
    CopyFrom(other);
}

// The self-assignment guard is needed because CopyFrom starts by resetting the target, which would
// wipe the source if both were the same object.
CAvailableDataSegment& CAvailableDataSegment::operator=(const CAvailableDataSegment& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// Destruction does not act on m_deleteFile: removing the data file takes an explicit call of
// DeleteDataFile beforehand.
CAvailableDataSegment::~CAvailableDataSegment() = default;

// Duplicates the navigation but shares the opened file object, so the file object stays alive
// until the last segment or other holder lets go of it.
void CAvailableDataSegment::CopyFrom(const CAvailableDataSegment& other)
{
    Reset();
    m_path = other.m_path;
    m_compressed = other.m_compressed;
    m_navigation = DuplicateNavigation(other.m_navigation.get());
    m_file = other.m_file;
    // A copy is never the one that owns the file or deletes it.
    m_deleteFile = false;
    m_ownsFile = false;
}

// Also drops a pending request to delete the data file, without carrying it out. Call
// DeleteDataFile first if the file has to go.
void CAvailableDataSegment::Reset()
{
    m_path.clear();
    m_compressed = false;
    m_navigation.reset();
    m_file.reset();
    m_deleteFile = false;
    m_ownsFile = false;
}

// Works at most once per request, because the flag is cleared before the removal is tried. The
// result of the removal is ignored, so a file that is already gone or cannot be removed goes
// unreported and is not tried again. The path itself is kept.
void CAvailableDataSegment::DeleteDataFile()
{
    if (!m_deleteFile)
        return;
    m_deleteFile = false;
    if (!m_path.empty())
        std::remove(m_path.c_str());
}

// Takes ownership and destroys the previous navigation, so pointers to the old one must no longer
// be used. Passing null just clears it.
void CAvailableDataSegment::SetNavigation(std::unique_ptr<CNavigation> navigation)
{
    m_navigation = std::move(navigation);
}

// ------------------------------------------------------------------ product

CAvailableDataProduct::CAvailableDataProduct() = default;

CAvailableDataProduct::CAvailableDataProduct(const CAvailableDataProduct& other)
{
    CopyFrom(other);
}

CAvailableDataProduct& CAvailableDataProduct::operator=(const CAvailableDataProduct& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// Dropping a product from the tree therefore has an effect on disk: if it owns its preview files,
// they are removed along with it. This also holds when a whole time, sub-type or service above it
// is cleared.
CAvailableDataProduct::~CAvailableDataProduct()
{
    Release();
}

// Gives up what the product owns: preview files on disk, navigation and segments. The descriptive
// fields and the path texts stay. Clearing the ownership flag first makes a second call harmless,
// for instance the one from the destructor after a Reset.
void CAvailableDataProduct::Release()
{
    if (m_ownsPreviewFiles) {
        m_ownsPreviewFiles = false;
        for (const std::string* path : {&m_previewPath, &m_navigationPath, &m_overlayMetafilePath})
            if (!path->empty())
                std::remove(path->c_str());
    }
    m_navigation.reset();
    m_segments.clear();
    // The cursor may have pointed at a segment just destroyed; at the end position, GetNextSegment
    // simply returns false.
    m_cursor = m_segments.end();
}

// The owned preview files go in the first Release. The assignment from a default product then runs
// CopyFrom, whose own Release finds nothing left to remove and which puts every field back to its
// initial value.
void CAvailableDataProduct::Reset()
{
    Release();
    *this = CAvailableDataProduct();
}

void CAvailableDataProduct::CopyFrom(const CAvailableDataProduct& other)
{
    // Must come before the paths are overwritten. Release removes the files named by the current
    // paths, so running it after the copying would delete the source's preview files instead of
    // this product's old ones.
    Release();
    m_name = other.m_name;
    m_serviceCode = other.m_serviceCode;
    m_serviceText = other.m_serviceText;
    m_serviceName = other.m_serviceName;
    m_fileTypeCode = other.m_fileTypeCode;
    m_fileTypeText = other.m_fileTypeText;
    m_dataSetName = other.m_dataSetName;
    m_instant = other.m_instant;
    m_timeStamp = other.m_timeStamp;
    m_messageNumber = other.m_messageNumber;
    m_bandKind = other.m_bandKind;
    m_bandNumber = other.m_bandNumber;
    m_wavelength = other.m_wavelength;
    m_satelliteCode = other.m_satelliteCode;
    m_satelliteName = other.m_satelliteName;
    m_passDirection = other.m_passDirection;
    m_inverted = other.m_inverted;
    m_previewPath = other.m_previewPath;
    m_navigationPath = other.m_navigationPath;
    m_overlayMetafilePath = other.m_overlayMetafilePath;
    m_firstSegment = other.m_firstSegment;
    m_lastSegment = other.m_lastSegment;
    m_segmentCount = other.m_segmentCount;
    // The copy gets its own navigation and its own segment nodes, so changing them later does not
    // touch the source.
    m_navigation = DuplicateNavigation(other.m_navigation.get());
    CopyMap(m_segments, other.m_segments);
    // A copy never deletes the preview files.
    m_ownsPreviewFiles = false;
    m_cursor = m_segments.end();
}

void CAvailableDataProduct::SetNavigation(std::unique_ptr<CNavigation> navigation)
{
    m_navigation = std::move(navigation);
}

// Starts the walk again from the first entry. Call it before GetNextSegment, and again after a
// copy, a reset or SetSegment, all of which leave the cursor at the end.
bool CAvailableDataProduct::GetFirstSegment(CAvailableDataSegment** segment, int* number)
{
    m_cursor = m_segments.begin();
    return GetNextSegment(segment, number);
}

bool CAvailableDataProduct::GetNextSegment(CAvailableDataSegment** segment, int* number)
{
    return Step(m_segments, m_cursor, segment, number);
}

bool CAvailableDataProduct::FindSegment(int number, CAvailableDataSegment** segment) const
{
    return Lookup(m_segments, number, segment);
}

bool CAvailableDataProduct::FindSegment(int number, CAvailableDataSegment& copy) const
{
    CAvailableDataSegment* found = nullptr;
    if (!FindSegment(number, &found))
        return false;
    copy.CopyFrom(*found);
    return true;
}

// Adds the segment or replaces the one already held under that number. A replaced segment is
// destroyed here, so earlier pointers to it become invalid. The product keeps ownership; the
// returned pointer is only for use while the segment stays in the map. Any walk in progress ends.
CAvailableDataSegment* CAvailableDataProduct::SetSegment(int number,
                                                         std::unique_ptr<CAvailableDataSegment> segment)
{
    auto& slot = m_segments[number];
    slot = std::move(segment);
    m_cursor = m_segments.end();
    return slot.get();
}

// Lists the held segment numbers as runs. With numbers 1 to 8 expected and 1, 2, 3, 5, 7 and 8
// held, the gap at 4 closes "1-3", the gap at 6 closes "5", and the last number closes "7, 8",
// which gives "(1-3, 5, 7, 8)". A product of one segment or fewer gets an empty text.
std::string CAvailableDataProduct::DescribeSegments() const
{
    if (m_segmentCount <= 1)
        return std::string();
    std::string list;
    // Zero stands for "no run open", which relies on segment numbers starting at 1.
    int runStart = 0;
    auto endRun = [&](int b, int e) {
        std::string text;
        // A dash is used from three numbers upwards; two neighbours are written out with a comma,
        // as in "7, 8".
        if (e > b + 1)
            text = plat::Format("%d-%d", b, e);
        else if (e == b + 1)
            text = plat::Format("%d, %d", b, e);
        else
            text = plat::Format("%d", b);
        if (!list.empty())
            list += ", ";
        list += text;
        runStart = 0;
    };
    for (int i = m_firstSegment; i <= m_lastSegment; ++i) {
        if (m_segments.count(i)) {
            if (runStart == 0)
                runStart = i;
            // No gap follows the last number, so a run that reaches it has to be closed here or it
            // would be missing from the list.
            if (i == m_lastSegment)
                endRun(runStart, i);
        } else if (runStart != 0) {
            endRun(runStart, i - 1);
        }
    }
    // Capped so that the text cannot claim more segments held than the product has.
    const int held = std::min(GetSegmentsHeld(), m_segmentCount);
    return plat::Format("Segments: %d of %d%s%s%s", held, m_segmentCount, list.empty() ? "" : " (",
                        list.c_str(), list.empty() ? "" : ")");
}

std::string CAvailableDataProduct::DescribeService(bool withLabel, bool withSatellite) const
{
    std::string text = withLabel ? "Service: " : "";
    // The satellite is named only when it tells more than the service name, which ends the line
    // anyway; otherwise the same name would appear twice.
    if (withSatellite && !m_satelliteName.empty() && m_satelliteName != m_serviceName)
        text += m_satelliteName + ", ";
    return text + m_serviceText + ", " + m_serviceName;
}

std::string CAvailableDataProduct::DescribeType(bool withLabel) const
{
    return std::string(withLabel ? "Type: " : "") + m_fileTypeText + ", " + m_dataSetName;
}

// The bracket appears only if it has something in it. Channel 4 at 10.8 gives "name (channel 4,
// 10.80µm)"; a band number or wavelength of zero or below is left out, and with both left out the
// name stands alone.
std::string CAvailableDataProduct::DescribeProduct(bool withLabel, bool withBand, bool withWavelength) const
{
    std::string text = std::string(withLabel ? "Product: " : "") + m_name;
    std::string parts;
    if (withBand && m_bandNumber > 0)
        parts = plat::Format("channel %d", m_bandNumber);
    if (withWavelength && m_wavelength > 0) {
        if (!parts.empty())
            parts += ", ";
        // The two escaped bytes are the micro sign in UTF-8, so whoever shows this text must treat
        // it as UTF-8.
        parts += plat::Format("%.2f\xC2\xB5m", m_wavelength);
    }
    if (!parts.empty())
        text += " (" + parts + ")";
    return text;
}

std::string CAvailableDataProduct::DescribeDate(bool shortNames, bool withLabel, bool inUTC) const
{
    return FormatDateText(CTime(m_instant), shortNames, withLabel, inUTC);
}

// The type of the first argument selects the overload: an int64_t means an offset, a bool means
// short names. A plain int converts equally well to both and leaves the call ambiguous, so pass
// offsets as int64_t. The same goes for DescribeTime.
std::string CAvailableDataProduct::DescribeDate(int64_t offset, bool shortNames, bool withLabel) const
{
    return FormatDate(CTime(m_instant), CTimeSpan(offset), shortNames, withLabel);
}

std::string CAvailableDataProduct::DescribeTime(bool withLabel, bool inUTC, bool withZone) const
{
    return FormatTimeText(CTime(m_instant), withLabel, inUTC, withZone);
}

std::string CAvailableDataProduct::DescribeTime(int64_t offset, bool withLabel, bool withZone) const
{
    return FormatTimeOfDay(CTime(m_instant), CTimeSpan(offset), withLabel, withZone);
}

// Joins the single descriptions with CR LF line ends, with date and time always in UTC. The
// segment line comes last because it may be empty; the text then ends in a line break.
std::string CAvailableDataProduct::Describe(bool shortNames, bool withLabels, bool withBand,
                                            bool withWavelength) const
{
    return DescribeService(withLabels, true) + "\r\n" + DescribeType(withLabels) + "\r\n" +
           DescribeProduct(withLabels, withBand, withWavelength) + "\r\n" +
           DescribeDate(shortNames, withLabels, true) + "\r\n" + DescribeTime(withLabels, true, true) +
           "\r\n" + DescribeSegments();
}

// ------------------------------------------------------------------ time

CAvailableDataTime& CAvailableDataTime::operator=(const CAvailableDataTime& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// Emptying the old map destroys the products held so far, including any preview files they own.
// The copied products own none, so the two trees can be destroyed in either order without removing
// a file twice.
void CAvailableDataTime::CopyFrom(const CAvailableDataTime& other)
{
    m_instant = other.m_instant;
    CopyMap(m_products, other.m_products);
    // Needed because a cursor left from an earlier walk would point into the entries just
    // destroyed.
    m_cursor = m_products.end();
}

void CAvailableDataTime::Reset()
{
    m_instant = 86399;
    m_products.clear();
    m_cursor = m_products.end();
}

bool CAvailableDataTime::GetFirstProduct(CAvailableDataProduct** product, std::string* name)
{
    m_cursor = m_products.begin();
    return GetNextProduct(product, name);
}

bool CAvailableDataTime::GetNextProduct(CAvailableDataProduct** product, std::string* name)
{
    return Step(m_products, m_cursor, product, name);
}

bool CAvailableDataTime::FindProduct(const std::string& name, CAvailableDataProduct** product) const
{
    return Lookup(m_products, name, product);
}

bool CAvailableDataTime::FindProduct(const std::string& name, CAvailableDataProduct& copy) const
{
    CAvailableDataProduct* found = nullptr;
    if (!FindProduct(name, &found))
        return false;
    copy.CopyFrom(*found);
    return true;
}

bool CAvailableDataTime::FindSegment(const std::string& product, int number,
                                     CAvailableDataSegment** segment) const
{
    CAvailableDataProduct* p = nullptr;
    // The product is dereferenced only if the search succeeded, thanks to the short-circuit; the
    // other chained searches in the tree rest on the same order.
    return FindProduct(product, &p) && p->FindSegment(number, segment);
}

bool CAvailableDataTime::FindSegment(const std::string& product, int number,
                                     CAvailableDataSegment& copy) const
{
    CAvailableDataProduct* p = nullptr;
    return FindProduct(product, &p) && p->FindSegment(number, copy);
}

// ------------------------------------------------------------------ sub-type

CAvailableDataSubType& CAvailableDataSubType::operator=(const CAvailableDataSubType& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

void CAvailableDataSubType::CopyFrom(const CAvailableDataSubType& other)
{
    m_name = other.m_name;
    CopyMap(m_times, other.m_times);
    // Both tables hold instants by product name rather than pointers to nodes, so they can be
    // copied as they are and refer to the copied times.
    m_latest = other.m_latest;
    m_previous = other.m_previous;
    m_cursor = m_times.end();
}

void CAvailableDataSubType::Reset()
{
    m_name.clear();
    m_times.clear();
    m_latest.clear();
    m_previous.clear();
    m_cursor = m_times.end();
}

bool CAvailableDataSubType::GetFirstTime(CAvailableDataTime** time, int64_t* instant)
{
    m_cursor = m_times.begin();
    return GetNextTime(time, instant);
}

bool CAvailableDataSubType::GetNextTime(CAvailableDataTime** time, int64_t* instant)
{
    return Step(m_times, m_cursor, time, instant);
}

bool CAvailableDataSubType::FindTime(int64_t instant, CAvailableDataTime** time) const
{
    return Lookup(m_times, instant, time);
}

// On failure the caller's node keeps its old contents; on success they are replaced completely.
bool CAvailableDataSubType::FindTime(int64_t instant, CAvailableDataTime& copy) const
{
    CAvailableDataTime* found = nullptr;
    if (!FindTime(instant, &found))
        return false;
    copy.CopyFrom(*found);
    return true;
}

bool CAvailableDataSubType::FindProduct(int64_t instant, const std::string& name,
                                        CAvailableDataProduct** product) const
{
    CAvailableDataTime* t = nullptr;
    return FindTime(instant, &t) && t->FindProduct(name, product);
}

bool CAvailableDataSubType::FindProduct(int64_t instant, const std::string& name,
                                        CAvailableDataProduct& copy) const
{
    CAvailableDataTime* t = nullptr;
    return FindTime(instant, &t) && t->FindProduct(name, copy);
}

bool CAvailableDataSubType::FindSegment(int64_t instant, const std::string& name, int number,
                                        CAvailableDataSegment** segment) const
{
    CAvailableDataTime* t = nullptr;
    return FindTime(instant, &t) && t->FindSegment(name, number, segment);
}

bool CAvailableDataSubType::FindSegment(int64_t instant, const std::string& name, int number,
                                        CAvailableDataSegment& copy) const
{
    CAvailableDataTime* t = nullptr;
    return FindTime(instant, &t) && t->FindSegment(name, number, copy);
}

// Works in two stages: the table gives the instant recorded for the product name, then the normal
// search looks for the node at that instant. The second stage can fail if the time or product is
// no longer in the tree.
bool CAvailableDataSubType::FindLatestProduct(const std::string& name, CAvailableDataProduct** product,
                                              int64_t* instant) const
{
    const auto it = m_latest.find(name);
    if (it == m_latest.end())
        return false;
    // Written before the node is looked up, so it can be set although the result is false. If the
    // table says 1000 but no time 1000 is held, the caller gets 1000 and false. Check the return
    // value, not the instant.
    if (instant)
        *instant = it->second;
    return FindProduct(it->second, name, product);
}

// Same two stages as FindLatestProduct, but through the table of previous instants. A product name
// without an entry there gives false and leaves the instant untouched.
bool CAvailableDataSubType::FindPreviousProduct(const std::string& name, CAvailableDataProduct** product,
                                                int64_t* instant) const
{
    const auto it = m_previous.find(name);
    if (it == m_previous.end())
        return false;
    if (instant)
        *instant = it->second;
    return FindProduct(it->second, name, product);
}

bool CAvailableDataSubType::FindLatestProduct(const std::string& name, CAvailableDataProduct& copy,
                                              int64_t* instant) const
{
    CAvailableDataProduct* p = nullptr;
    // Running the pointer form first means that only the node finally found is deep-copied, not
    // the levels passed on the way.
    return CopyFound(FindLatestProduct(name, &p, instant), &p, copy);
}

bool CAvailableDataSubType::FindPreviousProduct(const std::string& name, CAvailableDataProduct& copy,
                                                int64_t* instant) const
{
    CAvailableDataProduct* p = nullptr;
    return CopyFound(FindPreviousProduct(name, &p, instant), &p, copy);
}

// ------------------------------------------------------------------ type

CAvailableDataType& CAvailableDataType::operator=(const CAvailableDataType& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// Replaces the whole branch below this type, so pointers to its former sub-types, times, products
// and segments become invalid.
void CAvailableDataType::CopyFrom(const CAvailableDataType& other)
{
    m_code = other.m_code;
    m_text = other.m_text;
    CopyMap(m_subTypes, other.m_subTypes);
    m_cursor = m_subTypes.end();
}

void CAvailableDataType::Reset()
{
    m_code = -1;
    m_text.clear();
    m_subTypes.clear();
    m_cursor = m_subTypes.end();
}

bool CAvailableDataType::GetFirstSubType(CAvailableDataSubType** subType, std::string* name)
{
    m_cursor = m_subTypes.begin();
    return GetNextSubType(subType, name);
}

bool CAvailableDataType::GetNextSubType(CAvailableDataSubType** subType, std::string* name)
{
    return Step(m_subTypes, m_cursor, subType, name);
}

bool CAvailableDataType::FindSubType(const std::string& name, CAvailableDataSubType** subType) const
{
    return Lookup(m_subTypes, name, subType);
}

bool CAvailableDataType::FindSubType(const std::string& name, CAvailableDataSubType& copy) const
{
    CAvailableDataSubType* found = nullptr;
    if (!FindSubType(name, &found))
        return false;
    copy.CopyFrom(*found);
    return true;
}

bool CAvailableDataType::FindTime(const std::string& name, int64_t instant, CAvailableDataTime** time) const
{
    CAvailableDataSubType* s = nullptr;
    return FindSubType(name, &s) && s->FindTime(instant, time);
}

// The initial null matters: a failed search leaves the pointer as it was, and CopyFound then
// leaves the caller's node unchanged.
bool CAvailableDataType::FindTime(const std::string& name, int64_t instant, CAvailableDataTime& copy) const
{
    CAvailableDataTime* t = nullptr;
    return CopyFound(FindTime(name, instant, &t), &t, copy);
}

bool CAvailableDataType::FindProduct(const std::string& name, int64_t instant, const std::string& product,
                                     CAvailableDataProduct** out) const
{
    CAvailableDataSubType* s = nullptr;
    return FindSubType(name, &s) && s->FindProduct(instant, product, out);
}

bool CAvailableDataType::FindProduct(const std::string& name, int64_t instant, const std::string& product,
                                     CAvailableDataProduct& copy) const
{
    CAvailableDataProduct* p = nullptr;
    return CopyFound(FindProduct(name, instant, product, &p), &p, copy);
}

bool CAvailableDataType::FindSegment(const std::string& name, int64_t instant, const std::string& product,
                                     int number, CAvailableDataSegment** out) const
{
    CAvailableDataSubType* s = nullptr;
    return FindSubType(name, &s) && s->FindSegment(instant, product, number, out);
}

bool CAvailableDataType::FindSegment(const std::string& name, int64_t instant, const std::string& product,
                                     int number, CAvailableDataSegment& copy) const
{
    CAvailableDataSegment* g = nullptr;
    return CopyFound(FindSegment(name, instant, product, number, &g), &g, copy);
}

// Latest means latest within the named sub-type; other sub-types of this type are not compared.
bool CAvailableDataType::FindLatestProduct(const std::string& name, const std::string& product,
                                           CAvailableDataProduct** out, int64_t* instant) const
{
    CAvailableDataSubType* s = nullptr;
    return FindSubType(name, &s) && s->FindLatestProduct(product, out, instant);
}

bool CAvailableDataType::FindLatestProduct(const std::string& name, const std::string& product,
                                           CAvailableDataProduct& copy, int64_t* instant) const
{
    CAvailableDataProduct* p = nullptr;
    return CopyFound(FindLatestProduct(name, product, &p, instant), &p, copy);
}

bool CAvailableDataType::FindPreviousProduct(const std::string& name, const std::string& product,
                                             CAvailableDataProduct** out, int64_t* instant) const
{
    CAvailableDataSubType* s = nullptr;
    return FindSubType(name, &s) && s->FindPreviousProduct(product, out, instant);
}

bool CAvailableDataType::FindPreviousProduct(const std::string& name, const std::string& product,
                                             CAvailableDataProduct& copy, int64_t* instant) const
{
    CAvailableDataProduct* p = nullptr;
    return CopyFound(FindPreviousProduct(name, product, &p, instant), &p, copy);
}

// ------------------------------------------------------------------ service

CAvailableDataService& CAvailableDataService::operator=(const CAvailableDataService& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// Copies the complete tree below the service, with a duplicate of every navigation object, so it
// can be costly for a large one. Opened files are shared rather than opened again.
void CAvailableDataService::CopyFrom(const CAvailableDataService& other)
{
    m_name = other.m_name;
    CopyMap(m_types, other.m_types);
    m_cursor = m_types.end();
}

// Destroys all nodes below, which also removes the preview files owned by their products.
void CAvailableDataService::Reset()
{
    m_name.clear();
    m_types.clear();
    m_cursor = m_types.end();
}

bool CAvailableDataService::GetFirstType(CAvailableDataType** type, int* code)
{
    m_cursor = m_types.begin();
    return GetNextType(type, code);
}

// Adding or removing types in the middle of a walk is best avoided: the cursor is a map iterator
// and does not survive the removal of the entry it stands on.
bool CAvailableDataService::GetNextType(CAvailableDataType** type, int* code)
{
    return Step(m_types, m_cursor, type, code);
}

bool CAvailableDataService::FindType(int code, CAvailableDataType** type) const
{
    return Lookup(m_types, code, type);
}

bool CAvailableDataService::FindType(int code, CAvailableDataType& copy) const
{
    CAvailableDataType* found = nullptr;
    if (!FindType(code, &found))
        return false;
    copy.CopyFrom(*found);
    return true;
}

// A false result does not tell which level was missing, the type or the sub-type; use FindType
// first if that matters.
bool CAvailableDataService::FindSubType(int code, const std::string& name,
                                        CAvailableDataSubType** subType) const
{
    CAvailableDataType* t = nullptr;
    return FindType(code, &t) && t->FindSubType(name, subType);
}

bool CAvailableDataService::FindSubType(int code, const std::string& name, CAvailableDataSubType& copy) const
{
    CAvailableDataSubType* s = nullptr;
    return CopyFound(FindSubType(code, name, &s), &s, copy);
}

bool CAvailableDataService::FindTime(int code, const std::string& name, int64_t instant,
                                     CAvailableDataTime** time) const
{
    CAvailableDataType* t = nullptr;
    return FindType(code, &t) && t->FindTime(name, instant, time);
}

bool CAvailableDataService::FindTime(int code, const std::string& name, int64_t instant,
                                     CAvailableDataTime& copy) const
{
    CAvailableDataTime* t = nullptr;
    return CopyFound(FindTime(code, name, instant, &t), &t, copy);
}

bool CAvailableDataService::FindProduct(int code, const std::string& name, int64_t instant,
                                        const std::string& product, CAvailableDataProduct** out) const
{
    CAvailableDataType* t = nullptr;
    return FindType(code, &t) && t->FindProduct(name, instant, product, out);
}

bool CAvailableDataService::FindProduct(int code, const std::string& name, int64_t instant,
                                        const std::string& product, CAvailableDataProduct& copy) const
{
    CAvailableDataProduct* p = nullptr;
    return CopyFound(FindProduct(code, name, instant, product, &p), &p, copy);
}

// The longest path through the tree: type, sub-type, time, product, segment. The first missing
// level ends the search with false.
bool CAvailableDataService::FindSegment(int code, const std::string& name, int64_t instant,
                                        const std::string& product, int number,
                                        CAvailableDataSegment** out) const
{
    CAvailableDataType* t = nullptr;
    return FindType(code, &t) && t->FindSegment(name, instant, product, number, out);
}

bool CAvailableDataService::FindSegment(int code, const std::string& name, int64_t instant,
                                        const std::string& product, int number,
                                        CAvailableDataSegment& copy) const
{
    CAvailableDataSegment* g = nullptr;
    return CopyFound(FindSegment(code, name, instant, product, number, &g), &g, copy);
}

bool CAvailableDataService::FindLatestProduct(int code, const std::string& name, const std::string& product,
                                              CAvailableDataProduct** out, int64_t* instant) const
{
    CAvailableDataType* t = nullptr;
    return FindType(code, &t) && t->FindLatestProduct(name, product, out, instant);
}

// The instant may be filled in even when nothing is copied, as in the pointer form it calls.
bool CAvailableDataService::FindLatestProduct(int code, const std::string& name, const std::string& product,
                                              CAvailableDataProduct& copy, int64_t* instant) const
{
    CAvailableDataProduct* p = nullptr;
    return CopyFound(FindLatestProduct(code, name, product, &p, instant), &p, copy);
}

bool CAvailableDataService::FindPreviousProduct(int code, const std::string& name, const std::string& product,
                                                CAvailableDataProduct** out, int64_t* instant) const
{
    CAvailableDataType* t = nullptr;
    return FindType(code, &t) && t->FindPreviousProduct(name, product, out, instant);
}

bool CAvailableDataService::FindPreviousProduct(int code, const std::string& name, const std::string& product,
                                                CAvailableDataProduct& copy, int64_t* instant) const
{
    CAvailableDataProduct* p = nullptr;
    return CopyFound(FindPreviousProduct(code, name, product, &p, instant), &p, copy);
}
