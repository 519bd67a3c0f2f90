#include "platform/base/Dib.h"

#include "platform/base/ByteOrder.h"
#include "platform/base/HugePages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace plat {

namespace {

constexpr size_t kPooledSmallest = size_t(64) << 10;
constexpr size_t kPooledLargest = size_t(4) << 20;
constexpr size_t kPoolBytes = size_t(32) << 20;

struct BitsPool {
    std::mutex mutex;
    std::vector<std::pair<size_t, void*>> blocks;
    size_t bytes = 0;
};

BitsPool& Pool()
{
    // Never destroyed: bitmaps freed while the program ends still find it.
    static BitsPool* pool = new BitsPool;
    return *pool;
}

// Blocks of 2 MB, each cut into equal pieces for bitmaps of one size.
constexpr size_t kLargePage = kHugePageBytes;
// Smaller bitmaps gain little: a pass over one touches few pages.
constexpr size_t kLargePageSmallest = size_t(64) << 10;

struct LargePageBlock {
    uint8_t* base = nullptr;
    size_t piece = 0;
    int count = 0;
    int used = 0;
    // Per piece: 0 never handed out (still zero), 1 in use, 2 freed.
    std::vector<uint8_t> state;
    // The thread that takes its next pieces here, if any (see TOwnBlocks).
    const void* owner = nullptr;
};

struct LargePageBlocks {
    std::mutex mutex;
    std::map<uintptr_t, std::unique_ptr<LargePageBlock>> blocks;
    size_t bitmaps = 0;
};

LargePageBlocks& Blocks()
{
    // Never destroyed, as the pool.
    static LargePageBlocks* blocks = new LargePageBlocks;
    return *blocks;
}

// Whether any block exists: frees look for theirs only then.
std::atomic<bool> g_largePageBlocks{false};
thread_local int t_largePageScopes = 0;

// Each thread fills blocks of its own, piece after piece, so that the bitmaps
// one worker makes one after another lie one after another: when the same
// worker later passes over them again it streams through memory, where pieces
// handed out in turn to several workers make each of them jump at every
// bitmap (about a tenth slower on a pass that only moves memory). A block is
// given up when it is full or its thread ends, and then serves any thread.
struct TOwnBlocks {
    ~TOwnBlocks();
};
thread_local TOwnBlocks t_ownBlocks;

// Pieces hold bitmaps of these sizes only.
bool FitsLargePagePiece(size_t bytes)
{
    const size_t piece = (bytes + 63) & ~size_t(63);
    return piece >= kLargePageSmallest && piece <= kLargePage;
}

// A piece of a block for a bitmap of that size, zeroed; null when such
// bitmaps do not share blocks or no block could be had.
void* AllocateInLargePages(size_t bytes)
{
    if (!FitsLargePagePiece(bytes))
        return nullptr;
    const size_t piece = (bytes + 63) & ~size_t(63);
    const int count = int(kLargePage / piece);
    // Sizes that would leave much of a block unused get their own memory.
    if (size_t(count) * piece < kLargePage - kLargePage / 8)
        return nullptr;
    LargePageBlocks& blocks = Blocks();
    uint8_t* bits = nullptr;
    bool dirty = false;
    {
        std::lock_guard<std::mutex> lock(blocks.mutex);
        const void* self = &t_ownBlocks;
        LargePageBlock* chosen = nullptr;
        for (auto& entry : blocks.blocks) {
            LargePageBlock& block = *entry.second;
            if (block.piece != piece || block.used >= block.count)
                continue;
            if (block.owner == self) {
                chosen = &block;
                break;
            }
            if (!block.owner && !chosen)
                chosen = &block;
        }
        if (chosen) {
            for (int i = 0; i < chosen->count; ++i)
                if (chosen->state[size_t(i)] != 1) {
                    dirty = chosen->state[size_t(i)] == 2;
                    chosen->state[size_t(i)] = 1;
                    ++chosen->used;
                    bits = chosen->base + size_t(i) * piece;
                    break;
                }
            chosen->owner = chosen->used < chosen->count ? self : nullptr;
        } else {
            auto block = std::make_unique<LargePageBlock>();
            block->base = static_cast<uint8_t*>(MapHugePages(kLargePage));
            if (!block->base)
                return nullptr;
            block->piece = piece;
            block->count = count;
            block->used = 1;
            block->state.assign(size_t(count), 0);
            block->state[0] = 1;
            block->owner = count > 1 ? self : nullptr;
            bits = block->base;
            blocks.blocks.emplace(reinterpret_cast<uintptr_t>(block->base), std::move(block));
            g_largePageBlocks.store(true, std::memory_order_release);
        }
        ++blocks.bitmaps;
    }
    if (dirty)
        std::memset(bits, 0, bytes);
    return bits;
}

// Frees the bits when they lie in a block.
bool FreeInLargePages(void* bits, size_t bytes)
{
    // The many small bitmaps never take the lock.
    if (!FitsLargePagePiece(bytes) || !g_largePageBlocks.load(std::memory_order_acquire))
        return false;
    LargePageBlocks& blocks = Blocks();
    const auto address = reinterpret_cast<uintptr_t>(bits);
    std::lock_guard<std::mutex> lock(blocks.mutex);
    auto found = blocks.blocks.upper_bound(address);
    if (found == blocks.blocks.begin())
        return false;
    --found;
    LargePageBlock& block = *found->second;
    if (address >= found->first + kLargePage)
        return false;
    block.state[(address - found->first) / block.piece] = 2;
    --blocks.bitmaps;
    if (--block.used == 0) {
        UnmapHugePages(block.base, kLargePage);
        blocks.blocks.erase(found);
        // With no block left no bits lie in one: frees go back to skipping the lock.
        if (blocks.blocks.empty())
            g_largePageBlocks.store(false, std::memory_order_release);
    }
    return true;
}

TOwnBlocks::~TOwnBlocks()
{
    if (!g_largePageBlocks.load(std::memory_order_acquire))
        return;
    LargePageBlocks& blocks = Blocks();
    std::lock_guard<std::mutex> lock(blocks.mutex);
    for (auto& entry : blocks.blocks)
        if (entry.second->owner == this)
            entry.second->owner = nullptr;
}

} // namespace

LargePageBitsScope::LargePageBitsScope()
{
    ++t_largePageScopes;
}

LargePageBitsScope::~LargePageBitsScope()
{
    --t_largePageScopes;
}

size_t LargePageBitsCount()
{
    LargePageBlocks& blocks = Blocks();
    std::lock_guard<std::mutex> lock(blocks.mutex);
    return blocks.bitmaps;
}

void* AllocateBitmapBits(size_t bytes)
{
    if (t_largePageScopes > 0)
        if (void* bits = AllocateInLargePages(bytes))
            return bits;
    if (bytes >= kPooledSmallest && bytes <= kPooledLargest) {
        BitsPool& pool = Pool();
        void* block = nullptr;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            // The most recently freed first: its bytes may still be cached.
            for (size_t i = pool.blocks.size(); i-- > 0;)
                if (pool.blocks[i].first == bytes) {
                    block = pool.blocks[i].second;
                    pool.blocks.erase(pool.blocks.begin() + std::ptrdiff_t(i));
                    pool.bytes -= bytes;
                    break;
                }
        }
        if (block) {
            std::memset(block, 0, bytes);
            return block;
        }
    }
    if (void* bits = std::calloc(std::max<size_t>(bytes, 1), 1))
        return bits;
    throw std::bad_alloc();
}

void FreeBitmapBits(void* bits, size_t bytes)
{
    if (!bits || FreeInLargePages(bits, bytes))
        return;
    if (bytes >= kPooledSmallest && bytes <= kPooledLargest) {
        BitsPool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.bytes + bytes <= kPoolBytes) {
            pool.blocks.emplace_back(bytes, bits);
            pool.bytes += bytes;
            return;
        }
    }
    std::free(bits);
}

namespace {

// Pictures are addressed with int offsets by the callers; keep the buffer well
// inside what a 32-bit size could describe.
constexpr uint64_t kMaxBitsSize = uint64_t(1) << 31;

bool HasPalette(int bpp)
{
    return bpp == 1 || bpp == 8;
}

// Nearest palette entries, remembered per colour for the whole-picture loops.
class NearestCache {
public:
    explicit NearestCache(const Dib& dib) : m_dib(dib) {}
    int Get(COLORREF c)
    {
        auto it = m_map.find(c);
        if (it != m_map.end())
            return it->second;
        int index = m_dib.FindNearestColor(c);
        m_map.emplace(c, index);
        return index;
    }

private:
    const Dib& m_dib;
    std::unordered_map<COLORREF, int> m_map;
};

void SetBit(uint8_t* line, int x, bool on)
{
    const uint8_t mask = uint8_t(0x80 >> (x & 7));
    line[x >> 3] = on ? (line[x >> 3] | mask) : (line[x >> 3] & ~mask);
}

COLORREF FromBGRA(const uint8_t p[4])
{
    return RGB(p[2], p[1], p[0]);
}

} // namespace

Dib::Dib(int width, int height, int bitsPerPixel)
{
    Create(width, height, bitsPerPixel);
}

uint64_t Dib::StrideFor(int64_t width, int bitsPerPixel)
{
    return ((uint64_t(width) * uint64_t(bitsPerPixel) + 31) / 32) * 4;
}

void Dib::Create(int width, int height, int bitsPerPixel)
{
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
        throw PictureException(PictureException::badFormat, "Unsupported bitmap depth");
    if (width <= 0 || height <= 0)
        throw PictureException(PictureException::generic, "Bitmap size too large");
    const uint64_t stride = StrideFor(width, bitsPerPixel);
    uint64_t size = stride * uint64_t(height);
    if (size > kMaxBitsSize)
        throw PictureException(PictureException::noMemory, "Bitmap size too large");
    std::vector<uint8_t, ZeroedAllocator<uint8_t>> bits;
    try {
        bits.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        throw PictureException(PictureException::noMemory, "Out of memory creating bitmap");
    }
    m_bits = std::move(bits);
    m_width = width;
    m_height = height;
    m_bpp = bitsPerPixel;
    m_stride = int(stride);
    m_palette.clear();
    if (HasPalette(bitsPerPixel)) {
        m_palette.resize(size_t(1) << bitsPerPixel);
        SetGreyPalette();
    }
}

void Dib::Clear()
{
    m_bits.clear();
    m_palette.clear();
    m_width = m_height = m_bpp = m_stride = 0;
}

void Dib::SetPaletteEntry(int index, int red, int green, int blue, int alpha)
{
    if (index < 0 || index >= int(m_palette.size()))
        return;
    m_palette[size_t(index)] = {uint8_t(blue), uint8_t(green), uint8_t(red), uint8_t(alpha)};
}

void Dib::SetPaletteEntry(int index, COLORREF colour)
{
    SetPaletteEntry(index, GetRValue(colour), GetGValue(colour), GetBValue(colour), 255);
}

void Dib::SetGreyPalette()
{
    int n = int(m_palette.size());
    for (int i = 0; i < n; ++i) {
        int v = n > 1 ? i * 255 / (n - 1) : 0;
        m_palette[size_t(i)] = {uint8_t(v), uint8_t(v), uint8_t(v), 255};
    }
}

int Dib::FindNearestColor(COLORREF colour) const
{
    int best = 0;
    int bestDist = 0x7FFFFFFF;
    int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    for (size_t i = 0; i < m_palette.size(); ++i) {
        const PaletteEntry& e = m_palette[i];
        int dr = e.red - r, dg = e.green - g, db = e.blue - b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = int(i);
            if (d == 0)
                break;
        }
    }
    return best;
}

uint8_t Dib::GetPixel8(int x, int y) const
{
    if (m_bpp != 8 || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    return GetLine(y)[x];
}

void Dib::SetPixel8(int x, int y, uint8_t value)
{
    if (m_bpp != 8 || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    GetLine(y)[x] = value;
}

uint32_t Dib::GetPixel32(int x, int y) const
{
    if (m_bpp != 32 || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    return LoadLE32(GetLine(y) + size_t(x) * 4);
}

void Dib::SetPixel32(int x, int y, uint32_t value)
{
    if (m_bpp != 32 || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    StoreLE32(GetLine(y) + size_t(x) * 4, value);
}

void Dib::ReadPixelBGRA(int x, int y, uint8_t out[4]) const
{
    const uint8_t* line = GetLine(y);
    switch (m_bpp) {
    case 32:
        std::memcpy(out, line + size_t(x) * 4, 4);
        return;
    case 24:
        std::memcpy(out, line + size_t(x) * 3, 3);
        out[3] = 255;
        return;
    case 8:
    case 1: {
        int index = m_bpp == 8 ? line[x] : (line[x >> 3] >> (7 - (x & 7))) & 1;
        const PaletteEntry& e = m_palette[size_t(index)];
        out[0] = e.blue;
        out[1] = e.green;
        out[2] = e.red;
        out[3] = 255;
        return;
    }
    }
}

void Dib::WritePixelBGRA(int x, int y, const uint8_t in[4])
{
    uint8_t* line = GetLine(y);
    switch (m_bpp) {
    case 32:
        std::memcpy(line + size_t(x) * 4, in, 4);
        return;
    case 24:
        std::memcpy(line + size_t(x) * 3, in, 3);
        return;
    case 8:
        line[x] = uint8_t(FindNearestColor(FromBGRA(in)));
        return;
    case 1:
        SetBit(line, x, FindNearestColor(FromBGRA(in)) != 0);
        return;
    }
}

COLORREF Dib::GetPixelColor(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    uint8_t p[4];
    ReadPixelBGRA(x, y, p);
    return FromBGRA(p);
}

void Dib::SetPixelColor(int x, int y, COLORREF colour)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    uint8_t p[4] = {uint8_t(GetBValue(colour)), uint8_t(GetGValue(colour)), uint8_t(GetRValue(colour)), 255};
    WritePixelBGRA(x, y, p);
}

void Dib::Fill(COLORREF colour)
{
    FillRect({0, 0, m_width, m_height}, colour);
}

void Dib::FillRect(const DibRect& rect, COLORREF colour)
{
    int l = std::max(0, rect.left), t = std::max(0, rect.top);
    int r = std::min(m_width, rect.right), b = std::min(m_height, rect.bottom);
    if (l >= r || t >= b)
        return;
    uint8_t p[4] = {uint8_t(GetBValue(colour)), uint8_t(GetGValue(colour)), uint8_t(GetRValue(colour)), 255};
    if (m_bpp == 8) {
        uint8_t index = uint8_t(FindNearestColor(colour));
        for (int y = t; y < b; ++y)
            std::memset(GetLine(y) + l, index, size_t(r - l));
        return;
    }
    if (m_bpp == 1) {
        const bool on = FindNearestColor(colour) != 0;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x)
                SetBit(GetLine(y), x, on);
        return;
    }
    int bytes = m_bpp / 8;
    // Every new tile of a tiled image is filled this way, so only the first
    // row is written pixel by pixel; the others are block copies of it.
    const size_t span = size_t(r - l) * size_t(bytes);
    uint8_t* first = GetLine(t) + size_t(l) * size_t(bytes);
    if (bytes == 4) {
        uint32_t value;
        std::memcpy(&value, p, 4);
        for (int x = 0; x < r - l; ++x)
            std::memcpy(first + size_t(x) * 4, &value, 4);
    } else {
        for (int x = 0; x < r - l; ++x)
            std::memcpy(first + size_t(x) * size_t(bytes), p, size_t(bytes));
    }
    for (int y = t + 1; y < b; ++y)
        std::memcpy(GetLine(y) + size_t(l) * size_t(bytes), first, span);
}

void Dib::CopyFrom(const Dib& source, int x, int y)
{
    CopyFrom(source, x, y, {0, 0, source.m_width, source.m_height});
}

void Dib::CopyFrom(const Dib& source, int x, int y, const DibRect& sourceRect)
{
    if (!IsValid() || !source.IsValid())
        return;
    DibRect s = sourceRect;
    // Clip the source area to the source, moving the target with it.
    if (s.left < 0) {
        x -= s.left;
        s.left = 0;
    }
    if (s.top < 0) {
        y -= s.top;
        s.top = 0;
    }
    s.right = std::min(s.right, source.m_width);
    s.bottom = std::min(s.bottom, source.m_height);
    if (x < 0) {
        s.left -= x;
        x = 0;
    }
    if (y < 0) {
        s.top -= y;
        y = 0;
    }
    int w = std::min(s.right - s.left, m_width - x);
    int h = std::min(s.bottom - s.top, m_height - y);
    if (w <= 0 || h <= 0)
        return;
    bool samePalette = m_bpp == source.m_bpp && (!HasPalette(m_bpp) || m_palette == source.m_palette);
    if (samePalette && m_bpp >= 8) {
        size_t bytes = size_t(m_bpp / 8);
        for (int j = 0; j < h; ++j)
            std::memcpy(GetLine(y + j) + size_t(x) * bytes,
                        source.GetLine(s.top + j) + size_t(s.left) * bytes, size_t(w) * bytes);
        return;
    }
    NearestCache cache(*this);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            uint8_t p[4];
            source.ReadPixelBGRA(s.left + i, s.top + j, p);
            if (m_bpp == 8)
                GetLine(y + j)[x + i] = uint8_t(cache.Get(FromBGRA(p)));
            else
                WritePixelBGRA(x + i, y + j, p);
        }
}

namespace {

// Source spans covered by each target pixel along one axis, for area averaging.
struct Span {
    int first = 0;
    std::vector<double> weights;
};

// The source pixels each target pixel of [from, to) covers when sourceLength
// pixels spread over targetLength, limited to the source pixels [clipFirst,
// clipEnd) that exist: only those are read, and the weights are normalised
// again over what is read.
std::vector<Span> AreaSpans(int sourceLength, int targetLength, int from, int to, int clipFirst, int clipEnd)
{
    std::vector<Span> spans{size_t(to - from)};
    double scale = double(sourceLength) / double(targetLength);
    for (int i = from; i < to; ++i) {
        double a = i * scale, b = (i + 1) * scale;
        int first = int(std::floor(a));
        int last = std::min(sourceLength - 1, int(std::ceil(b)) - 1);
        Span& sp = spans[size_t(i - from)];
        if (first > last) {
            sp.first = first;
            sp.weights.push_back(1);
            continue;
        }
        // A span wholly outside the picture keeps no weight: nothing is read for it.
        first = std::max(first, clipFirst);
        last = std::min(last, clipEnd - 1);
        sp.first = first;
        double total = 0;
        for (int k = first; k <= last; ++k) {
            double w = std::min(b, double(k + 1)) - std::max(a, double(k));
            if (w < 0)
                w = 0;
            sp.weights.push_back(w);
            total += w;
        }
        if (total <= 0)
            continue;
        for (double& w : sp.weights)
            w /= total;
    }
    return spans;
}

} // namespace

void Dib::StretchFrom(const Dib& source, const DibRect& sourceRect, const DibRect& targetRect, int mode)
{
    if (!IsValid() || !source.IsValid())
        return;
    // Rectangles come from files too (metafile records): beyond the coordinate
    // range of the drawing system nothing is drawn, and every sum below fits an int.
    constexpr int kLimit = 1 << 27;
    for (int v : {sourceRect.left, sourceRect.top, sourceRect.right, sourceRect.bottom, targetRect.left,
                  targetRect.top, targetRect.right, targetRect.bottom})
        if (v < -kLimit || v > kLimit)
            return;
    int sw = sourceRect.Width(), sh = sourceRect.Height();
    int tw = targetRect.Width(), th = targetRect.Height();
    if (sw == 0 || sh == 0 || tw == 0 || th == 0)
        return;
    // Normalise mirrored areas: a negative source extent mirrors as well.
    bool mirrorX = (sw < 0) != (tw < 0), mirrorY = (sh < 0) != (th < 0);
    int sl = std::min(sourceRect.left, sourceRect.right), st = std::min(sourceRect.top, sourceRect.bottom);
    int tl = std::min(targetRect.left, targetRect.right), tt = std::min(targetRect.top, targetRect.bottom);
    sw = std::abs(sw);
    sh = std::abs(sh);
    tw = std::abs(tw);
    th = std::abs(th);
    // Only the target pixels inside this picture are visited.
    int i0 = mirrorX ? std::max(0, tl + tw - m_width) : std::max(0, -tl);
    int i1 = mirrorX ? std::min(tw, tl + tw) : std::min(tw, m_width - tl);
    int j0 = mirrorY ? std::max(0, tt + th - m_height) : std::max(0, -tt);
    int j1 = mirrorY ? std::min(th, tt + th) : std::min(th, m_height - tt);
    if (i0 >= i1 || j0 >= j1)
        return;
    // Shrinking in the two-level modes keeps the black (AND) or the white (OR) of
    // every covered pixel, so thin lines of fax pictures survive.
    bool combine = (mode == BLACKONWHITE || mode == WHITEONBLACK) && (sw > tw || sh > th);
    if (mode == HALFTONE || combine) {
        // Parts of the source area outside the picture are clipped before averaging.
        int csl = std::max(sl, 0), cst = std::max(st, 0);
        int csr = std::min(sl + sw, source.m_width), csb = std::min(st + sh, source.m_height);
        if (csl >= csr || cst >= csb)
            return;
        std::vector<Span> cols = AreaSpans(sw, tw, i0, i1, csl - sl, csr - sl),
                          rows = AreaSpans(sh, th, j0, j1, cst - st, csb - st);
        NearestCache cache(*this);
        for (int j = j0; j < j1; ++j) {
            int ty = tt + (mirrorY ? th - 1 - j : j);
            if (ty < 0 || ty >= m_height)
                continue;
            const Span& rs = rows[size_t(j - j0)];
            for (int i = i0; i < i1; ++i) {
                int tx = tl + (mirrorX ? tw - 1 - i : i);
                if (tx < 0 || tx >= m_width)
                    continue;
                const Span& cs = cols[size_t(i - i0)];
                double acc[4] = {0, 0, 0, 0}, total = 0;
                if (combine)
                    for (double& v : acc)
                        v = mode == BLACKONWHITE ? 255 : 0;
                for (size_t a = 0; a < rs.weights.size(); ++a) {
                    int sy = st + rs.first + int(a);
                    if (sy < cst || sy >= csb)
                        continue;
                    for (size_t b = 0; b < cs.weights.size(); ++b) {
                        int sx = sl + cs.first + int(b);
                        if (sx < csl || sx >= csr)
                            continue;
                        double w = rs.weights[a] * cs.weights[b];
                        uint8_t p[4];
                        source.ReadPixelBGRA(sx, sy, p);
                        if (combine && w > 0) {
                            for (int c = 0; c < 4; ++c)
                                acc[c] = mode == BLACKONWHITE ? std::min(acc[c], double(p[c]))
                                                              : std::max(acc[c], double(p[c]));
                            total = 1;
                            continue;
                        }
                        for (int c = 0; c < 4; ++c)
                            acc[c] += w * p[c];
                        total += w;
                    }
                }
                if (total <= 0)
                    continue;
                uint8_t out[4];
                for (int c = 0; c < 4; ++c)
                    out[c] = uint8_t(std::clamp(int(std::lround(acc[c] / total)), 0, 255));
                if (m_bpp == 8)
                    GetLine(ty)[tx] = uint8_t(cache.Get(FromBGRA(out)));
                else
                    WritePixelBGRA(tx, ty, out);
            }
        }
        return;
    }
    NearestCache cache(*this);
    for (int j = j0; j < j1; ++j) {
        int ty = tt + (mirrorY ? th - 1 - j : j);
        if (ty < 0 || ty >= m_height)
            continue;
        int sy = st + int((int64_t(2 * j + 1) * sh) / (2 * int64_t(th)));
        if (sy < 0 || sy >= source.m_height)
            continue;
        for (int i = i0; i < i1; ++i) {
            int tx = tl + (mirrorX ? tw - 1 - i : i);
            if (tx < 0 || tx >= m_width)
                continue;
            int sx = sl + int((int64_t(2 * i + 1) * sw) / (2 * int64_t(tw)));
            if (sx < 0 || sx >= source.m_width)
                continue;
            uint8_t p[4];
            source.ReadPixelBGRA(sx, sy, p);
            if (m_bpp == 8 && !(source.m_bpp == 8 && source.m_palette == m_palette))
                GetLine(ty)[tx] = uint8_t(cache.Get(FromBGRA(p)));
            else if (m_bpp == 8)
                GetLine(ty)[tx] = source.GetLine(sy)[sx];
            else
                WritePixelBGRA(tx, ty, p);
        }
    }
}

void Dib::PlgBltFrom(const Dib& source, const DibRect& sourceRect, const DibPoint points[3])
{
    if (!IsValid() || !source.IsValid() || sourceRect.IsEmpty())
        return;
    const DibPoint &p0 = points[0], &p1 = points[1], &p2 = points[2];
    if (p1.y == p0.y && p2.x == p0.x) {
        // Mirrored stretch: the first point is the first target pixel, so a target
        // extent running left (or up) starts one pixel further on.
        DibRect target{p0.x, p0.y, p1.x, p2.y};
        if (p1.x < p0.x) {
            target.left += 1;
            target.right += 1;
        }
        if (p2.y < p0.y) {
            target.top += 1;
            target.bottom += 1;
        }
        StretchFrom(source, sourceRect, target, COLORONCOLOR);
        return;
    }
    double w = sourceRect.Width(), h = sourceRect.Height();
    double ux = (p1.x - p0.x) / w, uy = (p1.y - p0.y) / w;
    double vx = (p2.x - p0.x) / h, vy = (p2.y - p0.y) / h;
    double det = ux * vy - uy * vx;
    if (det == 0)
        return;
    int p3x = p1.x + p2.x - p0.x, p3y = p1.y + p2.y - p0.y;
    int minX = std::max(0, std::min({p0.x, p1.x, p2.x, p3x}));
    int maxX = std::min(m_width, std::max({p0.x, p1.x, p2.x, p3x}));
    int minY = std::max(0, std::min({p0.y, p1.y, p2.y, p3y}));
    int maxY = std::min(m_height, std::max({p0.y, p1.y, p2.y, p3y}));
    NearestCache cache(*this);
    for (int y = minY; y < maxY; ++y)
        for (int x = minX; x < maxX; ++x) {
            double dx = x + 0.5 - p0.x, dy = y + 0.5 - p0.y;
            double a = (dx * vy - dy * vx) / det;
            double b = (ux * dy - uy * dx) / det;
            if (a < 0 || b < 0 || a >= w || b >= h)
                continue;
            int sx = sourceRect.left + int(std::floor(a)), sy = sourceRect.top + int(std::floor(b));
            if (sx < 0 || sy < 0 || sx >= source.m_width || sy >= source.m_height)
                continue;
            uint8_t p[4];
            source.ReadPixelBGRA(sx, sy, p);
            if (m_bpp == 8 && source.m_bpp == 8 && source.m_palette == m_palette)
                GetLine(y)[x] = source.GetLine(sy)[sx];
            else if (m_bpp == 8)
                GetLine(y)[x] = uint8_t(cache.Get(FromBGRA(p)));
            else
                WritePixelBGRA(x, y, p);
        }
}

Dib Dib::ConvertedTo(int bitsPerPixel, const std::vector<PaletteEntry>* palette) const
{
    Dib out(m_width, m_height, bitsPerPixel);
    if (HasPalette(bitsPerPixel)) {
        if (palette && palette->size() == out.m_palette.size())
            out.m_palette = *palette;
        else if (HasPalette(m_bpp) && m_palette.size() == out.m_palette.size())
            out.m_palette = m_palette;
    }
    out.CopyFrom(*this);
    return out;
}

} // namespace plat
