#pragma once
// Square integer-kernel filters applied to a bitmap in place; a tiled image
// applies them tile by tile. The output of a pixel is the weighted sum of its
// neighbours divided by the kernel's sum (when that is not 0), limited to 0..255.
#include "documents/TiledImage.h"
#include "processing/Matrix.h"

#include <string>
#include <vector>

class CConvolutionFilter : public ITiledImageFilter {
public:
    CConvolutionFilter(const std::string& name, const std::string& progressText, int size);

    virtual void SetStrength(int strength);
    void ApplyInPlace(plat::Dib& bitmap, plat::IProgressNotification* progress) override;
    // 8-bit pictures: only pixels at least half a kernel from every edge are
    // written. 32-bit: every pixel, the window cut off by the picture's edges
    // while the divisor stays the kernel sum. Cancelling stops quietly.
    virtual void Apply(const plat::Dib& source, plat::Dib& destination,
                       plat::IProgressNotification* progress);

    const std::string& GetName() const { return m_name; }
    const std::string& GetProgressText() const { return m_progressText; }
    int GetKernelSize() const override { return m_size; }
    int GetStrength() const { return m_strength; }
    int GetKernelSum() const { return m_kernelSum; }
    // size x size weights, indexed (column, row).
    const CMatrix<int>& GetKernel() const { return m_kernel; }

protected:
    int GetWeight(int column, int row) const
    {
        int weight = 0;
        m_kernel.GetValue(size_t(column), size_t(row), &weight);
        return weight;
    }
    void SetWeight(int column, int row, int value) { m_kernel.SetValue(size_t(column), size_t(row), value); }
    void ComputeKernelSum();

private:
    std::string m_name;
    std::string m_progressText;
    int m_size;
    CMatrix<int> m_kernel;
    int m_strength = 1;
    int m_kernelSum = 0;
};

class CBlurFilter : public CConvolutionFilter {
public:
    CBlurFilter();
};

// The strength sets the centre weight (and for edges the whole kernel); a
// value outside 2..10 takes the weights of strength 1.
class CSharpenFilter : public CConvolutionFilter {
public:
    CSharpenFilter();
    void SetStrength(int strength) override;
};

class CSoftenFilter : public CConvolutionFilter {
public:
    CSoftenFilter();
    void SetStrength(int strength) override;
};

class CExtractEdgesFilter : public CConvolutionFilter {
public:
    CExtractEdgesFilter();
    void SetStrength(int strength) override;
};
