#pragma once
// What the player writes and reads back, measured from outside: the bytes this process writes,
// the bytes files take on their disks, the checksums of the frames the player shows; and the
// round trip of a generated animation through every path that copies it (the read-only and
// editable open, the frame file's Save As, a plain save, Save As, a frame removed and added, a
// reload), shared by the player's tests and its fuzz target.
#include "controls/AnimationControl.h"
#include "fixtures/AnimationFrameFiles.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <lz4.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace animtest {

// The test's own work with a frame file, on a thread of its own: it is not the window's, which the
// test programs watch.
inline void OffTheWindowThread(const std::function<void()>& work)
{
    std::thread(work).join();
}

// Bytes this process has handed to write calls so far.
inline uint64_t BytesWritten()
{
    std::ifstream in("/proc/self/io");
    const std::string io((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = io.find("wchar:");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 6));
}

// The bytes the files under the folder take, as long as they are.
inline uint64_t FolderBytes(const std::string& folder)
{
    uint64_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file())
            n += entry.file_size();
    return n;
}

inline uint64_t DiskBytes(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

// The bytes the files under the folder take on the disk (their holes left out); with an
// extension, of those files only.
inline uint64_t FolderDiskBytes(const std::string& folder, const std::string& extension = {})
{
    uint64_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
            n += DiskBytes(entry.path().string());
    return n;
}

inline uint64_t Checksum(const uint8_t* bytes, size_t n)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (size_t i = 0; i < n; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

inline std::vector<uint64_t> Checksums(const std::vector<std::vector<uint8_t>>& frames)
{
    std::vector<uint64_t> sums;
    for (const std::vector<uint8_t>& frame : frames)
        sums.push_back(Checksum(frame.data(), frame.size()));
    return sums;
}

// The checksums of the frames the player shows, in order; 0 for a frame it cannot show.
inline std::vector<uint64_t> ShownChecksums(CAnimationControl& control)
{
    std::vector<uint64_t> sums;
    for (int i = 0; i < control.GetFrameCount(); ++i) {
        if (!control.SetCurrentFrame(i, false, false)) {
            sums.push_back(0);
            continue;
        }
        const plat::Dib& dib = control.GetFrameBuffer().GetBitmap();
        sums.push_back(Checksum(dib.GetBits(), dib.GetBitsSize()));
    }
    return sums;
}

inline std::vector<int64_t> ShownTimes(CAnimationControl& control)
{
    std::vector<int64_t> times;
    for (int i = 0; i < control.GetFrameCount(); ++i)
        times.push_back(control.SetCurrentFrame(i, false, false) ? control.GetCurrentFrameTime() : -1);
    return times;
}

// What a file of a folder whose file system allocates clusters of `unit` bytes takes there: its
// blocks, but no more than its length in whole clusters (ext4 with clusters counts a cluster twice
// where a hole ends inside it).
inline uint64_t Takes(const std::string& path, uint64_t unit)
{
    std::error_code ec;
    const uint64_t length = std::filesystem::file_size(path, ec);
    return std::min(DiskBytes(path), ec ? 0 : (length + unit - 1) / unit * unit);
}

inline uint64_t CopiesTake(const std::string& folder, uint64_t unit)
{
    uint64_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".afd")
            n += Takes(entry.path().string(), unit);
    return n;
}

inline std::vector<std::string> FileNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes of a file, in one read (read byte by byte, they took a sixteenth of the sanitized round
// trips' time); none when it cannot be read.
inline std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    std::vector<uint8_t> bytes(size_t(std::max<std::streamoff>(size, 0)));
    if (size <= 0 || !in.seekg(0) || !in.read(reinterpret_cast<char*>(bytes.data()), size))
        bytes.clear();
    return bytes;
}

// The frame records of a frame data file as its index names them, read here field by field;
// empty when the file holds no index.
inline std::vector<CAnimationData> IndexRecords(const std::string& path)
{
    const std::vector<uint8_t> b = FileBytes(path);
    const auto u32 = [&](uint64_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    };
    const auto u64 = [&](uint64_t at) { return uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32; };
    std::vector<CAnimationData> records;
    if (b.size() < 20)
        return records;
    const uint64_t index = u64(12);
    if (index > b.size() || b.size() - index < 24)
        return records;
    const uint64_t count = u32(index + 20);
    for (uint64_t i = 0; i < count && index + 24 + 52 * (i + 1) <= b.size(); ++i) {
        const uint64_t at = index + 24 + 52 * i;
        CAnimationData d;
        d.offset = int64_t(u64(at + 4));
        d.size = int32_t(u32(at + 12));
        d.compression = int32_t(u32(at + 16));
        records.push_back(d);
    }
    return records;
}

// The frames of a frame data file as this test reads them, not the program: its header, index and
// blocks parsed field by field, each LZ4 block decoded by the library into a frame's bytes; the
// checksum and time of each record's frame in the index's order, or why the file cannot be read.
struct TReadHere {
    std::vector<uint64_t> sums;
    std::vector<int64_t> times;
    std::string error;
};
inline TReadHere ReadHere(const std::string& path, uint64_t frameBytes)
{
    TReadHere r;
    const std::vector<uint8_t> b = FileBytes(path);
    const auto u32 = [&](uint64_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    };
    const auto u64 = [&](uint64_t at) { return uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32; };
    if (b.size() < 20) {
        r.error = "the file is " + std::to_string(b.size()) + " bytes long";
        return r;
    }
    const uint64_t start = u64(4), index = u64(12);
    if (index < start || index > b.size() || b.size() - index < 24) {
        r.error = "the header names an index at " + std::to_string(index) + " of " + std::to_string(b.size());
        return r;
    }
    const uint64_t count = u32(index + 20);
    if ((b.size() - index - 24) / 52 < count) {
        r.error = "the index names " + std::to_string(count) + " records, more than the file holds";
        return r;
    }
    std::vector<uint8_t> frame(frameBytes);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = index + 24 + 52 * i;
        const uint64_t offset = u64(at + 4), size = u32(at + 12), compression = u32(at + 16);
        const std::string which = "record " + std::to_string(i) + " (" + std::to_string(size) + " bytes at " +
                                  std::to_string(offset) + ", compression " + std::to_string(compression) +
                                  ")";
        if (offset < start || offset > index || index - offset < size) {
            r.error = which + " lies outside the data area";
            return r;
        }
        if (compression == 0 && size == frameBytes)
            std::copy(b.begin() + std::ptrdiff_t(offset), b.begin() + std::ptrdiff_t(offset + size),
                      frame.begin());
        else if (compression != 1 || LZ4_decompress_safe(reinterpret_cast<const char*>(b.data() + offset),
                                                         reinterpret_cast<char*>(frame.data()), int(size),
                                                         int(frameBytes)) != int(frameBytes)) {
            r.error = which + " does not give a frame of " + std::to_string(frameBytes) + " bytes";
            return r;
        }
        r.sums.push_back(Checksum(frame.data(), frame.size()));
        r.times.push_back(int64_t(u64(at + 20)));
    }
    return r;
}

// How the copy differs from the plan of it that its writer made before its first byte: every
// record at its planned place and of its planned size (within it where only compressing tells),
// the copy no longer than planned, and taking no more than planned in its folder; empty when it
// is as planned.
inline std::string DiffersFromPlan(const CAnimationCopyPlan& plan, const std::string& copy, uint64_t unit)
{
    using Kind = CAnimationPlannedRecord::Kind;
    const std::vector<CAnimationData> records = IndexRecords(copy);
    if (records.size() != plan.records.size())
        return "the copy has " + std::to_string(records.size()) + " records, its plan " +
               std::to_string(plan.records.size());
    for (const CAnimationPlannedRecord& r : plan.records) {
        if (r.position < 0 || size_t(r.position) >= records.size())
            return "the plan puts a record at " + std::to_string(r.position);
        const CAnimationData& d = records[size_t(r.position)];
        const bool compressed = r.kind == Kind::packed || r.kind == Kind::black;
        const bool noPixels = r.kind == Kind::noPixels;
        // A packed block's size is known only once it is compressed, the first one's too: a plan
        // that calls it known is caught here.
        const bool sized = !r.exactSize ? d.size <= r.size : d.size == r.size;
        const bool placed =
            noPixels ? d.size == 0 : (r.exactOffset ? d.offset == r.offset : d.offset <= r.offset) && sized;
        if (!placed || (!noPixels && d.compression != (compressed ? 1 : 0) &&
                        !(r.kind == Kind::packed && d.compression == 0 && d.size == plan.frameBytes)))
            return "record " + std::to_string(r.position) + " is " + std::to_string(d.size) + " bytes at " +
                   std::to_string(d.offset) + " (compression " + std::to_string(d.compression) +
                   "), its plan " + std::to_string(r.size) + " bytes at " + std::to_string(r.offset);
    }
    std::error_code ec;
    const uint64_t length = std::filesystem::file_size(copy, ec);
    if (length > uint64_t(plan.length))
        return "the copy is " + std::to_string(length) + " bytes long, its plan " +
               std::to_string(plan.length);
    if (Takes(copy, unit) > uint64_t(plan.takes) + (unit > 4096 ? unit : 0))
        return "the copy takes " + std::to_string(Takes(copy, unit)) + " bytes, its plan " +
               std::to_string(plan.takes);
    return {};
}

// The player's playback copy: its only copy when read-only, the one beside the working copy
// when editable.
inline std::string PlaybackCopy(CAnimationControl& player, const std::string& workFolder)
{
    const std::string shown = player.GetFilePath();
    if (!player.IsEditable())
        return shown;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(workFolder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".afd" && entry.path().string() != shown)
            return entry.path().string();
    return {};
}

// Where a round trip runs: the generated file (in a folder that keeps holes), the player's work
// folder and the folder its saves go to, each with whether it keeps holes and the unit its file
// system allocates (a cluster may be more than a page).
struct TRoundTripPlaces {
    std::string source;
    std::string workFolder, targetFolder;
    bool workKeepsHoles = true, targetKeepsHoles = true;
    uint64_t workUnit = 4096, targetUnit = 4096;
};

// A path that fails writes less than this: its lock and the header of a copy it gives up, nothing
// of the frames.
constexpr uint64_t kNothingWritten = 4096;

// Runs every path of the round trip on the generated file with the player (the reader opens what
// was saved) and answers what went wrong, each failure as "path: what"; none when all held.
//
// Each playback copy, and the frame file's own Save As, is what its writer planned before its
// first byte (the read-only open's plan made again here from the file, as the open makes it).
// Each copy a path makes writes at most 255 x the LZ4 bytes the file stores, 1 x the raw bytes
// it stores (with, where the copy's folder keeps no holes, the raw bytes the file keeps as
// holes), one frame, and its header and index (a byte copy the file's other bytes too), and
// takes on its disk no more than the pages of those and the one page they share, the raw bytes
// counted as the file stores them where its folder keeps holes: the stored bytes of the pages
// that hold a raw block's byte (a raw block is copied by its pages, whatever the order of the
// records and wherever the holes lie: pages the file stores stay pages, its holes holes). A path that
// fails fails before a byte of the frames is written and leaves nothing behind.
inline std::vector<std::string> RoundTrip(const fixtures::TGeneratedAnimation& g, fixtures::TChoices& c,
                                          CAnimationControl& player, CAnimationControl& reader,
                                          const TRoundTripPlaces& at)
{
    std::vector<std::string> failures;
    const auto fail = [&](const std::string& path, const std::string& what) {
        failures.push_back(path + ": " + what);
    };
    const uint64_t frame = g.frameBytes;
    uint64_t lz4 = 0, rawStored = 0, rawHoles = 0, blockBytes = 0, rawPages = 0;
    std::vector<uint64_t> pagesOfRaw;
    for (const auto& b : g.blocks) {
        blockBytes += b.end - b.offset;
        if (b.lz4)
            lz4 += b.end - b.offset;
        else {
            const uint64_t stored = fixtures::StoredBytes(at.source, b.offset, b.end);
            rawStored += stored;
            rawHoles += b.end - b.offset - stored;
            for (uint64_t page = b.offset / 4096; b.end > b.offset && page <= (b.end - 1) / 4096; ++page)
                pagesOfRaw.push_back(page);
        }
    }
    std::sort(pagesOfRaw.begin(), pagesOfRaw.end());
    pagesOfRaw.erase(std::unique(pagesOfRaw.begin(), pagesOfRaw.end()), pagesOfRaw.end());
    for (const uint64_t page : pagesOfRaw)
        rawPages += fixtures::StoredBytes(at.source, std::max(page * 4096, g.layout.dataStart),
                                          std::min((page + 1) * 4096, g.layout.indexOffset));
    // The header, the index and the bytes between blocks of the file; and of a copy's own
    // header and index, each written twice at most (a new file's blank one, then the whole one).
    const uint64_t otherBytes = g.fileBytes - blockBytes;
    uint64_t records = g.layout.records.size(), added = 0;
    const auto blocks = [&](bool keepsHoles) {
        return 255 * lz4 + rawStored + (keepsHoles ? 0 : rawHoles) + frame + added;
    };
    // A copy's own header and index, each written twice at most.
    const auto ownIndex = [&] {
        return 2 * (CAnimationHeader::kSize * 2 + CAnimationTrailer::kFixedSize +
                    CAnimationData::kSize * records);
    };
    // A copy the program plans (the playback copy, a Save As) writes its blocks, header and index;
    // a byte copy (the working copy, a plain save) the file's other bytes too.
    const auto planned = [&](bool keepsHoles) { return blocks(keepsHoles) + ownIndex(); };
    const auto bound = [&](bool keepsHoles) { return planned(keepsHoles) + otherBytes; };
    // What a copy takes on its disk: the pages of its blocks' bound and of its header and index,
    // and the page its blocks share with them where they start and end within one (a raw block
    // keeps its place in a page); where the file system allocates clusters larger than a page,
    // the cluster a file ends in.
    const auto pages = [](uint64_t n) { return (n + 4095) / 4096 * 4096; };
    const auto onDisk = [&](bool keepsHoles) {
        return keepsHoles ? blocks(true) - rawStored + std::max(rawStored, rawPages) : blocks(false);
    };
    const auto plannedTakes = [&](bool keepsHoles, uint64_t unit) {
        return pages(onDisk(keepsHoles)) + pages(ownIndex()) + 4096 + (unit > 4096 ? unit : 0);
    };
    const auto takes = [&](bool keepsHoles, uint64_t unit) {
        return pages(blocks(keepsHoles)) + pages(ownIndex() + otherBytes) + 4096 + (unit > 4096 ? unit : 0);
    };
    const auto measured = [](const std::function<bool()>& path, uint64_t& written) {
        const uint64_t before = BytesWritten();
        const bool ok = path();
        written = BytesWritten() - before;
        return ok;
    };
    const auto within = [&](const std::string& path, const std::string& what, uint64_t bytes, uint64_t most) {
        if (bytes > most)
            fail(path, what + " " + std::to_string(bytes) + " bytes, more than the bound of " +
                           std::to_string(most));
    };
    const auto refused = [&](const std::string& path, const std::string& why, uint64_t written) {
        fail(path,
             "failed (" + why + ")" +
                 (written >= kNothingWritten ? " after writing " + std::to_string(written) + " bytes" : ""));
    };
    std::vector<uint64_t> expected = Checksums(g.pixels);
    std::vector<int64_t> times;
    for (const CAnimationData& d : g.layout.records)
        times.push_back(d.time);
    const auto shows = [&](const std::string& path, CAnimationControl& control) {
        if (control.GetUnreadableFrameCount() != 0)
            fail(path, std::to_string(control.GetUnreadableFrameCount()) + " frames cannot be read");
        const std::vector<uint64_t> shown = ShownChecksums(control);
        if (shown != expected) {
            std::string which;
            for (size_t i = 0; i < std::max(shown.size(), expected.size()); ++i)
                if (i >= shown.size() || i >= expected.size() || shown[i] != expected[i])
                    which += (which.empty() ? "" : ", ") + std::to_string(i);
            fail(path, "shows " + std::to_string(shown.size()) + " frames, not the " +
                           std::to_string(expected.size()) + " it was given (frames " + which + " differ)");
        } else if (ShownTimes(control) != times)
            fail(path, "shows the frames at other times");
    };
    // What a saved file holds, read here, and what it opens with, read-only and editable.
    const auto reopens = [&](const std::string& path, const std::string& file) {
        const TReadHere here = ReadHere(file, frame);
        if (!here.error.empty())
            fail(path + ", the saved file read by the test", here.error);
        else if (here.sums != expected || here.times != times)
            fail(path + ", the saved file read by the test", "holds other frames or times than it was given");
        for (const bool editable : {false, true}) {
            const std::string how = path + ", the saved file opened " + (editable ? "editable" : "read-only");
            if (!reader.Open(file, false, editable, nullptr, false)) {
                fail(how, "does not open: " + reader.GetOpenError());
                continue;
            }
            shows(how, reader);
            reader.Close(false);
        }
    };
    // A path that failed left nothing in the folder.
    const auto leftNothing = [&](const std::string& path, const std::string& folder, uint64_t before) {
        if (FolderBytes(folder) > before)
            fail(path,
                 "failed and left " + std::to_string(FolderBytes(folder) - before) + " bytes in " + folder);
    };
    const std::string& source = at.source;
    uint64_t written = 0;

    // Read-only: one copy, the playback copy.
    {
        const std::string path = "read-only open";
        const uint64_t before = FolderBytes(at.workFolder);
        if (!measured([&] { return player.Open(source, false, false, nullptr, false); }, written)) {
            refused(path, player.GetOpenError(), written);
            leftNothing(path, at.workFolder, before);
        } else {
            shows(path, player);
            // The playback copy is what its plan said, the plan made as the open makes it.
            // The test's own reading of the file is no window's work.
            CAnimationCopyPlan plan;
            std::string notHere;
            OffTheWindowThread([&] {
                CAnimationFrameFile given;
                CAnimationCopyRequest request;
                if (!given.Open(source, false))
                    notHere = given.GetError();
                for (int i = 0; i < given.GetFrameCount(); ++i) {
                    request.frames.push_back(i);
                    request.undecodable.push_back(!given.Decodes(i));
                }
                request.noPixelsForUnreadable = true;
                request.keepsHoles = at.workKeepsHoles;
                plan = CAnimationFrameFile().PlanCopy(given, request);
            });
            if (!notHere.empty())
                fail(path, "the file opens in the player but not here: " + notHere);
            if (plan.records != player.GetPlaybackPlan().records)
                fail(path, "the playback copy was written by another plan than the file's");
            const std::string differs =
                DiffersFromPlan(player.GetPlaybackPlan(), player.GetFilePath(), at.workUnit);
            if (!differs.empty())
                fail(path, "the playback copy is not what was planned: " + differs);
            within(path, "wrote", written, planned(at.workKeepsHoles));
            within(path, "takes", CopiesTake(at.workFolder, at.workUnit),
                   plannedTakes(at.workKeepsHoles, at.workUnit));
        }
        player.Close(false);
    }
    // Editable: the working copy and the playback copy.
    {
        const std::string path = "editable open";
        const uint64_t before = FolderBytes(at.workFolder);
        if (!measured([&] { return player.Open(source, false, true, nullptr, false); }, written)) {
            refused(path, player.GetOpenError(), written);
            leftNothing(path, at.workFolder, before);
            player.Close(false);
            return failures;
        }
        shows(path, player);
        const std::string differs =
            DiffersFromPlan(player.GetPlaybackPlan(), PlaybackCopy(player, at.workFolder), at.workUnit);
        if (!differs.empty())
            fail(path, "the playback copy is not what was planned: " + differs);
        within(path, "wrote", written, bound(at.workKeepsHoles) + planned(at.workKeepsHoles));
        within(path, "takes", CopiesTake(at.workFolder, at.workUnit),
               takes(at.workKeepsHoles, at.workUnit) + plannedTakes(at.workKeepsHoles, at.workUnit));
    }
    // A save writes one copy to the target; a compact one (Save As) then copies it over the
    // working copy.
    const auto save = [&](const std::string& path, const std::string& target, bool compact) {
        const bool targetKeepsHoles = target == source || at.targetKeepsHoles;
        const uint64_t unit = target == source ? 4096 : at.targetUnit;
        const std::string folder = std::filesystem::path(target).parent_path().string();
        const uint64_t before = FolderBytes(folder);
        const bool existed = std::filesystem::exists(target);
        const uint64_t old = existed ? std::filesystem::file_size(target) : 0;
        if (!measured([&] { return player.Save(target, compact); }, written)) {
            refused(path, player.GetSaveError(), written);
            if (FolderBytes(folder) > before)
                fail(path, "failed and left " + std::to_string(FolderBytes(folder) - before) + " bytes in " +
                               folder);
            if (existed && std::filesystem::file_size(target) != old)
                fail(path, "failed and changed the file it was to replace");
            return false;
        }
        const uint64_t most = bound(targetKeepsHoles);
        // Save As writes its planned copy, then copies its stored pages over the working copy.
        within(path, "wrote", written,
               compact ? planned(targetKeepsHoles) + plannedTakes(at.workKeepsHoles, 4096) : most);
        within(path, "the saved file takes", Takes(target, unit),
               compact ? plannedTakes(targetKeepsHoles, unit) : takes(targetKeepsHoles, unit));
        reopens(path, target);
        return true;
    };
    // The frame file's own Save As of the file, raw or LZ4, as its plan said.
    {
        const std::string path = "the frame file's Save As";
        const std::string target = at.targetFolder + "/copied.afd";
        const bool compress = c.OneIn(2);
        const uint64_t before = FolderBytes(at.targetFolder);
        CAnimationFrameFile file;
        bool opened = false;
        OffTheWindowThread([&] { opened = file.Open(source, false); });
        if (!opened)
            fail(path, "the file does not open: " + file.GetError());
        else if (!measured(
                     [&] {
                         bool copied = false;
                         OffTheWindowThread([&] { copied = file.SaveCopyAs(target, compress, 0); });
                         return copied;
                     },
                     written)) {
            refused(path, file.GetError(), written);
            if (FolderBytes(at.targetFolder) > before)
                fail(path, "failed and left more in " + at.targetFolder);
        } else {
            const std::string differs = DiffersFromPlan(file.GetLastCopyPlan(), target, at.targetUnit);
            if (!differs.empty())
                fail(path, "the copy is not what was planned: " + differs);
            within(path, "wrote", written, planned(at.targetKeepsHoles));
            within(path, "the copy takes", Takes(target, at.targetUnit),
                   plannedTakes(at.targetKeepsHoles, at.targetUnit));
            reopens(path, target);
        }
    }
    save("plain save", at.targetFolder + "/saved.afd", false);
    save("Save As", at.targetFolder + "/saved as.afd", true);
    // A frame removed, saved as another file and over the file itself.
    if (expected.size() > 1) {
        const int removed = int(c.Below(uint32_t(expected.size())));
        if (!player.RemoveFrame(removed, true))
            fail("a frame removed", "the removal of frame " + std::to_string(removed) + " failed");
        else {
            expected.erase(expected.begin() + removed);
            times.erase(times.begin() + removed);
            shows("a frame removed", player);
            save("a frame removed, Save As", at.targetFolder + "/removed.afd", true);
            save("a frame removed, plain save over the file", source, false);
        }
    }
    // A frame added to the file as the program adds one, and the animation reloaded.
    {
        CAnimationFrame more;
        const std::vector<uint8_t> pixels = fixtures::GeneratedFrame(c, g.layout.width, g.layout.height,
                                                                     g.layout.bitsPerPixel, int(c.Below(3)));
        const bool compress = c.OneIn(2);
        CAnimationFrameFile file;
        bool ok = more.Create(g.layout.width, g.layout.height, false, g.layout.bitsPerPixel, 0) &&
                  more.GetBitmap().GetBitsSize() == pixels.size();
        if (ok) {
            std::copy(pixels.begin(), pixels.end(), more.GetBitmap().GetBits());
            more.SetTime(times.empty() || times.back() == kAnimationNoTime ? kAnimationNoTime
                                                                           : times.back() + 600,
                         3600);
            more.NewId();
            OffTheWindowThread([&] {
                ok = file.Open(source, true) && file.AddFrame(more, 0, 0, compress) >= 0 && file.Close(true);
            });
        }
        if (!ok)
            fail("a frame added", "the frame could not be added: " + file.GetError());
        else {
            expected.push_back(Checksum(pixels.data(), pixels.size()));
            times.push_back(more.GetTime());
            ++records;
            // What the new block may take, as raw or LZ4 bytes.
            added = frame + uint64_t(LZ4_compressBound(int(frame))) * (compress ? 255 : 0);
            const std::string path = "a frame added, reload";
            // A reload that fails keeps the copies of what was open, and makes none.
            const std::vector<std::string> before = FileNames(at.workFolder);
            if (!measured([&] { return player.Reopen(source, true, nullptr, false); }, written)) {
                refused(path, player.GetOpenError(), written);
                if (FileNames(at.workFolder) != before)
                    fail(path, "failed and left other files in the work folder");
            } else {
                shows(path, player);
                const std::string differs = DiffersFromPlan(player.GetPlaybackPlan(),
                                                            PlaybackCopy(player, at.workFolder), at.workUnit);
                if (!differs.empty())
                    fail(path, "the playback copy is not what was planned: " + differs);
                within(path, "wrote", written, bound(at.workKeepsHoles) + planned(at.workKeepsHoles));
                save("a frame added, Save As", at.targetFolder + "/added.afd", true);
            }
        }
    }
    player.Close(false);
    for (const char* name : {"/copied.afd", "/saved.afd", "/saved as.afd", "/removed.afd", "/added.afd"}) {
        std::error_code ec;
        std::filesystem::remove(at.targetFolder + name, ec);
    }
    return failures;
}

} // namespace animtest
