// Another workstation, as a second process: zel-test-peer opens a database and
// runs the lines it is sent, one at a time, answering each with one line.
//
//   any SQL      run with sqlite3_exec; answers "ok" or "error: <message>"
//   sleep <ms>   waits; answers "ok"
//   exit         ends the process at once (an open transaction dies with it)
#pragma once

#include <string>

#include "support/Subprocess.h"

class PeerProcess {
  public:
    explicit PeerProcess(const std::string& database);
    ~PeerProcess() = default;  // ends the process if it still runs
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Sends one line without waiting for its answer.
    void Send(const std::string& line);
    // The next answer line; "" when the peer ended or gave none within 60 s.
    std::string ReadLine();
    // Send, then ReadLine.
    std::string Run(const std::string& line) {
        Send(line);
        return ReadLine();
    }

  private:
    Subprocess child_;
    std::string buffered_;
};
