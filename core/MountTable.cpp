/*
 * Turns the kernel's mount table into the short list of folders a user would recognise as drives.
 * The file is read into memory up to a limit, cut into lines and fields, unescaped, and classified
 * by folder, type and device. Entries classified as not listed are dropped before they can replace
 * or extend the list. The root entry is put in first and stays first, so a result is never empty.
 */
#include "core/MountTable.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

// The kernel writes space, tab, line feed and backslash as three octal digits.
std::string Unescape(std::string_view field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space. Three digits can reach 511, so
            // values that fit no byte, and zero, are refused and the backslash is copied as it
            // stands.
            const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (v > 0 && v < 256) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Compares whole path parts: "/dev/shm" is under "/dev", but "/development" is not, because the
// character after the root must be '/'.
bool Under(const std::string& folder, const char* root)
{
    const std::string r(root);
    return folder == r || (folder.size() > r.size() && folder.compare(0, r.size(), r) == 0 && folder[r.size()] == '/');
}

// The first matching test wins, so the order matters. A tmpfs on /dev/shm is dropped by its folder
// before its type could make it a RAM disk, and network types are matched before the device test,
// which would drop "host:/export" for not starting with '/'.
int KindOf(const TMountPoint& m)
{
    static const std::set<std::string> network = {"nfs",   "nfs4",      "cifs",      "smbfs",        "smb3",
                                                  "sshfs", "fuse.sshfs", "9p",       "afs",          "ceph",
                                                  "glusterfs", "davfs", "fuse.davfs2", "fuse.glusterfs"};
    if (m.folder == "/")
        return kDriveFixed;
    // The system's own trees are no place for the user's data.
    for (const char* system : {"/proc", "/sys", "/dev", "/boot", "/snap"})
        if (Under(m.folder, system))
            return kDriveNotListed;
    if (Under(m.folder, "/run") && !Under(m.folder, "/run/media"))
        return kDriveNotListed;
    if (network.count(m.type))
        return kDriveNetwork;
    if (m.type == "iso9660" || m.type == "udf")
        return kDriveCdRom;
    if (m.type == "tmpfs" || m.type == "ramfs")
        return kDriveRamDisk;
    if (m.device.empty() || m.device[0] != '/')
        return kDriveNotListed;
    if (Under(m.folder, "/media") || Under(m.folder, "/run/media"))
        return kDriveRemovable;
    return kDriveFixed;
}

// For "//host/share" the next slash is at 6, so 4 characters from position 2 give "host".
// Otherwise the text before the first colon counts, and without one the server stays empty.
std::string ServerOf(const std::string& device)
{
    if (device.size() > 2 && device[0] == '/' && device[1] == '/') {
        const size_t end = device.find('/', 2);
        return device.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    }
    const size_t colon = device.find(':');
    return colon != std::string::npos && colon > 0 ? device.substr(0, colon) : std::string();
}

// The views point into the line's own text and must not outlive it.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size() && fields.size() < 4) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

} // namespace

std::vector<TMountPoint> ParseMountTable(std::string_view text)
{
    if (text.size() > kMountTableMaxBytes)
        text = text.substr(0, kMountTableMaxBytes);
    std::vector<TMountPoint> mounts;
    TMountPoint root;
    root.folder = "/";
    root.driveKind = kDriveFixed;
    mounts.push_back(root);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > kMountTableMaxLineBytes)
            continue;
        const auto f = Fields(line);
        if (f.size() < 3)
            continue;
        TMountPoint m;
        m.device = Unescape(f[0]);
        m.folder = Unescape(f[1]);
        m.type = Unescape(f[2]);
        if (m.folder.empty() || m.folder[0] != '/' || m.folder.find('\0') != std::string::npos)
            continue;
        // Done before classifying and looking up, so that "/mnt/a/" and "/mnt/a" count as one
        // folder and "//" becomes the root.
        while (m.folder.size() > 1 && m.folder.back() == '/')
            m.folder.pop_back();
        m.driveKind = KindOf(m);
        if (m.driveKind == kDriveNotListed)
            continue;
        if (m.driveKind == kDriveNetwork)
            m.server = ServerOf(m.device);
        auto same = std::find_if(mounts.begin(), mounts.end(), [&](const TMountPoint& o) { return o.folder == m.folder; });
        // Replacing comes before the entry limit, so a later mount over a listed folder is still
        // taken when the list is full.
        if (same != mounts.end()) {
            *same = m;
            continue;
        }
        if (mounts.size() >= kMountTableMaxEntries)
            continue;
        mounts.push_back(m);
    }
    std::sort(mounts.begin() + 1, mounts.end(),
              [](const TMountPoint& a, const TMountPoint& b) { return a.folder < b.folder; });
    return mounts;
}

std::vector<TMountPoint> ReadMountTable(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // The kernel's tables report no size; read up to the limit.
        char buffer[16384];
        size_t n;
        // The append is clipped to the room left, so the text never exceeds the limit.
        while (text.size() < kMountTableMaxBytes && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, std::min(n, kMountTableMaxBytes - text.size()));
        std::fclose(f);
    }
    return ParseMountTable(text);
}
