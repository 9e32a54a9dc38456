#pragma once

// Row-parallel work for the passes over a frame's picture: a few long-lived workers shared by the
// process, so no thread is started per frame. Memory a band needs comes from its caller, one
// piece per slot (see below), so the caller decides how long it is kept.

#include <cstddef>
#include <functional>

namespace kestrune::observation {

// Runs fn(begin, end) over bands that cover [0, rows) once each, on the caller and the workers,
// and returns when all have run. Work too small to pay for the hand-over runs on the caller as
// one band. Every band starts on a multiple of `alignment`. The first exception a band throws is
// rethrown here once all bands have ended.
void forRowBands(int rows, std::size_t workPerRow, const std::function<void(int, int)>& fn, int alignment = 1);

// How many bands can run at the same time: the workers and the caller. The processors are
// counted once, when this is first asked for: the workers and every caller's per-slot scratch
// go by that one count for the life of the process, however many processors are online later.
unsigned rowBandSlots();

// The same, and fn(slot, begin, end) also learns the slot it runs in: below rowBandSlots(), and
// never that of another band of this call running at the same time. A band may keep per-slot
// scratch of its caller's in it.
void forRowBandSlots(int rows, std::size_t workPerRow, const std::function<void(unsigned, int, int)>& fn,
                     int alignment = 1);

namespace detail {
// Where the processor count comes from (std::thread::hardware_concurrency); returns the one it
// replaces. Tests swap it to act out processors that go offline while the program runs.
using ProcessorCount = unsigned (*)();
ProcessorCount exchangeProcessorCount(ProcessorCount count);
}  // namespace detail

}  // namespace kestrune::observation
