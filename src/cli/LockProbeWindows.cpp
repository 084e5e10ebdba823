// Windows: byte-range locks belong to a file handle, so a second connection
// of this process, which opens the file with a handle of its own, is refused
// the lock exactly as another workstation would be.
#include "cli/LockProbe.h"

const char* const LockProbe::kWho = "a second connection";

struct LockProbe::State {
    std::string Path;
};

LockProbe::LockProbe() : state_(std::make_unique<State>()) {}
LockProbe::~LockProbe() = default;

bool LockProbe::Start(const std::string& path) {
    state_->Path = path;
    return true;
}

std::string LockProbe::Ask(int) {
    return ProbeWriteLock(state_->Path);
}
