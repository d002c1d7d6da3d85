#include "cli/identity.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/names.h"
#include "cli/system.h"

namespace cli {
namespace {

#ifdef _WIN32
// folders: whether a folder counts, as it does for a name not made yet.
FileId IdentifyHandle(HANDLE h, bool folders = false) {
  FileId id;
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) return id;
  // The whole 128-bit file ID where the system has one (Windows 8 on); wine
  // gives no other for standard handles that came from a shell's redirection.
  FILE_ID_INFO full;
  if (GetFileInformationByHandleEx(h, FileIdInfo, &full, sizeof full)) {
    FILE_STANDARD_INFO standard;
    if (!folders && GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
        standard.Directory)
      return id;
    id.known = true;
    id.volume = full.VolumeSerialNumber;
    memcpy(&id.index, full.FileId.Identifier, sizeof id.index);
    memcpy(&id.index_high, full.FileId.Identifier + sizeof id.index, sizeof id.index_high);
    return id;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) &&
      (folders || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
    id.known = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  }
  return id;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

FileId AnyIdentity(const std::string& path) {
  const HANDLE h = static_cast<HANDLE>(QueryHandle(path));
  if (h == INVALID_HANDLE_VALUE) return FileId();
  const FileId id = IdentifyHandle(h, true);
  CloseHandle(h);
  return id;
}

bool SameName(const std::string& a, const std::string& b) {
  const std::wstring wa = Widen(a), wb = Widen(b);
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}
#else
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// folders: whether a folder counts, as it does for a name not made yet.
FileId FromStat(const struct stat& st, bool folders = false) {
  FileId id;
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || (folders && S_ISDIR(st.st_mode))) {
    id.known = true;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
  }
  return id;
}

FileId AnyIdentity(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? FromStat(st, true) : FileId();
}

bool SameName(const std::string& a, const std::string& b) { return a == b; }
#endif

}  // namespace

FileId IdentifyPath(const std::string& path) {
#ifdef _WIN32
  FileId id;
  const HANDLE h = static_cast<HANDLE>(QueryHandle(path));
  if (h == INVALID_HANDLE_VALUE) return id;
  id = IdentifyHandle(h);
  CloseHandle(h);
  return id;
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? FromStat(st) : FileId();
#endif
}

FileId IdentifyStream(FILE* f) {
#ifdef _WIN32
  return IdentifyHandle(StreamHandle(f));
#else
  struct stat st;
  return fileno(f) >= 0 && fstat(fileno(f), &st) == 0 ? FromStat(st) : FileId();
#endif
}

bool NamesOneFile(const std::string& a, const std::string& b) {
  const std::string ta = FollowLinks(a), tb = FollowLinks(b);
  const bool ea = Exists(ta), eb = Exists(tb);
  if (ea || eb) return ea && eb && AnyIdentity(ta) == AnyIdentity(tb);
  return SameName(LastPartOf(ta), LastPartOf(tb)) &&
         AnyIdentity(ParentOf(ta)) == AnyIdentity(ParentOf(tb));
}

}  // namespace cli
