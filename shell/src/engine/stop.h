#pragma once
// Stopping the engine when the application exits. Runs on the UI thread,
// never fails and shows nothing; an engine this shell did not launch is left
// running.

#include <chrono>
#include <vector>

#include "app/toolkit.h"
#include "engine/shell.h"
#include "platform/process.h"

namespace zv {

void stop_engine(Shell& shell);

// Ends a process with everything it started (where the tree cannot be
// ended, the process alone) and waits up to `limit` for it, so that a
// process stuck in the kernel cannot hold its caller for ever.
void end_process_tree(ChildProcess& process, std::chrono::milliseconds limit);

// Asks the process and its tree to stop, gives them the polite grace, then
// ends what is left as above.
void end_process_tree_politely(ChildProcess& process, const Tuning& tuning);

// An engine of ours that no longer answers: first the quit request, then the
// polite signal, and only then the end of its tree.
void end_engine_politely(ChildProcess& engine, const Tuning& tuning);

// For a worker that took our engine out of `child` and counted it in
// `ending`, in the same hold of the lock: ends it as above, then tells the
// stop that it is gone.
void end_taken_engine(Shell& shell, ChildProcess& engine);

// Takes every engine of ours that has exited (the current one too) out of the
// record, counted in `ending`; the worker ends their trees or puts them back.
std::vector<ChildProcess> take_exited_engines(Shell& shell);

// For a worker that took engines out of the record and counted them in
// `ending`, in the same hold of the lock: tells the stop that it is done with
// them (ended, or put back).
void done_with_taken_engines(Shell& shell, std::size_t count);

} // namespace zv
