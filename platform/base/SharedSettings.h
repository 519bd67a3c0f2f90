#pragma once
// What lets programs that share one user's settings and temporary folder
// stay out of each other's way.
#include "platform/base/Registry.h"

#include <cstdint>
#include <string>

namespace plat {

// A count that grows when another program (another connection to the hive
// of key) has changed that hive since the last call saw it, and when the
// hive was opened anew; this program's own writes leave it alone. 0 when the
// hive cannot be opened.
uint64_t RegistryChangeCount(HKEY key);

// Makes folder a folder of this user's alone: created (its parents as
// needed) with mode 0700 when missing; an existing one must be a real folder,
// not a link, owned by this user, and is closed to others when it is open to
// them. False with the reason when it cannot be such a folder.
bool MakePrivateFolder(const std::string& folder, std::string* reason = nullptr);
// Creates a new private folder named prefix plus six random characters and
// answers its path; empty when none could be made.
std::string MakePrivateTempFolder(const std::string& prefix);

} // namespace plat
