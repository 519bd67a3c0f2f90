#pragma once
// A parsed formula compiled for many points at once: every stack position,
// variable and constant becomes a column of values, one per point, and each
// instruction runs over the whole column, so the per-node dispatch is paid
// once per row instead of once per point.
#include <cstddef>
#include <cstdint>
#include <vector>

class CFormula;
struct TPixelInfo;

class CFormulaBatch {
public:
    static constexpr int kLanes = 256;
    // Programs that need more columns than this run point by point.
    static constexpr int kMaxColumns = 2048;

    explicit CFormulaBatch(const CFormula& formula);
    // False when the program has to run point by point: a variable read
    // before the program sets it carries a value from one point to the next.
    bool IsUsable() const { return m_usable; }
    // Points 0 .. count - 1 (count <= kLanes); codes receive each point's
    // evaluation error, values the results of the points without one.
    void Run(const CFormula& formula, const TPixelInfo* points, int count, double* values, int* codes);

private:
    enum EOp : int32_t {
        kCopy,
        kAdd,
        kSub,
        kMul,
        kDiv,
        kNeg,
        kReadCalibrated,
        kReadPixel,
        kRead,
        kFail,
        kCall
    };
    struct TOp {
        EOp Op;
        int32_t Id; // function id, or the error code of kFail
        int32_t Plane;
        int32_t Target;
        int32_t ArgumentCount;
        int32_t Arguments[14];
    };

    bool Compile(const CFormula& formula);
    double* Column(int index) { return m_columns.data() + static_cast<size_t>(index) * kLanes; }

    bool m_usable = false;
    int m_result = -1;
    int m_columnCount = 0;
    std::vector<TOp> m_ops;
    std::vector<double> m_columns;
};
