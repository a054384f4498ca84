#include "platform/drives.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace drives {
namespace {

TSources& Sources() {
    static TSources sources;
    return sources;
}

// Decodes the octal escapes the kernel writes for blanks and backslashes ("\040", "\134").
std::string Unescape(std::string_view field) {
    const auto isOct = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOct(field[i + 1]) && isOct(field[i + 2]) &&
            isOct(field[i + 3])) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

std::string ReadTrimmed(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.pop_back();
    return s;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// The whole disk a block device name belongs to: the name itself when it is a disk, the disk
// that holds it when it is a partition, empty when sysfs knows no such device.
std::string DiskOf(const std::string& name, const std::string& sysBlock) {
    if (name.empty() || name == "." || name == "..") return {};
    if (Exists(sysBlock + "/" + name)) return name;
    DIR* dir = ::opendir(sysBlock.c_str());
    if (!dir) return {};
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
        const std::string disk = e->d_name;
        if (disk == "." || disk == "..") continue;
        if (Exists(sysBlock + "/" + disk + "/" + name)) {
            found = disk;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The kind of a block device, Unknown when sysfs does not know it.
TDriveType BlockType(const std::string& name, const std::string& sysRoot) {
    const std::string sysBlock = sysRoot + "/block";
    const std::string disk = DiskOf(name, sysBlock);
    if (disk.empty()) return TDriveType::Unknown;
    // SCSI peripheral type 5 is a CD/DVD drive; "sr" is the kernel's name for them.
    if (StartsWith(disk, "sr") || ReadTrimmed(sysBlock + "/" + disk + "/device/type") == "5")
        return TDriveType::CdRom;
    if (StartsWith(disk, "ram") || StartsWith(disk, "zram")) return TDriveType::RamDisk;
    if (ReadTrimmed(sysBlock + "/" + disk + "/removable") == "1") return TDriveType::Removable;
    return TDriveType::Fixed;
}

// The block device name behind a mount's device field ("/dev/sda1", "/dev/disk/by-uuid/...",
// "/dev/mapper/x"), resolved through symbolic links where they exist.
std::string DeviceName(const std::string& device) {
    if (!StartsWith(device, "/dev/")) return {};
    if (char* real = ::realpath(device.c_str(), nullptr)) {
        std::string resolved = real;
        std::free(real);
        if (StartsWith(resolved, "/dev/")) return BaseName(resolved);
    }
    return BaseName(device);
}

// The block device behind the mount point's device number (for "/dev/root" and the like).
std::string DeviceNameByNumber(const std::string& mountPoint, const std::string& sysRoot) {
    struct stat st {};
    if (::stat(mountPoint.c_str(), &st) != 0 || major(st.st_dev) == 0) return {};
    const std::string link =
        sysRoot + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::array<char, PATH_MAX> buf{};
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    return BaseName(std::string(buf.data(), static_cast<std::size_t>(n)));
}

bool IsNetworkFs(std::string_view fs) {
    return OneOf(fs, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p",
                      "fuse.sshfs", "sshfs", "fuse.glusterfs", "fuse.rclone", "davfs", "fuse.davfs2"});
}

bool IsOpticalFs(std::string_view fs) {
    return OneOf(fs, {"iso9660", "udf"});
}

std::vector<TMount> ReadMountTable() {
    std::ifstream in(Sources().MountTable, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseMountTable(text);
}

} // namespace

std::vector<TMount> ParseMountTable(std::string_view text) {
    std::vector<TMount> mounts;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);

        std::array<std::string_view, 3> fields{};
        std::size_t count = 0;
        std::size_t pos = 0;
        while (count < fields.size()) {
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
                ++pos;
            if (pos >= line.size()) break;
            std::size_t end = pos;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t')
                ++end;
            fields[count++] = line.substr(pos, end - pos);
            pos = end;
        }
        if (count < fields.size() || fields[1].empty() || fields[1][0] != '/') continue;
        mounts.push_back({Unescape(fields[0]), Unescape(fields[1]), Unescape(fields[2])});
    }
    return mounts;
}

TDriveType MountType(const TMount& mount, const std::string& sysRoot) {
    const std::string_view fs = mount.FsType;
    if (IsNetworkFs(fs)) return TDriveType::Remote;
    // Package images (snaps and the like) are not the user's storage.
    if (fs == "squashfs") return TDriveType::Unknown;
    TDriveType type = BlockType(DeviceName(mount.Device), sysRoot);
    if (type == TDriveType::Unknown) type = BlockType(DeviceNameByNumber(mount.MountPoint, sysRoot), sysRoot);
    if (type != TDriveType::Unknown) return IsOpticalFs(fs) ? TDriveType::CdRom : type;
    if (fs == "tmpfs" || fs == "ramfs") return TDriveType::RamDisk;
    return TDriveType::Unknown;
}

void SetSourcesForTesting(const TSources& sources) {
    Sources() = sources;
}

void ResetSources() {
    Sources() = TSources{};
}

std::vector<TDrive> PresentDrives() {
    // The last mount on a mount point hides the earlier ones.
    std::map<std::string, TMount> byPoint;
    for (TMount& m : ReadMountTable()) {
        std::string point = m.MountPoint;
        byPoint.insert_or_assign(std::move(point), std::move(m));
    }
    std::vector<TDrive> drives;
    for (const auto& [point, mount] : byPoint) {
        const TDriveType type = MountType(mount, Sources().SysRoot);
        if (type != TDriveType::Remote) {
            // A file bind-mounted over another file is no drive. Network shares are not
            // stat'ed: a share that does not answer would hang the caller.
            struct stat st {};
            if (::stat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        }
        drives.push_back({point, type});
    }
    return drives; // std::map keeps them sorted by mount point
}

std::vector<std::string> LocalDrives() {
    std::vector<std::string> out;
    for (const TDrive& d : PresentDrives())
        if (IsFixedOrCdRom(d.Type)) out.push_back(d.MountPoint);
    return out;
}

TDriveType GetDriveType(std::string_view location) {
    for (const TDrive& d : PresentDrives())
        if (d.MountPoint == location) return d.Type;
    return TDriveType::NoRootDir;
}

} // namespace drives
