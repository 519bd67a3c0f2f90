#pragma once
// The mounted file systems that the folder browser lists where a Windows
// program lists drives, read from the kernel's mount table (/proc/mounts).
#include <string>
#include <string_view>
#include <vector>

// Drive kinds of the folder browser's images.
enum : int {
    kDriveNotListed = 0,
    kDriveRemovable = 2,
    kDriveFixed = 3,
    kDriveNetwork = 4,
    kDriveCdRom = 5,
    kDriveRamDisk = 6,
};

struct TMountPoint {
    std::string device;
    std::string folder;
    std::string type;
    int driveKind = kDriveNotListed;
    // The server of a network file system ("host" of "host:/export" or "//host/share").
    std::string server;
};

// Limits on what is taken from the table.
inline constexpr size_t kMountTableMaxBytes = 1 << 20;
inline constexpr size_t kMountTableMaxLineBytes = 8192;
inline constexpr size_t kMountTableMaxEntries = 512;

// Parses mount table text (device, folder, type, options, ...; spaces in
// fields written as \040). Keeps only file systems a user stores data on,
// "/" always first, each folder once (the last mount over it wins), at most
// kMountTableMaxEntries. Damaged lines are skipped.
std::vector<TMountPoint> ParseMountTable(std::string_view text);
// Reads at most kMountTableMaxBytes of the file; an unreadable table gives "/" alone.
std::vector<TMountPoint> ReadMountTable(const std::string& path = "/proc/mounts");
