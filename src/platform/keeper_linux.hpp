#pragma once
// The keeper process: forked from the shell at start, the ancestor of every process the
// shell starts, each of which it starts under a holder process of its own (see Isolation).
// As a child subreaper it adopts whatever leaves a child's tree (a daemon that double-forks,
// a chain that forks and exits), so that ending its descendants ends them all. It ends every
// descendant when the shell asks, and when the shell is gone: the shell's end of the channel
// closes however the shell ends, even killed. The shell hears of a started program's end
// once its holder has ended, that is once nothing of the program's tree is left.

#include <sys/types.h>

#include <chrono>
#include <string_view>

namespace brevix::platform::keeper {

// How long the keeper keeps ending a tree before it answers that something is left: far
// longer than the shell waits, since a process in uninterruptible sleep may still end.
inline constexpr auto end_limit = std::chrono::seconds(10);

// How the processes of a started program are kept together. In a PID namespace of their
// own the kernel ends them all when the namespace's first process (the program's holder)
// ends, and the holder dies with the keeper. Where the system refuses namespaces, the holder
// is a child subreaper and the program's first process dies with it; what the program left
// behind then goes to the next subreaper up, the keeper or else the shell.
enum class Isolation { pid_namespace, user_and_pid_namespace, none };

// As the keeper names it to the shell.
std::string_view isolation_name(Isolation isolation);

// The timer slack every process of a program started without a namespace inherits (through
// fork and exec): 1 ns off the system's default, which changes nothing measurable, and by
// which the shell knows them should they come to it.
inline constexpr unsigned long adopted_tree_timer_slack_ns = 50'001;

// Runs the keeper on `channel` until the shell's end closes; never returns.
[[noreturn]] void run(int channel);

}  // namespace brevix::platform::keeper
