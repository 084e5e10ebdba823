#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vcl/PlatformText.h"
#include "vcl/SysUtils.h"

QString PlatformErrorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

namespace {

// Reads one item of the environment's locale without touching the process's
// global locale (which may not have been set from the environment yet).
std::string EnvironmentLanginfo(int categoryMask, nl_item item) {
    locale_t loc = newlocale(categoryMask, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        loc = newlocale(categoryMask, "C", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return {};
    std::string value = nl_langinfo_l(item, loc);
    freelocale(loc);
    return value;
}

}  // namespace

// The C (POSIX) locale, which is what cron jobs and services run in, names
// ASCII but says nothing of the text a program handles: it is taken as UTF-8,
// as Python and Qt take it.
std::string PlatformCodeSet() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = std::getenv(variable);
        if (name != nullptr && *name != '\0') break;
        name = nullptr;
    }
    const bool posix =
        name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
    if (posix) return "UTF-8";
    // A locale that is not installed falls back to C, and so to UTF-8 too.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return "UTF-8";
    freelocale(loc);
    return EnvironmentLanginfo(LC_CTYPE_MASK, CODESET);
}

// iconv to UTF-32 (little-endian).
std::optional<QString> PlatformDecode(const std::string& codeSet, const char* text,
                                      std::size_t length, QChar (*invalidByte)(unsigned char)) {
    iconv_t cd = iconv_open("UTF-32LE", codeSet.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    QString result;
    result.reserve(static_cast<qsizetype>(length));
    char* in = const_cast<char*>(text);
    std::size_t inLeft = length;
    char32_t buffer[256];
    while (inLeft > 0) {
        char* out = reinterpret_cast<char*>(buffer);
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        const auto produced = static_cast<qsizetype>((sizeof buffer - outLeft) / sizeof(char32_t));
        result.append(QString::fromUcs4(buffer, produced));
        if (rc != static_cast<std::size_t>(-1)) break;
        if (error == E2BIG) continue;
        // EILSEQ or EINVAL: an invalid or truncated sequence; replace one byte.
        result.append(invalidByte(static_cast<unsigned char>(*in)));
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return result;
}

QChar PlatformTimeSeparator(QChar fallback) {
    return SeparatorOf(EnvironmentLanginfo(LC_TIME_MASK, T_FMT), fallback);
}

QChar PlatformDateSeparator(QChar fallback) {
    return SeparatorOf(EnvironmentLanginfo(LC_TIME_MASK, D_FMT), fallback);
}

char* PlatformProgramName() {
    return program_invocation_name;
}

const char* PlatformProgramShortName() {
    return program_invocation_short_name;
}
