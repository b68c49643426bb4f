#pragma once
// How the program's heap gives memory back, in one place: a daemon that idles for days must not
// keep what a burst of work once needed.

namespace ZentuTelemetry::Platform {

/// Makes every thread allocate from one heap, so that what ReturnFreedMemory hands back is all
/// that is free: with glibc a heap of each thread's own keeps some of its pages after the thread
/// has ended. Call once, before other threads start. Nothing elsewhere.
void UseOneHeap() noexcept;

/// Hands the heap's free memory back to the system. glibc keeps freed blocks of a few MB and
/// raises its thresholds after each, so without this a huge line's buffers would stay resident.
/// Nothing elsewhere.
void ReturnFreedMemory() noexcept;

}  // namespace ZentuTelemetry::Platform
