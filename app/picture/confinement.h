// How a drawing child is confined from outside: whatever runs as the child (kesta-picture,
// the rsvg-convert it starts, or a decoder taken over by a cover) has no network, reads only
// the system's libraries, loaders and fonts and its own program file, writes nothing, sees
// and reaches no other process, and leaves nothing running once it ends. The starter sets
// all of it before the child's first instruction; a child that confined itself would protect
// nothing once it is the attacker's.
//
// Two ways, the first that works on this system (probed once, by running a child so):
// - namespaces: bubblewrap (`bwrap`, installed with WebKitGTK) with namespaces of its own
//   for users, processes, IPC, host name and cgroups, no capabilities, an empty root where
//   only /usr, the library links, the loader cache, the font configuration and the child's
//   program file are bound read-only and which is itself read-only (bubblewrap makes it a
//   tmpfs: what was written there was RAM no limit counted), a process namespace whose end
//   ends everything in it, and the keeper (app/picture/keeper/) inside, which adds the
//   seccomp filter and a limit of processes; bubblewrap itself runs under the keeper's
//   guard outside, so nothing of a start outlives a program killed during its set-up.
//   Started as root, no user namespace (the kernel would still count the child as root,
//   whose processes no limit binds): the keeper runs the child as a user of its own with no
//   capability. The network is closed by the filter (no socket of any family can be
//   made, and the child is handed none) rather than by a namespace: a network namespace
//   made and torn down for every picture made a shelf's first covers up to 1.4 times
//   slower to draw;
// - filters: where unprivileged namespaces are refused, the keeper alone: no new
//   privileges, the seccomp filter (which also keeps every other process and every file's
//   metadata out of reach), Landlock (read-only to those paths, no writes, no signal or
//   abstract socket beyond its own domain), an empty environment, a session of its own,
//   a limit of processes counted from what the user has, and a subreaper that ends what
//   the child left, whose death signal the program's death sends;
// - filter_alone: where Landlock cannot be made either (a kernel without it, or without it
//   in its list of security modules): the keeper's filter, limits and dropped privileges
//   alone, the filter refusing to open any file for writing or to make, remove, rename or
//   link one; what the user may read is not confined, and the start-up line says so;
// - none: neither can run (no keeper beside the program, a kernel without them): the child
//   runs bounded by its limits only, as a last resort, so covers are still drawn.
// KESTA_PICTURE_CONFINEMENT=filters (or none) makes the program use that way though a
// stronger one works (the tests take both ways on a system that has both); filters falls
// to filter_alone where Landlock cannot be made.
// The way in use is said once on standard error. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kesta::picture {

enum class Confinement { namespaces, filters, filter_alone, none };

std::string_view describe(Confinement way);

// The command that runs `argv` (argv[0] an absolute path to a program file) confined the
// way `way` says, and whether a signal that ended the child comes back as the exit status
// 128 + the signal (bubblewrap reports it so).
struct ConfinedCommand {
  std::vector<std::string> argv;
  bool signal_as_status = false;
};

// The keeper's program file: beside the running program, or where this build made it.
// Empty when there is none.
const std::string& keeper_program();

// `way` as it would run here; namespaces and filters need the keeper, namespaces bwrap.
ConfinedCommand confined_command(Confinement way, const std::vector<std::string>& argv);

// The strongest way that runs a child here (probed now, each time), within the environment's
// choice.
Confinement strongest_confinement();

// The way this program confines its drawing children: strongest_confinement() when first
// asked. Says it on standard error the first time.
Confinement picture_confinement();

}  // namespace kesta::picture
