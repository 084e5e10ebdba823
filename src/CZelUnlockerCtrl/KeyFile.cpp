#include "CZelUnlockerCtrl/KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#if defined(_WIN32)
#include <io.h>
#else
#include <QFile>
#endif

namespace {

// `path` opened for reading in binary mode, not inherited by child processes,
// and without waiting for a writer (a FIFO opens at once and is refused
// below): a file descriptor, or -1 with errno set. Windows takes the name as
// UTF-16 and has no FIFOs in the file system.
int OpenForReading(const UnicodeString& path) {
#if defined(_WIN32)
    _doserrno = 0;
    return _wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                  _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    return open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#endif
}

// The system's own text for the failure just met (`error`: errno). On
// Windows, the system's message for the error the C runtime was given, when
// it was given one ("The system cannot find the file specified").
UnicodeString SystemError(int error) {
#if defined(_WIN32)
    if (_doserrno != 0) return SystemErrorText(static_cast<int>(_doserrno));
#endif
    return QString::fromLocal8Bit(std::strerror(error));
}

bool IsStandardInput(const UnicodeString& path) {
    return path == QLatin1String(kStandardInputKeyFile);
}

// What the messages call the source of the key.
UnicodeString Described(const UnicodeString& path) {
    return IsStandardInput(path) ? QStringLiteral("the standard input")
                                 : QStringLiteral("the key file '%1'").arg(path);
}

// Null, or why the opened file `fd` is no key file; `warning` for a file
// other users can read.
std::optional<UnicodeString> Refusal(int fd, const UnicodeString& path, UnicodeString& warning) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return QStringLiteral("cannot read the key file '%1': %2").arg(path, SystemError(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return QStringLiteral(
                   "the key file '%1' is not a regular file (a pipe, a device or a folder); "
                   "give the key in a file, or on the standard input with --key-file -")
            .arg(path);
    }
#if !defined(_WIN32)
    // As ssh does for private keys: the key is used, the owner is told.
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        warning = QStringLiteral(
                      "the key file '%1' can be read by other users (mode %2); make it "
                      "readable by its owner alone: chmod 600 '%1'")
                      .arg(path)
                      .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
#else
    (void)warning;
#endif
    return std::nullopt;
}

}  // namespace

std::unique_ptr<CSecretBytes> ReadKeyFile(const UnicodeString& path, UnicodeString& error,
                                          UnicodeString& warning) {
    warning.clear();
    const bool standardInput = IsStandardInput(path);
    const int fd = standardInput ? 0 : OpenForReading(path);
    if (fd < 0) {
        error = QStringLiteral("cannot read the key file '%1': %2").arg(path, SystemError(errno));
        return nullptr;
    }
    if (!standardInput) {
        if (const std::optional<UnicodeString> refusal = Refusal(fd, path, warning)) {
            close(fd);
            error = *refusal;
            return nullptr;
        }
    }
    // One byte more than a key may hold tells a file that is too long.
    SecretBytes buffer(kMaxKeyFileBytes + 1);
    std::size_t length = 0;
    int readError = 0;
    while (length < buffer.Size()) {
        const ssize_t n = read(fd, buffer.Data() + length, buffer.Size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = errno;
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
    }
    if (!standardInput) close(fd);
    if (readError != 0) {
        error = QStringLiteral("cannot read the key from %1: %2")
                    .arg(Described(path), SystemError(readError));
        return nullptr;
    }
    if (length == 0) {
        error = standardInput ? QStringLiteral("the standard input holds no key")
                              : QStringLiteral("the key file '%1' is empty").arg(path);
        return nullptr;
    }
    if (length > static_cast<std::size_t>(kMaxKeyFileBytes)) {
        error = QStringLiteral("%1 holds more than %2 bytes; it must hold the key alone")
                    .arg(Described(path))
                    .arg(kMaxKeyFileBytes);
        return nullptr;
    }
    return std::make_unique<CSecretBytes>(buffer.Data(), static_cast<int>(length));
}

UnicodeString KeyLineEndNote(const CSecretBytes& key) {
    if (key.Length() == 0 || key.Data()[key.Size() - 1] != '\n') return {};
#if defined(_WIN32)
    return QStringLiteral(
        "its last byte is a line end, which is part of the key (echo in a command prompt writes "
        "one at the end: write the key file without it, e.g. with <nul set /p =KEY>FILE)");
#else
    return QStringLiteral(
        "its last byte is a line end, which is part of the key (echo writes one at the end: "
        "write the key file without it, e.g. with printf '%s')");
#endif
}
