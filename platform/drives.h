// The computer's drives: the mount points of the mount table, each with the kind of storage
// behind it. A location counts as a fixed disk when a non-removable block device holds its file
// system, and as a CD-ROM drive when an optical drive (or a CD/DVD file system) does. Pseudo file
// systems, RAM disks, network shares, package images and removable media are present but are
// neither.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace drives {

// The kinds of storage a location can have.
enum class TDriveType {
    Unknown,   // mounted, but nothing the disk tools walk (proc, sysfs, overlay, ...)
    NoRootDir, // not a mount point at all
    Removable,
    Fixed,
    Remote,
    CdRom,
    RamDisk
};

// One line of the mount table (octal escapes such as "\040" decoded).
struct TMount {
    std::string Device;
    std::string MountPoint;
    std::string FsType;
    bool operator==(const TMount&) const = default;
};

// A present drive: a mount point (no trailing separator, except the root "/") and its kind.
struct TDrive {
    std::string MountPoint;
    TDriveType Type = TDriveType::Unknown;
    bool operator==(const TDrive&) const = default;
};

// Lines of the /proc/self/mounts format; malformed lines are passed over.
std::vector<TMount> ParseMountTable(std::string_view text);

// The kind of storage behind one mount, looked up under the given sysfs root ("/sys"):
// block devices by name in <sysRoot>/block, and by the mount point's device number in
// <sysRoot>/dev/block when the table names no usable device.
TDriveType MountType(const TMount& mount, const std::string& sysRoot);

// Where the mount table and sysfs are read from. Tests point them at fixtures.
struct TSources {
    std::string MountTable = "/proc/self/mounts";
    std::string SysRoot = "/sys";
};
void SetSourcesForTesting(const TSources& sources);
void ResetSources();

// Every present drive (mount points that are folders; the last mount on a point wins), sorted
// by mount point. Network shares are not touched beyond the table.
std::vector<TDrive> PresentDrives();

// The mount points of the fixed disks and CD-ROM drives among PresentDrives(), in order.
std::vector<std::string> LocalDrives();

// The kind of the location: the type of the present drive whose mount point is exactly the
// given text, NoRootDir when it is no mount point.
TDriveType GetDriveType(std::string_view location);

inline bool IsFixedOrCdRom(TDriveType t) {
    return t == TDriveType::Fixed || t == TDriveType::CdRom;
}
inline bool IsFixedOrCdRom(std::string_view location) {
    return IsFixedOrCdRom(GetDriveType(location));
}

} // namespace drives
