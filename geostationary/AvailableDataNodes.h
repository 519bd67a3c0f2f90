/*
 * Keeps the metadata of received files in nested sorted maps, where a parent holds its children
 * through unique_ptr, so removing an entry frees the branch of nodes beneath it. Callers reach an
 * entry by key through the Find functions, which take one more key for each level they descend, or
 * walk a single level with a GetFirst and GetNext pair. Each container has one cursor for such
 * walks, so interleaved walks of the same object would share it. Find comes in two forms, one
 * answering with a pointer and one filling an object of the caller's. Copying goes through
 * CopyFrom, because a map of unique_ptr cannot be copied as it stands.
 */
#pragma once
// The six levels of the received-data catalogue: service > file type > data
// set > image instant > product > segment. Each level owns the next one.
//
// Order: every level is kept sorted by its key (text keys by byte value,
// numbers ascending), so walking the tree, the tree the browse dialog shows
// and the product it picks by default never depend on how a hash table
// happens to lay out its entries.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Forward declarations suffice because the header holds these classes only through pointers. A
// unique_ptr needs the complete type where it deletes, so the constructors, destructors and
// SetNavigation of the segment and product classes are only declared here and must be defined
// where CNavigation is complete. Defaulting the destructors inline would break sources that
// include this header alone.
class CAcquiredFile;
class CNavigation;

// Leaf of the tree. Its copy operations and destructor are user-declared, so no move operations
// are generated and std::move on a segment still copies it. Hand a segment over by moving the
// unique_ptr that holds it.
class CAvailableDataSegment {
public:
    CAvailableDataSegment();
    CAvailableDataSegment(const CAvailableDataSegment& other);
    CAvailableDataSegment& operator=(const CAvailableDataSegment& other);
    // Virtual because the product's map deletes segments through a pointer to this class, which
    // may refer to a derived one.
    virtual ~CAvailableDataSegment();
    virtual void CopyFrom(const CAvailableDataSegment& other);
    void Reset();

    // Deletes the segment's file from the disk when it was filed as deletable
    // (pruning on); destroying a segment never does.
    void DeleteDataFile();

    // Null when no file is set. The raw pointer keeps nothing alive: a caller that must outlast
    // the segment, or a later SetFile, needs GetSharedFile and its own copy of the shared_ptr.
    CAcquiredFile* GetFile() const { return m_file.get(); }
    const std::shared_ptr<CAcquiredFile>& GetSharedFile() const { return m_file; }
    // Taken by value and moved in, so a caller may pass a copy to go on sharing the file or move
    // its own reference in. The reference held before is dropped, which destroys the old file
    // object if no other holder remains.
    void SetFile(std::shared_ptr<CAcquiredFile> file) { m_file = std::move(file); }
    bool GetDeleteFile() const { return m_deleteFile; }
    void SetDeleteFile(bool on) { m_deleteFile = on; }
    bool GetOwnsFile() const { return m_ownsFile; }
    void SetOwnsFile(bool on) { m_ownsFile = on; }
    CNavigation* GetNavigation() const { return m_navigation.get(); }
    void SetNavigation(std::unique_ptr<CNavigation> navigation);

    std::string m_path;
    bool m_compressed = false;

private:
    // Belongs to this segment alone and is separate from the product's navigation, which is the
    // one scaled for the preview.
    std::unique_ptr<CNavigation> m_navigation;
    // Shared by the segments of every product of one file, so that none is
    // left pointing at an object another one released.
    std::shared_ptr<CAcquiredFile> m_file;
    bool m_deleteFile = false;
    // The segment of the file's first product: the one the file is filed by.
    bool m_ownsFile = false;
};

class CAvailableDataProduct {
public:
    using Segments = std::map<int, std::unique_ptr<CAvailableDataSegment>>;

    CAvailableDataProduct();
    CAvailableDataProduct(const CAvailableDataProduct& other);
    CAvailableDataProduct& operator=(const CAvailableDataProduct& other);
    virtual ~CAvailableDataProduct();
    virtual void CopyFrom(const CAvailableDataProduct& other);
    void Reset();

    // Segments come in ascending number, so 2 comes before 10. The walk is not const because it
    // needs the cursor; a const product has to be walked through GetSegments().
    bool GetFirstSegment(CAvailableDataSegment** segment, int* number = nullptr);
    bool GetNextSegment(CAvailableDataSegment** segment, int* number = nullptr);
    // A const product still hands out a modifiable segment, because unique_ptr does not pass
    // constness on to its target. The tree keeps ownership, so the caller must not delete it.
    bool FindSegment(int number, CAvailableDataSegment** segment) const;
    bool FindSegment(int number, CAvailableDataSegment& copy) const;
    // Replaces any segment of this number; answers the stored one.
    CAvailableDataSegment* SetSegment(int number, std::unique_ptr<CAvailableDataSegment> segment);
    const Segments& GetSegments() const { return m_segments; }
    // Direct changes bypass the cursor. Inserting leaves it valid, as std::map iterators survive
    // insertion, but erasing the entry it stands on leaves it dangling, and the walk must then
    // start again from GetFirstSegment.
    Segments& GetSegments() { return m_segments; }

    int GetSegmentsHeld() const { return static_cast<int>(m_segments.size()); }
    // Compares counts, not numbers: with m_segmentCount at 8, holding 7 answers false and holding
    // 8 answers true whichever numbers they have. A fresh product has a count of 0 and no
    // segments, so it answers true.
    bool IsComplete() const { return GetSegmentsHeld() == m_segmentCount; }

    std::string DescribeSegments() const;
    std::string DescribeService(bool withLabel, bool withSatellite) const;
    std::string DescribeType(bool withLabel) const;
    std::string DescribeProduct(bool withLabel, bool withBand, bool withWavelength) const;
    std::string DescribeDate(bool shortNames, bool withLabel, bool inUTC) const;
    // The type of the first argument picks the overload: a bool selects the form above, an int64_t
    // this one. A plain int such as 0 converts equally well to both and does not compile, so cast
    // an offset to int64_t.
    std::string DescribeDate(int64_t offset, bool shortNames, bool withLabel) const;
    std::string DescribeTime(bool withLabel, bool inUTC, bool withZone) const;
    // Chosen by its first argument in the same way as DescribeDate. Here the two bools that follow
    // also change meaning between the forms.
    std::string DescribeTime(int64_t offset, bool withLabel, bool withZone) const;
    std::string Describe(bool shortNames, bool withLabels, bool withBand, bool withWavelength) const;

    CNavigation* GetNavigation() const { return m_navigation.get(); }
    void SetNavigation(std::unique_ptr<CNavigation> navigation);
    bool GetOwnsPreviewFiles() const { return m_ownsPreviewFiles; }
    // CAvailableData::UpdatePreview sets this when it starts a new preview, and leaves it alone
    // when an existing picture could be loaded.
    void SetOwnsPreviewFiles(bool on) { m_ownsPreviewFiles = on; }

    std::string m_name;
    int m_serviceCode = -1;
    std::string m_serviceText;
    std::string m_serviceName;
    int m_fileTypeCode = -1;
    std::string m_fileTypeText;
    std::string m_dataSetName;
    int64_t m_instant = 86399;
    int64_t m_timeStamp = 86399;
    int m_messageNumber = 0;
    int m_bandKind = -1;
    int m_bandNumber = 0;
    double m_wavelength = 0;
    int m_satelliteCode = -1;
    std::string m_satelliteName;
    int m_passDirection = 0;
    bool m_inverted = false;
    // In this and the next two paths, empty means not named yet. UpdatePreview fills in only the
    // empty ones, so a path set beforehand is kept.
    std::string m_previewPath;
    std::string m_navigationPath;
    std::string m_overlayMetafilePath;
    int m_firstSegment = 0;
    int m_lastSegment = 0;
    int m_segmentCount = 0;

private:
    void Release();

    // ScalePreview takes the image size from this object and writes the preview's reduction factor
    // into it. When scaling fails it is dropped, and PreparePreview then refuses to draw.
    std::unique_ptr<CNavigation> m_navigation;
    Segments m_segments;
    bool m_ownsPreviewFiles = false;
    // Must stay declared after m_segments: members are initialised in declaration order and this
    // one calls end() on the map. It points into this object's own map, so copying it from another
    // product would leave it referring to foreign entries.
    Segments::iterator m_cursor = m_segments.end();
};

class CAvailableDataTime {
public:
    using Products = std::map<std::string, std::unique_ptr<CAvailableDataProduct>>;

    CAvailableDataTime() = default;
    // While the constructor runs, the virtual call reaches this class's CopyFrom and not an
    // override. A derived class must copy its own part in its own constructor. The same holds for
    // the levels below.
    CAvailableDataTime(const CAvailableDataTime& other) { CopyFrom(other); }
    CAvailableDataTime& operator=(const CAvailableDataTime& other);
    virtual ~CAvailableDataTime() = default;
    virtual void CopyFrom(const CAvailableDataTime& other);
    void Reset();

    // Names are compared as text, so a product called "10" is walked before one called "2".
    bool GetFirstProduct(CAvailableDataProduct** product, std::string* name = nullptr);
    bool GetNextProduct(CAvailableDataProduct** product, std::string* name = nullptr);
    bool FindProduct(const std::string& name, CAvailableDataProduct** product) const;
    bool FindProduct(const std::string& name, CAvailableDataProduct& copy) const;
    bool FindSegment(const std::string& product, int number, CAvailableDataSegment** segment) const;
    bool FindSegment(const std::string& product, int number, CAvailableDataSegment& copy) const;
    const Products& GetProducts() const { return m_products; }
    Products& GetProducts() { return m_products; }

    // Separate from the key under which the parent map files this object. Changing it does not
    // move the entry, so key and field have to be set together.
    int64_t m_instant = 86399;

private:
    Products m_products;
    Products::iterator m_cursor = m_products.end();
};

class CAvailableDataSubType {
public:
    using Times = std::map<int64_t, std::unique_ptr<CAvailableDataTime>>;

    CAvailableDataSubType() = default;
    CAvailableDataSubType(const CAvailableDataSubType& other) { CopyFrom(other); }
    CAvailableDataSubType& operator=(const CAvailableDataSubType& other);
    virtual ~CAvailableDataSubType() = default;
    virtual void CopyFrom(const CAvailableDataSubType& other);
    void Reset();

    // Walks from the smallest instant to the largest, since the map is keyed by the number itself.
    bool GetFirstTime(CAvailableDataTime** time, int64_t* instant = nullptr);
    bool GetNextTime(CAvailableDataTime** time, int64_t* instant = nullptr);
    bool FindTime(int64_t instant, CAvailableDataTime** time) const;
    bool FindTime(int64_t instant, CAvailableDataTime& copy) const;
    bool FindProduct(int64_t instant, const std::string& name, CAvailableDataProduct** product) const;
    bool FindProduct(int64_t instant, const std::string& name, CAvailableDataProduct& copy) const;
    bool FindSegment(int64_t instant, const std::string& name, int number,
                     CAvailableDataSegment** segment) const;
    bool FindSegment(int64_t instant, const std::string& name, int number, CAvailableDataSegment& copy) const;
    bool FindLatestProduct(const std::string& name, CAvailableDataProduct** product,
                           int64_t* instant = nullptr) const;
    bool FindPreviousProduct(const std::string& name, CAvailableDataProduct** product,
                             int64_t* instant = nullptr) const;
    bool FindLatestProduct(const std::string& name, CAvailableDataProduct& copy,
                           int64_t* instant = nullptr) const;
    bool FindPreviousProduct(const std::string& name, CAvailableDataProduct& copy,
                             int64_t* instant = nullptr) const;
    const Times& GetTimes() const { return m_times; }
    Times& GetTimes() { return m_times; }

    std::string m_name;
    // Both maps go from product name to an instant, not to an object. Nothing ties them to
    // m_times: erasing a time there leaves its instant here, so code that removes times must bring
    // these up to date as well.
    std::map<std::string, int64_t> m_latest;
    std::map<std::string, int64_t> m_previous;

private:
    Times m_times;
    Times::iterator m_cursor = m_times.end();
};

class CAvailableDataType {
public:
    using SubTypes = std::map<std::string, std::unique_ptr<CAvailableDataSubType>>;

    CAvailableDataType() = default;
    CAvailableDataType(const CAvailableDataType& other) { CopyFrom(other); }
    CAvailableDataType& operator=(const CAvailableDataType& other);
    virtual ~CAvailableDataType() = default;
    virtual void CopyFrom(const CAvailableDataType& other);
    void Reset();

    bool GetFirstSubType(CAvailableDataSubType** subType, std::string* name = nullptr);
    bool GetNextSubType(CAvailableDataSubType** subType, std::string* name = nullptr);
    bool FindSubType(const std::string& name, CAvailableDataSubType** subType) const;
    bool FindSubType(const std::string& name, CAvailableDataSubType& copy) const;
    bool FindTime(const std::string& name, int64_t instant, CAvailableDataTime** time) const;
    bool FindTime(const std::string& name, int64_t instant, CAvailableDataTime& copy) const;
    // Keys run from the upper level to the lower one: data set, instant, product. The data set
    // level takes the instant first, because its own name is no longer needed.
    bool FindProduct(const std::string& name, int64_t instant, const std::string& product,
                     CAvailableDataProduct** out) const;
    bool FindProduct(const std::string& name, int64_t instant, const std::string& product,
                     CAvailableDataProduct& copy) const;
    bool FindSegment(const std::string& name, int64_t instant, const std::string& product, int number,
                     CAvailableDataSegment** out) const;
    bool FindSegment(const std::string& name, int64_t instant, const std::string& product, int number,
                     CAvailableDataSegment& copy) const;
    // The latest and the previous instant filed for a product name in a data set.
    bool FindLatestProduct(const std::string& name, const std::string& product, CAvailableDataProduct** out,
                           int64_t* instant = nullptr) const;
    // The first string is the data set and the second the product. Both have the same type, so
    // swapped arguments compile and simply look for the wrong entry.
    bool FindLatestProduct(const std::string& name, const std::string& product, CAvailableDataProduct& copy,
                           int64_t* instant = nullptr) const;
    bool FindPreviousProduct(const std::string& name, const std::string& product, CAvailableDataProduct** out,
                             int64_t* instant = nullptr) const;
    bool FindPreviousProduct(const std::string& name, const std::string& product, CAvailableDataProduct& copy,
                             int64_t* instant = nullptr) const;
    const SubTypes& GetSubTypes() const { return m_subTypes; }
    SubTypes& GetSubTypes() { return m_subTypes; }

    int m_code = -1;
    std::string m_text;

private:
    SubTypes m_subTypes;
    SubTypes::iterator m_cursor = m_subTypes.end();
};

// Top node declared here. Destroying it destroys the types, data sets, times, products and
// segments below through their unique_ptrs, and with them every raw pointer callers obtained from
// it becomes invalid.
class CAvailableDataService {
public:
    using Types = std::map<int, std::unique_ptr<CAvailableDataType>>;

    CAvailableDataService() = default;
    CAvailableDataService(const CAvailableDataService& other) { CopyFrom(other); }
    CAvailableDataService& operator=(const CAvailableDataService& other);
    virtual ~CAvailableDataService() = default;
    virtual void CopyFrom(const CAvailableDataService& other);
    void Reset();

    bool GetFirstType(CAvailableDataType** type, int* code = nullptr);
    bool GetNextType(CAvailableDataType** type, int* code = nullptr);
    bool FindType(int code, CAvailableDataType** type) const;
    bool FindType(int code, CAvailableDataType& copy) const;
    bool FindSubType(int code, const std::string& name, CAvailableDataSubType** subType) const;
    bool FindSubType(int code, const std::string& name, CAvailableDataSubType& copy) const;
    bool FindTime(int code, const std::string& name, int64_t instant, CAvailableDataTime** time) const;
    bool FindTime(int code, const std::string& name, int64_t instant, CAvailableDataTime& copy) const;
    bool FindProduct(int code, const std::string& name, int64_t instant, const std::string& product,
                     CAvailableDataProduct** out) const;
    bool FindProduct(int code, const std::string& name, int64_t instant, const std::string& product,
                     CAvailableDataProduct& copy) const;
    // The full path takes five keys: type code, data set name, instant, product name and segment
    // number. Each level further down offers the same search with the leading key removed.
    bool FindSegment(int code, const std::string& name, int64_t instant, const std::string& product,
                     int number, CAvailableDataSegment** out) const;
    bool FindSegment(int code, const std::string& name, int64_t instant, const std::string& product,
                     int number, CAvailableDataSegment& copy) const;
    // No instant is passed in, as finding it is the purpose. A caller that needs it supplies the
    // optional last pointer.
    bool FindLatestProduct(int code, const std::string& name, const std::string& product,
                           CAvailableDataProduct** out, int64_t* instant = nullptr) const;
    bool FindLatestProduct(int code, const std::string& name, const std::string& product,
                           CAvailableDataProduct& copy, int64_t* instant = nullptr) const;
    bool FindPreviousProduct(int code, const std::string& name, const std::string& product,
                             CAvailableDataProduct** out, int64_t* instant = nullptr) const;
    bool FindPreviousProduct(int code, const std::string& name, const std::string& product,
                             CAvailableDataProduct& copy, int64_t* instant = nullptr) const;
    const Types& GetTypes() const { return m_types; }
    Types& GetTypes() { return m_types; }

    std::string m_name;

private:
    Types m_types;
    // As in the other levels, initialised from the map above it and therefore declared after it.
    Types::iterator m_cursor = m_types.end();
};
