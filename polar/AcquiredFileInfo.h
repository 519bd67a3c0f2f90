#pragma once
// The ".info" side file of an archived raw file and the factory that makes an
// acquired-file object from its type code.
#include "polar/AcquiredFile.h"

#include <memory>
#include <string>

namespace plat {
class Archive;
}

// A default object of the class of a type code; none for codes without a class here.
std::unique_ptr<CAcquiredFile> CreateAcquiredFile(int code);
std::unique_ptr<CAcquiredFile> CreateAcquiredFileLike(const CAcquiredFile* file);
// The leading type code of a loading archive; -1 when it cannot be read.
int ReadAcquiredFileType(plat::Archive& ar);
int ReadInfoFileType(const std::string& path);
// wantedType 0 takes any type. None for a foreign, unknown, truncated or damaged record.
std::unique_ptr<CAcquiredFile> LoadAcquiredFile(plat::Archive& ar, int wantedType);
// As LoadAcquiredFile; the object's path is rebased beside the information file.
std::unique_ptr<CAcquiredFile> LoadInfoFile(const std::string& path, int wantedType);
bool IsInfoFileName(const std::string& name);
bool IsPreviewFileName(const std::string& name);
