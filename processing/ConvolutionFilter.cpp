/*
 * Runs a small square kernel of integer weights over 8-bit and 32-bit bitmaps to blur, sharpen,
 * soften or extract edges. The derived filters only fill in weights; Apply does the work for all
 * of them and divides by the stored kernel sum. That sum must be recomputed after a change of
 * weights, so the derived SetStrength methods set theirs first and call the base method last.
 */
#include "processing/ConvolutionFilter.h"

#include "platform/base/Dib.h"
#include "platform/base/PictureProgress.h"

#include <algorithm>

CConvolutionFilter::CConvolutionFilter(const std::string& name, const std::string& progressText, int size)
    : m_name(name), m_progressText(progressText), m_size(size)
{
    // Every derived filter sets all its weights before one is read.
    m_kernel.Create(size_t(size), size_t(size), false);
}

void CConvolutionFilter::SetStrength(int strength)
{
    m_strength = std::clamp(strength, 1, 10);
    ComputeKernelSum();
}

void CConvolutionFilter::ComputeKernelSum()
{
    m_kernelSum = 0;
    for (int w : m_kernel.GetValues())
        m_kernelSum += w;
}

// Source and destination may be the same bitmap because Apply reads from its own copy.
void CConvolutionFilter::ApplyInPlace(plat::Dib& bitmap, plat::IProgressNotification* progress)
{
    Apply(bitmap, bitmap, progress);
}

void CConvolutionFilter::Apply(const plat::Dib& source, plat::Dib& destination,
                               plat::IProgressNotification* progress)
{
    const int w = source.GetWidth(), h = source.GetHeight(), bits = source.GetBitsPerPixel();
    const int half = m_size / 2;
    // An unsuitable depth or a destination of another size or depth ends the call without a
    // message and with nothing changed.
    if (w <= 0 || h <= 0 || (bits != 8 && bits != 32) || destination.GetWidth() != w ||
        destination.GetHeight() != h || destination.GetBitsPerPixel() != bits)
        return;
    // Reading from a copy gives what the delayed writing of rows gives when
    // source and destination are one bitmap.
    const plat::Dib input = source;
    // Weights that sum to zero, as for edges, leave the sum undivided. The division truncates, and
    // the clamp keeps the result within a byte, so negative sums become 0.
    const auto limit = [this](int sum) {
        return std::clamp(m_kernelSum != 0 ? sum / m_kernelSum : sum, 0, 255);
    };
    // Progress reaches 1.0 at the last row with a full kernel: 100 rows and a kernel of 3 give 98,
    // and row 99 is capped below. The lower bound of 1 prevents a division by zero in very low
    // bitmaps.
    const int last = std::max(1, h - half - 1);
    for (int y = 0; y < h; ++y) {
        if (bits == 8) {
            // Only pixels with the whole kernel inside the bitmap are computed; the border of the
            // destination keeps what it held.
            if (y >= half && y < h - half)
                for (int x = half; x < w - half; ++x) {
                    int sum = 0;
                    for (int j = 0; j < m_size; ++j)
                        for (int i = 0; i < m_size; ++i)
                            sum += GetWeight(i, j) * input.GetPixel8(x - half + i, y - half + j);
                    destination.SetPixel8(x, y, static_cast<uint8_t>(limit(sum)));
                }
        } else {
            for (int x = 0; x < w; ++x) {
                int sum[3] = {0, 0, 0};
                // Here the kernel spans 2 * half + 1 cells, which equals m_size only for odd
                // sizes.
                for (int dy = -half; dy <= half; ++dy)
                    for (int dx = -half; dx <= half; ++dx) {
                        const int sx = x + dx, sy = y + dy;
                        // In 32 bits the border pixels are computed too, so neighbours beyond the
                        // edge have to be left out.
                        if (sx < 0 || sy < 0 || sx >= w || sy >= h)
                            continue;
                        const uint32_t p = input.GetPixel32(sx, sy);
                        const int weight = GetWeight(dx + half, dy + half);
                        for (int c = 0; c < 3; ++c)
                            sum[c] += weight * static_cast<int>((p >> (8 * c)) & 0xFF);
                    }
                // The fourth byte is not filtered; it is set to 0xFF whatever the source held.
                destination.SetPixel32(x, y,
                                       static_cast<uint32_t>(limit(sum[0])) |
                                           (static_cast<uint32_t>(limit(sum[1])) << 8) |
                                           (static_cast<uint32_t>(limit(sum[2])) << 16) | 0xFF000000u);
            }
        }
        if (progress) {
            // Cancelling leaves the rows done so far filtered and the rest of the destination as
            // it was.
            if (progress->IsCancelled())
                return;
            progress->OnProgress(std::min(1.0, double(y) / last));
        }
    }
}

CBlurFilter::CBlurFilter() : CConvolutionFilter("Blur", "Blurring", 3)
{
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            SetWeight(i, j, 1);
    ComputeKernelSum();
}

namespace {
// Index 0 is strength 1; strengths outside 2..10 fall back to it.
int CentreWeight(const int (&table)[10], int strength)
{
    return strength >= 2 && strength <= 10 ? table[strength - 1] : table[0];
}
} // namespace

CSharpenFilter::CSharpenFilter() : CConvolutionFilter("Sharpen", "Sharpening", 3)
{
    static const int outer[3][3] = {{-2, -3, -2}, {-3, 0, -3}, {-2, -3, -2}};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            SetWeight(i, j, outer[j][i]);
    CSharpenFilter::SetStrength(1);
}

void CSharpenFilter::SetStrength(int strength)
{
    // The outer weights add up to -20, so these centres give sums from 30 down to 1, and a smaller
    // sum sharpens more. A pixel of 100 among neighbours of 90 becomes 3200 / 30 = 106 at strength
    // 1, and 300, clamped to 255, at strength 10.
    static const int centre[10] = {50, 45, 40, 35, 30, 25, 24, 23, 22, 21};
    SetWeight(1, 1, CentreWeight(centre, strength));
    CConvolutionFilter::SetStrength(strength);
}

CSoftenFilter::CSoftenFilter() : CConvolutionFilter("Soften", "Softening", 3)
{
    static const int outer[3][3] = {{1, 2, 1}, {2, 0, 2}, {1, 2, 1}};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            SetWeight(i, j, outer[j][i]);
    CSoftenFilter::SetStrength(1);
}

void CSoftenFilter::SetStrength(int strength)
{
    // The outer weights add up to 12; a lighter centre lets the neighbours count for more. A pixel
    // of 100 among neighbours of 60 becomes 85 at strength 1 and 70 at strength 10.
    static const int centre[10] = {21, 18, 15, 12, 10, 8, 7, 6, 5, 4};
    SetWeight(1, 1, CentreWeight(centre, strength));
    CConvolutionFilter::SetStrength(strength);
}

CExtractEdgesFilter::CExtractEdgesFilter() : CConvolutionFilter("Extract edges", "Extracting edges", 3)
{
    CExtractEdgesFilter::SetStrength(1);
}

void CExtractEdgesFilter::SetStrength(int strength)
{
    const int s = strength >= 2 && strength <= 10 ? strength : 1;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            SetWeight(i, j, i == 1 && j == 1 ? 8 * s : -s);
    CConvolutionFilter::SetStrength(strength);
}
