#pragma once
// A two-dimensional matrix of values, indexed (column, row) and stored row
// after row. Nothing is held until Create succeeds; every access outside the
// matrix is refused, not carried out.
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

template <typename T> class CMatrix {
public:
    CMatrix() = default;
    virtual ~CMatrix() = default;

    // Frees the old contents and holds columns x rows values, zero-filled when
    // asked (otherwise default-made). False for a size of 0 or a size that
    // cannot be allocated; nothing is then held.
    bool Create(size_t columns, size_t rows, bool zero)
    {
        Free();
        if (columns == 0 || rows == 0 || columns > std::numeric_limits<size_t>::max() / rows ||
            columns * rows > m_values.max_size())
            return false;
        try {
            m_values.assign(columns * rows, zero ? T(0) : T());
        } catch (const std::bad_alloc&) {
            Free();
            return false;
        }
        m_columns = columns;
        m_rows = rows;
        return true;
    }

    bool SetValue(size_t column, size_t row, const T& value)
    {
        if (!Holds(column, row))
            return false;
        m_values[row * m_columns + column] = value;
        return true;
    }

    bool GetValue(size_t column, size_t row, T* value) const
    {
        if (!value || !Holds(column, row))
            return false;
        *value = m_values[row * m_columns + column];
        return true;
    }

    // All values 0; false when nothing is held.
    bool Zero()
    {
        if (m_values.empty())
            return false;
        m_values.assign(m_values.size(), T(0));
        return true;
    }

    void Free()
    {
        std::vector<T>().swap(m_values);
        m_columns = m_rows = 0;
    }

    size_t GetColumns() const { return m_columns; }
    size_t GetRows() const { return m_rows; }
    // The values row after row.
    const std::vector<T>& GetValues() const { return m_values; }

private:
    bool Holds(size_t column, size_t row) const { return column < m_columns && row < m_rows; }

    std::vector<T> m_values;
    size_t m_columns = 0;
    size_t m_rows = 0;
};
