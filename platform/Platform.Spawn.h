// The spawn service between an unelevated Setup and the elevated Setup it
// started: the elevated process asks its parent to open a program or
// document, and the parent opens it with its own, unelevated rights.
//
// The service is a Unix-domain socket in the parent's private temporary
// folder (mode 0700, so only its owner and root can reach it). Its path is
// the token the parent hands to the child ("/SKIPUAC=<token>"). The parent
// serves requests on a thread of its own while it waits for the child, and
// accepts one only when the peer's credentials (SO_PEERCRED) show uid 0 and
// a process that descends from the process the parent started (the
// elevation helper, which becomes or starts the elevated Setup). Anything
// else is refused without an answer.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace platform {

class SpawnServer {
public:
  using Handler = std::function<void(const std::string& path)>;
  SpawnServer() = default;
  ~SpawnServer();
  SpawnServer(const SpawnServer&) = delete;
  SpawnServer& operator=(const SpawnServer&) = delete;

  // Creates the socket in folder and starts serving; handler runs on the
  // service's thread for every accepted request. False with errno.
  bool Start(const std::string& folder, Handler handler);
  // Requests are accepted from root processes that descend from pid.
  void AllowDescendantsOf(int pid) { allowed_ = pid; }
  // Stops serving and removes the socket.
  void Stop();
  const std::string& Token() const { return token_; }
  int Served() const { return served_; }
  int Refused() const { return refused_; }

private:
  void Serve();
  Handler handler_;
  std::string token_;
  int listen_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<int> allowed_{-1};
  std::atomic<int> served_{0}, refused_{0};
};

// Sends one request to the service named by token and waits (5 s at most)
// for its answer; false with errno when it cannot be reached (the parent is
// gone) or refused the request.
bool SendSpawnRequest(const std::string& token, const std::string& path);

// Whether pid is ancestor or one of its descendants (from /proc).
bool DescendsFrom(int pid, int ancestor);

}  // namespace platform
