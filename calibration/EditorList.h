#pragma once
// The rows and columns of coefficients that the calibration editor shows. The
// editor's list control implements it; the calibrations fill it and read the
// edited texts back.
#include <string>

class CEditorList {
public:
    enum Alignment { alignLeft, alignRight, alignCentre };

    virtual ~CEditorList() = default;
    // Removes every row and column.
    virtual void Clear() = 0;
    virtual int InsertColumn(int column, const std::string& heading, Alignment alignment, int width) = 0;
    // Appends a row whose first cell holds the text; answers its index.
    virtual int AddRow(const std::string& text) = 0;
    virtual void SetCellText(int row, int column, const std::string& text) = 0;
    virtual std::string GetCellText(int row, int column) const = 0;
    virtual int GetRowCount() const = 0;
};
