/*
 * Reads and writes the group pick-lists as CR LF text. Read loads the whole file and splits it
 * with SplitLines, and Write joins the entries and replaces the file through atomicfile in one
 * step.
 */
#include "catalogue/grouplist.h"

#include "platform/atomicfile.h"

#include <fstream>
#include <iterator>

namespace grouplist {

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        // A CR directly followed by LF is one ending, so "a\r\n\nb" gives "a", "", "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

bool Read(const std::string& fileName, std::vector<std::string>& entries) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() catches a failure partway through the read; reaching the end only sets eof, which is
    // expected.
    if (in.bad()) return false;
    entries = SplitLines(text);
    return true;
}

bool Write(const std::string& fileName, const std::vector<std::string>& entries, std::string* error) {
    std::string bytes;
    for (const std::string& e : entries)
        bytes.append(e).append("\r\n");
    return atomicfile::WriteFile(fileName, bytes, error);
}

} // namespace grouplist
