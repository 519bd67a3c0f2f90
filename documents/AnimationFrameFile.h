#pragma once
// The frame data file of an animation (".afd"): a 20-byte header, frame
// blocks (raw bottom-up bitmap bits or one LZ4 block of them) and the frame
// index at the end. The live index is never overwritten in place: a new one is
// written beside it and the header is moved over afterwards, so a crash at any
// point leaves a header that points at a whole index.
#include "platform/base/Dib.h"
#include "platform/base/File.h"

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace plat {
class Canvas;
class IProgressNotification;
} // namespace plat

struct TGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};
    bool operator==(const TGuid&) const = default;
    bool IsNull() const { return *this == TGuid(); }
};

// 1970-01-01 23:59:59 UTC: a frame without a time.
constexpr int64_t kAnimationNoTime = 86399;

struct CAnimationHeader {
    static constexpr int kSize = 20;
    int64_t dataStart = 0;
    int64_t indexOffset = 0;
};

struct CAnimationData {
    static constexpr int kSize = 52;
    int64_t offset = 0;
    int32_t size = 0;
    int32_t compression = 0;
    int64_t time = kAnimationNoTime;
    int64_t timeOffset = 0;
    TGuid id;
    int64_t End() const { return offset + int64_t(size); }
    bool operator==(const CAnimationData&) const = default;
};

struct CAnimationSpace {
    int64_t offset = 0;
    int64_t size = 0;
    int64_t End() const { return offset + size; }
};

struct CAnimationTrailer {
    static constexpr int kFixedSize = 24;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stripFlag = 0;
    int32_t bitsPerPixel = 0;
    std::vector<CAnimationData> frames;
    std::list<CAnimationSpace> gaps;
    bool SameFormat(const CAnimationTrailer& other) const
    {
        return width == other.width && height == other.height && stripFlag == other.stripFlag &&
               bitsPerPixel == other.bitsPerPixel;
    }
};

class CAnimationFrame {
public:
    // The rows a frame with the strip flag has below its picture.
    static constexpr plat::DibPoint StripSize() { return {0, 18}; }

    bool Create(int width, int height, bool stripFlag, int bitsPerPixel, uint32_t fillColour);
    bool CreateFromFormat(const CAnimationTrailer& format, uint32_t fillColour);
    // A frame of the format whose pixels are all zero bytes, none of them written: a buffer that
    // frames are read into costs no time until a frame is.
    bool CreateToReadInto(const CAnimationTrailer& format);
    // Black, as a fill with black makes it, in bands of rows: the progress receives the part done
    // after each band, and a cancel ends it early (false).
    bool FillBlack(plat::IProgressNotification* progress = nullptr);
    bool Fill(uint32_t colour);
    void Clear();
    bool IsValid() const { return m_valid; }
    // Copies the frame rectangle of the bitmap to (x1, y1)-(x2, y2) of the canvas: a plain copy
    // when the sizes match; shrunk more than 4 times along a side, the average of the area each
    // pixel the canvas shows covers (AreaAverageCopy of that part only); else stretched in the
    // canvas's stretch mode.
    bool Draw(plat::Canvas* dc, int x1, int y1, int x2, int y2) const;
    // The frame shown at width x height: each pixel the average of the frame area it covers
    // (AreaAverageCopy), 32-bit. Reads the whole frame once and changes nothing, so a worker may
    // make it while the frame is not written. Invalid when the frame is, or the size is not
    // positive. Throws plat::PictureException when memory is short.
    plat::Dib MakeDisplayCopy(int width, int height) const;
    // The frame's pixels the last Draw read: what a paint costs.
    uint64_t GetDrawReads() const { return m_drawReads; }
    // Copies the frame (or the source area of it) into the target area of another bitmap;
    // empty rectangles mean the whole.
    bool DrawInto(plat::Dib& target, const plat::DibRect& destination = {},
                  const plat::DibRect& source = {}) const;

    bool NewId();
    void SetId(const TGuid& id) { m_id = id; }
    const TGuid& GetId() const { return m_id; }
    void SetTime(int64_t time, int64_t timeOffset)
    {
        m_time = time;
        m_timeOffset = timeOffset;
    }
    int64_t GetTime() const { return m_time; }
    int64_t GetTimeOffset() const { return m_timeOffset; }
    const plat::DibRect& GetRect() const { return m_rect; }
    int GetWidth() const { return m_rect.Width(); }
    int GetHeight() const { return m_rect.Height(); }
    plat::DibPoint GetSize() const { return {m_rect.Width(), m_rect.Height()}; }
    bool GetStripFlag() const { return m_stripFlag; }
    int GetBitsPerPixel() const { return m_bpp; }
    plat::Dib& GetBitmap() { return m_bitmap; }
    const plat::Dib& GetBitmap() const { return m_bitmap; }
    const std::string& GetError() const { return m_error; }

private:
    bool Make(int width, int height, bool stripFlag, int bitsPerPixel);

    bool m_valid = false;
    int64_t m_time = kAnimationNoTime;
    int64_t m_timeOffset = 0;
    TGuid m_id;
    plat::DibRect m_rect;
    bool m_stripFlag = false;
    int m_bpp = 0;
    plat::Dib m_bitmap;
    std::string m_error;
    mutable uint64_t m_drawReads = 0;
};

// One record of a copy's plan: what the copy writes for a frame of its source, and where.
struct CAnimationPlannedRecord {
    enum class Kind {
        raw,      // the frame's bytes, read from the source
        packed,   // the frame's LZ4 block, or its bytes where that block would be no smaller
        black,    // the plan's black LZ4 block, for a frame the source cannot give
        hole,     // a raw record over bytes never written: a black frame that costs no write
        noPixels, // a record that names no pixels, and plays black
    };
    int source = -1;  // the frame of the source
    int position = 0; // the record's place in the copy's index
    // Where it goes in the index when written, among the records of the copy and those written
    // before it: the records are written in the order of their source's blocks, not their places.
    int insert = 0;
    Kind kind = Kind::raw;
    int64_t offset = 0;      // where its block starts, or at the latest when `exactOffset` is false
    int64_t padding = 0;     // bytes left unwritten before it
    int64_t size = 0;        // its block's bytes, or at most these when `exactSize` is false
    bool exactOffset = true; // the offset is known before the write, not only bounded
    bool exactSize = true;   // the size is, too: a packed block's is known only once compressed
    bool unreadable = false; // the source cannot give the frame
    // The record of the plan, written before it, whose block it names: the black frames of a
    // copy share one black block (the player's copy one hole, where its folder keeps none), and
    // records that name one block of the source name one block of the copy (a packed record
    // where that block came out LZ4; it keeps a block's place of its own in case it did not).
    // -1: a block of its own.
    int shares = -1;
    // The bytes of the copy it takes in the copy's folder, pages shared with the record before
    // it counted there; after a packed block, what it adds to the pages the blocks from that one
    // on may touch.
    int64_t takes = 0;
    // What the records after it whose sizes are known, and the index, take at most: the room a
    // packed block asks beside its own once it is compressed.
    int64_t after = 0;
    bool operator==(const CAnimationPlannedRecord&) const = default;
};

// Everything a copy of frames will write, made before its first byte by the file that then
// writes it: the room asked of the folder, the budget and a refusal are its totals.
struct CAnimationCopyPlan {
    int64_t frameBytes = 0;
    bool keepsHoles = true; // the copy's folder takes nothing for bytes never written
    bool dense = false;     // raw blocks follow each other, not their source's place in a page
    bool noPixelsForUnreadable = false;
    int64_t start = 0; // where the first block may go
    std::vector<CAnimationPlannedRecord> records;
    std::vector<uint8_t> blackBlock; // the LZ4 block of a black frame, when a record takes it
    int64_t end = 0;                 // where the blocks end at the latest
    int64_t indexBytes = 0;
    int64_t length = 0; // the copy's length at most
    // What the copy takes in its folder at most (header, blocks, padding and index, as that
    // folder keeps them): the room it asks. For an appending copy, what it adds.
    int64_t takes = 0;
    // What the copy takes with its packed blocks left out, whose sizes only compressing tells:
    // the room asked before its first byte, and what its budget refuses then.
    int64_t known = 0;
    // 255 x the stored bytes of the source's LZ4 blocks, 1 x its other stored bytes (each byte
    // once), the zeros of its raw frames' holes where the copy's folder keeps none, one frame,
    // and the copy's header and index with the pages in which they and the blocks start and end.
    int64_t budget = 0;
    std::string refusal; // why the copy is not written, with its figures; empty when it may be
};

// What a copy of an animation's frames is asked to be.
struct CAnimationCopyRequest {
    std::vector<int> frames; // the source's frames, in the order they are written
    // Where each goes in the copy's index; empty: one after the other from the copy's end.
    std::vector<int> positions;
    bool compress = false;
    // A frame the source cannot give is a record without pixels (a playback copy), or the
    // black block (a copy that is saved).
    bool noPixelsForUnreadable = false;
    std::vector<bool> undecodable; // frames a walk found their blocks not to give
    bool keepsHoles = true;        // of the copy's folder
};

class CAnimationFrameFile {
public:
    // Frames larger than this are refused, whatever a file's index claims.
    static constexpr int64_t kMaxFrameBytes = int64_t(1) << 30;
    static constexpr int kMaxDimension = 32767;
    // LZ4 gives back at most this many bytes for each byte of a block.
    static constexpr int64_t kMaxLz4Ratio = 255;

    CAnimationFrameFile() = default;
    ~CAnimationFrameFile();
    CAnimationFrameFile(const CAnimationFrameFile&) = delete;
    CAnimationFrameFile& operator=(const CAnimationFrameFile&) = delete;

    // The progress receives the part of the index read and checked; a Cancel ends the open
    // ("Cancelled", refused: trying again would not ask).
    bool Open(const std::string& path, bool writable, plat::IProgressNotification* progress = nullptr);
    // Opens for writing the empty file made for it beforehand (under a name nobody could guess),
    // never one put in its place: a missing file is not made again and a link is not followed.
    bool OpenMadeFile(const std::string& path, plat::IProgressNotification* progress = nullptr);
    bool Close(bool saveIndex);
    bool IsOpen() const { return m_open; }
    bool IsWritable() const { return m_open && m_writable; }
    bool IsChanged() const { return m_changed; }
    const std::string& GetPathName() const { return m_path; }
    int GetFrameCount() const { return m_open ? int(m_trailer.frames.size()) : 0; }
    int GetLastFrameIndex() const { return GetFrameCount() - 1; }
    int GetWidth() const { return m_open ? m_trailer.width : 0; }
    int GetHeight() const { return m_open ? m_trailer.height : 0; }
    // The frames' width and height; zeros when not open.
    plat::DibPoint GetFrameSize() const { return {GetWidth(), GetHeight()}; }
    bool GetStripFlag() const { return m_open && m_trailer.stripFlag != 0; }
    int GetBitsPerPixel() const { return m_open ? m_trailer.bitsPerPixel : 0; }
    const CAnimationTrailer& GetFormat() const { return m_trailer; }
    const CAnimationHeader& GetHeader() const { return m_header; }
    // Where the frame index ends: all of the file that its frames and index use.
    int64_t GetIndexEnd() const { return m_open ? m_indexEnd : 0; }
    bool GetFrameRecord(int index, CAnimationData& record) const;
    bool GetFrameTime(int index, int64_t& time) const;
    bool HasFrameWithId(const TGuid& id) const;
    bool HasSameFormat(const CAnimationFrameFile& other) const;
    bool HasSameIndex(const CAnimationFrameFile& other) const;
    bool IsCompatible(const CAnimationFrame& frame) const;

    bool ReadFrame(int index, CAnimationFrame& frame);
    // Reads the frame that a record of a file names through a descriptor of that file of the
    // reader's own (by pread: no position is shared), where its index is not at hand: another
    // thread than the index's owner reads a frame from a copy of its record. The block must lie in
    // [dataStart, dataEnd). Fills the frame's time and identifier; false with the reason.
    static bool ReadFrameBlock(int fd, const CAnimationData& record, int64_t dataStart, int64_t dataEnd,
                               CAnimationFrame& frame, std::string& error);
    // The frame format, the header and the first frame's record of the file open at fd, read from
    // its header and the start of its index alone, whatever the file holds: what a look at its first
    // frame needs (with ReadFrameBlock). False with the reason, or for a file without frames.
    static bool ReadFirstRecord(int fd, CAnimationTrailer& format, CAnimationHeader& header,
                                CAnimationData& first, std::string& error);
    // Inserts the frame at the position; answers it, or -1. A frame of another format than the
    // file's frames is refused (the frames already there stay).
    int WriteFrame(const CAnimationFrame& frame, int index, bool compress);
    // limitKind: 0 frames, 1 hours, 2 minutes. The oldest frames that the limit drops go in one
    // pass, however many they are.
    int AddFrame(const CAnimationFrame& frame, int limit, int limitKind, bool compress);
    bool RemoveFrame(int index, bool withUndo);
    bool RemoveAllFrames(bool withUndo);
    int FindFrameNearTime(int64_t time, int startIndex) const;
    // Copies every frame; the unreadable ones are copied black and named in GetSkippedFrames. The
    // copy is planned first: a plan that its budget or the folder's room refuses writes nothing,
    // and a copy that wrote other than its plan fails. An animation without frames is copied as
    // one too.
    bool SaveCopyAs(const std::string& path, bool compress, int maxFrames,
                    plat::IProgressNotification* progress = nullptr);
    const std::vector<int>& GetSkippedFrames() const { return m_skipped; }
    // The plan the last SaveCopyAs made (and, unless it was refused, wrote by).
    const CAnimationCopyPlan& GetLastCopyPlan() const { return m_lastCopyPlan; }
    bool SaveIndex();
    bool Undo();
    bool Redo();
    bool CanUndo() const { return m_undoPosition < int(m_undo.size()); }
    bool CanRedo() const { return m_undoPosition > 0; }

    // QuickTime Animation-codec movie into this file (and, with compression, a raw second file).
    bool ImportQuickTimeMovie(const std::string& moviePath, const std::string& compressedPath,
                              const std::string& rawPath, bool compress, int maxFrames,
                              plat::IProgressNotification* progress = nullptr);

    // Whether the block of a frame could give the frame at all: a raw block is the whole bitmap,
    // an LZ4 block expands at most by its codec's ratio and is never longer than the codec makes
    // the frame at worst (LZ4_compressBound), and both lie inside the data area. A
    // frame that cannot is unreadable without a byte of it being read.
    bool MayHoldFrame(int index) const;
    // Why the frame's block cannot give the frame, as MayHoldFrame judges it; empty when it may.
    std::string WhyNoFrame(int index) const;
    // Whether the frame's record names stored pixels; a frame that could not be read when a copy
    // was made is kept in the copy without them, and plays black.
    bool StoresPixels(int index) const;
    // The frame format of a file without frames, for one whose first frames hold no pixels.
    bool SetFormat(const CAnimationTrailer& format);
    // Inserts a frame that holds no pixels, with the record's time, time offset and identifier;
    // answers its position, or -1.
    int WriteUnreadableFrame(const CAnimationData& record, int index);
    // Inserts into a batch a raw frame of zero bytes left a hole, with the record's time, time
    // offset and identifier: a black frame kept so by the file it comes from costs no write and
    // no room. Answers its position, or -1.
    int WriteHoleFrame(const CAnimationData& record, int index);
    // The same header, format and frame records: a copy holds the index that was checked.
    bool HasIdenticalIndex(const CAnimationFrameFile& other) const;
    // A file that nobody reads until it is complete (a copy being made) takes its frames
    // appended one after the other without an index after each; EndBatch writes the one index.
    bool BeginBatch();
    bool EndBatch();
    // The plan of a copy of the source's frames into this file, which is open for writing in a
    // batch (or, when not open, a new file: its header and empty index). Its records come in the
    // order of the source's blocks, whatever the order of their places in the index, and raw
    // frames keep their source's place within a page, so that its pages of holes stay holes and
    // blocks that share a page there share one in the copy, unless that takes more than laying
    // them one after the other. A plan that would take more than its budget is refused, with its
    // figures.
    CAnimationCopyPlan PlanCopy(const CAnimationFrameFile& source,
                                const CAnimationCopyRequest& request) const;
    // Writes record k of the plan, after records 0 to k - 1; `frame` holds the pixels read for a
    // raw or packed record, or is null where they could not be read (a raw record is then left
    // without pixels, a packed one takes the black block). A packed block, once compressed and
    // before it is written, is held to the plan's budget and asks `room` (when given) for what it
    // takes with the rest of the copy (its `after`): a refusal, with its figures, fails the write.
    // Answers the record's place, or -1.
    int WritePlanned(const CAnimationCopyPlan& plan, size_t k, const CAnimationData& record,
                     const CAnimationFrame* frame,
                     const std::function<std::string(int64_t bytes)>& room = nullptr);
    // Whether record k of the plan names the block of the record it shares, written before it, and
    // needs no frame: a packed record does only where that block came out LZ4.
    bool NamesBlock(const CAnimationCopyPlan& plan, size_t k) const;
    // After the last record: whether what the batch wrote is what the plan said (every record at
    // its place, of its kind, within its size; the file within the plan's length and pages).
    bool CheckPlanned(const CAnimationCopyPlan& plan);
    // Where the next block of a batch goes; -1 outside a batch.
    int64_t GetBatchEnd() const { return m_batch ? m_batchEnd : -1; }
    // The bytes of the pages the last batch wrote a byte of, header and index left out.
    int64_t GetBatchPagesWritten() const { return m_batchPages * kPageBytes; }
    static constexpr int64_t kPageBytes = 4096;

    // The open file, for copying exactly the bytes that were checked.
    int GetDescriptor() const { return m_open ? m_file.GetDescriptor() : -1; }

    // Whether the frame's block gives back its frame when read: a raw block of the whole bitmap,
    // or an LZ4 block whose sequences give back exactly the bitmap's bytes. An LZ4 block is
    // walked once, in pieces, without writing what it gives (in time of its own length, holding
    // no frame); the progress receives the part of it walked, and a cancel ends the walk with false.
    // While the file is open for reading only, records that name the same block share the
    // answer of one walk of it (a cancelled walk answers nothing and is walked again).
    bool Decodes(int index, plat::IProgressNotification* progress = nullptr);
    // Whether the frame is a raw block of which the file stores no byte: a black frame kept as a
    // hole, whose copy takes no room either.
    bool LiesInAHole(int index) const;

    // What the changes of the index cost so far, in records handled (read by tests: a cost that
    // grows with the square of the frames shows here, whatever the machine's speed).
    struct TIndexWork {
        int64_t gapRebuilds = 0;    // times the free space between blocks was found again
        int64_t recordsSorted = 0;  // records those rebuilds sorted
        int64_t recordsShifted = 0; // records moved in the index by removals
    };
    const TIndexWork& GetIndexWork() const { return m_indexWork; }

    // The reason of the last failure.
    const std::string& GetError() const { return m_error; }
    // The last Open failed on what the file holds, not on reaching it, or was cancelled: trying
    // again cannot help.
    bool WasRefused() const { return m_refused; }

private:
    void Reset();
    bool Fail(const std::string& text);
    // Tells the test programs' watch that work growing with the file runs on the window's thread.
    static void OffTheWindowThread(const char* what);
    bool OpenWith(const std::string& path, unsigned flags, bool writable,
                  plat::IProgressNotification* progress);
    int64_t EndOfData() const;
    // Throws when a file opened for reading holds more than its index names, or its index
    // claims more than the file holds. These checks, and the measure of the blocks, report to
    // `progress` and end the open when it says Cancel.
    void CheckExtent(int64_t length, plat::IProgressNotification* progress) const;
    // Throws when the index names more frame bytes than the stored blocks can give back.
    void CheckBudget(plat::IProgressNotification* progress) const;
    // Walks the sequences of the LZ4 block of a record (see Decodes); `answered` is false when
    // the walk ended on a read that failed or a cancel, not on what the block holds.
    bool WalkLz4Block(const CAnimationData& d, plat::IProgressNotification* progress, bool& answered);
    // The bytes of frame blocks the file stores (each once, holes left out) and the frame bytes
    // they can give back at most, with the zeros of raw frames' holes; and the bytes that the
    // raw frames' blocks hold, stored or hole, each once.
    // `lz4` receives the stored bytes of LZ4 blocks, `holes` the bytes of raw frames' holes.
    // Given `progress` (by an open's checks), it reports to it and ends the open when it says
    // Cancel.
    void MeasureBlocks(int64_t& stored, int64_t& giving, int64_t& raw, int64_t* lz4 = nullptr,
                       int64_t* holes = nullptr, plat::IProgressNotification* progress = nullptr) const;
    // Inserts into a batch a raw frame of zero bytes left a hole at the offset (see WriteHoleFrame).
    int InsertHole(const CAnimationData& record, int index, int64_t offset);
    // Inserts a block of a batch at the batch's end with the record's time, time offset and
    // identifier; -1 on failure.
    int InsertBatchBlock(const CAnimationData& record, int index, const char* data, int64_t size,
                         int compression);
    // Writes a raw block of a batch, leaving its pages of zero bytes that lie where the file
    // held nothing when the batch began as holes.
    void WriteSparse(int64_t offset, const char* data, int64_t size);
    void RebuildGaps();
    // Drops the first `count` frames of the index, with one rebuild of the free space.
    void RemoveOldestFrames(int count);
    int64_t PlaceBlock(int64_t size);
    // Bytes of the file as they were before a write put others there: (offset, bytes).
    using TOverwritten = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;
    // Writes the index at the wanted offset, or later: beside the live one when they would
    // overlap, and no further from the file's end than the reader allows after an index. Then
    // the header, and the cut after the new index: before the header where the live index lies
    // before the new one, after it otherwise. `overwritten` receives the bytes the index
    // replaced.
    void WriteIndexAt(int64_t wanted, TOverwritten* overwritten = nullptr);
    void PushUndo();
    void ClearUndo();
    // The frame's bits as one LZ4 block of `size` bytes; null (with the reason) on failure.
    std::unique_ptr<char[]> Compress(const char* data, size_t bytes, int64_t& size);
    // Inserts the block (the frame's bits, or their LZ4 block) with the frame's record fields,
    // and drops the `drop` oldest frames from the index that names it: the block goes where
    // nothing the index on disk names lies, and that index is replaced once, after it.
    int WriteBlock(const CAnimationFrame& frame, int index, const char* data, int64_t size, bool compress,
                   int drop = 0);
    // WriteFrame, dropping the `drop` oldest frames.
    int WriteFrameDropping(const CAnimationFrame& frame, int index, bool compress, int drop);

    std::string m_path;
    plat::File m_file;
    bool m_open = false;
    bool m_writable = false;
    bool m_changed = false;
    CAnimationHeader m_header;
    int64_t m_indexEnd = 0; // end of the index on disk
    CAnimationTrailer m_trailer;
    std::vector<CAnimationTrailer> m_undo; // newest first
    int m_undoPosition = 0;
    std::vector<int> m_skipped;
    std::string m_error;
    bool m_refused = false;
    bool m_batch = false;
    int64_t m_batchEnd = 0;       // where the next block of a batch goes
    int64_t m_batchFresh = 0;     // from here on the file held nothing when the batch began
    int64_t m_batchPages = 0;     // pages the batch wrote a byte of
    int64_t m_batchLastPage = -1; // the last of them
    // Counts the pages of [offset, offset + size) that the batch writes.
    void CountWritten(int64_t offset, int64_t size);
    // Writes [offset, offset + size) of the batch, counted.
    void BatchWriteAt(int64_t offset, const char* data, int64_t size);
    // Read-only: the answer of Decodes for each record (-1 until its block is walked), and the
    // records in the order of their blocks, which finds the records that share one.
    std::vector<int8_t> m_walked;
    std::vector<int32_t> m_byBlock;
    // The black block of a batch's frames that could not be read where its plan had none.
    std::vector<uint8_t> m_blackBlock;
    // What each record of a plan was written as, in the plan's order: a record that shares a
    // block names it as its first record came out.
    std::vector<CAnimationData> m_plannedWritten;
    // What the batch's packed blocks took, beside the records of known size.
    int64_t m_packedTakes = 0;
    CAnimationCopyPlan m_lastCopyPlan;
    TIndexWork m_indexWork;
};

// Opens a frame data file just written as any open does (every check of the reader, every record
// counted) and closes it again: a file of the user's is replaced or removed only once what takes
// its place has passed this. False with the reader's reason in `error`.
bool FrameFileReadsBack(const std::string& path, std::string& error,
                        plat::IProgressNotification* progress = nullptr);

// Records that name one block name the same bytes with the same codec. Such a block, raw or LZ4,
// is one block wherever it is met: the file stores it once, it claims one frame of what the file
// gives back, and every copy writes it once and names it from each record that named it.
using CAnimationBlockKey = std::tuple<int64_t, int32_t, int32_t>;
CAnimationBlockKey BlockOf(const CAnimationData& d);
bool NameOneBlock(const CAnimationData& a, const CAnimationData& b);

// Tests: runs before every write of a frame data file's bytes and every change of its length (it
// may end the process there, or throw as a write that fails); an empty function runs nothing.
void SetFrameFileWriteHookForTests(std::function<void()> hook);

// The stored bytes of a frame of that format (0 when the format is impossible).
int64_t AnimationFrameBytes(int width, int height, int bitsPerPixel);

// Whether a file made in the folder takes nothing for the bytes it was never written (its
// holes); true when that cannot be found out.
bool FolderKeepsHoles(const std::string& folder);
// Gives the answer of FolderKeepsHoles for tests of folders whose file systems they cannot
// mount; an empty function asks the folder again.
void SetFolderKeepsHolesForTests(std::function<bool(const std::string&)> answer);

// The plan of a copy of the first `bytes` bytes of a file, byte for byte, its pages of zeros
// left holes where the folder keeps holes: what it takes there, at most, and the bytes of the
// file that are stored. Refused (with its figures) where the file's holes are smaller than the
// copy's pages and the copy would take more than the file stores and one frame.
struct CAnimationByteCopyPlan {
    int64_t bytes = 0;
    bool keepsHoles = true;
    int64_t stored = 0;
    int64_t takes = 0;
    std::string refusal;
};
CAnimationByteCopyPlan PlanByteCopy(int fd, int64_t bytes, bool keepsHoles, int64_t frameBytes);
