#include "documents/AnimationFrameFile.h"

#include "documents/AreaAverage.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/Stream.h"
#include "platform/base/WindowThreadWork.h"
#include "platform/gui/Canvas.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <lz4.h>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

void AppendLE64(std::vector<uint8_t>& out, uint64_t v)
{
    plat::AppendLE32(out, uint32_t(v));
    plat::AppendLE32(out, uint32_t(v >> 32));
}

uint64_t LoadLE64(const uint8_t* p)
{
    return uint64_t(plat::LoadLE32(p)) | (uint64_t(plat::LoadLE32(p + 4)) << 32);
}

std::vector<uint8_t> EncodeHeader(const CAnimationHeader& header)
{
    std::vector<uint8_t> out;
    plat::AppendLE32(out, 1);
    AppendLE64(out, uint64_t(header.dataStart));
    AppendLE64(out, uint64_t(header.indexOffset));
    return out;
}

std::vector<uint8_t> EncodeTrailer(const CAnimationTrailer& trailer)
{
    std::vector<uint8_t> out;
    out.reserve(CAnimationTrailer::kFixedSize + trailer.frames.size() * CAnimationData::kSize);
    for (int32_t v : {1, trailer.width, trailer.height, trailer.stripFlag, trailer.bitsPerPixel,
                      int32_t(trailer.frames.size())})
        plat::AppendLE32(out, uint32_t(v));
    for (const CAnimationData& d : trailer.frames) {
        plat::AppendLE32(out, 1);
        AppendLE64(out, uint64_t(d.offset));
        plat::AppendLE32(out, uint32_t(d.size));
        plat::AppendLE32(out, uint32_t(d.compression));
        AppendLE64(out, uint64_t(d.time));
        AppendLE64(out, uint64_t(d.timeOffset));
        plat::AppendLE32(out, d.id.data1);
        plat::AppendLE16(out, d.id.data2);
        plat::AppendLE16(out, d.id.data3);
        out.insert(out.end(), d.id.data4.begin(), d.id.data4.end());
    }
    return out;
}

CAnimationData DecodeRecord(const uint8_t* p)
{
    CAnimationData d;
    d.offset = int64_t(LoadLE64(p + 4));
    d.size = int32_t(plat::LoadLE32(p + 12));
    d.compression = int32_t(plat::LoadLE32(p + 16));
    d.time = int64_t(LoadLE64(p + 20));
    d.timeOffset = int64_t(LoadLE64(p + 28));
    d.id.data1 = plat::LoadLE32(p + 36);
    d.id.data2 = plat::LoadLE16(p + 40);
    d.id.data3 = plat::LoadLE16(p + 42);
    std::memcpy(d.id.data4.data(), p + 44, 8);
    return d;
}

std::function<void()> g_writeHook;

void WriteAt(plat::File& file, int64_t offset, const void* data, size_t size)
{
    if (g_writeHook)
        g_writeHook();
    file.Seek(offset, plat::Stream::begin);
    file.Write(data, size);
}

bool ReadAt(plat::File& file, int64_t offset, void* data, size_t size)
{
    file.Seek(offset, plat::Stream::begin);
    return file.Read(data, size) == size;
}

int64_t WholeMinute(int64_t t)
{
    return t - (((t % 60) + 60) % 60);
}

// A raw block of exactly a frame's bytes: a frame that is copied as the bytes of its block.
// An open that its progress cancelled.
struct OpenCancelled {};

// The checks of an open's index go over every record, and sort them: with millions of records
// they take seconds. They report how far they are and ask whether to go on after each step of
// kStep records or comparisons, so a Cancel ends the open within one such step.
class CheckSteps {
public:
    static constexpr int64_t kStep = 1 << 16;
    // `work`: about how many records and comparisons the checks count, for the reports.
    CheckSteps(plat::IProgressNotification* progress, int64_t work) : m_progress(progress), m_work(work) {}
    // One record or comparison more.
    void operator()()
    {
        if (m_progress && ++m_done % kStep == 0)
            Ask();
    }
    // The order of `less`, each comparison counted.
    template <class Less> auto Counted(Less less)
    {
        return [this, less](const auto& a, const auto& b) {
            (*this)();
            return less(a, b);
        };
    }
    // A little more than the comparisons a sort of n records makes, so that its reports do not
    // run ahead of it.
    static int64_t SortWork(size_t n) { return int64_t(n) * int64_t(std::bit_width(n) + 1) * 3 / 2; }

private:
    void Ask()
    {
        m_progress->OnProgress(std::min(1.0, double(m_done) / double(std::max<int64_t>(m_work, 1))));
        if (m_progress->IsCancelled())
            throw OpenCancelled();
    }

    plat::IProgressNotification* m_progress;
    int64_t m_work, m_done = 0;
};

bool IsRawFrame(const CAnimationData& d, int64_t frameBytes)
{
    return d.compression == 0 && int64_t(d.size) == frameBytes;
}

// The unit in which a file system keeps holes; a block copied so that its pages stay pages
// keeps them.
constexpr int64_t kPage = 4096;

// Whether the record names a block of the data area, the only bytes a frame is read from and
// the only ones it claims. A record the reader keeps that names other bytes (a block that runs
// past the index) is a frame whose pixels cannot be read; the writers keep it as one (a record
// naming no bytes), never as a block to place around: where the index goes, it could come to
// lie inside the data area over other frames' blocks.
bool NamesDataBlock(const CAnimationData& d, const CAnimationHeader& header)
{
    return d.size > 0 && d.offset >= header.dataStart && d.End() <= header.indexOffset;
}

// What a file may hold after the end of the index its header names: what an add leaves there
// when it is stopped between its writes. Before its header moves, that is its block (of the
// frames' format, LZ4 at its worst; of the largest frame allowed while the index names none)
// and an index one record longer than the live one; after, what its cut has yet to remove,
// which the add keeps to the same. A page more for good measure.
int64_t AllowedAfterIndex(const CAnimationTrailer& named, int64_t indexBytes)
{
    const int64_t frameBytes = named.frames.empty()
                                   ? CAnimationFrameFile::kMaxFrameBytes
                                   : AnimationFrameBytes(named.width, named.height, named.bitsPerPixel);
    const int64_t block = frameBytes > 0 && frameBytes <= CAnimationFrameFile::kMaxFrameBytes
                              ? frameBytes + frameBytes / 255 + 16
                              : 0;
    return block + indexBytes + CAnimationData::kSize + kPage;
}

} // namespace

void SetFrameFileWriteHookForTests(std::function<void()> hook)
{
    g_writeHook = std::move(hook);
}

CAnimationBlockKey BlockOf(const CAnimationData& d)
{
    return {d.offset, d.size, d.compression};
}

bool NameOneBlock(const CAnimationData& a, const CAnimationData& b)
{
    return a.size > 0 && BlockOf(a) == BlockOf(b);
}

namespace {
std::function<bool(const std::string&)> g_keepsHolesAnswer;
} // namespace

void SetFolderKeepsHolesForTests(std::function<bool(const std::string&)> answer)
{
    g_keepsHolesAnswer = std::move(answer);
}

bool FolderKeepsHoles(const std::string& folder)
{
    if (g_keepsHolesAnswer)
        return g_keepsHolesAnswer(folder);
    std::string name = (folder.empty() ? std::string(".") : folder) + "/.holesXXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return true; // the copy itself then says what went wrong
    ::unlink(name.c_str());
    // One byte at the end of 64 KiB: a file system that keeps holes stores one block of it.
    constexpr off_t kProbe = 65536;
    struct stat st {};
    bool keeps = true;
    if (::pwrite(fd, "", 1, kProbe - 1) == 1 && ::fstat(fd, &st) == 0)
        keeps = ::lseek(fd, 0, SEEK_HOLE) == 0 || uint64_t(st.st_blocks) * 512 < uint64_t(kProbe) / 2;
    ::close(fd);
    return keeps;
}

int64_t AnimationFrameBytes(int width, int height, int bitsPerPixel)
{
    if (width <= 0 || height <= 0 || width > CAnimationFrameFile::kMaxDimension ||
        height > CAnimationFrameFile::kMaxDimension)
        return 0;
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return 0;
    return int64_t(plat::Dib::StrideFor(width, bitsPerPixel)) * height;
}

// ---------------------------------------------------------------------------
// CAnimationFrame

bool CAnimationFrame::Make(int width, int height, bool stripFlag, int bitsPerPixel)
{
    Clear();
    if (bitsPerPixel < 1)
        bitsPerPixel = 32;
    const int64_t bytes = AnimationFrameBytes(width, height, bitsPerPixel);
    if (bytes <= 0 || bytes > CAnimationFrameFile::kMaxFrameBytes) {
        m_error = "The frame size or depth is not supported";
        return false;
    }
    try {
        m_bitmap.Create(width, height, bitsPerPixel);
    } catch (const std::exception& e) {
        m_error = e.what();
        Clear();
        return false;
    }
    m_rect = {0, 0, width, height};
    m_stripFlag = stripFlag;
    m_bpp = bitsPerPixel;
    m_valid = true;
    return true;
}

bool CAnimationFrame::Create(int width, int height, bool stripFlag, int bitsPerPixel, uint32_t fillColour)
{
    if (!Make(width, height, stripFlag, bitsPerPixel))
        return false;
    Fill(fillColour);
    return true;
}

bool CAnimationFrame::CreateFromFormat(const CAnimationTrailer& format, uint32_t fillColour)
{
    return Create(format.width, format.height, format.stripFlag != 0, format.bitsPerPixel, fillColour);
}

bool CAnimationFrame::CreateToReadInto(const CAnimationTrailer& format)
{
    return Make(format.width, format.height, format.stripFlag != 0, format.bitsPerPixel);
}

bool CAnimationFrame::FillBlack(plat::IProgressNotification* progress)
{
    if (!m_bitmap.IsValid())
        return false;
    const int height = m_bitmap.GetHeight(), width = m_bitmap.GetWidth();
    // About 16 MiB a band: a gibibyte frame reports some 64 times.
    const int band = std::max(1, int((int64_t(16) << 20) / std::max(1, m_bitmap.GetBytesPerLine())));
    for (int top = 0; top < height; top += band) {
        const int bottom = std::min(height, top + band);
        // A fill leaves other depths as they are; their black is zero bytes.
        if (m_bpp == 8 || m_bpp == 32)
            m_bitmap.FillRect({0, top, width, bottom}, 0);
        else
            std::memset(m_bitmap.GetBits() + size_t(top) * size_t(m_bitmap.GetBytesPerLine()), 0,
                        size_t(bottom - top) * size_t(m_bitmap.GetBytesPerLine()));
        if (progress && bottom < height) {
            progress->OnProgress(double(bottom) / height);
            if (progress->IsCancelled())
                return false;
        }
    }
    return true;
}

bool CAnimationFrame::Fill(uint32_t colour)
{
    if (!m_bitmap.IsValid())
        return false;
    // Other depths are left as they are.
    if (m_bpp == 8 || m_bpp == 32)
        m_bitmap.Fill(colour);
    return true;
}

void CAnimationFrame::Clear()
{
    m_valid = false;
    m_rect = {};
    m_stripFlag = false;
    m_bpp = 0;
    m_bitmap.Clear();
}

namespace {

// A frame shrunk more than this many times along an axis is drawn from the average of each shown
// pixel's area: a stretch samples too few of its pixels and aliases fine detail.
constexpr int kAveragedShrink = 4;

} // namespace

plat::Dib CAnimationFrame::MakeDisplayCopy(int width, int height) const
{
    if (!m_bitmap.IsValid())
        return {};
    return AreaAverageCopy(m_bitmap, m_rect, width, height);
}

bool CAnimationFrame::Draw(plat::Canvas* dc, int x1, int y1, int x2, int y2) const
{
    m_drawReads = 0;
    if (!dc || !m_bitmap.IsValid())
        return false;
    const int64_t sw = m_rect.Width(), sh = m_rect.Height();
    const int64_t tw = int64_t(x2) - x1, th = int64_t(y2) - y1;
    try {
        // Only what the device shows is averaged: the source pixels under it are read once each.
        if (tw > 0 && th > 0 && tw <= INT32_MAX && th <= INT32_MAX &&
            (sw > kAveragedShrink * tw || sh > kAveragedShrink * th) && dc->GetTransform().IsIdentity()) {
            const int left = int(std::max<int64_t>(x1, 0)), top = int(std::max<int64_t>(y1, 0));
            const int right = int(std::min<int64_t>(x2, dc->GetDeviceCaps(plat::HORZRES)));
            const int bottom = int(std::min<int64_t>(y2, dc->GetDeviceCaps(plat::VERTRES)));
            if (left >= right || top >= bottom)
                return true;
            uint64_t reads = 0;
            const plat::Dib reduced = AreaAverageCopy(m_bitmap, m_rect, int(tw), int(th),
                                                      {int(left - int64_t(x1)), int(top - int64_t(y1)),
                                                       int(right - int64_t(x1)), int(bottom - int64_t(y1))},
                                                      &reads);
            if (reduced.IsValid()) {
                m_drawReads = reads;
                dc->StretchDib(reduced, {0, 0, right - left, bottom - top}, {left, top, right, bottom},
                               plat::SRCCOPY);
                return true;
            }
        }
        m_drawReads = uint64_t(sw) * uint64_t(sh);
        dc->StretchDib(m_bitmap, m_rect, {x1, y1, x2, y2}, plat::SRCCOPY);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool CAnimationFrame::DrawInto(plat::Dib& target, const plat::DibRect& destination,
                               const plat::DibRect& source) const
{
    if (!m_bitmap.IsValid() || !target.IsValid())
        return false;
    const plat::DibRect to =
        destination.IsEmpty() ? plat::DibRect{0, 0, target.GetWidth(), target.GetHeight()} : destination;
    const plat::DibRect from = source.IsEmpty() ? m_rect : source;
    try {
        if (to.Width() == from.Width() && to.Height() == from.Height())
            target.CopyFrom(m_bitmap, to.left, to.top, from);
        else
            target.StretchFrom(m_bitmap, from, to, plat::HALFTONE);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool CAnimationFrame::NewId()
{
    // A movie's import names a frame for each of its samples: the kernel's generator is asked
    // directly, not through a file opened for each.
    uint8_t bytes[16];
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        return false;
    bytes[7] = uint8_t((bytes[7] & 0x0F) | 0x40); // version 4 in Data3's high nibble
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
    m_id.data1 = plat::LoadLE32(bytes);
    m_id.data2 = plat::LoadLE16(bytes + 4);
    m_id.data3 = plat::LoadLE16(bytes + 6);
    std::memcpy(m_id.data4.data(), bytes + 8, 8);
    return true;
}

// ---------------------------------------------------------------------------
// CAnimationFrameFile

CAnimationFrameFile::~CAnimationFrameFile()
{
    Close(false);
}

void CAnimationFrameFile::Reset()
{
    m_file.Close();
    m_path.clear();
    m_open = m_writable = m_changed = false;
    m_header = {};
    m_indexEnd = 0;
    m_trailer = {};
    m_batch = false;
    m_batchEnd = 0;
    m_batchFresh = 0;
    m_walked.clear();
    m_byBlock.clear();
    m_blackBlock.clear();
    m_plannedWritten.clear();
    ClearUndo();
}

bool CAnimationFrameFile::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

// The functions whose cost grows with the index or the frames say so when the window's thread
// calls them: Open (and OpenMadeFile, FrameFileReadsBack), ReadFrame, the writes, removals, undo and
// redo, SaveIndex, SaveCopyAs, the plan of a copy, its check, Decodes and the movie's import. Left
// out: what reads one record of the index in memory, ReadFrameBlock (one frame's record, read by
// the player's own thread), BeginBatch and SetFormat (a header's worth).
void CAnimationFrameFile::OffTheWindowThread(const char* what)
{
    if (!plat::IsWindowThreadWorkWatched())
        return;
    // The window's thread is the application object's, whose loop serves the windows; a program
    // without one has none.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && app->inherits("QGuiApplication") && QThread::currentThread() == app->thread())
        plat::TellWindowThreadWork(what);
}

bool CAnimationFrameFile::Open(const std::string& path, bool writable, plat::IProgressNotification* progress)
{
    const unsigned flags = writable ? plat::File::modeReadWrite | plat::File::modeCreate |
                                          plat::File::modeNoTruncate | plat::File::shareExclusive
                                    : plat::File::modeRead | plat::File::shareDenyWrite;
    return OpenWith(path, flags, writable, progress);
}

bool CAnimationFrameFile::OpenMadeFile(const std::string& path, plat::IProgressNotification* progress)
{
    return OpenWith(path,
                    plat::File::modeReadWrite | plat::File::modeNoTruncate | plat::File::modeNoFollow |
                        plat::File::shareExclusive,
                    true, progress);
}

bool CAnimationFrameFile::OpenWith(const std::string& path, unsigned flags, bool writable,
                                   plat::IProgressNotification* progress)
{
    OffTheWindowThread("CAnimationFrameFile::Open");
    Close(false);
    m_error.clear();
    m_refused = false;
    std::string why;
    if (!m_file.Open(path, flags, &why)) {
        // A folder, a device or a FIFO never becomes a frame data file.
        struct stat st {};
        m_refused = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        return Fail("The frame data file \"" + path + "\" could not be opened: " + why);
    }
    try {
        const int64_t length = int64_t(m_file.GetLength());
        if (length == 0 && writable) {
            m_header.dataStart = m_header.indexOffset = CAnimationHeader::kSize;
            m_open = m_writable = true;
            const std::vector<uint8_t> blank = EncodeHeader({});
            WriteAt(m_file, 0, blank.data(), blank.size());
            const std::vector<uint8_t> index = EncodeTrailer(m_trailer);
            WriteAt(m_file, m_header.indexOffset, index.data(), index.size());
            m_indexEnd = m_header.indexOffset + int64_t(index.size());
            const std::vector<uint8_t> header = EncodeHeader(m_header);
            WriteAt(m_file, 0, header.data(), header.size());
        } else {
            uint8_t head[CAnimationHeader::kSize];
            if (length < CAnimationHeader::kSize || !ReadAt(m_file, 0, head, sizeof head))
                throw plat::FileException(plat::FileException::badFormat, "the header is missing");
            m_header.dataStart = int64_t(LoadLE64(head + 4));
            m_header.indexOffset = int64_t(LoadLE64(head + 12));
            if (m_header.dataStart < CAnimationHeader::kSize || m_header.indexOffset < m_header.dataStart ||
                m_header.indexOffset > length - CAnimationTrailer::kFixedSize)
                throw plat::FileException(plat::FileException::badFormat,
                                          "the header points outside the file");
            uint8_t fixed[CAnimationTrailer::kFixedSize];
            if (!ReadAt(m_file, m_header.indexOffset, fixed, sizeof fixed))
                throw plat::FileException(plat::FileException::badFormat, "the frame index is cut short");
            m_trailer.width = int32_t(plat::LoadLE32(fixed + 4));
            m_trailer.height = int32_t(plat::LoadLE32(fixed + 8));
            m_trailer.stripFlag = int32_t(plat::LoadLE32(fixed + 12)) != 0;
            m_trailer.bitsPerPixel = int32_t(plat::LoadLE32(fixed + 16));
            const int32_t count = int32_t(plat::LoadLE32(fixed + 20));
            const int64_t room = length - m_header.indexOffset - CAnimationTrailer::kFixedSize;
            if (count < 0 || int64_t(count) > room / CAnimationData::kSize)
                throw plat::FileException(plat::FileException::badFormat,
                                          "the frame index counts more frames than the file holds");
            if (count > 0) {
                const int64_t bytes =
                    AnimationFrameBytes(m_trailer.width, m_trailer.height, m_trailer.bitsPerPixel);
                if (bytes <= 0 || bytes > kMaxFrameBytes)
                    throw plat::FileException(plat::FileException::badFormat,
                                              "the frame size or depth is not supported");
            }
            // The index is read and decoded in pieces, each reported, and a Cancel between two
            // ends the open: an index of millions of records takes seconds.
            constexpr int32_t kPieceRecords = 1 << 16;
            std::vector<uint8_t> records(size_t(std::min(count, kPieceRecords)) * CAnimationData::kSize);
            for (int32_t first = 0; first < count; first += kPieceRecords) {
                const int32_t n = std::min(kPieceRecords, count - first);
                if (!ReadAt(m_file,
                            m_header.indexOffset + CAnimationTrailer::kFixedSize +
                                int64_t(first) * CAnimationData::kSize,
                            records.data(), size_t(n) * CAnimationData::kSize))
                    throw plat::FileException(plat::FileException::badFormat, "the frame index is cut short");
                for (int32_t i = 0; i < n; ++i) {
                    const CAnimationData d = DecodeRecord(records.data() + size_t(i) * CAnimationData::kSize);
                    // A record that names no bytes at the data start is a frame kept without its
                    // pixels (one that could not be read when the copy was made), also when no
                    // frame has any.
                    if ((d.offset >= m_header.dataStart && d.offset < m_header.indexOffset) ||
                        (d.size == 0 && d.offset == m_header.dataStart))
                        m_trailer.frames.push_back(d);
                }
                if (progress) {
                    progress->OnProgress(0.6 * double(first + n) / double(count));
                    if (progress->IsCancelled())
                        throw OpenCancelled();
                }
            }
            m_indexEnd =
                m_header.indexOffset + CAnimationTrailer::kFixedSize + int64_t(count) * CAnimationData::kSize;
            if (!writable) {
                plat::PartProgress checking(progress, 0.6, 0.3);
                CheckExtent(length, progress ? &checking : nullptr);
            }
            if (progress) {
                progress->OnProgress(0.9);
                if (progress->IsCancelled())
                    throw OpenCancelled();
            }
            m_open = true;
            m_writable = writable;
            if (writable) {
                for (CAnimationData& d : m_trailer.frames)
                    if (d.size != 0 && !NamesDataBlock(d, m_header)) {
                        d.offset = m_header.dataStart;
                        d.size = 0;
                        d.compression = 0;
                    }
                RebuildGaps();
                if (progress && progress->IsCancelled())
                    throw OpenCancelled();
            }
        }
    } catch (const OpenCancelled&) {
        // The user said no: trying again would not ask.
        m_refused = true;
        m_file.Close();
        Reset();
        return Fail("Cancelled");
    } catch (const std::exception& e) {
        // A file cut short or holding what no animation does stays so: trying again cannot help.
        const auto* format = dynamic_cast<const plat::FileException*>(&e);
        m_refused = format && format->cause() == plat::FileException::badFormat;
        m_file.Close();
        Reset();
        return Fail("The frame data file \"" + path + "\" could not be read: " + e.what());
    }
    m_path = path;
    if (progress)
        progress->OnProgress(1.0);
    return true;
}

// The file ends with its index, and its frames' blocks lie side by side in the data area: a
// file much longer than its index, or an index whose blocks the data area cannot hold, is no
// animation this program wrote, and copying it would write what the index never names.
void CAnimationFrameFile::CheckExtent(int64_t length, plat::IProgressNotification* progress) const
{
    if (length - m_indexEnd > AllowedAfterIndex(m_trailer, m_indexEnd - m_header.indexOffset))
        throw plat::FileException(plat::FileException::badFormat, "the file is " + std::to_string(length) +
                                                                      " bytes long, far more than its frame "
                                                                      "index names (" +
                                                                      std::to_string(m_indexEnd) + " bytes)");
    // This check reports in the first third of the progress, the budget's in the rest.
    plat::PartProgress part(progress, 0, 1.0 / 3);
    const size_t n = m_trailer.frames.size();
    CheckSteps step(progress ? &part : nullptr, 3 * int64_t(n) + CheckSteps::SortWork(n));
    // Blocks that end beyond the index are unreadable frames, not claims. Records that name one
    // block (a movie's samples that repeat the picture before them) claim it once.
    std::vector<std::pair<int64_t, int32_t>> blocks;
    for (const CAnimationData& d : m_trailer.frames) {
        step();
        if (NamesDataBlock(d, m_header))
            blocks.emplace_back(d.offset, d.size);
    }
    std::sort(blocks.begin(), blocks.end(), step.Counted(std::less<>()));
    blocks.erase(std::unique(blocks.begin(), blocks.end(), step.Counted(std::equal_to<>())), blocks.end());
    int64_t claimed = 0;
    for (const auto& block : blocks) {
        step();
        claimed += block.second;
    }
    if (claimed > m_header.indexOffset - m_header.dataStart)
        throw plat::FileException(plat::FileException::badFormat,
                                  "the frame index claims " + std::to_string(claimed) +
                                      " bytes of frames, more than the file's data area holds (" +
                                      std::to_string(m_header.indexOffset - m_header.dataStart) + " bytes)");
    plat::PartProgress budget(progress, 1.0 / 3, 2.0 / 3);
    CheckBudget(progress ? &budget : nullptr);
}

// Whatever a file's frames make the program write or hold (the copies, a save, the display) is
// a whole frame for each record, but a block that several records name, which each copy writes
// once and names from them all: unreadable frames are shown and saved black. No file this
// program writes names more frame bytes than its stored blocks and its raw blocks' holes can
// give back, so a file that does names frames out of nothing (LZ4 blocks in a hole, records
// without pixels) and is refused before a byte of it is copied.
void CAnimationFrameFile::CheckBudget(plat::IProgressNotification* progress) const
{
    const int64_t frameBytes = AnimationFrameBytes(m_trailer.width, m_trailer.height, m_trailer.bitsPerPixel);
    if (m_trailer.frames.empty() || frameBytes <= 0)
        return;
    // This check reports in the first half of the progress, the measure in the rest.
    plat::PartProgress part(progress, 0, 0.5);
    const size_t n = m_trailer.frames.size();
    CheckSteps step(progress ? &part : nullptr, 3 * int64_t(n) + CheckSteps::SortWork(n));
    // A block claims a frame once, however many records name it (a copy's black frames, a
    // movie's samples that repeat the picture before them).
    std::vector<CAnimationBlockKey> blocks;
    for (const CAnimationData& d : m_trailer.frames) {
        step();
        if (NamesDataBlock(d, m_header))
            blocks.push_back(BlockOf(d));
    }
    const size_t named = blocks.size();
    std::sort(blocks.begin(), blocks.end(), step.Counted(std::less<>()));
    blocks.erase(std::unique(blocks.begin(), blocks.end(), step.Counted(std::equal_to<>())), blocks.end());
    const int64_t claiming = int64_t(m_trailer.frames.size() - (named - blocks.size()));
    const int64_t claimed = claiming * frameBytes;
    // A raw frame is copied as the bytes of its block: raw blocks that overlap (each other, or an
    // LZ4 block whose ratio would count for them) are frames out of nothing too (counted before
    // the measure, which reports after this check).
    const int64_t rawFrames = std::count_if(blocks.begin(), blocks.end(), [&](const CAnimationBlockKey& b) {
        step();
        return std::get<2>(b) == 0 && int64_t(std::get<1>(b)) == frameBytes;
    });
    int64_t stored = 0, giving = 0, raw = 0;
    plat::PartProgress measure(progress, 0.5, 0.5);
    MeasureBlocks(stored, giving, raw, nullptr, nullptr, progress ? &measure : nullptr);
    if (claimed > giving + frameBytes)
        throw plat::FileException(plat::FileException::badFormat,
                                  "the frame index names " + std::to_string(claiming) + " frames of " +
                                      std::to_string(frameBytes) + " bytes (" + std::to_string(claimed) +
                                      " bytes of frames); the file stores " + std::to_string(stored) +
                                      " bytes of frame blocks, which give back at most " +
                                      std::to_string(giving) + " bytes");
    if (rawFrames * frameBytes > raw + frameBytes)
        throw plat::FileException(
            plat::FileException::badFormat,
            "the frame index names " + std::to_string(rawFrames) + " raw frames of " +
                std::to_string(frameBytes) + " bytes (" + std::to_string(rawFrames * frameBytes) +
                " bytes of frames); their blocks hold " + std::to_string(raw) + " bytes");
}

namespace {

// The runs of a file that it stores (its holes left out), met in ascending order without
// holding them: the system is asked for the next run only when the bytes asked lie beyond the
// run at hand, so every run is seen however many there are, in one seek for its start and one
// for its end, and runs between the ranges asked cost nothing.
class StoredRunCursor {
public:
    explicit StoredRunCursor(int fd) : m_fd(fd) {}
    // The bytes of [a, b) that the file stores; ranges are asked in ascending order.
    int64_t StoredIn(int64_t a, int64_t b)
    {
        int64_t n = 0;
        for (int64_t at = a; at < b;) {
            if (m_end <= at)
                Load(at);
            if (m_begin >= b)
                break;
            const int64_t end = std::min(b, m_end);
            n += end - std::max(at, m_begin);
            at = end;
        }
        return n;
    }

private:
    // The run at or after `at`; where holes cannot be told, the rest of the file is one run.
    void Load(int64_t at)
    {
        const off_t data = ::lseek(m_fd, off_t(at), SEEK_DATA);
        if (data < 0) {
            // ENXIO: a hole to the end of the file.
            m_begin = errno == ENXIO ? INT64_MAX : at;
            m_end = INT64_MAX;
            return;
        }
        const off_t hole = ::lseek(m_fd, data, SEEK_HOLE);
        m_begin = int64_t(data);
        m_end = hole > data ? int64_t(hole) : INT64_MAX;
    }

    int m_fd;
    int64_t m_begin = 0, m_end = 0;
};

} // namespace

// Each stored byte of the blocks counts once, however many records name it, at the ratio of
// the largest codec that names it: 255 for LZ4, 1 for raw (and for codes no reader knows). The
// holes of raw blocks read back as the zeros they hold, black frames the file really has (a
// file system or a copy may keep them so by itself), and count once each too, all of them:
// whatever the program writes keeps them holes, so they cost it nothing. Where a folder keeps
// no holes, what they take there is asked of its room before a byte is written.
void CAnimationFrameFile::MeasureBlocks(int64_t& stored, int64_t& budget, int64_t& raw, int64_t* lz4,
                                        int64_t* rawHoles, plat::IProgressNotification* progress) const
{
    stored = budget = raw = 0;
    if (lz4)
        *lz4 = 0;
    if (rawHoles)
        *rawHoles = 0;
    const int64_t frameBytes = AnimationFrameBytes(m_trailer.width, m_trailer.height, m_trailer.bitsPerPixel);
    // (offset, +/-1 for an LZ4 block, +/-2 for a raw frame, +/-3 for another block), swept in
    // offset order. A raw block of another length than a frame is never read: its holes are no
    // black frame.
    const size_t n = m_trailer.frames.size();
    CheckSteps step(progress, 3 * int64_t(n) + CheckSteps::SortWork(2 * n));
    std::vector<std::pair<int64_t, int>> edges;
    for (const CAnimationData& d : m_trailer.frames) {
        step();
        if (NamesDataBlock(d, m_header)) {
            const int kind = d.compression == 1 ? 1 : IsRawFrame(d, frameBytes) ? 2 : 3;
            edges.emplace_back(d.offset, kind);
            edges.emplace_back(d.End(), -kind);
        }
    }
    if (edges.empty())
        return;
    std::sort(edges.begin(), edges.end(), step.Counted(std::less<>()));
    StoredRunCursor runs(m_file.GetDescriptor());
    int open[4] = {0, 0, 0, 0};
    unsigned __int128 total = 0, holes = 0;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        step();
        const int kind = edges[i].second;
        open[kind > 0 ? kind : -kind] += kind > 0 ? 1 : -1;
        const int64_t a = edges[i].first, b = edges[i + 1].first;
        if (b <= a || open[1] + open[2] + open[3] == 0)
            continue;
        const int64_t n = runs.StoredIn(a, b);
        stored += n;
        if (lz4 && open[1] > 0)
            *lz4 += n;
        total += (unsigned __int128)n * (open[1] > 0 ? kMaxLz4Ratio : 1);
        if (open[2] > 0) {
            holes += (unsigned __int128)(b - a - n);
            raw += b - a;
        }
    }
    total += holes;
    if (rawHoles)
        *rawHoles = holes > (unsigned __int128)(INT64_MAX / 2) ? INT64_MAX / 2 : int64_t(holes);
    budget = total > (unsigned __int128)(INT64_MAX / 2) ? INT64_MAX / 2 : int64_t(total);
}

namespace {

// Why a record's block cannot give back a frame of frameBytes, told from its length alone; empty
// when it may. A raw block is the whole bitmap. An LZ4 block gives back at most 255 bytes for each
// of its bytes, and is never longer than LZ4 makes the frame's bytes at worst (its compress
// bound): every read of a block and every copy's choice of the frames it reads ask this first, so
// a record cannot make a read take more than that bound, whatever length it names.
std::string BlockRefusal(const CAnimationData& d, int64_t frameBytes)
{
    if (d.size <= 0)
        return "it names no bytes";
    if (d.compression == 0)
        return int64_t(d.size) == frameBytes
                   ? std::string()
                   : plat::Format("its block of %d bytes is not the frame's %lld bytes", d.size,
                                  (long long)frameBytes);
    if (d.compression != 1)
        return plat::Format("its compression %d is unknown", d.compression);
    if (int64_t(d.size) * CAnimationFrameFile::kMaxLz4Ratio < frameBytes)
        return plat::Format(
            "its LZ4 block of %d bytes gives back at most %lld bytes, less than the frame's %lld", d.size,
            (long long)(int64_t(d.size) * CAnimationFrameFile::kMaxLz4Ratio), (long long)frameBytes);
    const int64_t bound =
        frameBytes > 0 && frameBytes <= LZ4_MAX_INPUT_SIZE ? int64_t(LZ4_compressBound(int(frameBytes))) : 0;
    if (int64_t(d.size) > bound)
        return plat::Format("its LZ4 block of %d bytes is longer than LZ4 makes a frame of %lld bytes at "
                            "most (%lld)",
                            d.size, (long long)frameBytes, (long long)bound);
    return std::string();
}

} // namespace

bool CAnimationFrameFile::MayHoldFrame(int index) const
{
    return WhyNoFrame(index).empty();
}

std::string CAnimationFrameFile::WhyNoFrame(int index) const
{
    CAnimationData d;
    if (!GetFrameRecord(index, d))
        return "it has no record";
    const int64_t frameBytes = AnimationFrameBytes(m_trailer.width, m_trailer.height, m_trailer.bitsPerPixel);
    if (frameBytes <= 0)
        return "the animation's frames have no size";
    if (d.size > 0 && (d.offset < m_header.dataStart || d.End() > (m_batch ? m_batchEnd : m_header.indexOffset)))
        return "its block lies outside the frames' data";
    return BlockRefusal(d, frameBytes);
}

bool CAnimationFrameFile::Decodes(int index, plat::IProgressNotification* progress)
{
    OffTheWindowThread("CAnimationFrameFile::Decodes");
    if (!MayHoldFrame(index))
        return false;
    CAnimationData d;
    GetFrameRecord(index, d);
    if (d.compression == 0)
        return true;
    // Records that name one block share its answer, so a file of many records naming one block
    // costs one walk of it. Only a file open for reading keeps its answers: there neither the
    // index nor the blocks change.
    const auto byBlock = [this](int32_t a, int32_t b) {
        const CAnimationData &x = m_trailer.frames[size_t(a)], &y = m_trailer.frames[size_t(b)];
        return std::pair(x.offset, x.size) < std::pair(y.offset, y.size);
    };
    if (!m_writable) {
        if (m_walked.empty()) {
            m_walked.assign(m_trailer.frames.size(), -1);
            m_byBlock.resize(m_trailer.frames.size());
            for (size_t i = 0; i < m_byBlock.size(); ++i)
                m_byBlock[i] = int32_t(i);
            std::sort(m_byBlock.begin(), m_byBlock.end(), byBlock);
        }
        if (m_walked[size_t(index)] >= 0)
            return m_walked[size_t(index)] != 0;
    }
    bool answered = false;
    const bool decodes = WalkLz4Block(d, progress, answered);
    if (answered && !m_writable) {
        const auto [first, last] =
            std::equal_range(m_byBlock.begin(), m_byBlock.end(), int32_t(index), byBlock);
        for (auto it = first; it != last; ++it)
            if (m_trailer.frames[size_t(*it)].compression == 1)
                m_walked[size_t(*it)] = decodes ? 1 : 0;
    }
    return decodes;
}

bool CAnimationFrameFile::WalkLz4Block(const CAnimationData& d, plat::IProgressNotification* progress,
                                       bool& answered)
{
    answered = false;
    const uint64_t frameBytes =
        uint64_t(AnimationFrameBytes(m_trailer.width, m_trailer.height, m_trailer.bitsPerPixel));
    // Each sequence is a token, its literals (the token's high half, lengthened by bytes while
    // they are 255), and unless the block ends there, a two-byte offset back into what was given
    // and a match of the token's low half + 4 (lengthened alike). Every test here is one the
    // library's decoder makes too (its further rules on how a block ends are left out), so no
    // block that it gives back whole is taken for one that does not: the room asked of a folder
    // is never less than the copy takes.
    //
    // The block is read in pieces that double while the walk goes on from one into the next, up
    // to 1 MiB, and start small again past literals that were skipped unread: a walk that ends
    // after a few sequences (as one of bytes that are no block ends) reads about what they take,
    // not the block.
    constexpr int64_t kFirstPiece = 256, kLargestPiece = int64_t(1) << 20;
    std::vector<char> piece;
    const int64_t end = d.End();
    int64_t at = d.offset, pieceStart = 0, pieceEnd = 0, pieceSize = 0;
    bool unread = false;
    const auto next = [&](uint8_t& byte) {
        if (at >= end)
            return false;
        if (at >= pieceEnd) {
            pieceSize =
                at == pieceEnd && pieceSize > 0 ? std::min(2 * pieceSize, kLargestPiece) : kFirstPiece;
            const size_t want = size_t(std::min(pieceSize, end - at));
            if (piece.size() < want)
                piece.resize(want);
            if (m_file.ReadFullyAt(uint64_t(at), piece.data(), want) != want) {
                unread = true;
                return false;
            }
            pieceStart = at;
            pieceEnd = at + int64_t(want);
            if (progress) {
                progress->OnProgress(double(at - d.offset) / double(d.size));
                if (progress->IsCancelled()) {
                    unread = true;
                    return false;
                }
            }
        }
        byte = uint8_t(piece[size_t(at - pieceStart)]);
        ++at;
        return true;
    };
    // A length beyond `most` makes the block give back more than the frame: its further bytes
    // (a run of 255s may fill the block) are not read.
    const auto length = [&](uint64_t n, uint64_t most, uint64_t& out) {
        uint8_t more = 255;
        if (n == 15)
            while (more == 255) {
                if (n > most || !next(more))
                    return false;
                n += more;
            }
        out = n;
        return true;
    };
    // Whether the block gives back the frame; a walk ended by a read or a cancel answers nothing.
    const auto walk = [&] {
        uint64_t given = 0;
        for (;;) {
            uint8_t token = 0, low = 0, high = 0;
            uint64_t literals = 0, match = 0;
            if (!next(token) || !length(token >> 4, frameBytes - given, literals) ||
                literals > uint64_t(end - at))
                return false;
            at += int64_t(literals);
            given += literals;
            if (given > frameBytes)
                return false;
            if (at == end)
                return given == frameBytes;
            if (!next(low) || !next(high) || (uint64_t(low) | uint64_t(high) << 8) > given ||
                !length(token & 15, frameBytes - given, match))
                return false;
            given += match + 4;
            if (given > frameBytes)
                return false;
        }
    };
    try {
        const bool decodes = walk();
        answered = !unread;
        return decodes;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

bool CAnimationFrameFile::LiesInAHole(int index) const
{
    CAnimationData d;
    if (!GetFrameRecord(index, d) || d.compression != 0 || d.size <= 0)
        return false;
    const off_t data = ::lseek(m_file.GetDescriptor(), off_t(d.offset), SEEK_DATA);
    if (data < 0)
        return errno == ENXIO;
    return int64_t(data) >= d.End();
}

bool CAnimationFrameFile::StoresPixels(int index) const
{
    CAnimationData d;
    return GetFrameRecord(index, d) && d.size > 0;
}

bool CAnimationFrameFile::SetFormat(const CAnimationTrailer& format)
{
    if (!IsWritable())
        return Fail("The frame data file is not open for writing");
    if (!m_trailer.frames.empty())
        return Fail("The animation already has frames of its own format");
    m_trailer.width = format.width;
    m_trailer.height = format.height;
    m_trailer.stripFlag = format.stripFlag != 0 ? 1 : 0;
    m_trailer.bitsPerPixel = format.bitsPerPixel;
    m_changed = true;
    return true;
}

int CAnimationFrameFile::WriteUnreadableFrame(const CAnimationData& record, int index)
{
    OffTheWindowThread("CAnimationFrameFile::WriteUnreadableFrame");
    if (!IsWritable()) {
        Fail("The frame data file is not open for writing");
        return -1;
    }
    if (AnimationFrameBytes(m_trailer.width, m_trailer.height, m_trailer.bitsPerPixel) <= 0) {
        Fail("The animation has no frame format");
        return -1;
    }
    if (index < 0 || index > int(m_trailer.frames.size())) {
        Fail("The frame position is outside the animation");
        return -1;
    }
    ClearUndo();
    CAnimationData d = record;
    d.offset = m_header.dataStart;
    d.size = 0;
    d.compression = 0;
    if (m_batch) {
        m_trailer.frames.insert(m_trailer.frames.begin() + index, d);
        m_changed = true;
        return index;
    }
    if (m_changed && !SaveIndex())
        return -1;
    const CAnimationTrailer before = m_trailer;
    try {
        m_trailer.frames.insert(m_trailer.frames.begin() + index, d);
        WriteIndexAt(EndOfData());
    } catch (const std::exception& e) {
        m_trailer = before;
        Fail(std::string("The frame index could not be written: ") + e.what());
        return -1;
    }
    RebuildGaps();
    return index;
}

int CAnimationFrameFile::WriteHoleFrame(const CAnimationData& record, int index)
{
    OffTheWindowThread("CAnimationFrameFile::WriteHoleFrame");
    const int at = InsertHole(record, index, m_batchEnd);
    if (at >= 0)
        m_batchEnd = m_trailer.frames[size_t(at)].End();
    return at;
}

int CAnimationFrameFile::InsertHole(const CAnimationData& record, int index, int64_t offset)
{
    const int64_t frameBytes = AnimationFrameBytes(m_trailer.width, m_trailer.height, m_trailer.bitsPerPixel);
    if (!IsWritable() || !m_batch) {
        Fail("The frame data file is not being written");
        return -1;
    }
    if (frameBytes <= 0) {
        Fail("The animation has no frame format");
        return -1;
    }
    if (index < 0 || index > int(m_trailer.frames.size())) {
        Fail("The frame position is outside the animation");
        return -1;
    }
    CAnimationData d = record;
    d.offset = offset;
    d.size = int32_t(frameBytes);
    d.compression = 0;
    try {
        // Zeros are written only over what the file held when the batch began.
        if (d.offset < m_batchFresh) {
            const std::vector<char> zeros(size_t(std::min<int64_t>(frameBytes, int64_t(1) << 20)), 0);
            for (int64_t at = d.offset; at < std::min(d.End(), m_batchFresh);) {
                const int64_t n = std::min({int64_t(zeros.size()), d.End() - at, m_batchFresh - at});
                BatchWriteAt(at, zeros.data(), n);
                at += n;
            }
        }
    } catch (const std::exception& e) {
        Fail(std::string("The frame could not be written: ") + e.what());
        return -1;
    }
    m_trailer.frames.insert(m_trailer.frames.begin() + index, d);
    m_changed = true;
    return index;
}

bool CAnimationFrameFile::HasIdenticalIndex(const CAnimationFrameFile& other) const
{
    return m_open && other.m_open && m_header.dataStart == other.m_header.dataStart &&
           m_header.indexOffset == other.m_header.indexOffset && m_trailer.SameFormat(other.m_trailer) &&
           m_trailer.frames == other.m_trailer.frames;
}

bool CAnimationFrameFile::Close(bool saveIndex)
{
    bool result = true;
    if (saveIndex) {
        if (!m_open)
            result = false;
        else if (m_changed)
            result = SaveIndex();
    }
    Reset();
    return result;
}

bool CAnimationFrameFile::GetFrameRecord(int index, CAnimationData& record) const
{
    if (!m_open || index < 0 || index >= int(m_trailer.frames.size()))
        return false;
    record = m_trailer.frames[size_t(index)];
    return true;
}

bool CAnimationFrameFile::GetFrameTime(int index, int64_t& time) const
{
    CAnimationData d;
    if (!GetFrameRecord(index, d))
        return false;
    time = d.time;
    return true;
}

bool CAnimationFrameFile::HasFrameWithId(const TGuid& id) const
{
    return std::any_of(m_trailer.frames.begin(), m_trailer.frames.end(),
                       [&](const CAnimationData& d) { return d.id == id; });
}

bool CAnimationFrameFile::HasSameFormat(const CAnimationFrameFile& other) const
{
    return m_trailer.SameFormat(other.m_trailer);
}

bool CAnimationFrameFile::HasSameIndex(const CAnimationFrameFile& other) const
{
    // Copies store the same frames at other places and compressions: identity and time count.
    if (!HasSameFormat(other) || m_trailer.frames.size() != other.m_trailer.frames.size())
        return false;
    for (size_t i = 0; i < m_trailer.frames.size(); ++i)
        if (!(m_trailer.frames[i].id == other.m_trailer.frames[i].id) ||
            m_trailer.frames[i].time != other.m_trailer.frames[i].time)
            return false;
    return true;
}

bool CAnimationFrameFile::IsCompatible(const CAnimationFrame& frame) const
{
    int height = m_trailer.height;
    if (m_trailer.stripFlag && !frame.GetStripFlag())
        height -= CAnimationFrame::StripSize().y;
    if (frame.GetStripFlag() && !m_trailer.stripFlag)
        height += CAnimationFrame::StripSize().y;
    return frame.GetWidth() == m_trailer.width && frame.GetHeight() == height &&
           frame.GetBitsPerPixel() == m_trailer.bitsPerPixel;
}

bool CAnimationFrameFile::ReadFrame(int index, CAnimationFrame& frame)
{
    OffTheWindowThread("CAnimationFrameFile::ReadFrame");
    CAnimationData d;
    if (!GetFrameRecord(index, d))
        return Fail("There is no frame " + std::to_string(index));
    frame.SetTime(d.time, d.timeOffset);
    frame.SetId(d.id);
    if (d.size == 0)
        return Fail("Frame " + std::to_string(index) + " holds no pixels");
    if (d.offset < m_header.dataStart || d.size < 0 ||
        d.End() > (m_batch ? m_batchEnd : m_header.indexOffset))
        return Fail("Frame " + std::to_string(index) + " lies outside the data area");
    plat::Dib& bitmap = frame.GetBitmap();
    const size_t bytes = bitmap.GetBitsSize();
    if (!bitmap.IsValid() || bytes == 0)
        return Fail("The frame has no bitmap");
    if (const std::string why = BlockRefusal(d, int64_t(bytes)); !why.empty())
        return Fail("Frame " + std::to_string(index) + " cannot be read: " + why);
    try {
        if (d.compression == 0) {
            if (!ReadAt(m_file, d.offset, bitmap.GetBits(), bytes))
                return Fail("Frame " + std::to_string(index) + " is cut short");
            return true;
        }
        if (d.compression == 1) {
            std::unique_ptr<char[]> block(new (std::nothrow) char[size_t(d.size)]);
            if (!block)
                return Fail("Out of memory");
            if (!ReadAt(m_file, d.offset, block.get(), size_t(d.size)))
                return Fail("Frame " + std::to_string(index) + " is cut short");
            const int n = LZ4_decompress_safe(block.get(), reinterpret_cast<char*>(bitmap.GetBits()), d.size,
                                              int(std::min<size_t>(bytes, INT32_MAX)));
            if (n < 0 || size_t(n) != bytes)
                return Fail("Frame " + std::to_string(index) + " does not decompress to its bitmap");
            return true;
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return Fail("Frame " + std::to_string(index) + " has an unknown compression");
}

bool CAnimationFrameFile::ReadFrameBlock(int fd, const CAnimationData& d, int64_t dataStart, int64_t dataEnd,
                                         CAnimationFrame& frame, std::string& error)
{
    frame.SetTime(d.time, d.timeOffset);
    frame.SetId(d.id);
    plat::Dib& bitmap = frame.GetBitmap();
    const size_t bytes = bitmap.GetBitsSize();
    if (d.size <= 0 || d.offset < dataStart || d.End() > dataEnd) {
        error = "The frame lies outside the data area";
        return false;
    }
    if (!bitmap.IsValid() || bytes == 0) {
        error = "The frame has no bitmap";
        return false;
    }
    if (const std::string why = BlockRefusal(d, int64_t(bytes)); !why.empty()) {
        error = "The frame cannot be read: " + why;
        return false;
    }
    const auto readAt = [fd](int64_t offset, char* to, size_t size) {
        while (size > 0) {
            const ssize_t n = ::pread(fd, to, size, off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            to += n;
            offset += n;
            size -= size_t(n);
        }
        return true;
    };
    if (d.compression == 0) {
        if (!readAt(d.offset, reinterpret_cast<char*>(bitmap.GetBits()), bytes)) {
            error = "The frame is cut short";
            return false;
        }
        return true;
    }
    if (d.compression != 1) {
        error = "The frame has an unknown compression";
        return false;
    }
    std::unique_ptr<char[]> block(new (std::nothrow) char[size_t(d.size)]);
    if (!block) {
        error = "Out of memory";
        return false;
    }
    if (!readAt(d.offset, block.get(), size_t(d.size))) {
        error = "The frame is cut short";
        return false;
    }
    const int n = LZ4_decompress_safe(block.get(), reinterpret_cast<char*>(bitmap.GetBits()), d.size,
                                      int(std::min<size_t>(bytes, INT32_MAX)));
    if (n < 0 || size_t(n) != bytes) {
        error = "The frame does not decompress to its bitmap";
        return false;
    }
    return true;
}

bool CAnimationFrameFile::ReadFirstRecord(int fd, CAnimationTrailer& format, CAnimationHeader& header,
                                          CAnimationData& first, std::string& error)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const int64_t length = int64_t(st.st_size);
    const auto readAt = [&](int64_t offset, uint8_t* to, size_t bytes) {
        return offset >= 0 && offset <= length - int64_t(bytes) &&
               ::pread(fd, to, bytes, off_t(offset)) == ssize_t(bytes);
    };
    uint8_t head[CAnimationHeader::kSize];
    if (!readAt(0, head, sizeof head)) {
        error = "the header is missing";
        return false;
    }
    header.dataStart = int64_t(LoadLE64(head + 4));
    header.indexOffset = int64_t(LoadLE64(head + 12));
    if (header.dataStart < CAnimationHeader::kSize || header.indexOffset < header.dataStart ||
        header.indexOffset > length - CAnimationTrailer::kFixedSize) {
        error = "the header points outside the file";
        return false;
    }
    uint8_t fixed[CAnimationTrailer::kFixedSize + CAnimationData::kSize];
    if (!readAt(header.indexOffset, fixed, CAnimationTrailer::kFixedSize)) {
        error = "the frame index is cut short";
        return false;
    }
    format = {};
    format.width = int32_t(plat::LoadLE32(fixed + 4));
    format.height = int32_t(plat::LoadLE32(fixed + 8));
    format.stripFlag = int32_t(plat::LoadLE32(fixed + 12)) != 0;
    format.bitsPerPixel = int32_t(plat::LoadLE32(fixed + 16));
    const int32_t count = int32_t(plat::LoadLE32(fixed + 20));
    const int64_t bytes = AnimationFrameBytes(format.width, format.height, format.bitsPerPixel);
    if (count <= 0 || bytes <= 0 || bytes > kMaxFrameBytes ||
        !readAt(header.indexOffset + CAnimationTrailer::kFixedSize, fixed + CAnimationTrailer::kFixedSize,
                CAnimationData::kSize)) {
        error = "the file holds no frame that can be read";
        return false;
    }
    first = DecodeRecord(fixed + CAnimationTrailer::kFixedSize);
    return true;
}

int64_t CAnimationFrameFile::EndOfData() const
{
    int64_t end = m_header.dataStart;
    for (const CAnimationData& d : m_trailer.frames)
        end = std::max(end, d.End());
    return end;
}

void CAnimationFrameFile::RebuildGaps()
{
    m_trailer.gaps.clear();
    std::vector<std::pair<int64_t, int64_t>> used;
    for (const CAnimationData& d : m_trailer.frames)
        if (d.size > 0)
            used.emplace_back(d.offset, std::min(d.End(), m_header.indexOffset));
    std::sort(used.begin(), used.end());
    ++m_indexWork.gapRebuilds;
    m_indexWork.recordsSorted += int64_t(used.size());
    int64_t at = m_header.dataStart;
    for (const auto& [begin, end] : used) {
        if (begin > at)
            m_trailer.gaps.push_back({at, begin - at});
        at = std::max(at, end);
    }
    if (m_header.indexOffset > at)
        m_trailer.gaps.push_back({at, m_header.indexOffset - at});
}

int64_t CAnimationFrameFile::PlaceBlock(int64_t size)
{
    const int64_t end = EndOfData();
    for (auto it = m_trailer.gaps.begin(); it != m_trailer.gaps.end(); ++it) {
        // The gap after the last block is where appending goes; only gaps between blocks are reused.
        if (it->offset >= end || it->size < size)
            continue;
        const int64_t offset = it->offset;
        if (it->size == size)
            m_trailer.gaps.erase(it);
        else {
            it->offset += size;
            it->size -= size;
        }
        return offset;
    }
    // A block must never cover the live index, or a crash before the header moves would leave it
    // pointing at frame bytes.
    if (end + size > m_header.indexOffset && end < m_indexEnd)
        return m_indexEnd;
    return end;
}

void CAnimationFrameFile::WriteIndexAt(int64_t wanted, TOverwritten* overwritten)
{
    const std::vector<uint8_t> index = EncodeTrailer(m_trailer);
    const int64_t bytes = int64_t(index.size());
    const int64_t length = int64_t(m_file.GetLength());
    int64_t offset = wanted;
    if (offset < m_indexEnd && offset + bytes > m_header.indexOffset)
        offset = m_indexEnd;
    // Before the live index, the cut waits until the header names the new one, and meanwhile
    // what follows it is taken for what a stopped write left there: the index lies no further
    // from the file's end than the reader allows. A data area that ends in a long free stretch
    // keeps the rest of it, which later blocks fill.
    if (offset < m_header.indexOffset) {
        offset = std::max(offset, length - bytes - AllowedAfterIndex(m_trailer, bytes));
        if (offset + bytes > m_header.indexOffset)
            offset = m_indexEnd;
    }
    if (overwritten && offset < length) {
        std::vector<uint8_t> old(size_t(std::min(bytes, length - offset)));
        if (!ReadAt(m_file, offset, old.data(), old.size()))
            throw plat::FileException(plat::FileException::generic, "the file could not be read");
        overwritten->emplace_back(offset, std::move(old));
    }
    WriteAt(m_file, offset, index.data(), index.size());
    // Past the live index nothing after the new one is either index's: it is cut before the
    // header names the new index, so a failed cut fails the write while the old one is live.
    const bool pastLive = offset >= m_indexEnd;
    if (pastLive && length > offset + bytes) {
        if (g_writeHook)
            g_writeHook();
        m_file.SetLength(uint64_t(offset + bytes));
    }
    CAnimationHeader header = m_header;
    header.indexOffset = offset;
    const std::vector<uint8_t> head = EncodeHeader(header);
    WriteAt(m_file, 0, head.data(), head.size());
    // From here the new index is the file's; before it the live one still is, and the cut waits.
    m_header.indexOffset = offset;
    m_indexEnd = offset + bytes;
    if (!pastLive) {
        if (g_writeHook)
            g_writeHook();
        m_file.SetLength(uint64_t(offset + bytes));
    }
    m_changed = false;
}

bool CAnimationFrameFile::BeginBatch()
{
    if (!IsWritable())
        return Fail("The frame data file is not open for writing");
    if (m_batch)
        return true;
    // The index on disk is the one in memory first; blocks then go after everything it names,
    // and after that index itself.
    if (m_changed && !SaveIndex())
        return false;
    try {
        m_batchEnd = std::max(EndOfData(), m_indexEnd);
        m_batchFresh = std::max(m_batchEnd, int64_t(m_file.GetLength()));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // A page that holds bytes of the file already takes its room.
    m_batchPages = 0;
    m_batchLastPage = (m_batchEnd - 1) / kPage;
    m_packedTakes = 0;
    m_plannedWritten.clear();
    m_batch = true;
    return true;
}

void CAnimationFrameFile::WriteSparse(int64_t offset, const char* data, int64_t size)
{
    const auto zeros = [](const char* p, int64_t n) {
        return p[0] == 0 && std::memcmp(p, p + 1, size_t(n - 1)) == 0;
    };
    // [from, at) is still to write; a page of zeros where the file held nothing stays a hole.
    int64_t from = 0;
    for (int64_t at = 0; at < size;) {
        const int64_t next = std::min(size, (offset + at) / kPage * kPage + kPage - offset);
        if (offset + at >= m_batchFresh && zeros(data + at, next - at)) {
            if (at > from)
                BatchWriteAt(offset + from, data + from, at - from);
            from = next;
        }
        at = next;
    }
    if (size > from)
        BatchWriteAt(offset + from, data + from, size - from);
}

void CAnimationFrameFile::CountWritten(int64_t offset, int64_t size)
{
    if (size <= 0)
        return;
    int64_t first = offset / kPage;
    const int64_t last = (offset + size - 1) / kPage;
    if (first <= m_batchLastPage)
        first = m_batchLastPage + 1;
    if (last >= first)
        m_batchPages += last - first + 1;
    m_batchLastPage = std::max(m_batchLastPage, last);
}

void CAnimationFrameFile::BatchWriteAt(int64_t offset, const char* data, int64_t size)
{
    if (g_writeHook)
        g_writeHook();
    m_file.WriteAt(uint64_t(offset), data, size_t(size));
    CountWritten(offset, size);
}

bool CAnimationFrameFile::EndBatch()
{
    if (!m_batch)
        return IsWritable() || Fail("The frame data file is not open for writing");
    m_batch = false;
    try {
        WriteIndexAt(std::max(EndOfData(), m_batchEnd));
    } catch (const std::exception& e) {
        return Fail(std::string("The frame index could not be written: ") + e.what());
    }
    RebuildGaps();
    return true;
}

bool CAnimationFrameFile::SaveIndex()
{
    OffTheWindowThread("CAnimationFrameFile::SaveIndex");
    if (!IsWritable())
        return Fail("The frame data file is not open for writing");
    if (m_batch)
        return EndBatch();
    try {
        // An empty animation shrinks to its header and index, unless undo may still want the blocks.
        WriteIndexAt(m_trailer.frames.empty() && m_undo.empty() ? m_header.dataStart : m_header.indexOffset);
    } catch (const std::exception& e) {
        return Fail(std::string("The frame index could not be written: ") + e.what());
    }
    return true;
}

int CAnimationFrameFile::WriteFrame(const CAnimationFrame& frame, int index, bool compress)
{
    return WriteFrameDropping(frame, index, compress, 0);
}

int CAnimationFrameFile::WriteFrameDropping(const CAnimationFrame& frame, int index, bool compress, int drop)
{
    OffTheWindowThread("CAnimationFrameFile::WriteFrame");
    if (!IsWritable()) {
        Fail("The frame data file is not open for writing");
        return -1;
    }
    ClearUndo();
    const plat::Dib& bitmap = frame.GetBitmap();
    const size_t bytes = bitmap.GetBitsSize();
    if (!frame.IsValid() || bytes == 0 || int64_t(bytes) > kMaxFrameBytes) {
        Fail("The frame has no bitmap");
        return -1;
    }
    const bool hasFrames = !m_trailer.frames.empty();
    if (hasFrames && !IsCompatible(frame)) {
        Fail("The frame's size or depth differs from the animation's");
        return -1;
    }
    if (index < 0 || index > int(m_trailer.frames.size())) {
        Fail("The frame position is outside the animation");
        return -1;
    }
    const char* data = reinterpret_cast<const char*>(bitmap.GetBits());
    int64_t size = int64_t(bytes);
    std::unique_ptr<char[]> packed;
    if (compress) {
        packed = Compress(data, bytes, size);
        if (!packed)
            return -1;
        data = packed.get();
    }
    return WriteBlock(frame, index, data, size, compress, drop);
}

std::unique_ptr<char[]> CAnimationFrameFile::Compress(const char* data, size_t bytes, int64_t& size)
{
    const int bound = LZ4_compressBound(int(bytes));
    if (bound < 1) {
        Fail("The frame is too large to compress");
        return nullptr;
    }
    // Not zeroed: only the pages the block takes are ever touched.
    std::unique_ptr<char[]> packed(new (std::nothrow) char[size_t(bound)]);
    if (!packed) {
        Fail("Out of memory");
        return nullptr;
    }
    const int n = LZ4_compress_fast(data, packed.get(), int(bytes), bound, 10);
    if (n < 1) {
        Fail("The frame could not be compressed");
        return nullptr;
    }
    size = n;
    return packed;
}

int CAnimationFrameFile::WriteBlock(const CAnimationFrame& frame, int index, const char* data, int64_t size,
                                    bool compress, int drop)
{
    drop = std::clamp(drop, 0, std::min(index, int(m_trailer.frames.size())));
    // Nobody reads a batch before its one index: the dropped frames go from it at once.
    if (m_batch && drop > 0) {
        RemoveOldestFrames(drop);
        index -= drop;
        drop = 0;
    }
    const bool hasFrames = !m_trailer.frames.empty();
    if (!hasFrames) {
        m_trailer.width = frame.GetWidth();
        m_trailer.height = frame.GetHeight();
        m_trailer.stripFlag = frame.GetStripFlag() ? 1 : 0;
        m_trailer.bitsPerPixel = frame.GetBitsPerPixel();
    }
    if (m_batch) {
        CAnimationData d;
        d.time = frame.GetTime();
        d.timeOffset = frame.GetTimeOffset();
        d.id = frame.GetId();
        return InsertBatchBlock(d, index, data, size, compress ? 1 : 0);
    }
    // Frames dropped from the index in memory only still stand in the saved
    // index: that index goes to disk first, so reusing their blocks cannot
    // leave it naming overwritten bytes after a kill.
    if (m_changed && !SaveIndex())
        return -1;
    // The free space is that of the index on disk: the blocks of the frames it drops are still
    // its frames until the new index replaces it, and are reused only by a later write.
    RebuildGaps();
    CAnimationData d;
    d.offset = PlaceBlock(size);
    d.size = int32_t(size);
    d.compression = compress ? 1 : 0;
    d.time = frame.GetTime();
    d.timeOffset = frame.GetTimeOffset();
    d.id = frame.GetId();
    const CAnimationTrailer before = m_trailer;
    const CAnimationHeader liveHeader = m_header;
    const int64_t liveEnd = m_indexEnd;
    int64_t length = -1;
    // What the block and the index write over inside the file, put back when the add fails: a
    // failed add leaves the file as it was, also where its block went into free space.
    TOverwritten overwritten;
    try {
        length = int64_t(m_file.GetLength());
        if (d.offset < length) {
            std::vector<uint8_t> old(size_t(std::min(size, length - d.offset)));
            if (!ReadAt(m_file, d.offset, old.data(), old.size()))
                throw plat::FileException(plat::FileException::generic, "the file could not be read");
            overwritten.emplace_back(d.offset, std::move(old));
        }
        // The block first, then the one index that names it without the dropped frames, beyond
        // their blocks too.
        WriteAt(m_file, d.offset, data, size_t(size));
        const int64_t named = std::max(EndOfData(), d.End());
        if (drop > 0)
            m_indexWork.recordsShifted += int64_t(m_trailer.frames.size()) - drop;
        m_trailer.frames.erase(m_trailer.frames.begin(), m_trailer.frames.begin() + drop);
        index -= drop;
        m_trailer.frames.insert(m_trailer.frames.begin() + index, d);
        WriteIndexAt(named, &overwritten);
    } catch (const std::exception& e) {
        // A cut that failed after the header named the new index: the old index is whole still,
        // and the header names it again. Should even that fail, the file holds the new set whole
        // and opens with it: the add is done.
        if (m_header.indexOffset != liveHeader.indexOffset) {
            try {
                const std::vector<uint8_t> head = EncodeHeader(liveHeader);
                WriteAt(m_file, 0, head.data(), head.size());
            } catch (const std::exception&) {
                RebuildGaps();
                return index;
            }
            m_header = liveHeader;
            m_indexEnd = liveEnd;
        }
        m_trailer = before;
        RebuildGaps();
        // What the write left is no frame's: the bytes it replaced go back, and the file keeps
        // its length.
        try {
            for (auto it = overwritten.rbegin(); it != overwritten.rend(); ++it)
                WriteAt(m_file, it->first, it->second.data(), it->second.size());
            if (length >= 0 && int64_t(m_file.GetLength()) > length)
                m_file.SetLength(uint64_t(length));
        } catch (const std::exception&) {
        }
        Fail(std::string("The frame could not be written: ") + e.what());
        return -1;
    }
    return index;
}

int CAnimationFrameFile::InsertBatchBlock(const CAnimationData& record, int index, const char* data,
                                          int64_t size, int compression)
{
    CAnimationData d = record;
    d.offset = m_batchEnd;
    d.size = int32_t(size);
    d.compression = compression;
    try {
        WriteSparse(d.offset, data, size);
    } catch (const std::exception& e) {
        Fail(std::string("The frame could not be written: ") + e.what());
        return -1;
    }
    m_trailer.frames.insert(m_trailer.frames.begin() + index, d);
    m_batchEnd = d.End();
    m_changed = true;
    return index;
}

int CAnimationFrameFile::AddFrame(const CAnimationFrame& frame, int limit, int limitKind, bool compress)
{
    OffTheWindowThread("CAnimationFrameFile::AddFrame");
    if (!IsWritable()) {
        Fail("The frame data file is not open for writing");
        return -1;
    }
    ClearUndo();
    // The oldest frames the limit drops go with the index that names the new frame: a failure or
    // a kill before it leaves the old set.
    int drop = 0;
    if (!m_trailer.frames.empty() && IsCompatible(frame) && limit > 0) {
        const int count = int(m_trailer.frames.size());
        if (limitKind == 0) {
            drop = count - (limit - 1);
        } else if (limitKind == 1 || limitKind == 2) {
            const int64_t minutes = limitKind == 1 ? int64_t(limit) * 60 : limit;
            const int64_t cutOff = WholeMinute(frame.GetTime()) - minutes * 60;
            int newest = -1;
            for (int i = count - 1; i >= 0; --i)
                if (m_trailer.frames[size_t(i)].time < cutOff) {
                    newest = i;
                    break;
                }
            drop = newest + 1;
        }
    }
    return WriteFrameDropping(frame, int(m_trailer.frames.size()), compress, std::max(drop, 0));
}

bool CAnimationFrameFile::RemoveFrame(int index, bool withUndo)
{
    OffTheWindowThread("CAnimationFrameFile::RemoveFrame");
    if (!IsWritable() || index < 0 || index >= int(m_trailer.frames.size()))
        return Fail("There is no frame " + std::to_string(index) + " to remove");
    if (withUndo)
        PushUndo();
    else
        ClearUndo();
    m_indexWork.recordsShifted += int64_t(m_trailer.frames.size()) - index - 1;
    m_trailer.frames.erase(m_trailer.frames.begin() + index);
    RebuildGaps();
    m_changed = true;
    return true;
}

void CAnimationFrameFile::RemoveOldestFrames(int count)
{
    count = std::min(count, int(m_trailer.frames.size()));
    if (count <= 0)
        return;
    m_indexWork.recordsShifted += int64_t(m_trailer.frames.size()) - count;
    m_trailer.frames.erase(m_trailer.frames.begin(), m_trailer.frames.begin() + count);
    RebuildGaps();
    m_changed = true;
}

bool CAnimationFrameFile::RemoveAllFrames(bool withUndo)
{
    OffTheWindowThread("CAnimationFrameFile::RemoveAllFrames");
    if (!IsWritable())
        return Fail("The frame data file is not open for writing");
    if (withUndo)
        PushUndo();
    else
        ClearUndo();
    m_trailer.frames.clear();
    m_trailer.gaps.clear();
    m_changed = true;
    return true;
}

int CAnimationFrameFile::FindFrameNearTime(int64_t time, int startIndex) const
{
    const int64_t target = WholeMinute(time);
    const int count = GetFrameCount();
    int64_t lastTime = kAnimationNoTime;
    for (int i = std::max(0, startIndex); i < count; ++i) {
        const int64_t t = m_trailer.frames[size_t(i)].time;
        lastTime = t;
        if (t >= target && t > kAnimationNoTime) {
            if (WholeMinute(t) - target > 3599)
                return std::max(0, i - 1);
            return i;
        }
    }
    return (count > 0 && lastTime > kAnimationNoTime) ? count - 1 : 0;
}

void CAnimationFrameFile::PushUndo()
{
    if (m_undoPosition > 0)
        m_undo.erase(m_undo.begin(),
                     m_undo.begin() + std::min<size_t>(size_t(m_undoPosition), m_undo.size()));
    m_undoPosition = 0;
    m_undo.insert(m_undo.begin(), m_trailer);
}

void CAnimationFrameFile::ClearUndo()
{
    m_undo.clear();
    m_undoPosition = 0;
}

bool CAnimationFrameFile::Undo()
{
    OffTheWindowThread("CAnimationFrameFile::Undo");
    if (!CanUndo())
        return false;
    // The entry taken is replaced by the present index so Redo can come back to it.
    std::swap(m_trailer, m_undo[size_t(m_undoPosition)]);
    ++m_undoPosition;
    m_changed = m_undoPosition != int(m_undo.size());
    if (m_writable)
        RebuildGaps();
    return true;
}

bool CAnimationFrameFile::Redo()
{
    OffTheWindowThread("CAnimationFrameFile::Redo");
    if (!CanRedo())
        return false;
    --m_undoPosition;
    std::swap(m_trailer, m_undo[size_t(m_undoPosition)]);
    m_changed = true;
    if (m_writable)
        RebuildGaps();
    return true;
}

bool CAnimationFrameFile::SaveCopyAs(const std::string& path, bool compress, int maxFrames,
                                     plat::IProgressNotification* progress)
{
    OffTheWindowThread("CAnimationFrameFile::SaveCopyAs");
    using Kind = CAnimationPlannedRecord::Kind;
    m_skipped.clear();
    if (!m_open)
        return Fail("No frame data file is open");
    int n = GetFrameCount();
    if (maxFrames >= 1 && maxFrames < n)
        n = maxFrames;
    // The whole copy is planned, its room asked and its budget held to before its first byte.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    CAnimationCopyRequest request;
    for (int i = 0; i < n; ++i)
        request.frames.push_back(i);
    request.compress = compress;
    request.keepsHoles = FolderKeepsHoles(folder);
    CAnimationFrameFile copy;
    CAnimationCopyPlan& plan = m_lastCopyPlan;
    plan = copy.PlanCopy(*this, request);
    if (!plan.refusal.empty())
        return Fail(plan.refusal);
    if (progress && progress->IsCancelled())
        return Fail("Cancelled");
    // What the plan knows is asked before the first byte; a packed block asks for itself and
    // the rest once it is compressed, of the room left then.
    const auto freeBytes = [&]() -> uint64_t {
        struct statvfs v {};
        return ::statvfs(folder.empty() ? "." : folder.c_str(), &v) == 0
                   ? uint64_t(v.f_bavail) * uint64_t(v.f_frsize)
                   : UINT64_MAX;
    };
    const auto noRoom = [&](uint64_t room, int64_t needed) {
        return plat::Format("%s: the folder \"%s\" has %llu bytes free; the copy \"%s\" needs %lld.",
                            std::strerror(ENOSPC), folder.c_str(), (unsigned long long)room, path.c_str(),
                            (long long)needed);
    };
    const auto roomFor = [&](int64_t bytes) {
        const uint64_t room = freeBytes();
        return uint64_t(bytes) > room ? noRoom(room, bytes) : std::string();
    };
    if (const std::string refusal = roomFor(plan.known); !refusal.empty())
        return Fail(refusal);
    // A copy that fails leaves no file it made.
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    const auto failed = [&](const std::string& why) {
        copy.Close(false);
        if (!existed)
            std::filesystem::remove(path, ec);
        return Fail(why);
    };
    // The copy has the source's format before its first record, which may be a hole's.
    if (!copy.Open(path, true) || !copy.RemoveAllFrames(false) || (n > 0 && !copy.SetFormat(m_trailer)) ||
        !copy.BeginBatch())
        return failed(copy.GetError());
    // A file that was there holds more than a new one: the plan is made again from what it holds.
    if (copy.m_batchEnd != plan.start) {
        plan = copy.PlanCopy(*this, request);
        if (!plan.refusal.empty())
            return failed(plan.refusal);
        if (progress && progress->IsCancelled())
            return failed("Cancelled");
        if (const std::string refusal = roomFor(plan.known); !refusal.empty())
            return failed(refusal);
    }
    // One buffer for every frame that is read.
    CAnimationFrame frame;
    // A record that shares a block is what the one it shares from became.
    std::vector<bool> black(plan.records.size(), false);
    bool ok = true;
    for (size_t k = 0; k < plan.records.size() && ok; ++k) {
        const CAnimationPlannedRecord& r = plan.records[k];
        const int i = r.source;
        CAnimationData d;
        GetFrameRecord(i, d);
        const bool reads = (r.kind == Kind::raw || r.kind == Kind::packed) && !copy.NamesBlock(plan, k);
        bool readable = false;
        if (reads) {
            if (!frame.IsValid() && !frame.CreateToReadInto(m_trailer)) {
                ok = false;
                m_error = frame.GetError();
                break;
            }
            readable = ReadFrame(i, frame);
        }
        if (progress) {
            progress->OnProgress(reads ? double(2 * k + 1) / (2.0 * n) : double(k + 1) / n);
            if (progress->IsCancelled()) {
                ok = false;
                m_error = "Cancelled";
                break;
            }
        }
        // A frame that cannot be read keeps its place and time in the copy, black: a failed
        // decode may have left part of a block in the bitmap.
        black[k] =
            r.unreadable || (reads && !readable) || (!reads && r.shares >= 0 && black[size_t(r.shares)]);
        if (black[k])
            m_skipped.push_back(i);
        if (copy.WritePlanned(plan, k, d, readable ? &frame : nullptr, roomFor) < 0) {
            ok = false;
            m_error = copy.GetError();
        }
        if (progress && reads)
            progress->OnProgress(double(2 * k + 2) / (2.0 * n));
    }
    // The plan writes in the order of the source's blocks; the frames are named in their own.
    std::sort(m_skipped.begin(), m_skipped.end());
    // One index for all the frames; an empty animation still gets a whole one. What was written
    // is what was planned, or the copy is no copy.
    if (!copy.SaveIndex() && ok) {
        ok = false;
        m_error = copy.GetError();
    }
    if (ok && !copy.CheckPlanned(plan)) {
        ok = false;
        m_error = copy.GetError();
    }
    copy.Close(false);
    if (!ok && !existed)
        std::filesystem::remove(path, ec);
    // A failure or a cancel keeps its own reason.
    if (ok && !m_skipped.empty()) {
        std::string list;
        for (int i : m_skipped)
            list += (list.empty() ? "" : ", ") + std::to_string(i);
        m_error = "These frames could not be read and were copied black: " + list;
    }
    if (ok && progress)
        progress->OnProgress(1.0);
    return ok;
}

// ---------------------------------------------------------------------------
// Plans of copies

namespace {

// The pages of a copy that hold a byte it writes, met in ascending order of the bytes.
struct PageCount {
    int64_t last = -1;
    // The bytes of the pages of [a, b) not counted before.
    int64_t Add(int64_t a, int64_t b)
    {
        if (b <= a)
            return 0;
        int64_t first = a / kPage;
        const int64_t end = (b - 1) / kPage;
        if (first <= last)
            first = last + 1;
        last = std::max(last, end);
        return end >= first ? (end - first + 1) * kPage : 0;
    }
};

// The runs of [a, b) that the file stores, from a; the whole range where holes cannot be told.
std::vector<std::pair<int64_t, int64_t>> StoredRuns(int fd, int64_t a, int64_t b)
{
    std::vector<std::pair<int64_t, int64_t>> runs;
    for (int64_t at = a; at < b;) {
        const off_t data = ::lseek(fd, off_t(at), SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO)
                runs.emplace_back(at - a, b - a);
            break;
        }
        if (int64_t(data) >= b)
            break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        const int64_t end = hole > data ? std::min<int64_t>(int64_t(hole), b) : b;
        runs.emplace_back(int64_t(data) - a, end - a);
        at = end;
    }
    return runs;
}

int64_t RoundToPage(int64_t n)
{
    return (n + kPage - 1) / kPage * kPage;
}

} // namespace

CAnimationByteCopyPlan PlanByteCopy(int fd, int64_t bytes, bool keepsHoles, int64_t frameBytes)
{
    CAnimationByteCopyPlan plan;
    plan.bytes = bytes;
    plan.keepsHoles = keepsHoles;
    PageCount pages;
    for (const auto& [a, b] : StoredRuns(fd, 0, bytes)) {
        plan.stored += b - a;
        plan.takes += pages.Add(a, b);
    }
    // The copy's pages of zeros are left holes; with the stored runs of the file, the pages they
    // touch are all it may write.
    plan.takes = std::min(plan.takes, bytes);
    if (!keepsHoles)
        plan.takes = bytes;
    else if (plan.takes > plan.stored + frameBytes + kPage)
        plan.refusal = plat::Format("the file stores %lld bytes between holes smaller than a page; each "
                                    "copy of it would take %lld.",
                                    (long long)plan.stored, (long long)plan.takes);
    return plan;
}

CAnimationCopyPlan CAnimationFrameFile::PlanCopy(const CAnimationFrameFile& source,
                                                 const CAnimationCopyRequest& request) const
{
    OffTheWindowThread("CAnimationFrameFile::PlanCopy");
    using Kind = CAnimationPlannedRecord::Kind;
    CAnimationCopyPlan plan;
    const CAnimationTrailer& format = source.GetFormat();
    const int64_t frameBytes = AnimationFrameBytes(format.width, format.height, format.bitsPerPixel);
    plan.frameBytes = frameBytes;
    plan.keepsHoles = request.keepsHoles;
    plan.noPixelsForUnreadable = request.noPixelsForUnreadable;
    const bool appending = m_batch;
    // A new copy starts with its header, the empty index it is made with and the one that
    // names its format, written beside it.
    plan.start =
        appending ? m_batchEnd : int64_t(CAnimationHeader::kSize + 2 * CAnimationTrailer::kFixedSize);
    const int64_t fresh = appending ? m_batchFresh : plan.start;
    if (!source.IsOpen() || (!request.frames.empty() && frameBytes <= 0)) {
        plan.refusal = "The animation has no frame format";
        return plan;
    }
    if (appending && !m_trailer.frames.empty() && !m_trailer.SameFormat(format)) {
        plan.refusal = "The frame's size or depth differs from the animation's";
        return plan;
    }
    // What each frame becomes.
    const int base = appending ? int(m_trailer.frames.size()) : 0;
    bool black = false;
    // A block is written once however many records name it: the black block of the copy, and
    // the copy of a block of the source that several records name, and one block of zeros for
    // the black frames kept as holes where the copy's folder keeps no holes (each would take a
    // frame there).
    int firstBlack = -1, firstHole = -1;
    std::map<CAnimationBlockKey, int> named;
    std::vector<CAnimationPlannedRecord> asked;
    std::vector<CAnimationData> blockOf;
    for (size_t k = 0; k < request.frames.size(); ++k) {
        CAnimationPlannedRecord r;
        r.source = request.frames[k];
        r.position = k < request.positions.size() ? request.positions[k] : base + int(k);
        CAnimationData d;
        if (!source.GetFrameRecord(r.source, d)) {
            plan.refusal = "There is no frame " + std::to_string(r.source);
            return plan;
        }
        const bool hole = source.LiesInAHole(r.source);
        const bool readable =
            !hole && source.MayHoldFrame(r.source) &&
            !(size_t(r.source) < request.undecodable.size() && request.undecodable[size_t(r.source)]);
        if (hole)
            // A black frame kept as a hole stays one, unless a compressed copy's folder would
            // store its zeros: its black block is far smaller.
            r.kind = request.keepsHoles || !request.compress ? Kind::hole : Kind::black;
        else if (readable)
            r.kind = request.compress ? Kind::packed : Kind::raw;
        else {
            r.unreadable = true;
            r.kind = request.noPixelsForUnreadable ? Kind::noPixels
                     : request.compress            ? Kind::black
                                                   : Kind::hole;
        }
        asked.push_back(r);
        blockOf.push_back(d);
    }
    // The blocks are written in the order the source stores them: records that run backwards or
    // shuffled through their source's blocks would otherwise part in the copy the bytes that
    // share a page there, each of them a page of its own, or the frames' pages of holes. A record
    // that reads no block keeps its place after the one before it.
    std::vector<size_t> order(asked.size());
    std::vector<int64_t> at(asked.size());
    int64_t last = -1;
    for (size_t k = 0; k < asked.size(); ++k) {
        order[k] = k;
        if (asked[k].kind == Kind::raw || asked[k].kind == Kind::packed)
            last = blockOf[k].offset;
        at[k] = last;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return at[a] < at[b]; });
    for (const size_t k : order) {
        CAnimationPlannedRecord r = asked[k];
        const CAnimationData& d = blockOf[k];
        const int planned = int(plan.records.size());
        black = black || r.kind == Kind::black;
        if (r.kind == Kind::black || (r.kind == Kind::hole && !request.keepsHoles)) {
            int& first = r.kind == Kind::black ? firstBlack : firstHole;
            if (first >= 0)
                r.shares = first;
            else
                first = planned;
        } else if ((r.kind == Kind::raw || r.kind == Kind::packed) && d.size > 0) {
            const auto [found, added] = named.emplace(BlockOf(d), planned);
            if (!added && plan.records[size_t(found->second)].kind == r.kind)
                r.shares = found->second;
        }
        plan.records.push_back(r);
    }
    // Where each record goes in the index as it is written: its place, less the records of the
    // plan still to come that go before it.
    {
        int most = 0;
        for (const CAnimationPlannedRecord& r : plan.records)
            most = std::max(most, r.position + 1);
        std::vector<int> below(size_t(most) + 1, 0); // a Fenwick tree of the places still to come
        for (size_t k = plan.records.size(); k-- > 0;) {
            CAnimationPlannedRecord& r = plan.records[k];
            if (r.position < 0) {
                r.insert = r.position;
                continue;
            }
            int before = 0;
            for (int i = r.position; i > 0; i -= i & -i)
                before += below[size_t(i)];
            r.insert = r.position - before;
            for (int i = r.position + 1; i <= most; i += i & -i)
                ++below[size_t(i)];
        }
    }
    if (black) {
        // Made here and written as it is: what the plan counts is what the copy holds.
        std::unique_ptr<char, decltype(&std::free)> zeros(
            static_cast<char*>(std::calloc(size_t(frameBytes), 1)), &std::free);
        const int bound = LZ4_compressBound(int(frameBytes));
        plan.blackBlock.resize(size_t(std::max(bound, 0)));
        const int n = zeros && bound > 0
                          ? LZ4_compress_fast(zeros.get(), reinterpret_cast<char*>(plan.blackBlock.data()),
                                              int(frameBytes), bound, 10)
                          : 0;
        if (n < 1) {
            plan.refusal = "The black frame could not be compressed";
            return plan;
        }
        plan.blackBlock.resize(size_t(n));
    }
    // Three layouts, one pass: raw blocks at their source's place within a page, raw blocks one
    // after the other, and each raw block where it adds the fewer pages of the two: blocks that
    // lie apart in their source, with holes through some of them, keep those holes without a
    // page for the space between.
    //
    // A packed block's size is known only once it is compressed: from it on, until a block is
    // placed where the plan says, every block lies at or before its planned place, and the copy
    // is written at some place between `least` and `end`. What such a stretch takes is bounded
    // twice, and the smaller bound is its share: by the pages between where it began and where
    // it ends at the latest, and by the pages of each run of blocks it writes one after the other
    // (a run of n bytes met anywhere touches at most (n - 1) / page + 2 pages; the first, whose
    // start is known, exactly its pages).
    enum class Placing { paged, dense, fewer };
    struct Layout {
        Placing placing = Placing::paged;
        int64_t end = 0; // where the next block goes, at the latest
        int64_t takes = 0;
        bool paging = true; // raw blocks may still take their source's place in a page
        PageCount pages;
        bool known = true; // the next block goes at `end` exactly
        // The stretch began at `from`; the next block goes at `least` at the earliest.
        int64_t from = 0, least = 0;
        int64_t before = -1;  // pages.last when the stretch began
        int64_t runBytes = 0; // the bytes, at most, of the run the stretch writes now
        bool firstRun = true;
        int64_t runCaps = 0;    // the pages the stretch's ended runs touch at most
        int64_t counted = 0;    // what the stretch's records took so far
        int64_t indexTakes = 0; // what the index takes, wherever the blocks end
        std::vector<CAnimationPlannedRecord> records;

        // The pages of [a, b) after those counted before the stretch.
        int64_t PagesAfterBefore(int64_t a, int64_t b) const
        {
            if (b <= a)
                return 0;
            const int64_t first = std::max(a / kPage, before + 1), last = (b - 1) / kPage;
            return last >= first ? (last - first + 1) * kPage : 0;
        }
        int64_t RunCap(int64_t bytes, bool first) const
        {
            if (bytes <= 0)
                return 0;
            return first ? PagesAfterBefore(from, from + bytes) : ((bytes - 1) / kPage + 2) * kPage;
        }
        void EndRun()
        {
            runCaps += RunCap(runBytes, firstRun);
            runBytes = 0;
            firstRun = false;
        }
        // What the stretch takes with the runs so far and `extra` bytes met anywhere after them,
        // ending at `to` at the latest; the part not counted yet is answered and counted.
        int64_t Take(int64_t to, int64_t extra = 0)
        {
            const int64_t caps = runCaps + RunCap(runBytes, firstRun) + RunCap(extra, false);
            const int64_t bound = std::min(PagesAfterBefore(from, to), caps);
            const int64_t more = std::max<int64_t>(bound - counted, 0);
            counted += more;
            return more;
        }
        // The next block goes where the plan says: pages before where the stretch may have
        // left off are touched no more, and all of them up to its end where they were counted.
        void Settle()
        {
            if (known)
                return;
            EndRun();
            const bool spanCounted = PagesAfterBefore(from, end) <= runCaps;
            pages.last = std::max(before, spanCounted ? (end - 1) / kPage : least / kPage - 1);
            known = true;
        }
    };
    Layout layouts[3];
    for (Layout& l : layouts) {
        l.placing = Placing(&l - layouts);
        l.end = plan.start;
        // The header and the empty indexes of a new copy; the pages an appending copy holds
        // bytes of already take their room.
        if (!appending)
            l.takes += request.keepsHoles ? l.pages.Add(0, plan.start) : plan.start;
        else
            l.pages.last = (plan.start - 1) / kPage;
        l.records = plan.records;
    }
    const int descriptor = source.GetDescriptor();
    for (size_t k = 0; k < plan.records.size(); ++k) {
        CAnimationData d;
        source.GetFrameRecord(plan.records[k].source, d);
        const bool pageLike = IsRawFrame(d, frameBytes);
        std::vector<std::pair<int64_t, int64_t>> runs;
        bool runsRead = false;
        for (Layout& l : layouts) {
            CAnimationPlannedRecord& r = l.records[k];
            // A packed record keeps the place of a block: the one it shares may come out raw.
            if (r.shares >= 0 && r.kind != Kind::packed)
                continue;
            if (r.kind == Kind::raw)
                l.Settle();
            r.exactOffset = l.known;
            r.exactSize = r.kind != Kind::packed;
            switch (r.kind) {
            case Kind::noPixels:
                r.offset = CAnimationHeader::kSize;
                r.size = 0;
                r.exactOffset = true;
                break;
            case Kind::hole:
                // Laid out after the blocks, below.
                break;
            case Kind::raw: {
                if (request.keepsHoles && pageLike && !runsRead) {
                    runs = StoredRuns(descriptor, d.offset, d.End());
                    runsRead = true;
                }
                // The pages that hold a byte the source stores; over what the file held, all.
                const auto takesAt = [&](PageCount& pages, int64_t offset) {
                    int64_t n = pages.Add(offset, std::min(offset + frameBytes, fresh));
                    if (!pageLike)
                        n += pages.Add(std::max(offset, fresh), offset + frameBytes);
                    else
                        for (const auto& [a, b] : runs)
                            n += pages.Add(std::max(offset + a, fresh), offset + b);
                    return n;
                };
                const int64_t inPage = l.end + ((d.offset - l.end) % kPage + kPage) % kPage;
                r.offset = l.end;
                if (l.paging && pageLike && l.placing == Placing::paged)
                    r.offset = inPage;
                else if (l.paging && pageLike && l.placing == Placing::fewer && request.keepsHoles) {
                    // At a tie, a block with holes keeps them: its zeros are then not written.
                    PageCount dense = l.pages, paged = l.pages;
                    const int64_t inPlace = takesAt(paged, inPage), after = takesAt(dense, l.end);
                    int64_t stored = 0;
                    for (const auto& [a, b] : runs)
                        stored += b - a;
                    if (inPlace < after || (inPlace == after && stored < frameBytes))
                        r.offset = inPage;
                }
                r.padding = r.offset - l.end;
                r.size = frameBytes;
                if (!request.keepsHoles)
                    r.takes = r.padding + r.size;
                else
                    r.takes = takesAt(l.pages, r.offset);
                break;
            }
            case Kind::packed:
            case Kind::black:
                r.offset = l.end;
                // The writer stores a frame whose LZ4 block would be no smaller as its bytes.
                r.size = r.kind == Kind::black ? int64_t(plan.blackBlock.size()) : frameBytes;
                if (r.kind == Kind::packed)
                    l.paging = false;
                if (r.kind == Kind::packed && l.known) {
                    l.known = false;
                    l.from = l.least = r.offset;
                    l.before = l.pages.last;
                    l.runBytes = l.runCaps = l.counted = 0;
                    l.firstRun = true;
                }
                if (!request.keepsHoles)
                    r.takes = r.size;
                else if (l.known)
                    r.takes = l.pages.Add(r.offset, r.offset + r.size);
                else {
                    l.runBytes += r.size;
                    r.takes = l.Take(r.offset + r.size);
                    l.least += r.kind == Kind::black ? r.size : 1;
                }
                break;
            }
            if (r.kind == Kind::hole)
                continue;
            l.end = std::max(l.end, r.offset + r.size);
            l.takes += r.takes;
        }
    }
    // A black frame kept as a hole names zeros beyond every block the copy writes: between stored
    // blocks it would spread them over pages of their own. After a packed block the blocks end
    // where their plan puts them at the latest, and the holes start there.
    for (Layout& l : layouts) {
        bool settled = false;
        for (CAnimationPlannedRecord& r : l.records) {
            if (r.kind != Kind::hole || r.shares >= 0)
                continue;
            if (!settled) {
                l.Settle();
                settled = true;
            }
            r.offset = l.end;
            r.size = frameBytes;
            r.exactOffset = true;
            // Zeros are written only over what the file held.
            r.takes =
                !request.keepsHoles ? r.size : l.pages.Add(r.offset, std::min(r.offset + r.size, fresh));
            l.end += r.size;
            l.takes += r.takes;
        }
    }
    // A record that shares a block names it where the one it shares from does, and takes nothing.
    for (Layout& l : layouts)
        for (CAnimationPlannedRecord& r : l.records)
            if (r.shares >= 0 && r.kind != Kind::packed) {
                const CAnimationPlannedRecord& from = l.records[size_t(r.shares)];
                r.offset = from.offset;
                r.size = from.size;
                r.exactOffset = from.exactOffset;
                r.exactSize = from.exactSize;
            }
    plan.indexBytes =
        CAnimationTrailer::kFixedSize + int64_t(base + int(plan.records.size())) * CAnimationData::kSize;
    for (Layout& l : layouts) {
        if (!request.keepsHoles)
            l.indexTakes = plan.indexBytes;
        else if (l.known)
            l.indexTakes = l.pages.Add(l.end, l.end + plan.indexBytes);
        else {
            // The index follows the last block, wherever that ended: asked before the blocks, it
            // may lie anywhere.
            l.EndRun();
            l.takes += l.Take(l.end + plan.indexBytes, plan.indexBytes);
            l.indexTakes = ((plan.indexBytes - 1) / kPage + 2) * kPage;
            continue;
        }
        l.takes += l.indexTakes;
    }
    // Page placement keeps a source's holes, for the page its first block may start on; where
    // it pads more than that (raw blocks that lie apart in their source), the blocks follow each
    // other, or each takes the place of the two that adds the fewer pages, where that takes less.
    const Layout* chosen = layouts[0].takes <= layouts[1].takes + kPage ? &layouts[0] : &layouts[1];
    if (layouts[2].takes < chosen->takes)
        chosen = &layouts[2];
    plan.dense = chosen->placing == Placing::dense;
    plan.records = chosen->records;
    plan.end = chosen->end;
    plan.length = plan.end + plan.indexBytes;
    plan.takes = request.keepsHoles ? chosen->takes : RoundToPage(chosen->takes);
    // What the records whose sizes are known take, and the index: the room asked before the first
    // byte. A packed block asks for its own pages and what the records after it take once it is
    // compressed, before it is written.
    const auto own = [&](const CAnimationPlannedRecord& r) -> int64_t {
        if (r.kind == Kind::packed || r.shares >= 0)
            return 0;
        if (!request.keepsHoles || r.exactOffset)
            return r.takes;
        return r.size > 0 ? ((r.size - 1) / kPage + 2) * kPage : 0;
    };
    int64_t after = chosen->indexTakes;
    for (size_t k = plan.records.size(); k-- > 0;) {
        plan.records[k].after = after;
        after += own(plan.records[k]);
    }
    plan.known = after + (appending ? 0 : request.keepsHoles ? RoundToPage(plan.start) : plan.start);
    int64_t stored = 0, giving = 0, raw = 0, lz4 = 0, holes = 0;
    source.MeasureBlocks(stored, giving, raw, &lz4, &holes);
    // The zeros of a black frame kept as a hole cost a copy nothing where its folder keeps holes:
    // its record lies beyond the copy's blocks, and its zeros lend the others nothing. A raw frame
    // that lies only partly in a hole stays a raw record, its stored pages copied where they are:
    // its zeros stay in the budget. The header's and the index's pages, and a page where the
    // blocks, whose sizes may be only bounded, and the index start and end within one.
    int64_t laidZeros = 0;
    if (request.keepsHoles) {
        std::set<CAnimationBlockKey> laid;
        for (const CAnimationPlannedRecord& r : plan.records) {
            CAnimationData d;
            if (r.kind == Kind::hole && !r.unreadable && source.GetFrameRecord(r.source, d))
                laid.insert(BlockOf(d));
        }
        laidZeros = int64_t(laid.size()) > holes / std::max<int64_t>(frameBytes, 1)
                        ? holes
                        : int64_t(laid.size()) * frameBytes;
    }
    plan.budget =
        giving - laidZeros + frameBytes + RoundToPage(plan.start) + RoundToPage(plan.indexBytes) + 3 * kPage;
    if (plan.known > plan.budget)
        plan.refusal = plat::Format("A copy of the animation \"%s\" would take %lld bytes; the %lld bytes "
                                    "its file stores bound it to %lld.",
                                    source.GetPathName().c_str(), (long long)plan.known, (long long)stored,
                                    (long long)plan.budget);
    return plan;
}

int CAnimationFrameFile::WritePlanned(const CAnimationCopyPlan& plan, size_t k, const CAnimationData& record,
                                      const CAnimationFrame* frame,
                                      const std::function<std::string(int64_t bytes)>& room)
{
    OffTheWindowThread("CAnimationFrameFile::WritePlanned");
    using Kind = CAnimationPlannedRecord::Kind;
    if (!IsWritable() || !m_batch || k >= plan.records.size()) {
        Fail("The frame data file is not being written");
        return -1;
    }
    const CAnimationPlannedRecord& r = plan.records[k];
    if (k != m_plannedWritten.size()) {
        Fail(plat::Format("Frame %d of the copy is written out of its plan's order", r.position));
        return -1;
    }
    // What the record came out as, for the records after it that share its block.
    const auto written = [&](int at) {
        if (at >= 0)
            m_plannedWritten.push_back(m_trailer.frames[size_t(at)]);
        return at < 0 ? -1 : r.position;
    };
    if (r.shares >= 0 && NamesBlock(plan, k)) {
        // The block as the record it shares from was written, whatever that became.
        if (size_t(r.shares) >= k) {
            Fail(plat::Format("Frame %d of the copy names a block its plan has not written", r.position));
            return -1;
        }
        const CAnimationData& block = m_plannedWritten[size_t(r.shares)];
        if (r.insert < 0 || r.insert > int(m_trailer.frames.size())) {
            Fail("The frame position is outside the animation");
            return -1;
        }
        CAnimationData d = record;
        d.offset = block.offset;
        d.size = block.size;
        d.compression = block.compression;
        m_trailer.frames.insert(m_trailer.frames.begin() + r.insert, d);
        m_changed = true;
        return written(r.insert);
    }
    if (m_batchEnd > r.offset && r.kind != Kind::noPixels) {
        Fail(plat::Format("Frame %d of the copy would lie at %lld, after %lld where its plan puts it",
                          r.position, (long long)m_batchEnd, (long long)r.offset));
        return -1;
    }
    const int64_t frameBytes = plan.frameBytes;
    if (frame && (!frame->IsValid() || int64_t(frame->GetBitmap().GetBitsSize()) != frameBytes)) {
        Fail("The frame's size or depth differs from the animation's");
        return -1;
    }
    // A block of a packed record is placed once its size is known: it is held to the budget, and
    // asks the room for itself and what the records after it take, before a byte of it.
    const auto allowed = [&](int64_t size) {
        int64_t takes = size;
        if (plan.keepsHoles) {
            const int64_t first = std::max(m_batchEnd / kPage, m_batchLastPage + 1);
            const int64_t last = (m_batchEnd + size - 1) / kPage;
            takes = size > 0 && last >= first ? (last - first + 1) * kPage : 0;
        }
        if (plan.known + m_packedTakes + takes > plan.budget) {
            Fail(plat::Format("A copy of the animation would take more than %lld bytes; the bytes its "
                              "file stores bound it to %lld.",
                              (long long)(plan.known + m_packedTakes + takes), (long long)plan.budget));
            return false;
        }
        const std::string refusal = room ? room(takes + r.after) : std::string();
        if (!refusal.empty()) {
            Fail(refusal);
            return false;
        }
        m_packedTakes += takes;
        return true;
    };
    const auto writeBlack = [&]() {
        if (plan.blackBlock.empty() && m_blackBlock.empty()) {
            std::unique_ptr<char, decltype(&std::free)> zeros(
                static_cast<char*>(std::calloc(size_t(frameBytes), 1)), &std::free);
            int64_t size = 0;
            std::unique_ptr<char[]> packed =
                zeros ? Compress(zeros.get(), size_t(frameBytes), size) : nullptr;
            if (!packed)
                return -1;
            m_blackBlock.assign(packed.get(), packed.get() + size);
        }
        const std::vector<uint8_t>& block = plan.blackBlock.empty() ? m_blackBlock : plan.blackBlock;
        if (r.kind == Kind::packed && !allowed(int64_t(block.size())))
            return -1;
        return InsertBatchBlock(record, r.insert, reinterpret_cast<const char*>(block.data()),
                                int64_t(block.size()), 1);
    };
    switch (r.kind) {
    case Kind::noPixels:
        return written(WriteUnreadableFrame(record, r.insert));
    case Kind::hole:
        // Beyond the blocks: the next block still goes where the last one ended.
        return written(InsertHole(record, r.insert, r.offset));
    case Kind::raw:
        if (!frame) {
            if (plan.noPixelsForUnreadable)
                return written(WriteUnreadableFrame(record, r.insert));
            m_batchEnd = r.offset;
            return written(WriteHoleFrame(record, r.insert));
        }
        m_batchEnd = r.offset;
        return written(InsertBatchBlock(
            record, r.insert, reinterpret_cast<const char*>(frame->GetBitmap().GetBits()), frameBytes, 0));
    case Kind::packed: {
        if (!frame)
            return written(writeBlack());
        const char* bits = reinterpret_cast<const char*>(frame->GetBitmap().GetBits());
        int64_t size = 0;
        std::unique_ptr<char[]> packed = Compress(bits, size_t(frameBytes), size);
        if (!packed)
            return -1;
        // A block no smaller than the frame's bytes would make the copy larger than its plan.
        if (!allowed(std::min(size, frameBytes)))
            return -1;
        return written(size < frameBytes ? InsertBatchBlock(record, r.insert, packed.get(), size, 1)
                                         : InsertBatchBlock(record, r.insert, bits, frameBytes, 0));
    }
    case Kind::black:
        return written(writeBlack());
    }
    return -1;
}

bool CAnimationFrameFile::NamesBlock(const CAnimationCopyPlan& plan, size_t k) const
{
    if (k >= plan.records.size() || plan.records[k].shares < 0)
        return false;
    const CAnimationPlannedRecord& r = plan.records[k];
    if (r.kind != CAnimationPlannedRecord::Kind::packed)
        return true;
    // Whatever the block it shares came out as (LZ4, or the frame's bytes where LZ4 made them no
    // smaller), it is one block of the copy.
    return size_t(r.shares) < k && size_t(r.shares) < m_plannedWritten.size() &&
           m_plannedWritten[size_t(r.shares)].size > 0;
}

bool CAnimationFrameFile::CheckPlanned(const CAnimationCopyPlan& plan)
{
    OffTheWindowThread("CAnimationFrameFile::CheckPlanned");
    using Kind = CAnimationPlannedRecord::Kind;
    if (!IsWritable())
        return Fail("The frame data file is not open for writing");
    const int64_t black = int64_t(plan.blackBlock.empty() ? m_blackBlock.size() : plan.blackBlock.size());
    int64_t blocks = 0;
    for (size_t k = 0; k < plan.records.size(); ++k) {
        const CAnimationPlannedRecord& r = plan.records[k];
        blocks += r.takes;
        CAnimationData d;
        if (!GetFrameRecord(r.position, d))
            return Fail(plat::Format("The copy has no frame %d, which its plan has", r.position));
        const bool at = r.exactOffset ? d.offset == r.offset : d.offset <= r.offset;
        const bool noPixels = d.size == 0 && d.offset == m_header.dataStart;
        const bool hole = at && d.compression == 0 && d.size == plan.frameBytes;
        const bool blackBlock = at && d.compression == 1 && d.size == black;
        bool as = false;
        CAnimationData shared;
        const bool named = r.shares >= 0 && size_t(r.shares) < k &&
                           GetFrameRecord(plan.records[size_t(r.shares)].position, shared) &&
                           NameOneBlock(d, shared);
        if (r.shares >= 0 && r.kind != Kind::packed)
            as = named;
        else
            switch (r.kind) {
            case Kind::noPixels:
                as = noPixels;
                break;
            case Kind::hole:
                as = hole;
                break;
            case Kind::raw:
                // A frame that could not be read after all keeps its place without its pixels.
                as = hole || (plan.noPixelsForUnreadable && noPixels);
                break;
            case Kind::packed:
                as = named || hole || blackBlock ||
                     (at && d.compression == 1 && d.size > 0 && d.size < plan.frameBytes);
                break;
            case Kind::black:
                as = blackBlock;
                break;
            }
        if (!as)
            return Fail(plat::Format("Frame %d of the copy (%lld bytes at %lld, compression %d) is not what "
                                     "its plan wrote (%lld bytes at %lld)",
                                     r.position, (long long)d.size, (long long)d.offset, int(d.compression),
                                     (long long)r.size, (long long)r.offset));
    }
    try {
        const int64_t length = int64_t(m_file.GetLength());
        if (length > plan.length)
            return Fail(plat::Format("The copy is %lld bytes long; its plan %lld", (long long)length,
                                     (long long)plan.length));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // What the frames' blocks wrote, beside the header and the index.
    if (plan.keepsHoles && GetBatchPagesWritten() > blocks)
        return Fail(plat::Format("The copy wrote %lld bytes of pages; its plan %lld",
                                 (long long)GetBatchPagesWritten(), (long long)blocks));
    return true;
}

bool FrameFileReadsBack(const std::string& path, std::string& error, plat::IProgressNotification* progress)
{
    CAnimationFrameFile file;
    if (!file.Open(path, false, progress)) {
        error = file.GetError().empty() ? "\"" + path + "\" could not be read" : file.GetError();
        return false;
    }
    file.Close(false);
    return true;
}
