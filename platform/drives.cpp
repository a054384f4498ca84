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

// The block device behind a device number, through <sysRoot>/dev/block (for "/dev/root" and the
// like).
std::string DeviceNameByNumber(unsigned major, unsigned minor, const std::string& sysRoot) {
    if (major == 0) return {};
    const std::string link = sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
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
    std::ifstream in(Sources().MountInfo, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseMountInfo(text);
}

// The mounts of the table by mount point; the last mount on a point hides the earlier ones.
std::map<std::string, TMount> MountsByPoint() {
    std::map<std::string, TMount> byPoint;
    for (TMount& m : ReadMountTable()) {
        std::string point = m.MountPoint;
        byPoint.insert_or_assign(std::move(point), std::move(m));
    }
    return byPoint;
}

// Whether the folder `inner` of a file system is `outer` or lies inside it (both start with "/").
bool FolderWithin(const std::string& inner, const std::string& outer) {
    if (outer == "/" || inner == outer) return true;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

} // namespace

std::vector<TMount> ParseMountInfo(std::string_view text) {
    // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue":
    // id, parent, device number, root, mount point, options, optional fields up to "-", then
    // the file system type, the device and the file system's options.
    std::vector<TMount> mounts;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);

        std::vector<std::string_view> fields;
        std::size_t pos = 0;
        while (pos < line.size()) {
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
                ++pos;
            if (pos >= line.size()) break;
            std::size_t end = pos;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t')
                ++end;
            fields.push_back(line.substr(pos, end - pos));
            pos = end;
        }
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (fields.size() < 7 || dash + 2 >= fields.size()) continue;
        const std::string_view number = fields[2], root = fields[3], point = fields[4];
        const std::size_t colon = number.find(':');
        if (colon == std::string_view::npos || point.empty() || point[0] != '/' || root.empty()) continue;
        const auto toUnsigned = [](std::string_view digits, unsigned& out) {
            if (digits.empty() || digits.size() > 9) return false;
            out = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') return false;
                out = out * 10 + static_cast<unsigned>(c - '0');
            }
            return true;
        };
        TMount m;
        if (!toUnsigned(number.substr(0, colon), m.Major) || !toUnsigned(number.substr(colon + 1), m.Minor))
            continue;
        m.Device = Unescape(fields[dash + 2]);
        m.MountPoint = Unescape(point);
        m.FsType = Unescape(fields[dash + 1]);
        m.Root = Unescape(root);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

TDriveType MountType(const TMount& mount, const std::string& sysRoot) {
    const std::string_view fs = mount.FsType;
    if (IsNetworkFs(fs)) return TDriveType::Remote;
    // Package images (snaps and the like) are not the user's storage.
    if (fs == "squashfs") return TDriveType::Unknown;
    TDriveType type = BlockType(DeviceName(mount.Device), sysRoot);
    if (type == TDriveType::Unknown)
        type = BlockType(DeviceNameByNumber(mount.Major, mount.Minor, sysRoot), sysRoot);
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
    std::vector<std::pair<TMount, TDriveType>> present;
    for (auto& [point, mount] : MountsByPoint()) {
        const TDriveType type = MountType(mount, Sources().SysRoot);
        if (type != TDriveType::Remote) {
            // A file bind-mounted over another file is no drive. Network shares are not
            // stat'ed: a share that does not answer would hang the caller.
            struct stat st {};
            if (::stat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        }
        present.emplace_back(std::move(mount), type);
    }

    // One drive per part of a file system: the mounts showing the widest folders come first, and
    // a mount showing a folder that an earlier one of the same device shows already is no drive
    // of its own (a folder bound elsewhere, the bind mounts of network namespaces).
    std::vector<std::size_t> order(present.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return present[a].first.Root.size() < present[b].first.Root.size();
    });
    std::vector<bool> keep(present.size(), false);
    std::vector<std::size_t> kept;
    for (std::size_t i : order) {
        const TMount& m = present[i].first;
        const bool shown = std::any_of(kept.begin(), kept.end(), [&](std::size_t k) {
            const TMount& other = present[k].first;
            return other.Major == m.Major && other.Minor == m.Minor && FolderWithin(m.Root, other.Root);
        });
        if (shown) continue;
        keep[i] = true;
        kept.push_back(i);
    }

    std::vector<TDrive> drives;
    for (std::size_t i = 0; i < present.size(); ++i)
        if (keep[i]) drives.push_back({present[i].first.MountPoint, present[i].second});
    return drives; // MountsByPoint keeps them sorted by mount point
}

std::map<std::string, TDriveType> MountKinds() {
    std::map<std::string, TDriveType> kinds;
    for (const auto& [point, mount] : MountsByPoint())
        kinds.emplace(point, MountType(mount, Sources().SysRoot));
    return kinds;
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
