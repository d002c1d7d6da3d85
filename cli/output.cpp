#include "cli/output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <exception>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "cli/error.h"
#include "cli/names.h"
#include "cli/system.h"

namespace cli {
namespace {

// The temporaries that an interrupt must remove: the output and the preview.
// Fixed arrays, because a signal handler may not allocate.
constexpr int kSlots = 4;
constexpr size_t kPathMax = 4096;
struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 a temporary to remove
#ifdef _WIN32
  wchar_t path[kPathMax];
  std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
#else
  char path[kPathMax];
#endif
};
Slot g_slots[kSlots];

int Register(const std::string& path) {
#ifdef _WIN32
  const std::wstring p = Widen(path);
#else
  const std::string& p = path;
#endif
  if (p.size() >= kPathMax) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!g_slots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::copy(p.begin(), p.end(), g_slots[i].path);
    g_slots[i].path[p.size()] = 0;
    g_slots[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void Unregister(int slot) {
  if (slot < 0) return;
#ifdef _WIN32
  g_slots[slot].handle.store(INVALID_HANDLE_VALUE);
#endif
  g_slots[slot].state.store(0);
}

// The longest name a folder takes, in bytes (on Windows in UTF-16 units).
constexpr size_t kNameMax = 255;

size_t NameLength(const std::string& name) {
#ifdef _WIN32
  return Widen(name).size();
#else
  return name.size();
#endif
}

std::string TemporaryName(const std::string& target, int attempt) {
  const std::string suffix = ".part-" + std::to_string(ProcessId()) + "-" + std::to_string(attempt);
  std::string base = LastPartOf(target);
  // A name near the limit has no room for the suffix: a short name of the
  // tool's own then, in the same folder so that the rename stays in place.
  if (NameLength(base) + suffix.size() > kNameMax) base = ".velmora";
  return target.substr(0, target.size() - LastPartOf(target).size()) + base + suffix;
}

#ifdef _WIN32
std::string LastError() { return WindowsMessage(GetLastError()); }
#else
// The replaced file's owner and group where the system lets this user give
// them, and what it allowed, not what the umask gives a new file: set-id bits
// only where the system keeps them, and a group that could not be kept gets
// no more than anyone else.
void KeepOwnerAndMode(int fd, const struct stat& was) {
  // Not every user may give a file away, nor to every group: what the system allows.
  if (fchown(fd, was.st_uid, was.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), was.st_gid) != 0) {
  }
  mode_t mode = was.st_mode & 07777;
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_gid != was.st_gid)
    mode = (mode & ~(S_ISGID | 070)) | (mode & 07) << 3;
  if (fchmod(fd, mode) != 0) fchmod(fd, mode & 0777);
}
#endif

}  // namespace

namespace {
// What no handler caught still leaves no temporary file.
[[noreturn]] void OnTerminate() {
  RemoveTemporariesNow();
  static const char kMessage[] = "velmora: internal error: the run was stopped\n";
  fwrite(kMessage, 1, sizeof kMessage - 1, stderr);
  abort();
}
}  // namespace

void RemoveTemporariesNow() {
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) != 2) continue;
#ifdef _WIN32
    // An open file cannot be deleted here: closed first, and tried again
    // while a write on another thread still holds it.
    const HANDLE h = slot.handle.exchange(INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    for (int tries = 0;
         tries < 50 && !DeleteFileW(slot.path) && GetLastError() != ERROR_FILE_NOT_FOUND; ++tries)
      Sleep(20);
#else
    unlink(slot.path);
#endif
  }
}

#ifdef _WIN32
namespace {
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: RemoveTemporariesNow(); ExitProcess(STATUS_CONTROL_C_EXIT);
    default: return FALSE;
  }
}
}  // namespace

void RemoveTemporariesOnInterrupt() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  std::set_terminate(OnTerminate);
}
#else
namespace {
void OnSignal(int sig) {
  const int saved = errno;
  RemoveTemporariesNow();
  errno = saved;
  // Back to the default, and blocked while this runs: the signal takes effect,
  // with its own exit status, on return. SA_RESETHAND says the same, but not
  // every runtime that wraps handlers (ThreadSanitizer's) keeps to it.
  signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace

void RemoveTemporariesOnInterrupt() {
  for (int sig :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
    struct sigaction old;
    // A signal ignored from the start stays ignored (nohup, a background job).
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
  // Past the file size limit a write then fails like any other, and the run
  // ends in its message with the temporary removed.
  signal(SIGXFSZ, SIG_IGN);
  std::set_terminate(OnTerminate);
}
#endif

Output::Output(const std::string& path, FILE* std_out, const std::string& label, int descriptor) {
  if (path == "-") {
    name_ = "standard output";
    file_ = std_out;
    return;
  }
  name_ = label + path;
  if (OpenDescriptor(descriptor)) return;
  FindTarget(path);
  OpenTarget();
}

void Output::FindTarget(const std::string& path) {
  bool loop = false;
  target_ = FollowLinks(path, &loop);
  // A rename would put a file in place of the last link.
  if (loop) throw Error("will not replace " + name_ + ": its symbolic links lead round in a loop");
  // Found now, not at the rename after all the work.
  if (NameLength(LastPartOf(target_)) > kNameMax)
    throw Error("cannot create " + name_ + ": " + ErrnoMessage(ENAMETOOLONG));
}

#ifdef _WIN32
bool Output::OpenDescriptor(int) { return false; }

void Output::OpenTarget() {
  const std::wstring wide = Widen(target_);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw Error("cannot write " + name_ + ": it is a folder");
  // NUL, CON and the like: a rename cannot put a file there.
  const HANDLE probe =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool device = probe != INVALID_HANDLE_VALUE && GetFileType(probe) != FILE_TYPE_DISK;
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  if (device) {
    file_ = _wfopen(wide.c_str(), L"wb");
    if (file_ == nullptr) throw Error("cannot open " + name_ + ": " + ErrnoMessage(errno));
    owned_ = true;
    return;
  }
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY))
    throw Error("will not replace " + name_ + ": it is read-only");
  replaces_ = exists;
  CreateTemporary();
}

void Output::CreateTemporary() {
  for (int attempt = 0; file_ == nullptr; ++attempt) {
    temp_ = TemporaryName(target_, attempt);
    slot_ = Register(temp_);
    const HANDLE h = CreateFileW(Widen(temp_).c_str(), GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      Unregister(slot_);
      slot_ = -1;
      if ((code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
      temp_.clear();
      throw Error("cannot create " + name_ + ": " + WindowsMessage(code));
    }
    if (slot_ >= 0) g_slots[slot_].handle.store(h);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    file_ = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (file_ == nullptr) {
      if (fd >= 0) {
        _close(fd);
      } else {
        CloseHandle(h);
      }
      Discard();
      throw Error("cannot create " + name_ + ": " + ErrnoMessage(errno));
    }
  }
}
#else
bool Output::OpenDescriptor(int descriptor) {
  if (descriptor < 0) return false;
  const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  file_ = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (file_ == nullptr) throw Error("cannot open " + name_ + ": " + ErrnoMessage(errno));
  owned_ = true;
  return true;
}

void Output::OpenTarget() {
  // A rename would put a plain file where a device or a FIFO was.
  struct stat st;
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw Error("cannot write " + name_ + ": it is a folder");
  if (exists && !S_ISREG(st.st_mode)) {
    const int fd = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    file_ = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (file_ == nullptr) throw Error("cannot open " + name_ + ": " + ErrnoMessage(errno));
    owned_ = true;
    return;
  }
  // The folder may let anyone replace a file that its owner keeps read-only.
  if (exists && access(target_.c_str(), W_OK) != 0)
    throw Error("will not replace " + name_ + ", which you cannot write (" + ErrnoMessage(errno) +
                ")");
  replaces_ = exists;
  CreateTemporary(exists ? &st : nullptr);
}

void Output::CreateTemporary(const struct stat* replaced) {
  for (int attempt = 0; file_ == nullptr; ++attempt) {
    temp_ = TemporaryName(target_, attempt);
    // Known to the interrupt before it exists, so that none is left behind.
    slot_ = Register(temp_);
    const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int code = errno;
      Unregister(slot_);
      slot_ = -1;
      if (code == EEXIST && attempt < 100) continue;
      temp_.clear();
      throw Error("cannot create " + name_ + ": " + ErrnoMessage(code));
    }
    if (replaced != nullptr) KeepOwnerAndMode(fd, *replaced);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      const int code = errno;
      close(fd);
      Discard();
      throw Error("cannot create " + name_ + ": " + ErrnoMessage(code));
    }
  }
}
#endif

void Output::Finish() {
  if (in_place()) {
    if (fflush(file_) != 0 || ferror(file_))
      throw Error("cannot write " + name_ + ": " + ErrnoMessage(errno));
    committed_ = true;
    return;
  }
  std::string failure;
  if (fflush(file_) != 0 || ferror(file_) != 0) failure = ErrnoMessage(errno);
    // On the disk before it takes the name: after a power loss the name holds
    // the old file or the new one, never a part.
#ifdef _WIN32
  if (failure.empty() && !FlushFileBuffers(StreamHandle(file_))) failure = LastError();
  // The handle is the file's; the table must not close it a second time.
  if (slot_ >= 0) g_slots[slot_].handle.store(INVALID_HANDLE_VALUE);
#else
  if (failure.empty() && fsync(fileno(file_)) != 0 && errno != EINVAL)
    failure = ErrnoMessage(errno);
#endif
  const bool closed = fclose(file_) == 0;
  if (failure.empty() && !closed) failure = ErrnoMessage(errno);
  file_ = nullptr;
  if (!failure.empty()) throw Error("cannot write " + name_ + ": " + failure);
}

void Output::Publish() {
#ifdef _WIN32
  if (!MoveFileExW(Widen(temp_).c_str(), Widen(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw Error("cannot write " + name_ + ": " + LastError());
#else
  if (rename(temp_.c_str(), target_.c_str()) != 0)
    throw Error("cannot write " + name_ + ": " + ErrnoMessage(errno));
  // The new name on the disk too; a folder that cannot be synced is left as the system keeps it.
  const int folder = open(ParentOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
#endif
  Unregister(slot_);
  slot_ = -1;
  committed_ = true;
}

void Output::Commit() {
  Finish();
  if (!in_place()) Publish();
}

std::string Output::KeepReplaced() {
  if (!replaces_) return "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string kept = TemporaryName(target_, attempt);
    if (kept == temp_) continue;
    const int slot = Register(kept);
#ifdef _WIN32
    const bool linked = CreateHardLinkW(Widen(kept).c_str(), Widen(target_).c_str(), nullptr) != 0;
    const bool taken =
        !linked && (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS);
#else
    const bool linked = link(target_.c_str(), kept.c_str()) == 0;
    const bool taken = !linked && errno == EEXIST;
#endif
    if (linked) {
      kept_slot_ = slot;
      return kept;
    }
    Unregister(slot);
    if (!taken) break;
  }
  return "";
}

void Output::PutBack(const std::string& kept) {
#ifdef _WIN32
  if (!kept.empty()) {
    MoveFileExW(Widen(kept).c_str(), Widen(target_).c_str(),
                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  } else if (!replaces_) {
    DeleteFileW(Widen(target_).c_str());
  }
#else
  if (!kept.empty()) {
    rename(kept.c_str(), target_.c_str());
  } else if (!replaces_) {
    unlink(target_.c_str());
  }
#endif
  Unregister(kept_slot_);
  kept_slot_ = -1;
}

void Output::CommitBoth(Output* first, Output* second) {
  // Every write error found while both names still hold what they held.
  first->Finish();
  if (second != nullptr) second->Finish();
  const bool first_file = !first->in_place(),
             second_file = second != nullptr && !second->in_place();
  if (!first_file || !second_file) {
    if (first_file) first->Publish();
    if (second_file) second->Publish();
    return;
  }
  // The second first, with a name kept for the file it replaces, to put
  // back where the first then fails. Where no link can be made, a failure
  // between the two renames leaves the second replaced.
  const std::string kept = second->KeepReplaced();
  const auto forget = [&] {
    if (kept.empty()) return;
#ifdef _WIN32
    DeleteFileW(Widen(kept).c_str());
#else
    unlink(kept.c_str());
#endif
    Unregister(second->kept_slot_);
    second->kept_slot_ = -1;
  };
  try {
    second->Publish();
  } catch (const Error&) {
    forget();
    throw;
  }
  try {
    first->Publish();
  } catch (const Error&) {
    second->PutBack(kept);
    throw;
  }
  forget();
}

void Output::Discard() {
#ifdef _WIN32
  if (slot_ >= 0) g_slots[slot_].handle.store(INVALID_HANDLE_VALUE);
#endif
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
#ifdef _WIN32
  DeleteFileW(Widen(temp_).c_str());
#else
  unlink(temp_.c_str());
#endif
  Unregister(slot_);
  slot_ = -1;
}

Output::~Output() {
  if (owned_) {
    fclose(file_);
    return;
  }
  if (in_place() || committed_) return;
  Discard();
}

}  // namespace cli
