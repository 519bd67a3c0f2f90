#pragma once
// Whole-file reading of the small text files the orbit code takes in (element sets, bulletins).
#include <string>

// Reads a file opened for reading with writing denied to others; false when it cannot be opened or read.
bool ReadNavigationTextFile(const std::string& path, std::string* text);
