#pragma once
// Reading of the small text files the orbit code takes in (element sets, bulletins)
// and the column and blank handling their fixed layouts need.
#include <string>

// Reads a file opened for reading with writing denied to others; false when it cannot be opened or read.
bool ReadNavigationTextFile(const std::string& path, std::string* text);

// Blanks and tabs off the start, or off both ends.
std::string TrimLeadingBlanks(const std::string& text);
std::string TrimBlanks(const std::string& text);
// Columns first to last, counted from 1 and inclusive, of a line that may be shorter.
std::string TextColumns(const std::string& line, size_t first, size_t last);
