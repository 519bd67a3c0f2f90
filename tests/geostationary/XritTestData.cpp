/*
 * Finds the folder of real xRIT segments, reports which named ones are absent from it, and makes
 * altered copies of a segment. The check builds on the folder search, so a missing folder is
 * reported before files are looked at. Copying loads the bytes, walks the header records once to
 * read the old segment number and height, then again to rewrite them in place. Record lengths
 * never change, so the header length stays true.
 */
#include "XritTestData.h"

#include "common/TestUtil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace xrittest {

std::string RealSegmentFolder()
{
    namespace fs = std::filesystem;
    // When set, the variable decides alone: without an "xrit" folder under it the answer is empty,
    // and the parents are not searched.
    if (const char* env = std::getenv("ZELK_SHARED_DATA")) {
        const fs::path p = fs::path(env) / "xrit";
        return fs::is_directory(p) ? p.string() : std::string();
    }
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(testutil::SourceDir(), ec);
    for (int up = 0; up < 4 && !dir.empty(); ++up) {
        const fs::path candidate = dir.parent_path() / "shared" / "data" / "xrit";
        if (fs::is_directory(candidate, ec))
            return candidate.string();
        // The root is its own parent, so going on would only try the same candidate again.
        if (dir == dir.parent_path())
            break;
        dir = dir.parent_path();
    }
    return std::string();
}

std::string MissingRealSegments(const std::vector<std::string>& names)
{
    const std::string folder = RealSegmentFolder();
    if (folder.empty())
        return "no real xRIT segments here (shared/data/xrit beside the source tree)";
    std::string missing;
    for (const std::string& name : names) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(folder + "/" + name, ec))
            missing += (missing.empty() ? "" : ", ") + name;
    }
    return missing.empty() ? missing : "not in " + folder + ": " + missing;
}

// Reads four bytes, most significant first; the caller makes sure that at + 3 lies inside b.
static uint32_t BE32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A copy of a real segment with its slot ("YYYYMMDDhhmm") and segment number
// changed in its annotation and record 128, under the name the annotation
// then gives; the data field only when asked for.
std::string CopySegment(const std::string& source, const std::string& folder, const std::string& slot,
                        int segment, bool withData)
{
    std::vector<uint8_t> bytes;
    if (withData) {
        bytes = testutil::ReadFileBytes(source);
    } else {
        // The header part alone: the first 16 bytes say how long it is.
        std::FILE* f = std::fopen(source.c_str(), "rb");
        bytes.resize(16);
        if (!f || std::fread(bytes.data(), 1, 16, f) != 16)
            ADD_FAILURE() << source;
        // Growing the vector keeps the 16 bytes already read; the rest of the header goes in
        // behind them.
        bytes.resize(BE32(bytes, 4));
        if (f && std::fread(bytes.data() + 16, 1, bytes.size() - 16, f) != bytes.size() - 16)
            ADD_FAILURE() << source;
        if (f)
            std::fclose(f);
    }
    const size_t headerLength = BE32(bytes, 4);
    // The original segment number and height, for the line offset of the new place.
    int original = segment, lines = 0;
    for (size_t p = 0; p + 3 <= headerLength;) {
        const size_t length = size_t(bytes[p + 1]) << 8 | bytes[p + 2];
        // A record's length counts its own type byte and two length bytes, so less than 3 is
        // malformed, and 0 would never move p on.
        if (length < 3)
            break;
        if (bytes[p] == 1)
            lines = bytes[p + 6] << 8 | bytes[p + 7];
        if (bytes[p] == 128)
            original = bytes[p + 6] << 8 | bytes[p + 7];
        p += length;
    }
    std::string name;
    for (size_t p = 0; p + 3 <= headerLength;) {
        const int type = bytes[p];
        const size_t length = size_t(bytes[p + 1]) << 8 | bytes[p + 2];
        if (length < 3)
            break;
        if (type == 4) {
            std::string text(bytes.begin() + p + 3, bytes.begin() + p + length);
            // The text is overwritten by position, with 12 characters at 46 and six digits at 36;
            // a slot of another length would shift the rest. An empty slot keeps the old one.
            if (!slot.empty())
                text.replace(46, 12, slot);
            if (segment > 0) {
                char digits[16];
                std::snprintf(digits, sizeof digits, "%06d", segment);
                text.replace(36, 6, digits);
            }
            std::copy(text.begin(), text.end(), bytes.begin() + p + 3);
            name = text;
        } else if (type == 2 && segment > 0) {
            // From segment 4 to 6 at 464 lines each, the offset falls by 2 * 464 = 928.
            const int32_t loff = int32_t(BE32(bytes, p + 47)) - (segment - original) * lines;
            for (int i = 0; i < 4; ++i)
                bytes[p + 47 + i] = uint8_t(uint32_t(loff) >> (24 - 8 * i));
        } else if (type == 128 && segment > 0) {
            bytes[p + 6] = uint8_t(segment >> 8);
            bytes[p + 7] = uint8_t(segment);
        }
        p += length;
    }
    if (!withData)
        bytes.resize(headerLength);
    const std::string path = folder + "/" + name;
    testutil::WriteFileBytes(path, bytes);
    return path;
}

} // namespace xrittest
