#pragma once
// Code tables of the image definition.
#include <string>

// The explicit name when it is not empty, else the text of the satellite code,
// "(unknown satellite)" for a code the table does not name.
std::string GetSatelliteNameText(int code, const std::string& name = std::string());
