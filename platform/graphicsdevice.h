// Whether the machine has a graphics device that OpenGL could draw with.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace graphicsdevice {

// Whether a device node of a graphics processor exists: a render or card node of the kernel's
// display drivers (/dev/dri), or a node of NVIDIA's own driver. Without one, OpenGL can only be
// drawn in software (Mesa's llvmpipe or softpipe).
inline bool Present() {
    std::error_code ec;
    for (const char* dir : {"/dev/dri", "/dev"}) {
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const bool drm = std::string(dir) == "/dev/dri" &&
                             (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0);
            const bool nvidia = std::string(dir) == "/dev" && name.rfind("nvidia", 0) == 0 &&
                                name.size() > 6 && name[6] >= '0' && name[6] <= '9';
            if (drm || nvidia) return true;
        }
        ec.clear();
    }
    return false;
}

} // namespace graphicsdevice
