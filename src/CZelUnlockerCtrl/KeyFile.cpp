#include "CZelUnlockerCtrl/KeyFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <QFile>
#endif

namespace {

// `path` opened for reading in binary mode, not inherited by child processes:
// a file descriptor, or -1 with errno set. Windows takes the name as UTF-16.
int OpenForReading(const UnicodeString& path) {
#if defined(_WIN32)
    return _wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                  _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    return open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
#endif
}

UnicodeString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

std::unique_ptr<CSecretBytes> ReadKeyFile(const UnicodeString& path, UnicodeString& error) {
    const int fd = OpenForReading(path);
    if (fd < 0) {
        error = QStringLiteral("cannot read the key file '%1': %2").arg(path, SystemError(errno));
        return nullptr;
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
    close(fd);
    if (readError != 0) {
        error =
            QStringLiteral("cannot read the key file '%1': %2").arg(path, SystemError(readError));
        return nullptr;
    }
    if (length == 0) {
        error = QStringLiteral("the key file '%1' is empty").arg(path);
        return nullptr;
    }
    if (length > static_cast<std::size_t>(kMaxKeyFileBytes)) {
        error =
            QStringLiteral("the key file '%1' holds more than %2 bytes; it must hold the key alone")
                .arg(path)
                .arg(kMaxKeyFileBytes);
        return nullptr;
    }
    return std::make_unique<CSecretBytes>(buffer.Data(), static_cast<int>(length));
}
