/*
 * Checks the server's channel-list version and installs a downloaded list archive. CheckBusy and
 * TransferBusy keep a check from running beside a transfer and allow only one transfer at a time.
 * RunChannelCheck records the server's version text and sets NewChannelVersion when it exceeds the
 * channel.ini version. RunChannelTransfer downloads channel.zip, verifies its signature when a key
 * is built in, then calls InstallArchive. InstallArchive judges every entry, unpacks channel.dwn
 * into a fresh scratch folder, checks it holds whole records, backs up channel.tvc, and writes the
 * new catalogue over it. The version is stored only after this succeeds.
 */
#include "player/update_archive.h"

#include "catalogue/channel.h"
#include "catalogue/http.h"
#include "platform/atomicfile.h"
#include "platform/endpoints.h"
#include "platform/inifile.h"
#include "platform/sysutils.h"
#include "player/upgrade_check.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace chanupdate {

// These flags are read and written from the check thread, the transfer thread and the window
// thread, hence atomics.
std::atomic<bool> NewChannelVersion{false};
std::atomic<bool> CheckBusy{false};
std::atomic<bool> TransferBusy{false};

bool UpdateBusy() { return CheckBusy.load() || TransferBusy.load(); }

namespace {

// Guards RemoteText, which the check thread writes and the transfer reads.
std::mutex RemoteLock;
std::string RemoteText;

// Everything an archive may unpack, all entries together.
constexpr std::uint64_t kMaxUnpackedBytes = 256ull << 20;
// The folders the catalogue is unpacked into before it moves into place: one of its own for
// each install (the name gets a unique ending).
constexpr std::string_view kUnpackFolder = ".channel-unpack.";

// Names an archive may never write: the programs and what belongs to the user.
constexpr std::string_view kProtectedNames[] = {
    "qolby",      "mevix",      "durnel",      "tvctool",     "qolby.exe",    "mevix.exe",  "durnel.exe",
    "user.tvc",   "fav.tvc",    "config.sys",  "preset.dat",  "keyword.dat",  "channel.ini", "channel.tvk",
    "channel.zip", "endpoints.ini", "registry.ini"};

// error may be null; then the text is dropped.
void Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

bool ReadFile(const std::string& name, std::string& bytes) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only a read error fails; reaching the end sets eofbit, which is not checked.
    return !in.bad();
}

bool IsRegularFile(const std::string& name) {
    struct stat st{};
    // lstat does not follow a link, so a link counts as not regular.
    return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry's name with "\" taken as a folder separator.
std::string Normalised(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// The entry's name as a relative path: its parts without empty ones and ".".
std::string Canonical(std::string_view name) {
    const std::string n = Normalised(name);
    std::string out;
    std::size_t start = 0;
    while (start <= n.size()) {
        std::size_t slash = n.find('/', start);
        if (slash == std::string::npos) slash = n.size();
        const std::string_view part = std::string_view(n).substr(start, slash - start);
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = slash + 1;
    }
    return out;
}

struct TZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct TZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct TEntry {
    zip_uint64_t Index = 0;
    std::string Name; // normalised
    bool Folder = false;
};

} // namespace

std::string RemoteChannelVersion() {
    std::lock_guard lock(RemoteLock);
    return RemoteText;
}

void SetRemoteChannelVersion(std::string text) {
    std::lock_guard lock(RemoteLock);
    RemoteText = std::move(text);
}

std::string ChannelVersionText(std::string_view serverText) {
    // The text before the first dash: "57-x" gives "57"; with no dash the result is empty.
    const auto dash = serverText.find('-');
    if (dash == std::string_view::npos) return {};
    return std::string(serverText.substr(0, dash));
}

// Text that is not a number, or does not fit an int, counts as 0.
int ChannelVersionNumber(std::string_view versionText) {
    std::int64_t v = 0;
    if (!sysutils::TryStrToInt(sysutils::TrimView(versionText), v)) return 0;
    if (v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int>(v);
}

int LocalChannelVersion(const progfiles::TProgramFiles& files) {
    return TIniFile(files.Read("channel.ini")).ReadInteger("Channel", "Channelversion", 0);
}

bool StoreChannelVersion(const progfiles::TProgramFiles& files, int version) {
    return TIniFile(files.Modify("channel.ini")).WriteInteger("Channel", "Channelversion", version);
}

void RunChannelCheck(const progfiles::TProgramFiles& files) {
    // compare_exchange_strong needs its expected value in a variable, and it must be false.
    bool idle = false;
    if (UpdateBusy()) return;
    const int local = LocalChannelVersion(files);
    // The claim comes after the early return; TransferBusy is checked again after it, because a
    // transfer may have begun in between.
    if (!CheckBusy.compare_exchange_strong(idle, true)) return;
    if (TransferBusy.load()) {
        CheckBusy = false;
        return;
    }
    const std::string text = FetchText(endpoints::Endpoints().UpdateUrl(endpoints::kChannelVersionPath));
    const std::string version = ChannelVersionText(text);
    SetRemoteChannelVersion(version);
    // An empty version text counts as "0".
    if (ChannelVersionNumber(version.empty() ? std::string_view("0") : std::string_view(version)) > local)
        NewChannelVersion = true;
    CheckBusy = false;
}

// Refuses empty and absolute names, control bytes, any ".." part, a colon in the first part, paths
// under "upgrade", and protected last names in any case. For example, "Sub\channel.ini" is refused
// for its last part.
bool EntryNameAllowed(std::string_view rawName) {
    const std::string name = Normalised(rawName);
    if (name.empty() || name.front() == '/') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    std::string_view rest(name);
    std::string_view last;
    bool first = true;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "..") return false;
        if (first && part.find(':') != std::string_view::npos) return false; // a drive ("c:")
        if (!part.empty()) last = part;
        first = false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // A name made only of slashes and "." is allowed when it ends in "/" ("./" passes, "." does
    // not).
    if (last.empty() || last == ".") return name.back() == '/'; // a folder entry
    // The installer's folder belongs to the program upgrade.
    const std::string canonical = Canonical(name);
    // For example, "./Upgrade/x" has the canonical name "Upgrade/x" and is refused.
    if (sysutils::SameText(canonical.substr(0, 8), "upgrade/") || sysutils::SameText(canonical, "upgrade"))
        return false;
    for (std::string_view p : kProtectedNames)
        if (sysutils::SameText(last, p)) return false;
    return true;
}

TInstallResult InstallArchive(const progfiles::TProgramFiles& files, const std::string& zipFile, std::string* error,
                              const TPhaseObserver& observer) {
    namespace fs = std::filesystem;
    auto phase = [&](std::string_view name) {
        if (observer) observer(name);
    };
    phase("check");
    int zerr = 0;
    // ZIP_CHECKCONS makes the open check the archive's consistency as well.
    std::unique_ptr<zip_t, TZipCloser> archive(zip_open(zipFile.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
    if (!archive) {
        Fail(error, "not a readable ZIP archive: " + zipFile);
        return TInstallResult::Damaged;
    }

    // 1. Every entry is looked at before anything is written.
    std::vector<TEntry> entries;
    bool haveCatalogue = false;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (!raw) {
            Fail(error, "an entry without a name");
            return TInstallResult::Damaged;
        }
        if (!EntryNameAllowed(raw)) {
            Fail(error, std::string("entry refused: ") + raw);
            return TInstallResult::Refused;
        }
        TEntry e{index, Canonical(raw), Normalised(raw).back() == '/'};
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // Unix archives keep the file mode in the upper 16 bits of the external attributes. A mode
        // with no type bits is accepted; links, devices and executables are refused.
        if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            const mode_t mode = attributes >> 16;
            const bool special = (mode & S_IFMT) != 0 && !S_ISREG(mode) && !S_ISDIR(mode);
            if (special || (S_ISREG(mode) && (mode & 0111) != 0)) {
                Fail(error, "entry refused (link, special or executable file): " + e.Name);
                return TInstallResult::Refused;
            }
            e.Folder = e.Folder || S_ISDIR(mode);
        }
        // Names that canonicalise to nothing, such as "./", are skipped.
        if (e.Name.empty()) continue;
        // Never through a link the program folder holds (it could lead anywhere).
        const std::string& base = files.ProgramFolderWritable() ? files.ProgramFolder() : files.UserFolder();
        // Each leading folder of the name is checked with lstat. For "a/b/c", "a" and then "a/b"
        // are checked, and an existing file or link there refuses the entry.
        for (std::size_t slash = e.Name.find('/'); slash != std::string::npos; slash = e.Name.find('/', slash + 1)) {
            struct stat st{};
            if (::lstat(progfiles::ResolveCase(base, e.Name.substr(0, slash)).c_str(), &st) == 0 &&
                !S_ISDIR(st.st_mode)) {
                Fail(error, "entry refused (its folder is a link or a file): " + e.Name);
                return TInstallResult::Refused;
            }
        }
        if (!e.Folder) {
            // Never over a program or any file with an execute bit, nor over a folder or link.
            const std::string target = files.Read(e.Name);
            struct stat st{};
            if (::lstat(target.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0)) {
                Fail(error, "entry refused (it would replace an executable or a folder): " + e.Name);
                return TInstallResult::Refused;
            }
        }
        // Only the catalogue is installed; any other entry (a library, a plugin folder,
        // qt.conf, anything else) is ignored.
        if (e.Folder || !sysutils::SameText(e.Name, "channel.dwn")) continue;
        // A second channel.dwn, in any case, makes the archive damaged rather than picking one.
        if (haveCatalogue) {
            Fail(error, "the archive holds channel.dwn twice");
            return TInstallResult::Damaged;
        }
        haveCatalogue = true;
        entries.push_back(std::move(e));
    }
    if (!haveCatalogue) {
        Fail(error, "the archive holds no channel.dwn");
        return TInstallResult::NoCatalogue;
    }

    // 2. Unpack into the temporary folder.
    phase("unpack");
    std::error_code ec;
    // mkdtemp rewrites the "XXXXXX" of this buffer in place, giving each install its own folder.
    std::string unpack = files.Write(std::string(kUnpackFolder) + "XXXXXX");
    if (::mkdtemp(unpack.data()) == nullptr) {
        Fail(error, "cannot make the folder " + unpack + ": " + std::strerror(errno));
        return TInstallResult::WriteFailed;
    }
    unpack += '/';
    struct TCleanup {
        std::string Folder;
        ~TCleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(Folder, ignored);
        }
    } cleanup{unpack};

    std::uint64_t total = 0;
    std::vector<char> buffer(64 * 1024);
    for (const TEntry& e : entries) {
        const std::string path = unpack + e.Name;
        // An error here is ignored; it shows up when the file is opened.
        fs::create_directories(e.Folder ? fs::path(path) : fs::path(path).parent_path(), ec);
        if (e.Folder) continue;
        std::unique_ptr<zip_file_t, TZipFileCloser> in(zip_fopen_index(archive.get(), e.Index, 0));
        if (!in) {
            Fail(error, "cannot unpack " + e.Name);
            return TInstallResult::Damaged;
        }
        // O_NOFOLLOW refuses a link at the last part of the path; mode 0644 sets no execute bit.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            Fail(error, "cannot write " + path + ": " + std::strerror(errno));
            return TInstallResult::WriteFailed;
        }
        bool ok = true;
        TInstallResult failure = TInstallResult::Damaged;
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0) { // also a wrong checksum at the entry's end
                ok = false;
                break;
            }
            if (n == 0) break;
            // total runs across all entries; passing the limit counts as refused, not damaged.
            total += static_cast<std::uint64_t>(n);
            if (total > kMaxUnpackedBytes) {
                ok = false;
                failure = TInstallResult::Refused;
                break;
            }
            if (!atomicfile::WriteAll(fd, buffer.data(), static_cast<std::size_t>(n))) {
                ok = false;
                failure = TInstallResult::WriteFailed;
                break;
            }
        }
        // A close error counts only when nothing failed before, so the first failure kind is kept.
        if (::close(fd) != 0 && ok) {
            ok = false;
            failure = TInstallResult::WriteFailed;
        }
        if (!ok) {
            Fail(error, "cannot unpack " + e.Name);
            return failure;
        }
    }

    // 3. The new catalogue must be one: whole records, at least one.
    std::string catalogue;
    std::string dwnUnpacked;
    for (const TEntry& e : entries)
        if (!e.Folder && sysutils::SameText(e.Name, "channel.dwn")) dwnUnpacked = unpack + e.Name;
    // The file must be non-empty and a whole multiple of kRecordSize; a file of two and a half
    // records is refused.
    if (!ReadFile(dwnUnpacked, catalogue) || catalogue.empty() || catalogue.size() % kRecordSize != 0) {
        Fail(error, "channel.dwn is not a catalogue");
        return TInstallResult::NoCatalogue;
    }

    // 4. The backup of the catalogue in use.
    phase("backup");
    std::string old;
    const std::string tvc = files.Read("channel.tvc");
    // A missing channel.tvc is not backed up; a failed backup stops the install before anything
    // moves.
    if (IsRegularFile(tvc)) {
        if (!ReadFile(tvc, old) || !atomicfile::WriteFile(files.Write("channel.tvk"), old, error))
            return TInstallResult::WriteFailed;
    }

    // 5. Every entry into place; channel.dwn among them.
    phase("move");
    // entries holds the single channel.dwn entry, so this moves just that file out of the scratch
    // folder.
    for (const TEntry& e : entries) {
        if (e.Folder) continue;
        const std::string target = files.Write(e.Name);
        if (::rename((unpack + e.Name).c_str(), target.c_str()) != 0) {
            Fail(error, "cannot move " + e.Name + " into place: " + std::strerror(errno));
            return TInstallResult::WriteFailed;
        }
    }

    // 6. The new catalogue over the old one, as a whole.
    phase("replace");
    // The bytes checked in step 3 are written, rather than the moved file.
    if (!atomicfile::WriteFile(files.Write("channel.tvc"), catalogue, error)) return TInstallResult::WriteFailed;
    return TInstallResult::Installed;
}

bool RunChannelTransfer(const progfiles::TProgramFiles& files, const std::function<void(int)>& progress,
                        std::string* error, const TPhaseObserver& observer) {
    bool idle = false;
    // Claims the transfer flag or fails at once; TDone clears it on every return.
    if (!TransferBusy.compare_exchange_strong(idle, true)) {
        Fail(error, "another transfer of the channel list runs");
        return false;
    }
    struct TDone {
        ~TDone() { TransferBusy = false; }
    } done;
    if (observer) observer("download");
    // With a key built in, the signature and the version text it covers come with the archive.
    const std::string key = upgrade::BuiltInPublicKey();
    upgrade::TVersionText signedText;
    // Without a built-in key, no version text is fetched and the archive is not verified.
    if (!key.empty())
        signedText = upgrade::SplitVersionText(
            FetchText(endpoints::Endpoints().UpdateUrl(endpoints::kChannelVersionPath)));
    const std::string zip = files.Write("channel.zip");
    TDownloadOptions options;
    options.TimeoutMs = 60000;
    options.ChunkSize = 1000;
    options.DeleteFirst = {zip, files.Write("channel.dwn")};
    options.Progress = progress;
    // Starting from kTransferBroken makes a thrown exception count as a failed download, with its
    // text as the reason.
    int result = kTransferBroken;
    try {
        result = DownloadToFile(endpoints::Endpoints().UpdateUrl(endpoints::kChannelArchivePath), zip, options);
    } catch (const std::exception& e) {
        Fail(error, e.what());
    }
    bool ok = false;
    // The signature is checked against the version text fetched above, not against the one the
    // check recorded.
    if (result == kTransferDone && !key.empty() &&
        upgrade::VerifyFile(zip, upgrade::kChannelListKind, signedText.Version, signedText.Signature, key) !=
            upgrade::TSignature::Good) {
        Fail(error, "the channel list's signature is missing or wrong");
    } else if (result == kTransferDone) {
        ok = InstallArchive(files, zip, error, observer) == TInstallResult::Installed;
        // The version goes in only with the list it names.
        if (ok && observer) observer("version");
        // Stores the version the last check recorded, only after the catalogue is in place.
        if (ok) StoreChannelVersion(files, ChannelVersionNumber(RemoteChannelVersion()));
    } else if (error && error->empty()) {
        Fail(error, "the archive did not download");
    }
    return ok;
}

} // namespace chanupdate
