/*
 * Turns failure texts of the core libraries into Chinese for the user. Reason first decodes the
 * bytes (UTF-8 when valid, otherwise GBK). It then swaps every system reason, as strerror words it
 * in the current locale, for the table's words. Last, it rewrites each match of each pattern in
 * table order, so the Chinese for a long phrase is in place before a shorter phrase inside it
 * could match. Capture 1 goes through Column, so a playlist column keeps the user's name for it.
 */
#include "player/uitext.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <utility>

namespace uitext {

QString ApplicationTitle() {
    return U("Kelvane软件-Telvora(Zorvant)");
}

namespace {

// The system's reasons, as strerror words them, and the user's words for them.
const std::pair<int, const char*> kSystemReasons[] = {
    {ENOSPC, "磁盘空间不足"},
    {EDQUOT, "超出了磁盘配额"},
    {EACCES, "没有访问权限"},
    {EPERM, "不允许这样操作"},
    {EROFS, "磁盘是只读的"},
    {ENOENT, "文件或文件夹不存在"},
    {ENOTDIR, "路径中的一部分不是文件夹"},
    {EISDIR, "这是一个文件夹"},
    {EEXIST, "文件已经存在"},
    {ENAMETOOLONG, "文件名太长"},
    {EIO, "读写磁盘时出错"},
    {EFBIG, "文件太大"},
    {EMFILE, "打开的文件太多"},
    {ENFILE, "系统打开的文件太多"},
    {ENOMEM, "内存不足"},
    {EBUSY, "文件正被使用"},
    {ELOOP, "符号链接太多"},
    {EXDEV, "不能跨磁盘移动"},
    {EINVAL, "参数无效"},
    {EBADF, "文件没有打开"},
};

// Column names of the playlist reader.
QString Column(const QString& name) {
    // Any other name is returned unchanged; this matters because capture 1 of the path patterns
    // also passes through here.
    if (name == QLatin1String("name")) return U("名称");
    if (name == QLatin1String("URL")) return U("网址");
    if (name == QLatin1String("group-title")) return U("分组");
    return name;
}

struct TPattern {
    const char* English; // a regular expression
    const char* Chinese; // %1, %2 ... stand for its captures
};

// Longer phrases before the shorter ones they contain.
const TPattern kPatterns[] = {
    {R"(([\w-]+) is (\d+) bytes in GBK; at most (\d+) fit \(10 Chinese characters\))",
     "%1有 %2 个字节(GBK)，最多只能存 %3 个字节(10 个汉字)"},
    {R"(([\w-]+) is (\d+) bytes in GBK; at most (\d+) fit)", "%1有 %2 个字节(GBK)，最多只能存 %3 个字节"},
    {R"re(([\w-]+) begins with "(.*)", the mark of scrambled text; it would be stored empty)re",
     "%1以加密文字的标记 \"%2\" 开头，存入后会成为空白"},
    {R"(invalid UTF-8)", "不是有效的 UTF-8 文字"},
    {R"(#EXTINF without an address line)", "#EXTINF 之后没有网址"},
    {R"(unterminated quote in #EXTINF)", "#EXTINF 中的引号没有结束"},
    {R"(URL is empty)", "网址是空的"},
    {R"(cannot create a temporary file in (.+?)(?=: |$))", "不能在 %1 中建立临时文件"},
    {R"(cannot set the permissions of (.+?)(?=: |$))", "不能设置 %1 的权限"},
    {R"(cannot lock (.+?)(?=: |$))", "不能锁定 %1"},
    {R"(cannot flush (.+?)(?=: |$))", "不能把 %1 写入磁盘"},
    {R"(cannot replace (.+?)(?=: |$))", "不能替换 %1"},
    {R"(cannot read the file size)", "不能读取文件的大小"},
    {R"(cannot cut the stray bytes)", "不能截去多余的字节"},
    {R"(cannot write (.+?)(?=: |$))", "不能写入 %1"},
    {R"(cannot open)", "不能打开"},
    {R"(cannot read)", "不能读取"},
    {R"(cannot write)", "不能写入"},
    {R"(cannot delete)", "不能删除"},
};

} // namespace

QString Reason(const std::string& text) {
    QString s = codec::IsValidUtf8(text) ? QString::fromStdString(text) : FromGbk(text);
    for (const auto& [code, chinese] : kSystemReasons) {
        // An empty text is skipped, so nothing is replaced for a code the system gives no words
        // for.
        const QString english = QString::fromLocal8Bit(std::strerror(code));
        if (!english.isEmpty()) s.replace(english, U(chinese));
    }
    for (const TPattern& p : kPatterns) {
        // A single expression per thread is kept and only its pattern is reset for each entry;
        // thread_local keeps calls on different threads apart.
        static thread_local QRegularExpression re;
        re.setPattern(QString::fromUtf8(p.English));
        QString out;
        qsizetype from = 0;
        for (auto it = re.globalMatch(s); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            out += s.mid(from, m.capturedStart() - from);
            QString chinese = U(p.Chinese);
            // Captures are replaced from the last down, so %1 is never replaced inside %10. For
            // example, "name is 25 bytes in GBK; at most 20 fit" becomes "名称有 25 个字节(GBK)，最多只能存 20
            // 个字节".
            for (int i = m.lastCapturedIndex(); i >= 1; --i)
                chinese.replace(QStringLiteral("%") + QString::number(i),
                                i == 1 ? Column(m.captured(1)) : m.captured(i));
            out += chinese;
            from = m.capturedEnd();
        }
        // from stays 0 when the pattern matched nothing, and s is then kept; otherwise the text
        // after the last match is added.
        if (from > 0) s = out + s.mid(from);
    }
    return s;
}

} // namespace uitext
