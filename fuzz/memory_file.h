// The fuzzer's bytes as the FILE* that the tool's readers take, and a FILE*
// that collects what its writers put into it. Windows, which has neither
// fmemopen nor open_memstream, gets temporary files.
#ifndef VELMORA_FUZZ_MEMORY_FILE_H
#define VELMORA_FUZZ_MEMORY_FILE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace fuzz {

inline FILE* Checked(FILE* f) {
  if (f == nullptr) {
    perror("velmora fuzz: memory file");
    abort();
  }
  return f;
}

class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size) {
#ifndef _WIN32
    if (size > 0) {
      f_ = Checked(fmemopen(const_cast<uint8_t*>(data), size, "rb"));
      return;
    }
#endif
    f_ = Checked(tmpfile());
    if (fwrite(data, 1, size, f_) != size || fseek(f_, 0, SEEK_SET) != 0) abort();
  }
  ~InputFile() { fclose(f_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  FILE* get() const { return f_; }

 private:
  FILE* f_;
};

class OutputFile {
 public:
  OutputFile() {
#ifdef _WIN32
    f_ = Checked(tmpfile());
#else
    f_ = Checked(open_memstream(&buf_, &size_));
#endif
  }
  ~OutputFile() {
    fclose(f_);
    free(buf_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  FILE* get() const { return f_; }
  std::string Contents() {
    if (fflush(f_) != 0) abort();
#ifdef _WIN32
    std::string s;
    if (fseek(f_, 0, SEEK_SET) != 0) abort();
    char b[4096];
    for (size_t n; (n = fread(b, 1, sizeof b, f_)) > 0;) s.append(b, n);
    return s;
#else
    return std::string(buf_, size_);
#endif
  }

 private:
  FILE* f_;
  char* buf_ = nullptr;
  size_t size_ = 0;
};

}  // namespace fuzz

#endif  // VELMORA_FUZZ_MEMORY_FILE_H
