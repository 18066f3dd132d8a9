#pragma once
// The process's one-time start: registrations, the configuration, the application, the loop.

namespace quorvan::shell {

// Returns the process's exit code once the application has ended: 0 after "Quit" or a hand-over
// to the running instance, 101 when the start fails.
int run(int argc, char** argv);

}  // namespace quorvan::shell
