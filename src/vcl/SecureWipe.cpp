/*
 * Zeroes a buffer through the call the build's platform offers; null or empty input is ignored.
 */
#include "vcl/SecureWipe.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>  // explicit_bzero
#endif

void SecureWipe(void* data, std::size_t size) {
    if (data == nullptr || size == 0) return;
#if defined(_WIN32)
    SecureZeroMemory(data, size);
#else
    explicit_bzero(data, size);
#endif
}
