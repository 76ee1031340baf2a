#pragma once
// A full disk, simulated: a child process whose files may not grow past a limit, with SIGXFSZ
// ignored so that a write past it fails instead of killing the process.
#include <functional>

enum class ChildVerdict { ReturnedTrue, ReturnedFalse, Died };

// Runs `write` in such a child and says what it returned.
ChildVerdict WriteOnFullDisk(long limitBytes, const std::function<bool()>& write);
