// QuickTime movies in the Animation codec ("rle ", 24 bits) imported as frames.
#include "documents/AnimationFrameFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unistd.h>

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

// Decodes one sample of the Animation codec at 24 bits into the bitmap (rows top-down through
// GetLine). Damaged data ends the decoding of the sample where it goes wrong.
// onLine receives the share of the chunk's lines decoded so far after each line.
void DecodeSample(const uint8_t* data, size_t size, plat::Dib& dib, const std::function<void(double)>& onLine)
{
    size_t at = 4; // the chunk-size field
    auto byte = [&](uint8_t& out) {
        if (at >= size)
            return false;
        out = data[at++];
        return true;
    };
    if (size < 6)
        return;
    const uint16_t header = BE16(data + at);
    at += 2;
    int line = 0, lines = dib.GetHeight();
    if (header & 0x0008) {
        if (size < at + 8)
            return;
        line = BE16(data + at);
        lines = BE16(data + at + 4);
        at += 8;
    }
    const int width = dib.GetWidth();
    for (int n = 0; n < lines && line < dib.GetHeight(); ++n, ++line) {
        if (n > 0 && onLine)
            onLine(double(n) / lines);
        uint8_t* row = dib.GetLine(line);
        uint8_t skip;
        if (!byte(skip))
            return;
        int x = skip > 1 ? skip - 1 : 0;
        for (;;) {
            uint8_t raw;
            if (!byte(raw))
                return;
            const int code = int8_t(raw);
            if (code == -1)
                break;
            if (code == 0) {
                if (!byte(skip))
                    return;
                x += skip > 1 ? skip - 1 : 0;
            } else if (code < 0) {
                if (at + 3 > size)
                    return;
                const uint8_t r = data[at], g = data[at + 1], b = data[at + 2];
                at += 3;
                for (int k = 0; k < -code; ++k, ++x)
                    if (x >= 0 && x < width) {
                        row[3 * x] = b;
                        row[3 * x + 1] = g;
                        row[3 * x + 2] = r;
                    }
            } else {
                if (at + size_t(3 * code) > size)
                    return;
                for (int k = 0; k < code; ++k, ++x, at += 3)
                    if (x >= 0 && x < width) {
                        row[3 * x] = data[at + 2];
                        row[3 * x + 1] = data[at + 1];
                        row[3 * x + 2] = data[at];
                    }
            }
        }
    }
}

} // namespace

bool CAnimationFrameFile::ImportQuickTimeMovie(const std::string& moviePath,
                                               const std::string& compressedPath, const std::string& rawPath,
                                               bool compress, int maxFrames,
                                               plat::IProgressNotification* progress)
{
    Close(false);
    CAnimationFrameFile second;
    const std::string target = compress ? compressedPath : rawPath;
    const bool withSecond = compress && !rawPath.empty();
    std::string error;
    auto fail = [&](const std::string& text) {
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
    if (AnimationFrameBytes(table.width, table.height, 24) <= 0)
        return fail("its picture size is not supported");
    CAnimationFrame frame;
    if (!frame.Create(table.width, table.height, true, 24, 0))
        return fail(frame.GetError());
    if (target.empty() || !Open(target, true))
        return fail(m_error.empty() ? "no frame data file was named" : m_error);
    if (!RemoveAllFrames(false))
        return fail(m_error);
    if (withSecond && (!second.Open(rawPath, true) || !second.RemoveAllFrames(false)))
        return fail(second.GetError());
    size_t n = samples.size();
    if (maxFrames >= 1 && size_t(maxFrames) < n)
        n = size_t(maxFrames);
    // The largest sample the codec can make for this picture: per line a skip byte, an end code
    // and at worst one code byte per pixel besides its three colour bytes.
    const int64_t largest = 16 + int64_t(table.height) * (6 * int64_t(table.width) + 8);
    const double total = double(n) * (withSecond ? 3 : 2);
    double steps = 0;
    bool ok = true;
    std::vector<uint8_t> buffer;
    try {
        for (size_t i = 0; i < n; ++i) {
            const Sample& s = samples[i];
            uint8_t sizeField[4];
            movie.Seek(s.offset, plat::Stream::begin);
            const size_t got = movie.Read(sizeField, 4);
            int64_t size = got == 4 ? int64_t(BE32(sizeField) & 0x0FFFFFFF) : 0;
            if (s.size >= 0 && s.size < 8)
                size = 0; // a sample this small repeats the picture before it
            const int64_t available = int64_t(movie.GetLength()) - s.offset;
            size = std::min({size, available, largest});
            if (s.size >= 0)
                size = std::min(size, s.size);
            if (size >= 8) {
                buffer.resize(size_t(size));
                std::memcpy(buffer.data(), sizeField, 4);
                movie.Seek(s.offset + 4, plat::Stream::begin);
                const size_t rest = movie.Read(buffer.data() + 4, size_t(size - 4));
                DecodeSample(buffer.data(), 4 + rest, frame.GetBitmap(), [&](double share) {
                    if (progress)
                        progress->OnProgress((steps + share) / total);
                });
            }
            frame.SetTime(kAnimationNoTime, 0);
            frame.NewId();
            if (AddFrame(frame, 0, 0, compress) < 0)
                ok = false;
            steps += 2;
            if (withSecond) {
                if (second.AddFrame(frame, 0, 0, false) < 0)
                    ok = false;
                steps += 1;
            }
            if (progress) {
                progress->OnProgress(steps / total);
                if (progress->IsCancelled())
                    return fail("cancelled");
            }
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!ok)
        return fail("a frame could not be added");
    if (n == 0)
        SaveIndex();
    if (withSecond && !second.Close(true))
        return fail("the second frame data file could not be closed");
    if (progress)
        progress->OnProgress(1.0);
    return true;
}
