// The drives of the disk search tool: the mount table and the kind of storage behind each mount.
#include "platform/drives.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace drives {
// Readable drives in the failure messages.
void PrintTo(const TDrive& d, std::ostream* os) {
    *os << d.MountPoint << ":" << static_cast<int>(d.Type);
}
} // namespace drives

namespace {

namespace fs = std::filesystem;
using drives::TDriveType;
using testutil::WriteAll;

TEST(DurnelDrives, MountTableLinesAndEscapes) {
    const std::string text =
        "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 27 8:17 / /media/My\\040Disk rw master:2 propagate_from:1 - vfat /dev/sdb1 rw\n"
        "31 27 0:50 / /mnt/back\\134slash\\011tab rw - nfs4 server:/x rw\n"
        "32 27 8:1 /home/u/music /srv/music rw - ext4 /dev/sda1 rw\n"
        "broken line\n"
        "33 27 0:51 / relative rw - tmpfs none rw\n"
        "34 27 8:1 / /no/dash rw shared:1 ext4 /dev/sda1 rw\n"
        "35 27 x:1 / /bad/number rw - ext4 /dev/sda1 rw\n"
        "\n"
        "36 27 11:0 / /media/cd\\04 ro - iso9660 /dev/sr0 ro"; // no final newline; a cut escape stays
    const std::vector<drives::TMount> expected = {
        {"/dev/sda1", "/", "ext4", "/", 8, 1},
        {"/dev/sdb1", "/media/My Disk", "vfat", "/", 8, 17},
        {"server:/x", "/mnt/back\\slash\ttab", "nfs4", "/", 0, 50},
        {"/dev/sda1", "/srv/music", "ext4", "/home/u/music", 8, 1},
        {"/dev/sr0", "/media/cd\\04", "iso9660", "/", 11, 0},
    };
    EXPECT_EQ(drives::ParseMountInfo(text), expected);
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
    EXPECT_EQ(drives::MountType(
                  {"/dev/root", point.string(), "ext4", "/", major(st.st_dev), minor(st.st_dev)}, Sys),
              TDriveType::Fixed);
}

TEST_F(DurnelDrivesSys, PresentAndLocalDrives) {
    const fs::path m = Dir.path() / "m";
    for (const char* folder :
         {"root", "with space", "usb", "cdrom", "dvd", "image", "snap", "proc", "tmp", "over", "root-again",
          "music", "root/run/netns", "shares/a", "shares/b", "shares/a/inner"})
        fs::create_directories(m / folder);
    WriteAll((m / "file").string(), "");    // a file bind-mounted over a file
    WriteAll((m / "netns-x").string(), ""); // a network namespace: a file, too
    const std::string p = m.string();
    int id = 100;
    const auto line = [&](const std::string& number, const std::string& root, const std::string& point,
                          const std::string& fs, const std::string& device) {
        return std::to_string(++id) + " 1 " + number + " " + root + " " + p + point + " rw - " + fs + " " +
               device + " rw\n";
    };
    const std::string table =
        line("8:1", "/", "/root", "ext4", "/dev/sda1") +
        line("8:2", "/", "/with\\040space", "ext4", "/dev/sda2") +
        line("8:17", "/", "/usb", "vfat", "/dev/sdb1") + line("11:0", "/", "/cdrom", "iso9660", "/dev/sr0") +
        line("252:0", "/", "/dvd", "udf", "/dev/vdx") + line("7:7", "/", "/image", "iso9660", "/dev/loop7") +
        line("7:8", "/", "/snap", "squashfs", "/dev/loop8") + line("0:20", "/", "/proc", "proc", "proc") +
        line("0:30", "/", "/tmp", "tmpfs", "tmpfs") +
        line("0:40", "/", "/nfs", "nfs4", "server:/x") + // not there, and never looked at
        line("8:1", "/etc/hosts", "/file", "ext4", "/dev/sda1") +
        line("8:17", "/", "/over", "vfat", "/dev/sdb1") +
        line("8:4", "/", "/over", "ext4", "/dev/sda4") + // mounted over the first
        // Binds of parts of a disk offered already: the whole disk again, a folder of it, a
        // network namespace folder bound onto itself, and the namespaces' files.
        line("8:1", "/", "/root-again", "ext4", "/dev/sda1") +
        line("8:1", "/music", "/music", "ext4", "/dev/sda1") +
        line("8:1", "/run/netns", "/root/run/netns", "ext4", "/dev/sda1") +
        line("0:4", "net:[4026532]", "/netns-x", "nsfs", "nsfs") +
        // A disk shown only in parts: each part once, a part inside another not again.
        line("8:3", "/data/a", "/shares/a", "ext4", "/dev/sda3") +
        line("8:3", "/data/b", "/shares/b", "ext4", "/dev/sda3") +
        line("8:3", "/data/a/inner", "/shares/a/inner", "ext4", "/dev/sda3");
    WriteAll((Dir.path() / "mountinfo").string(), table);
    fs::create_directories(Dir.path() / "sys/block/sda/sda3");
    fs::create_directories(Dir.path() / "sys/block/sda/sda4");
    drives::SetSourcesForTesting({(Dir.path() / "mountinfo").string(), Sys});

    const std::vector<drives::TDrive> expected = {
        {p + "/cdrom", TDriveType::CdRom},      {p + "/dvd", TDriveType::CdRom},
        {p + "/image", TDriveType::CdRom},      {p + "/nfs", TDriveType::Remote},
        {p + "/over", TDriveType::Fixed},       {p + "/proc", TDriveType::Unknown},
        {p + "/root", TDriveType::Fixed},       {p + "/shares/a", TDriveType::Fixed},
        {p + "/shares/b", TDriveType::Fixed},   {p + "/snap", TDriveType::Unknown},
        {p + "/tmp", TDriveType::RamDisk},      {p + "/usb", TDriveType::Removable},
        {p + "/with space", TDriveType::Fixed},
    };
    EXPECT_EQ(drives::PresentDrives(), expected);
    EXPECT_EQ(drives::LocalDrives(),
              (std::vector<std::string>{p + "/cdrom", p + "/dvd", p + "/image", p + "/over", p + "/root",
                                        p + "/shares/a", p + "/shares/b", p + "/with space"}));

    EXPECT_EQ(drives::GetDriveType(p + "/usb"), TDriveType::Removable);
    EXPECT_TRUE(drives::IsFixedOrCdRom(p + "/root"));
    EXPECT_TRUE(drives::IsFixedOrCdRom(p + "/cdrom"));
    // Only a mount point itself is a drive: not a folder on it, not its text with a separator.
    EXPECT_EQ(drives::GetDriveType(p + "/root/"), TDriveType::NoRootDir);
    EXPECT_EQ(drives::GetDriveType(p + "/root/sub"), TDriveType::NoRootDir);
    EXPECT_FALSE(drives::IsFixedOrCdRom(p + "/usb"));
    // Every mount point has its kind, binds included (a chosen folder's walk asks about them).
    const auto kinds = drives::MountKinds();
    EXPECT_EQ(kinds.at(p + "/music"), TDriveType::Fixed);
    EXPECT_EQ(kinds.at(p + "/proc"), TDriveType::Unknown);
    EXPECT_EQ(kinds.size(), 19u);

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
