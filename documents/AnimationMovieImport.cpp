// QuickTime movies in the Animation codec ("rle ", 24 bits) imported as frames.
#include "documents/AnimationFrameFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t Tag(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

uint32_t BE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t BE16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

struct MovieError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the import takes from the first track's sample table.
struct SampleTable {
    bool haveDescription = false;
    int width = 0, height = 0;
    std::vector<uint64_t> chunkOffsets;
    bool haveChunks = false;
    std::vector<uint32_t> sampleSizes; // empty: one sample per chunk
    uint32_t fixedSampleSize = 0;
    uint32_t sampleCount = 0;
    struct ToChunk {
        uint32_t firstChunk, samplesPerChunk;
    };
    std::vector<ToChunk> toChunk;
};

class MovieReader {
public:
    explicit MovieReader(plat::File& file) : m_file(file), m_length(int64_t(file.GetLength())) {}

    std::vector<uint8_t> ReadBytes(int64_t offset, int64_t size)
    {
        if (offset < 0 || size < 0 || offset > m_length || size > m_length - offset)
            throw MovieError("the movie is cut short");
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        m_file.Seek(offset, plat::Stream::begin);
        if (m_file.Read(bytes.data(), bytes.size()) != bytes.size())
            throw MovieError("the movie is cut short");
        return bytes;
    }

    // Walks the atoms in [begin, end) and fills the table from the first track's sample table.
    void Walk(int64_t begin, int64_t end, SampleTable& table, int depth)
    {
        int64_t at = begin;
        while (at + 8 <= end && !(table.haveDescription && m_stblDone)) {
            std::vector<uint8_t> head = ReadBytes(at, 8);
            uint64_t size = BE32(head.data());
            const uint32_t type = BE32(head.data() + 4);
            int64_t payload = at + 8;
            if (size == 1) {
                const std::vector<uint8_t> big = ReadBytes(at + 8, 8);
                size = (uint64_t(BE32(big.data())) << 32) | BE32(big.data() + 4);
                payload = at + 16;
                if (size < 16)
                    throw MovieError("an atom is smaller than its header");
            } else if (size == 0)
                size = uint64_t(end - at);
            else if (size < 8)
                throw MovieError("an atom is smaller than its header");
            if (size > uint64_t(end - at))
                throw MovieError("an atom reaches beyond its container");
            const int64_t atomEnd = at + int64_t(size);
            if (type == Tag("moov") || type == Tag("trak") || type == Tag("mdia") || type == Tag("minf") ||
                type == Tag("stbl")) {
                if (depth > 8)
                    throw MovieError("the atoms are nested too deeply");
                Walk(payload, atomEnd, table, depth + 1);
                if (type == Tag("stbl") && table.haveDescription)
                    m_stblDone = true;
            } else if (m_stblDone) {
                // Only the first track counts.
            } else if (type == Tag("stsd") && !table.haveDescription) {
                const std::vector<uint8_t> d = ReadBytes(payload, atomEnd - payload);
                if (d.size() < 16 || std::memcmp(d.data() + 12, "rle ", 4) != 0)
                    throw MovieError("the movie's first track is not in the Animation codec");
                if (d.size() < 16 + 24 + 4)
                    throw MovieError("the sample description is cut short");
                table.width = BE16(d.data() + 40);
                table.height = BE16(d.data() + 42);
                // Depth: after resolutions, data size, frame count and the compressor name.
                if (d.size() >= 16 + 24 + 4 + 46 + 2 && BE16(d.data() + 90) != 24)
                    throw MovieError("only movies of 24 bits per pixel are read");
                table.haveDescription = true;
            } else if ((type == Tag("stco") || type == Tag("co64")) && !table.haveChunks) {
                const std::vector<uint8_t> d = ReadBytes(payload, atomEnd - payload);
                if (d.size() < 8)
                    throw MovieError("the chunk table is cut short");
                const uint64_t count = BE32(d.data() + 4);
                const size_t width = type == Tag("co64") ? 8 : 4;
                if (count > (d.size() - 8) / width)
                    throw MovieError("the chunk table counts more chunks than it holds");
                table.chunkOffsets.resize(size_t(count));
                for (size_t i = 0; i < count; ++i) {
                    const uint8_t* p = d.data() + 8 + i * width;
                    table.chunkOffsets[i] = width == 8 ? (uint64_t(BE32(p)) << 32) | BE32(p + 4) : BE32(p);
                }
                table.haveChunks = true;
            } else if (type == Tag("stsz") && table.sampleCount == 0) {
                const std::vector<uint8_t> d = ReadBytes(payload, atomEnd - payload);
                if (d.size() < 12)
                    throw MovieError("the sample size table is cut short");
                table.fixedSampleSize = BE32(d.data() + 4);
                const uint64_t count = BE32(d.data() + 8);
                if (table.fixedSampleSize == 0) {
                    if (count > (d.size() - 12) / 4)
                        throw MovieError("the sample size table counts more samples than it holds");
                    table.sampleSizes.resize(size_t(count));
                    for (size_t i = 0; i < count; ++i)
                        table.sampleSizes[i] = BE32(d.data() + 12 + 4 * i);
                } else if (count > uint64_t(m_length))
                    throw MovieError("the movie counts more samples than it can hold");
                table.sampleCount = uint32_t(count);
            } else if (type == Tag("stsc") && table.toChunk.empty()) {
                const std::vector<uint8_t> d = ReadBytes(payload, atomEnd - payload);
                if (d.size() < 8)
                    throw MovieError("the sample-to-chunk table is cut short");
                const uint64_t count = BE32(d.data() + 4);
                if (count > (d.size() - 8) / 12)
                    throw MovieError("the sample-to-chunk table counts more entries than it holds");
                for (size_t i = 0; i < count; ++i)
                    table.toChunk.push_back({BE32(d.data() + 8 + 12 * i), BE32(d.data() + 12 + 12 * i)});
            }
            at = atomEnd;
        }
    }

    int64_t Length() const { return m_length; }

private:
    plat::File& m_file;
    int64_t m_length;
    bool m_stblDone = false;
};

struct Sample {
    int64_t offset;
    int64_t size; // -1: not known, bounded by the chunk-size field and the file
};

// One sample per chunk unless the sample tables say otherwise.
std::vector<Sample> ListSamples(const SampleTable& t, int64_t fileLength)
{
    std::vector<Sample> samples;
    const size_t chunks = t.chunkOffsets.size();
    if (t.sampleCount == 0 || t.toChunk.empty()) {
        for (uint64_t offset : t.chunkOffsets)
            samples.push_back({int64_t(std::min<uint64_t>(offset, uint64_t(fileLength))), -1});
        return samples;
    }
    size_t sample = 0;
    for (size_t e = 0; e < t.toChunk.size() && sample < t.sampleCount; ++e) {
        const uint64_t first = t.toChunk[e].firstChunk;
        const uint64_t last = e + 1 < t.toChunk.size() ? t.toChunk[e + 1].firstChunk : chunks + 1;
        if (first < 1 || last <= first)
            continue;
        for (uint64_t c = first; c < last && c <= chunks && sample < t.sampleCount; ++c) {
            uint64_t offset = t.chunkOffsets[size_t(c - 1)];
            for (uint32_t k = 0; k < t.toChunk[e].samplesPerChunk && sample < t.sampleCount; ++k) {
                const uint64_t size = t.fixedSampleSize ? t.fixedSampleSize : t.sampleSizes[sample];
                if (offset > uint64_t(fileLength))
                    return samples;
                samples.push_back({int64_t(offset), int64_t(size)});
                offset += size;
                ++sample;
            }
        }
    }
    return samples;
}

// What the import does with a sample: decode its bytes into the picture, or, where its decoding
// changes no pixel, only add a record that names the block of the picture before it.
struct PlannedSample {
    int64_t offset = 0;
    int64_t size = 0; // the bytes decoded, its chunk-size field included
    bool changes = false;
};

// Decodes one sample of the Animation codec at 24 bits into the bitmap (rows top-down through
// GetLine) and answers whether a pixel took another colour. Damaged data ends the decoding of
// the sample where it goes wrong; a line ends where its column leaves the picture.
// onLine receives the share of the chunk's lines decoded so far after each line.
bool DecodeSample(const uint8_t* data, size_t size, plat::Dib& dib, const std::function<void(double)>& onLine)
{
    size_t at = 4; // the chunk-size field
    bool changed = false;
    auto byte = [&](uint8_t& out) {
        if (at >= size)
            return false;
        out = data[at++];
        return true;
    };
    if (size < 6)
        return false;
    const uint16_t header = BE16(data + at);
    at += 2;
    int line = 0, lines = dib.GetHeight();
    if (header & 0x0008) {
        if (size < at + 8)
            return false;
        line = BE16(data + at);
        lines = BE16(data + at + 4);
        at += 8;
    }
    const int width = dib.GetWidth();
    const auto paint = [&](uint8_t* pixel, uint8_t r, uint8_t g, uint8_t b) {
        if (pixel[0] != b || pixel[1] != g || pixel[2] != r) {
            pixel[0] = b;
            pixel[1] = g;
            pixel[2] = r;
            changed = true;
        }
    };
    for (int n = 0; n < lines && line < dib.GetHeight(); ++n, ++line) {
        if (n > 0 && onLine)
            onLine(double(n) / lines);
        uint8_t* row = dib.GetLine(line);
        uint8_t skip;
        if (!byte(skip))
            return changed;
        // The column never passes the picture's right edge: what lies beyond it paints nothing,
        // however many skips and runs the line still holds.
        int x = std::min(skip > 1 ? skip - 1 : 0, width);
        for (;;) {
            uint8_t raw;
            if (!byte(raw))
                return changed;
            const int code = int8_t(raw);
            if (code == -1)
                break;
            if (code == 0) {
                if (!byte(skip))
                    return changed;
                x = std::min(x + (skip > 1 ? skip - 1 : 0), width);
            } else if (code < 0) {
                if (at + 3 > size)
                    return changed;
                const uint8_t r = data[at], g = data[at + 1], b = data[at + 2];
                at += 3;
                for (int k = 0; k < -code && x < width; ++k, ++x)
                    paint(row + 3 * x, r, g, b);
            } else {
                if (at + size_t(3 * code) > size)
                    return changed;
                for (int k = 0; k < code; ++k, at += 3)
                    if (x < width) {
                        paint(row + 3 * x, data[at], data[at + 1], data[at + 2]);
                        ++x;
                    }
            }
        }
    }
    return changed;
}

// The bytes of sample i that its decoding reads: bounded by its chunk-size field, the table's
// size, the file and the largest sample the codec makes for the picture. A sample of fewer than 6
// bytes holds no header: its decoding reads nothing.
int64_t SampleBytes(plat::File& movie, const Sample& s, int64_t length, int64_t largest)
{
    if (s.size >= 0 && s.size < 6)
        return 0;
    uint8_t head[4] = {};
    movie.Seek(s.offset, plat::Stream::begin);
    if (movie.Read(head, sizeof head) < sizeof head)
        return 0;
    int64_t size = std::min({int64_t(BE32(head) & 0x0FFFFFFF), length - s.offset, largest});
    if (s.size >= 0)
        size = std::min(size, s.size);
    return size < 6 ? 0 : size;
}

// Progress is reported, and Cancel asked, after a megabyte of samples decoded or 512 samples,
// whichever comes first: each report waits for the window's thread.
constexpr int64_t kSampleWeight = 2048, kAskEvery = int64_t(1) << 20;

// The plan of the first n samples, learnt by decoding each into `picture` (which starts black, as
// the import's picture does): a sample changes the picture exactly when its decoding changes a
// pixel, whatever its size, header or chunk. Nothing is written. Progress goes from `from` to
// `to`; a cancel answers false.
bool PlanSamples(plat::File& movie, const std::vector<Sample>& samples, size_t n, plat::Dib& picture,
                 plat::IProgressNotification* progress, double from, double to,
                 std::vector<PlannedSample>& planned)
{
    const int64_t length = int64_t(movie.GetLength());
    // Per line a skip byte, an end code and at worst one code byte per pixel besides its three
    // colour bytes.
    const int64_t largest = 16 + int64_t(picture.GetHeight()) * (6 * int64_t(picture.GetWidth()) + 8);
    planned.assign(n, {});
    std::vector<uint8_t> buffer;
    int64_t sinceAsked = 0;
    for (size_t i = 0; i < n; ++i) {
        const Sample& s = samples[i];
        PlannedSample& p = planned[i];
        p.offset = s.offset;
        p.size = SampleBytes(movie, s, length, largest);
        if (p.size > 0) {
            buffer.resize(size_t(p.size));
            movie.Seek(s.offset, plat::Stream::begin);
            const size_t got = movie.Read(buffer.data(), buffer.size());
            p.changes = DecodeSample(buffer.data(), got, picture, nullptr);
        }
        sinceAsked += kSampleWeight + p.size;
        if (progress && sinceAsked >= kAskEvery) {
            sinceAsked = 0;
            progress->OnProgress(from + (to - from) * double(i + 1) / double(n));
            if (progress->IsCancelled())
                return false;
        }
    }
    return true;
}

// The room of a folder's file system, and the bytes a regular file at `path` takes there now (it
// is emptied before the import writes it).
uint64_t FreeRoom(const std::string& folder)
{
    struct statvfs v {};
    return ::statvfs(folder.c_str(), &v) == 0 ? uint64_t(v.f_bavail) * uint64_t(v.f_frsize) : UINT64_MAX;
}

uint64_t TakenBy(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_blocks) * 512 : 0;
}

std::string FolderOfCopy(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

bool SameFileSystem(const std::string& a, const std::string& b)
{
    struct stat x {
    }, y{};
    return ::stat(FolderOfCopy(a).c_str(), &x) == 0 && ::stat(FolderOfCopy(b).c_str(), &y) == 0 &&
           x.st_dev == y.st_dev;
}

// The sentence of copies refused for room, those on one file system named together.
std::string RoomSentence(const std::string& folder, uint64_t room, const std::vector<std::string>& here,
                         uint64_t needed)
{
    return plat::Format("%s: the folder \"%s\" has %llu bytes free; %s %llu.", std::strerror(ENOSPC),
                        folder.c_str(), (unsigned long long)room,
                        (here.size() == 1 ? "the copy \"" + here[0] + "\" needs"
                                          : "the copies \"" + here[0] + "\" and \"" + here[1] + "\" need")
                            .c_str(),
                        (unsigned long long)needed);
}

} // namespace

bool CAnimationFrameFile::ImportQuickTimeMovie(const std::string& moviePath,
                                               const std::string& compressedPath, const std::string& rawPath,
                                               bool compress, int maxFrames,
                                               plat::IProgressNotification* progress)
{
    OffTheWindowThread("CAnimationFrameFile::ImportQuickTimeMovie");
    Close(false);
    CAnimationFrameFile second;
    const std::string target = compress ? compressedPath : rawPath;
    const bool withSecond = compress && !rawPath.empty();
    std::string error;
    auto fail = [&](std::string text) {
        Close(false);
        second.Close(false);
        for (const std::string& p : {compressedPath, rawPath})
            if (!p.empty())
                ::unlink(p.c_str());
        m_error = "The movie \"" + moviePath + "\" could not be imported: " + text;
        return false;
    };
    plat::File movie;
    if (!movie.Open(moviePath, plat::File::modeRead | plat::File::shareDenyWrite, &error))
        return fail(error);
    SampleTable table;
    std::vector<Sample> samples;
    try {
        MovieReader reader(movie);
        reader.Walk(0, reader.Length(), table, 0);
        if (!table.haveDescription || !table.haveChunks)
            return fail("it has no Animation-codec track with chunks");
        samples = ListSamples(table, reader.Length());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    const int64_t frameBytes = AnimationFrameBytes(table.width, table.height, 24);
    if (frameBytes <= 0 || frameBytes > kMaxFrameBytes)
        return fail("its picture size is not supported");
    size_t n = samples.size();
    if (maxFrames >= 1 && size_t(maxFrames) < n)
        n = size_t(maxFrames);
    // The picture is made before the plan: the plan's pass decodes into it.
    CAnimationFrame frame;
    if (!frame.Create(table.width, table.height, true, 24, 0))
        return fail(frame.GetError());
    // The plan, made before a byte is written by decoding every sample once: a block for each
    // sample that changes the picture (and a black one for a first sample that does not), a
    // record for every sample. A record of a sample that changes nothing names the block before
    // it, in each copy.
    const double planShare = 1.0 / 3;
    std::vector<PlannedSample> planned;
    try {
        if (!PlanSamples(movie, samples, n, frame.GetBitmap(), progress, 0, planShare, planned))
            return fail("cancelled");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // The copies decode the samples again from the black picture the plan started from.
    std::memset(frame.GetBitmap().GetBits(), 0, frame.GetBitmap().GetBitsSize());
    const int64_t blocks =
        std::count_if(planned.begin(), planned.end(), [](const PlannedSample& p) { return p.changes; }) +
        (n > 0 && !planned[0].changes ? 1 : 0);
    // Each copy: its header and the empty indexes a new file is made with, its blocks and the
    // index. A raw copy's blocks are frames, known before its first byte; a packed block is no
    // larger than a frame (a frame LZ4 makes no smaller is stored as its bytes), but how large
    // only compressing tells: each asks its room once it is compressed.
    const int64_t start = CAnimationHeader::kSize + 2 * CAnimationTrailer::kFixedSize;
    const int64_t indexBytes = CAnimationTrailer::kFixedSize + int64_t(n) * CAnimationData::kSize;
    const int64_t most = std::numeric_limits<int64_t>::max() / 4;
    const int64_t length =
        blocks > (most - start - indexBytes) / frameBytes ? most : start + blocks * frameBytes + indexBytes;
    const auto pages = [](int64_t bytes) { return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes; };
    if (target.empty())
        return fail("no frame data file was named");
    struct Copy {
        std::string path;
        int64_t known; // what it takes that is known before its first byte
    };
    std::vector<Copy> copies = {{target, compress ? pages(start) + pages(indexBytes) : pages(length)}};
    if (withSecond)
        copies.push_back({rawPath, pages(length)});
    // The room is asked of each file system for what the copies it holds are known to take.
    std::vector<bool> asked(copies.size(), false);
    for (size_t c = 0; c < copies.size(); ++c) {
        if (asked[c])
            continue;
        const std::string folder = FolderOfCopy(copies[c].path);
        std::vector<std::string> here;
        uint64_t needed = 0;
        uint64_t room = FreeRoom(folder);
        for (size_t d = c; d < copies.size(); ++d)
            if (d == c || SameFileSystem(copies[c].path, copies[d].path)) {
                asked[d] = true;
                here.push_back(copies[d].path);
                needed += uint64_t(copies[d].known);
                // A file at a copy's name is emptied first: what it takes is room too.
                if (room != UINT64_MAX)
                    room += TakenBy(copies[d].path);
            }
        if (needed > room)
            return fail(RoomSentence(folder, room, here, needed));
    }
    const bool shareFileSystem = withSecond && SameFileSystem(target, rawPath);
    for (const Copy& c : copies)
        if (::truncate(c.path.c_str(), 0) != 0 && errno != ENOENT)
            return fail("\"" + c.path + "\" could not be emptied: " + std::strerror(errno));
    CAnimationTrailer format;
    format.width = frame.GetWidth();
    format.height = frame.GetHeight();
    format.stripFlag = 1;
    format.bitsPerPixel = 24;
    // No one reads the copies before they are whole: one index each, written at the end.
    const auto begin = [&](CAnimationFrameFile& file, const std::string& path) {
        return file.Open(path, true) && file.RemoveAllFrames(false) && file.SetFormat(format) &&
               file.BeginBatch() && file.GetBatchEnd() == start;
    };
    if (!begin(*this, target))
        return fail(m_error.empty() ? "\"" + target + "\" is not a new frame data file" : m_error);
    if (withSecond && !begin(second, rawPath))
        return fail(second.GetError().empty() ? "\"" + rawPath + "\" is not a new frame data file"
                                              : second.GetError());
    // The raw blocks still to be written after each sample: what the raw copy has yet to take
    // when a packed block asks its room.
    std::vector<int64_t> later(n + 1, 0);
    for (size_t i = n; i-- > 0;)
        later[i] = later[i + 1] + (planned[i].changes || i == 0 ? 1 : 0);
    const char* bits = reinterpret_cast<const char*>(frame.GetBitmap().GetBits());
    // Writes the picture of sample i as a block of the file, or a record naming the block of the
    // picture before it: a block that several records name is stored once, whatever its codec.
    const auto write = [&](CAnimationFrameFile& file, const CAnimationData& record, bool block, bool pack,
                           size_t i) {
        const int at = int(file.m_trailer.frames.size());
        if (!block) {
            CAnimationData d = file.m_trailer.frames.back();
            d.time = record.time;
            d.timeOffset = record.timeOffset;
            d.id = record.id;
            file.m_trailer.frames.push_back(d);
            file.m_changed = true;
            return true;
        }
        if (!pack)
            return file.InsertBatchBlock(record, at, bits, frameBytes, 0) >= 0;
        int64_t size = 0;
        std::unique_ptr<char[]> packed = file.Compress(bits, size_t(frameBytes), size);
        if (!packed)
            return false;
        const bool smaller = size < frameBytes;
        if (!smaller)
            size = frameBytes;
        // Its pages and what the copies still take beside it on this file system.
        uint64_t needed = uint64_t(pages(size)) + uint64_t(pages(indexBytes));
        if (shareFileSystem)
            needed += uint64_t(later[i] * frameBytes + pages(indexBytes));
        const std::string folder = FolderOfCopy(file.GetPathName());
        const uint64_t room = FreeRoom(folder);
        if (needed > room) {
            std::vector<std::string> here = {file.GetPathName()};
            if (shareFileSystem)
                here.push_back(rawPath);
            file.Fail(RoomSentence(folder, room, here, needed));
            return false;
        }
        return smaller ? file.InsertBatchBlock(record, at, packed.get(), size, 1) >= 0
                       : file.InsertBatchBlock(record, at, bits, frameBytes, 0) >= 0;
    };
    // A report and a question of Cancel for each block, and for runs of records between them.
    const double total = double(n);
    std::vector<uint8_t> buffer;
    size_t sinceAsked = 0;
    try {
        for (size_t i = 0; i < n; ++i) {
            const PlannedSample& p = planned[i];
            const double base = planShare + (1 - planShare) * double(i) / total;
            if (p.changes) {
                buffer.resize(size_t(p.size));
                movie.Seek(p.offset, plat::Stream::begin);
                const size_t got = movie.Read(buffer.data(), buffer.size());
                DecodeSample(buffer.data(), got, frame.GetBitmap(), [&](double share) {
                    if (progress)
                        progress->OnProgress(base + (1 - planShare) * share / total);
                });
            }
            frame.NewId();
            CAnimationData record;
            record.time = kAnimationNoTime;
            record.id = frame.GetId();
            const bool block = p.changes || i == 0;
            if (!write(*this, record, block, compress, i))
                return fail(m_error);
            if (withSecond && !write(second, record, block, false, i))
                return fail(second.GetError());
            if (progress && (block || ++sinceAsked >= size_t(kAskEvery / kSampleWeight))) {
                sinceAsked = 0;
                progress->OnProgress(planShare + (1 - planShare) * double(i + 1) / total);
                if (progress->IsCancelled())
                    return fail("cancelled");
            }
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!EndBatch())
        return fail(m_error);
    if (withSecond && !second.EndBatch())
        return fail(second.GetError());
    // What was written is what was planned, or the import is no copy.
    for (CAnimationFrameFile* file : {this, &second}) {
        if (!file->IsOpen())
            continue;
        const int64_t written = int64_t(file->m_file.GetLength());
        if (written > length)
            return fail(plat::Format("the copy \"%s\" is %lld bytes long; its plan %lld",
                                     file->GetPathName().c_str(), (long long)written, (long long)length));
    }
    if (withSecond && !second.Close(true))
        return fail("the second frame data file could not be closed");
    if (progress)
        progress->OnProgress(1.0);
    return true;
}
