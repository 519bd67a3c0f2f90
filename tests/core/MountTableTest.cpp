/*
 * Checks how mount table text becomes a list of drives with folder, kind and server, and that
 * damaged, oversized or absent input still yields a usable list. The tables are literal text,
 * apart from one final read of the machine's own.
 */
#include "core/MountTable.h"

#include <gtest/gtest.h>

namespace {

TEST(MountTableTest, ListsDataFileSystemsOnceWithTheirKinds)
{
    // The lines are deliberately not in folder order, while the expected list is sorted. System
    // mounts such as /proc, /run and /dev/shm must vanish, yet the tmpfs on /scratch stays as a
    // RAM disk. \040 is the octal escape for a space, and /mnt/old/ names the same folder as
    // /mnt/old.
    const std::string table = "sysfs /sys sysfs rw 0 0\n"
                              "proc /proc proc rw 0 0\n"
                              "overlay / overlay rw 0 0\n"
                              "/dev/sda2 /home ext4 rw 0 0\n"
                              "tmpfs /dev/shm tmpfs rw 0 0\n"
                              "tmpfs /run tmpfs rw 0 0\n"
                              "tmpfs /scratch tmpfs rw 0 0\n"
                              "/dev/sr0 /media/cd iso9660 ro 0 0\n"
                              "/dev/sdb1 /media/stick vfat rw 0 0\n"
                              "/dev/sdc1 /run/media/me/Camera\\040Card exfat rw 0 0\n"
                              "nas:/export/data /mnt/nas nfs4 rw 0 0\n"
                              "//files/share /mnt/share cifs rw 0 0\n"
                              "/dev/sdd1 /mnt/old ext4 rw 0 0\n"
                              "/dev/sde1 /mnt/old/ xfs rw 0 0\n"
                              "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n";
    const auto mounts = ParseMountTable(table);
    struct Expected {
        const char* folder;
        int kind;
        const char* server;
    } expected[] = {
        {"/", kDriveFixed, ""},
        {"/home", kDriveFixed, ""},
        {"/media/cd", kDriveCdRom, ""},
        {"/media/stick", kDriveRemovable, ""},
        {"/mnt/nas", kDriveNetwork, "nas"},
        {"/mnt/old", kDriveFixed, ""},
        {"/mnt/share", kDriveNetwork, "files"},
        {"/run/media/me/Camera Card", kDriveRemovable, ""},
        {"/scratch", kDriveRamDisk, ""},
    };
    // Must stop the test on a mismatch, because the loop indexes both lists with one counter.
    ASSERT_EQ(mounts.size(), std::size(expected));
    for (size_t i = 0; i < mounts.size(); ++i) {
        EXPECT_EQ(mounts[i].folder, expected[i].folder);
        EXPECT_EQ(mounts[i].driveKind, expected[i].kind) << mounts[i].folder;
        EXPECT_EQ(mounts[i].server, expected[i].server);
    }
    // The later mount over the same folder is the one seen.
    EXPECT_EQ(mounts[5].type, "xfs");
}

TEST(MountTableTest, DamagedOrHugeInputStaysBounded)
{
    // Covers empty text, a lone backslash, too few fields, a relative folder, a cut-off escape and
    // one very long word. The root entry must be there each time; front() on an empty list would
    // be undefined.
    for (const std::string& text : {std::string(), std::string("\n\n\\"), std::string("a b\n"),
                                   std::string("dev relative ext4 rw\n"), std::string("/dev/x /a\\0 ext4\n"),
                                   std::string(100000, 'x')})
        EXPECT_EQ(ParseMountTable(text).front().folder, "/");
    std::string many;
    // Every folder is different, so merging duplicates cannot shorten the list and only the limit
    // can.
    for (int i = 0; i < 5000; ++i)
        many += "/dev/sda1 /data/" + std::to_string(i) + " ext4 rw 0 0\n";
    EXPECT_EQ(ParseMountTable(many).size(), kMountTableMaxEntries);
    // A file that cannot be read still gives one entry, so callers need not handle an empty list.
    EXPECT_EQ(ReadMountTable("/nonexistent/mounts").size(), 1u);
    EXPECT_GE(ReadMountTable().size(), 1u);
}

} // namespace
