#pragma once
// Device-independent bitmap: the in-memory picture of the system. The bit
// buffer is laid out exactly as the tile files and bitmap files store it:
// rows bottom-up, each padded to a multiple of 4 bytes; 32-bit pixels are
// blue, green, red, alpha; 8-bit pixels index a 256-entry colour table of
// blue, green, red, reserved entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// Zeroed storage for bitmap bits. Large new bitmaps come from the system,
// whose pages are zero until used; blocks of the sizes tiles have are kept
// (a bounded few) when freed and handed to the next bitmaps cleared: a fresh
// page faults in at its first use, which on a virtual machine costs far more
// than clearing memory that is already mapped.
void* AllocateBitmapBits(size_t bytes);
void FreeBitmapBits(void* bits, size_t bytes);

// While one lives on a thread, the large bitmaps that thread allocates share
// 2 MB blocks the kernel may back with large pages. For bitmaps kept for long
// and passed over whole, as the tiles an image keeps in memory: with 4 KB
// pages such a pass spends a good part of its time translating addresses.
// The bits are freed as any others; a block goes back to the system once none
// of its bitmaps is left.
class LargePageBitsScope {
public:
    LargePageBitsScope();
    ~LargePageBitsScope();
    LargePageBitsScope(const LargePageBitsScope&) = delete;
    LargePageBitsScope& operator=(const LargePageBitsScope&) = delete;
};
// The bitmaps that live in such blocks now (for tests).
size_t LargePageBitsCount();

template <class T> struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U> ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateBitmapBits(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { FreeBitmapBits(p, n * sizeof(T)); }
    // Value-initialising an element leaves the zero the memory already holds.
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
    template <class U> bool operator==(const ZeroedAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const ZeroedAllocator<U>&) const { return false; }
};

// Colour value of files and colour tables: red in bits 0-7, green 8-15, blue 16-23.
using COLORREF = uint32_t;
constexpr COLORREF RGB(int r, int g, int b)
{
    return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16);
}
constexpr int GetRValue(COLORREF c)
{
    return int(c & 0xFF);
}
constexpr int GetGValue(COLORREF c)
{
    return int((c >> 8) & 0xFF);
}
constexpr int GetBValue(COLORREF c)
{
    return int((c >> 16) & 0xFF);
}

// Stretch modes of scaled copies.
enum StretchMode { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };

// Failure text of the bitmap and picture kit ("Bitmap size too large", decoder
// messages...). Callers keep the text as their failure text.
class PictureException : public std::runtime_error {
public:
    enum Code { generic, noMemory, badFormat, unknownFormat, fileNotFound, cancelled, writeFailed };
    PictureException(Code code, const std::string& text) : std::runtime_error(text), m_code(code) {}
    Code code() const { return m_code; }

private:
    Code m_code;
};

struct PaletteEntry {
    uint8_t blue = 0, green = 0, red = 0, alpha = 255;
    bool operator==(const PaletteEntry&) const = default;
};

struct DibRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const DibRect&) const = default;
};

struct DibPoint {
    int x = 0, y = 0;
};

class Dib {
public:
    Dib() = default;
    // Throws PictureException when the size is impossible or memory is short.
    Dib(int width, int height, int bitsPerPixel);
    Dib(const Dib&) = default;
    Dib& operator=(const Dib&) = default;
    Dib(Dib&&) noexcept = default;
    Dib& operator=(Dib&&) noexcept = default;

    // Supported depths: 1, 8, 24 and 32. The bits are zeroed; palettes start grey
    // (1-bit: black and white). Throws PictureException.
    void Create(int width, int height, int bitsPerPixel);
    void Clear();
    bool IsValid() const { return m_width > 0 && m_height > 0; }

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBitsPerPixel() const { return m_bpp; }
    int GetBytesPerLine() const { return m_stride; }
    // Bytes of one stored row: the bits padded to a multiple of 4 bytes.
    static uint64_t StrideFor(int64_t width, int bitsPerPixel);

    // The buffer as stored: the first bytes hold the bottom row.
    uint8_t* GetBits() { return m_bits.data(); }
    const uint8_t* GetBits() const { return m_bits.data(); }
    size_t GetBitsSize() const { return m_bits.size(); }
    // Row y counted from the top of the picture.
    uint8_t* GetLine(int y) { return m_bits.data() + size_t(m_height - 1 - y) * size_t(m_stride); }
    const uint8_t* GetLine(int y) const
    {
        return m_bits.data() + size_t(m_height - 1 - y) * size_t(m_stride);
    }

    // Colour table (1- and 8-bit pictures; empty otherwise).
    int GetPaletteSize() const { return int(m_palette.size()); }
    const std::vector<PaletteEntry>& GetPalette() const { return m_palette; }
    std::vector<PaletteEntry>& GetPalette() { return m_palette; }
    void SetPaletteEntry(int index, int red, int green, int blue, int alpha = 255);
    void SetPaletteEntry(int index, COLORREF colour);
    void SetGreyPalette();
    // Index of the palette entry nearest to the colour (least squared distance,
    // the first of equals); 0 without a palette.
    int FindNearestColor(COLORREF colour) const;

    // Pixels at (x, y) from the top; outside the picture getters answer 0 and
    // setters do nothing.
    uint8_t GetPixel8(int x, int y) const;
    void SetPixel8(int x, int y, uint8_t value);
    // The four bytes blue, green, red, alpha read as a little-endian value.
    uint32_t GetPixel32(int x, int y) const;
    void SetPixel32(int x, int y, uint32_t value);
    // Colour of a pixel at any depth (palette looked up).
    COLORREF GetPixelColor(int x, int y) const;
    // Sets a pixel from a colour: the nearest entry for palette pictures, alpha 255 at 32 bits.
    void SetPixelColor(int x, int y, COLORREF colour);

    // Fills: 32 bits with the colour and alpha 255, 24 bits with the colour,
    // palette pictures with the nearest entry.
    void Fill(COLORREF colour);
    void FillRect(const DibRect& rect, COLORREF colour);

    // Block copy of a source area to (x, y), clipped to both pictures. Colours are
    // converted between depths (into palette pictures by nearest entry).
    void CopyFrom(const Dib& source, int x, int y, const DibRect& sourceRect);
    void CopyFrom(const Dib& source, int x = 0, int y = 0);
    // Scaled copy of the source area into the target area. HALFTONE averages the
    // covered source area (box filter); shrinking with BLACKONWHITE keeps the darkest
    // and with WHITEONBLACK the lightest covered value; otherwise the nearest pixel.
    // Negative target extents mirror; the first target pixel is then (left - 1).
    void StretchFrom(const Dib& source, const DibRect& sourceRect, const DibRect& targetRect,
                     int mode = COLORONCOLOR);
    // Parallelogram copy: the source area's upper-left, upper-right and lower-left
    // corners go to the three points. When the points only mirror without turning,
    // the first point names the first target pixel (like a mirrored stretch); a
    // turned parallelogram maps the corners of the area exactly.
    void PlgBltFrom(const Dib& source, const DibRect& sourceRect, const DibPoint points[3]);

    // A copy at another depth (8 -> 32 expands the palette; 32 -> 8 uses the palette given
    // or a grey one, by nearest entry).
    Dib ConvertedTo(int bitsPerPixel, const std::vector<PaletteEntry>* palette = nullptr) const;

private:
    void ReadPixelBGRA(int x, int y, uint8_t out[4]) const;
    void WritePixelBGRA(int x, int y, const uint8_t in[4]);

    int m_width = 0;
    int m_height = 0;
    int m_bpp = 0;
    int m_stride = 0;
    std::vector<uint8_t, ZeroedAllocator<uint8_t>> m_bits;
    std::vector<PaletteEntry> m_palette;
};

} // namespace plat
