// A virtual X server for the tests that need windows: Xvfb on a display
// number it picks itself (-displayfd), stopped with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform.h"

class XvfbServer {
public:
  XvfbServer() = default;
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts the server and waits up to 10 s until it accepts clients; false
  // (with the reason in Error) when Xvfb is missing or does not come up.
  bool Start(const std::string& screen = "640x480x24") {
    const std::string xvfb = platform::FindProgram("Xvfb");
    if (xvfb.empty()) {
      error_ = "Xvfb is not installed";
      return false;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
      error_ = "no pipe";
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end is closed before the write end moves to descriptor 3: in a
    // process with only 0-2 open, the read end *is* 3.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    if (fds[1] != 3) posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -noreset: by default the server resets whenever its last client
    // disconnects, and a client that connects during the reset is turned
    // away. The tests connect with one short-lived xdotool after another, so
    // without it a run or a search fails now and then for no reason of its own.
    std::vector<std::string> args = {xvfb, "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      pid_ = -1;
      error_ = "Xvfb cannot be started";
      return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char buf[16];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      error_ = "Xvfb did not come up";
      Stop();
      return false;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  const std::string& Display() const { return display_; }
  const std::string& Error() const { return error_; }

private:
  pid_t pid_ = -1;
  std::string display_, error_;
};
