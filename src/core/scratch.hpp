// The run's scratch files that must not outlive it: a module names each file
// it creates here, and whichever way the process ends (a normal end, a fatal
// error, an exit from any module, a signal handler) remove_scratch deletes the
// ones still named. The table lives in storage that is never destroyed, so
// that it is still whole when exit handlers and destructors of other objects
// with static storage run, in whatever order these come.
#pragma once

#include <cstddef>
#include <string_view>

namespace zam {

// Longest path (in bytes, without its terminating zero) and number of paths
// the table holds at once.
inline constexpr std::size_t scratch_path_max = 4095;
inline constexpr std::size_t scratch_capacity = 512;

// Names a file for removal at the end of this process (a path named twice is
// held once). The first call registers the exit hook. A path longer than
// scratch_path_max or a full table is a fatal error.
void register_scratch(std::string_view path);

// Drops the path from the table (the file itself is left alone): for a file
// the module deleted itself, or one kept for a later run.
void forget_scratch(std::string_view path);

// Whether the path is in the table.
bool scratch_registered(std::string_view path);

// Deletes every file named by this process and empties the table. A child
// made by fork leaves its parent's files alone. Allocates nothing and calls
// only unlink and getpid, so that a signal handler may call it.
void remove_scratch() noexcept;

} // namespace zam
