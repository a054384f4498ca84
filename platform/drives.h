// The computer's drives: the mount points of the mount table, each with the kind of storage
// behind it. A location counts as a fixed disk when a non-removable block device holds its file
// system, and as a CD-ROM drive when an optical drive (or a CD/DVD file system) does. Pseudo file
// systems, RAM disks, network shares, package images and removable media are present but are
// neither.
#pragma once

#include <map>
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

// One line of the mount table (octal escapes such as "\040" decoded): the device, where it is
// mounted, its file system, the folder of that file system shown there ("/" for the whole file
// system, another folder for a bind mount) and the device number of the file system.
struct TMount {
    std::string Device;
    std::string MountPoint;
    std::string FsType;
    std::string Root = "/";
    unsigned Major = 0;
    unsigned Minor = 0;
    bool operator==(const TMount&) const = default;
};

// A present drive: a mount point (no trailing separator, except the root "/") and its kind.
struct TDrive {
    std::string MountPoint;
    TDriveType Type = TDriveType::Unknown;
    bool operator==(const TDrive&) const = default;
};

// Lines of the /proc/self/mountinfo format; malformed lines are passed over.
std::vector<TMount> ParseMountInfo(std::string_view text);

// The kind of storage behind one mount, looked up under the given sysfs root ("/sys"):
// block devices by name in <sysRoot>/block, and by the mount's device number in
// <sysRoot>/dev/block when the table names no usable device.
TDriveType MountType(const TMount& mount, const std::string& sysRoot);

// Where the mount table and sysfs are read from. Tests point them at fixtures.
struct TSources {
    std::string MountInfo = "/proc/self/mountinfo";
    std::string SysRoot = "/sys";
};
void SetSourcesForTesting(const TSources& sources);
void ResetSources();

// Every present drive (mount points that are folders; the last mount on a point wins), sorted
// by mount point. A file system shows up once: a bind mount of a folder that another present
// drive already shows (the same device, the same or an enclosing folder of it) is left out.
// Network shares are not touched beyond the table.
std::vector<TDrive> PresentDrives();

// The kind of every mount point of the table (the last mount on a point wins), without looking
// at the mount points themselves.
std::map<std::string, TDriveType> MountKinds();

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
// Storage of this computer that holds the user's files: disks, removable media, discs and RAM
// disks; not network shares, package images or the kernel's pseudo file systems.
inline bool IsLocalStorage(TDriveType t) {
    return IsFixedOrCdRom(t) || t == TDriveType::Removable || t == TDriveType::RamDisk;
}

} // namespace drives
