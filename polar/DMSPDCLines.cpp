/*
 * Collects the frames of one scan line, unpacks their samples and resamples them to 3072 equally
 * spaced look angles. AddFrame stores the bytes and keeps frame counts and an image map;
 * SetOutputNames sets the file names, without which Process refuses to run. Process unpacks
 * markers and samples, MakePositions places the samples along the scan, MakeLookup inverts that,
 * and the phase tables lead from each look angle to a sample. GetLines and GetRGBLine run Process
 * without writing and then read the member lines. Reset belongs between scans, because counts, map
 * and the decided mode otherwise carry over.
 */
#include "polar/DMSPDCLines.h"

#include "core/Path.h"
#include "platform/base/File.h"
#include "polar/DMSPFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t kFrame = dmsp::kFrameSize;
constexpr int kSamples = 3072;
// Indexed by Output, so the order must follow that enum.
const char* const kSuffixes[CDMSPDCLines::kOutputs] = {"_finevisible.dat",   "_finethermal.dat", "_smoothvisible.dat",
                                                       "_smooththermal.dat", "_eqwfactor.dat",   "_wconversion.dat"};

// A real position as a lookup index, or -1 when it is no number or out of every range.
int ToIndex(double p)
{
    // Index 200 is position 0 and one step is 0.01, so 1.5 gives 350 and -2 gives 0. Positions
    // further below come back as negative indexes, which callers must reject; NaN fails both
    // comparisons and gives -1.
    const double q = std::trunc(p * 100.0 + 200.0 + 0.5);
    return q >= -1e9 && q <= 1e9 ? int(q) : -1;
}

} // namespace

CDMSPDCLines::CDMSPDCLines()
    : CDataUnit(uint64_t(dmsp::kLineFrames) * kFrame), m_imageMap(dmsp::kLineFrames, 0),
      m_angles(kSamples, 0.0), m_lookup(dmsp::kLookupSize, -1), m_fineLine(kSamples, 0),
      m_smoothLine(kSamples, 0)
{
    // BuildPhaseTables writes by index, so the tables need their full size first.
    for (auto& table : m_phase)
        table.assign(kSamples, -1);
    CDMSPDCLines::Reset();
    BuildGeometry();
}

void CDMSPDCLines::Reset()
{
    CDataUnit::Reset();
    std::fill(m_imageMap.begin(), m_imageMap.end(), 0);
    m_mode = -1;
    m_linesync = m_image = m_subsync = m_blank = 0;
    m_bytes1415 = 0;
    m_reverse = false;
    m_fullResolution = true;
    // Crossed bounds make every lookup in Process fail until MakeLookup has set real ones.
    m_lower = 32000;
    m_upper = -32000;
}

// Fills m_angles from the largest positive look angle at index 0 down to its negative at 3071. The
// centre of the scan lies between 1535 and 1536, so no sample has angle zero.
void CDMSPDCLines::BuildGeometry()
{
    const double R = 6378.388, h = 850.0;
    // Turns an angle at the centre of a sphere of radius R into the look angle seen from height h
    // above it.
    auto g = [&](double c) { return std::atan(std::sin(c) / (h / R + 1.0 - std::cos(c))); };
    const double theta = std::asin(8.309309499516179e-05);
    const double a = g(theta);
    m_angles[1535] = g(theta / 2);
    m_angles[1536] = g(-theta / 2);
    for (int i = 1; i <= 1535; ++i) {
        // Steps are equal in look angle, not on the ground: a is about 0.0006235 rad, so index 0
        // gets 1535.5 * a, about 0.957 rad.
        m_angles[size_t(1535 - i)] = (i + 0.5) * a;
        m_angles[size_t(1536 + i)] = -(i + 0.5) * a;
    }
}

// Works out, for each output sample, where along the scan its look angle was seen, as a lookup
// index. A picks the offset for fine (0) or smooth (1) samples. B is the scan selector: its
// negative divisor mirrors the arc cosine, so positions fall with i instead of rising. v shifts
// all angles slightly.
void CDMSPDCLines::BuildPhaseTables(double v)
{
    for (int A = 0; A < 2; ++A)
        for (int B = 0; B < 2; ++B) {
            std::vector<int>& table = m_phase[2 * A + B];
            for (int i = 0; i < kSamples; ++i) {
                const double F = (std::acos((v * 0.0009855 + m_angles[size_t(i)]) / (B ? -1.009673 : 1.009673)) -
                                  (A ? 0.22115 : 0.22332)) /
                                 0.00619606;
                table[size_t(i)] = ToIndex(F);
            }
        }
}

bool CDMSPDCLines::AddFrame(int kind, const void* bytes, uint64_t length)
{
    // The count before this frame is its slot in the line. Process reads slot f at byte f *
    // kFrame, so each call has to append exactly one whole frame.
    const int added = m_linesync + m_image + m_subsync + m_blank;
    switch (kind) {
    case dmsp::kBlank:
        ++m_blank;
        break;
    case dmsp::kSubsync:
        ++m_subsync;
        break;
    case dmsp::kLinesync:
        ++m_linesync;
        break;
    case dmsp::kImage:
        ++m_image;
        m_imageMap[size_t(std::min(added, dmsp::kLineFrames - 1))] = 1;
        break;
    // An unknown kind is refused before any byte is stored, which keeps slots and bytes in step.
    default:
        return false;
    }
    return AppendBytes(bytes, length, false);
}

void CDMSPDCLines::GetCounts(int* linesync, int* image, int* subsync, int* blank) const
{
    if (linesync)
        *linesync = m_linesync;
    if (image)
        *image = m_image;
    if (subsync)
        *subsync = m_subsync;
    if (blank)
        *blank = m_blank;
}

// Replaces the bytes only; frames are counted and mapped in AddFrame alone.
bool CDMSPDCLines::SetFrames(const void* bytes, uint64_t length)
{
    return CDataUnit::SetBytes(bytes, length, true);
}

bool CDMSPDCLines::CopyBytes(void* destination, uint64_t length) const
{
    if (!destination || !m_buffer || GetHeldBytes() < length)
        return false;
    std::memcpy(destination, m_buffer, std::min(length, m_capacity));
    return true;
}

// Both forms want exactly one linesync and one subsync frame. The full form limits the sum of the
// other frames, the short form limits image and blank frames separately: 484 image and 80 blank
// frames sum to 565 with the linesync, which fails the full form but passes the short one.
bool CDMSPDCLines::IsCompleteLine(bool full) const
{
    if (m_linesync != 1 || m_subsync != 1)
        return false;
    if (full) {
        const int together = m_blank + m_image + m_linesync;
        return m_image >= 484 && together >= 567 && together <= 580;
    }
    return m_image >= 484 && m_image <= 500 && m_blank >= 77 && m_blank <= 84;
}

// Takes a vote on bit 0 of byte 1 over the leading frames. A result of 0 or 1 is kept until Reset;
// -1 means undecided and is worked out again on the next call.
int CDMSPDCLines::GetMode()
{
    if (m_mode == 0 || m_mode == 1)
        return m_mode;
    // Only frames the unit holds are looked at.
    const int n = int(std::min<uint64_t>(uint64_t(std::max(m_image, 0)), GetHeldBytes() / kFrame));
    int set = 0, clear = 0;
    for (int f = 0; f < n; ++f)
        (m_buffer[uint64_t(f) * kFrame + 1] & 1 ? set : clear)++;
    // The limit follows the counted image frames, not the held ones: 490 give 326, so at least 327
    // equal bits are needed.
    const int limit = 2 * m_image / 3;
    if (clear > limit && set < clear)
        m_mode = 0;
    else if (set > limit && clear < set)
        m_mode = 1;
    return m_mode;
}

void CDMSPDCLines::SetOutputNames(const std::string& basePath, bool deleteExisting)
{
    std::string folder, name, extension;
    GetFolderPart(basePath, folder);
    GetFileName(basePath, name);
    // A base name with an extension loses it and its outputs go to a subfolder; a name without one
    // is used in its own folder.
    if (GetFileExtension(name, extension) && !extension.empty()) {
        GetFileTitle(basePath, name);
        std::string sub;
        ComposePath(folder, "Brellin", &sub);
        folder = sub;
    }
    for (int i = 0; i < kOutputs; ++i) {
        std::string path;
        ComposePath(folder, name + kSuffixes[i], &path, true);
        m_names[i] = path;
        if (!deleteExisting)
            continue;
        // Append adds to the end of a file, so old output has to go first if the new pass is to
        // start at line one. The result is ignored because the file may not exist.
        std::remove(path.c_str());
        if (i <= kSmoothThermal) {
            std::string header;
            RemoveExtension(path, header);
            std::remove((header + ".hdr").c_str());
        }
    }
}

// Walks back from the first usable marker at index 1 or later, expecting 20 less per frame. 241 is
// a gap to fill, 240 a frame without a marker, and a frame spans 150 units. {241, 241, 241, 50}
// becomes {240, 10, 30, 50}: 30, then 10, then -10, which is below 1. With no marker up to 150
// nothing changes.
void CDMSPDCLines::CompleteMarkers(std::vector<int>& M)
{
    size_t i = 1;
    while (i < M.size() && M[i] > 150)
        ++i;
    if (i >= M.size())
        return;
    int n = M[i] - 20;
    for (size_t k = i; k-- > 0;) {
        if (n >= 1) {
            if (M[k] == 241)
                M[k] = n;
            else
                n = M[k];
            n -= 20;
        } else {
            M[k] = 240;
            n += 150;
        }
    }
}

// Gives the samples of frames 1 to N-1 a position that grows by one from marker to marker. Within
// the loop b is the way from the last marker to the frame start, e the way to the next marker and
// f the count at the last one. The list stays empty when no marker from index 1 on is 150 or less.
void CDMSPDCLines::MakePositions(int N, int w)
{
    m_positions.clear();
    std::vector<int>& M = m_markers;
    size_t first = 1;
    while (first < size_t(N) && M[first] > 150)
        ++first;
    if (N < 2 || first >= size_t(N))
        return;
    CompleteMarkers(M);

    double b = 0, e = 0, d = 0;
    if (M[0] == 240) {
        e = 170;
        b = 170 - M[1];
        d = w - M[1] + 20;
    } else {
        b = 150 - M[0];
        e = M[1] == 240 ? b + (N > 2 ? M[2] : 0) + 150 : b + M[1];
        d = w - M[0];
    }
    // Sets position 0 at offset w of frame 0. With markers 20, 40, 60 and w = 20, e is 170 and f
    // is 0, so the first sample of frame 1 lies at 131 / 170 = 0.77.
    double f = e != 0 ? -d / e : 0.0;
    auto distance = [&](int j) -> double {
        if (j + 1 < N && M[size_t(j + 1)] != 240)
            return M[size_t(j + 1)] - M[size_t(j)] + 150;
        if (j + 1 < N && j + 2 < N)
            return M[size_t(j + 2)] - M[size_t(j)] + 300;
        // No later marker is known; the samples then get position 0.0, which keeps one entry per
        // sample.
        return 0;
    };
    for (int j = 1; j < N; ++j) {
        bool reached = false;
        for (int o = 1; o <= 141; o += 10) {
            // In the same example o = 41 passes marker 40: f becomes 1, b becomes -40 and the
            // position is 1 + 1 / 170. A 240 is never reached, as o ends at 141.
            if (!reached && o >= M[size_t(j)]) {
                reached = true;
                f += 1;
                b = -M[size_t(j)];
                e = distance(j);
            }
            if (int(m_positions.size()) < dmsp::kMaxPositions)
                m_positions.push_back(e != 0 ? (o + b) / e + f : 0.0);
        }
        if (M[size_t(j)] == 240) {
            b += 150;
        } else {
            b = 150 - M[size_t(j)];
            e = distance(j);
            // A marker above 141 lies behind the last sample, so it is counted here.
            if (!reached)
                f += 1;
        }
    }
}

// Inverts m_positions: each index gets the first sample at or beyond it. Indexes 277 and 283 for
// samples 0 and 1 fill entries 0 to 277 with 0 and 278 to 283 with 1. Entries above m_upper may
// stem from an earlier line and must not be read.
void CDMSPDCLines::MakeLookup()
{
    int last = -1;
    for (size_t k = 0; k < m_positions.size(); ++k) {
        const int q = ToIndex(m_positions[k]);
        if (q < 0 || q >= dmsp::kLookupSize)
            continue;
        if (k == 0)
            m_lower = q;
        // Skipping repeats and steps back keeps the table rising.
        if (q <= last)
            continue;
        for (int entry = last + 1; entry <= q; ++entry)
            m_lookup[size_t(entry)] = int(k);
        last = q;
    }
    m_upper = last;
}

bool CDMSPDCLines::Append(const std::string& path, const std::vector<uint8_t>& line)
{
    // An output without a name is not wanted, which counts as success.
    if (path.empty())
        return true;
    plat::File f;
    std::string reason;
    if (!f.Open(path, plat::File::modeWrite | plat::File::modeCreate | plat::File::modeNoTruncate |
                          plat::File::shareExclusive,
                &reason)) {
        // A line that cannot be written is reported, never dropped in silence.
        m_error += (m_error.empty() ? "" : "\n") + path + ": " + reason;
        return false;
    }
    try {
        f.Seek(0, plat::Stream::end);
        f.Write(line.data(), line.size());
    } catch (const std::exception& x) {
        m_error += (m_error.empty() ? "" : "\n") + path + ": " + x.what();
        return false;
    }
    return true;
}

bool CDMSPDCLines::Process(bool write)
{
    m_error.clear();
    const uint64_t held = m_buffer ? GetHeldBytes() : 0;
    int selector = -1, fourBit = 0;
    double v = 0;
    // The scan fields are read from the first frame held, so the linesync frame has to come first
    // in the line.
    if (m_linesync >= 1 && held >= 17) {
        const uint8_t b16 = m_buffer[16];
        const int bits = b16 >> 2 & 3;
        // Both selector bits must agree; 01 and 10 leave the line without a selector.
        selector = bits == 0 ? 0 : bits == 3 ? 1 : -1;
        // The six bits around the selector form a signed number: 0xF3 gives 63, then -1, so v is
        // -0.25.
        int six = (b16 >> 4) << 2 | (b16 & 3);
        if (six & 0x20)
            six -= 64;
        v = six * 0.25;
        fourBit = m_buffer[15] >> 2 & 0x0F;
        m_bytes1415 = (m_buffer[14] & 0xFC) | (m_buffer[15] >> 6);
    }
    if (m_names[kFineVisible].empty() || selector < 0 || fourBit == 0) {
        m_error = "The line has no scan selector or no output names";
        return false;
    }

    // Collect the image frames the unit holds.
    m_markers.clear();
    m_fine.clear();
    m_smooth.clear();
    const int frames = int(std::min<uint64_t>(
        {uint64_t(m_linesync + m_image + m_subsync + m_blank), uint64_t(dmsp::kLineFrames), held / kFrame}));
    for (int f = 0; f < frames; ++f) {
        if (!m_imageMap[size_t(f)])
            continue;
        const uint8_t* p = m_buffer + uint64_t(f) * kFrame;
        m_markers.push_back(p[17]);
        for (int i = 0; i < 15; ++i)
            m_fine.push_back(uint8_t(p[2 + i] >> 2));
        // Each smooth sample is built from the low two bits of four bytes, highest pair first,
        // giving three per frame beside 15 fine ones.
        for (int g : {2, 7, 12})
            m_smooth.push_back(uint8_t((p[g] & 3) << 6 | (p[g + 1] & 3) << 4 | (p[g + 2] & 3) << 2 | (p[g + 3] & 3)));
    }
    const int mode = GetMode();
    std::fill(m_fineLine.begin(), m_fineLine.end(), 0);
    std::fill(m_smoothLine.begin(), m_smoothLine.end(), 0);
    BuildPhaseTables(v);

    const int N = std::min({m_image, dmsp::kLineFrames, int(m_markers.size())});
    MakePositions(N, m_bytes1415);
    if (!m_positions.empty()) {
        MakeLookup();
        const std::vector<int>& fineTable = m_phase[selector];
        const std::vector<int>& smoothTable = m_phase[2 + selector];
        auto inside = [&](int t) { return t >= m_lower && t <= m_upper && t >= 0 && t < dmsp::kLookupSize; };
        for (int i = 0; i < kSamples; ++i) {
            const int t = fineTable[size_t(i)];
            const int L = inside(t) ? m_lookup[size_t(t)] : -1;
            // The fill value equals what a zero sample turns into: 64 - 0 here, and 0 ^ 255 for
            // the smooth line.
            uint8_t value = mode == 1 ? 64 : 0;
            if (L >= 0 && L < 15 * N)
                value = mode == 1 ? uint8_t(64 - m_fine[size_t(L)]) : m_fine[size_t(L)];
            // Written from the far end, so the line runs opposite to m_angles.
            m_fineLine[size_t(kSamples - 1 - i)] = value;
        }
        for (int i = 0; i < kSamples; ++i) {
            const int t = smoothTable[size_t(i)];
            // One smooth sample covers five fine ones, hence fine sample 37 leads to smooth sample
            // 7.
            const int s = inside(t) ? m_lookup[size_t(t)] / 5 : -1;
            uint8_t value = mode == 0 ? 255 : 0;
            if (s >= 0 && s < 3 * N)
                value = mode == 0 ? uint8_t(m_smooth[size_t(s)] ^ 255) : m_smooth[size_t(s)];
            m_smoothLine[size_t(kSamples - 1 - i)] = value;
        }
    }
    if (!write)
        return true;
    // An undecided mode is filed like mode 1. Both lines are tried before the results are joined,
    // so a failed fine file does not hold back the smooth one.
    const bool fineOk = Append(m_names[mode == 0 ? kFineVisible : kFineThermal], m_fineLine);
    const bool smoothOk = Append(m_names[mode == 0 ? kSmoothThermal : kSmoothVisible], m_smoothLine);
    return fineOk && smoothOk;
}

bool CDMSPDCLines::GetLines(CDataUnit* fine, CDataUnit* smooth)
{
    Process(false);
    if (fine)
        fine->SetBytes(m_fineLine.data(), kSamples, true);
    if (smooth)
        smooth->SetBytes(m_smoothLine.data(), kSamples, true);
    // True means the fine line is the visible one and the smooth line the thermal one.
    return m_mode == 0;
}

bool CDMSPDCLines::GetRGBLine(uint32_t* out, int count, double step, bool reverse)
{
    if (!out)
        return false;
    Process(false);
    // Starting half a sample in makes truncation pick the nearest sample; with step 3 the reads
    // are 0, 3, 6 and so on.
    double x = reverse ? kSamples - 0.5 : 0.5;
    for (int i = 0; i < count; ++i, x += reverse ? -step : step) {
        const double p = std::trunc(x);
        // Pixels beyond the line keep what the caller had in them, alpha included.
        if (!(p >= 0.0 && p < kSamples))
            continue;
        const uint8_t fine = m_fineLine[size_t(p)], smooth = m_smoothLine[size_t(p)];
        auto* px = reinterpret_cast<uint8_t*>(out + i);
        if (m_mode == 0) {
            // Bytes are blue, green, red, alpha. The thermal line goes to blue and the visible one
            // to green and red, in both modes; fine samples are shifted up to the 8-bit range, 63
            // becoming 252.
            px[0] = smooth;
            px[1] = px[2] = uint8_t(fine << 2);
        } else {
            px[0] = uint8_t(fine << 2);
            px[1] = px[2] = smooth;
        }
        px[3] = 255;
    }
    return true;
}
