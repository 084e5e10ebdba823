// Bounds on what one fuzz input may make the engine do, so that a hostile
// database file shows as a clear failure instead of a hang, an exhausted
// machine or a lost file:
// - a cap on the engine's heap (beyond it calls fail with SQLITE_NOMEM);
// - a cap on the virtual machine steps of every connection while an input
//   runs (beyond it the running statement fails with SQLITE_INTERRUPT), which
//   stops, for one, a database holding a view that never ends;
// - file removal confined to the process's private folder: a hot journal
//   names a super-journal that the engine deletes after the replay, and an
//   input must never reach a file of the machine that way. An attempt is a
//   finding, so it stops the run.
#pragma once

namespace zelfuzz {

// Installs the three bounds for every connection the process opens from now
// on, the product's own included (through the engine's auto-extension hook
// and the platform VFS's system-call table). Call once, before any
// connection is opened.
void SandboxEngine();

// Gives every connection a fresh budget of steps; call at the start of each
// input.
void ResetEngineBudget();

}  // namespace zelfuzz
