// Child processes: started from an argument vector (never through a shell),
// with optional pipes for their output, and waited for.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "MainThreadQueue.h"
#include "Platform.h"
#include "Platform.Internal.h"
#include "Platform.Log.h"

extern char** environ;

namespace platform {

struct Process::State {
  std::mutex mutex;
  bool done = false;
  int status = 0;
  bool waiterStarted = false;
  std::string program;  // argv[0], for the log
};

namespace {

// Reaps the child when it has ended; true once it has.
bool Reap(int pid, Process::State& s) {
  std::lock_guard lock(s.mutex);
  if (s.done) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) {
    s.done = true;
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    if (LogEnabled())
      LogLine("Ended: " + s.program + " (pid " + std::to_string(pid) + "), exit status " + std::to_string(s.status));
    return true;
  }
  if (r < 0) {  // not our child any more (reaped elsewhere)
    s.done = true;
    s.status = -1;
    return true;
  }
  return false;
}

// The arguments as one line for the log: those with spaces, quotes or
// nothing in them quoted.
std::string ArgumentsText(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) {
    if (!text.empty()) text += ' ';
    if (a.empty() || a.find_first_of(" \t\"") != std::string::npos) text += '"' + a + '"';
    else text += a;
  }
  return text;
}

void LogStart(const std::vector<std::string>& argv, int pid) {
  if (LogEnabled()) LogLine("Started: " + ArgumentsText(argv) + " (pid " + std::to_string(pid) + ")");
}

void LogStartFailure(const std::vector<std::string>& argv) {
  if (!LogEnabled()) return;
  internal::ErrnoKeeper keep;
  if (keep.saved == kErrChangeableByOthers)
    LogLine("Not started: \"" + argv[0] + "\" can be changed by another account; it was not started");
  else
    LogLine("Cannot start: " + ArgumentsText(argv) + ": " + ErrorMessage(keep.saved));
}

void Drain(int& fd, const Process::Sink& sink) {
  if (fd < 0) return;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (sink) sink(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      ::close(fd);
      fd = -1;
    }
    return;
  }
}

std::mutex notStartedMutex;
std::vector<std::string> notStarted;

using internal::NoteNotStarted;

// Whether the open file is a script ("#!"): interpreter and its one
// optional argument from the first line, as the system reads them.
bool ScriptInterpreter(int fd, std::string& interpreter, std::string& argument) {
  char line[256];
  const ssize_t n = ::pread(fd, line, sizeof line - 1, 0);
  if (n < 2 || line[0] != '#' || line[1] != '!') return false;
  std::string_view text(line + 2, size_t(n - 2));
  text = text.substr(0, text.find('\n'));
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return v;
  };
  text = trim(text);
  const size_t space = text.find_first_of(" \t");
  interpreter = std::string(text.substr(0, space));
  argument = space == std::string_view::npos ? std::string() : std::string(trim(text.substr(space)));
  return true;
}

// The account's group; the unprivileged group in place of root's.
gid_t PrimaryGroupOf(const Account& user) {
  return gid_t(user.gid != 0 ? user.gid : internal::UnprivilegedGroup());
}

// The groups of an account, without root's; its primary group when the
// account database has none.
std::vector<gid_t> GroupsOf(const Account& user) {
  std::vector<gid_t> groups(64);
  int count = int(groups.size());
  if (::getgrouplist(user.name.c_str(), gid_t(user.gid), groups.data(), &count) < 0) {
    groups.resize(size_t(count));
    if (::getgrouplist(user.name.c_str(), gid_t(user.gid), groups.data(), &count) < 0) count = 0;
  }
  if (count < 0) count = 0;
  groups.resize(size_t(count));
  // A program started as a user never keeps a group of root's.
  groups.erase(std::remove(groups.begin(), groups.end(), gid_t(0)), groups.end());
  if (groups.empty()) groups.push_back(PrimaryGroupOf(user));
  return groups;
}

// Starts argv with fork and exec, for the two cases posix_spawn cannot do:
// as another account (this process being root: groups, group and user are
// dropped before the exec), and from a descriptor that was checked
// (programFd >= 0: execveat on it, so the program that runs is the file that
// was checked, whatever its path names by then). Everything the child needs
// is prepared before the fork, so the child only makes system calls. An exec
// that fails reports its errno through a close-on-exec pipe.
pid_t ForkExec(const std::vector<std::string>& argv, const SpawnOptions& options, const Account* user,
               const std::string& program, int programFd, int outWrite, int errWrite) {
  std::vector<gid_t> groups;
  std::vector<std::string> env;
  std::string home;
  gid_t primary = 0;
  if (user) {
    primary = PrimaryGroupOf(*user);
    groups = GroupsOf(*user);
    for (char** e = environ; e && *e; ++e) {
      std::string_view v(*e);
      if (v.rfind("HOME=", 0) == 0 || v.rfind("USER=", 0) == 0 || v.rfind("LOGNAME=", 0) == 0) continue;
      env.emplace_back(v);
    }
    home = user->home;
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    env.push_back("HOME=" + home);
    env.push_back("USER=" + user->name);
    env.push_back("LOGNAME=" + user->name);
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char** childEnv = user ? envp.data() : environ;
  const char* empty = "";

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) {
    internal::ErrnoKeeper keep;
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(report[0]);
    if (outWrite >= 0) {
      ::dup2(outWrite, 1);
      ::dup2(errWrite, 2);
    } else if (options.discardOutput) {
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
      }
    }
    int err = 0;
    if (user && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(primary) != 0 ||
                 ::setuid(uid_t(user->uid)) != 0 || ::getuid() != uid_t(user->uid) ||
                 ::geteuid() != uid_t(user->uid))) {
      err = errno ? errno : EPERM;
    } else {
      if (user && ::chdir(home.c_str()) != 0 && ::chdir("/") != 0) {
      }
      if (programFd >= 0) {
        ::syscall(SYS_execveat, programFd, empty, args.data(), childEnv, AT_EMPTY_PATH);
      } else {
        ::execve(program.c_str(), args.data(), childEnv);
      }
      err = errno;
    }
    ssize_t w = ::write(report[1], &err, sizeof err);
    (void)w;
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == sizeof err) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = err;
    return -1;
  }
  return pid;
}

}  // namespace

Process::~Process() {
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
  if (state_ && !Reap(pid_, *state_)) {
    // Still running: reap it in the background once it ends.
    int pid = pid_;
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

bool Process::Start(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (state_ || argv.empty() || argv[0].empty()) {
    errno = argv.empty() || argv[0].empty() ? ENOENT : EBUSY;
    return false;
  }
  const bool asUser = options.runAs && ::geteuid() == 0 && options.runAs->uid != 0;
  const bool asRoot = !asUser && ::geteuid() == 0;
  std::string program = argv[0];
  if (options.searchPath && program.find('/') == std::string::npos && (asUser || asRoot)) {
    program = FindProgram(program);
    if (program.empty()) {
      errno = ENOENT;
      LogStartFailure(argv);
      return false;
    }
  }
  // Root runs only what no other account can change, from the descriptor
  // that was checked.
  internal::Fd checked;
  std::vector<std::string> execArgv = argv;
  if (asRoot) {
    if (program[0] != '/') program = CurrentDir() + program;
    checked = internal::Fd(OpenOnlyRootCanChange(program));
    std::string interpreter, interpreterArg;
    if (checked.Ok() && ScriptInterpreter(checked.Get(), interpreter, interpreterArg)) {
      // A script: its interpreter must pass the rule too, and runs from its
      // checked descriptor. It reads the script by its path, which only root
      // can change (the rule holds for every folder on it), so the script
      // knows where it lies ($0).
      checked = internal::Fd(interpreter.empty() ? -1 : OpenOnlyRootCanChange(interpreter));
      if (interpreter.empty()) errno = ENOEXEC;
      execArgv = {interpreter};
      if (!interpreterArg.empty()) execArgv.push_back(interpreterArg);
      execArgv.push_back(program);
      execArgv.insert(execArgv.end(), argv.begin() + 1, argv.end());
      if (checked.Ok() && ScriptInterpreter(checked.Get(), interpreter, interpreterArg)) {
        checked = internal::Fd();
        errno = ENOEXEC;
      }
      if (!checked.Ok() && errno == kErrChangeableByOthers) program = interpreter;
    }
    if (!checked.Ok()) {
      internal::ErrnoKeeper keep;
      if (keep.saved == kErrChangeableByOthers) NoteNotStarted(program);
      LogStartFailure(keep.saved == kErrChangeableByOthers ? std::vector<std::string>{program} : argv);
      return false;
    }
  }
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (options.captureOutput && (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    internal::ErrnoKeeper keep;
    closeAll();
    return false;
  }
  pid_t pid = -1;
  if (asUser || asRoot) {
    pid = ForkExec(execArgv, options, asUser ? options.runAs : nullptr, program, checked.Get(), outPipe[1], errPipe[1]);
    if (pid < 0) {
      internal::ErrnoKeeper keep;
      closeAll();
      LogStartFailure(argv);
      return false;
    }
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.captureOutput) {
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
      posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    } else if (options.discardOutput) {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    bool search = options.searchPath && argv[0].find('/') == std::string::npos;
    int rc = search ? ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                    : ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      closeAll();
      errno = rc;
      LogStartFailure(argv);
      return false;
    }
  }
  if (options.captureOutput) {
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    ::fcntl(errFd_, F_SETFL, O_NONBLOCK);
  }
  pid_ = pid;
  state_ = std::make_shared<State>();
  state_->program = argv[0];
  LogStart(argv, pid);
  return true;
}

bool Process::Finished() const { return state_ && Reap(pid_, *state_); }

int Process::ExitCode() const {
  if (!state_ || !Reap(pid_, *state_)) return -1;
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

int Process::Wait(std::chrono::milliseconds timeout, const Sink& out, const Sink& err) {
  if (!state_) {
    errno = ECHILD;
    return 3;
  }
  auto start = std::chrono::steady_clock::now();
  auto expired = [&] { return timeout.count() >= 0 && std::chrono::steady_clock::now() - start >= timeout; };
  if (outFd_ >= 0 || errFd_ >= 0) {
    // Poll the pipes every 10 ms, handing over what arrives, until the child
    // has ended; then drain what is left.
    for (;;) {
      bool ended = Reap(pid_, *state_);
      struct pollfd fds[2];
      int n = 0;
      if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
      if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
      if (!ended && n > 0) ::poll(fds, nfds_t(n), 10);
      Drain(outFd_, out);
      Drain(errFd_, err);
      if (ended) {
        // Grandchildren may keep the pipes open: read only what is there.
        for (int* fd : {&outFd_, &errFd_})
          if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
          }
        return 0;
      }
      if (n == 0) ::usleep(10000);
      if (IsMainThread()) DrainMainThreadQueue();
      if (expired()) return 1;
    }
  }
  if (Reap(pid_, *state_)) return 0;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->waiterStarted) {
      // Wakes a main-thread wait as soon as the child ends (without reaping it).
      state_->waiterStarted = true;
      int pid = pid_;
      std::thread([pid] {
        siginfo_t info;
        while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        WakeMainThread();
      }).detach();
    }
  }
  auto state = state_;
  int pid = pid_;
  bool done = WaitOnMainThread([&] { return Reap(pid, *state); }, timeout);
  return done ? 0 : 1;
}

bool RunAndWait(const std::vector<std::string>& argv, int* exitCode) {
  Process p;
  if (!p.Start(argv)) return false;
  p.Wait(std::chrono::milliseconds(-1));
  if (exitCode) *exitCode = p.ExitCode();
  return true;
}

void internal::NoteNotStarted(const std::string& path) {
  std::lock_guard lock(notStartedMutex);
  for (const std::string& p : notStarted)
    if (p == path) return;
  notStarted.push_back(path);
}

std::vector<std::string> ProgramsNotStarted() {
  std::lock_guard lock(notStartedMutex);
  return notStarted;
}

std::string FindProgram(std::string_view name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string_view::npos) return ::access(std::string(name).c_str(), X_OK) == 0 ? std::string(name) : "";
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  for (std::string_view dir : internal::SplitText(path, ':')) {
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

}  // namespace platform

namespace platform {

bool StartDetached(const std::vector<std::string>& argv, const SpawnOptions& options) {
  auto p = std::make_shared<Process>();
  if (!p->Start(argv, options)) return false;
  std::thread([p] {
    int pid = p->Pid();
    siginfo_t info;
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    p->Finished();  // reaps it, and logs its end
  }).detach();
  return true;
}

}  // namespace platform
