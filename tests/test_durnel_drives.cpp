// The drives of the disk search tool: the mount table and the kind of storage behind each mount.
#include "platform/drives.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;
using drives::TDriveType;
using testutil::WriteAll;

TEST(DurnelDrives, MountTableLinesAndEscapes) {
    const std::string text = "/dev/sda1 / ext4 rw,relatime 0 0\n"
                             "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
                             "server:/x /mnt/back\\134slash\\011tab nfs4 rw 0 0\n"
                             "broken line\n"
                             "none relative tmpfs rw 0 0\n"
                             "\n"
                             "/dev/sr0 /media/cd\\04 iso9660 ro 0 0"; // no final newline; a cut escape stays
    const std::vector<drives::TMount> expected = {
        {"/dev/sda1", "/", "ext4"},
        {"/dev/sdb1", "/media/My Disk", "vfat"},
        {"server:/x", "/mnt/back\\slash\ttab", "nfs4"},
        {"/dev/sr0", "/media/cd\\04", "iso9660"},
    };
    EXPECT_EQ(drives::ParseMountTable(text), expected);
}

// A fake sysfs: fixed disk sda (sda1, sda2), removable sdb (sdb1), optical sr0, a disk whose
// SCSI type says CD/DVD (vdx), a loop device and a compressed RAM disk.
class DurnelDrivesSys : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path block = Dir.path() / "sys/block";
        const auto disk = [&](const std::string& name, const char* removable) {
            fs::create_directories(block / name);
            WriteAll((block / name / "removable").string(), std::string(removable) + "\n");
        };
        disk("sda", "0");
        fs::create_directories(block / "sda/sda1");
        fs::create_directories(block / "sda/sda2");
        disk("sdb", "1");
        fs::create_directories(block / "sdb/sdb1");
        disk("sr0", "1");
        disk("vdx", "0");
        fs::create_directories(block / "vdx/device");
        WriteAll((block / "vdx/device/type").string(), "5\n");
        disk("loop7", "0");
        disk("zram9", "0");
        Sys = (Dir.path() / "sys").string();
    }
    void TearDown() override { drives::ResetSources(); }

    testutil::TempDir Dir;
    std::string Sys;
};

TEST_F(DurnelDrivesSys, KindOfStorageBehindAMount) {
    struct Case {
        drives::TMount mount;
        TDriveType type;
    };
    const Case cases[] = {
        {{"/dev/sda1", "/x", "ext4"}, TDriveType::Fixed},
        {{"/dev/sda", "/x", "ext4"}, TDriveType::Fixed},
        {{"/dev/sdb1", "/x", "vfat"}, TDriveType::Removable},
        {{"/dev/sdb1", "/x", "fuseblk"}, TDriveType::Removable},
        {{"/dev/sr0", "/x", "iso9660"}, TDriveType::CdRom},
        {{"/dev/vdx", "/x", "udf"}, TDriveType::CdRom},
        {{"/dev/vdx", "/x", "ext4"}, TDriveType::CdRom},
        {{"/dev/loop7", "/x", "iso9660"}, TDriveType::CdRom}, // a disc image
        {{"/dev/loop7", "/x", "ext4"}, TDriveType::Fixed},
        {{"/dev/loop7", "/x", "squashfs"}, TDriveType::Unknown}, // a package image
        {{"/dev/zram9", "/x", "ext4"}, TDriveType::RamDisk},
        {{"tmpfs", "/x", "tmpfs"}, TDriveType::RamDisk},
        {{"proc", "/x", "proc"}, TDriveType::Unknown},
        {{"overlay", "/x", "overlay"}, TDriveType::Unknown},
        {{"server:/share", "/x", "nfs4"}, TDriveType::Remote},
        {{"//server/share", "/x", "cifs"}, TDriveType::Remote},
        {{"/dev/no-such-disk", "/no/such/folder", "ext4"}, TDriveType::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drives::MountType(c.mount, Sys), c.type) << c.mount.Device << " " << c.mount.FsType;
}

TEST_F(DurnelDrivesSys, DeviceFoundByTheMountPointsNumber) {
    // A table naming "/dev/root": the device is found through sysfs by the mount point's number.
    const fs::path point = Dir.path() / "rootdev";
    fs::create_directories(point);
    struct stat st {};
    ASSERT_EQ(::stat(point.c_str(), &st), 0);
    if (major(st.st_dev) == 0) GTEST_SKIP() << "the temporary folder is on a file system without a device";
    const fs::path devBlock = Dir.path() / "sys/dev/block";
    fs::create_directories(devBlock);
    fs::create_directory_symlink("../../block/sda", devBlock / (std::to_string(major(st.st_dev)) + ":" +
                                                                std::to_string(minor(st.st_dev))));
    EXPECT_EQ(drives::MountType({"/dev/root", point.string(), "ext4"}, Sys), TDriveType::Fixed);
}

TEST_F(DurnelDrivesSys, PresentAndLocalDrives) {
    const fs::path m = Dir.path() / "m";
    for (const char* folder :
         {"root", "with space", "usb", "cdrom", "dvd", "image", "snap", "proc", "tmp", "over"})
        fs::create_directories(m / folder);
    WriteAll((m / "file").string(), ""); // a file bind-mounted over a file
    const std::string p = m.string();
    const std::string table =
        "/dev/sda1 " + p + "/root ext4 rw 0 0\n" + "/dev/sda2 " + p + "/with\\040space ext4 rw 0 0\n" +
        "/dev/sdb1 " + p + "/usb vfat rw 0 0\n" + "/dev/sr0 " + p + "/cdrom iso9660 ro 0 0\n" + "/dev/vdx " +
        p + "/dvd udf ro 0 0\n" + "/dev/loop7 " + p + "/image iso9660 ro 0 0\n" + "/dev/loop7 " + p +
        "/snap squashfs ro 0 0\n" + "proc " + p + "/proc proc rw 0 0\n" + "tmpfs " + p +
        "/tmp tmpfs rw 0 0\n" + "server:/x " + p + "/nfs nfs4 rw 0 0\n" + // not there, and never looked at
        "/dev/sda1 " + p + "/file ext4 rw 0 0\n" + "/dev/sdb1 " + p + "/over vfat rw 0 0\n" + "/dev/sda2 " +
        p + "/over ext4 rw 0 0\n"; // mounted over the first
    WriteAll((Dir.path() / "mounts").string(), table);
    drives::SetSourcesForTesting({(Dir.path() / "mounts").string(), Sys});

    const std::vector<drives::TDrive> expected = {
        {p + "/cdrom", TDriveType::CdRom},      {p + "/dvd", TDriveType::CdRom},
        {p + "/image", TDriveType::CdRom},      {p + "/nfs", TDriveType::Remote},
        {p + "/over", TDriveType::Fixed},       {p + "/proc", TDriveType::Unknown},
        {p + "/root", TDriveType::Fixed},       {p + "/snap", TDriveType::Unknown},
        {p + "/tmp", TDriveType::RamDisk},      {p + "/usb", TDriveType::Removable},
        {p + "/with space", TDriveType::Fixed},
    };
    EXPECT_EQ(drives::PresentDrives(), expected);
    EXPECT_EQ(drives::LocalDrives(), (std::vector<std::string>{p + "/cdrom", p + "/dvd", p + "/image",
                                                               p + "/over", p + "/root", p + "/with space"}));

    EXPECT_EQ(drives::GetDriveType(p + "/usb"), TDriveType::Removable);
    EXPECT_TRUE(drives::IsFixedOrCdRom(p + "/root"));
    EXPECT_TRUE(drives::IsFixedOrCdRom(p + "/cdrom"));
    // Only a mount point itself is a drive: not a folder on it, not its text with a separator.
    EXPECT_EQ(drives::GetDriveType(p + "/root/"), TDriveType::NoRootDir);
    EXPECT_EQ(drives::GetDriveType(p + "/root/sub"), TDriveType::NoRootDir);
    EXPECT_FALSE(drives::IsFixedOrCdRom(p + "/usb"));

    // A missing mount table: no drives at all.
    drives::SetSourcesForTesting({(Dir.path() / "no-mounts").string(), Sys});
    EXPECT_TRUE(drives::PresentDrives().empty());
}

TEST(DurnelDrives, TheRealMountTableHasTheRoot) {
    // Whatever this machine has, the root folder is mounted and every local drive is a folder.
    drives::ResetSources();
    bool root = false;
    for (const drives::TDrive& d : drives::PresentDrives())
        root = root || d.MountPoint == "/";
    EXPECT_TRUE(root);
    for (const std::string& d : drives::LocalDrives())
        EXPECT_TRUE(fs::is_directory(d)) << d;
}

} // namespace
