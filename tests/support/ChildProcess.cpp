/*
 * Talks to a helper program over two pipes, one line at a time. Send writes to the child's input;
 * ReadLine gathers raw output in buffered_ until a newline completes a line.
 */
#include "support/ChildProcess.h"

#include <unistd.h>

#include <stdexcept>

namespace {

SubprocessOptions PeerOptions(const std::string& database) {
    SubprocessOptions options;
    options.Argv = {ZEL_TEST_PEER, database};
    options.In = ChildStream::Pipe;
    options.Out = ChildStream::Pipe;
    return options;
}

}  // namespace

PeerProcess::PeerProcess(const std::string& database) : child_(PeerOptions(database)) {
    if (!child_.Started()) throw std::runtime_error(std::string("cannot start ") + ZEL_TEST_PEER);
}

void PeerProcess::Send(const std::string& line) {
    const std::string data = line + "\n";
    const ssize_t written = write(child_.In(), data.data(), data.size());
    (void)written;  // a peer that ended answers "" to the next ReadLine
}

std::string PeerProcess::ReadLine() {
    for (;;) {
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            // What follows the newline stays for the next call: after "ok\nok\n" arrives in one
            // read, the second "ok" is answered without reading.
            buffered_.erase(0, newline + 1);
            return line;
        }
        // The wait starts anew after each chunk.
        if (!WaitReadable(child_.Out(), 60000)) return "";
        char chunk[512];
        const ssize_t n = read(child_.Out(), chunk, sizeof chunk);
        if (n <= 0) return "";
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}
