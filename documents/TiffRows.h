#pragma once
// The completeness test of strip-organised TIFF files shared by the TIFF
// loading of tiled images and the picture importers.
#include <cstdint>
#include <string>

struct tiff;

// Whether the file holds its last row (height - 1). Uncompressed rows are
// read; a compressed strip cannot be entered at any row but its first, so it
// is enough that the last strip lies wholly inside the file. False, with the
// reason in error, for tiled files, which are read by tiles and not by rows.
bool HasLastTIFFRow(tiff* tif, uint32_t height, std::string* error = nullptr);
