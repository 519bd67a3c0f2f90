// Grid files of the projected exports, opened through each kind of grid as
// the sinks open plane files, every row read and one appended.
#include "FuzzUtil.h"
#include "export/Grid.h"

#include <cstddef>
#include <cstdint>

namespace {

template <typename T> void ReadAll(const std::string& path)
{
    CGrid<T> grid;
    if (!grid.OpenForRead(path, false, true))
        return;
    for (const T* row = grid.GetFirstRow(true); row; row = grid.GetNextRow(true)) {
    }
    grid.GetRow(grid.GetRowCount() - 1, false);
    grid.AppendRow(true);
    grid.Close(true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The file is written afresh for each kind: an append changes it.
    ReadAll<uint16_t>(fuzz::WriteInput(data, size, "plane.grd"));
    ReadAll<double>(fuzz::WriteInput(data, size, "plane.grd"));
    ReadAll<CPoint>(fuzz::WriteInput(data, size, "plane.grd"));
    return 0;
}
