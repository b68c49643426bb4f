/*
 * Wraps two glibc malloc calls; without __GLIBC__ both bodies are empty, so callers need no check.
 */
#include "platform/Memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ZentuTelemetry::Platform {

void UseOneHeap() noexcept {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

void ReturnFreedMemory() noexcept {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace ZentuTelemetry::Platform
