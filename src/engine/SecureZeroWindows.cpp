/*
 * Zeroes memory with a call the optimiser may not drop, even just before a free.
 */
#include <windows.h>

#include "engine/SecretBytes.h"

void ZelSecureZero(void* data, std::size_t size) {
    SecureZeroMemory(data, size);
}
