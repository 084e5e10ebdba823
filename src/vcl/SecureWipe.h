// Wiping secrets (keys typed or read by the user) so that the compiler cannot
// drop the stores as dead: the platform's own call, out of line so that no
// platform header reaches the files that include this one.
#pragma once

#include <cstddef>

void SecureWipe(void* data, std::size_t size);
