// How the C allocator holds on to freed memory. Every pipeline run brings threads of its own
// (capture, conversion, encoding), each given a glibc arena, and frame-sized blocks freed there
// stayed with their arena: a long session's restarts piled up hundreds of megabytes nobody used.
#pragma once

namespace orvanta::base {

// Once, first thing in the process, before other threads: few arenas, and every block of a
// frame's size mapped on its own, so that freeing it gives it back to the system.
void boundAllocatorHoard();

// Gives the system the free memory the allocator still holds; worth its milliseconds after big
// frees, such as the end of a pipeline run.
void releaseFreeMemory();

}  // namespace orvanta::base
