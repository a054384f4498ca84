// Small ZIP archives for the update tests, made with libzip: any entry name, Unix mode bits
// (a link, an executable file), and damaged copies.
#pragma once

#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zipfixture {

struct Entry {
    std::string Name;
    std::string Bytes;
    unsigned Mode = S_IFREG | 0644; // stored as the entry's Unix attributes
};

inline void MakeZip(const std::string& file, const std::vector<Entry>& entries) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open " + file);
    for (const Entry& e : entries) {
        zip_source_t* src = zip_source_buffer(z, e.Bytes.data(), e.Bytes.size(), 0);
        const zip_int64_t i = zip_file_add(z, e.Name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_RAW);
        if (i < 0) {
            zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("zip_file_add " + e.Name);
        }
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.Mode) << 16);
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("zip_close " + file);
    }
}

} // namespace zipfixture
