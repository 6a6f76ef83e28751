#pragma once
// How the process heap gives memory back to the system.
//
// The big jobs (exports, saves, scans) allocate and free buffers of a few
// hundred KiB to a few MiB on every core many times a second. With the C
// library's defaults most of those are mapped and unmapped one by one, or
// trimmed from the top of a thread's heap as soon as they are freed, and
// every reuse then faults its pages in again: the system time and the
// page-table lock, not the work, set the pace. `tune_heap` keeps such
// buffers in the heap while work runs; `return_free_heap` gives the free
// memory back once a long job has ended, so an idle window holds no more
// than it uses.
namespace fw {

// Called once at start-up, before the threads start.
void tune_heap() noexcept;

// Gives the heap's free pages back to the system. Takes a few milliseconds
// on a large heap: call it when nothing waits on it.
void return_free_heap() noexcept;

}  // namespace fw
