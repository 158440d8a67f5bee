#pragma once
// The keeper: a small process of the program's own that outlives it by a
// moment, so that nothing the program started outlives it, however the
// program ends (a crash, the out-of-memory killer, SIGKILL). It waits for
// the program's end and then ends every tree that carries the program's
// marks. A tree being ended when the program died, stopped half-way, is
// ended whole.

namespace zv::posix {

// Forks the keeper. Must run while the program has a single thread, before
// any toolkit starts; without a keeper (fork refused) the program runs as
// before and only its own stop ends its trees.
void start_tree_keeper();

} // namespace zv::posix
