#pragma once
// Reading of the small text files the orbit code takes in (element sets, bulletins)
// and the column and blank handling their fixed layouts need.
#include <cstddef>
#include <string>

// Element files of every satellite in orbit are a few megabytes; nothing the orbit code reads comes near
// this.
constexpr size_t kNavigationTextFileLimit = size_t(64) << 20;

// Reads a file opened for reading with writing denied to others; false when it cannot be opened or
// read, or holds more than limit bytes.
bool ReadNavigationTextFile(const std::string& path, std::string* text,
                            size_t limit = kNavigationTextFileLimit);

// Blanks and tabs off the start, or off both ends.
std::string TrimLeadingBlanks(const std::string& text);
std::string TrimBlanks(const std::string& text);
// Columns first to last, counted from 1 and inclusive, of a line that may be shorter.
std::string TextColumns(const std::string& line, size_t first, size_t last);
