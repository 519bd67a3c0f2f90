/*
 * Translates a parsed postfix formula into operations on columns of values and runs them over up
 * to kLanes points at a time. Compile walks the program with a stack of column numbers instead of
 * values, so the stack order is settled once and Run is a plain pass over m_ops. Constants are
 * filled in and plane numbers fixed at compile time, so a batch belongs to one program whose
 * planes are already resolved. Run uses m_columns as scratch, so two runs of one batch must not
 * overlap. A program that Compile refuses is left to CFormula::Evaluate, which also reports its
 * errors.
 */
#include "processing/FormulaBatch.h"

#include "processing/Formula.h"
#include "processing/PixelInfo.h"

#include <cstring>
#include <map>
#include <set>

CFormulaBatch::CFormulaBatch(const CFormula& formula)
{
    m_usable = Compile(formula);
    if (!m_usable) {
        // A refused program may leave a partial list of operations behind; callers test IsUsable
        // before Run.
        m_ops.clear();
        m_columns.clear();
    }
}

// Each node does to the column stack what ExecuteNode does to the value stack, so a change to one
// of them has to be matched in the other.
bool CFormulaBatch::Compile(const CFormula& formula)
{
    struct TEntry {
        int Column;
        int Node;         // the constant node pushed as it is, else -1
        double* Variable; // the variable pushed as it is, else null
    };
    const std::vector<TFormulaNode>& program = formula.GetProgram();
    std::map<uint64_t, int> constants;
    std::map<double*, int> variables;
    std::vector<int> temporaries;
    std::vector<std::pair<int, double>> fills;
    std::set<double*> assigned;
    std::map<std::pair<int, int>, int> reads; // (function, plane) -> its column
    std::vector<TEntry> stack;

    auto newColumn = [&]() { return m_columnCount++; };
    auto constantColumn = [&](double value) {
        uint64_t bits;
        // Constants are matched by bit pattern: 0.0 and -0.0 compare equal but give different
        // results in atan2, and a NaN would break the ordering of a map keyed by double.
        std::memcpy(&bits, &value, sizeof bits);
        auto it = constants.find(bits);
        if (it != constants.end())
            return it->second;
        const int c = newColumn();
        constants.emplace(bits, c);
        fills.emplace_back(c, value);
        return c;
    };
    auto variableColumn = [&](double* variable) {
        auto it = variables.find(variable);
        if (it != variables.end())
            return it->second;
        const int c = newColumn();
        variables.emplace(variable, c);
        return c;
    };
    // One scratch column per stack depth is enough, because a value is popped before its depth is
    // used again. In r = 2*3 + 4*5 the target r sits at depth 0, the products go to depths 1 and
    // 2, and the sum goes back to depth 1.
    auto temporary = [&](size_t depth) {
        while (temporaries.size() <= depth)
            temporaries.push_back(newColumn());
        return temporaries[depth];
    };
    // A value taken off the stack; a variable is read here, as the stack
    // machine reads it, so it must have been set by then.
    auto popValue = [&](int* column) {
        if (stack.empty())
            return false;
        const TEntry e = stack.back();
        stack.pop_back();
        // A first statement x = x + 1 is refused here, since x would still hold the value of the
        // previous point.
        if (e.Variable && !assigned.count(e.Variable))
            return false;
        *column = e.Column;
        return true;
    };
    auto emit = [&](EOp op, int id, int plane, const int* arguments, int count) {
        TOp o{op, id, plane, 0, count, {}};
        // What a point holds is the same wherever the program reads it; the
        // first read has already noted its error.
        if (op == kReadCalibrated || op == kReadPixel || op == kRead) {
            const auto it = reads.find({id, plane});
            if (it != reads.end()) {
                stack.push_back(TEntry{it->second, -1, nullptr});
                return;
            }
            // A read gets a column of its own, not a temporary: later reads of the same value
            // point back to it, so nothing may overwrite it.
            o.Target = newColumn();
            reads.emplace(std::make_pair(id, plane), o.Target);
        } else {
            o.Target = temporary(stack.size());
        }
        for (int i = 0; i < count; ++i)
            o.Arguments[i] = arguments[i];
        m_ops.push_back(o);
        stack.push_back(TEntry{o.Target, -1, nullptr});
    };

    for (size_t index = 0; index < program.size(); ++index) {
        const TFormulaNode& node = program[index];
        if (node.Type == 2) {
            // The node index is kept beside the column because equal constants share a column,
            // while the plane belongs to the node: the texts 10 and 10.0 can resolve differently.
            stack.push_back(TEntry{constantColumn(node.Value), static_cast<int>(index), nullptr});
        } else if (node.Type == 3) {
            if (!node.Variable)
                return false;
            stack.push_back(TEntry{variableColumn(node.Variable), -1, node.Variable});
        } else if (node.Type != 1) {
            return false;
        } else if (node.FunctionId == 1) {
            // Only a whole statement assigns: nothing else may be left on the
            // stack that reads the variable later.
            int value;
            if (stack.size() != 2 || !popValue(&value) || !stack.back().Variable)
                return false;
            const TEntry target = stack.back();
            stack.pop_back();
            const int arguments[1] = {value};
            m_ops.push_back(TOp{kCopy, 1, 0, target.Column, 1, {arguments[0]}});
            // Marked only after the value was popped, so a statement cannot count its own target
            // as already set.
            assigned.insert(target.Variable);
        } else if (node.FunctionId == 3) {
        } else if (node.FunctionId >= 2 && node.FunctionId <= 7) {
            const int count = node.FunctionId == 5 ? 1 : 2;
            int arguments[2];
            for (int i = count - 1; i >= 0; --i)
                if (!popValue(&arguments[i]))
                    return false;
            // Indexed by function id. The entries for 0, 1 and 3 are fillers, as those ids do not
            // reach this branch.
            static const EOp kOps[] = {kCopy, kCopy, kAdd, kCopy, kSub, kNeg, kMul, kDiv};
            emit(kOps[node.FunctionId], node.FunctionId, 0, arguments, count);
        } else if (CFormula::IsPlaneFunction(node.FunctionId)) {
            if (stack.empty())
                return false;
            const TEntry argument = stack.back();
            stack.pop_back();
            const int plane =
                argument.Node >= 0 ? program[argument.Node].Plane : TFormulaNode::kPlaneUnresolved;
            if (plane == TFormulaNode::kPlaneUnresolved || plane < 0) {
                // A bad plane becomes an operation instead of a refusal, so that points without
                // data still get 10 and the others get the plane's code, for example 8 for a
                // stored -8.
                emit(kFail, plane == TFormulaNode::kPlaneUnresolved ? 4 : -plane, 0, nullptr, 0);
            } else {
                const EOp op = node.FunctionId == 520   ? kReadCalibrated
                               : node.FunctionId == 510 ? kReadPixel
                                                        : kRead;
                emit(op, node.FunctionId, plane, nullptr, 0);
            }
        } else if (CFormula::IsPointFunction(node.FunctionId)) {
            emit(kRead, node.FunctionId, 0, nullptr, 0);
        } else {
            const int count = CFormula::ArgumentCount(node.FunctionId);
            int arguments[14];
            for (int i = count - 1; i >= 0; --i)
                if (!popValue(&arguments[i]))
                    return false;
            // A trial call with zeros tells whether the id is known: a zero divisor gives 7, which
            // still counts as known, and only -1 means unknown. An unknown id emits nothing, just
            // as ExecuteNode skips it.
            double zeros[14] = {}, r;
            if (formula.ComputeFunction(node.FunctionId, zeros, &r) >= 0)
                emit(kCall, node.FunctionId, 0, arguments, count);
        }
        // At the limit the columns take 2048 * 256 doubles, which is 4 MiB.
        if (m_columnCount > kMaxColumns)
            return false;
    }
    // Leftover entries or a missing result are errors that Evaluate reports as 6 and 12.
    if (!stack.empty() || !formula.m_result)
        return false;
    auto result = variables.find(formula.m_result);
    if (result == variables.end() || !assigned.count(formula.m_result))
        return false;
    m_result = result->second;
    m_columns.assign(static_cast<size_t>(m_columnCount) * kLanes, 0.0);
    // Constant columns are filled once and hold for all runs, because no operation has one as its
    // target.
    for (const auto& [column, value] : fills) {
        double* c = Column(column);
        for (int i = 0; i < kLanes; ++i)
            c[i] = value;
    }
    return true;
}

void CFormulaBatch::Run(const CFormula& formula, const TPixelInfo* points, int count, double* values,
                        int* codes)
{
    const bool navigated = formula.m_attached && formula.m_attached->Navigated;
    for (int i = 0; i < count; ++i) {
        const TPixelInfo& p = points[i];
        bool data = false;
        for (int k = 0; k < 3; ++k)
            data = data || (p.PlaneValid[k] && p.PlaneValue[k] != 0);
        if (navigated && !p.PositionValid)
            data = false;
        // Starting at 10 also shuts out later codes, as fail only replaces a 0. Such a point is
        // still computed along with the row, but its value is not handed out.
        codes[i] = data ? 0 : 10;
    }
    auto fail = [codes](int i, int code) {
        if (codes[i] == 0)
            codes[i] = code;
    };
    for (const TOp& op : m_ops) {
        // The target can be the same column as an argument, so each loop has to read lane i before
        // it writes lane i.
        double* d = Column(op.Target);
        const double* a = op.ArgumentCount > 0 ? Column(op.Arguments[0]) : nullptr;
        const double* b = op.ArgumentCount > 1 ? Column(op.Arguments[1]) : nullptr;
        switch (op.Op) {
        case kCopy:
            // Assigning a variable to itself gives equal pointers, which memcpy does not allow.
            if (d != a)
                std::memcpy(d, a, sizeof(double) * count);
            break;
        case kAdd:
            for (int i = 0; i < count; ++i)
                d[i] = a[i] + b[i];
            break;
        case kSub:
            for (int i = 0; i < count; ++i)
                d[i] = a[i] - b[i];
            break;
        case kMul:
            for (int i = 0; i < count; ++i)
                d[i] = a[i] * b[i];
            break;
        case kDiv:
            // A zero divisor only marks its point; the division below still runs for the whole
            // row, and the infinity or NaN stays behind the code.
            for (int i = 0; i < count; ++i)
                if (b[i] == 0.0)
                    fail(i, 7);
            for (int i = 0; i < count; ++i)
                d[i] = a[i] / b[i];
            break;
        case kNeg:
            for (int i = 0; i < count; ++i)
                d[i] = -a[i];
            break;
        case kReadCalibrated:
            for (int i = 0; i < count; ++i) {
                const TPixelInfo& p = points[i];
                if (!p.CalibratedValid[op.Plane])
                    fail(i, 11);
                d[i] = p.Calibrated[op.Plane];
            }
            break;
        case kReadPixel:
            for (int i = 0; i < count; ++i)
                d[i] = points[i].PlaneValue[op.Plane];
            break;
        case kRead:
            for (int i = 0; i < count; ++i) {
                double r = 0.0;
                const int code = CFormula::ReadPoint(op.Id, op.Plane, points[i], &r);
                if (code > 0)
                    fail(i, code);
                d[i] = r;
            }
            break;
        case kFail:
            // The target column is not written: its old contents cannot get out, because after
            // this no point has code 0.
            for (int i = 0; i < count; ++i)
                fail(i, op.Id);
            break;
        case kCall: {
            const double* columns[14];
            for (int k = 0; k < op.ArgumentCount; ++k)
                columns[k] = Column(op.Arguments[k]);
            for (int i = 0; i < count; ++i) {
                // The arguments are gathered per point into a local array before d[i] is written,
                // since d may be one of their columns.
                double arguments[14], r = 0.0;
                for (int k = 0; k < op.ArgumentCount; ++k)
                    arguments[k] = columns[k][i];
                const int code = formula.ComputeFunction(op.Id, arguments, &r);
                if (code > 0)
                    fail(i, code);
                d[i] = r;
            }
            break;
        }
        }
    }
    const double* result = Column(m_result);
    // Points with an error keep whatever the caller had in values.
    for (int i = 0; i < count; ++i)
        if (codes[i] == 0)
            values[i] = result[i];
}
